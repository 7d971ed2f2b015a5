// The Accessibility section through the whole window: every control, clicked or chosen, is
// saved and shown again at the next start, and the Vision card re-themes the window at once.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sections/accessibility/test_env.h"
#include "settings/entry.h"
#include "settings/prefs/prefs.h"
#include "vyrn_ui/widget/dropdown.h"
#include "window_test_env.h"
#include "xvfb_test_env.h"

namespace {

using vyrn_ui::AccessibilityRole;
using vyrn_ui::Key;
using vyrn_ui::testing::Window;

class AccessibilityWindow : public window_test::WindowEnv {
  protected:
    void SetUp() override {
        WindowEnv::SetUp();
        // A speech engine on PATH and the keyboard package: every control is offered.
        accessibility_test::install_program(root() / "bin", "espeak-ng");
        set("PATH", root() / "bin");
        accessibility_test::install_keyboard(root() / "data");
    }
    // Tall enough that the section's row and its cards are on screen.
    std::unique_ptr<Window> open_accessibility() {
        auto w = std::make_unique<Window>(settings::launch_descriptor(), vyrn_ui::Size{1280, 2200});
        w->settle();
        EXPECT_TRUE(w->click("Accessibility", AccessibilityRole::SidebarRow));
        w->settle();
        return w;
    }
    // Opens the dropdown from the keyboard and moves `downs` options down.
    static void choose(Window& w, std::string_view id, int downs) {
        auto* d = find<vyrn_ui::widget::Dropdown>(w, id);
        ASSERT_NE(d, nullptr) << id;
        w.driver().focus(d);
        w.key(Key::Enter);
        for (int i = 0; i < downs; ++i) w.key(Key::Down);
        w.key(Key::Enter);
        w.settle();
    }
};

TEST_F(AccessibilityWindow, EveryControlIsSavedAndShownAtTheNextStart) {
    const std::vector<std::string> toggles{
        "a11y.high_contrast",    "a11y.reduce_motion",      "a11y.large_cursor",
        "a11y.cursor_crosshair", "a11y.thick_text_caret",   "a11y.sticky_keys",
        "a11y.slow_keys",        "a11y.on_screen_keyboard", "a11y.switch_control",
        "a11y.screen_reader",    "a11y.visual_alerts"};
    // Each dropdown, how far down from the stored choice, and the label it lands on.
    struct Choice {
        const char* key;
        int downs;
        const char* label;
    };
    const std::vector<Choice> choices{
        {"a11y.text_size", 2, "Larger"},      {"a11y.color_filter", 2, "Inverted"},
        {"a11y.magnifier", 1, "2×"},          {"a11y.cursor_size", 3, "Largest"},
        {"a11y.switch_keys", 2, "1 / 2"},     {"a11y.switch_scan", 2, "2 seconds"},
        {"a11y.reader_rate", 2, "Very fast"}, {"a11y.reader_voice", 3, "German"},
    };
    {
        auto w = open_accessibility();
        EXPECT_TRUE(w->find("eSpeak NG", AccessibilityRole::Label));
        for (const auto& key : toggles)
            EXPECT_TRUE(w->click(key, AccessibilityRole::Toggle)) << key;
        w->settle();
        for (const auto& c : choices) choose(*w, c.key, c.downs);
    }
    const settings::Prefs p = settings::Prefs::load();
    const settings::AccessibilityPrefs& a = p.accessibility;
    EXPECT_TRUE(p.appearance.high_contrast && p.appearance.reduce_motion);
    EXPECT_TRUE(a.large_cursor && a.cursor_crosshair && a.thick_text_caret && a.sticky_keys &&
                a.slow_keys && a.on_screen_keyboard && a.switch_control && a.screen_reader &&
                a.visual_alerts);
    EXPECT_EQ(p.appearance.text_scale, 1.3);
    EXPECT_EQ(a.color_filter, settings::ColorFilter::Inverted);
    EXPECT_EQ(a.magnifier_zoom, 2);
    EXPECT_EQ(a.cursor_size, 64u);
    EXPECT_EQ(a.switch_key_pair, settings::SwitchKeyPair::Digits12);
    EXPECT_EQ(a.switch_scan_ms, 2000);
    EXPECT_EQ(a.screen_reader_rate, 185);
    EXPECT_EQ(a.screen_reader_voice, settings::ScreenReaderVoice::German);

    // A new start shows what was stored.
    auto w = open_accessibility();
    for (const auto& key : toggles) {
        auto t = w->find(key, AccessibilityRole::Toggle);
        ASSERT_TRUE(t) << key;
        EXPECT_EQ(t->node.checked, true) << key;
    }
    for (const auto& c : choices) {
        auto d = w->find(c.key, AccessibilityRole::ComboBox);
        ASSERT_TRUE(d) << c.key;
        EXPECT_EQ(d->node.value, c.label) << c.key;
    }
}

// The vision comforts are the window's too: switched in the Vision card, the window takes them
// in the same frame, and the Appearance pane shows them.
TEST_F(AccessibilityWindow, TheVisionCardRethemesTheWindow) {
    auto w = open_accessibility();
    ASSERT_TRUE(w->click("a11y.high_contrast", AccessibilityRole::Toggle));
    EXPECT_TRUE(w->driver().theme().is_high_contrast());
    EXPECT_EQ(w->pixel({272, 4}), vyrn_ui::Theme::high_contrast().palette().window);
    choose(*w, "a11y.text_size", 3);
    EXPECT_DOUBLE_EQ(w->driver().theme().text_scale(), 1.3);
    ASSERT_TRUE(w->click("a11y.high_contrast", AccessibilityRole::Toggle));
    EXPECT_FALSE(w->driver().theme().is_high_contrast());

    ASSERT_TRUE(w->click("Appearance", AccessibilityRole::SidebarRow));
    w->settle();
    auto size = w->find("appearance.text_size", AccessibilityRole::ComboBox);
    ASSERT_TRUE(size);
    EXPECT_EQ(size->node.value, "Larger");
    auto contrast = w->find("appearance.high_contrast", AccessibilityRole::Toggle);
    ASSERT_TRUE(contrast);
    EXPECT_EQ(contrast->node.checked, false);
}

// The real executable under Xvfb: a real click on the sidebar row, then on the Large cursor
// switch, reaches the settings file.
TEST_F(AccessibilityWindow, TheExecutableUnderXvfbSwitchesOnARealClick) {
    if (auto why = xvfb_test::missing()) GTEST_SKIP() << *why;
    // Where the row and the switch are, from the same window built in-process at the same size.
    vyrn_ui::Point row_at{}, switch_at{};
    {
        Window w(settings::launch_descriptor(), {1280, 800});
        w.settle();
        auto row = w.find("Accessibility", AccessibilityRole::SidebarRow);
        ASSERT_TRUE(row);
        row_at = Window::centre_of(*row);
        ASSERT_TRUE(w.click("Accessibility", AccessibilityRole::SidebarRow));
        w.settle();
        auto toggle = w.find("a11y.large_cursor", AccessibilityRole::Toggle);
        ASSERT_TRUE(toggle);
        switch_at = Window::centre_of(*toggle);
    }
    xvfb_test::Program program(root() / "vyrn-settings.log");
    if (!program.started()) GTEST_SKIP() << "Xvfb did not start on " << program.display();
    auto stored = [] { return settings::Prefs::load().accessibility.large_cursor; };
    const bool on = program.open_and_click(row_at, switch_at, stored);
    program.stop();
    ASSERT_TRUE(program.mapped()) << "the Settings window never mapped on " << program.display();
    EXPECT_TRUE(on) << "row at " << row_at.x << "," << row_at.y << ", switch at " << switch_at.x
                    << "," << switch_at.y << "; the program said:\n"
                    << program.log();
}

}  // namespace
