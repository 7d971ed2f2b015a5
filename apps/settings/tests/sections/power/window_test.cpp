// The Power section used as a person uses it: the whole window built from the program's own
// launch descriptor, driven through the same loop turn as the executable, with clicks aimed at
// the controls by name, over the simulated device; and operations sent to the root widget as
// another program sends them.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "backends/testing/process.hpp"
#include "device/json.hpp"
#include "device/store.hpp"
#include "device_pane_window_env.h"
#include "settings/entry.h"
#include "settings/settings_app.h"
#include "sysbridge/testing/power_services.hpp"
#include "vyrn_ui/testing/harness.h"
#include "vyrn_ui/widget/display.h"
#include "vyrn_ui/widget/dropdown.h"
#include "xvfb_test_env.h"

namespace {

namespace fs = std::filesystem;
using vyrn_ui::AccessibilityRole;
using vyrn_ui::testing::Window;

constexpr const char* kOp = "settings.power-operation";

// The helpers read the two places a choice can end up, the device state and the settings file, so
// a test can check what the window shows against what was really stored.
class PowerWindow : public device_pane_test::DevicePaneWindow {
  protected:
    // A missing profile reads as an empty string, which equals no profile name the tests compare
    // with, so absent data fails a check rather than passing it.
    static std::string device_profile() { return device_part("power").value("profile", ""); }
    // A missing limit reads as 0, which matches neither the 100 the tests start from nor the 60 or
    // 80 they ask for.
    static unsigned charge_limit() {
        return device_part("battery")["charge_capability"].value("current_limit", 0u);
    }
    nlohmann::json power_settings() const {
        std::ifstream in(root() / "config" / "vyrn" / "settings.json", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        // The false argument turns parse exceptions off. An absent or half-written file therefore
        // gives a discarded value, which the next line turns into null, instead of ending the test
        // with an exception.
        auto doc = nlohmann::json::parse(text.str(), nullptr, false);
        return doc.is_discarded() ? nlohmann::json() : doc.value("power", nlohmann::json());
    }

    // The window, tall enough to show the whole pane, with the Power section opened.
    static std::unique_ptr<Window> power_window() {
        auto w = std::make_unique<Window>(settings::launch_descriptor(), vyrn_ui::Size{1280, 2000});
        w->settle();
        // These checks are EXPECT and not ASSERT because a gtest ASSERT returns without a value,
        // which a function returning a window cannot do. After a failure here the caller still
        // gets its window.
        EXPECT_TRUE(w->click("Power", AccessibilityRole::SidebarRow));
        // Each test that uses this helper relies on the "Power profile" label being there, even
        // the case where the profile service is gone, so the pane must keep that label when it has
        // no profile to offer.
        EXPECT_TRUE(w->run_until([&] { return w->find("Power profile").has_value(); }));
        w->settle();
        return w;
    }

    // Opens the dropdown named `control` and clicks its option `option`.
    static bool choose(Window& w, std::string_view control, std::string_view option) {
        // The role keeps the click on the control itself, as other parts of the pane may carry the
        // same text. The first click that finds nothing ends the helper with false, and callers
        // wrap it in ASSERT_TRUE so that later steps don't run on a choice never made.
        if (!w.click(control, AccessibilityRole::ComboBox)) return false;
        // The options can be clicked once the list is open, so the window has to settle between
        // the two clicks.
        w.settle();
        if (!w.click(option, AccessibilityRole::ListItem)) return false;
        w.settle();
        return true;
    }
};

TEST_F(PowerWindow, PerformanceChosenInTheWindowChangesTheDevice) {
    auto w = power_window();
    // Starting from another profile is what gives the later checks their meaning: if the device
    // were already on performance, they would pass without the click doing anything.
    ASSERT_EQ(device_profile(), "balanced");
    ASSERT_TRUE(choose(*w, "Power profile", "Performance"));
    // The device is polled instead of read once, because the change need not have reached it by
    // the time the click returns. The message in the pane is awaited separately for the same
    // reason.
    EXPECT_TRUE(w->run_until([] { return device_profile() == "performance"; }));
    EXPECT_TRUE(w->run_until([&] { return w->find("Performance is now active.").has_value(); }));
    EXPECT_EQ(w->find("Power profile", AccessibilityRole::ComboBox)->node.value, "Performance");
    if (auto dir = window_test::shots_dir()) w->screenshot((*dir / "power.png").string());
}

// The window speaks in labels and the file in its own values, so this test also fixes the mapping:
// "1 hour" is stored as 60 minutes, "Lock screen" as lock and "Do nothing" as ignore.
TEST_F(PowerWindow, TimeoutsAndActionsAreSavedInTheSettingsFile) {
    auto w = power_window();
    ASSERT_TRUE(choose(*w, "Blank screen when idle", "5 minutes"));
    ASSERT_TRUE(choose(*w, "Power Saver suspend", "1 hour"));
    ASSERT_TRUE(choose(*w, "When the lid is closed", "Lock screen"));
    ASSERT_TRUE(choose(*w, "When the power key is pressed", "Do nothing"));
    // A click flips the toggle, so the expected false also depends on automatic suspend being on
    // at the start.
    ASSERT_TRUE(w->click("Suspend when idle", AccessibilityRole::Toggle));
    EXPECT_TRUE(w->run_until([&] {
        auto p = power_settings();
        // Each fallback differs from the value expected, for example 0 against 5 minutes and true
        // against false. A key that was never written therefore cannot pass as saved. All five are
        // tested together, so the wait ends when the last one is in the file.
        return p.value("blank_minutes", 0) == 5 && p.value("saver_suspend_minutes", 0) == 60 &&
               p.value("lid_close_action", "") == "lock" &&
               p.value("power_key_action", "") == "ignore" &&
               p.value("auto_suspend", true) == false;
    })) << power_settings().dump();
    w->settle();
    EXPECT_EQ(w->find("Blank screen when idle", AccessibilityRole::ComboBox)->node.value,
              "5 minutes");
    EXPECT_EQ(w->find("When the lid is closed", AccessibilityRole::ComboBox)->node.value,
              "Lock screen");
    // The checked state is optional, so comparing with a wrapped false tells a toggle that is off
    // from a node that has no checked state at all.
    EXPECT_EQ(w->find("Suspend when idle", AccessibilityRole::Toggle)->node.checked,
              std::optional<bool>(false));
    EXPECT_TRUE(w->find("You'll be warned at 15% and this action runs at 5%."));
}

TEST_F(PowerWindow, ChargeCapConfirmedByTheHardware) {
    auto w = power_window();
    ASSERT_EQ(charge_limit(), 100u);
    ASSERT_TRUE(choose(*w, "Charge cap", "80%"));
    EXPECT_TRUE(w->run_until([] { return charge_limit() == 80; }));
    EXPECT_TRUE(
        w->run_until([&] { return w->find("Hardware confirmed an 80% charge cap.").has_value(); }));
    EXPECT_EQ(w->find("Charge cap", AccessibilityRole::ComboBox)->node.value, "80%");
}

TEST_F(PowerWindow, BatteryCardShowsHealthAndHistory) {
    auto w = power_window();
    EXPECT_TRUE(w->find("Battery"));
    // Health is full energy over design energy: 50.6 / 55 = 0.92, shown as 92%.
    EXPECT_TRUE(w->find("92%")) << "50.6 Wh of 55 Wh";
    EXPECT_TRUE(w->find("214"));
    EXPECT_TRUE(w->find("Power devices"));
    EXPECT_TRUE(w->find("Battery · 78% · Internal battery"));
    // The history graph is looked up by widget type in the tree, not by a label as the other parts
    // of the card are.
    EXPECT_TRUE(pane_of<vyrn_ui::widget::Sparkline>(w->root()));
    EXPECT_TRUE(w->find(
        "The battery stops charging at the cap. A lower cap can reduce long-term battery wear."));
}

TEST_F(PowerWindow, WhatTheDeviceLacksIsShownAsSuch) {
    // One row is one kind of gap in the device: edit makes the gap, shown lists texts the pane
    // must then have, and absent lists texts that would be wrong beside it.
    struct Case {
        const char* name;
        std::function<void(device::Json&)> edit;
        std::vector<std::string> shown;
        std::vector<std::string> absent;
    };
    const Case cases[] = {
        {"no charge cap",
         [](device::Json& d) { d["battery"]["charge_capability"] = nullptr; },
         {"Not supported by this hardware"},
         {"Hardware confirmed"}},
        {"a cap with no choices",
         [](device::Json& d) {
             // The capability itself stays and just its list of choices is emptied, so the pane
             // has a limit to state, 100%, but nothing to choose from.
             d["battery"]["charge_capability"]["supported_limits"] = device::Json::array();
         },
         {"100% · set by the hardware"},
         {}},
        {"no battery",
         [](device::Json& d) { d["battery"]["present"] = false; },
         {"Power source", "AC power"},
         {"Charge cap",
          "Charge history · last 30 days · sampled at most every 15 minutes. "
          "Device names and serial numbers are never stored."}},
        {"no health data, one history sample, one device",
         [](device::Json& d) {
             // Without the design energy there is nothing to divide the full energy by, so health
             // cannot be worked out and the pane has to say it is not reported.
             d["battery"].erase("energy_design_wh");
             d["battery"]["history"] = device::Json::array({{{"level", 50}}});
             // Indexes start at 0, so this takes out the second device. With a single one left the
             // "Power devices" heading is expected to be gone.
             d["power"]["devices"].erase(1);
         },
         {"Not reported by this device"},
         {"Power devices"}},
        {"no profile service",
         [](device::Json& d) { d.erase("power"); },
         {"Power-profile service unavailable",
          "Power-profile service is unavailable: power-profile service is not running; "
          "capabilities: power-profile service is not running"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The edit comes before the window is built, so the pane meets the changed device when it
        // first opens and not as a later update.
        edit_device(c.edit);
        auto w = power_window();
        for (const auto& text : c.shown) EXPECT_TRUE(w->find(text)) << text;
        for (const auto& text : c.absent) EXPECT_FALSE(w->find(text)) << text;
        // The graph is matched by type, so it cannot be listed among the absent texts and needs
        // its own check.
        if (std::string(c.name) == "no battery") {
            EXPECT_FALSE(pane_of<vyrn_ui::widget::Sparkline>(w->root()));
        }
    }
}

TEST_F(PowerWindow, OperationsThroughTheRootWidget) {
    edit_device([](device::Json& d) {
        // Performance is left out of the profiles on offer, so the first operation below asks for
        // something this device cannot do.
        d["power"]["available_profiles"] = device::Json::array({"power-saver", "balanced"});
    });
    auto w = power_window();
    EXPECT_EQ(through_root(*w, kOp, R"({"SetProfile":{"profile":"Performance"}})"),
              "failed: Power profile is not supported by this device.");
    // The sender and the person at the window get different sentences for the same failure, so
    // both are checked.
    EXPECT_TRUE(w->run_until(
        [&] { return w->find("Performance is not supported by this device.").has_value(); }));
    EXPECT_EQ(device_profile(), "balanced");

    // The operation takes the label "Power Saver" while the device stores power-saver. Sending it
    // a second time, below, counts as completed and not as an error, so a repeated request does no
    // harm.
    EXPECT_EQ(through_root(*w, kOp, R"({"SetProfile":{"profile":"Power Saver"}})"),
              "completed: Power Saver is now active.");
    EXPECT_EQ(device_profile(), "power-saver");
    EXPECT_EQ(through_root(*w, kOp, R"({"SetProfile":{"profile":"Power Saver"}})"),
              "completed: Power Saver is already active.");

    EXPECT_EQ(through_root(*w, kOp, R"({"SetChargeLimit":{"percent":80}})"),
              "completed: hardware confirmed an 80% charge cap");
    EXPECT_EQ(charge_limit(), 80u);
    // 80 was accepted just above and 70 is refused, so a percentage is checked before it is
    // applied. A refused request is reported with a different prefix from one that was tried and
    // failed.
    EXPECT_EQ(through_root(*w, kOp, R"({"SetChargeLimit":{"percent":70}})"),
              "refused: battery charge-cap control is unavailable on this device");
    EXPECT_EQ(through_root(*w, kOp, R"({"SetBlankTimeout":{"label":"45 minutes"}})"),
              "refused: unsupported screen blank timeout");

    // This operation names the profile in the device's lower-case form, unlike SetProfile, which
    // takes the label.
    EXPECT_EQ(through_root(*w, kOp,
                           R"({"SetSuspendTimeout":{"profile":"performance","label":"1 hour"}})"),
              "completed: performance suspend timeout saved.");
    // The file is read once with no waiting, so the preference has to be on disk by the time the
    // operation reports completion.
    EXPECT_EQ(power_settings().value("performance_suspend_minutes", 0), 60);
    w->settle();
    EXPECT_EQ(w->find("Performance suspend", AccessibilityRole::ComboBox)->node.value, "1 hour");
    EXPECT_EQ(through_root(*w, kOp, R"({"SetLidAction":{"action":"Lock screen"}})"),
              "completed: Lid-close action saved.");
    EXPECT_EQ(through_root(*w, kOp, R"({"SetLidAction":{"action":"Lock screen"}})"),
              "completed: Lid-close action is already Lock screen.");
    EXPECT_EQ(through_root(*w, kOp, R"({"SetAutoSuspend":{"enabled":true}})"),
              "completed: Automatic suspend is already on.");
}

TEST_F(PowerWindow, PlatformFailuresAreReportedAndChangeNothing) {
    edit_device([](device::Json& d) {
        // The fault's text comes back at the end of the message, which shows that the platform's
        // own reason reaches the user instead of a general one.
        d["faults"]["power.set_power_profile"] = "the daemon refused";
        d["faults"]["battery.set_charge_limit_checked"] = "write denied";
    });
    auto w = power_window();
    EXPECT_EQ(through_root(*w, kOp, R"({"SetProfile":{"profile":"Performance"}})"),
              "failed: Could not change the power profile: the daemon refused");
    // The limit of 60 gets as far as the write, where the fault stops it, so the answer is
    // "failed" and not the "refused" that an unsupported 70 gets.
    EXPECT_EQ(through_root(*w, kOp, R"({"SetChargeLimit":{"percent":60}})"),
              "failed: Charge cap was not applied: write denied");
    w->settle();
    EXPECT_TRUE(w->find("Could not change the power profile: the daemon refused"));
    EXPECT_TRUE(w->find("Charge cap was not applied: write denied"));
    // Both controls must show what the device still holds, Balanced and 100%, and not the values
    // that were asked for.
    EXPECT_EQ(w->find("Power profile", AccessibilityRole::ComboBox)->node.value, "Balanced");
    EXPECT_EQ(w->find("Charge cap", AccessibilityRole::ComboBox)->node.value, "100%");
    EXPECT_EQ(device_profile(), "balanced");
    EXPECT_EQ(charge_limit(), 100u);
}

// A preference the settings file cannot take: the control shows the stored value again and
// the pane says why, naming the file.
TEST_F(PowerWindow, APreferenceThatCannotBeSavedShowsTheStoredValue) {
    auto w = power_window();
    const std::string before =
        w->find("Blank screen when idle", AccessibilityRole::ComboBox)->node.value.value_or("");
    // If the stored value were already 5 minutes, the last check could not tell a restored value
    // from the one just chosen.
    ASSERT_NE(before, "5 minutes");
    const fs::path file = root() / "config" / "vyrn" / "settings.json";
    // The file must go first, because a directory cannot be created at a path that a regular file
    // occupies.
    fs::remove(file);
    fs::create_directories(file);  // cannot be read or replaced now
    ASSERT_TRUE(choose(*w, "Blank screen when idle", "5 minutes"));
    EXPECT_TRUE(w->run_until([&] {
        // The system's own reason may vary, so the message is matched by its opening words and by
        // the path it names.
        for (const auto& e : w->accessibility())
            if (e.node.label.starts_with("Power preference was not saved: ") &&
                e.node.label.find(file.string()) != std::string::npos)
                return true;
        return false;
    }));
    w->settle();
    EXPECT_EQ(w->find("Blank screen when idle", AccessibilityRole::ComboBox)->node.value, before);
}

// ---- The real executable under Xvfb ------------------------------------------------------------

TEST_F(PowerWindow, TheExecutableUnderXvfbSetsTheChargeCapOnRealClicks) {
    if (auto why = xvfb_test::missing()) GTEST_SKIP() << *why;
    // Where the Power row, the charge cap and its 80 % option are, from the same window built
    // in-process at the same size over the same device file.
    vyrn_ui::Point power_at{}, cap_at{}, option_at{};
    {
        Window w(settings::launch_descriptor(), {1280, 800});
        w.settle();
        auto row = w.find("Power", AccessibilityRole::SidebarRow);
        ASSERT_TRUE(row);
        power_at = Window::centre_of(*row);
        ASSERT_TRUE(w.click("Power", AccessibilityRole::SidebarRow));
        ASSERT_TRUE(w.run_until(
            [&] { return w.find("Charge cap", AccessibilityRole::ComboBox).has_value(); }));
        w.settle();
        cap_at = Window::centre_of(*w.find("Charge cap", AccessibilityRole::ComboBox));
        // This opens the list to learn where the option lies but does not choose it, so the cap
        // stays at 100 for the executable to change, as the check after this block confirms.
        ASSERT_TRUE(w.click("Charge cap", AccessibilityRole::ComboBox));
        w.settle();
        auto option = w.find("80%", AccessibilityRole::ListItem);
        ASSERT_TRUE(option);
        option_at = Window::centre_of(*option);
    }
    ASSERT_EQ(charge_limit(), 100u);

    xvfb_test::Program app(root() / "vyrn-settings.log", {"VYRN_AUDIO_BACKEND=simulated"});
    // A display that does not start is a lack in the machine, so the test is skipped. A window
    // that never maps on a working display is a failure, asserted further down.
    if (!app.started()) GTEST_SKIP() << "Xvfb did not start on " << app.display();
    auto capped = [] { return charge_limit() == 80; };
    bool done = false;
    if (app.mapped() && app.click(power_at)) {
        // The pane opens on the next frames; a click that came before it was drawn is tried
        // once more.
        for (int attempt = 0; attempt < 2 && !done; ++attempt) {
            // One attempt waits 1 s, then 0.5 s, then up to 5 s for the cap, so the two together
            // wait at most about 13 s.
            std::this_thread::sleep_for(std::chrono::seconds(1));
            if (!app.click(cap_at)) break;
            // The list is drawn on the next frame.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            // Sending the click is not enough: done needs the device to read 80, which shows that
            // the program acted on it.
            done = app.click(option_at) && xvfb_test::within(std::chrono::seconds(5), capped);
        }
    }
    const std::string log = app.log();
    // The program is stopped before the checks, since a failing ASSERT leaves the test at once.
    app.stop();
    ASSERT_TRUE(app.mapped()) << "the Settings window never mapped on " << app.display();
    EXPECT_TRUE(done) << "Power row at " << power_at.x << "," << power_at.y << ", cap at "
                      << cap_at.x << "," << cap_at.y << ", 80% at " << option_at.x << ","
                      << option_at.y << "; the program said:\n"
                      << log;
}

// ---- On the system services ----------------------------------------------------------------

// The power-profile daemon and UPower as dbusmock templates on a private bus; the rest of the
// window keeps the simulated device.
TEST_F(PowerWindow, OnTheSystemServices) {
    sysbridge::testing::PowerServices services;
    if (!services.ready()) GTEST_SKIP() << services.reason();
    {
        // Declared before the window, so it is destroyed after it and the window lives wholly
        // within this environment.
        auto env = services.use();
        auto w = power_window();
        // The services are read on the pane's worker; a loaded machine answers late.
        EXPECT_TRUE(w->run_until([&] { return w->find("Discharging · 64%").has_value(); }));
        EXPECT_TRUE(w->find("64%"));
        EXPECT_TRUE(w->find("321"));
        EXPECT_TRUE(w->find("92%"));
        EXPECT_TRUE(pane_of<vyrn_ui::widget::Sparkline>(w->root()));
        // The list of options is read from the Dropdown widget itself, so the tree is walked from
        // the root for the one with this id. The pointer stays null if there is none, which is
        // checked before use.
        auto* profiles = [&]() -> vyrn_ui::widget::Dropdown* {
            vyrn_ui::widget::Dropdown* found = nullptr;
            std::function<void(vyrn_ui::Widget&)> walk = [&](vyrn_ui::Widget& x) {
                if (auto* d = dynamic_cast<vyrn_ui::widget::Dropdown*>(&x);
                    d && x.widget_id() == "power.profile")
                    found = d;
                for (auto* c : x.children_mut()) walk(*c);
            };
            walk(w->root());
            return found;
        }();
        ASSERT_TRUE(profiles);
        EXPECT_EQ(profiles->options(),
                  (std::vector<std::string>{"Power Saver", "Balanced", "Performance"}));

        ASSERT_TRUE(choose(*w, "Power profile", "Performance"));
        // The choice is confirmed by asking the service, not the device file as in the simulated
        // tests. The threshold below comes back as text, hence "80" in quotes.
        EXPECT_TRUE(w->run_until([&] { return services.active_profile() == "performance"; }));
        EXPECT_TRUE(
            w->run_until([&] { return w->find("Performance is now active.").has_value(); }));
        ASSERT_TRUE(choose(*w, "Charge cap", "80%"));
        EXPECT_TRUE(w->run_until([&] { return services.threshold() == "80"; }));
        EXPECT_TRUE(w->run_until(
            [&] { return w->find("Hardware confirmed an 80% charge cap.").has_value(); }));

        // The services go away: the pane says so and the window stays responsive.
        services.bus().stop_mocks();
        // A second window is opened after the services have stopped, so it meets their absence
        // from the start, while the first one is still alive.
        auto again = power_window();
        EXPECT_TRUE(again->run_until([&] {
            auto e = again->find("Power-profile service unavailable");
            return e.has_value();
        }));
        bool unavailable = false;
        // The text after the prefix gives the reason, which this test leaves open, so one label
        // with the right beginning is enough.
        for (const auto& e : again->accessibility())
            unavailable =
                unavailable || e.node.label.starts_with("Power-profile service is unavailable: ");
        EXPECT_TRUE(unavailable);
        EXPECT_TRUE(again->click("Sound", AccessibilityRole::SidebarRow));
        EXPECT_LT(again->settle(), 60);
    }
}

}  // namespace
