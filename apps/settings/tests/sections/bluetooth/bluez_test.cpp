// The Bluetooth section on BlueZ: python3-dbusmock's "bluez5" template on a private bus (never
// the machine's), driven through the whole window.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "backends/testing/private_bus.hpp"
#include "device_pane_window_env.h"
#include "sections/bluetooth/pane.h"
#include "sysbridge/testing/bluez_mock.hpp"
#include "xvfb_test_env.h"

namespace {

using backends::testing::PrivateBus;
using device_pane_test::DevicePaneWindow;
using device_pane_test::Window;
using settings::sections::bluetooth::BluetoothPane;
using vyrn_ui::AccessibilityRole;

// Puts a mocked BlueZ behind the whole window: SetUp starts the mock on bus_ and env_ holds the
// environment that leads the window to it. Tests press controls and then check twice, on the page
// through idle() and in the mock through property(), so a page that only claims a change still
// fails.
class BluetoothBlueZWindow : public DevicePaneWindow {
  protected:
    // A machine without the bus or dbusmock skips instead of failing. GTEST_SKIP returns from here
    // with env_ still empty; TearDown runs all the same, and resetting an empty optional does
    // nothing.
    void SetUp() override {
        DevicePaneWindow::SetUp();
        if (!bus_.available()) GTEST_SKIP() << bus_.reason();
        if (auto why = PrivateBus::dbusmock_unavailable(); !why.empty()) GTEST_SKIP() << why;
        // The helper answers with an error text, empty on success, so comparing with "" prints the
        // reason when the mock does not start.
        ASSERT_EQ(sysbridge::testing::start_bluez_mock(bus_), "");
        env_.emplace(bus_.use(PrivateBus::As::System));
        env_->set("VYRN_BLUETOOTH_BACKEND", "bluez");
    }
    // Undoes SetUp in reverse: the environment is put back before the base class cleans up.
    void TearDown() override {
        env_.reset();
        DevicePaneWindow::TearDown();
    }

    // A property of a mock object, as dbus-send prints it ("boolean true").
    std::string property(const char* path, const char* iface, const char* name) const {
        // Arguments are written the way dbus-send takes them, as type:value, interface first and
        // then property name. A failed call returns its error text instead of a value, so callers
        // can search the result either way.
        auto r = bus_.call("org.bluez", path, "org.freedesktop.DBus.Properties.Get",
                           {std::string("string:") + iface, std::string("string:") + name});
        return r.ok() ? r.out : r.err;
    }
    bool adapter_powered() const {
        return property(sysbridge::testing::kBlueZAdapter, "org.bluez.Adapter1", "Powered")
                   .find("boolean true") != std::string::npos;
    }
    // An error text does not contain "boolean true", so a device that BlueZ no longer has reads as
    // false. The forget test relies on this.
    bool device_flag(const char* path, const char* name) const {
        return property(path, "org.bluez.Device1", name).find("boolean true") != std::string::npos;
    }
    // Polled by run_until, so it must hold up before the page exists: no pane gives false. The
    // text alone is not enough, because a call or a pairing may still be running while a line is
    // shown; an unset status line equals no text.
    static bool idle(Window& w, const std::string& line) {
        auto* p = pane_of<BluetoothPane>(w.root());
        return p && !p->model().call_in_flight() && !p->model().pairing() &&
               p->model().status_line() == line;
    }

    PrivateBus bus_;
    std::optional<backends::testing::ScopedEnv> env_;
};

// Not forced: the page follows BlueZ leaving and coming back while it is shown, without a
// restart and without the simulated device in between.
TEST_F(BluetoothBlueZWindow, ThePageFollowsBlueZLeavingAndComingBack) {
    // Takes back the backend that SetUp forced, before the window opens, so that the page starts
    // with neither variable set.
    env_->set("VYRN_BLUETOOTH_BACKEND", std::nullopt).set("VYRN_DEVICE_STATE", std::nullopt);
    auto w = open_section("Bluetooth",
                          [](Window& w) { return w.find("Harbor Headphones").has_value(); });
    ASSERT_TRUE(w->find("Bluetooth", AccessibilityRole::Toggle));

    // Only the mock goes; the bus itself stays up, and the same bus_ takes a new mock further
    // down.
    bus_.stop_mocks();
    EXPECT_TRUE(w->run_until([&] { return w->find("Bluetooth unavailable").has_value(); },
                             std::chrono::seconds(10)));
    EXPECT_TRUE(w->find("BlueZ is not running."));
    EXPECT_FALSE(w->find("Harbor Headphones"));
    EXPECT_FALSE(w->find("Bluetooth", AccessibilityRole::Toggle)) << "no switch without BlueZ";
    // An operation sent through the root does not need the switch, so it must be refused with the
    // reason even while the page shows no switch.
    EXPECT_EQ(
        through_root(*w, "settings.bluetooth-operation", R"({"SetPowered":{"enabled":false}})"),
        "failed: BlueZ is not running");
    // Its coming is announced: nothing is looked for meanwhile.
    auto* pane = pane_of<BluetoothPane>(w->root());
    ASSERT_TRUE(pane);
    // With no next poll set, the return seen below cannot come from a timer that happened to look
    // again.
    EXPECT_TRUE(w->run_until([&] { return !pane->model().next_poll(); }, std::chrono::seconds(5)));

    // The window is the same one throughout; only the service behind it is new.
    ASSERT_EQ(sysbridge::testing::start_bluez_mock(bus_), "");
    EXPECT_TRUE(w->run_until([&] { return w->find("Harbor Headphones").has_value(); },
                             std::chrono::seconds(10)));
    EXPECT_FALSE(w->find("Bluetooth unavailable"));
    EXPECT_TRUE(w->find("Bluetooth", AccessibilityRole::Toggle));
}

TEST_F(BluetoothBlueZWindow, ThePowerSwitchAndPairingChangeBlueZ) {
    auto w = open_section("Bluetooth", [](Window& w) {
        auto* p = pane_of<BluetoothPane>(w.root());
        return p && p->model().loaded();
    });
    ASSERT_TRUE(w->find("Harbor Headphones"));
    EXPECT_TRUE(w->find("Connected · Battery 80%"));
    EXPECT_EQ(w->find("Bluetooth", AccessibilityRole::Toggle)->node.checked, true);

    // Switched off and on again, so both directions are checked in BlueZ and the adapter is on for
    // the pairing below.
    ASSERT_TRUE(w->click("Bluetooth", AccessibilityRole::Toggle));
    EXPECT_TRUE(w->run_until([&] { return idle(*w, "Bluetooth is off."); }));
    EXPECT_FALSE(adapter_powered());
    EXPECT_EQ(w->find("Bluetooth", AccessibilityRole::Toggle)->node.checked, false);

    ASSERT_TRUE(w->click("Bluetooth", AccessibilityRole::Toggle));
    EXPECT_TRUE(w->run_until([&] { return idle(*w, "Bluetooth is on."); }));
    EXPECT_TRUE(adapter_powered());

    // Row controls are named by the last segment of the device's object path: a path ending in
    // /dev_A0_B1_C2_D3_40_04 gives the part in brackets.
    ASSERT_TRUE(
        w->click("settings.bluetooth.pair.[dev_A0_B1_C2_D3_40_04]", AccessibilityRole::Button));
    EXPECT_TRUE(w->run_until([&] { return idle(*w, "Porch Speaker is paired and connected."); }));
    EXPECT_TRUE(device_flag(sysbridge::testing::kBlueZSpeaker, "Paired"));
    EXPECT_TRUE(device_flag(sysbridge::testing::kBlueZSpeaker, "Connected"));

    // A refusal from BlueZ reaches the status line.
    ASSERT_TRUE(
        w->click("settings.bluetooth.pair.[dev_C0_FF_EE_00_00_05]", AccessibilityRole::Button));
    EXPECT_TRUE(w->run_until([&] {
        return idle(*w,
                    "Could not pair Gate Lock: the device rejected the pairing. Check that it is "
                    "awake and in pairing mode, then retry.");
    }));
    // The refusal must also leave BlueZ unchanged, whatever the page says.
    EXPECT_FALSE(device_flag(sysbridge::testing::kBlueZLock, "Paired"));
}

// The steps build on each other: the headphones are disconnected, trusted, renamed and then
// forgotten under the new name, so their order matters.
TEST_F(BluetoothBlueZWindow, ConnectDisconnectTrustRenameAndForgetChangeBlueZ) {
    using namespace sysbridge::testing;
    auto w = open_section("Bluetooth", [](Window& w) {
        auto* p = pane_of<BluetoothPane>(w.root());
        return p && p->model().loaded();
    });
    ASSERT_TRUE(w->click("settings.bluetooth.connect.[dev_F4_73_35_9C_20_02]"));
    EXPECT_TRUE(w->run_until([&] { return idle(*w, "Connected Trail Mouse."); }));
    EXPECT_TRUE(device_flag(kBlueZMouse, "Connected"));

    // The status line can be right before the rows have been drawn anew; settling first lets the
    // next click find its control in place.
    w->settle();
    ASSERT_TRUE(w->click("settings.bluetooth.disconnect.[dev_38_18_4C_AA_10_01]"));
    EXPECT_TRUE(w->run_until([&] { return idle(*w, "Disconnected Harbor Headphones."); }));
    EXPECT_FALSE(device_flag(kBlueZHeadphones, "Connected"));

    w->settle();
    // The controls used from here on carry no device key in their labels. The details opened here
    // decide which device they act on.
    ASSERT_TRUE(w->click("settings.bluetooth.details.[dev_38_18_4C_AA_10_01]"));
    w->settle();
    ASSERT_TRUE(w->click("Trust this device", AccessibilityRole::Toggle));
    EXPECT_TRUE(w->run_until([&] { return idle(*w, "Harbor Headphones is now trusted."); }));
    EXPECT_TRUE(device_flag(kBlueZHeadphones, "Trusted"));

    // The click puts the typing into the field, and nothing is sent until Rename is pressed.
    ASSERT_TRUE(w->click("Device name"));
    w->type("Studio cans");
    ASSERT_TRUE(w->click("Rename", AccessibilityRole::Button));
    EXPECT_TRUE(w->run_until([&] { return idle(*w, "Renamed device to Studio cans."); }));
    // Searched for instead of compared, because dbus-send prints the value with its type around
    // it.
    EXPECT_NE(property(kBlueZHeadphones, "org.bluez.Device1", "Alias").find("Studio cans"),
              std::string::npos);

    w->settle();
    ASSERT_TRUE(w->click("Forget…", AccessibilityRole::Button));
    EXPECT_TRUE(w->run_until(
        [&] { return idle(*w, "Forget Studio cans? This removes its bond and keys."); }));
    EXPECT_TRUE(device_flag(kBlueZHeadphones, "Paired"));  // the first press only asks
    w->settle();
    ASSERT_TRUE(w->click("Confirm forget", AccessibilityRole::Button));
    EXPECT_TRUE(
        w->run_until([&] { return idle(*w, "Forgot Studio cans. Pair it again to reconnect."); }));
    // BlueZ no longer has the device, and the window no longer lists it.
    EXPECT_FALSE(device_flag(kBlueZHeadphones, "Paired"));
    // Waited for on its own: the status line may be ready before the row is gone.
    EXPECT_TRUE(w->run_until([&] { return !w->find("Studio cans").has_value(); }));
}

TEST_F(BluetoothBlueZWindow, CancelPairingEndsAPairingThatWaitsForThePerson) {
    // Set before the window can ask, since a pairing answered at once would leave nothing to
    // cancel.
    ASSERT_EQ(sysbridge::testing::hold_bluez_pairing(bus_, sysbridge::testing::kBlueZSpeaker), "");
    auto w = open_section("Bluetooth", [](Window& w) {
        auto* p = pane_of<BluetoothPane>(w.root());
        return p && p->model().loaded();
    });
    ASSERT_TRUE(
        w->click("settings.bluetooth.pair.[dev_A0_B1_C2_D3_40_04]", AccessibilityRole::Button));
    // While BlueZ waits for the person, the row offers to cancel.
    ASSERT_TRUE(w->run_until([&] {
        return w
            ->find("settings.bluetooth.cancel.[dev_A0_B1_C2_D3_40_04]", AccessibilityRole::Button)
            .has_value();
    }));
    EXPECT_TRUE(w->find("Cancel pairing"));
    // The offer shows as the pairing starts; it is pressed once BlueZ has the request (a press
    // before that is BlueZ's "no pairing in progress", a case of its own).
    ASSERT_TRUE(w->run_until([&] {
        // The mock lists the calls it received, and each is printed as a struct. An empty list has
        // none, so the word appears only once Pair has arrived.
        auto r = bus_.call("org.bluez", sysbridge::testing::kBlueZSpeaker,
                           "org.freedesktop.DBus.Mock.GetMethodCalls", {"string:Pair"});
        return r.ok() && r.out.find("struct") != std::string::npos;
    }));
    w->settle();
    ASSERT_TRUE(
        w->click("settings.bluetooth.cancel.[dev_A0_B1_C2_D3_40_04]", AccessibilityRole::Button));
    // The pairing ends with BlueZ's answer to it.
    EXPECT_TRUE(w->run_until([&] {
        // idle() also wants no call in flight, so the cancel's own answer has been taken by then
        // and has not replaced this text.
        return idle(*w,
                    "Could not pair Porch Speaker: pairing was cancelled. Check that it is awake "
                    "and in pairing mode, then retry.");
    })) << pane_of<BluetoothPane>(w->root())->model().status_line().value_or("");
    EXPECT_FALSE(device_flag(sysbridge::testing::kBlueZSpeaker, "Paired"));
    // The row offers Pair again in place of Cancel, so the person can retry.
    EXPECT_TRUE(w->run_until([&] {
        return w->find("settings.bluetooth.pair.[dev_A0_B1_C2_D3_40_04]", AccessibilityRole::Button)
            .has_value();
    }));
}

// The real executable on the mock: a real click on the power switch turns the adapter off, and
// the switch on screen is drawn as the window draws it off.
TEST_F(BluetoothBlueZWindow, TheExecutableUnderXvfbTurnsTheAdapterOffAndShowsIt) {
    if (auto why = xvfb_test::missing()) GTEST_SKIP() << *why;
    if (!xvfb_test::on_path("xwd")) GTEST_SKIP() << "xwd is needed to read the screen (x11-apps)";
    // From the same window built in-process at the same size over the same mock: where the row
    // and the switch are, and the point of the switch that tells on from off best, in both looks.
    vyrn_ui::Point row_at{}, switch_at{};
    vyrn_ui::Color off{};
    {
        // This window lives only inside the block. It is gone before the program starts, so a
        // later change of the adapter is the program's doing.
        Window w(settings::launch_descriptor(), {1280, 800});
        w.settle();
        auto row = w.find("Bluetooth", AccessibilityRole::SidebarRow);
        ASSERT_TRUE(row);
        row_at = Window::centre_of(*row);
        ASSERT_TRUE(w.click("Bluetooth", AccessibilityRole::SidebarRow));
        ASSERT_TRUE(w.run_until([&] {
            auto* p = pane_of<BluetoothPane>(w.root());
            return p && p->model().loaded();
        }));
        w.settle();
        auto control = w.find("Bluetooth", AccessibilityRole::Toggle);
        ASSERT_TRUE(control);
        ASSERT_EQ(control->node.checked, true);
        switch_at = Window::centre_of(*control);
        // Samples the switch while it is on, every second pixel from one inside the edge: a 40 by
        // 20 switch gives 20 times 10, or 200 points.
        std::vector<std::pair<vyrn_ui::Point, vyrn_ui::Color>> on;
        for (double y = control->rect.y0 + 1; y < control->rect.y1; y += 2)
            for (double x = control->rect.x0 + 1; x < control->rect.x1; x += 2)
                on.push_back({{x, y}, w.pixel({x, y})});
        ASSERT_TRUE(w.click("Bluetooth", AccessibilityRole::Toggle));
        ASSERT_TRUE(w.run_until([&] { return idle(w, "Bluetooth is off."); }));
        w.settle();
        int best = 0;
        // Keeps the point whose colour changed most, together with its off colour. With distances
        // 0, 90 and 120 the third wins; on a tie the earlier point stays.
        for (const auto& [at, colour] : on)
            if (int d = xvfb_test::colour_distance(colour, w.pixel(at)); d > best) {
                best = d;
                switch_at = at;
                off = w.pixel(at);
            }
        // The screen is later accepted within 16 of the off colour. A gap above 40 here keeps a
        // switch still drawn on from passing as off.
        ASSERT_GT(best, 40) << "the switch looks the same on and off";
        // Back on, because the program's single click has to turn the adapter off, not on.
        ASSERT_TRUE(w.click("Bluetooth", AccessibilityRole::Toggle));
        ASSERT_TRUE(w.run_until([&] { return idle(w, "Bluetooth is on."); }));
    }
    ASSERT_TRUE(adapter_powered());

    // A separate process, so it is handed the backend and the private bus address explicitly.
    xvfb_test::Program program(
        root() / "vyrn-settings.log",
        {"VYRN_BLUETOOTH_BACKEND=bluez", "DBUS_SYSTEM_BUS_ADDRESS=" + bus_.address()});
    if (!program.started()) GTEST_SKIP() << "Xvfb did not start on " << program.display();
    // Success is read from BlueZ and not from the screen, which is checked separately below.
    const bool changed =
        program.open_and_click(row_at, switch_at, [&] { return !adapter_powered(); });
    std::optional<vyrn_ui::Color> seen;
    // Skips the four-second wait when the click changed nothing. The last reading stays in seen
    // for the failure message.
    const bool shown = changed && xvfb_test::within(std::chrono::seconds(4), [&] {
                           seen = program.pixel(switch_at);
                           return seen && xvfb_test::colour_distance(*seen, off) <= 16;
                       });
    // Stopped before the checks, because a failing ASSERT leaves the test at once. Mapping is
    // checked first: without a window the other two failures would mislead.
    program.stop();
    ASSERT_TRUE(program.mapped()) << "the Settings window never mapped on " << program.display();
    EXPECT_TRUE(changed) << "the program said:\n" << program.log();
    EXPECT_TRUE(shown) << "the switch on screen: "
                       << (seen ? fmt::format("{:.3f} {:.3f} {:.3f}", seen->r, seen->g, seen->b)
                                : std::string("unreadable"))
                       << ", drawn off: "
                       << fmt::format("{:.3f} {:.3f} {:.3f}", off.r, off.g, off.b);
}

}  // namespace
