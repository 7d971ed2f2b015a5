// The Mouse & Keyboard section used as a person uses it: the whole window from the program's
// own launch descriptor, controls found by name and driven by pointer and keys; each change
// reaches the settings file through the root widget's operation, and the pane built again
// shows what was stored.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <utility>

#include "safewrite/safewrite.h"
#include "sections/mouse_keyboard/model.h"
#include "sections/mouse_keyboard/pane.h"
#include "sections/mouse_keyboard/resources.h"
#include "settings/panes/section_pane.h"
#include "settings/prefs/prefs.h"
#include "settings/resources/bindings.h"
#include "settings/settings_app.h"
#include "vyrn_actions/executor.h"
#include "vyrn_rt/watchdog.h"
#include "vyrn_ui/widget/button.h"
#include "vyrn_ui/widget/dropdown.h"
#include "vyrn_ui/widget/slider.h"
#include "vyrn_ui/widget/toggle.h"
#include "window_test_env.h"
#include "xvfb_test_env.h"

namespace mouse_keyboard_window_test {

using namespace settings::sections::mouse_keyboard;
// Named apart: a file batched with this one may bring another section's control names.
namespace mouse_keyboard_control = settings::sections::mouse_keyboard::control;
using settings::DeviceLocalStatus;
using vyrn_ui::AccessibilityRole;
using vyrn_ui::Key;
using vyrn_ui::testing::Window;
using vyrn_ui::widget::Button;
using vyrn_ui::widget::Dropdown;
using vyrn_ui::widget::Slider;
using vyrn_ui::widget::Toggle;

class MouseKeyboardWindow : public window_test::WindowEnv {
  protected:
    void store_input(const nlohmann::json& input) {
        std::filesystem::create_directories(settings_file().parent_path());
        std::ofstream(settings_file()) << nlohmann::json{{"version", 1}, {"input", input}}.dump();
    }
    nlohmann::json stored_input() const {
        auto doc = settings_json();
        return doc.is_object() ? doc.value("input", nlohmann::json::object())
                               : nlohmann::json::object();
    }
    std::unique_ptr<Window> open_pane() {
        auto w = window();
        w->settle();
        EXPECT_TRUE(w->click("Mouse & Keyboard", AccessibilityRole::SidebarRow));
        w->settle();
        return w;
    }
    static settings::SettingsApp& app(Window& w) {
        return dynamic_cast<settings::SettingsApp&>(w.root());
    }
    // The message of the last operation a control started, when it completed.
    static std::optional<std::string> succeeded(Window& w) {
        const auto& r = w.loop().road().last_result();
        if (!r) return std::nullopt;
        if (r->kind != vyrn_ui::ControlRoad::Result::Kind::Completed)
            return "not completed: " + std::to_string(int(r->kind)) + " " + r->message;
        return r->message;
    }
    // Opens the dropdown by keyboard and chooses the option `steps` below the shown one.
    static void choose_by_keys(Window& w, std::string_view id, int steps) {
        auto* d = find<Dropdown>(w, id);
        ASSERT_NE(d, nullptr) << id;
        w.driver().focus(d);
        w.key(Key::Enter);
        for (int i = 0; i < steps; ++i) w.key(Key::Down);
        w.key(Key::Enter);
        w.settle();
    }
    // The window's notice that a change was not saved for this reason, when it is on screen
    // (not scrolled away with the pane).
    static std::optional<vyrn_ui::AccessibilityEntry> notice_in_view(Window& w,
                                                                     const std::string& why) {
        auto e = w.find(settings::panes::not_saved_text(why), AccessibilityRole::Label);
        if (!e || e->rect.y0 < 0 || e->rect.y1 > w.driver().viewport().height) return std::nullopt;
        return e;
    }
    // Whether the window says of any change that it was not saved.
    static bool says_not_saved(Window& w) {
        const auto tree = w.accessibility();
        return std::any_of(tree.begin(), tree.end(), [](const vyrn_ui::AccessibilityEntry& e) {
            return e.node.label.starts_with("Your change was not saved");
        });
    }
    static std::string id_of_name(std::string_view name) {
        for (const auto& [id, label] : settings::load_keyboard_layout_catalog())
            if (label == name) return id;
        return {};
    }
};

TEST_F(MouseKeyboardWindow, TheSpeedSliderAndASwitchReachTheFileAndTheNewPaneShowsThem) {
    store_input({{"pointer_speed", 0.5}, {"tap_to_click", true}});
    auto w = open_pane();
    auto* speed = find<Slider>(*w, mouse_keyboard_control::kTouchpadSpeed);
    ASSERT_NE(speed, nullptr);
    EXPECT_DOUBLE_EQ(speed->value(), 0.5) << "the shared speed stands in for the touchpad's";
    w->driver().focus(speed);
    w->key(Key::Right);
    w->settle();
    EXPECT_EQ(succeeded(*w), "touchpad speed updated");
    EXPECT_NEAR(stored_input().value("touchpad_pointer_speed", -1.0), 0.51, 1e-9);
    EXPECT_DOUBLE_EQ(stored_input().value("pointer_speed", -1.0), 0.5) << "the shared one stays";
    auto* rebuilt = find<Slider>(*w, mouse_keyboard_control::kTouchpadSpeed);
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_NEAR(rebuilt->value(), 0.51, 1e-9);

    // Below the fold: by keyboard.
    auto* tap = find<Toggle>(*w, mouse_keyboard_control::kTapToClick);
    ASSERT_NE(tap, nullptr);
    w->driver().focus(tap);
    w->key(Key::Space);
    w->settle();
    EXPECT_EQ(succeeded(*w), "tap to click updated");
    EXPECT_EQ(stored_input().value("tap_to_click", true), false);
    EXPECT_FALSE(find<Toggle>(*w, "input.tap_click")->value());
}

// The pane reads the stored section again after each change in place: the place in the pane
// and a drag on a slider carry over.
TEST_F(MouseKeyboardWindow, ADragAndThePlaceInThePaneSurviveEachChange) {
    store_input({{"pointer_speed", 0.5}});
    auto w = open_pane();
    auto slider = w->find("Touchpad speed", AccessibilityRole::Slider);
    ASSERT_TRUE(slider);
    // The wheel over the pane, in the window, scrolls the slider up into view first.
    w->wheel_at({Window::centre_of(*slider).x, 400.0}, 240.0);
    w->settle();
    slider = w->find("Touchpad speed", AccessibilityRole::Slider);
    ASSERT_TRUE(slider);
    ASSERT_LT(slider->rect.y1, 800.0) << "the slider is in the window";
    const double top = slider->rect.y0;
    ASSERT_TRUE(w->drag("Touchpad speed", 0.5, 0.9, 6, AccessibilityRole::Slider));
    w->settle();
    const double dragged = find<Slider>(*w, mouse_keyboard_control::kTouchpadSpeed)->value();
    EXPECT_GT(dragged, 0.8) << "every step of the drag moved the knob";
    EXPECT_NEAR(stored_input().value("touchpad_pointer_speed", -1.0), dragged, 1e-9);
    slider = w->find("Touchpad speed", AccessibilityRole::Slider);
    ASSERT_TRUE(slider);
    EXPECT_DOUBLE_EQ(slider->rect.y0, top) << "the pane did not jump back to its top";
}

TEST_F(MouseKeyboardWindow, TheDropdownsStoreTheirCodes) {
    store_input(nlohmann::json::object());
    auto w = open_pane();
    choose_by_keys(*w, mouse_keyboard_control::kAccelProfile, 1);  // Adaptive -> Flat
    EXPECT_EQ(succeeded(*w), "pointer acceleration updated");
    EXPECT_EQ(stored_input().value("accel_profile", ""), "flat");
    EXPECT_EQ(find<Dropdown>(*w, mouse_keyboard_control::kAccelProfile)->selected(), "Flat");

    choose_by_keys(*w, mouse_keyboard_control::kComposeKey, 1);  // Disabled -> Right Alt
    EXPECT_EQ(succeeded(*w), "compose key updated");
    EXPECT_EQ(stored_input().value("compose_key", ""), "ralt");
    EXPECT_EQ(find<Dropdown>(*w, mouse_keyboard_control::kComposeKey)->selected(), "Right Alt");
}

TEST_F(MouseKeyboardWindow, SourcesAreAddedActiveMovedAndCappedAtFour) {
    store_input({{"keyboard_layouts", {"us"}}, {"keyboard_layout", "us"}});
    auto w = open_pane();
    // One source: nothing to move or remove.
    for (const char* id : {"input.source.0.up", "input.source.0.down", "input.source.0.remove"}) {
        auto* b = find<Button>(*w, id);
        ASSERT_NE(b, nullptr) << id;
        EXPECT_FALSE(b->is_enabled()) << id;
        EXPECT_FALSE(b->is_bound()) << id;
    }
    auto* picker = find<Dropdown>(*w, mouse_keyboard_control::kAddPicker);
    ASSERT_NE(picker, nullptr);
    ASSERT_GE(picker->options().size(), 2u);
    EXPECT_TRUE(picker->selected().empty()) << "the picker waits for a choice";
    const std::string added = picker->options()[1];
    choose_by_keys(*w, mouse_keyboard_control::kAddPicker,
                   1);  // the list opens on its first option
    EXPECT_EQ(succeeded(*w), "keyboard input source added");
    const std::string id = id_of_name(added);
    EXPECT_EQ(stored_input()["keyboard_layouts"], nlohmann::json({"us", id}));
    EXPECT_EQ(stored_input()["keyboard_layout"], id) << "the added source is the active one";
    EXPECT_EQ(find<Dropdown>(*w, mouse_keyboard_control::kLayout)->selected(), added);
    EXPECT_TRUE(find<Button>(*w, "input.source.1.up")->is_enabled());
    EXPECT_FALSE(find<Button>(*w, "input.source.1.down")->is_enabled());
    EXPECT_TRUE(find<Button>(*w, "input.source.0.remove")->is_enabled());
    // The picker waits for the next choice again, and no longer offers the added source.
    picker = find<Dropdown>(*w, control::kAddPicker);
    ASSERT_NE(picker, nullptr);
    EXPECT_TRUE(picker->selected().empty()) << picker->selected();
    EXPECT_FALSE(w->find(control::kAddPicker, AccessibilityRole::ComboBox)->node.value);
    EXPECT_EQ(std::count(picker->options().begin(), picker->options().end(), added), 0);

    ASSERT_TRUE(w->click("input.source.1.up"));
    w->settle();
    EXPECT_EQ(succeeded(*w), "keyboard input source moved up");
    EXPECT_EQ(stored_input()["keyboard_layouts"], nlohmann::json({id, "us"}));

    // Four sources: the caption stands where the picker was.
    store_input({{"keyboard_layouts", {"us", "de", "fr", "es"}}, {"keyboard_layout", "fr"}});
    auto four = open_pane();
    EXPECT_EQ(find<Dropdown>(*four, mouse_keyboard_control::kAddPicker), nullptr);
    EXPECT_TRUE(four->find(kFourSourcesCaption, AccessibilityRole::Label));
    EXPECT_FALSE(find<Button>(*four, "input.source.0.up")->is_enabled());
    EXPECT_TRUE(find<Button>(*four, "input.source.3.up")->is_enabled());
    EXPECT_FALSE(find<Button>(*four, "input.source.3.down")->is_enabled());
    EXPECT_TRUE(find<Button>(*four, "input.source.3.remove")->is_enabled());
}

// The layout catalogue is parsed on a worker: held back here, the pane opens at once and says it
// is reading the layouts, an operation naming a layout is refused only as busy (to be run again
// when the parse lands, not refused as unknown), and the pane shows the names once it lands.
TEST_F(MouseKeyboardWindow, ALayoutNamedBeforeTheCatalogueIsParsedWaitsForTheParse) {
    store_input({{"keyboard_layouts", {"us"}}, {"keyboard_layout", "us"}});
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto& kept = settings::sections::mouse_keyboard::kept_keyboard_layout_catalog();
    kept.set_reader([released] {
        released.wait();
        return std::make_shared<const std::vector<settings::LayoutEntry>>(
            settings::load_keyboard_layout_catalog());
    });
    struct Restore {
        std::promise<void>& release;
        ~Restore() {
            try {
                release.set_value();
            } catch (const std::future_error&) {
            }
            settings::sections::mouse_keyboard::kept_keyboard_layout_catalog().reset_reader();
        }
    } restore{release};

    auto w = open_pane();
    EXPECT_TRUE(w->find(kReadingLayoutsCaption, AccessibilityRole::Label));
    EXPECT_EQ(find<Dropdown>(*w, mouse_keyboard_control::kAddPicker), nullptr);

    std::string german;
    for (const auto& [id, label] : settings::load_keyboard_layout_catalog())
        if (id == "de") german = label;
    ASSERT_FALSE(german.empty());
    const std::string add = R"({"Add":{"label":")" + german + R"("}})";
    auto start = [&] {
        vyrn_rt::watchdog::Turn turn;  // as the loop runs it: on the window's thread
        return app(*w).run_device_local_operation(1, "settings.keyboard-source-operation", add);
    };
    const auto before = start();
    const auto* refused = std::get_if<vyrn_ui::StartError>(&before);
    ASSERT_NE(refused, nullptr);
    EXPECT_TRUE(refused->busy) << refused->message;
    EXPECT_EQ(stored_input()["keyboard_layouts"], nlohmann::json({"us"})) << "nothing changed yet";

    release.set_value();
    EXPECT_TRUE(w->run_until([&] {
        return find<Dropdown>(*w, mouse_keyboard_control::kAddPicker) != nullptr;
    })) << "the pane shows the catalogue when the parse lands, without input";
    EXPECT_FALSE(w->find(kReadingLayoutsCaption, AccessibilityRole::Label));

    const auto after = start();
    EXPECT_FALSE(std::holds_alternative<vyrn_ui::StartError>(after));
    w->settle();
    EXPECT_EQ(stored_input()["keyboard_layouts"], nlohmann::json({"us", "de"}));
    EXPECT_EQ(find<Dropdown>(*w, mouse_keyboard_control::kLayout)->selected(), german);
}

// A change whose file write the committer could not finish (a full disk) is not shown as made:
// the pane shows the stored value again, and the window says so, names the file, and keeps that
// in view beside the switch far down the pane.
TEST_F(MouseKeyboardWindow, AChangeTheDiskLostShowsTheStoredValueAndTheFile) {
    store_input({{"tap_to_click", true}});
    auto w = open_pane();
    ASSERT_TRUE(find<Toggle>(*w, mouse_keyboard_control::kTapToClick)->value());
    safewrite::set_commit_fault([](const std::filesystem::path&) { return ENOSPC; });
    struct Clear {
        ~Clear() { safewrite::set_commit_fault(nullptr); }
    } clear;
    // Below the fold: by keyboard.
    auto press_tap = [&] {
        w->driver().focus(find<Toggle>(*w, mouse_keyboard_control::kTapToClick));
        w->key(Key::Space);
        w->settle();
    };
    press_tap();
    EXPECT_EQ(stored_input().value("tap_to_click", false), true) << "the file kept its value";
    EXPECT_TRUE(find<Toggle>(*w, mouse_keyboard_control::kTapToClick)->value())
        << "the stored value is shown again";
    const std::string why =
        "could not write " + settings_file().string() + ": " + std::strerror(ENOSPC);
    auto notice = notice_in_view(*w, why);
    ASSERT_TRUE(notice) << why;
    auto tap = w->find("Tap to click", AccessibilityRole::Toggle);
    ASSERT_TRUE(tap);
    EXPECT_GT(tap->rect.y0, 400) << "the switch is far down the window";
    EXPECT_LE(tap->rect.y1, notice->rect.y0) << "the notice does not cover the switch";

    // The next change that holds clears the notice.
    safewrite::set_commit_fault(nullptr);
    press_tap();
    EXPECT_EQ(stored_input().value("tap_to_click", true), false);
    EXPECT_FALSE(find<Toggle>(*w, mouse_keyboard_control::kTapToClick)->value());
    EXPECT_FALSE(says_not_saved(*w));
}

// A switch clicked at the bottom edge of the window stays in view when the notice comes up
// under the pane, above it, so the person sees it go back.
TEST_F(MouseKeyboardWindow, ASwitchAtTheBottomEdgeStaysInViewAboveTheNotice) {
    store_input({{"tap_to_click", true}});
    auto w = open_pane();
    auto tap = [&] { return w->find("Tap to click", AccessibilityRole::Toggle); };
    for (int i = 0; i < 40 && tap() && !(tap()->rect.y1 > 770 && tap()->rect.y1 <= 795); ++i) {
        w->wheel_at({700, 400}, std::clamp(tap()->rect.y1 - 785, -40.0, 40.0));
        w->settle();
    }
    ASSERT_TRUE(tap() && tap()->rect.y1 > 770 && tap()->rect.y1 <= 795) << "not at the edge";
    safewrite::set_commit_fault([](const std::filesystem::path&) { return ENOSPC; });
    struct Clear {
        ~Clear() { safewrite::set_commit_fault(nullptr); }
    } clear;
    ASSERT_TRUE(w->click("Tap to click", AccessibilityRole::Toggle));
    w->settle();
    auto notice = notice_in_view(
        *w, "could not write " + settings_file().string() + ": " + std::strerror(ENOSPC));
    ASSERT_TRUE(notice);
    ASSERT_TRUE(tap());
    EXPECT_LE(tap()->rect.y1, notice->rect.y0) << "the switch is above the notice";
    EXPECT_GE(tap()->rect.y0, 0);
    EXPECT_EQ(tap()->node.checked, true) << "the stored value is shown again";
}

// Another program saves the settings file just before this window's change reaches the disk:
// its change is kept, this one is not written over it, and the pane says the change was not
// saved, why, and shows what the file holds.
TEST_F(MouseKeyboardWindow, AChangeDoesNotOverwriteWhatAnotherProgramSavedMeanwhile) {
    store_input({{"tap_to_click", true}});
    auto w = open_pane();
    ASSERT_TRUE(find<Toggle>(*w, mouse_keyboard_control::kTapToClick)->value());
    bool saved_meanwhile = false;
    // The committer runs this before it writes the window's change.
    safewrite::set_commit_gate([&] {
        if (std::exchange(saved_meanwhile, true)) return;
        const auto theirs = settings_file().parent_path() / "theirs.json";
        std::ofstream(theirs) << nlohmann::json{
            {"version", 1},
            {"input", {{"tap_to_click", true}}},
            {"another_program",
             {{"saved", true}}}}.dump();
        std::filesystem::rename(theirs, settings_file());
    });
    struct Clear {
        ~Clear() { safewrite::set_commit_gate(nullptr); }
    } clear;
    w->driver().focus(find<Toggle>(*w, mouse_keyboard_control::kTapToClick));
    w->key(Key::Space);
    w->settle();
    ASSERT_TRUE(saved_meanwhile);
    EXPECT_EQ(settings_json()["another_program"], nlohmann::json({{"saved", true}}))
        << "the other program's change is kept";
    EXPECT_EQ(stored_input().value("tap_to_click", false), true);
    EXPECT_TRUE(find<Toggle>(*w, mouse_keyboard_control::kTapToClick)->value())
        << "the stored value is shown again";
    const std::string why =
        settings_file().string() + " was changed by another program meanwhile; that change is kept";
    EXPECT_TRUE(notice_in_view(*w, why)) << why;

    // Pressed again, the change is made on what the file now holds.
    w->key(Key::Space);
    w->settle();
    EXPECT_EQ(stored_input().value("tap_to_click", true), false);
    EXPECT_EQ(settings_json()["another_program"], nlohmann::json({{"saved", true}}));
    EXPECT_FALSE(says_not_saved(*w));
}

// A change whose write fails at once (the settings file cannot be read: a directory stands in
// its place) is said under the pane as well, with the stored value shown again.
TEST_F(MouseKeyboardWindow, AChangeThatCannotBeWrittenAtAllIsSaid) {
    store_input({{"tap_to_click", true}});
    auto w = open_pane();
    std::filesystem::remove(settings_file());
    std::filesystem::create_directories(settings_file());
    w->driver().focus(find<Toggle>(*w, mouse_keyboard_control::kTapToClick));
    w->key(Key::Space);
    w->settle();
    EXPECT_TRUE(find<Toggle>(*w, mouse_keyboard_control::kTapToClick)->value())
        << "the stored value is shown again";
    const std::string why = "could not persist input preferences: could not read " +
                            settings_file().string() + ": " + std::strerror(EISDIR);
    EXPECT_TRUE(notice_in_view(*w, why)) << why;

    // The file is back: the next press is saved and the notice goes.
    std::filesystem::remove(settings_file());
    store_input({{"tap_to_click", true}});
    w->key(Key::Space);
    w->settle();
    EXPECT_EQ(stored_input().value("tap_to_click", true), false);
    EXPECT_FALSE(says_not_saved(*w));
}

TEST_F(MouseKeyboardWindow, SpellingIsSavedAndAFailedSaveIsSaid) {
    auto w = open_pane();
    ASSERT_TRUE(w->click("Check spelling while typing", AccessibilityRole::Toggle));
    w->settle();
    EXPECT_EQ(settings_json()["text_assistance"], nlohmann::json({{"check_spelling", false}}));
    EXPECT_FALSE(says_not_saved(*w));

    std::filesystem::remove(settings_file());
    std::filesystem::create_directories(settings_file());
    ASSERT_TRUE(w->click("Auto-correct obvious misspellings", AccessibilityRole::Toggle));
    w->settle();
    EXPECT_TRUE(says_not_saved(*w));
    EXPECT_TRUE(find<Toggle>(*w, mouse_keyboard_control::kAutoCorrect)->value())
        << "the stored choice is back";
}

// Set from outside while another pane is on screen: saved at once, and the pane opened later
// shows it rather than seeding over it.
TEST_F(MouseKeyboardWindow, ASpellingChangeFromOutsideWhileHiddenIsKept) {
    auto w = window();
    w->settle();
    ASSERT_TRUE(w->click("Network", AccessibilityRole::SidebarRow));
    w->settle();
    vyrn_ui::SyncContext ctx;
    ctx.document = &w->document();
    ctx.app = &w->app();
    auto resource = w->root().resource_by_id(ctx, "settings.section:mouse_keyboard");
    ASSERT_TRUE(resource);
    auto encoded = resource->action("spell-checking")
                       ->encode(vyrn_actions::ActionArgs(nlohmann::json::object()));
    ASSERT_TRUE(encoded);
    vyrn_actions::LocalTransport transport;
    ASSERT_TRUE(w->app().action_registry().dispatch(w->document(), *encoded, transport,
                                                    w->document().actor()));
    w->settle();
    EXPECT_EQ(settings_json()["text_assistance"]["check_spelling"], false);

    ASSERT_TRUE(w->click("Mouse & Keyboard", AccessibilityRole::SidebarRow));
    w->settle();
    EXPECT_FALSE(find<Toggle>(*w, mouse_keyboard_control::kCheckSpelling)->value());
    EXPECT_EQ(settings_json()["text_assistance"]["check_spelling"], false);
}

// The real executable under Xvfb: a real click on the spelling switch reaches the settings file.
// The real program: a click saves, and a choice the disk cannot take is said in the bar under
// the pane.
TEST_F(MouseKeyboardWindow, TheExecutableUnderXvfbSavesSpellingOnARealClick) {
    if (auto why = xvfb_test::missing()) GTEST_SKIP() << *why;
    // Where the row and the switches are, and how the corner under the cards looks with and
    // without the bar, from the same window built in-process at the same size.
    const vyrn_ui::Point corner{1270, 795};
    vyrn_ui::Point row_at{}, switch_at{}, second_at{};
    vyrn_ui::Color plain{}, barred{};
    auto make_unwritable = [&] {
        std::filesystem::remove(settings_file());
        std::filesystem::create_directories(settings_file());
    };
    {
        Window w(settings::launch_descriptor(), {1280, 800});
        w.settle();
        row_at = Window::centre_of(*w.find("Mouse & Keyboard", AccessibilityRole::SidebarRow));
        ASSERT_TRUE(w.click("Mouse & Keyboard", AccessibilityRole::SidebarRow));
        w.settle();
        auto toggle = w.find("Check spelling while typing", AccessibilityRole::Toggle);
        auto second = w.find("Auto-correct obvious misspellings", AccessibilityRole::Toggle);
        ASSERT_TRUE(toggle && second);
        switch_at = Window::centre_of(*toggle);
        second_at = Window::centre_of(*second);
        plain = w.pixel(corner);
        make_unwritable();
        ASSERT_TRUE(w.click("Auto-correct obvious misspellings", AccessibilityRole::Toggle));
        w.settle();
        ASSERT_TRUE(says_not_saved(w));
        barred = w.pixel(corner);
        ASSERT_GT(xvfb_test::colour_distance(plain, barred), 16) << "the bar covers the corner";
        std::filesystem::remove(settings_file());
    }
    xvfb_test::Program program(root() / "vyrn-settings.log");
    if (!program.started()) GTEST_SKIP() << "Xvfb did not start on " << program.display();
    auto off = [&] {
        auto doc = settings_json();
        return doc.is_object() && doc.contains("text_assistance") &&
               doc["text_assistance"].value("check_spelling", true) == false;
    };
    const bool saved = program.open_and_click(row_at, switch_at, off);
    auto corner_is = [&](const vyrn_ui::Color& c) {
        auto seen = program.pixel(corner);
        return seen && xvfb_test::colour_distance(*seen, c) <= 16;
    };
    const bool plain_before = corner_is(plain);
    make_unwritable();
    const bool said = program.click(second_at) &&
                      xvfb_test::within(std::chrono::seconds(4), [&] { return corner_is(barred); });
    program.stop();
    ASSERT_TRUE(program.mapped()) << "the Settings window never mapped on " << program.display();
    EXPECT_TRUE(saved) << "the program said:\n" << program.log();
    EXPECT_TRUE(plain_before) << "no bar while every change is saved";
    EXPECT_TRUE(said) << "the program said:\n" << program.log();
}

}  // namespace mouse_keyboard_window_test
