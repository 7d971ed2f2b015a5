// The Bluetooth section used as a person uses it, over the simulated device: the whole window,
// clicks aimed at the controls by name, and operations sent through the root widget.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "device_pane_window_env.h"
#include "keyboard_test_util.h"
#include "sections/bluetooth/pane.h"
#include "xvfb_test_env.h"

namespace {

using device_pane_test::DevicePaneWindow;
using device_pane_test::Window;
using settings::sections::bluetooth::BluetoothPane;
using vyrn_ui::AccessibilityRole;

// BlueZ object paths of the devices the tests act on. At the start the headphones are paired and
// connected, the mouse is only paired and the speaker is neither. The last part of a path, such as
// dev_38_18_4C_AA_10_01, also stands in brackets in the ids of that device's buttons.
constexpr const char* kHeadphones = "/org/bluez/hci0/dev_38_18_4C_AA_10_01";
constexpr const char* kMouse = "/org/bluez/hci0/dev_F4_73_35_9C_20_02";
constexpr const char* kSpeaker = "/org/bluez/hci0/dev_A0_B1_C2_D3_40_04";
constexpr const char* kOp = "settings.bluetooth-operation";

// Lets a test see both ends of an action: the pane and its controls through the window, and the
// simulated device's own record through bt(), device_at() and flag(). Checking both shows that a
// message on the status line goes with a real change in the device.
class BluetoothWindow : public DevicePaneWindow {
  protected:
    static std::unique_ptr<Window> bluetooth_window() {
        // The section counts as open only when the model has loaded, so no test aims at a list
        // that is not there yet. The null test covers the turns before the pane exists.
        return open_section("Bluetooth", [](Window& w) {
            auto* p = pane_of<BluetoothPane>(w.root());
            return p && p->model().loaded();
        });
    }
    // Dereferences unchecked, so call it only while the Bluetooth section is open, as it is once
    // bluetooth_window() has found the pane.
    static BluetoothPane& pane(Window& w) { return *pane_of<BluetoothPane>(w.root()); }
    static device::Json bt() { return device_part("bluetooth"); }
    static device::Json device_at(const std::string& path) {
        // Held in a local so that the loop iterates over something that outlives its own header; a
        // temporary from bt() inside the range expression might not.
        const device::Json all = bt();
        for (const auto& d : all["devices"])
            if (d["path"] == path) return d;
        // An unknown path gives an empty object, in which flag() finds nothing and so answers
        // false.
        return device::Json::object();
    }
    // False can mean that the flag is off, that it is absent or that the device is gone. Only a
    // true answer proves that the entry exists.
    static bool flag(const std::string& path, const char* name) {
        return device_at(path).value(name, false);
    }
    // The pane is idle (no call, no pairing) and says `line` on its status line.
    static bool says(Window& w, const std::string& line) {
        // The line has to be set in the model and also be found in the window. Requiring an idle
        // pane as well means that the operation has ended by the time a test reads the device or
        // starts the next one.
        const auto& m = pane(w).model();
        return !m.call_in_flight() && !m.pairing() && m.status_line() == line &&
               w.find(line).has_value();
    }
};

TEST_F(BluetoothWindow, PowerAndDiscoveryFollowTheSwitchAndTheButton) {
    auto w = bluetooth_window();
    ASSERT_TRUE(w->find("WH-1000XM4"));
    EXPECT_EQ(w->find("Bluetooth", AccessibilityRole::Toggle)->node.checked, true);

    ASSERT_TRUE(w->click("Bluetooth", AccessibilityRole::Toggle));
    EXPECT_TRUE(w->run_until([&] { return says(*w, "Bluetooth is off."); }));
    EXPECT_FALSE(bt()["adapter"]["powered"].get<bool>());
    // The adapter's record has already changed here; the switch is read only after the window has
    // settled, so that it is not judged on an earlier frame.
    w->settle();
    EXPECT_EQ(w->find("Bluetooth", AccessibilityRole::Toggle)->node.checked, false);
    // Off, only the bonded devices are listed, none connected.
    EXPECT_FALSE(w->find("JBL Flip 5"));
    EXPECT_TRUE(w->find("Paired"));

    ASSERT_TRUE(w->click("Bluetooth", AccessibilityRole::Toggle));
    EXPECT_TRUE(w->run_until([&] { return says(*w, "Bluetooth is on."); }));
    EXPECT_TRUE(bt()["adapter"]["powered"].get<bool>());

    ASSERT_TRUE(w->click("Find devices", AccessibilityRole::Button));
    EXPECT_TRUE(w->run_until(
        [&] { return says(*w, "Discovery started. Use Refresh as devices wake up."); }));
    EXPECT_TRUE(bt()["adapter"]["scanning"].get<bool>());
    w->settle();
    // The button is found by what it now offers. With scanning on, Find devices has become Stop
    // discovery, so this click also checks that the label followed the adapter.
    ASSERT_TRUE(w->click("Stop discovery", AccessibilityRole::Button));
    EXPECT_TRUE(w->run_until([&] { return says(*w, "Discovery stopped."); }));
    EXPECT_FALSE(bt()["adapter"]["scanning"].get<bool>());
}

TEST_F(BluetoothWindow, PairingRunsOnItsWorkerAndItsFaultIsShown) {
    // The same window meets the fault first and a working adapter afterwards, which shows that a
    // failed pairing leaves the pane able to try again.
    set_fault("bluez.pair", "the device rejected the request");
    auto w = bluetooth_window();
    ASSERT_TRUE(
        w->click("settings.bluetooth.pair.[dev_A0_B1_C2_D3_40_04]", AccessibilityRole::Button));
    EXPECT_TRUE(w->run_until([&] {
        return says(*w,
                    "Could not pair JBL Flip 5: the device rejected the request. Check that it "
                    "is awake and in pairing mode, then retry.");
    }));
    EXPECT_FALSE(flag(kSpeaker, "paired"));

    set_fault("bluez.pair", "");
    // Takes the key out altogether, so no bluez.pair entry of any text is left when the second
    // attempt starts.
    ASSERT_TRUE(device::store().update([](device::Json& d) { d["faults"].erase("bluez.pair"); }));
    w->settle();
    ASSERT_TRUE(
        w->click("settings.bluetooth.pair.[dev_A0_B1_C2_D3_40_04]", AccessibilityRole::Button));
    // While it pairs, the entry offers to cancel. The frame that starts the pairing shows the
    // offer, so it is looked for before any further turn: on a busy machine the next turn may
    // already adopt the pairing's end.
    EXPECT_TRUE(w->find("Cancel pairing").has_value() ||
                w->run_until([&] { return w->find("Cancel pairing").has_value(); }));
    EXPECT_TRUE(w->run_until([&] { return says(*w, "JBL Flip 5 is paired and connected."); }));
    // One press on the pair button sets both flags; no separate connect is needed.
    EXPECT_TRUE(flag(kSpeaker, "paired"));
    EXPECT_TRUE(flag(kSpeaker, "connected"));
}

// The steps build on one another. The headphones are disconnected, lose their trust, are renamed
// and are then forgotten, so the later messages carry the new name.
TEST_F(BluetoothWindow, ConnectDisconnectTrustRenameAndForgetWithTwoPresses) {
    auto w = bluetooth_window();
    ASSERT_TRUE(w->click("settings.bluetooth.connect.[dev_F4_73_35_9C_20_02]"));
    EXPECT_TRUE(w->run_until([&] { return says(*w, "Connected MX Master 3."); }));
    EXPECT_TRUE(flag(kMouse, "connected"));

    w->settle();
    ASSERT_TRUE(w->click("settings.bluetooth.disconnect.[dev_38_18_4C_AA_10_01]"));
    EXPECT_TRUE(w->run_until([&] { return says(*w, "Disconnected WH-1000XM4."); }));
    EXPECT_FALSE(flag(kHeadphones, "connected"));

    w->settle();
    ASSERT_TRUE(w->click("settings.bluetooth.details.[dev_38_18_4C_AA_10_01]"));
    w->settle();
    EXPECT_TRUE(w->find("38:18:4C:AA:10:01"));
    EXPECT_TRUE(w->find("-52 dBm"));
    // The headphones start out trusted, so this click withdraws the trust.
    ASSERT_TRUE(w->click("Trust this device", AccessibilityRole::Toggle));
    EXPECT_TRUE(
        w->run_until([&] { return says(*w, "WH-1000XM4 now requires service authorisation."); }));
    EXPECT_FALSE(flag(kHeadphones, "trusted"));

    ASSERT_TRUE(w->click("Device name"));
    // Two spaces lead and one trails. The alias keeps them as typed, while the rename message
    // shows the name without them. The forget messages use the alias, so "Forget ", "  Studio cans
    // " and "?" join into the three spaces and the gap before the question mark expected below.
    w->type("  Studio cans ");
    ASSERT_TRUE(w->click("Rename", AccessibilityRole::Button));
    EXPECT_TRUE(w->run_until([&] { return says(*w, "Renamed device to Studio cans."); }));
    EXPECT_EQ(device_at(kHeadphones)["alias"], "  Studio cans ");

    w->settle();
    ASSERT_TRUE(w->click("Forget…", AccessibilityRole::Button));
    EXPECT_TRUE(w->run_until(
        [&] { return says(*w, "Forget   Studio cans ? This removes its bond and keys."); }));
    EXPECT_TRUE(flag(kHeadphones, "paired"));  // the first press only asks
    w->settle();
    ASSERT_TRUE(w->click("Confirm forget", AccessibilityRole::Button));
    EXPECT_TRUE(w->run_until(
        [&] { return says(*w, "Forgot   Studio cans . Pair it again to reconnect."); }));
    // Holds both when the device stays listed without its bond and when its entry is gone, since
    // flag() answers false for either.
    EXPECT_FALSE(flag(kHeadphones, "paired"));
}

// Enter in the name field renames; a Forget waiting for its confirmation is taken back by
// Escape or by its Cancel, and the device stays paired.
TEST_F(BluetoothWindow, EnterRenamesAndEscapeOrCancelTakesAForgetBack) {
    auto w = bluetooth_window();
    ASSERT_TRUE(w->click("settings.bluetooth.details.[dev_38_18_4C_AA_10_01]"));
    w->settle();
    ASSERT_TRUE(w->click("Device name"));
    w->type("Desk cans");
    keyboard_test::press(*w, vyrn_ui::Key::Enter);
    EXPECT_TRUE(w->run_until([&] { return says(*w, "Renamed device to Desk cans."); }));
    EXPECT_EQ(device_at(kHeadphones)["alias"], "Desk cans");

    struct Case {
        const char* name;
        std::function<void()> take_back;
    };
    const Case cases[] = {
        {"Escape", [&] { keyboard_test::press(*w, vyrn_ui::Key::Escape); }},
        {"Cancel", [&] { ASSERT_TRUE(w->click("Cancel", AccessibilityRole::Button)); }},
    };
    // Both cases run in one window, so the second relies on the first having left the device
    // paired and the Forget… button back in place.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        w->settle();
        ASSERT_TRUE(w->click("Forget…", AccessibilityRole::Button));
        ASSERT_TRUE(w->run_until([&] { return w->find("Confirm forget").has_value(); }));
        // Asking for confirmation moves the focus to the confirming button, so Escape is pressed
        // from there.
        EXPECT_TRUE(keyboard_test::focused_is(*w, "Confirm forget"));
        // An ASSERT inside take_back returns from that lambda alone. After a failed click on
        // Cancel the test still goes on to the wait below, which then fails too.
        c.take_back();
        EXPECT_TRUE(w->run_until([&] {
            return says(*w, "Desk cans stays paired.") && w->find("Forget…").has_value() &&
                   !w->find("Confirm forget");
        }));
        EXPECT_TRUE(flag(kHeadphones, "paired"));
    }
}

TEST_F(BluetoothWindow, OperationsThroughTheRootWidgetAllEnd) {
    auto w = bluetooth_window();
    struct Case {
        std::string payload;
        std::string result;
    };
    // The order matters, because each case starts from what the earlier ones left. StartScan is a
    // toggle: the first one starts discovery and the second stops it. The mouse is connected,
    // disconnected and then forgotten. The speaker's first Pair succeeds, which is why the same
    // payload is refused at the end. In the format strings a doubled brace prints one brace, so
    // the Connect case becomes {"Connect":{"path":"/org/bluez/hci0/dev_F4_73_35_9C_20_02"}}.
    const Case cases[] = {
        {R"({"SetPowered":{"enabled":true}})", "completed: Bluetooth is already on."},
        {R"({"SetPowered":{"enabled":false}})", "completed: Bluetooth disabled."},
        {R"({"SetPowered":{"enabled":true}})", "completed: Bluetooth enabled."},
        {R"("StartScan")", "completed: Bluetooth discovery started."},
        {R"("StartScan")", "completed: Bluetooth discovery stopped."},
        {R"("Refresh")", "completed: Bluetooth devices refreshed."},
        {fmt::format(R"({{"Connect":{{"path":"{}"}}}})", kMouse),
         "completed: Connected MX Master 3."},
        {fmt::format(R"({{"Disconnect":{{"path":"{}"}}}})", kMouse),
         "completed: Disconnected MX Master 3."},
        // Already confirmed by its caller: forgotten at once.
        {fmt::format(R"({{"Forget":{{"path":"{}"}}}})", kMouse), "completed: Forgot MX Master 3."},
        {fmt::format(R"({{"Pair":{{"path":"{}"}}}})", kSpeaker),
         "completed: JBL Flip 5 is paired and connected."},
        {R"({"Connect":{"path":"/org/bluez/hci0/dev_00"}})",
         "refused: Bluetooth device is no longer available"},
        {fmt::format(R"({{"Pair":{{"path":"{}"}}}})", kSpeaker),
         "refused: Bluetooth device state changed; refresh and try again"},
    };
    for (const auto& c : cases) EXPECT_EQ(through_root(*w, kOp, c.payload), c.result) << c.payload;
    EXPECT_FALSE(flag(kMouse, "paired"));
    EXPECT_TRUE(flag(kSpeaker, "paired"));

    // The adapter is on at this point, left so by the third case, so switching it off is a real
    // change that reaches the fault. The result begins with "failed", where the operations turned
    // down for the device's state began with "refused".
    set_fault("bluez.set_powered", "rfkill says no");
    EXPECT_EQ(through_root(*w, kOp, R"({"SetPowered":{"enabled":false}})"),
              "failed: Could not change Bluetooth power: rfkill says no");
    w->settle();
    // The switch shows what the system has.
    EXPECT_EQ(w->find("Bluetooth", AccessibilityRole::Toggle)->node.checked, true);
}

TEST_F(BluetoothWindow, TheExecutableUnderXvfbTurnsTheAdapterOffOnARealClick) {
    if (auto why = xvfb_test::missing()) GTEST_SKIP() << *why;
    // Where the row and the control are, from the same window built in-process at the same size.
    vyrn_ui::Point row_at{}, control_at{};
    {
        // The window lives only in this block and is gone before the program starts. Its size has
        // to match the program's, or the two points would miss their targets.
        Window w(settings::launch_descriptor(), {1280, 800});
        w.settle();
        auto row = w.find("Bluetooth", AccessibilityRole::SidebarRow);
        ASSERT_TRUE(row);
        row_at = Window::centre_of(*row);
        ASSERT_TRUE(w.click("Bluetooth", AccessibilityRole::SidebarRow));
        // The outcome of the wait is not looked at here; if the switch never appears, the ASSERT
        // on control ends the test.
        w.run_until([&] { return w.find("Bluetooth", AccessibilityRole::Toggle).has_value(); });
        w.settle();
        auto control = w.find("Bluetooth", AccessibilityRole::Toggle);
        ASSERT_TRUE(control);
        control_at = Window::centre_of(*control);
    }
    xvfb_test::Program program(root() / "vyrn-settings.log");
    if (!program.started()) GTEST_SKIP() << "Xvfb did not start on " << program.display();
    // The program is a separate process, so its effect is read from the simulated device and not
    // from a widget. An absent powered value counts as still on, so missing data cannot pass for
    // success.
    auto done = [] { return !bt()["adapter"].value("powered", true); };
    const bool changed = program.open_and_click(row_at, control_at, done);
    // Stopped before the checks, because a failing ASSERT returns at once and would skip it.
    // Whether the window mapped is checked first, as a click can change nothing without one.
    program.stop();
    ASSERT_TRUE(program.mapped()) << "the Settings window never mapped on " << program.display();
    EXPECT_TRUE(changed) << "the program said:\n" << program.log();
}

}  // namespace
