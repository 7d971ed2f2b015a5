// The Network section used as a person uses it: the whole window built from the program's own
// launch descriptor over the simulated device, switches clicked by name, the device and the
// window checked for what was applied; and the same changes as operations of the root widget.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "device/json.hpp"
#include "device/store.hpp"
#include "launcher/testing/fake_applications.hpp"
#include "resources_device_test_env.h"
#include "sections/network/pane.h"
#include "sections/network/test_env.h"
#include "sections/sound/test_env.h"
#include "settings/entry.h"
#include "settings/panes/control_keys.h"
#include "vyrn_ui/testing/harness.h"
#include "xvfb_test_env.h"

namespace {

using vyrn_ui::AccessibilityRole;
using vyrn_ui::testing::Window;

constexpr auto kToggle = AccessibilityRole::Toggle;

class NetworkWindow : public device_resources_test::DeviceEnv {
  protected:
    void SetUp() override {
        DeviceEnv::SetUp();
        network_test::private_runtime(root(), env_);
        env_.set("XDG_CACHE_HOME", (root() / "cache").string());
    }

    static device::Json network() {
        auto n = device::store().read([](const device::Json& d) { return d["network"]; });
        return n ? *n : device::Json();
    }
    static bool wifi_on() { return network()["wifi"]["enabled"].get<bool>(); }
    static bool wired_on() { return network()["wired"]["enabled"].get<bool>(); }
    static bool vpn_on() { return network()["vpn"][0]["active"].get<bool>(); }

    static std::unique_ptr<Window> open() { return network_test::open_window(); }
    static std::optional<bool> checked(Window& w, std::string_view name) {
        auto e = w.find(name, kToggle);
        if (!e) return std::nullopt;
        return e->node.checked;
    }
    static bool shows(Window& w, std::string_view text) { return network_test::shows(w, text); }
    static bool idle(Window& w) { return network_test::idle(w); }

  private:
    sound_test::SavedEnv env_;
};

TEST_F(NetworkWindow, WifiOffAndOn) {
    auto w = open();
    EXPECT_TRUE(shows(*w, "Connected to Harbor Home"));
    ASSERT_TRUE(w->click("Wi-Fi", kToggle));
    ASSERT_TRUE(w->run_until([] { return !wifi_on(); }));
    ASSERT_TRUE(idle(*w));
    w->settle();
    EXPECT_EQ(checked(*w, "Wi-Fi"), false);
    EXPECT_TRUE(shows(*w, "Wi-Fi is off"));
    EXPECT_FALSE(shows(*w, "Library Guest"));

    ASSERT_TRUE(w->click("Wi-Fi", kToggle));
    ASSERT_TRUE(w->run_until([] { return wifi_on(); }));
    ASSERT_TRUE(idle(*w));
    w->settle();
    EXPECT_EQ(checked(*w, "Wi-Fi"), true);
    EXPECT_TRUE(shows(*w, "Library Guest"));
}

TEST_F(NetworkWindow, AirplaneModeTurnsWifiAndMobileOff) {
    edit_device([](device::Json& d) { d["network"]["mobile_broadband"]["enabled"] = true; });
    auto w = open();
    ASSERT_EQ(checked(*w, "Mobile broadband"), true);
    ASSERT_TRUE(w->click("Airplane mode", kToggle));
    ASSERT_TRUE(w->run_until([] { return network()["airplane_mode"].get<bool>(); }));
    EXPECT_FALSE(wifi_on());
    EXPECT_FALSE(network()["mobile_broadband"]["enabled"].get<bool>());
    ASSERT_TRUE(w->run_until([&] { return checked(*w, "Wi-Fi") == false; }));
    EXPECT_EQ(checked(*w, "Mobile broadband"), false);
    EXPECT_EQ(checked(*w, "Airplane mode"), true);
}

TEST_F(NetworkWindow, WiredOffAndOn) {
    auto w = open();
    EXPECT_TRUE(shows(*w, "Connected · Wired connection 1"));
    ASSERT_TRUE(w->click("Wired", kToggle));
    ASSERT_TRUE(w->run_until([] { return !wired_on(); }));
    ASSERT_TRUE(idle(*w));
    w->settle();
    EXPECT_EQ(checked(*w, "Wired"), false);
    EXPECT_TRUE(shows(*w, "Plug in an Ethernet cable to use a wired connection."));
    ASSERT_TRUE(w->click("Wired", kToggle));
    ASSERT_TRUE(w->run_until([] { return wired_on(); }));
    ASSERT_TRUE(idle(*w));
    w->settle();
    EXPECT_EQ(checked(*w, "Wired"), true);
    EXPECT_TRUE(shows(*w, "enp0s31f6"));
}

TEST_F(NetworkWindow, VpnAutoconnectAndForget) {
    auto w = open();
    ASSERT_TRUE(w->click("Office VPN", kToggle));
    ASSERT_TRUE(w->run_until([] { return vpn_on(); }));
    ASSERT_TRUE(idle(*w));
    ASSERT_TRUE(w->click("Office VPN", kToggle));
    ASSERT_TRUE(w->run_until([] { return !vpn_on(); }));
    ASSERT_TRUE(idle(*w));
    EXPECT_EQ(checked(*w, "Office VPN"), false);

    auto autoconnect = [] { return network()["profiles"][1]["autoconnect"].get<bool>(); };
    ASSERT_TRUE(autoconnect());
    ASSERT_TRUE(w->click("Connect to Harbor Home automatically", kToggle));
    ASSERT_TRUE(w->run_until([&] { return !autoconnect(); }));
    ASSERT_TRUE(idle(*w));
    EXPECT_EQ(checked(*w, "Connect to Harbor Home automatically"), false);

    // Forgetting deletes the saved password: the first press asks, as Bluetooth does; Escape or
    // Cancel takes the question back, and only the confirming press forgets.
    struct Case {
        const char* name;
        std::function<void()> take_back;
    };
    const Case cases[] = {
        {"Escape", [&] { w->key(vyrn_ui::Key::Escape); }},
        {"Cancel", [&] { ASSERT_TRUE(w->click("Keep Cafe Corner")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(w->click("Forget Cafe Corner"));
        ASSERT_TRUE(w->run_until([&] { return shows(*w, "Confirm forget Cafe Corner"); }));
        EXPECT_TRUE(shows(*w,
                          "Forget Cafe Corner? Its saved password is deleted from this device "
                          "and cannot be brought back."));
        c.take_back();
        ASSERT_TRUE(w->run_until([&] {
            return shows(*w, "Forget Cafe Corner") && !shows(*w, "Confirm forget Cafe Corner");
        }));
        EXPECT_TRUE(shows(*w, "Cafe Corner stays saved."));
        EXPECT_EQ(network()["profiles"].size(), 3u);
    }
    ASSERT_TRUE(w->click("Forget Cafe Corner"));
    ASSERT_TRUE(w->run_until([&] { return shows(*w, "Confirm forget Cafe Corner"); }));
    ASSERT_TRUE(w->click("Confirm forget Cafe Corner"));
    ASSERT_TRUE(w->run_until([] { return network()["profiles"].size() == 2; }));
    ASSERT_TRUE(idle(*w));
    w->settle();
    EXPECT_TRUE(shows(*w, "Forgot Cafe Corner."));
    EXPECT_FALSE(shows(*w, "Forget Cafe Corner"));
}

// The VPN tool is the installed applications' Routeforge: none, then one whose button opens it
// on a connection to edit it, and with no connection the general button to add one.
TEST_F(NetworkWindow, TheVpnToolOpensOnAConnectionOrToAddOne) {
    constexpr auto kButton = AccessibilityRole::Button;
    const std::string office =
        settings::panes::named_key("settings.network.vpn.routeforge.", "Office VPN");
    launcher::testing::FakeApplications apps(root() / "data");
    {
        auto w = open();
        ASSERT_TRUE(w->run_until([&] { return shows(*w, "VPN tool"); }));
        EXPECT_TRUE(shows(*w, "Not installed"));
        EXPECT_FALSE(w->find(office, kButton));
        EXPECT_TRUE(w->find("Office VPN", kToggle));
    }
    apps.add("so.vyrn.routeforge", "Routeforge");
    {
        auto w = open();
        ASSERT_TRUE(w->run_until([&] { return w->find(office, kButton).has_value(); }));
        w->settle();
        EXPECT_FALSE(shows(*w, "VPN tool"));
        ASSERT_TRUE(w->click(office, kButton));
        // The press is taken by the pane's next pass and the tool started off the window's thread.
        EXPECT_TRUE(w->run_until([&] { return !apps.starts().empty(); }));
        EXPECT_EQ(apps.starts(),
                  std::vector<std::string>{"so.vyrn.routeforge|--connection=Office VPN|--edit"});
        ASSERT_TRUE(idle(*w));
        EXPECT_FALSE(vpn_on());  // opening the tool connects nothing
        EXPECT_FALSE(w->find("settings.network.vpn.routeforge.open", kButton));
    }
    edit_device([](device::Json& d) { d["network"]["vpn"] = device::Json::array(); });
    {
        auto w = open();
        ASSERT_TRUE(w->run_until(
            [&] { return w->find("settings.network.vpn.routeforge.open", kButton).has_value(); }));
        w->settle();
        EXPECT_TRUE(shows(*w,
                          "No VPN profiles yet. Routeforge can import WireGuard and OpenVPN "
                          "configurations."));
        ASSERT_TRUE(w->click("settings.network.vpn.routeforge.open", kButton));
        EXPECT_TRUE(w->run_until([&] { return apps.starts().size() >= 2; }));
        const auto starts = apps.starts();
        ASSERT_EQ(starts.size(), 2u);
        EXPECT_EQ(starts[1], "so.vyrn.routeforge");
    }
}

// The tool installed or removed while the pane is open shows at once: the application folders
// are watched (the system data folder here does not exist yet when the pane opens), not polled.
TEST_F(NetworkWindow, TheVpnToolInstalledWhileThePaneIsOpenShowsAtOnce) {
    constexpr auto kButton = AccessibilityRole::Button;
    const std::string office =
        settings::panes::named_key("settings.network.vpn.routeforge.", "Office VPN");
    const auto system_data = root() / "nothing";  // the test's XDG_DATA_DIRS
    ASSERT_FALSE(std::filesystem::exists(system_data));
    auto w = open();
    ASSERT_TRUE(w->run_until([&] { return shows(*w, "VPN tool"); }));
    ASSERT_TRUE(shows(*w, "Not installed"));
    w->settle();
    // Nothing asks for a timed look: only the folders' change can wake the pane for it (the
    // window's loop turns only on a wake or a deadline).
    const auto* pane = network_test::pane_of(*w);
    ASSERT_NE(pane, nullptr);
    EXPECT_FALSE(pane->model().vpn_tool().next_poll());
    launcher::testing::FakeApplications apps(system_data);
    apps.add("so.vyrn.routeforge", "Routeforge");
    EXPECT_TRUE(w->run_until([&] { return w->find(office, kButton).has_value(); }));
    EXPECT_FALSE(shows(*w, "Not installed"));
    apps.remove("so.vyrn.routeforge");
    EXPECT_TRUE(w->run_until([&] { return shows(*w, "Not installed"); }));
    EXPECT_FALSE(w->find(office, kButton));
}

// A press of the VPN tool's button says in the card what it did: that the tool started, or why
// it could not (its program gone since the button was shown, or a program that cannot run).
TEST_F(NetworkWindow, TheVpnToolsButtonSaysWhatItsPressDid) {
    constexpr auto kButton = AccessibilityRole::Button;
    const std::string office =
        settings::panes::named_key("settings.network.vpn.routeforge.", "Office VPN");
    launcher::testing::FakeApplications apps(root() / "data");
    const auto program = root() / "routeforge-bin";
    // The entry runs `program`; what `program` is decides each case.
    apps.write("so.vyrn.routeforge", "[Desktop Entry]\nType=Application\nName=Routeforge\nExec=" +
                                         program.string() + " %U\n");
    const auto make_program = [&](const std::string& text) {
        std::ofstream(program) << text;
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    };
    struct Case {
        const char* what;
        std::function<void()> before_press;
        const char* line;
        bool starts;
    };
    const std::string started_mark = (root() / "started").string();
    const Case cases[] = {
        {"starts", [&] {}, "Opened Routeforge.", true},
        {"gone since shown", [&] { std::filesystem::remove(program); },
         "Could not open Routeforge for Office VPN: Routeforge is not installed on this device",
         false},
        {"cannot run", [&] { make_program("not a program\n"); },
         "Could not open Routeforge for Office VPN: could not start Routeforge: Exec format error",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(started_mark);
        make_program("#!/bin/sh\ntouch '" + started_mark + "'\n");
        auto w = open();
        ASSERT_TRUE(w->run_until([&] { return w->find(office, kButton).has_value(); }));
        w->settle();
        c.before_press();
        ASSERT_TRUE(w->click(office, kButton));
        EXPECT_TRUE(w->run_until([&] { return shows(*w, c.line); }));
        // Only the one line: no success said for a failure, nor the other way round.
        EXPECT_EQ(shows(*w, "Opened Routeforge."), c.starts);
        if (c.starts) {
            EXPECT_TRUE(w->run_until([&] { return std::filesystem::exists(started_mark); }));
        }
    }
    // Without the tool there is no button to press: the card says it is missing.
    std::filesystem::remove(root() / "data" / "applications" / "so.vyrn.routeforge.desktop");
    auto w = open();
    ASSERT_TRUE(w->run_until([&] { return shows(*w, "VPN tool"); }));
    EXPECT_TRUE(shows(*w, "Not installed"));
    EXPECT_FALSE(w->find(office, kButton));
}

TEST_F(NetworkWindow, FailuresShowTheirErrors) {
    auto w = open();
    // One failing call at a time.
    auto fault = [](const char* op, const char* text) {
        ASSERT_TRUE(device::store()
                        .update([&](device::Json& d) {
                            d["faults"] = {{op, text}};
                        })
                        .has_value());
    };
    fault("network.list_wifi_networks", "the radio is busy");
    ASSERT_TRUE(w->click("Refresh"));
    EXPECT_TRUE(w->run_until(
        [&] { return shows(*w, "Could not refresh network list: the radio is busy"); }));
    // The last list stays.
    EXPECT_TRUE(shows(*w, "Library Guest"));

    fault("network.set_wifi", "rfkill refused");
    ASSERT_TRUE(w->click("Wi-Fi", kToggle));
    EXPECT_TRUE(
        w->run_until([&] { return shows(*w, "Could not change Wi-Fi power: rfkill refused"); }));
    ASSERT_TRUE(idle(*w));
    w->settle();
    EXPECT_EQ(checked(*w, "Wi-Fi"), true);
    EXPECT_TRUE(wifi_on());

    fault("network.list_vpn_connections", "the VPN service is down");
    ASSERT_TRUE(w->click("Refresh"));
    EXPECT_TRUE(w->run_until(
        [&] { return shows(*w, "Could not list VPN connections: the VPN service is down"); }));
    EXPECT_TRUE(w->find("Office VPN", kToggle));
}

// The real executable, which opens on this section, under Xvfb: a real click on the Wi-Fi switch
// turns Wi-Fi off in the device.
TEST_F(NetworkWindow, TheExecutableUnderXvfbTurnsWifiOffOnARealClick) {
    vyrn_ui::Point wifi_at{};
    {
        Window w(settings::launch_descriptor(), {1280, 800});
        w.settle();
        ASSERT_TRUE(w.run_until([&] { return w.find("Wi-Fi", kToggle).has_value(); }));
        w.settle();
        wifi_at = Window::centre_of(*w.find("Wi-Fi", kToggle));
    }
    ASSERT_TRUE(wifi_on());
    if (auto why = xvfb_test::missing()) GTEST_SKIP() << *why;
    xvfb_test::Program x(root() / "vyrn-settings.log");
    if (!x.started()) GTEST_SKIP() << "Xvfb did not start on " << x.display();
    bool off = false;
    // A click that came before the loaded cards were drawn is tried once more.
    for (int attempt = 0; attempt < 2 && !off && x.mapped(); ++attempt) {
        if (!x.click(wifi_at)) break;
        off = xvfb_test::within(std::chrono::seconds(4), [] { return !wifi_on(); });
    }
    const std::string said = x.log();
    x.stop();
    ASSERT_TRUE(x.mapped()) << "the Settings window never mapped on " << x.display();
    EXPECT_TRUE(off) << "Wi-Fi switch at " << wifi_at.x << "," << wifi_at.y
                     << "; the program said:\n"
                     << said;
}

// The real executable under Xvfb: one real click on Connect beside a secured network opens its
// password field, with no other input after it (no continuity service runs here, so the row
// asks for the password).
TEST_F(NetworkWindow, TheExecutableUnderXvfbOpensThePasswordFieldOnOneRealClick) {
    if (auto why = xvfb_test::missing()) GTEST_SKIP() << *why;
    // Where the button is, and how a point of the row's password form looks closed and open,
    // from the same window built in-process at the same size.
    vyrn_ui::Point connect_at{}, field_at{};
    vyrn_ui::Color closed{}, open{};
    {
        Window w(settings::launch_descriptor(), {1280, 800});
        w.settle();
        ASSERT_TRUE(w.run_until([&] { return w.find("Connect to Harbor Home 5G").has_value(); }));
        w.settle();
        connect_at = Window::centre_of(*w.find("Connect to Harbor Home 5G"));
        ASSERT_TRUE(w.click("Connect to Harbor Home 5G"));
        ASSERT_TRUE(w.run_until([&] {
            return w.find("Password for Harbor Home 5G", AccessibilityRole::TextInput).has_value();
        }));
        w.settle();
        // The track of the row's sharing switch, right of its knob.
        const auto share = w.find("Share with my devices", kToggle)->rect;
        field_at = {share.x1 - 8, (share.y0 + share.y1) / 2};
        open = w.pixel(field_at);
        ASSERT_TRUE(w.click("Cancel joining Harbor Home 5G"));
        ASSERT_TRUE(w.run_until(
            [&] { return !w.find("Password for Harbor Home 5G", AccessibilityRole::TextInput); }));
        w.settle();
        closed = w.pixel(field_at);
        ASSERT_GT(xvfb_test::colour_distance(closed, open), 16) << "the field is not told apart";
    }
    xvfb_test::Program x(root() / "vyrn-settings.log");
    if (!x.started()) GTEST_SKIP() << "Xvfb did not start on " << x.display();
    auto field_is = [&](const vyrn_ui::Color& c) {
        auto seen = x.pixel(field_at);
        return seen && xvfb_test::colour_distance(*seen, c) <= 16;
    };
    // The list is drawn before the one click (a second would land on Cancel).
    const bool listed =
        x.mapped() && xvfb_test::within(std::chrono::seconds(10), [&] { return field_is(closed); });
    const bool opened = listed && x.click(connect_at) &&
                        xvfb_test::within(std::chrono::seconds(4), [&] { return field_is(open); });
    const std::string said = x.log();
    x.stop();
    ASSERT_TRUE(x.mapped()) << "the Settings window never mapped on " << x.display();
    EXPECT_TRUE(listed) << "the network list was never drawn; the program said:\n" << said;
    EXPECT_TRUE(opened) << "no password field after the click; the program said:\n" << said;
}

}  // namespace
