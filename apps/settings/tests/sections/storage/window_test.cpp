// The Storage section used as a person uses it: the whole window over a private home, a fake
// synced-storage service on a socket, clicks aimed at the buttons by name, and the cleanup
// sent through the root widget as another program sends it.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "device_pane_window_env.h"
#include "filesync/testing/fake_service.h"
#include "launcher/testing/fake_applications.hpp"
#include "sections/sound/test_env.h"
#include "sections/storage/pane.h"
#include "xvfb_test_env.h"

namespace {

namespace fs = std::filesystem;
using device_pane_test::DevicePaneWindow;
using device_pane_test::Window;
using filesync::testing::FakeService;
using settings::sections::storage::StoragePane;
using vyrn_ui::AccessibilityRole;

// Drives the whole Settings window with the Storage section open. storage_window builds the
// window, clicks the sidebar row and waits until the pane has scanned and is idle; the tests then
// look for texts, click buttons by name, or send an operation of this type through the root
// widget. Files on disk and the requests or evictions seen by the fake service confirm the effect.
// The last test runs the real program under Xvfb and clicks at positions measured in an in-process
// window.
constexpr const char* kOp = "settings.storage-operation";

class StorageWindow : public DevicePaneWindow {
  protected:
    // The base goes first; the socket path then names one nobody listens on, so a test without a
    // service sees the unavailable state.
    void SetUp() override {
        DevicePaneWindow::SetUp();
        env_.set("VYRN_FS_STORAGE_SOCK", (root() / "absent.sock").string());
    }
    fs::path cache() const { return root() / "cache"; }
    // Ten cache items, "item-00" to "item-09", the first the largest, and a link that leads out
    // of the cache.
    void fill_cache() const {
        for (int i = 0; i < 10; ++i) {
            const fs::path dir = cache() / ("item-0" + std::to_string(i));
            fs::create_directories(dir);
            // Sizes fall from 3000 bytes for item-00 to 2910 for item-09, so no two are equal and
            // the order by size is also the order by name.
            std::ofstream(dir / "blob") << std::string(3000 - 10 * i, 'x');
        }
        fs::create_directories(root() / "outside");
        std::ofstream(root() / "outside" / "keep.txt") << "keep";
        fs::create_symlink(root() / "outside" / "keep.txt", cache() / "link-out");
    }
    // The Storage section in a window tall enough to show every card.
    static std::unique_ptr<Window> storage_window() {
        auto w = std::make_unique<Window>(settings::launch_descriptor(), vyrn_ui::Size{1280, 2000});
        w->settle();
        // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that
        // returns void.
        EXPECT_TRUE(w->click("Storage", AccessibilityRole::SidebarRow));
        EXPECT_TRUE(w->run_until([&] { return idle(*w); }, std::chrono::seconds(15)));
        // Settled once more so that the results that just arrived are laid out before a test
        // searches or clicks.
        w->settle();
        return w;
    }
    static bool idle(Window& w) {
        // Before the section is open there may be no such pane; the null pointer then simply
        // counts as not idle.
        auto* p = pane_of<StoragePane>(w.root());
        return p && p->model().scanned() && p->model().idle();
    }
    sound_test::SavedEnv env_;
};

// One file can be freed and one cannot, so the whole safe_to_free amount belongs to
// Docs/report.pdf.
constexpr const char* kWindowSnapshot =
    R"({"ok":true,"online":true,"files":[{"path":"Docs/report.pdf","reclaimable":4096},)"
    R"({"path":"Docs/pinned.odt","reclaimable":0}],"summaries":[{"total":20000,)"
    R"("on_this_device":15000,"only_on_other_devices":5000,"safe_to_free":4096}]})";

TEST_F(StorageWindow, SyncedStorageIsShownAndFreedOnAClick) {
    // Atomic, so that the handler may count on another thread than the one that reads it.
    std::atomic<int> evictions = 0;
    FakeService service([&](const std::string& request) -> std::string {
        if (nlohmann::json::parse(request, nullptr, false).value("op", "") == "snapshot")
            return kWindowSnapshot;
        ++evictions;
        // Two queued files next to a freed one select the message that names both numbers.
        return R"({"ok":true,"freed_bytes":4096,"freed_files":1,"queued_files":2})";
    });
    // Set before the window is built, so that its first snapshot request already reaches this
    // service.
    env_.set("VYRN_FS_STORAGE_SOCK", service.path().string());

    auto w = storage_window();
    EXPECT_TRUE(w->find("20.0 kB"));  // "Synced files" in Storage use
    EXPECT_TRUE(w->find("15.0 kB"));
    EXPECT_TRUE(w->find("Docs/report.pdf"));
    // A file with nothing to reclaim is not offered in the list.
    EXPECT_FALSE(w->find("Docs/pinned.odt"));

    ASSERT_TRUE(w->click("storage.sync.free", AccessibilityRole::Button));
    ASSERT_TRUE(w->run_until([&] {
        return w
            ->find(
                "Freed 4.1 kB from 1 synced file(s); 2 more queued for verified "
                "background reclamation.")
            .has_value();
    }));
    EXPECT_EQ(evictions, 1);
    // Request 0 is the snapshot fetched when the section opened, so the eviction is request 1.
    EXPECT_EQ(nlohmann::json::parse(service.requests()[1]),
              nlohmann::json::parse(R"({"op":"evict","files":["Docs/report.pdf"]})"));
}

TEST_F(StorageWindow, WithoutTheServiceTheCardSaysSo) {
    auto w = storage_window();
    EXPECT_TRUE(w->find("Sync storage service unavailable: sync storage service is not running"));
    EXPECT_TRUE(w->find("Not available"));  // Synced files
}

TEST_F(StorageWindow, ThePreviewListsEightOfTenAndRemoveDeletesAllTen) {
    fill_cache();
    auto w = storage_window();
    EXPECT_TRUE(w->find("Cache cleanup preview"));
    // The preview and the largest items each list the first eight.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(w->find("item-0" + std::to_string(i)).has_value(), i < 8) << i;

    ASSERT_TRUE(w->click("storage.clean", AccessibilityRole::Button));
    // Idle is checked along with the text, so the directory is examined only after the cleanup has
    // ended.
    ASSERT_TRUE(w->run_until(
        [&] { return idle(*w) && w->find("Application caches cleaned.").has_value(); }));
    // Items 08 and 09 are gone as well, though neither was visible: the list is shortened for
    // display, the cleanup is not.
    for (int i = 0; i < 10; ++i) EXPECT_FALSE(fs::exists(cache() / ("item-0" + std::to_string(i))));
    EXPECT_TRUE(fs::is_symlink(cache() / "link-out"));
    EXPECT_TRUE(fs::exists(root() / "outside" / "keep.txt"));
    // The card turns empty only with the scan that follows the cleanup, so this text may come
    // later than the result line.
    EXPECT_TRUE(w->run_until(
        [&] { return w->find("There is no application cache to clean.").has_value(); }));
}

TEST_F(StorageWindow, OperationsThroughTheRootWidgetAllEnd) {
    fill_cache();
    auto w = storage_window();
    struct Case {
        std::string payload;
        std::string result;
    };
    // The order matters: the first cleanup empties the cache, so the same operation fails the
    // second time. The other two fail because no service listens and no application is installed.
    const Case cases[] = {
        {R"("CleanupCaches")", "completed: Application caches cleaned."},
        {R"("CleanupCaches")", "failed: No reclaimable application cache is available."},
        {R"("FreeSyncedFiles")", "failed: No reclaimable synced files are available."},
        {R"("OpenDisks")", "failed: Disks is not installed on this device"},
    };
    for (const auto& c : cases) EXPECT_EQ(through_root(*w, kOp, c.payload), c.result) << c.payload;
    EXPECT_FALSE(fs::exists(cache() / "item-00"));
    EXPECT_TRUE(fs::exists(root() / "outside" / "keep.txt"));
}

// The tools are the installed applications': none at first (no button that would fail), then
// one installed while the page is open, which the launcher starts by its desktop entry.
TEST_F(StorageWindow, ToolsAreFoundAmongTheInstalledApplications) {
    launcher::testing::FakeApplications apps(root() / "data");
    auto w = storage_window();
    // Waits for this text first, because missing buttons prove nothing until the search for tools
    // has answered.
    ASSERT_TRUE(w->run_until([&] { return w->find("Not installed").has_value(); }));
    EXPECT_FALSE(w->find("storage.disks", AccessibilityRole::Button));
    EXPECT_FALSE(w->find("storage.backups", AccessibilityRole::Button));
    // The operation can still be sent without a button, and ends with a reason.
    EXPECT_EQ(through_root(*w, kOp, R"("OpenBackups")"),
              "failed: Backups is not installed on this device");

    apps.add("org.gnome.DiskUtility", "Disks");
    // The page has to notice the new application by itself, hence a longer limit than elsewhere in
    // this test.
    ASSERT_TRUE(w->run_until(
        [&] { return w->find("storage.disks", AccessibilityRole::Button).has_value(); },
        std::chrono::seconds(20)));
    // A newly added button can shift the layout, so it is settled before the click is aimed.
    w->settle();
    ASSERT_TRUE(w->click("storage.disks", AccessibilityRole::Button));
    EXPECT_TRUE(w->run_until([&] { return w->find("Opened Disks.").has_value(); }));
    EXPECT_EQ(apps.wait_for_starts(1), std::vector<std::string>{"org.gnome.DiskUtility"});
    EXPECT_FALSE(w->find("storage.backups", AccessibilityRole::Button));
}

TEST_F(StorageWindow, TheExecutableUnderXvfbFreesSyncedFilesOnARealClick) {
    if (auto why = xvfb_test::missing()) GTEST_SKIP() << *why;
    std::atomic<int> evictions = 0;
    FakeService service([&](const std::string& request) -> std::string {
        if (nlohmann::json::parse(request, nullptr, false).value("op", "") == "snapshot")
            return kWindowSnapshot;
        ++evictions;
        return R"({"ok":true,"freed_bytes":4096,"freed_files":1,"queued_files":0})";
    });
    env_.set("VYRN_FS_STORAGE_SOCK", service.path().string());
    // Where the row and the button are, from the same window built in-process at the same size.
    vyrn_ui::Point row_at{}, button_at{};
    {
        Window w(settings::launch_descriptor(), {1280, 800});
        w.settle();
        auto row = w.find("Storage", AccessibilityRole::SidebarRow);
        ASSERT_TRUE(row);
        row_at = Window::centre_of(*row);
        ASSERT_TRUE(w.click("Storage", AccessibilityRole::SidebarRow));
        // The result is not checked here because the search below asserts that the button exists.
        w.run_until(
            [&] { return w.find("storage.sync.free", AccessibilityRole::Button).has_value(); });
        w.settle();
        auto button = w.find("storage.sync.free", AccessibilityRole::Button);
        ASSERT_TRUE(button);
        button_at = Window::centre_of(*button);
    }
    // The count is compared with this value, so only evictions after this point count as the
    // program's.
    const int before = evictions;
    xvfb_test::Program program(root() / "vyrn-settings.log",
                               {"VYRN_FS_STORAGE_SOCK=" + service.path().string()});
    if (!program.started()) GTEST_SKIP() << "Xvfb did not start on " << program.display();
    auto done = [&] { return evictions > before; };
    bool freed = false;
    if (program.mapped() && program.click(row_at)) {
        // A click that came before the pane was drawn is tried once more.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        // The eviction request itself is the proof: the click must be delivered and the service
        // must see the request within four seconds.
        freed = program.click(button_at) && xvfb_test::within(std::chrono::seconds(4), done);
        if (!freed)
            freed = program.click(button_at) && xvfb_test::within(std::chrono::seconds(6), done);
    }
    // Stopped before the assertions, since a failing ASSERT would leave the function without
    // reaching a later stop.
    program.stop();
    ASSERT_TRUE(program.mapped()) << "the Settings window never mapped on " << program.display();
    EXPECT_TRUE(freed) << "the program said:\n" << program.log();
}

}  // namespace
