// The Displays section used as a person uses it: the whole window built from the program's own
// launch descriptor over the simulated device, driven with pointer events aimed at the controls
// by name; the same changes as operations through the root widget; and once the real
// executable under Xvfb with real X events.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "device/json.hpp"
#include "device/store.hpp"
#include "device_window_env.h"
#include "keyboard_test_util.h"
#include "prefbase/display_config.hpp"
#include "resources_device_test_env.h"
#include "root_operation_util.h"
#include "sections/displays/pane.h"
#include "sections/sound/test_env.h"
#include "settings/entry.h"
#include "settings/prefs/prefs.h"
#include "settings/settings_app.h"
#include "vyrn_ui/testing/harness.h"
#include "vyrn_ui/widget/dropdown.h"
#include "xvfb_test_env.h"

namespace {

namespace fs = std::filesystem;
using prefbase::hardware::DisplayConfig;
using prefbase::hardware::OutputMode;
using settings::sections::displays::DisplayPane;
using vyrn_ui::AccessibilityRole;
using vyrn_ui::testing::Window;

// Narrows a lookup by name to the row in the sidebar, so other text reading "Displays" is not
// clicked.
constexpr auto kSidebarRow = AccessibilityRole::SidebarRow;
// Tall enough that every card of two outputs is on screen.
constexpr vyrn_ui::Size kTall{1280, 2600};

// Reads the device document directly, beside the window, so the tests can compare what the pane
// shows with what was really stored.
class DisplayWindow : public device_window_test::DeviceWindowEnv {
  protected:
    static device::Json displays() {
        // Read anew on each call, so a condition polled by run_until sees what the pane has
        // written since the last look.
        auto d = device::store().read([](const device::Json& doc) { return doc["displays"]; });
        return d ? *d : device::Json();
    }
    // Brightness of the first output, the built-in panel. A missing field gives -1, which lies
    // outside the 0 to 1 range and cannot pass for a real level.
    static double brightness() { return displays()["outputs"][0].value("brightness", -1.0); }
    // States the tests look for: 1 while the applied layout waits for an answer, 4 once kept, 5
    // once reverted, 6 when refused. -1 means there is no transaction.
    static int transaction_state() {
        const auto tx = displays()["transaction"];
        return tx.is_object() ? tx.value("state", -1) : -1;
    }
    // Searches depth first and stops at the first pane, or gives null if there is none. The window
    // owns the widget, so the pointer is good only while the window stands.
    static DisplayPane* pane_of(vyrn_ui::Widget& w) {
        if (auto* p = dynamic_cast<DisplayPane*>(&w)) return p;
        for (auto* c : w.children_mut())
            if (auto* p = pane_of(*c)) return p;
        return nullptr;
    }

    // Opens the program's window and goes to the section as a person would. The wait for
    // "Brightness" makes sure the pane is built before a test looks for its controls.
    static std::unique_ptr<Window> displays_window(vyrn_ui::Size size = kTall) {
        auto w = std::make_unique<Window>(settings::launch_descriptor(), size);
        w->settle();
        // EXPECT rather than ASSERT, because a function that returns a value cannot use the fatal
        // macros.
        EXPECT_TRUE(w->click("Displays", kSidebarRow));
        EXPECT_TRUE(w->run_until([&] { return w->find("Brightness").has_value(); }));
        w->settle();
        return w;
    }
};

// The invitation to connect a second display shows only while one is connected.
TEST_F(DisplayWindow, ASecondDisplayIsAskedForOnlyWhenThereIsOne) {
    const std::string invitation = "Connect a second display to extend or mirror your screen.";
    {
        // The inner scope closes this window before the device is edited, so the second half
        // starts with a window that has seen one display only.
        auto w = displays_window();
        ASSERT_TRUE(w->find("Dell U2720Q")) << "the simulated laptop has two outputs";
        EXPECT_FALSE(w->find(invitation)) << "two are connected";
    }
    edit_device([](device::Json& d) {
        auto& outputs = d["displays"]["outputs"];
        // Removes the second output, the Dell, and leaves the built-in panel.
        outputs.erase(outputs.begin() + 1);
    });
    auto w = displays_window();
    EXPECT_FALSE(w->find("Dell U2720Q"));
    EXPECT_TRUE(w->find(invitation));
}

// Follows one change from the dropdowns through the staged model, the running countdown and Keep
// to the saved configuration.
TEST_F(DisplayWindow, ModeAndScaleAreStagedAppliedAndKept) {
    auto w = displays_window();
    ASSERT_TRUE(w->find("No unapplied display changes."));
    ASSERT_TRUE(device_window_test::choose(*w, "display.output.[HDMI-A-1].scale", "150%"));
    ASSERT_TRUE(
        device_window_test::choose(*w, "display.output.[HDMI-A-1].mode", "2560 × 1440 @ 59.95 Hz"));
    ASSERT_TRUE(
        w->run_until([&] { return w->find("Apply", AccessibilityRole::Button).has_value(); }));
    // The labels on screen are rounded, so the exact staged values are read from the pane's model.
    auto* pane = pane_of(w->root());
    ASSERT_TRUE(pane);
    ASSERT_TRUE(pane->model().staged_config());
    const auto& staged = pane->model().staged_config()->outputs.at("HDMI-A-1");
    EXPECT_EQ(staged.scale, 1.5);
    // The refresh rate is held in millihertz: 59951 is what the list shows as 59.95 Hz.
    EXPECT_EQ(staged.mode, (OutputMode{2560, 1440, 59951}));

    ASSERT_TRUE(w->click("Apply", AccessibilityRole::Button));
    // Waits for both sides: the stored transaction and the button that answers it. Either may come
    // first.
    ASSERT_TRUE(w->run_until([&] {
        return transaction_state() == 1 && w->find("Keep", AccessibilityRole::Button).has_value();
    }));
    w->settle();
    // The countdown shows and ticks without anything else happening.
    auto counting = [&](int n) {
        // Matches the whole sentence with its number, so each call asks whether exactly n seconds
        // are showing.
        return w
            ->find("Every display should be visible. Restoring the previous layout in " +
                   std::to_string(n) + " seconds unless you keep this one.")
            .has_value();
    };
    // The countdown starts at 15, but settling takes time and one second may already have gone.
    EXPECT_TRUE(counting(15) || counting(14));
    // Reaching 13 from 15 takes two seconds; 3.5 leaves room for a slow machine. No input is sent
    // meanwhile, so the pane has to redraw by itself.
    EXPECT_TRUE(w->run_until([&] { return counting(13); }, std::chrono::milliseconds(3500)));

    ASSERT_TRUE(w->click("Keep", AccessibilityRole::Button));
    EXPECT_TRUE(w->run_until([&] { return transaction_state() == 4; }));
    EXPECT_TRUE(w->run_until([&] { return w->find("Display changes kept.").has_value(); }));
    // Loaded anew from storage, so this checks what was saved and not what the pane remembers.
    const DisplayConfig running = DisplayConfig::load();
    EXPECT_EQ(running.outputs.at("HDMI-A-1").scale, 1.5);
    EXPECT_EQ(running.outputs.at("HDMI-A-1").mode, (OutputMode{2560, 1440, 59951}));
    // Once kept, the layout is the running one and nothing may be left staged.
    EXPECT_TRUE(w->find("No unapplied display changes."));
}

// The safety test by keyboard alone: Enter on Apply takes the keyboard on to Keep while the
// countdown runs, so a second Enter keeps the layout; Escape in the question reverts it.
TEST_F(DisplayWindow, ApplyByKeyboardGoesOnToKeepAndEscapeReverts) {
    auto w = displays_window();
    struct Case {
        const char* name;
        const char* scale;
        vyrn_ui::Key answer;
        int state;
        const char* outcome;
    };
    // The kept case goes first: its 150% is the layout that reverting the 200% must bring back.
    const Case cases[] = {
        {"Enter keeps", "150%", vyrn_ui::Key::Enter, 4, "Display changes kept."},
        {"Escape reverts", "200%", vyrn_ui::Key::Escape, 5, "Display changes reverted."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(device_window_test::choose(*w, "display.output.[HDMI-A-1].scale", c.scale));
        ASSERT_TRUE(
            w->run_until([&] { return w->find("Apply", AccessibilityRole::Button).has_value(); }));
        ASSERT_TRUE(keyboard_test::tab_to(*w, "settings.display.apply"));
        keyboard_test::press(*w, vyrn_ui::Key::Enter);
        // The answer key goes to whatever has the focus, so the test waits until Keep has it as
        // well as for the state; pressing earlier could reach another control.
        ASSERT_TRUE(w->run_until([&] {
            return transaction_state() == 1 &&
                   keyboard_test::focused_is(*w, "settings.display.keep");
        })) << "the focus is on "
            << keyboard_test::focused(*w);
        keyboard_test::press(*w, c.answer);
        EXPECT_TRUE(w->run_until(
            [&] { return transaction_state() == c.state && w->find(c.outcome).has_value(); }));
    }
    // Neither 2.0 nor the seeded scale: the revert went back to the last kept layout.
    EXPECT_EQ(DisplayConfig::load().outputs.at("HDMI-A-1").scale, 1.5);
}

// In a window of everyday height the configuration card is far below the output cards. A bar
// under the pane, in view wherever the person is, says what the card says and presses its
// buttons: the staged layout and Apply, then the question with Keep and Revert now. By pointer
// and by keyboard alone (the focus stays on the bar's button as Apply becomes Keep).
TEST_F(DisplayWindow, TheConfigurationCardIsAnsweredFromTheBarInView) {
    auto w = displays_window({1280, 800});
    // Wholly inside the window's 800 units of height. The check on height rules out an empty
    // rectangle, which would otherwise count as visible.
    auto in_view = [](const vyrn_ui::Rect& r) {
        return r.y0 >= 0 && r.y1 <= 800 && r.height() > 0;
    };
    const char* kApply = "Apply the staged display changes";
    const char* kKeep = "Keep this display configuration";
    EXPECT_FALSE(w->find(kApply, AccessibilityRole::Button)) << "nothing is staged yet";
    struct Case {
        const char* name;
        const char* scale;
        bool keyboard;
        const char* answer;
        int state;
        double kept_scale;
    };
    // Each row builds on the one before. The first keeps 1.25, the second tries 1.5 and must fall
    // back to 1.25, the third keeps 1.75.
    const Case cases[] = {
        {"pointer, kept", "125%", false, kKeep, 4, 1.25},
        {"pointer, reverted", "150%", false, "Revert the display configuration now", 5, 1.25},
        {"keyboard, kept", "175%", true, kKeep, 4, 1.75},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(device_window_test::choose(*w, "display.output.[eDP-1].scale", c.scale));
        ASSERT_TRUE(
            w->run_until([&] { return w->find(kApply, AccessibilityRole::Button).has_value(); }));
        // Found right after staging, without scrolling, so the line must already be in the window.
        auto line = w->find("Display changes are staged, not active yet.");
        ASSERT_TRUE(line);
        EXPECT_TRUE(in_view(line->rect)) << "the line is out of view";
        // The card's button is named just "Apply", the bar's has the longer name in kApply. That
        // the card's lies below 800 shows the bar is needed at this height.
        auto card_apply = w->find("Apply", AccessibilityRole::Button);
        ASSERT_TRUE(card_apply);
        EXPECT_GT(card_apply->rect.y0, 800) << "the card's own Apply is below the window's edge";

        if (c.keyboard) {
            // The bar's buttons are identified by position, so 0 is its first button whatever it
            // currently does.
            ASSERT_TRUE(keyboard_test::tab_to(*w, "settings.pane-bar.0"));
            keyboard_test::press(*w, vyrn_ui::Key::Enter);
        } else {
            ASSERT_TRUE(w->click(kApply, AccessibilityRole::Button));
        }
        ASSERT_TRUE(w->run_until(
            [&] { return transaction_state() == 1 && w->find(kKeep, AccessibilityRole::Button); }));
        bool asked_in_view = false;
        // Matched by its opening words, which leaves the rest of the sentence free to change. If
        // no entry matches, the flag stays false and the check below fails.
        for (const auto& e : w->accessibility())
            if (e.node.label.starts_with("Keep this display configuration? The previous layout"))
                asked_in_view = in_view(e.rect);
        EXPECT_TRUE(asked_in_view) << "the question is not said in view";
        if (c.keyboard) {
            // The identifier is the same as before, though the button now means Keep: a second
            // Enter answers without any Tab. The row's answer field is used by the pointer cases
            // only.
            ASSERT_TRUE(keyboard_test::focused_is(*w, "settings.pane-bar.0"))
                << "the focus is on " << keyboard_test::focused(*w);
            keyboard_test::press(*w, vyrn_ui::Key::Enter);
        } else {
            ASSERT_TRUE(w->click(c.answer, AccessibilityRole::Button));
        }
        EXPECT_TRUE(w->run_until([&] { return transaction_state() == c.state; }));
        // Holds after a revert too, where the scale must be the one kept by the earlier row.
        EXPECT_EQ(DisplayConfig::load().outputs.at("eDP-1").scale, c.kept_scale);
        // Nothing waits any more: the bar goes.
        EXPECT_TRUE(w->run_until([&] { return !w->find(kKeep, AccessibilityRole::Button); }));
        EXPECT_FALSE(w->find(kApply, AccessibilityRole::Button));
    }
    // The bar's button the keyboard pressed last went with the bar. The next change is made
    // with the pointer in the pane: the bar comes back without taking the focus from the list
    // the person chose in, so one control shows a ring and takes the keys.
    ASSERT_TRUE(device_window_test::choose(*w, "display.output.[HDMI-A-1].scale", "125%"));
    ASSERT_TRUE(
        w->run_until([&] { return w->find(kApply, AccessibilityRole::Button).has_value(); }));
    w->settle();
    // Gathers each focused entry instead of stopping at the first, so a second control that also
    // claims the focus fails the comparison.
    std::vector<std::string> focused;
    for (const auto& e : w->accessibility())
        if (e.node.focused) focused.push_back(e.node.identifier);
    EXPECT_EQ(focused, std::vector<std::string>{"display.output.[HDMI-A-1].scale"});
}

// A staged mode the display no longer offers when it is applied: the bar says the layout was
// refused, in view, with the card's Try again.
TEST_F(DisplayWindow, ARefusedLayoutIsSaidInTheBar) {
    // The low window again, since the point is that the refusal can be read without scrolling to
    // the card.
    auto w = displays_window({1280, 800});
    // The keyboard brings the list into view.
    ASSERT_TRUE(keyboard_test::tab_to(*w, "display.output.[eDP-1].mode"));
    ASSERT_TRUE(
        device_window_test::choose(*w, "display.output.[eDP-1].mode", "1920 × 1280 @ 60.00 Hz"));
    ASSERT_TRUE(w->run_until([&] {
        return w->find("Apply the staged display changes", AccessibilityRole::Button).has_value();
    }));
    // Taken away after staging and before Apply: the pane could offer and stage the mode, and only
    // applying finds it gone.
    edit_device([](device::Json& d) {
        auto& modes = d["displays"]["outputs"][0]["modes"];
        modes.erase(modes.begin() + 1);
    });
    ASSERT_TRUE(w->click("Apply the staged display changes", AccessibilityRole::Button));
    // Refused, not reverted: the layout never ran, so there is no countdown to answer.
    ASSERT_TRUE(w->run_until([&] { return transaction_state() == 6; }));
    ASSERT_TRUE(w->run_until([&] {
        return w->find("Try the staged display layout again", AccessibilityRole::Button)
            .has_value();
    }));
    // The reason is said with it.
    auto line = w->find(
        "The displays did not accept this layout: output eDP-1 does not support the mode "
        "1920 × 1280 @ 60.00 Hz");
    ASSERT_TRUE(line);
    // The lower edge must be within the window's 800 units, as the bar sits at its bottom.
    EXPECT_LE(line->rect.y1, 800);
    // The display runs as it did.
    EXPECT_EQ(displays()["outputs"][0]["current_mode"].value("width", 0), 2256);
}

// Takes a relative label to coordinates, applies it, then goes back by the button instead of the
// deadline.
TEST_F(DisplayWindow, PositionIsStagedBesideTheOtherOutputAndRevertNowRestoresIt) {
    auto w = displays_window();
    ASSERT_TRUE(device_window_test::choose(*w, "display.output.[HDMI-A-1].position",
                                           "Right of Built-in display"));
    auto* pane = pane_of(w->root());
    ASSERT_TRUE(pane && pane->model().staged_config());
    // The panel is 2256 wide, so the Dell starts at x = 2256, with the top edges level at y = 0.
    EXPECT_EQ(pane->model().staged_config()->outputs.at("HDMI-A-1").position,
              (std::pair<std::int32_t, std::int32_t>{2256, 0}));
    ASSERT_TRUE(w->click("Apply", AccessibilityRole::Button));
    ASSERT_TRUE(
        w->run_until([&] { return w->find("Revert now", AccessibilityRole::Button).has_value(); }));
    // The new layout is already in the stored configuration while the question is still open,
    // which is why reverting has to change it back.
    EXPECT_EQ(DisplayConfig::load().outputs.at("HDMI-A-1").position,
              (std::pair<std::int32_t, std::int32_t>{2256, 0}));
    ASSERT_TRUE(w->click("Revert now", AccessibilityRole::Button));
    EXPECT_TRUE(w->run_until([&] { return w->find("Display changes reverted.").has_value(); }));
    EXPECT_EQ(transaction_state(), 5);
    // The output had no entry before the change, so reverting removes the entry altogether and
    // does not leave one with default values.
    EXPECT_FALSE(DisplayConfig::load().outputs.contains("HDMI-A-1"));
}

TEST_F(DisplayWindow, MirroringStagesBothAtTheSizeTheyShare) {
    edit_device([](device::Json& d) {
        auto& panel = d["displays"]["outputs"][0];
        // With a single mode on the panel, 1920 × 1080 is the only size the two outputs can share,
        // so the result does not depend on how a common size is picked.
        panel["modes"] =
            device::Json::array({{{"width", 1920}, {"height", 1080}, {"refresh_mhz", 60000}}});
        panel["current_mode"] = panel["modes"][0];
    });
    auto w = displays_window();
    ASSERT_TRUE(device_window_test::choose(*w, "display.output.[HDMI-A-1].mirror",
                                           "Mirror Built-in display"));
    auto* pane = pane_of(w->root());
    ASSERT_TRUE(pane && pane->model().staged_config());
    const auto& staged = *pane->model().staged_config();
    // The dropdown names the other output by its title; the configuration stores its connector.
    EXPECT_EQ(staged.outputs.at("HDMI-A-1").mirror, "eDP-1");
    EXPECT_EQ(staged.outputs.at("HDMI-A-1").mode, (OutputMode{1920, 1080, 60000}));
    // Only the Dell's dropdown was touched, yet the panel gets an entry too: both ends of a mirror
    // have to run the same mode.
    EXPECT_EQ(staged.outputs.at("eDP-1").mode, (OutputMode{1920, 1080, 60000}));
}

// A choice the resource cannot publish (over 128 options) is shown without its action.
TEST_F(DisplayWindow, AnOutputWithTooManyModesShowsThemUnbound) {
    // 200 modes with widths from 800 to 999, past the 128 an action may offer. The current mode is
    // one of them, so the list has a valid selection.
    edit_device([](device::Json& d) {
        auto modes = device::Json::array();
        for (unsigned i = 0; i < 200; ++i)
            modes.push_back({{"width", 800 + i}, {"height", 600}, {"refresh_mhz", 60000}});
        d["displays"]["outputs"][1]["modes"] = modes;
        d["displays"]["outputs"][1]["current_mode"] = modes[0];
    });
    auto w = displays_window();
    auto* modes = sound_test::widget_of<vyrn_ui::widget::Dropdown>(
        w->root(), "display.output.[HDMI-A-1].mode");
    ASSERT_TRUE(modes);
    // Nothing is cut from what the person sees: all 200 are listed, and only the link to the
    // action is left out.
    EXPECT_EQ(modes->options().size(), 200u);
    EXPECT_FALSE(modes->is_bound());
    // The scale list of the same output shows that the limit counts per control; its neighbours
    // keep their actions.
    auto* scale = sound_test::widget_of<vyrn_ui::widget::Dropdown>(
        w->root(), "display.output.[HDMI-A-1].scale");
    ASSERT_TRUE(scale);
    EXPECT_TRUE(scale->is_bound());
}

// Nobody answers here: after Apply no button is pressed, and the pane has to notice the passed
// deadline and restore the layout itself.
TEST_F(DisplayWindow, AnUnkeptLayoutComesBackAtTheDeadline) {
    auto w = displays_window();
    ASSERT_TRUE(device_window_test::choose(*w, "display.output.[HDMI-A-1].scale", "200%"));
    ASSERT_TRUE(w->click("Apply", AccessibilityRole::Button));
    ASSERT_TRUE(w->run_until([&] { return transaction_state() == 1; }));
    // The unkept scale must really be stored first, otherwise its absence at the end would prove
    // nothing.
    EXPECT_EQ(DisplayConfig::load().outputs.at("HDMI-A-1").scale, 2.0);
    // The safety test runs out (the deadline is put in the past rather than waited for).
    ASSERT_TRUE(device::store()
                    .update([](device::Json& d) {
                        // One millisecond counts as long past, so the next look at the transaction
                        // finds the time run out.
                        d["displays"]["transaction"]["restore_deadline_ms"] = 1;
                    })
                    .has_value());
    EXPECT_TRUE(w->run_until([&] { return w->find("Display changes reverted.").has_value(); }));
    // As with Revert now, the entry for the output is gone, since there was none before the
    // change.
    EXPECT_FALSE(DisplayConfig::load().outputs.contains("HDMI-A-1"));
    EXPECT_EQ(transaction_state(), 5);
}

TEST_F(DisplayWindow, BrightnessFollowsTheSliderAndAFailureWritesItBack) {
    auto w = displays_window();
    auto slider = w->find("Brightness", AccessibilityRole::Slider);
    ASSERT_TRUE(slider);
    EXPECT_EQ(slider->node.value, "70%");
    // Holds slider by reference: when it is found again further down, the same helper measures
    // against the newer position.
    auto at = [&](double v) { return device_window_test::slider_fraction(*slider, v); };
    ASSERT_TRUE(w->drag("Brightness", at(0.7), at(0.35), 8, AccessibilityRole::Slider));
    // The drag lands on a pixel and not on an exact value. 0.006 is a little over half a percent,
    // so 0.344 to 0.356 passes and still reads as about 35%.
    EXPECT_TRUE(w->run_until([] { return std::fabs(brightness() - 0.35) < 0.006; }))
        << brightness();
    w->settle();
    EXPECT_EQ(w->find("Brightness", AccessibilityRole::Slider)->node.value, "35%");

    // From here on the device refuses to set brightness, so the next drag moves the slider but not
    // the hardware.
    ASSERT_TRUE(
        device::store()
            .update([](device::Json& d) { d["faults"]["display.set_brightness"] = "no backlight"; })
            .has_value());
    slider = w->find("Brightness", AccessibilityRole::Slider);
    ASSERT_TRUE(w->drag("Brightness", at(0.35), at(0.8), 4, AccessibilityRole::Slider));
    // The device's own reason is passed on at the end of the message.
    EXPECT_TRUE(w->run_until(
        [&] { return w->find("Brightness could not be changed: no backlight").has_value(); }));
    w->settle();
    // Back at the last level that worked, neither at the 80% it was dragged to nor at the 70% it
    // started from.
    EXPECT_EQ(w->find("Brightness", AccessibilityRole::Slider)->node.value, "35%");
    EXPECT_NEAR(brightness(), 0.35, 0.006);
}

TEST_F(DisplayWindow, NightLightAndWarmthAreSaved) {
    auto w = displays_window();
    ASSERT_TRUE(w->click("Night light", AccessibilityRole::Toggle));
    ASSERT_TRUE(
        device_window_test::choose(*w, "display.night_light_temperature", "Very warm · 2800 K"));
    // The label "Very warm · 2800 K" is saved as the number 2800. Both settings are polled
    // together, since each is saved by its own action.
    EXPECT_TRUE(w->run_until([] {
        const auto d = settings::Prefs::load().display;
        return d.night_light && d.night_light_temperature == 2800;
    }));
    EXPECT_EQ(w->find("Night light", AccessibilityRole::Toggle)->node.checked,
              std::optional<bool>(true));
}

// Night Light the settings file cannot take is neither applied nor shown as on: the switch goes
// back to what is stored and the pane says why, naming the file.
TEST_F(DisplayWindow, NightLightThatCannotBeSavedShowsTheStoredSetting) {
    auto w = displays_window();
    // It must be off to begin with; otherwise the click would switch it off and the final check
    // would pass for the wrong reason.
    ASSERT_EQ(w->find("Night light", AccessibilityRole::Toggle)->node.checked,
              std::optional<bool>(false));
    // The settings file inside the test's own folder. The message is later searched for this path.
    const std::filesystem::path file = root() / "config" / "vyrn" / "settings.json";
    std::filesystem::remove(file);
    std::filesystem::create_directories(file);  // cannot be read or replaced now
    ASSERT_TRUE(w->click("Night light", AccessibilityRole::Toggle));
    // Searches all labels for one that has both the fixed opening and the file's path; the reason
    // in between may differ from system to system.
    EXPECT_TRUE(w->run_until([&] {
        for (const auto& e : w->accessibility())
            if (e.node.label.starts_with("Display preference could not be saved: ") &&
                e.node.label.find(file.string()) != std::string::npos)
                return true;
        return false;
    }));
    w->settle();
    EXPECT_EQ(w->find("Night light", AccessibilityRole::Toggle)->node.checked,
              std::optional<bool>(false));
}

// Sends operations as payload text and compares the outcome text. "refused" comes from the checks
// on the payload, "failed" from an operation that was let through but could not be carried out.
TEST_F(DisplayWindow, OperationsThroughTheRootWidget) {
    // Done before the app is built, so the pane already starts without the sensor.
    edit_device([](device::Json& d) { d["displays"]["ambient_light_sensor"] = false; });
    auto owned = settings::SettingsApp::new_();
    // Taken before ownership moves into the harness. The move hands over the owner, not the widget
    // itself, so the reference stays good as long as h lives.
    settings::SettingsApp& app = *owned;
    app.select_section(settings::Section::Displays);
    vyrn_ui::testing::Harness h(std::move(owned), kTall);
    h.settle();
    // Every operation here is sent with a number of its own, counting up from 1.
    auto run = [&](std::string_view payload, uint8_t n) {
        return root_operation::through_root(h, app, "settings.display-operation", payload, n);
    };
    EXPECT_TRUE(h.find("No ambient-light sensor detected"));
    EXPECT_EQ(run(R"({"SetAutoBrightness":{"enabled":true}})", 1),
              "failed: Automatic brightness is unavailable because this device has no "
              "ambient-light sensor.");
    // A failed operation must not leave the preference switched on.
    EXPECT_FALSE(settings::Prefs::load().display.auto_brightness);
    EXPECT_EQ(run(R"({"SetBrightness":{"value":1.5}})", 2),
              "refused: display brightness must be between 0 and 1");
    // DP-9 is not an output of the simulated device. The check runs against the live outputs, so a
    // well-formed payload for an absent one is refused.
    EXPECT_EQ(run(R"({"SetOutputScale":{"connector":"DP-9","label":"150%"}})", 3),
              "refused: display output is no longer available");
    // Labels are compared exactly: the space in "125 %" makes it a different label from the
    // offered "125%".
    EXPECT_EQ(run(R"({"SetOutputScale":{"connector":"HDMI-A-1","label":"125 %"}})", 4),
              "refused: unsupported output scale");
    EXPECT_EQ(run(R"({"SetBrightness":{"value":0.4}})", 5), "completed: Brightness set to 40%.");
    EXPECT_NEAR(brightness(), 0.4, 1e-6);
    EXPECT_EQ(run(R"({"SetOutputScale":{"connector":"HDMI-A-1","label":"150%"}})", 6),
              "completed: Display change staged. Apply it to preview the new configuration.");
    // Only the first 37 characters are compared, which ends with the K of the next sentence; what
    // follows is left open.
    EXPECT_EQ(run(R"("Apply")", 7).substr(0, 37), "completed: Display changes applied. K");
    EXPECT_EQ(transaction_state(), 1);
    EXPECT_EQ(run(R"("Confirm")", 8), "completed: Display changes kept.");
    EXPECT_EQ(DisplayConfig::load().outputs.at("HDMI-A-1").scale, 1.5);
    // Order matters: after Confirm the change is final, so a later Revert finds nothing it may
    // undo and fails with that reason.
    EXPECT_EQ(run(R"("Revert")", 9),
              "failed: Display configuration could not be reverted: the display change was "
              "already kept");
}

// The pane in both themes and during the safety test; the pictures are written only when
// VYRN_SHOTS_DIR names a folder to look at them in.
TEST_F(DisplayWindow, ScreenshotsOfThePaneInBothThemesAndDuringTheSafetyTest) {
    const auto dir = window_test::shots_dir();
    if (!dir) GTEST_SKIP() << "set VYRN_SHOTS_DIR to a folder to take them";
    const std::string base = (*dir / "displays").string();
    std::string error;
    for (const char* theme : {"Dark", "Light"}) {
        // The theme is saved before the window is opened, so the window starts in it.
        ASSERT_TRUE(settings::Prefs::update([&](settings::Prefs& p) {
                        p.appearance.theme = theme;
                    }).has_value());
        auto w = displays_window({1280, 2300});
        // A staged change brings up the configuration card's buttons, so the pictures show the
        // pane with work pending.
        ASSERT_TRUE(device_window_test::choose(*w, "display.output.[HDMI-A-1].scale", "150%"));
        w->settle();
        EXPECT_TRUE(w->screenshot(base + "-" + theme + ".png", &error)) << error;
        // The safety test is pictured once, in the light theme; the dark round ends here with its
        // change staged and not applied.
        if (std::string(theme) == "Dark") continue;
        ASSERT_TRUE(w->click("Apply", AccessibilityRole::Button));
        ASSERT_TRUE(
            w->run_until([&] { return w->find("Keep", AccessibilityRole::Button).has_value(); }));
        w->settle();
        EXPECT_TRUE(w->screenshot(base + "-countdown.png", &error)) << error;
        // Puts the layout back and waits until that is done, so no open transaction is left when
        // the window closes.
        ASSERT_TRUE(w->click("Revert now", AccessibilityRole::Button));
        ASSERT_TRUE(w->run_until([&] { return transaction_state() == 5; }));
    }
}

// The one test that starts the program itself. It finds out where to click in-process, then
// compares through the saved preferences, which both processes share.
TEST_F(DisplayWindow, TheExecutableUnderXvfbTurnsNightLightOnOnARealClick) {
    if (auto why = xvfb_test::missing()) GTEST_SKIP() << *why;
    // Where the Displays row and the Night light toggle are, from the same window built
    // in-process at the same size over the same device file.
    vyrn_ui::Point row_at{}, toggle_at{};
    {
        // Must have the same size as the program's window, or the two layouts and the points taken
        // from this one would not agree. The scope closes it before the program starts.
        Window w(settings::launch_descriptor(), {1280, 800});
        w.settle();
        auto row = w.find("Displays", kSidebarRow);
        ASSERT_TRUE(row);
        row_at = Window::centre_of(*row);
        ASSERT_TRUE(w.click("Displays", kSidebarRow));
        ASSERT_TRUE(w.run_until(
            [&] { return w.find("Night light", AccessibilityRole::Toggle).has_value(); }));
        w.settle();
        // Measured after settling, so the pane has reached its final layout.
        toggle_at = Window::centre_of(*w.find("Night light", AccessibilityRole::Toggle));
    }
    // Finding the toggle did not press it. Were the setting already on, the wait below would
    // succeed without a click.
    ASSERT_FALSE(settings::Prefs::load().display.night_light);

    // Audio is simulated as well, so the program does not depend on the machine's sound. Its log
    // goes into the test's own folder and is printed if the click has no effect.
    xvfb_test::Program program(root() / "vyrn-settings.log", {"VYRN_AUDIO_BACKEND=simulated"});
    if (!program.started()) GTEST_SKIP() << "Xvfb did not start on " << program.display();
    // Loads the preferences on each call, because the change is made by another process and is
    // seen only through the file.
    auto on = [] { return settings::Prefs::load().display.night_light; };
    const bool turned_on = program.open_and_click(row_at, toggle_at, on);
    // Stopped before the checks, so a failed assertion does not leave the program running and the
    // log is complete when printed.
    program.stop();
    // A window that never mapped is reported by itself, apart from a click that missed the toggle.
    ASSERT_TRUE(program.mapped()) << "the Settings window never mapped on " << program.display();
    EXPECT_TRUE(turned_on) << "Displays row at " << row_at.x << "," << row_at.y << ", toggle at "
                           << toggle_at.x << "," << toggle_at.y << "; the program said:\n"
                           << program.log();
}

}  // namespace
