// Pictures of the Storage, About and Device Privacy & Security pages in both themes, to look
// at: written only when VYRN_SHOTS_DIR names a folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "device/store.hpp"
#include "filesync/testing/fake_service.h"
#include "settings/prefs/prefs.h"
#include "signkeys/signkeys.h"
#include "window_test_env.h"

namespace {

namespace fs = std::filesystem;
using vyrn_ui::AccessibilityRole;

// Adds nothing to its base: root(), the folder tree the test fills, and set() both come from
// WindowEnv.
class SystemPagesShots : public window_test::WindowEnv {};

// All the data is laid down once, before the first window is built; then two themes times three
// pages give six pictures.
TEST_F(SystemPagesShots, EachPageInBothThemes) {
    const auto shots = window_test::shots_dir();
    if (!shots) GTEST_SKIP() << "set VYRN_SHOTS_DIR to a folder to take them";
    const std::string dir = shots->string();
    // Replies are picked by substring: a request containing "snapshot" gets the file listing, and
    // all others get a success that freed nothing. The listing's sums agree: 820000000 +
    // 1580000000 = 2400000000 in total, and 48000000 + 3200000 = 51200000 safe to free.
    filesync::testing::FakeService service([](const std::string& request) -> std::string {
        if (request.find("snapshot") != std::string::npos)
            return R"({"ok":true,"online":true,"files":[{"path":"Documents/Quarterly report.pdf",)"
                   R"("reclaimable":48000000},{"path":"Photos/2026/Lisbon.heic","reclaimable":)"
                   R"(3200000}],"summaries":[{"total":2400000000,"on_this_device":820000000,)"
                   R"("only_on_other_devices":1580000000,"safe_to_free":51200000}]})";
        return R"({"ok":true,"freed_bytes":0,"freed_files":0,"queued_files":0})";
    });
    set("VYRN_FS_STORAGE_SOCK", service.path());
    for (const char* name : {"thumbnails", "fontconfig", "mesa_shader_cache", "vyrn-browser", "pip",
                             "gstreamer-1.0", "icon-cache.kcache", "tracker3", "yarn", "npm"}) {
        fs::create_directories(root() / "cache" / name);
        // The size follows the first letter of the name: "npm" gives 30000 + 110 * 997 = 139670
        // bytes. Names sharing a first letter, such as "pip" alone with p, differ from the rest,
        // while "thumbnails" and "tracker3" come out equal.
        std::ofstream(root() / "cache" / name / "blob") << std::string(30000 + name[0] * 997, 'x');
    }
    // An ofstream does not create missing folders, so the path has to exist before notes.db is
    // opened.
    fs::create_directories(root() / "data" / "vyrn" / "apps" / "so.vyrn.notes");
    std::ofstream(root() / "data" / "vyrn" / "apps" / "so.vyrn.notes" / "notes.db")
        << std::string(900000, 'x');
    set("VYRN_SIGNKEYS_DIR", root() / "identities");
    ASSERT_TRUE(signkeys::create_identity(root() / "identities", "me", "Ada Lovelace"));
    fs::create_directories(root() / "config" / "vyrn");
    // Four grants over two apps, each with a different expiry: none given, AfterUse, a fixed Unix
    // time and EndOfSession.
    std::ofstream(root() / "config" / "vyrn" / "state.json") << R"({"workspaces":[
 {"name":"Design studio","capabilities":[
  {"subject":{"Principal":{"App":"so.vyrn.paint"}},"scope":{"Device":"camera"},"effect":"Grant","verb":"Read"},
  {"subject":{"Principal":{"App":"so.vyrn.paint"}},"scope":{"FsPath":"~/Pictures"},"effect":"Grant","verb":"Write","expiry":"AfterUse"},
  {"subject":{"Principal":{"App":"so.vyrn.chat"}},"scope":{"NetHost":"*"},"effect":"Grant","verb":"Read","expiry":{"AtUnix":1900000000}},
  {"subject":{"Principal":{"App":"so.vyrn.chat"}},"scope":{"Device":"microphone"},"effect":"Grant","verb":"Read","expiry":"EndOfSession"}
 ]}]})";
    ASSERT_TRUE(device::store()
                    .update([](device::Json& d) {
                        d["privacy"] = {{"camera_present", true},
                                        {"microphone_mute", 0},
                                        {"microphone_switch", 1},
                                        {"camera_switch", 0},
                                        {"active_uses", {{{"name", "Meeting Room"}, {"kind", 1}}}}};
                    })
                    .has_value());

    for (const char* theme : {"Dark", "Light"}) {
        // Saved before the windows of this theme are built, so each of them starts with it.
        ASSERT_TRUE(settings::Prefs::update([&](settings::Prefs& p) {
                        p.appearance.theme = theme;
                    }).has_value());
        for (const char* page : {"Storage", "About", "Device Privacy & Security"}) {
            vyrn_ui::testing::Window w(settings::launch_descriptor(), {1280, 1700});
            w.settle();
            ASSERT_TRUE(w.click(page, AccessibilityRole::SidebarRow));
            // A page showing neither text passes at once. A timeout is recorded without ending the
            // test, so the picture is still taken.
            EXPECT_TRUE(w.run_until(
                [&] { return !w.find("Checking…") && !w.find("Loading synced storage…"); }));
            w.settle();
            // The page title is used unchanged, spaces and ampersand included, as in "Device
            // Privacy & Security-Dark.png".
            std::string file = std::string(dir) + "/" + page + "-" + theme + ".png";
            std::string error;
            EXPECT_TRUE(w.screenshot(file, &error)) << error;
        }
    }
}

}  // namespace
