// The Network pane's forms used as a person uses them, in the whole window over the simulated
// device: joining a secured network with a typed password, the hotspot and its QR code, manual
// IPv4 and DNS, the SIM PIN, enterprise Wi-Fi, diagnostics.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/json.hpp"
#include "device/store.hpp"
#include "keyboard_test_util.h"
#include "portalkit_xdg/testing/fake_portal.hpp"
#include "resources_device_test_env.h"
#include "sections/network/pane.h"
#include "sections/network/test_env.h"
#include "sections/sound/test_env.h"
#include "settings/prefs/prefs.h"
#include "sysbridge/network.hpp"
#include "timedexec/timedexec.hpp"
#include "vyrn_ui/testing/harness.h"

namespace {

using settings::sections::network::NetworkPane;
using vyrn_ui::AccessibilityRole;
using vyrn_ui::testing::Window;

constexpr auto kField = AccessibilityRole::TextInput;
constexpr const char* kWiredId = "2f6c1a0e-7d61-4b8a-9d5e-1c0b6f3a9e01";

class NetworkFormsWindow : public device_resources_test::DeviceEnv {
  protected:
    void SetUp() override {
        DeviceEnv::SetUp();
        network_test::private_runtime(root(), env_);
        env_.set("XDG_CACHE_HOME", (root() / "cache").string());
    }

    static device::Json device_json() {
        auto d = device::store().read([](const device::Json& j) { return j; });
        return d ? *d : device::Json();
    }
    static device::Json wifi_network(std::string_view ssid) {
        const device::Json d = device_json();
        for (const auto& n : d["network"]["wifi"]["networks"])
            if (n["ssid"] == ssid) return n;
        return {};
    }
    static std::unique_ptr<Window> open() { return network_test::open_window(); }
    static bool shows(Window& w, std::string_view text) { return network_test::shows(w, text); }
    static bool idle(Window& w) { return network_test::idle(w); }
    static NetworkPane* pane(Window& w) {
        NetworkPane* found = nullptr;
        std::function<void(vyrn_ui::Widget&)> visit = [&](vyrn_ui::Widget& x) {
            if (auto* p = dynamic_cast<NetworkPane*>(&x)) found = p;
            for (auto* c : x.children_mut()) visit(*c);
        };
        visit(w.root());
        return found;
    }
    // Focuses the field named `name` and types `text` into it.
    static void type_into(Window& w, std::string_view name, std::string_view text) {
        ASSERT_TRUE(w.click(name, kField)) << name;
        w.type(text);
        w.settle();
    }
    // Waits for the pane to finish what it started with `text` on its status line, shown.
    static bool ends_showing(Window& w, std::string_view text) {
        const bool done = idle(w) && w.run_until([&] {
            const auto& line = pane(w)->model().status_line();
            return line && *line == text && shows(w, text);
        });
        if (!done) {
            const auto& line = pane(w)->model().status_line();
            ADD_FAILURE() << "the status line reads: " << line.value_or("(none)");
        }
        return done;
    }

    sound_test::SavedEnv env_;
};

TEST_F(NetworkFormsWindow, JoinASecuredNetworkWithATypedPassword) {
    struct Case {
        const char* password;
        bool joins;
        const char* line;
    };
    const Case cases[] = {
        {"wrong-pass-1", false,
         "Could not configure Harbor Home 5G: the password for \"Harbor Home 5G\" was not "
         "accepted"},
        {"lighthouse-42", true, "Connected to Harbor Home 5G."},
    };
    auto w = open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.password);
        // No sealed password from the person's devices (no continuity service here): the row
        // asks for one.
        ASSERT_TRUE(w->click("Connect to Harbor Home 5G"));
        ASSERT_TRUE(ends_showing(*w,
                                 "Enter the password for Harbor Home 5G. Shared password "
                                 "unavailable: the continuity service is not running"));
        ASSERT_TRUE(w->find("Password for Harbor Home 5G", kField));
        type_into(*w, "Password for Harbor Home 5G", c.password);
        ASSERT_TRUE(w->click("Join Harbor Home 5G"));
        ASSERT_TRUE(ends_showing(*w, c.line));
        EXPECT_EQ(wifi_network("Harbor Home 5G")["connected"].get<bool>(), c.joins);
        // The row closed and its password is gone with it.
        EXPECT_FALSE(w->find("Password for Harbor Home 5G", kField));
        EXPECT_EQ(pane(*w)->model().expanded_password(), nullptr);
    }
    EXPECT_TRUE(w->run_until([&] { return shows(*w, "Connected to Harbor Home 5G"); }));
}

// Anyone nearby can name an access point: one named like another network's control key
// ("share." and the other's name) is not reached through that network's controls.
TEST_F(NetworkFormsWindow, ANetworkNamedLikeAnotherNetworksControlIsNotReachedThroughIt) {
    edit_device([](device::Json& d) {
        d["network"]["wifi"]["networks"].push_back({{"ssid", "share.Harbor Home 5G"},
                                                    {"security", "open"},
                                                    {"signal", 70},
                                                    {"connected", false}});
    });
    auto w = open();
    ASSERT_TRUE(w->run_until([&] { return shows(*w, "share.Harbor Home 5G"); }));
    ASSERT_TRUE(w->click("Connect to Harbor Home 5G"));
    ASSERT_TRUE(
        w->run_until([&] { return w->find("Password for Harbor Home 5G", kField).has_value(); }));
    ASSERT_TRUE(w->click("Share with my devices", AccessibilityRole::Toggle));
    w->settle();
    ASSERT_TRUE(idle(*w));
    // The switch is on for the open row, and nothing joined the look-alike network.
    EXPECT_EQ(w->find("Share with my devices", AccessibilityRole::Toggle)->node.checked, true);
    EXPECT_FALSE(wifi_network("share.Harbor Home 5G")["connected"].get<bool>());
    EXPECT_TRUE(w->find("Password for Harbor Home 5G", kField));

    // Its own Join joins it, and only it.
    type_into(*w, "Password for Harbor Home 5G", "lighthouse-42");
    ASSERT_TRUE(w->click("Join Harbor Home 5G"));
    // No continuity service runs here, so the share the switch asked for is told as not made.
    ASSERT_TRUE(ends_showing(*w,
                             "Connected to Harbor Home 5G. Password could not be shared: the "
                             "continuity service is not running"));
    EXPECT_TRUE(wifi_network("Harbor Home 5G")["connected"].get<bool>());
    EXPECT_FALSE(wifi_network("share.Harbor Home 5G")["connected"].get<bool>());
}

// The join form by keyboard alone: Enter on Connect opens the password field with the focus in
// it and Enter there joins; Escape closes it and leaves the focus on the row's button.
// The tree is made again only for a new shape: turns that change nothing keep it, and a row
// opened for a password is a new shape.
TEST_F(NetworkFormsWindow, TheTreeIsMadeAgainOnlyForANewShape) {
    auto w = open();
    ASSERT_TRUE(idle(*w));
    const auto builds = pane(*w)->tree_builds();
    for (int i = 0; i < 5; ++i) w->turn(true);
    EXPECT_EQ(pane(*w)->tree_builds(), builds);
    ASSERT_TRUE(w->click("Connect to Harbor Home 5G"));
    ASSERT_TRUE(
        w->run_until([&] { return w->find("Password for Harbor Home 5G", kField).has_value(); }));
    EXPECT_GT(pane(*w)->tree_builds(), builds);
    const auto opened = pane(*w)->tree_builds();
    for (int i = 0; i < 5; ++i) w->turn(true);
    EXPECT_EQ(pane(*w)->tree_builds(), opened);
}

TEST_F(NetworkFormsWindow, JoiningByKeyboardAloneAndEscapeClosesThePasswordField) {
    using keyboard_test::focused_is;
    using keyboard_test::press;
    using vyrn_ui::Key;
    auto w = open();
    const char* kConnect = "settings.network.connect.[Harbor Home 5G]";
    const char* kPassword = "Password for Harbor Home 5G";
    ASSERT_TRUE(keyboard_test::tab_to(*w, kConnect));
    press(*w, Key::Enter);
    ASSERT_TRUE(w->run_until([&] { return focused_is(*w, kPassword); }))
        << "the focus is on " << keyboard_test::focused(*w);
    press(*w, Key::Escape);
    ASSERT_TRUE(w->run_until([&] { return !w->find(kPassword, kField); }));
    EXPECT_TRUE(focused_is(*w, kConnect)) << "the focus is on " << keyboard_test::focused(*w);

    press(*w, Key::Enter);
    ASSERT_TRUE(w->run_until([&] { return focused_is(*w, kPassword); }));
    w->type("lighthouse-42");
    press(*w, Key::Enter);
    ASSERT_TRUE(ends_showing(*w, "Connected to Harbor Home 5G."));
    EXPECT_TRUE(wifi_network("Harbor Home 5G")["connected"].get<bool>());
}

// An outcome shows beside the control that was pressed, as well as on the Wi-Fi card's status
// line far above; Enter in a form's field does what its button does.
TEST_F(NetworkFormsWindow, OutcomesShowBesideTheControlsThatAskedForThem) {
    auto w = open();
    struct Case {
        const char* name;
        std::function<void()> act;
        const char* button;
        std::string outcome;
    };
    const std::vector<Case> cases = {
        {"hotspot, by Enter in its password field",
         [&] {
             type_into(*w, "Hotspot password", "short");
             w->key(vyrn_ui::Key::Enter);
         },
         "Apply and start", "the hotspot password needs at least 8 characters"},
        {"IPv4, by Enter in the DNS field",
         [&] {
             ASSERT_TRUE(w->click("Automatic IPv4", AccessibilityRole::Toggle));
             type_into(*w, "Address/prefix · e.g. 192.0.2.10/24", "192.0.2.300/24");
             type_into(*w, "DNS servers · comma-separated", "9.9.9.9");
             w->key(vyrn_ui::Key::Enter);
         },
         "Apply IP settings",
         "IP settings were not applied: \"192.0.2.300/24\" is not an IPv4 address with a "
         "prefix, such as 192.0.2.10/24"},
        {"enterprise, by its button",
         [&] {
             ASSERT_TRUE(w->click("Set up enterprise"));
             ASSERT_TRUE(w->run_until([&] { return w->find("Save and connect").has_value(); }));
             ASSERT_TRUE(w->click("Save and connect"));
         },
         "Save and connect",
         "Could not configure enterprise Wi-Fi: choose the organization's CA certificate, so "
         "that the network's server can be verified"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.act();
        ASSERT_TRUE(ends_showing(*w, c.outcome));
        w->settle();
        const auto button = w->find(c.button, AccessibilityRole::Button);
        ASSERT_TRUE(button);
        int shown = 0;
        bool beside = false;
        for (const auto& e : w->accessibility()) {
            if (e.node.label != c.outcome) continue;
            ++shown;
            beside = beside || (e.rect.y0 >= button->rect.y1 && e.rect.y0 < button->rect.y1 + 60);
        }
        EXPECT_EQ(shown, 2) << "on the Wi-Fi card's line and beside the button";
        EXPECT_TRUE(beside);
    }
}

TEST_F(NetworkFormsWindow, HotspotStartsWithItsQrCode) {
    auto w = open();
    // The form starts from the stored hotspot's name.
    EXPECT_EQ(w->find("network.hotspot.ssid")->node.value, "Vyrn Laptop");
    // Too short: the platform's rule, no code.
    type_into(*w, "Hotspot password", "short");
    ASSERT_TRUE(w->click("Share QR"));
    ASSERT_TRUE(ends_showing(*w, "the hotspot password needs at least 8 characters"));
    EXPECT_FALSE(w->find("QR code"));

    type_into(*w, "Hotspot password", "-harbor");  // "short-harbor"
    ASSERT_TRUE(w->click("Share QR"));
    ASSERT_TRUE(w->run_until([&] { return w->find("QR code").has_value(); }));
    EXPECT_TRUE(shows(*w, "Scan to join. The QR code contains the hotspot password."));
    ASSERT_TRUE(pane(*w)->model().qr_payload());
    EXPECT_EQ(pane(*w)->model().qr_payload()->view(), "WIFI:T:WPA;S:Vyrn Laptop;P:short-harbor;;");

    ASSERT_TRUE(w->click("Apply and start"));
    ASSERT_TRUE(ends_showing(*w, "Hotspot is active."));
    const auto h = device_json()["network"]["hotspot"];
    EXPECT_TRUE(h["active"].get<bool>());
    EXPECT_EQ(h["ssid"], "Vyrn Laptop");
    EXPECT_EQ(h["password"], "short-harbor");
    EXPECT_TRUE(shows(*w, "Connected devices"));

    // What a phone's camera reads from the screen.
    const auto shot = root() / "hotspot.png";
    ASSERT_TRUE(w->screenshot(shot.string()));
    if (auto dir = window_test::shots_dir())
        std::filesystem::copy_file(shot, *dir / "network-hotspot-qr.png",
                                   std::filesystem::copy_options::overwrite_existing);
    if (!std::filesystem::exists("/usr/bin/zbarimg"))
        GTEST_SKIP() << "zbarimg (Debian: zbar-tools) is not installed; the QR code was not "
                        "decoded from the screen";
    const std::vector<std::string> args{"--quiet", "--raw", shot.string()};
    auto r = timedexec::run("/usr/bin/zbarimg", args, std::nullopt, 1 << 16, 20);
    ASSERT_TRUE(r);
    EXPECT_NE(r->stdout.find("WIFI:T:WPA;S:Vyrn Laptop;P:short-harbor;;"), std::string::npos)
        << r->stdout;
}

TEST_F(NetworkFormsWindow, ManualIpv4AndDnsAreAppliedAndABadAddressChangesNothing) {
    auto w = open();
    ASSERT_TRUE(w->click("Automatic IPv4", AccessibilityRole::Toggle));
    type_into(*w, "Address/prefix · e.g. 192.0.2.10/24", "192.0.2.300/24");
    type_into(*w, "Gateway", "192.0.2.1");
    type_into(*w, "DNS servers · comma-separated", "192.0.2.53, 9.9.9.9");
    ASSERT_TRUE(w->click("Apply IP settings"));
    ASSERT_TRUE(ends_showing(*w,
                             "IP settings were not applied: \"192.0.2.300/24\" is not an "
                             "IPv4 address with a prefix, such as 192.0.2.10/24"));
    auto before = sysbridge::network::connection_profile_settings(kWiredId);
    ASSERT_TRUE(before && before->ipv4);
    EXPECT_TRUE(before->ipv4->automatic);
    EXPECT_TRUE(before->ipv4->addresses.empty());

    ASSERT_TRUE(w->click("Address/prefix · e.g. 192.0.2.10/24", kField));
    w->key(vyrn_ui::Key::End);
    for (int i = 0; i < 6; ++i) w->key(vyrn_ui::Key::Backspace);
    w->type("10/24");
    w->settle();
    ASSERT_TRUE(w->click("Apply IP settings"));
    ASSERT_TRUE(ends_showing(*w, "Applied IP settings to Wired connection 1."));
    auto after = sysbridge::network::connection_profile_settings(kWiredId);
    ASSERT_TRUE(after && after->ipv4);
    EXPECT_FALSE(after->ipv4->automatic);
    EXPECT_EQ(after->ipv4->addresses, std::vector<std::string>{"192.0.2.10/24"});
    EXPECT_EQ(after->ipv4->gateway, "192.0.2.1");
    EXPECT_EQ(after->ipv4->dns, (std::vector<std::string>{"192.0.2.53", "9.9.9.9"}));
}

TEST_F(NetworkFormsWindow, SimPinUnlocksAndAWrongOneCountsDown) {
    auto w = open();
    // With VYRN_SHOTS_DIR set the pane is also rendered there in both themes, to look at.
    if (auto dir = window_test::shots_dir()) {
        w->screenshot((*dir / "network-dark.png").string());
        settings::Prefs prefs;
        prefs.appearance.theme = "Light";
        ASSERT_TRUE(prefs.save().has_value());
        auto light = open();
        light->screenshot((*dir / "network-light.png").string());
    }
    auto sim = [] { return device_json()["modem"]["sims"][0]; };
    type_into(*w, "SIM PIN", "0000");
    ASSERT_TRUE(w->click("Unlock SIM"));
    ASSERT_TRUE(ends_showing(*w, "Could not configure SIM: wrong PIN; 2 attempts left"));
    EXPECT_TRUE(sim()["locked"].get<bool>());
    // The PIN field is empty again, whatever the outcome.
    EXPECT_EQ(pane(*w)->model().mobile_pin()->get(), "");

    type_into(*w, "SIM PIN", "1234");
    ASSERT_TRUE(w->click("Unlock SIM"));
    ASSERT_TRUE(ends_showing(*w, "SIM unlocked."));
    EXPECT_FALSE(sim()["locked"].get<bool>());
    EXPECT_EQ(pane(*w)->model().mobile_pin()->get(), "");
}

TEST_F(NetworkFormsWindow, EnterpriseWifiConnectsWithAReadableCaFile) {
    const auto ca = root() / "northwind-ca.pem";
    write_file(ca, "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n");
    auto w = open();
    ASSERT_TRUE(w->click("Set up enterprise"));
    ASSERT_TRUE(w->run_until([&] { return w->find("Network name (SSID)", kField).has_value(); }));
    type_into(*w, "Network name (SSID)", "Northwind Corp");
    type_into(*w, "Username / identity", "alex");
    type_into(*w, "Enterprise Wi-Fi password", "corp-pass-9");
    // A relative path is refused before anything is sent.
    type_into(*w, "Absolute path to CA certificate", "northwind-ca.pem");
    ASSERT_TRUE(w->click("Save and connect"));
    ASSERT_TRUE(ends_showing(*w,
                             "Could not configure enterprise Wi-Fi: the CA certificate path "
                             "must be absolute (\"northwind-ca.pem\" is not)"));
    EXPECT_FALSE(wifi_network("Northwind Corp")["connected"].get<bool>());
    EXPECT_EQ(pane(*w)->model().enterprise_password()->get(), "");

    ASSERT_TRUE(w->click("Absolute path to CA certificate", kField));
    w->key(vyrn_ui::Key::Home);
    w->type(root().string() + "/");
    type_into(*w, "Enterprise Wi-Fi password", "corp-pass-9");
    ASSERT_TRUE(w->click("Save and connect"));
    ASSERT_TRUE(ends_showing(*w, "Enterprise Wi-Fi connected."));
    EXPECT_TRUE(wifi_network("Northwind Corp")["connected"].get<bool>());
    EXPECT_EQ(pane(*w)->model().enterprise_password()->get(), "");
    bool saved = false;
    const device::Json d = device_json();
    for (const auto& p : d["network"]["profiles"])
        if (p.contains("enterprise")) {
            saved = true;
            EXPECT_EQ(p["enterprise"]["ca_certificate"], ca.string());
            EXPECT_EQ(p["enterprise"]["phase2"], "mschapv2");
            EXPECT_EQ(p["enterprise"]["method"], "peap");
        }
    EXPECT_TRUE(saved);
}

TEST_F(NetworkFormsWindow, DiagnosticsRunOffTheUiThreadAndShowTheirReport) {
    auto w = open();
    ASSERT_TRUE(w->click("Run diagnostics"));
    // The click returns before the report: it is read on the pane's job.
    ASSERT_TRUE(w->run_until([&] { return shows(*w, "192.168.1.1, 9.9.9.9"); }));
    EXPECT_TRUE(shows(*w, "NetworkManager"));
    EXPECT_TRUE(shows(*w, "Gateway"));
}

// The sign-in page of a captive portal opens through the desktop portal (a fake one on a private
// session bus); an address that is not a web address never reaches the bus.
TEST_F(NetworkFormsWindow, CaptivePortalSignInOpensOnlyAWebAddress) {
    portalkit_xdg::testing::PrivateSessionBus bus;
    if (bus.address().empty()) GTEST_SKIP() << bus.reason();
    env_.set("DBUS_SESSION_BUS_ADDRESS", bus.address());
    portalkit_xdg::testing::FakePortal portal(bus.address(), 0, {});
    ASSERT_TRUE(portal.ready());
    edit_device([](device::Json& d) {
        auto& net = d["network"];
        net["wired"]["cable"] = false;
        for (auto& n : net["wifi"]["networks"]) n["connected"] = n["ssid"] == "Cafe Corner";
    });
    auto w = open();
    ASSERT_TRUE(shows(*w, "Sign-in required"));
    ASSERT_TRUE(w->click("Open sign-in page"));
    ASSERT_TRUE(w->run_until([&] { return portal.calls() == 1; }));
    EXPECT_EQ(portal.last_member(), "OpenURI");
    EXPECT_EQ(portal.last_text(), "http://portal.example.net/login");
    ASSERT_TRUE(idle(*w));
    EXPECT_FALSE(pane(*w)->model().status_line());

    ASSERT_TRUE(device::store()
                    .update([](device::Json& d) {
                        d["network"]["captive_portal_uri"] = "file:///etc/passwd";
                    })
                    .has_value());
    ASSERT_TRUE(w->click("Open sign-in page"));
    ASSERT_TRUE(ends_showing(*w,
                             "Could not open network sign-in: bad url: only http and https "
                             "addresses can be opened"));
    EXPECT_EQ(portal.calls(), 1);
}

}  // namespace
