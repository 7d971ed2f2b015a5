// The buttons that open another program say in the window what their press did: that the
// program was started, or why it could not be.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "launcher/testing/fake_applications.hpp"
#include "settings/entry.h"
#include "window_test_env.h"

namespace {

using vyrn_ui::AccessibilityRole;
using vyrn_ui::testing::Window;

// Presses each button that opens another program, in a headless window over a private home, and
// checks the text the window then shows. Every table row runs twice, first without the tool and
// then with its desktop entry added, each time in a new window. The recorded starts are compared
// too, so a message without a start does not pass.
class ToolButtonsWindow : public window_test::WindowEnv {};

TEST_F(ToolButtonsWindow, EachButtonSaysWhatItsPressDid) {
    struct Case {
        const char* section;
        const char* button;
        const char* desktop_id;
        // Without the tool: the row that says so in place of the button, or (none) what the
        // press answers.
        const char* absent_row;
        // Read only when absent_row is null; each row sets exactly one of the two.
        const char* missing;
        const char* started;
    };
    const Case cases[] = {
        {"Apps & Files", "Open current workspace app rules", "so.vyrn.workspace-app-rules", nullptr,
         "Workspace application rules is not installed on this device.",
         "Workspace application rules opened in their own window."},
        {"Device Privacy & Security", "Open current workspace access", "so.vyrn.workspace-access",
         "Workspace access tool", nullptr, "Workspace access opened in its own window."},
        {"About", "Create encrypted backup…", "so.vyrn.identity-backup", "Backup tool", nullptr,
         "Identity backup opened in its own window."},
    };
    // WindowEnv points XDG_DATA_HOME at this folder, so the entries added here belong to the
    // private home.
    launcher::testing::FakeApplications apps(root() / "data");
    const auto open_at = [&](const char* section) {
        auto w = std::make_unique<Window>(settings::launch_descriptor(), vyrn_ui::Size{1280, 2400});
        w->settle();
        EXPECT_TRUE(w->click(section, AccessibilityRole::SidebarRow));
        return w;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.section);
        {
            auto w = open_at(c.section);
            if (c.absent_row) {
                ASSERT_TRUE(w->run_until([&] { return w->find("Not installed").has_value(); }));
                EXPECT_TRUE(w->find(c.absent_row));
                EXPECT_FALSE(w->find(c.button, AccessibilityRole::Button));
            } else {
                ASSERT_TRUE(w->run_until(
                    [&] { return w->find(c.button, AccessibilityRole::Button).has_value(); }));
                w->settle();
                ASSERT_TRUE(w->click(c.button, AccessibilityRole::Button));
                EXPECT_TRUE(w->run_until([&] { return w->find(c.missing).has_value(); }));
            }
        }
        // The first window is already gone when the entry is added, so the second one opens with
        // the tool in place.
        apps.add(c.desktop_id, "Stand-in tool");
        // One apps object serves the whole table, so earlier rows' starts may be listed already;
        // only growth past this count shows that this press started something.
        const auto before = apps.starts().size();
        auto w = open_at(c.section);
        ASSERT_TRUE(
            w->run_until([&] { return w->find(c.button, AccessibilityRole::Button).has_value(); }));
        w->settle();
        ASSERT_TRUE(w->click(c.button, AccessibilityRole::Button));
        EXPECT_TRUE(w->run_until(
            [&] { return w->find(c.started).has_value() && apps.starts().size() > before; }));
        EXPECT_EQ(apps.starts().back(), c.desktop_id);
    }
}

}  // namespace
