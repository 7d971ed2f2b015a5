// The Network section on NetworkManager: python3-dbusmock's "networkmanager" template on a
// private bus (never the machine's), given what the template lacks (the wireless device's
// ActiveAccessPoint, an IPv4 configuration, Device.Disconnect), driven through the whole window.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "backends/testing/private_bus.hpp"
#include "resources_device_test_env.h"
#include "settings/entry.h"
#include "settings/sections/network/pane.h"
#include "sound_test_env.h"
#include "sysbridge/networkmanager.hpp"
#include "vyrn_ui/testing/harness.h"

namespace {

using backends::testing::PrivateBus;
using vyrn_ui::AccessibilityRole;
using vyrn_ui::testing::Window;
namespace nm = sysbridge::networkmanager;

// Runs the settings window against a mocked NetworkManager and checks both directions: what the
// mock holds must appear as text in the pane, and clicks on the pane's toggles must reach the
// mock. The fixture starts the template, fills it by running the Python script, and only then puts
// the private bus into the environment for the window. The test takes one window through a chain
// of steps, each starting from the state the last one left, so their order matters.
constexpr auto kToggle = AccessibilityRole::Toggle;

// Devices, access points and profiles for the template's NetworkManager, through its mock
// interface, with what the template lacks added to the objects.
constexpr const char* kSetUp = R"PY(
import dbus
NM = 'org.freedesktop.NetworkManager'
MOCK = 'org.freedesktop.DBus.Mock'
DEVICE = NM + '.Device'
bus = dbus.SystemBus()
def mock(path):
    return dbus.Interface(bus.get_object(NM, path), MOCK)
manager = mock('/org/freedesktop/NetworkManager')
wifi = manager.AddWiFiDevice('wlan0', 'wlan0', 100)
eth = manager.AddEthernetDevice('eth0', 'eth0', 100)
home = manager.AddAccessPoint(wifi, 'ap0', 'Harbor Home', '00:11:22:33:44:55', 2, 2412, 54000, 82, 0x100)
manager.AddAccessPoint(wifi, 'ap1', 'Cafe Corner', '00:11:22:33:44:56', 2, 2437, 54000, 47, 0)
manager.AddAccessPoint(wifi, 'ap2', 'Harbor Home 5G', '00:11:22:33:44:57', 2, 5180, 54000, 64, 0x400)
mock(wifi).AddProperty(DEVICE + '.Wireless', 'ActiveAccessPoint', dbus.ObjectPath(home))
ip4 = '/org/freedesktop/NetworkManager/IP4Config/0'
manager.AddObject(ip4, NM + '.IP4Config', {
    'AddressData': dbus.Array([{'address': '192.168.1.40', 'prefix': dbus.UInt32(24)}],
                              signature='a{sv}'),
    'Gateway': '192.168.1.1'}, [])
mock(eth).AddProperty(DEVICE, 'Ip4Config', dbus.ObjectPath(ip4))
mock(eth).AddMethod(DEVICE, 'Disconnect', '', '',
                    "self.Set('%s', 'State', dbus.UInt32(30))" % DEVICE)
manager.AddWiFiConnection(wifi, 'home', 'Harbor Home', 'wpa-psk')
settings = dbus.Interface(bus.get_object(NM, '/org/freedesktop/NetworkManager/Settings'),
                          NM + '.Settings')
settings.AddConnection({'connection': {'id': 'Office VPN', 'type': 'vpn',
                                       'uuid': '5b8f0c1e-1111-4a1b-9c2d-000000000001',
                                       'autoconnect': False},
                        'vpn': {'service-type': 'org.freedesktop.NetworkManager.openvpn'}})
)PY";

// Members are destroyed in reverse order, so the environment overrides go before the bus they
// refer to.
class NetworkManagerWindow : public device_resources_test::DeviceEnv {
  protected:
    void SetUp() override {
        DeviceEnv::SetUp();
        // GTEST_SKIP returns from SetUp and keeps the test body from running, so nothing below
        // needs to cope with an absent bus.
        if (!bus_.available()) GTEST_SKIP() << bus_.reason();
        if (auto why = PrivateBus::dbusmock_unavailable(); !why.empty()) GTEST_SKIP() << why;
        ASSERT_EQ(bus_.start_template("networkmanager", "org.freedesktop.NetworkManager"), "");
        // Must follow the template's start, because the script calls mock methods on the name the
        // template owns. A script failure prints its output here.
        auto made = bus_.run({PrivateBus::kPython, "-c", kSetUp}, std::chrono::seconds(20));
        ASSERT_TRUE(made.ok()) << made.out << made.err;
        // The window and the nm calls are given no bus, so this has to be in force before open().
        bus_env_.emplace(bus_.use());
        std::filesystem::create_directories(root() / "run");
        // Replaces the mode with 0700, which the XDG rules ask of a runtime directory.
        std::filesystem::permissions(root() / "run", std::filesystem::perms::owner_all);
        env_.set("XDG_RUNTIME_DIR", (root() / "run").string());
        env_.set("XDG_STATE_HOME", (root() / "state").string());
        env_.set("VYRN_NETWORK_BACKEND", "networkmanager");
    }

    // The value goes out as a typed argument, so 2 becomes "uint32:2". A failed assertion returns
    // from this helper only; the calling test carries on.
    void set_connectivity(int value) {
        auto r = bus_.call("org.freedesktop.NetworkManager", "/org/freedesktop/NetworkManager",
                           "org.freedesktop.DBus.Mock.SetConnectivity",
                           {"uint32:" + std::to_string(value)});
        ASSERT_TRUE(r.ok()) << r.out << r.err;
    }

    // Selects no section, so the wait relies on the launch view showing this text. It uses EXPECT
    // because ASSERT cannot be used in a function that returns a value.
    static std::unique_ptr<Window> open() {
        auto w = std::make_unique<Window>(settings::launch_descriptor(), vyrn_ui::Size{1280, 2200});
        w->settle();
        EXPECT_TRUE(w->run_until([&] { return w->find("Internet access").has_value(); }));
        w->settle();
        return w;
    }
    static bool shows(Window& w, std::string_view text) { return w.find(text).has_value(); }
    // True only with exactly one VPN profile, the script's Office VPN. Adding a second to the
    // script would make this false even when one is active.
    static bool vpn_active() {
        auto v = nm::list_vpn_connections();
        return v && v->size() == 1 && (*v)[0].active;
    }

    PrivateBus bus_;

  private:
    std::optional<backends::testing::ScopedEnv> bus_env_;
    sound_test::SavedEnv env_;
};

TEST_F(NetworkManagerWindow, ThePaneShowsAndChangesNetworkManager) {
    auto w = open();
    // The script points ActiveAccessPoint at ap0, whose name is Harbor Home; the other two are
    // merely in range.
    EXPECT_TRUE(shows(*w, "Connected to Harbor Home"));
    EXPECT_TRUE(shows(*w, "Cafe Corner"));
    EXPECT_TRUE(shows(*w, "Harbor Home 5G"));
    EXPECT_TRUE(shows(*w, "192.168.1.40"));
    EXPECT_TRUE(shows(*w, "Connected to the internet"));
    ASSERT_TRUE(w->find("Office VPN", kToggle));

    ASSERT_TRUE(w->click("Wi-Fi", kToggle));
    ASSERT_TRUE(w->run_until([] { return nm::get_wifi() == false; }));
    ASSERT_TRUE(w->run_until([&] { return shows(*w, "Wi-Fi is off"); }));
    // Wi-Fi goes back on so that the airplane mode step below really has something to turn off.
    ASSERT_TRUE(w->click("Wi-Fi", kToggle));
    ASSERT_TRUE(w->run_until([] { return nm::get_wifi() == true; }));

    ASSERT_TRUE(w->click("Office VPN", kToggle));
    ASSERT_TRUE(w->run_until([] { return vpn_active(); }));

    // Wired off is the device's Disconnect.
    ASSERT_TRUE(w->click("Wired", kToggle));
    // Tells apart a failed read, no wired device and a device that is off; only the last ends the
    // wait.
    ASSERT_TRUE(w->run_until([] {
        auto wired = nm::get_wired();
        return wired && *wired && !(*wired)->enabled;
    }));
    ASSERT_TRUE(w->run_until(
        [&] { return shows(*w, "Plug in an Ethernet cable to use a wired connection."); }));

    // Airplane mode is Wi-Fi and mobile broadband off.
    ASSERT_TRUE(w->click("Airplane mode", kToggle));
    ASSERT_TRUE(w->run_until([] {
        auto r = nm::get_radio_state();
        return r && r->airplane_mode == 1 && r->mobile_broadband_enabled == 0;
    }));
    EXPECT_EQ(nm::get_wifi(), false);
    // The toggle may redraw after the service has changed, so the window gets its own wait.
    ASSERT_TRUE(w->run_until([&] {
        auto e = w->find("Wi-Fi", kToggle);
        return e && e->node.checked == false;
    }));

    // Set directly on the mock, so it holds although Wi-Fi and wired are off by now. It comes
    // before Refresh so that the new read finds it.
    set_connectivity(2);
    ASSERT_TRUE(w->click("Refresh"));
    EXPECT_TRUE(w->run_until([&] { return shows(*w, "Sign-in required"); }));
    w->settle();
    std::string error;
    EXPECT_TRUE(w->screenshot("/tmp/i22-nm.png", &error)) << error;

    // The service goes away: the error is shown and the window answers.
    bus_.stop_mocks();
    ASSERT_TRUE(w->click("Refresh"));
    EXPECT_TRUE(w->run_until([&] {
        return shows(*w, "Could not refresh network list: NetworkManager is not running");
    }));
    // Moving to another section shows that the window still handles input after the failed
    // refresh.
    ASSERT_TRUE(w->click("Sound", AccessibilityRole::SidebarRow));
    EXPECT_TRUE(w->run_until([&] { return shows(*w, "Output"); }));
}

}  // namespace
