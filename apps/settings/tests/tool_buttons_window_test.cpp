// The buttons that open another program say in the window what their press did: that the
// program was started, or why it could not be.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "device/json.hpp"
#include "device/store.hpp"
#include "window_test_env.h"

namespace {

namespace fs = std::filesystem;
using vyrn_ui::AccessibilityRole;
using vyrn_ui::testing::Window;

class ToolButtonsWindow : public window_test::WindowEnv {};

TEST_F(ToolButtonsWindow, EachButtonSaysWhatItsPressDid) {
    struct Case {
        const char* section;
        const char* button;
        const char* tool;
        const char* missing;
        const char* started;
    };
    const Case cases[] = {
        {"Apps & Files", "Open current workspace app rules", "workspace-app-rules",
         "Workspace application rules is not installed on this device.",
         "Workspace application rules opened in their own window."},
        {"Device Privacy & Security", "Open current workspace access", "workspace-access",
         "Workspace access is not installed on this device.",
         "Workspace access opened in its own window."},
        {"About", "Create encrypted backup…", "identity-backup",
         "Encrypted identity backup is not installed on this device.",
         "Identity backup opened in its own window."},
    };
    // A stand-in for the tools: it leaves a mark of the tool it was started as.
    const fs::path program = root() / "tool";
    std::ofstream(program) << "#!/bin/sh\ntouch \"$0.$1\"\n";
    fs::permissions(program, fs::perms::owner_all);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.section);
        auto w = std::make_unique<Window>(settings::launch_descriptor(), vyrn_ui::Size{1280, 2400});
        w->settle();
        ASSERT_TRUE(w->click(c.section, AccessibilityRole::SidebarRow));
        ASSERT_TRUE(
            w->run_until([&] { return w->find(c.button, AccessibilityRole::Button).has_value(); }));
        w->settle();
        ASSERT_TRUE(w->click(c.button, AccessibilityRole::Button));
        EXPECT_TRUE(w->run_until([&] { return w->find(c.missing).has_value(); }));

        ASSERT_TRUE(device::store()
                        .update([&](device::Json& d) {
                            d["tools"][c.tool] = device::Json::array({program.string(), c.tool});
                        })
                        .has_value());
        ASSERT_TRUE(w->click(c.button, AccessibilityRole::Button));
        EXPECT_TRUE(w->run_until([&] {
            return w->find(c.started).has_value() && fs::exists(program.string() + "." + c.tool);
        }));
        EXPECT_FALSE(w->find(c.missing));
    }
}

}  // namespace
