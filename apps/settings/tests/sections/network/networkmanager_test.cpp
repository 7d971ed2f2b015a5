// The Network section on NetworkManager: python3-dbusmock's "networkmanager" template on a
// private bus (never the machine's), driven through the whole window.

#include "sysbridge/networkmanager.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "backends/testing/private_bus.hpp"
#include "resources_device_test_env.h"
#include "sections/network/pane.h"
#include "sections/network/test_env.h"
#include "sections/sound/test_env.h"
#include "settings/entry.h"
#include "sysbridge/testing/networkmanager_mock.hpp"
#include "vyrn_ui/testing/harness.h"

namespace {

using backends::testing::PrivateBus;
using vyrn_ui::AccessibilityRole;
using vyrn_ui::testing::Window;
namespace nm = sysbridge::networkmanager;

// Runs the Settings window against a mock NetworkManager and checks changes from both ends: nm::
// calls or a profile listing read the mock back, while shows() and find() read what the window
// displays. The fixture starts the mock and sets the environment first, so that a window opened
// later finds them in place. Tests that need a stored hotspot add it before open(). Between steps
// they wait on idle(), because changes and refreshes finish some time after the click that began
// them.
constexpr auto kToggleRole = AccessibilityRole::Toggle;

class NetworkManagerWindow : public device_resources_test::DeviceEnv {
  protected:
    // The order matters: the bus must be up before the mock can start on it, and the environment
    // must be set before a test calls open(). A skip or a failed assertion here keeps the test
    // body from running.
    void SetUp() override {
        DeviceEnv::SetUp();
        if (!bus_.available()) GTEST_SKIP() << bus_.reason();
        if (auto why = PrivateBus::dbusmock_unavailable(); !why.empty()) GTEST_SKIP() << why;
        // The starter reports trouble as text, so an empty string means the mock is up.
        ASSERT_EQ(sysbridge::testing::start_networkmanager_mock(bus_), "");
        bus_env_.emplace(bus_.use());
        network_test::private_runtime(root(), env_);
        env_.set("VYRN_NETWORK_BACKEND", "networkmanager");
    }

    // Calls a method of the mock's own interface, with the value as typed text, such as
    // "uint32:2". The assertion returns only from this helper, so the calling test carries on
    // after a failure.
    void set_connectivity(int value) {
        auto r = bus_.call("org.freedesktop.NetworkManager", "/org/freedesktop/NetworkManager",
                           "org.freedesktop.DBus.Mock.SetConnectivity",
                           {"uint32:" + std::to_string(value)});
        ASSERT_TRUE(r.ok()) << r.out << r.err;
    }

    static std::unique_ptr<Window> open() { return network_test::open_window(); }
    static bool shows(Window& w, std::string_view text) { return network_test::shows(w, text); }
    static bool idle(Window& w) { return network_test::idle(w); }
    // A failed listing, or any count other than one, gives false, so a run_until on this keeps
    // waiting and the [0] is never out of range.
    static bool vpn_active() {
        auto v = nm::list_vpn_connections();
        return v && v->size() == 1 && (*v)[0].active;
    }

    PrivateBus bus_;

  private:
    // Filled only once the mock has started. Being declared after bus_, it is destroyed first, so
    // the environment scope ends while its bus still exists.
    std::optional<backends::testing::ScopedEnv> bus_env_;
    sound_test::SavedEnv env_;
};

// One window goes through all the steps, and each builds on the state the last one left. Stopping
// the mock must stay at the end, since nothing after it could reach the service.
TEST_F(NetworkManagerWindow, ThePaneShowsAndChangesNetworkManager) {
    auto w = open();
    EXPECT_TRUE(shows(*w, "Connected to Harbor Home"));
    EXPECT_TRUE(shows(*w, "Cafe Corner"));
    EXPECT_TRUE(shows(*w, "Harbor Home 5G"));
    EXPECT_TRUE(shows(*w, "192.168.1.40"));
    EXPECT_TRUE(shows(*w, "Connected to the internet"));
    ASSERT_TRUE(w->find("Office VPN", kToggleRole));

    // Lets the opening load finish, so that the click is not made while a refresh is still
    // running.
    ASSERT_TRUE(idle(*w));
    ASSERT_TRUE(w->click("Wi-Fi", kToggleRole));
    ASSERT_TRUE(w->run_until([] { return nm::get_wifi() == false; }));
    ASSERT_TRUE(w->run_until([&] { return shows(*w, "Wi-Fi is off"); }));
    ASSERT_TRUE(idle(*w));
    ASSERT_TRUE(w->click("Wi-Fi", kToggleRole));
    ASSERT_TRUE(w->run_until([] { return nm::get_wifi() == true; }));

    ASSERT_TRUE(idle(*w));
    ASSERT_TRUE(w->click("Office VPN", kToggleRole));
    ASSERT_TRUE(w->run_until([] { return vpn_active(); }));

    // Wired off is the device's Disconnect.
    ASSERT_TRUE(idle(*w));
    ASSERT_TRUE(w->click("Wired", kToggleRole));
    // Both the outer result and the value inside it must be present before enabled is read. A
    // failed call or a missing wired entry therefore keeps the wait going instead of passing as
    // "off".
    ASSERT_TRUE(w->run_until([] {
        auto wired = nm::get_wired();
        return wired && *wired && !(*wired)->enabled;
    }));
    ASSERT_TRUE(w->run_until(
        [&] { return shows(*w, "Plug in an Ethernet cable to use a wired connection."); }));

    // Airplane mode is Wi-Fi and mobile broadband off.
    ASSERT_TRUE(idle(*w));
    ASSERT_TRUE(w->click("Airplane mode", kToggleRole));
    ASSERT_TRUE(w->run_until([] {
        auto r = nm::get_radio_state();
        return r && r->airplane_mode == 1 && r->mobile_broadband_enabled == 0;
    }));
    EXPECT_EQ(nm::get_wifi(), false);
    // The switch follows the service with a delay, so the window's side is waited for even though
    // Wi-Fi already reads as off.
    ASSERT_TRUE(w->run_until([&] {
        auto e = w->find("Wi-Fi", kToggleRole);
        return e && e->node.checked == false;
    }));

    // 2 is NetworkManager's portal state, which the window words as "Sign-in required".
    set_connectivity(2);
    ASSERT_TRUE(idle(*w));
    ASSERT_TRUE(w->click("Refresh"));
    EXPECT_TRUE(w->run_until([&] { return shows(*w, "Sign-in required"); }));
    EXPECT_TRUE(w->find("Open sign-in page", AccessibilityRole::Button));
    w->settle();
    std::string error;
    EXPECT_TRUE(w->screenshot("/tmp/i22-nm.png", &error)) << error;

    // The service goes away: the error is shown and the window answers.
    bus_.stop_mocks();
    ASSERT_TRUE(idle(*w));
    ASSERT_TRUE(w->click("Refresh"));
    EXPECT_TRUE(w->run_until([&] {
        return shows(*w, "Could not refresh network list: NetworkManager is not running");
    }));
    ASSERT_TRUE(idle(*w));
    // The role picks the sidebar row rather than other text reading "Sound". Reaching that section
    // proves the window still takes input after the failed refresh.
    ASSERT_TRUE(w->click("Sound", AccessibilityRole::SidebarRow));
    EXPECT_TRUE(w->run_until([&] { return shows(*w, "Output"); }));
}

// A hotspot stored by NetworkManager: 5 GHz, with a password.
constexpr const char* kStoredHotspot = R"PY(
import dbus
NM = 'org.freedesktop.NetworkManager'
s = dbus.Interface(dbus.SystemBus().get_object(NM, '/org/freedesktop/NetworkManager/Settings'),
                   NM + '.Settings')
s.AddConnection({'connection': {'id': 'Harbor Spot', 'type': '802-11-wireless',
                                'autoconnect': False},
                 '802-11-wireless': {'ssid': dbus.ByteArray(b'Harbor Spot'), 'mode': 'ap',
                                     'band': 'a'},
                 '802-11-wireless-security': {'key-mgmt': 'wpa-psk', 'psk': 'harbor-light'},
                 'ipv4': {'method': 'shared'}})
)PY";

// The hotspot form starts from the hotspot NetworkManager holds: a new name keeps its 5 GHz
// band and its password, and the one profile is updated; the clients NetworkManager does not
// list are said to be unknown, not "0".
TEST_F(NetworkManagerWindow, TheHotspotFormStartsFromTheStoredHotspot) {
    // Stored before the window opens, so the form's first load already finds it.
    ASSERT_TRUE(
        bus_.run({PrivateBus::kPython, "-c", kStoredHotspot}, std::chrono::seconds(20)).ok());
    // Makes the stored password readable through the mock. The next test leaves this step out and
    // gets the unread-password message instead.
    ASSERT_TRUE(bus_.run({PrivateBus::kPython, "-c", sysbridge::testing::kNetworkManagerProfiles,
                          "secrets"},
                         std::chrono::seconds(20))
                    .ok());
    auto w = open();
    ASSERT_TRUE(idle(*w));
    auto name = w->find("network.hotspot.ssid");
    ASSERT_TRUE(name);
    EXPECT_EQ(name->node.value, "Harbor Spot");
    // The stored band 'a' is shown as "5 GHz".
    EXPECT_EQ(w->find("network.hotspot.band", AccessibilityRole::ComboBox)->node.value, "5 GHz");

    // The click focuses the field and End puts the caret after the existing text, so typing " 2"
    // turns "Harbor Spot" into "Harbor Spot 2". Band and password are left untouched on purpose.
    ASSERT_TRUE(w->click("network.hotspot.ssid"));
    w->key(vyrn_ui::Key::End);
    w->type(" 2");
    w->settle();
    ASSERT_TRUE(w->click("Apply and start"));
    ASSERT_TRUE(w->run_until([&] { return shows(*w, "Hotspot is active."); }));
    auto profiles = bus_.run(
        {PrivateBus::kPython, "-c", sysbridge::testing::kNetworkManagerProfiles, "hotspots"},
        std::chrono::seconds(20));
    ASSERT_TRUE(profiles.ok());
    // One line: the profile's path and identity, then what it holds now.
    EXPECT_EQ(std::count(profiles.out.begin(), profiles.out.end(), '\n'), 1) << profiles.out;
    // The leading space and closing newline pin the end of the line: new name, old band, old
    // password. A dropped password or a changed band would not match.
    EXPECT_NE(profiles.out.find(" Harbor Spot 2 a harbor-light\n"), std::string::npos)
        << profiles.out;
    EXPECT_TRUE(w->run_until([&] { return shows(*w, "Not reported by the system"); }));
}

// When NetworkManager keeps the stored password to itself, an empty field is never taken for
// an open hotspot: the person is asked to type it, and the profile keeps its password.
TEST_F(NetworkManagerWindow, AnUnreadHotspotPasswordIsAskedForNotDropped) {
    // Only the profile is added, without the "secrets" step, so the form cannot read the password.
    ASSERT_TRUE(
        bus_.run({PrivateBus::kPython, "-c", kStoredHotspot}, std::chrono::seconds(20)).ok());
    auto w = open();
    ASSERT_TRUE(idle(*w));
    EXPECT_EQ(w->find("network.hotspot.ssid")->node.value, "Harbor Spot");
    ASSERT_TRUE(w->click("Apply and start"));
    EXPECT_TRUE(w->run_until([&] {
        return shows(*w,
                     "Type the hotspot password: the stored one could not be read, and an empty "
                     "password would open the hotspot to anyone.");
    }));
    // Runs the listing afresh on each call, so the same helper serves before and after the
    // password is typed.
    auto profiles = [&] {
        return bus_
            .run({PrivateBus::kPython, "-c", sysbridge::testing::kNetworkManagerProfiles,
                  "hotspots"},
                 std::chrono::seconds(20))
            .out;
    };
    // The refused press must have no effect: the old password is still stored and, as checked
    // next, no hotspot was started.
    EXPECT_NE(profiles().find(" Harbor Spot a harbor-light\n"), std::string::npos);
    EXPECT_EQ(nm::get_radio_state()->hotspot_active, 0);

    ASSERT_TRUE(w->click("Hotspot password"));
    w->type("harbor-dusk-9");
    w->settle();
    ASSERT_TRUE(w->click("Apply and start"));
    ASSERT_TRUE(w->run_until([&] { return shows(*w, "Hotspot is active."); }));
    // Only the password differs from the earlier listing; name and band survive the update.
    EXPECT_NE(profiles().find(" Harbor Spot a harbor-dusk-9\n"), std::string::npos);
}

}  // namespace
