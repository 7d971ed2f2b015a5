// The Storage section driven from another program: the real vyrn-settings, headless, and
// vyrn-actions cleaning the application caches; a caller the person has not confirmed is
// refused and nothing is removed.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "action_host_e2e_env.h"

namespace settings_e2e {
namespace {

// Runs the program against a cache directory that each test fills first, so what is on disk
// afterwards shows whether a cleanup took place.
class StorageEndToEnd : public ActionHostEndToEnd {
  protected:
    // The directories have to come before app.log: create_directories also makes root_/cache if it
    // is missing, which opening a stream does not.
    void fill_cache() {
        for (const char* name : {"thumbnails", "fontconfig", "app.log"}) {
            if (std::string(name).ends_with(".log")) {
                std::ofstream(root_ / "cache" / name) << "log";
            } else {
                fs::create_directories(root_ / "cache" / name);
                std::ofstream(root_ / "cache" / name / "blob") << std::string(500, 'x');
            }
        }
        fs::create_directories(root_ / "keep");
        std::ofstream(root_ / "keep" / "precious") << "mine";
        // A link inside the cache that leads out of it: a cleanup that followed it would delete
        // keep/precious.
        fs::create_directory_symlink(root_ / "keep", root_ / "cache" / "link-out");
    }
    bool cache_items_left() {
        // One remaining item is enough for true; link-out is not counted.
        for (const char* name : {"thumbnails", "fontconfig", "app.log"})
            if (fs::exists(fs::symlink_status(root_ / "cache" / name))) return true;
        return false;
    }
};

TEST_F(StorageEndToEnd, CleanupCachesNeedsThePersonAndThenCleansOnlyTheCache) {
    fill_cache();
    start_serving();
    // An operation without fields is sent as a bare JSON string, quotes included.
    auto refused = tool({"operation", "settings.storage-operation", R"("CleanupCaches")"});
    EXPECT_EQ(refused.status, 1) << refused.output;
    EXPECT_NE(refused.err.find("refused"), std::string::npos) << refused.err;
    EXPECT_TRUE(cache_items_left());
}

TEST_F(StorageEndToEnd, ATrustedCallerCleansTheCaches) {
    fill_cache();
    // Set before start_serving, as a process receives its environment when it starts.
    extra_env_ = {"VYRN_ACTIONS_TRUST_CALLERS=1"};
    start_serving();
    auto r = tool({"operation", "settings.storage-operation", R"("CleanupCaches")"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.out.find("Application caches cleaned."), std::string::npos) << r.output;
    EXPECT_FALSE(cache_items_left());
    // The link itself and the file behind it are checked separately; both must survive.
    EXPECT_TRUE(fs::is_symlink(root_ / "cache" / "link-out"));
    EXPECT_TRUE(fs::exists(root_ / "keep" / "precious"));

    // The second attempt uses the section's action instead of the operation. With the caches gone
    // it must fail with a reason and not report success again.
    auto again = tool({"invoke", "settings.section:storage", "cleanup-caches"});
    EXPECT_EQ(again.status, 1) << again.output;
    EXPECT_NE(again.output.find("No reclaimable application cache is available."),
              std::string::npos)
        << again.output;
}

}  // namespace
}  // namespace settings_e2e
