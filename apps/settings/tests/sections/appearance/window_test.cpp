// The Appearance section through the whole window: its dropdowns open and choose by mouse and
// by keyboard, and the window takes the chosen look in the same frame and at the next start.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "sections/appearance/model.h"
#include "settings/prefs/prefs.h"
#include "settings/settings_action.h"
#include "settings/settings_app.h"
#include "vyrn_ui/wake.h"
#include "vyrn_ui/widget/dropdown.h"
#include "window_test_env.h"

namespace {

using namespace settings::sections::appearance;
using vyrn_ui::AccessibilityRole;
using vyrn_ui::Color;
using vyrn_ui::Key;
using vyrn_ui::Point;
using vyrn_ui::testing::Window;
using vyrn_ui::widget::Dropdown;

class AppearanceWindow : public window_test::WindowEnv {
  protected:
    void store(const settings::AppearancePrefs& a) {
        settings::Prefs p;
        p.appearance = a;
        ASSERT_TRUE(p.save().has_value());
    }
    nlohmann::json stored_appearance() const {
        auto doc = settings_json();
        return doc.is_object() ? doc.value("appearance", nlohmann::json()) : nlohmann::json();
    }
    // A window with the Appearance section open by its sidebar row.
    std::unique_ptr<Window> open_appearance() {
        auto w = window();
        w->settle();
        EXPECT_TRUE(w->click("Appearance", AccessibilityRole::SidebarRow));
        w->settle();
        return w;
    }
    // The stored document with another theme, as another program's edit of it gives it.
    std::string with_theme(const std::string& theme) const {
        auto doc = settings_json();
        doc["appearance"]["theme"] = theme;
        return doc.dump(2);
    }
    static const settings::DocumentWatch& watch_of(Window& w) {
        return dynamic_cast<settings::SettingsApp&>(w.root()).document_watch();
    }
    // Waits for the watch to tell of a change beyond `seen` (it wakes the window), then lets the
    // window run.
    static bool follow_change(Window& w, std::uint64_t seen) {
        for (int i = 0; i < 1000 && watch_of(w).changes() == seen; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (watch_of(w).changes() == seen) return false;
        // The turn the watch's wake brings, then those the program takes by itself: what the
        // window shows then stays until the next input.
        w.turn();
        w.rest();
        return true;
    }
    // A point of the window's own background: right of the sidebar, above the pane's header.
    static Color background(Window& w) { return w.pixel({272.0, 4.0}); }
    static Color palette_window(std::string_view theme) {
        return vyrn_ui::Theme::named(theme)->palette().window;
    }
    static bool near(const Color& a, const Color& b) {
        return std::abs(a.r - b.r) < 0.02 && std::abs(a.g - b.g) < 0.02 &&
               std::abs(a.b - b.b) < 0.02;
    }
    // Whether the dropdown's list is open, as the window tells assistive technology.
    static bool is_open(Window& w, std::string_view id) {
        auto e = w.find(id, AccessibilityRole::ComboBox);
        return e && e->node.selected;
    }
    // Points the pointer at the open list's row of `option`, found by the highlight it gets.
    static std::optional<Point> option_point(Window& w, std::string_view id,
                                             std::string_view option) {
        auto* found = find<Dropdown>(w, id);
        if (!found) return std::nullopt;
        Dropdown& d = *found;
        const auto& options = d.options();
        const size_t index =
            size_t(std::find(options.begin(), options.end(), option) - options.begin());
        const vyrn_ui::Rect list = d.list_rect();
        for (double y = list.y0 + 1; y < list.y1; y += 2) {
            const Point p{(list.x0 + list.x1) / 2, y};
            w.move_to(p);
            if (d.highlighted() == index) return p;
        }
        return std::nullopt;
    }
};

TEST_F(AppearanceWindow, ChoosingAThemeByMouseRecoloursTheWindowAtOnceAndIsSaved) {
    store({.theme = "Light"});
    auto w = open_appearance();
    EXPECT_TRUE(near(background(*w), palette_window("Light")));
    EXPECT_TRUE(w->find("Light", AccessibilityRole::Label)) << "the applied theme card";
    ASSERT_TRUE(w->click(kThemeKey, AccessibilityRole::ComboBox));
    w->settle();
    ASSERT_TRUE(is_open(*w, kThemeKey)) << "the list stays open over layout passes";
    auto at = option_point(*w, kThemeKey, "Dark");
    ASSERT_TRUE(at);
    w->click_at(*at);
    EXPECT_FALSE(is_open(*w, kThemeKey));
    EXPECT_TRUE(near(background(*w), palette_window("Dark"))) << "within the frame of the click";
    EXPECT_EQ(stored_appearance()["theme"], "Dark");
    EXPECT_EQ(w->find(kThemeKey, AccessibilityRole::ComboBox)->node.value, "Dark");
    // The applied theme card follows.
    EXPECT_TRUE(w->find("Dark", AccessibilityRole::Label));
    EXPECT_FALSE(w->find("Light", AccessibilityRole::Label));
}

// A stored custom theme reads as its own name in the Theme control, never as its stored id,
// until a listed theme is chosen.
TEST_F(AppearanceWindow, ACustomThemeShowsItsName) {
    std::filesystem::create_directories(root() / "config" / "vyrn");
    std::ofstream(root() / "config" / "vyrn" / "theme.json")
        << R"({"base": "Nord", "name": "Ocean"})";
    store({.theme = "custom:ocean"});
    auto w = open_appearance();
    auto theme = w->find(kThemeKey, AccessibilityRole::ComboBox);
    ASSERT_TRUE(theme);
    EXPECT_EQ(theme->node.value, "Ocean");
    ASSERT_TRUE(w->click(kThemeKey, AccessibilityRole::ComboBox));
    w->settle();
    auto at = option_point(*w, kThemeKey, "Dracula");
    ASSERT_TRUE(at);
    w->click_at(*at);
    EXPECT_EQ(stored_appearance()["theme"], "Dracula");
    EXPECT_EQ(w->find(kThemeKey, AccessibilityRole::ComboBox)->node.value, "Dracula");
}

TEST_F(AppearanceWindow, TheKeyboardOpensMovesChoosesAndEscapeLeavesTheChoice) {
    store({.theme = "Light"});
    auto w = open_appearance();
    auto* theme = find<Dropdown>(*w, kThemeKey);
    ASSERT_NE(theme, nullptr);
    w->driver().focus(theme);

    w->key(Key::Down);
    ASSERT_TRUE(is_open(*w, kThemeKey));
    w->key(Key::Down);
    w->key(Key::Escape);
    w->settle();
    EXPECT_FALSE(is_open(*w, kThemeKey));
    EXPECT_EQ(stored_appearance()["theme"], "Light") << "Escape chooses nothing";
    EXPECT_TRUE(near(background(*w), palette_window("Light")));

    // Light is the second option: open on it, one up is Dark.
    w->key(Key::Enter);
    w->settle();
    ASSERT_TRUE(is_open(*w, kThemeKey));
    w->key(Key::Up);
    w->key(Key::Enter);
    EXPECT_FALSE(is_open(*w, kThemeKey));
    EXPECT_TRUE(near(background(*w), palette_window("Dark")));
    EXPECT_EQ(stored_appearance()["theme"], "Dark");
}

// The theme list holds more themes than it shows: its bar says so, and the last ones are
// reached by the wheel, by the keyboard and by typing their name.
TEST_F(AppearanceWindow, EveryThemeOfTheLongListIsReachable) {
    store({.theme = "Light"});
    auto w = open_appearance();
    auto* theme = find<Dropdown>(*w, kThemeKey);
    ASSERT_NE(theme, nullptr);
    ASSERT_GT(theme->options().size(), theme->visible_rows() + 1) << "a list that scrolls";
    auto listed = [&](std::string_view option) {
        return w->find(option, AccessibilityRole::ListItem).has_value();
    };
    const std::string last = theme->options().back();
    struct Case {
        const char* name;
        std::function<void()> reach;
        std::string option;
    };
    const std::vector<Case> cases = {
        {"the wheel over the list",
         [&] {
             const vyrn_ui::Rect l = theme->list_rect();
             w->wheel_at({(l.x0 + l.x1) / 2, (l.y0 + l.y1) / 2}, 600);
         },
         last},
        {"End", [&] { w->key(Key::End); }, last},
        {"typing its name", [&] { w->type("OLE"); }, "OLED"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(w->click(kThemeKey, AccessibilityRole::ComboBox));
        w->settle();
        ASSERT_TRUE(is_open(*w, kThemeKey));
        EXPECT_FALSE(listed(last)) << "not in view at first";
        EXPECT_FALSE(theme->scroll_thumb().is_zero()) << "the bar shows that the list scrolls";
        c.reach();
        w->settle();
        ASSERT_TRUE(listed(c.option));
        ASSERT_TRUE(w->click(c.option, AccessibilityRole::ListItem));
        w->settle();
        EXPECT_EQ(stored_appearance()["theme"], c.option);
        EXPECT_TRUE(near(background(*w), palette_window(c.option)));
        store({.theme = "Light"});
        ASSERT_TRUE(settings::apply_settings_action(
            settings::SetSetting{"appearance.theme", std::string("Light")}, w->document()));
        w->settle();
    }
}

TEST_F(AppearanceWindow, HighContrastAndUiScaleChangeTheWindowAndTheFile) {
    store({.theme = "Light"});
    auto w = open_appearance();
    ASSERT_TRUE(w->click(kHighContrastKey, AccessibilityRole::Toggle));
    EXPECT_TRUE(near(background(*w), vyrn_ui::Theme::high_contrast().palette().window));
    EXPECT_EQ(stored_appearance()["high_contrast"], true);
    EXPECT_EQ(stored_appearance()["theme"], "Light") << "the chosen theme stays";

    // The scale grows the whole window: the same control covers more of its pixels.
    auto before = w->find(kUiScaleKey, AccessibilityRole::ComboBox);
    ASSERT_TRUE(before);
    auto* scale = find<Dropdown>(*w, kUiScaleKey);
    ASSERT_NE(scale, nullptr);
    w->driver().focus(scale);
    w->key(Key::Enter);
    ASSERT_TRUE(is_open(*w, kUiScaleKey));
    w->key(Key::Down);  // from 100 % to 110 %
    w->key(Key::Down);  // to 125 %
    w->key(Key::Enter);
    EXPECT_DOUBLE_EQ(w->driver().theme().ui_scale(), 1.25);
    EXPECT_EQ(stored_appearance()["ui_scale"], 1.25);
    w->settle();
    auto after = w->find(kUiScaleKey, AccessibilityRole::ComboBox);
    ASSERT_TRUE(after);
    EXPECT_NEAR(after->rect.width() * 1.25, before->rect.width() * 1.25, 1.0);
}

TEST_F(AppearanceWindow, TheNextStartShowsTheStoredLookFromItsFirstFrame) {
    store({.theme = "Light"});
    {
        auto w = open_appearance();
        ASSERT_TRUE(w->click(kThemeKey, AccessibilityRole::ComboBox));
        auto at = option_point(*w, kThemeKey, "Dracula");
        ASSERT_TRUE(at);
        w->click_at(*at);
        ASSERT_EQ(stored_appearance()["theme"], "Dracula");
    }
    auto restarted = window();
    restarted->turn();
    EXPECT_TRUE(near(background(*restarted), palette_window("Dracula")))
        << "no frame of another look first";
    restarted->settle();
    EXPECT_TRUE(near(background(*restarted), palette_window("Dracula")));
}

// Each look the section offers re-themes the whole window (sidebar, window, the pane's cards)
// in the frame after the change reaches the window's document, however it got there. With
// VYRN_SHOTS_DIR set, each look is also rendered to a PNG there, to look at.
TEST_F(AppearanceWindow, EveryLookRethemesTheWholeWindowInTheNextFrame) {
    auto w = open_appearance();
    const auto shots = window_test::shots_dir();
    auto set = [&](std::string key, settings::SettingValue value) {
        ASSERT_TRUE(settings::apply_settings_action(settings::SetSetting{std::move(key), value},
                                                    w->document()));
        w->turn();
    };
    // The card around the theme control, just left of it.
    auto card_pixel = [&] {
        auto theme = w->find(kThemeKey, AccessibilityRole::ComboBox);
        EXPECT_TRUE(theme);
        return theme ? w->pixel({theme->rect.x0 - 6, theme->rect.y0 + 2}) : Color{};
    };
    auto expect_look = [&](const vyrn_ui::Theme& want, const std::string& name) {
        const vyrn_ui::Theme& now = w->driver().theme();
        EXPECT_EQ(now.name(), want.name()) << name;
        EXPECT_EQ(now.palette(), want.palette()) << name;
        EXPECT_TRUE(near(background(*w), want.palette().window)) << name;
        EXPECT_TRUE(near(w->pixel({4.0, 4.0}), want.palette().sidebar)) << name;
        EXPECT_TRUE(near(card_pixel(), want.palette().surface)) << name;
        if (shots) {
            EXPECT_TRUE(w->screenshot((*shots / ("theme-" + name + ".png")).string())) << name;
        }
    };
    for (const std::string& name : theme_names()) {
        set(std::string(kThemeKey), name);
        expect_look(*vyrn_ui::Theme::named(name), name);
    }
    set(std::string(kHighContrastKey), true);
    expect_look(vyrn_ui::Theme::high_contrast(), "High Contrast");
    set(std::string(kHighContrastKey), false);

    // Motion and the two scales: the theme the window draws with carries them.
    set(std::string(kReduceMotionKey), true);
    EXPECT_TRUE(w->driver().theme().reduced_motion());
    set(std::string(kTextSizeKey), std::string("Larger"));
    EXPECT_DOUBLE_EQ(w->driver().theme().text_scale(), 1.3);
    set(std::string(kUiScaleKey), std::string("125%"));
    EXPECT_DOUBLE_EQ(w->driver().theme().ui_scale(), 1.25);
    const std::string last = theme_names().back();
    EXPECT_EQ(w->driver().theme().name(), last);
}

}  // namespace

// Another program rewrites the settings document while the window is open: the Theme control,
// the applied theme card and the window's colours follow what is stored, and nothing is written
// back. A document that cannot be read shows what the settings read from it (the defaults).
TEST_F(AppearanceWindow, AnotherProgramsRewriteOfTheDocumentShowsInTheOpenWindow) {
    struct Case {
        const char* what;
        bool damaged;
        std::string shown;
    };
    const Case cases[] = {
        {"another theme", false, "Dracula"},
        {"a damaged document", true, "Dark"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        store({.theme = "Gruvbox"});
        auto w = open_appearance();
        ASSERT_EQ(w->find(kThemeKey, AccessibilityRole::ComboBox)->node.value, "Gruvbox");
        const auto seen = watch_of(*w).changes();
        const std::string text =
            c.damaged ? with_theme("Dracula").substr(0, 40) : with_theme("Dracula");
        write_as_another_program(text);
        ASSERT_TRUE(follow_change(*w, seen)) << "the change was never seen";
        EXPECT_EQ(w->find(kThemeKey, AccessibilityRole::ComboBox)->node.value, c.shown);
        EXPECT_TRUE(w->find(c.shown, AccessibilityRole::Label)) << "the applied theme card";
        EXPECT_FALSE(w->find("Gruvbox", AccessibilityRole::Label));
        EXPECT_TRUE(near(background(*w), palette_window(c.shown)));
        std::ifstream in(settings_file(), std::ios::binary);
        const std::string now((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(now, text) << "the window wrote the document back";
        EXPECT_FALSE(std::filesystem::exists(settings_file().string() + ".bad"));
    }
}

// The window's own saves are not taken for another program's change: only the one change
// another program made after them is seen.
TEST_F(AppearanceWindow, OwnSavesAreNotTakenForAnotherProgramsChange) {
    store({.theme = "Light"});
    auto w = open_appearance();
    const auto seen = watch_of(*w).changes();
    for (const char* theme : {"Dark", "Nord"}) {
        ASSERT_TRUE(w->click(kThemeKey, AccessibilityRole::ComboBox));
        w->settle();
        auto at = option_point(*w, kThemeKey, theme);
        ASSERT_TRUE(at);
        w->click_at(*at);
        w->settle();
        ASSERT_EQ(stored_appearance()["theme"], theme);
    }
    write_as_another_program(with_theme("Solarized"));
    ASSERT_TRUE(follow_change(*w, seen));
    EXPECT_EQ(watch_of(*w).changes(), seen + 1) << "an own save was taken for another's change";
    EXPECT_EQ(w->find(kThemeKey, AccessibilityRole::ComboBox)->node.value, "Solarized");
}

// No settings yet, nor their folder: the document another program writes first is shown.
TEST_F(AppearanceWindow, ADocumentAnotherProgramWritesFirstShowsInTheOpenWindow) {
    auto w = open_appearance();
    ASSERT_EQ(w->find(kThemeKey, AccessibilityRole::ComboBox)->node.value, "Dark");
    ASSERT_FALSE(std::filesystem::exists(settings_file().parent_path()));
    const auto seen = watch_of(*w).changes();
    settings::Prefs p;
    p.appearance.theme = "Dracula";
    auto text = settings::Prefs::to_document_text("", p);
    ASSERT_TRUE(text.has_value());
    std::filesystem::create_directories(settings_file().parent_path());
    write_as_another_program(*text);
    ASSERT_TRUE(follow_change(*w, seen)) << "the change was never seen";
    EXPECT_EQ(w->find(kThemeKey, AccessibilityRole::ComboBox)->node.value, "Dracula");
}

// A settings document found damaged at start is kept aside and said under every pane (the file
// and the name its bytes are kept under) until the person dismisses it; damaged again by
// another program and kept aside at the window's next change, it is said anew.
TEST_F(AppearanceWindow, ADamagedDocumentKeptAsideIsSaidUntilDismissed) {
    store({.theme = "Gruvbox"});
    const std::string damaged = with_theme("Dracula").substr(0, 40);
    write_as_another_program(damaged);
    settings::check_stored_files();
    auto w = open_appearance();
    const std::string dismiss = "Dismiss the notice about damaged files";
    auto said = [&](const std::string& kept) {
        return w
            ->find("A damaged file was kept aside: " + settings_file().string() + " is now " +
                   kept + ". What could not be read from it is back to its defaults.")
            .has_value();
    };
    ASSERT_TRUE(said("settings.json.bad"));
    EXPECT_TRUE(std::filesystem::exists(settings_file().string() + ".bad"));
    ASSERT_TRUE(w->click(dismiss, AccessibilityRole::Button));
    EXPECT_TRUE(w->run_until([&] { return !said("settings.json.bad"); }));
    ASSERT_TRUE(w->click("Sound", AccessibilityRole::SidebarRow));
    w->settle();
    EXPECT_FALSE(w->find(dismiss, AccessibilityRole::Button)) << "dismissed for the window";

    ASSERT_TRUE(w->click("Appearance", AccessibilityRole::SidebarRow));
    w->settle();
    const auto seen = watch_of(*w).changes();
    write_as_another_program(damaged);
    ASSERT_TRUE(follow_change(*w, seen));
    ASSERT_TRUE(w->click(kThemeKey, AccessibilityRole::ComboBox));
    w->settle();
    auto at = option_point(*w, kThemeKey, "Nord");
    ASSERT_TRUE(at);
    w->click_at(*at);
    EXPECT_TRUE(w->run_until([&] { return said("settings.json.bad.1"); }));
    EXPECT_EQ(stored_appearance()["theme"], "Nord");
}
