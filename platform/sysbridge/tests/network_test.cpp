/*
 * Tests the Wi-Fi, wired, hotspot, VPN, mobile and saved-profile calls against the simulated
 * device document. After a change the tests confirm the effect through another call or in the
 * document itself, and for refusals they check the error text and that nothing was altered. The
 * areas share state: airplane mode reaches the radios, forgetting a profile drops its connection,
 * and connectivity follows whichever links are up. Steps within a test build on the state left by
 * earlier ones, so their order matters.
 */
#include <functional>
#include <sysbridge/network.hpp>

#include "device_fixture.hpp"

namespace sysbridge::network {
namespace {

using device::Json;
using Call = std::function<std::optional<std::string>()>;  // the error text, if any

// The calls return results with different value types. Reducing each to its optional error text
// lets them share one function type and sit in one table.
template <class R>
std::optional<std::string> err(const R& r) {
    // Only the outcome counts here, not the value: a successful get_wifi() that says false still
    // gives nullopt.
    if (r) return std::nullopt;
    return r.error();
}

class NetworkTest : public sysbridge::testing::DeviceTest {
  protected:
    // The pointer refers into the caller's list and is valid only while that list lives. Passing a
    // temporary list works as long as the result is used within the same expression.
    const WifiNetwork* find(const std::vector<WifiNetwork>& list, std::string_view name) {
        for (const auto& n : list)
            if (n.name == name) return &n;
        return nullptr;
    }
    // Returns the id of the first profile with this name, or an empty string if there is none,
    // which the tests use to tell whether a profile was saved.
    std::string profile_id(std::string_view name) {
        auto profiles = list_saved_network_profiles();
        for (const auto& p : *profiles)
            if (p.name == name) return p.connection_id;
        return {};
    }
};

TEST_F(NetworkTest, EveryCallFailsWithItsConfiguredFaultAndChangesNothing) {
    const std::string wired_id = "2f6c1a0e-7d61-4b8a-9d5e-1c0b6f3a9e01";
    // Each name doubles as the fault key after "network.", so it has to match the operation
    // exactly. The arguments are plausible ones, since the fault should be the reason for the
    // failure.
    const std::vector<std::pair<std::string, Call>> calls = {
        {"list_wifi_networks", [] { return err(list_wifi_networks()); }},
        {"list_saved_network_profiles", [] { return err(list_saved_network_profiles()); }},
        {"list_hotspot_clients", [] { return err(list_hotspot_clients()); }},
        {"list_vpn_connections", [] { return err(list_vpn_connections()); }},
        {"get_wired", [] { return err(get_wired()); }},
        {"get_radio_state", [] { return err(get_radio_state()); }},
        {"get_wifi", [] { return err(get_wifi()); }},
        {"get_connectivity", [] { return err(get_connectivity()); }},
        {"connection_profile_settings", [&] { return err(connection_profile_settings(wired_id)); }},
        {"connection_diagnostics", [] { return err(connection_diagnostics()); }},
        {"captive_portal_uri", [] { return err(captive_portal_uri()); }},
        {"set_wifi", [] { return err(set_wifi(false)); }},
        {"set_wired", [] { return err(set_wired(false)); }},
        {"set_airplane_mode", [] { return err(set_airplane_mode(true)); }},
        {"set_hotspot", [] { return err(set_hotspot(true)); }},
        {"set_mobile_broadband", [] { return err(set_mobile_broadband(true)); }},
        {"set_vpn_connection", [] { return err(set_vpn_connection("Office VPN", true)); }},
        {"connect_wifi", [] { return err(connect_wifi("Cafe Corner", std::nullopt)); }},
        {"set_network_autoconnect", [&] { return err(set_network_autoconnect(wired_id, false)); }},
        {"forget_network_profile", [&] { return err(forget_network_profile(wired_id)); }},
        {"configure_hotspot",
         [] {
             return err(configure_hotspot({"Spot", "password1", 0}));
         }},
        {"configure_ipv4",
         [&] {
             return err(configure_ipv4(wired_id, {true, {}, std::nullopt, {}}));
         }},
        {"configure_connection_policy_patch",
         [&] {
             return err(configure_connection_policy_patch(wired_id,
                                                          ConnectionPolicyPatch{1, 255, {}, {}}));
         }},
        {"create_mobile_profile", [] { return err(create_mobile_profile("Carrier", "internet")); }},
    };
    for (const auto& [op, call] : calls) {
        SCOPED_TRACE(op);
        set_fault("network." + op, "simulated failure of " + op);
        // Taken after the fault is set, because the fault is itself stored in the device document
        // and would otherwise show up as a change.
        std::string before = file_bytes();
        auto e = call();
        ASSERT_TRUE(e.has_value());
        EXPECT_EQ(*e, "simulated failure of " + op);
        EXPECT_EQ(file_bytes(), before);
        // Removes just this fault, so that the next row starts without leftovers.
        edit([&](Json& d) { d["faults"].erase("network." + op); });
        // Without the fault the same call gets past the fault check.
        auto again = call();
        // The second call may succeed or fail for a reason of its own, since earlier rows have
        // really changed the device by now, for example by switching Wi-Fi off. Only the fault's
        // own text is ruled out.
        if (again) {
            EXPECT_NE(*again, "simulated failure of " + op);
        }
    }
}

TEST_F(NetworkTest, EnterpriseConnectHonoursItsFault) {
    std::string ca = (tmp.dir() / "ca.pem").string();
    // The certificate file has to exist: a path that cannot be read is refused for that reason, as
    // the EnterpriseWifi test shows, and this test wants the fault to be the cause.
    std::ofstream(ca) << "-----BEGIN CERTIFICATE-----\n";
    set_fault("network.connect_enterprise_wifi", "RADIUS server unreachable");
    EnterpriseWifiConfig c{"Work", "Northwind Corp", "alex", std::nullopt, ca, 0, "mschapv2", {},
                           {}};
    EXPECT_FAILS_UNCHANGED(connect_enterprise_wifi(c, "secret"), "RADIUS server unreachable");
}

TEST_F(NetworkTest, WifiListReportsStateSecurityAndSignal) {
    auto list = list_wifi_networks();
    ASSERT_TRUE(list.has_value()) << list.error();
    ASSERT_EQ(list->size(), 6u);
    EXPECT_EQ(list->front().name, "Harbor Home");  // the connected one leads
    struct Row {
        const char* name;
        bool secured;
        std::uint8_t state;
        std::optional<std::uint8_t> kind;
        std::uint8_t bucket;
    };
    // The kind is empty for the open networks and also for "Northwind Corp", which is secured. An
    // empty kind therefore does not mean that a network is open; the secured flag has to be read
    // for that.
    for (const Row& r : {Row{"Harbor Home", true, 1, 0, 3}, Row{"Harbor Home 5G", true, 0, 1, 2},
                         Row{"Cafe Corner", false, 0, std::nullopt, 1},
                         Row{"Northwind Corp", true, 0, std::nullopt, 2},
                         Row{"Library Guest", false, 0, std::nullopt, 0}}) {
        SCOPED_TRACE(r.name);
        const WifiNetwork* n = find(*list, r.name);
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->secured, r.secured);
        EXPECT_EQ(n->connection_state, r.state);
        EXPECT_EQ(n->security_kind, r.kind);
        EXPECT_EQ(n->signal_bucket, r.bucket);
    }
    // With Wi-Fi off the list is empty but the call still succeeds.
    ASSERT_TRUE(set_wifi(false).has_value());
    EXPECT_TRUE(list_wifi_networks()->empty());
    // The dereference reads the answer itself. Without it the check would only ask whether the
    // call worked.
    EXPECT_FALSE(*get_wifi());
}

TEST_F(NetworkTest, ConnectWifiCases) {
    struct Case {
        const char* name;
        std::optional<std::string_view> password;
        const char* error;  // nullptr: success
    };
    // The rows run in order on the same device. "Harbor Home 5G" fails without a password and with
    // a wrong one, then connects and takes over from "Harbor Home". That is what makes the later
    // return to "Harbor Home" a real reconnection.
    const Case cases[] = {
        {"Nowhere", std::nullopt, "is not in range"},
        {"Harbor Home 5G", std::nullopt, "a password is needed"},
        {"Harbor Home 5G", "wrong-password", "was not accepted"},
        {"Northwind Corp", "x", "enterprise"},
        {"Harbor Home 5G", "lighthouse-42", nullptr},
        {"Harbor Home", std::nullopt, nullptr},  // saved secret
        {"Cafe Corner", std::nullopt, nullptr},  // open
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.error) {
            EXPECT_FAILS_UNCHANGED(connect_wifi(c.name, c.password), c.error);
            continue;
        }
        auto r = connect_wifi(c.name, c.password);
        ASSERT_TRUE(r.has_value()) << r.error();
        auto list = *list_wifi_networks();
        int connected = 0;
        // The state is 1 for the connected network and 0 for the others, so a sum of 1 also proves
        // that the previous connection was dropped.
        for (const auto& n : list) connected += n.connection_state;
        EXPECT_EQ(connected, 1);
        EXPECT_EQ(find(list, c.name)->connection_state, 1);
        EXPECT_FALSE(profile_id(c.name).empty()) << "a profile is saved on success";
    }
    // The typed password never lands in the device file.
    EXPECT_EQ(file_bytes().find("wrong-password"), std::string::npos);
}

TEST_F(NetworkTest, OpenNetworkWithPortalAsksForSignIn) {
    // No portal is reported at first, before the café network is joined.
    EXPECT_FALSE(captive_portal_uri().has_value());
    // The wired link goes down first, so that connectivity is judged by the café network. The
    // diagnostics below then name the wireless device.
    ASSERT_TRUE(set_wired(false).has_value());
    ASSERT_TRUE(connect_wifi("Cafe Corner", std::nullopt).has_value());
    EXPECT_EQ(*get_connectivity(), kConnectivitySignInRequired);
    EXPECT_EQ(*captive_portal_uri(), "http://portal.example.net/login");
    auto diag = connection_diagnostics();
    ASSERT_TRUE(diag.has_value());
    EXPECT_EQ(diag->device, "wlp1s0");
    EXPECT_EQ(diag->connectivity, kConnectivitySignInRequired);
    // Now both links are down. The diagnostics still succeed, but with no device and an empty DNS
    // list.
    ASSERT_TRUE(set_wifi(false).has_value());
    EXPECT_EQ(*get_connectivity(), kConnectivityOffline);
    diag = connection_diagnostics();
    ASSERT_TRUE(diag.has_value());
    EXPECT_FALSE(diag->device.has_value());
    EXPECT_TRUE(diag->dns.empty());
    // With the service stopped the two calls differ: the diagnostics fail, while the connectivity
    // call still answers, with "not checked".
    edit([](Json& d) { d["network"]["service_state"] = "stopped"; });
    EXPECT_FALSE(connection_diagnostics().has_value());
    EXPECT_EQ(*get_connectivity(), kConnectivityNotChecked);
}

TEST_F(NetworkTest, HotspotValidationAndPayload) {
    // A null error marks a configuration that must be accepted. A null payload on such a row means
    // that a payload must exist but its text is not compared.
    struct Case {
        HotspotConfiguration c;
        const char* error;
        const char* payload;
    };
    // The rows sit on the limits: a name of 33 bytes is refused and one of 32 accepted, and a
    // password of 64 characters is one over the maximum. Bands 0 to 2 occur in accepted rows and 3
    // is refused. The length minimum does not apply to an empty password, which gives an open
    // hotspot and a "nopass" payload.
    const Case cases[] = {
        {{"", "password1", 0}, "network name", nullptr},
        {{std::string(33, 'a'), "password1", 0}, "32 bytes", nullptr},
        {{std::string(32, 'a'), "password1", 0}, nullptr, nullptr},
        {{"Spot", "short", 0}, "at least 8", nullptr},
        {{"Spot", std::string(64, 'p'), 0}, "at most 63", nullptr},
        {{"Spot", "pass\nword", 0}, "printable", nullptr},
        {{"Spot", "password1", 3}, "band", nullptr},
        {{"Spot", "", 1}, nullptr, "WIFI:T:nopass;S:Spot;;"},
        {{"My;Spot", "pa:ss\"w,o\\rd", 2},
         nullptr,
         "WIFI:T:WPA;S:My\\;Spot;P:pa\\:ss\\\"w\\,o\\\\rd;;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.c.ssid + " / " + c.c.password);
        // validate(), qr_payload() and configure_hotspot() have to agree, so that a configuration
        // that cannot be applied never yields a code to scan. Accepted rows are not applied to the
        // device here.
        auto v = c.c.validate();
        auto p = c.c.qr_payload();
        if (c.error) {
            ASSERT_FALSE(v.has_value());
            EXPECT_NE(v.error().find(c.error), std::string::npos) << v.error();
            EXPECT_FALSE(p.has_value());
            EXPECT_FAILS_UNCHANGED(configure_hotspot(c.c), c.error);
        } else {
            EXPECT_TRUE(v.has_value());
            ASSERT_TRUE(p.has_value());
            // Semicolon, colon, comma, double quote and backslash delimit or escape fields in the
            // payload, so each gets a backslash in front: My;Spot becomes My\;Spot, and the
            // password's single backslash becomes two.
            if (c.payload) {
                EXPECT_EQ(*p, c.payload);
            }
        }
    }
}

TEST_F(NetworkTest, HotspotStartsStopsAndListsClients) {
    EXPECT_TRUE(list_hotspot_clients()->empty());
    // Configuring also starts the hotspot: it is active right after this call, without
    // set_hotspot(true).
    ASSERT_TRUE(configure_hotspot({"Laptop Spot", "sharing-1234", 2}).has_value());
    EXPECT_TRUE(get_radio_state()->hotspot_active);
    auto clients = *list_hotspot_clients();
    ASSERT_EQ(clients.size(), 2u);
    EXPECT_EQ(clients[0].signal, -48);
    // A client's signal can be missing, so it is an optional and not a number with a special
    // value.
    EXPECT_FALSE(clients[1].signal.has_value());
    EXPECT_EQ(doc()["network"]["hotspot"]["band"], 2);
    ASSERT_TRUE(set_hotspot(false).has_value());
    EXPECT_TRUE(list_hotspot_clients()->empty());
    ASSERT_TRUE(set_hotspot(true).has_value());  // keeps the stored configuration
    EXPECT_EQ(doc()["network"]["hotspot"]["ssid"], "Laptop Spot");
    // Turned off and left without a stored name, the hotspot has nothing to start from, so
    // switching it on is refused.
    edit([](Json& d) {
        d["network"]["hotspot"]["active"] = false;
        d["network"]["hotspot"]["ssid"] = "";
    });
    EXPECT_FAILS_UNCHANGED(set_hotspot(true), "not configured");
}

TEST_F(NetworkTest, AirplaneModeBlocksRadios) {
    ASSERT_TRUE(set_airplane_mode(true).has_value());
    auto radio = *get_radio_state();
    EXPECT_EQ(radio.airplane_mode, 1);
    EXPECT_EQ(radio.mobile_broadband_enabled, 0);
    EXPECT_FALSE(*get_wifi());
    // Bluetooth is kept in another section of the document, so the effect of airplane mode on it
    // is read there directly.
    EXPECT_FALSE(doc()["bluetooth"]["adapter"]["powered"].get<bool>());
    // While airplane mode is on, each radio refuses to be switched on by itself; the mode has to
    // be left first.
    EXPECT_FAILS_UNCHANGED(set_wifi(true), "airplane mode");
    EXPECT_FAILS_UNCHANGED(set_mobile_broadband(true), "airplane mode");
    EXPECT_FAILS_UNCHANGED(set_hotspot(true), "airplane mode");
    ASSERT_TRUE(set_airplane_mode(false).has_value());
    // Wi-Fi and mobile broadband are switched on explicitly after the mode ends. The test makes no
    // claim that they come back by themselves.
    ASSERT_TRUE(set_wifi(true).has_value());
    ASSERT_TRUE(set_mobile_broadband(true).has_value());
    EXPECT_EQ(get_radio_state()->mobile_broadband_enabled, 1);
}

TEST_F(NetworkTest, WiredPortAndItsAbsence) {
    // The first dereference takes the call's result, the second layer says whether the device has
    // a wired port at all.
    auto w = *get_wired();
    ASSERT_TRUE(w.has_value());
    EXPECT_TRUE(w->enabled);
    EXPECT_EQ(w->connection_name, "Wired connection 1");
    ASSERT_TRUE(set_wired(false).has_value());
    w = *get_wired();
    // A disabled port is still reported as present, only without a connection name.
    EXPECT_FALSE(w->enabled);
    EXPECT_FALSE(w->connection_name.has_value());
    edit([](Json& d) { d["network"]["wired"]["present"] = false; });
    // For a device without the port, reading succeeds with an empty value, while trying to switch
    // it on is an error.
    EXPECT_FALSE(get_wired()->has_value());
    EXPECT_FAILS_UNCHANGED(set_wired(true), "wired networking is unavailable on this device");
}

TEST_F(NetworkTest, VpnConnections) {
    ASSERT_TRUE(set_vpn_connection("Office VPN", true).has_value());
    EXPECT_TRUE(list_vpn_connections()->at(0).active);
    ASSERT_TRUE(set_vpn_connection("Office VPN", false).has_value());
    EXPECT_FALSE(list_vpn_connections()->at(0).active);
    EXPECT_FAILS_UNCHANGED(set_vpn_connection("Home VPN", true), "does not exist");
    // With both the wired link and Wi-Fi down there is nothing for the VPN to run over, so a name
    // that worked above is now refused.
    ASSERT_TRUE(set_wired(false).has_value());
    ASSERT_TRUE(set_wifi(false).has_value());
    EXPECT_FAILS_UNCHANGED(set_vpn_connection("Office VPN", true), "without a network connection");
}

TEST_F(NetworkTest, SavedProfilesAutoconnectAndForget) {
    auto profiles = *list_saved_network_profiles();
    ASSERT_EQ(profiles.size(), 3u);
    EXPECT_EQ(profiles[0].connection_type, kEthernetType);
    EXPECT_EQ(profiles[1].connection_type, kWirelessType);
    std::string home = profile_id("Harbor Home");
    ASSERT_TRUE(set_network_autoconnect(home, false).has_value());
    // Index 1 is "Harbor Home": the list starts with the Ethernet profile and the wireless ones
    // follow.
    EXPECT_FALSE(list_saved_network_profiles()->at(1).autoconnect);
    ASSERT_TRUE(forget_network_profile(home).has_value());
    EXPECT_EQ(list_saved_network_profiles()->size(), 2u);
    // Forgetting the profile in use also ends its connection. The network itself remains in the
    // Wi-Fi list, so find() still returns it.
    EXPECT_EQ(find(*list_wifi_networks(), "Harbor Home")->connection_state, 0);
    // The id was copied into a string beforehand, so it can be tried again after its profile is
    // gone.
    EXPECT_FAILS_UNCHANGED(forget_network_profile(home), "does not exist");
    EXPECT_FAILS_UNCHANGED(set_network_autoconnect("no-such-id", true), "does not exist");
    EXPECT_FALSE(connection_profile_settings("no-such-id").has_value());
}

TEST_F(NetworkTest, ProfileSettingsAndIpv4) {
    std::string wired = profile_id("Wired connection 1");
    auto s = *connection_profile_settings(wired);
    ASSERT_TRUE(s.ipv4.has_value());
    EXPECT_TRUE(s.ipv4->automatic);
    EXPECT_EQ(s.proxy.kind, ProxySetting::Kind::None);
    EXPECT_EQ(s.metered, 0);

    struct Case {
        Ipv4Configuration c;
        const char* error;
    };
    // An address needs a prefix of at most 32 and octets of at most 255, so /33 and 300 are
    // refused. The gateway must be an address, and a DNS server may not be a host name. The last
    // row shows that several addresses are allowed and that an IPv6 DNS server is accepted too.
    const Case cases[] = {
        {{false, {}, std::nullopt, {}}, "at least one address"},
        {{false, {"192.0.2.10"}, std::nullopt, {}}, "with a prefix"},
        {{false, {"192.0.2.10/33"}, std::nullopt, {}}, "with a prefix"},
        {{false, {"192.0.2.300/24"}, std::nullopt, {}}, "with a prefix"},
        {{false, {"192.0.2.10/24"}, "gateway", {}}, "gateway"},
        {{false, {"192.0.2.10/24"}, "192.0.2.1", {"dns.example"}}, "DNS server"},
        {{false, {"192.0.2.10/24", "198.51.100.7/25"}, "192.0.2.1", {"9.9.9.9", "2620:fe::fe"}},
         nullptr},
    };
    for (const Case& c : cases) {
        if (c.error) {
            EXPECT_FAILS_UNCHANGED(configure_ipv4(wired, c.c), c.error);
            continue;
        }
        ASSERT_TRUE(configure_ipv4(wired, c.c).has_value());
        // Read back through the settings call, so the check covers what was stored and not merely
        // that the change was accepted.
        auto now = connection_profile_settings(wired)->ipv4;
        ASSERT_TRUE(now.has_value());
        EXPECT_FALSE(now->automatic);
        EXPECT_EQ(now->addresses, c.c.addresses);
        EXPECT_EQ(now->gateway, c.c.gateway);
        EXPECT_EQ(now->dns, c.c.dns);
    }
    // An automatic configuration with no addresses is valid, so only the unknown id can cause this
    // error.
    EXPECT_FAILS_UNCHANGED(configure_ipv4("no-such-id", {true, {}, std::nullopt, {}}),
                           "does not exist");
    // A profile without an IPv4 section can still be read, with the value empty, but a change to
    // it is refused even though the same kind of configuration is otherwise valid.
    edit([&](Json& d) { d["network"]["profiles"][0].erase("ipv4"); });
    EXPECT_FALSE(connection_profile_settings(wired)->ipv4.has_value());
    EXPECT_FAILS_UNCHANGED(configure_ipv4(wired, {true, {}, std::nullopt, {}}),
                           "cannot be changed");
}

TEST_F(NetworkTest, PolicyPatch) {
    std::string cafe = profile_id("Cafe Corner");
    // The settings are passed along inside each patch. They are read again after each of the first
    // two patches, so that the next one carries them as they then stand.
    auto s = *connection_profile_settings(cafe);
    EXPECT_EQ(s.proxy.kind, ProxySetting::Kind::Url);
    EXPECT_EQ(s.metered, 1);
    EXPECT_EQ(s.mac_policy, 1);

    // Changes one field only: metered goes from 1 to 2, the MAC policy stays at 1, and the default
    // proxy patch leaves the URL alone.
    ASSERT_TRUE(
        configure_connection_policy_patch(cafe, {2, kUnknownOrUnchanged, {}, s}).has_value());
    s = *connection_profile_settings(cafe);
    EXPECT_EQ(s.metered, 2);
    EXPECT_EQ(s.mac_policy, 1);  // unchanged
    EXPECT_EQ(s.proxy.kind, ProxySetting::Kind::Url);

    // The reverse case. The 0 for the MAC policy is a real value, not a sign for "leave it", and
    // takes the policy from 1 to 0.
    ConnectionPolicyPatch set_proxy{
        kUnknownOrUnchanged, 0, {ProxyPatch::Kind::Set, "https://proxy.example/wpad.dat"}, s};
    ASSERT_TRUE(configure_connection_policy_patch(cafe, set_proxy).has_value());
    s = *connection_profile_settings(cafe);
    EXPECT_EQ(s.proxy.url, "https://proxy.example/wpad.dat");
    EXPECT_EQ(s.mac_policy, 0);

    // A default proxy patch keeps the proxy, so removing it needs an explicit Clear, after which
    // the kind is None.
    ASSERT_TRUE(
        configure_connection_policy_patch(cafe, {255, 255, {ProxyPatch::Kind::Clear, ""}, s})
            .has_value());
    EXPECT_EQ(connection_profile_settings(cafe)->proxy.kind, ProxySetting::Kind::None);

    // Each of these patches breaks one rule: a metered value of 7, a MAC policy of 9, then a file
    // URL where an https one was accepted above.
    EXPECT_FAILS_UNCHANGED(configure_connection_policy_patch(cafe, {7, 255, {}, s}), "metered");
    EXPECT_FAILS_UNCHANGED(configure_connection_policy_patch(cafe, {255, 9, {}, s}), "MAC");
    EXPECT_FAILS_UNCHANGED(configure_connection_policy_patch(
                               cafe, {255, 255, {ProxyPatch::Kind::Set, "file:///etc/passwd"}, s}),
                           "proxy URL");
    EXPECT_FAILS_UNCHANGED(configure_connection_policy_patch("nope", {1, 255, {}, s}),
                           "does not exist");
    // A proxy mode that the code does not know is reported as Unreadable and not as None, so a
    // caller can tell it from a profile that has no proxy.
    edit([&](Json& d) { d["network"]["profiles"][2]["proxy"] = Json{{"mode", "pac-script"}}; });
    EXPECT_EQ(connection_profile_settings(cafe)->proxy.kind, ProxySetting::Kind::Unreadable);
}

TEST_F(NetworkTest, MobileProfiles) {
    ASSERT_TRUE(create_mobile_profile("Tidewave", "internet.tidewave").has_value());
    EXPECT_EQ(doc()["network"]["mobile_broadband"]["profiles"][0]["apn"], "internet.tidewave");
    // The access point differs from the first profile's, so it is the name alone that must be
    // unique.
    EXPECT_FAILS_UNCHANGED(create_mobile_profile("Tidewave", "other"), "already exists");
    // A name made up of blanks counts as no name.
    EXPECT_FAILS_UNCHANGED(create_mobile_profile("  ", "apn"), "needs a name");
    EXPECT_FAILS_UNCHANGED(create_mobile_profile("X", ""), "access point name");
    EXPECT_FAILS_UNCHANGED(create_mobile_profile("X", "has space"),
                           "not a valid access point name");
    // Both calls below would otherwise be valid, so the missing modem is the only possible reason
    // for the errors.
    edit([](Json& d) { d["network"]["mobile_broadband"]["available"] = false; });
    EXPECT_FAILS_UNCHANGED(create_mobile_profile("Y", "apn"), "no mobile broadband modem");
    EXPECT_FAILS_UNCHANGED(set_mobile_broadband(true), "no mobile broadband modem");
}

TEST_F(NetworkTest, EnterpriseWifi) {
    std::string ca = (tmp.dir() / "ca.pem").string();
    std::ofstream(ca) << "-----BEGIN CERTIFICATE-----\n";
    // Builds a complete configuration, so that each check below spells out only the part it
    // varies. No client certificate is filled in.
    auto cfg = [&](std::string ca_path, std::uint8_t eap = 0, std::string ssid = "Northwind Corp") {
        return EnterpriseWifiConfig{"Work",     ssid, "alex", std::nullopt, ca_path, eap,
                                    "mschapv2", {},   {}};
    };
    EXPECT_FAILS_UNCHANGED(connect_enterprise_wifi(cfg(""), "pw"),
                           "a CA certificate is required for enterprise Wi-Fi");
    // A relative path gets the same answer as no path at all, even though a file of that name
    // exists in the test's directory. An absolute path to a missing file gets a different error,
    // "cannot be read".
    EXPECT_FAILS_UNCHANGED(connect_enterprise_wifi(cfg("ca.pem"), "pw"),
                           "a CA certificate is required");
    EXPECT_FAILS_UNCHANGED(connect_enterprise_wifi(cfg((tmp.dir() / "missing.pem").string()), "pw"),
                           "cannot be read");
    EXPECT_FAILS_UNCHANGED(connect_enterprise_wifi(cfg(ca), ""), "needs a password");
    // With EAP value 2 the empty password is not what is complained about; this method asks for a
    // client certificate instead.
    EXPECT_FAILS_UNCHANGED(connect_enterprise_wifi(cfg(ca, 2), ""), "client certificate");
    // The two names separate the causes: "Harbor Home" is in range but is not an enterprise
    // network, while "Elsewhere" is not in the list at all.
    EXPECT_FAILS_UNCHANGED(connect_enterprise_wifi(cfg(ca, 0, "Harbor Home"), "pw"),
                           "not an enterprise");
    EXPECT_FAILS_UNCHANGED(connect_enterprise_wifi(cfg(ca, 0, "Elsewhere"), "pw"), "not in range");
    ASSERT_TRUE(connect_enterprise_wifi(cfg(ca), "hunter2-secret").has_value());
    EXPECT_EQ(find(*list_wifi_networks(), "Northwind Corp")->connection_state, 1);
    // The profile is saved under the configuration's own name, "Work", which differs from the
    // network name "Northwind Corp" used to look up the connection.
    std::string id = profile_id("Work");
    ASSERT_FALSE(id.empty());
    // The password was accepted for the connection but must not be written to the device file.
    EXPECT_EQ(file_bytes().find("hunter2-secret"), std::string::npos);
}

}  // namespace
}  // namespace sysbridge::network
