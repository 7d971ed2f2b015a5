/*
 * Reads and changes the machine's network settings, from Wi-Fi, wired and hotspot to VPN and saved
 * profiles, through NetworkManager or on a simulated device kept as a JSON document. A call that
 * takes a configuration checks it first, then asks use_networkmanager: an error ends the call,
 * true leads to NetworkManager, false to a callback on the document. Reads use read_op and changes
 * update_op, except the two Wi-Fi sign-ins, which use the store directly to wait before writing.
 * The callbacks share the "network" object, where joining Wi-Fi or starting the hotspot first
 * disconnects the other Wi-Fi networks.
 */
#include <arpa/inet.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <random>
#include <sysbridge/network.hpp>
#include <sysbridge/networkmanager.hpp>
#include <textutil/textutil.hpp>

#include "device_call.hpp"
#include "route.hpp"

namespace sysbridge::network {

using detail::bool_or;
using detail::find_by;
using detail::Json;
using detail::opt_str;
using detail::read_op;
using detail::str_or;
using detail::update_op;
using Status = std::expected<void, std::string>;

namespace {

// How long the simulated device takes to join a network; NetworkManager's own calls are not
// delayed by it.
constexpr auto kWifiConnectTime = std::chrono::milliseconds(400);
constexpr auto kEnterpriseConnectTime = std::chrono::milliseconds(500);

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// The writable form creates "network" when it is missing, while the const form throws, since a
// read cannot add to the document.
Json& net(Json& d) { return d["network"]; }
const Json& net(const Json& d) { return d.at("network"); }

// Gives a kind for the password-based types. Others, "open" and "8021x" among them, have none, so
// a caller needs the separate secured flag to tell those two apart.
std::optional<std::uint8_t> security_kind(const std::string& security) {
    if (security == "wpa2" || security == "wpa") return 0;
    if (security == "wpa3") return 1;
    return std::nullopt;
}

// A document that does not say whether there is an adapter counts as having one.
bool wifi_present(const Json& d) { return bool_or(net(d).at("wifi"), "present", true); }

bool any_wifi_connected(const Json& d) {
    for (const auto& n : net(d).at("wifi").at("networks"))
        if (bool_or(n, "connected")) return true;
    return false;
}

// The first connected network, or null. The pointer leads into the document, so it is good only
// while the callback runs and the list is not changed.
const Json* connected_wifi(const Json& d) {
    for (const auto& n : net(d).at("wifi").at("networks"))
        if (bool_or(n, "connected")) return &n;
    return nullptr;
}

bool wired_up(const Json& d) {
    // value() returns a copy, which this reference keeps alive to the end of the function. Without
    // a "wired" entry the empty object makes each flag false.
    const Json& w = net(d).value("wired", Json::object());
    // The port carries traffic only with all three: the hardware exists, it is switched on and a
    // cable is plugged in.
    return bool_or(w, "present") && bool_or(w, "enabled") && bool_or(w, "cable");
}

// Run before a network is marked connected, so that at most one is, and when the radio is switched
// off or given to the hotspot.
void disconnect_all_wifi(Json& d) {
    for (auto& n : net(d)["wifi"]["networks"]) n["connected"] = false;
}

std::string new_connection_id() {
    // One generator per thread, so no lock is needed. The shift binds before the exclusive or: the
    // process id goes into the upper half of the seed, above the 32 random bits.
    static thread_local std::mt19937_64 rng{std::random_device{}() ^
                                            static_cast<std::uint64_t>(::getpid()) << 32};
    std::uint64_t a = rng(), b = rng();
    // Version 4, variant 1 UUID.
    a = (a & 0xffffffffffff0fffULL) | 0x0000000000004000ULL;
    // Clears the top two bits and sets them to binary 10, so the fourth group starts with 8, 9, a
    // or b. The line before does the same for the digit 4 that opens the third group.
    b = (b & 0x3fffffffffffffffULL) | 0x8000000000000000ULL;
    // The first number gives the groups of 8, 4 and 4 digits (32, 16 and 16 bits), the second
    // those of 4 and 12 (16 and 48 bits).
    return fmt::format("{:08x}-{:04x}-{:04x}-{:04x}-{:012x}", a >> 32, (a >> 16) & 0xffff,
                       a & 0xffff, b >> 48, b & 0xffffffffffffULL);
}

Json* find_profile(Json& d, std::string_view id) { return find_by(net(d)["profiles"], "id", id); }

// Finds the Wi-Fi profile for a network name, or null. A profile without an "ssid" is matched by
// its own name, the same fallback that forgetting a profile uses.
Json* wifi_profile_for(Json& d, std::string_view ssid) {
    for (auto& p : net(d)["profiles"])
        if (str_or(p, "type") == kWirelessType && str_or(p, "ssid", str_or(p, "name")) == ssid)
            return &p;
    return nullptr;
}

// The name and the SSID are separate because an enterprise profile can be called something else
// than its network. "secret_saved" is left out here; the callers set it once the sign-in has gone
// through.
Json new_wifi_profile(std::string_view name, std::string_view ssid) {
    return Json{{"id", new_connection_id()},
                {"name", std::string(name)},
                {"type", std::string(kWirelessType)},
                {"ssid", std::string(ssid)},
                {"autoconnect", true},
                {"ipv4",
                 {{"automatic", true},
                  {"addresses", Json::array()},
                  {"gateway", nullptr},
                  {"dns", Json::array()}}},
                {"proxy", {{"mode", "none"}}},
                {"metered", 0},
                {"mac_policy", 2}};
}

std::string unknown_profile(std::string_view id) {
    return fmt::format("connection profile \"{}\" does not exist", id);
}

bool valid_ipv4(const std::string& text) {
    in_addr a{};
    // inet_pton takes the full dotted form and nothing shorter, so "10.1" is refused.
    return ::inet_pton(AF_INET, text.c_str(), &a) == 1;
}

// Used for DNS servers, which may be IPv6 even in a profile's IPv4 settings.
bool valid_ip(const std::string& text) {
    in6_addr a6{};
    return valid_ipv4(text) || ::inet_pton(AF_INET6, text.c_str(), &a6) == 1;
}

bool valid_ipv4_with_prefix(const std::string& text) {
    auto slash = text.find('/');
    if (slash == std::string::npos) return false;
    std::string addr = text.substr(0, slash), prefix = text.substr(slash + 1);
    if (prefix.empty() || prefix.size() > 2 ||
        !std::all_of(prefix.begin(), prefix.end(), ::isdigit))
        return false;
    return valid_ipv4(addr) && std::stoi(prefix) <= 32;
}

Status check_proxy_url(std::string_view url) {
    if (!(url.starts_with("http://") || url.starts_with("https://")) || url.size() <= 8 ||
        url.find_first_of(" \t\r\n") != std::string_view::npos)
        return fail(fmt::format("proxy URL \"{}\" must be an http:// or https:// address", url));
    return {};
}

// Stops a radio from being switched on in airplane mode. `what` opens the sentence shown to the
// person, so callers pass it with a capital letter.
Status radios_allowed(const Json& d, std::string_view what) {
    if (bool_or(net(d), "airplane_mode"))
        return fail(fmt::format("{} is blocked while airplane mode is on", what));
    return {};
}

ConnectionProfileSettings settings_of(const Json& p) {
    ConnectionProfileSettings s;
    // Without an "ipv4" object the IPv4 settings stay unset. That is the same case in which
    // configure_ipv4 refuses to change the profile.
    if (auto it = p.find("ipv4"); it != p.end() && it->is_object()) {
        Ipv4Configuration c;
        c.automatic = bool_or(*it, "automatic", true);
        for (const auto& a : it->value("addresses", Json::array()))
            c.addresses.push_back(a.get<std::string>());
        c.gateway = opt_str(*it, "gateway");
        for (const auto& a : it->value("dns", Json::array())) c.dns.push_back(a.get<std::string>());
        s.ipv4 = std::move(c);
    }
    if (auto it = p.find("proxy"); it != p.end() && it->is_object()) {
        std::string mode = str_or(*it, "mode");
        if (mode == "none") {
            // No proxy is reported only when the profile says so. A missing entry, an unknown mode
            // or a "url" mode without a text address is Unreadable, so the person is not told
            // there is no proxy when that is not known.
            s.proxy.kind = ProxySetting::Kind::None;
        } else if (mode == "url" && it->contains("url") && (*it)["url"].is_string()) {
            s.proxy.kind = ProxySetting::Kind::Url;
            s.proxy.url = (*it)["url"].get<std::string>();
        } else {
            s.proxy.kind = ProxySetting::Kind::Unreadable;
        }
    } else {
        s.proxy.kind = ProxySetting::Kind::Unreadable;
    }
    // Passes on 0, 1 and 2; a missing or larger number becomes kUnknownOrUnchanged. The policy
    // patch reads that same value as "leave alone", so sending back what was read here does not
    // overwrite a setting that could not be read.
    auto code = [&](const char* key) -> std::uint8_t {
        auto v = detail::opt_uint(p, key);
        if (!v || *v > 2) return kUnknownOrUnchanged;
        return static_cast<std::uint8_t>(*v);
    };
    s.metered = code("metered");
    s.mac_policy = code("mac_policy");
    return s;
}

std::uint8_t connectivity_of(const Json& d) {
    // The order of these tests decides the answer. A stopped service comes first, because nothing
    // has been checked then, whatever the links say.
    if (str_or(net(d), "service_state", "running") != "running") return kConnectivityNotChecked;
    const Json* w = connected_wifi(d);
    if (!w && !wired_up(d)) return kConnectivityOffline;
    // A working cable outranks the sign-in page: with both up the stored value below is used, with
    // Wi-Fi alone the answer is that a sign-in is required.
    if (w && bool_or(*w, "captive_portal") && !wired_up(d)) return kConnectivitySignInRequired;
    auto v = detail::opt_uint(net(d), "connectivity");
    // A missing or out-of-range value counts as full connectivity, since a link is known to be up
    // at this point.
    if (!v || *v > 4) return kConnectivityFull;
    return static_cast<std::uint8_t>(*v);
}

// True: NetworkManager; false: the simulated device; an error: what is missing.
std::expected<bool, std::string> use_networkmanager() {
    return detail::route(networkmanager::chosen());
}

}  // namespace

std::uint8_t signal_bucket(int percent) {
    // The lower bounds belong to the stronger bucket: 75 gives 3, 74 gives 2 and 24 gives 0.
    // Negative numbers also end at 0.
    if (percent >= 75) return 3;
    if (percent >= 50) return 2;
    if (percent >= 25) return 1;
    return 0;
}

// ---- Hotspot configuration -------------------------------------------------

Status HotspotConfiguration::validate() const {
    if (ssid.empty()) return fail("the hotspot needs a network name");
    // The limit counts bytes, as Wi-Fi does, not letters: eleven characters of three bytes each
    // make 33 and are refused.
    if (ssid.size() > 32) return fail("the hotspot network name is longer than 32 bytes");
    // An empty password is valid and means an open hotspot, so the length rules apply only to one
    // that was given.
    if (!password.empty()) {
        if (password.size() < 8) return fail("the hotspot password needs at least 8 characters");
        if (password.size() > 63)
            return fail("the hotspot password can have at most 63 characters");
        // WPA passphrases are made of printable ASCII, 0x20 to 0x7e, so a letter with an accent is
        // refused here instead of failing on the device that tries to join.
        for (unsigned char c : password)
            if (c < 0x20 || c > 0x7e)
                return fail("the hotspot password can only use printable ASCII characters");
    }
    if (band > 2) return fail("unknown hotspot band");
    return {};
}

std::expected<std::string, std::string> HotspotConfiguration::qr_payload() const {
    // A code is made only for settings the hotspot would accept, so nobody scans one that cannot
    // work.
    if (auto v = validate(); !v) return std::unexpected(v.error());
    auto escape = [](std::string_view s) {
        std::string out;
        for (char c : s) {
            // These characters have a meaning in the WIFI: format. A password of "ab;cdefg" has to
            // appear as "ab\;cdefg", or a reader would end the field after "ab".
            if (c == '\\' || c == ';' || c == ',' || c == ':' || c == '"') out.push_back('\\');
            out.push_back(c);
        }
        return out;
    };
    // An open hotspot is marked "nopass" and has no password field. The second semicolon closes
    // the whole entry.
    if (password.empty()) return fmt::format("WIFI:T:nopass;S:{};;", escape(ssid));
    return fmt::format("WIFI:T:WPA;S:{};P:{};;", escape(ssid), escape(password));
}

// ---- Reads ------------------------------------------------------------------

std::expected<std::vector<WifiNetwork>, std::string> list_wifi_networks() {
    // This opening recurs in the calls below: an error says what is missing, true means
    // NetworkManager answers, and false falls through to the simulated device.
    auto nm = use_networkmanager();
    if (!nm) return fail(nm.error());
    if (*nm) return networkmanager::list_wifi_networks();
    return read_op("network.list_wifi_networks",
                   [](const Json& d) -> std::expected<std::vector<WifiNetwork>, std::string> {
                       if (!wifi_present(d)) return fail("this device has no Wi-Fi adapter");
                       std::vector<WifiNetwork> out;
                       const Json& w = net(d).at("wifi");
                       // With the radio off or blocked there is nothing to scan, which is an empty
                       // list and not an error; a missing adapter is the error above.
                       if (!bool_or(w, "enabled") || bool_or(net(d), "airplane_mode")) return out;
                       for (const auto& n : w.at("networks")) {
                           WifiNetwork r;
                           r.name = n.at("ssid").get<std::string>();
                           std::string sec = str_or(n, "security", "open");
                           // True for enterprise networks too, whose security_kind stays empty.
                           r.secured = sec != "open";
                           r.connection_state = bool_or(n, "connected") ? 1 : 0;
                           r.security_kind = security_kind(sec);
                           r.signal_bucket = signal_bucket(n.value("signal", 0));
                           out.push_back(std::move(r));
                       }
                       // Strongest first, as a scan lists them; the connected one leads.
                       std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
                           // Pairs compare the connection first, so a connected network in bucket
                           // 0 still comes before an unconnected one in bucket 3. Signals of 80
                           // and 95 share bucket 3 and keep the order they have in the document,
                           // because the sort is stable.
                           return std::pair(a.connection_state, a.signal_bucket) >
                                  std::pair(b.connection_state, b.signal_bucket);
                       });
                       return out;
                   });
}

std::expected<std::vector<SavedNetworkProfile>, std::string> list_saved_network_profiles() {
    auto nm = use_networkmanager();
    if (!nm) return fail(nm.error());
    if (*nm) return networkmanager::list_saved_network_profiles();
    return read_op("network.list_saved_network_profiles", [](const Json& d) {
        std::vector<SavedNetworkProfile> out;
        // A document without profiles gives an empty list.
        for (const auto& p : net(d).value("profiles", Json::array()))
            out.push_back(
                {str_or(p, "name"), str_or(p, "id"), str_or(p, "type"), bool_or(p, "autoconnect")});
        return out;
    });
}

std::expected<std::vector<HotspotClient>, std::string> list_hotspot_clients() {
    auto nm = use_networkmanager();
    if (!nm) return fail(nm.error());
    if (*nm) return fail("NetworkManager does not report the devices connected to the hotspot");
    return read_op("network.list_hotspot_clients", [](const Json& d) {
        std::vector<HotspotClient> out;
        const Json& h = net(d).value("hotspot", Json::object());
        // Clients left in the document from an earlier session are not shown once the hotspot is
        // off.
        if (!bool_or(h, "active")) return out;
        for (const auto& c : h.value("clients", Json::array())) {
            HotspotClient r{str_or(c, "name"), std::nullopt};
            // A signal that is missing or not a whole number stays unset, while the client itself
            // is still listed.
            if (auto it = c.find("signal"); it != c.end() && it->is_number_integer())
                r.signal = it->get<std::int32_t>();
            out.push_back(std::move(r));
        }
        return out;
    });
}

std::expected<std::optional<StoredHotspot>, std::string> stored_hotspot() {
    auto nm = use_networkmanager();
    if (!nm) return fail(nm.error());
    if (*nm) return networkmanager::stored_hotspot();
    return read_op("network.stored_hotspot", [](const Json& d) -> std::optional<StoredHotspot> {
        const Json& h = net(d).value("hotspot", Json::object());
        const std::string ssid = str_or(h, "ssid");
        // Without a name no hotspot has been set up. A stored one is returned whether or not it is
        // running.
        if (ssid.empty()) return std::nullopt;
        // The range is tested before the number is narrowed to 8 bits: 258 would otherwise turn
        // into 2 and pass as a real band. Values outside 0 to 2 become 0.
        const auto band = h.value("band", 0);
        return StoredHotspot{{ssid, str_or(h, "password"),
                              static_cast<std::uint8_t>(band >= 0 && band <= 2 ? band : 0)},
                             false};
    });
}

std::expected<std::vector<VpnConnection>, std::string> list_vpn_connections() {
    auto nm = use_networkmanager();
    if (!nm) return fail(nm.error());
    if (*nm) return networkmanager::list_vpn_connections();
    return read_op("network.list_vpn_connections", [](const Json& d) {
        std::vector<VpnConnection> out;
        for (const auto& v : net(d).value("vpn", Json::array()))
            out.push_back({str_or(v, "name"), bool_or(v, "active")});
        return out;
    });
}

std::expected<std::optional<WiredDevice>, std::string> get_wired() {
    auto nm = use_networkmanager();
    if (!nm) return fail(nm.error());
    if (*nm) return networkmanager::get_wired();
    return read_op("network.get_wired", [](const Json& d) -> std::optional<WiredDevice> {
        const Json& w = net(d).value("wired", Json::object());
        // Nothing means the machine has no port; a port that is switched off is still returned,
        // with enabled false.
        if (!bool_or(w, "present")) return std::nullopt;
        WiredDevice r;
        r.enabled = bool_or(w, "enabled");
        r.interface_name = opt_str(w, "interface");
        // The name and address are given only while the link works, so values stored from an
        // earlier connection are not shown as current.
        if (wired_up(d)) {
            r.connection_name = opt_str(w, "connection");
            r.ipv4_address = opt_str(w, "ipv4_address");
        }
        return r;
    });
}

std::expected<RadioState, std::string> get_radio_state() {
    auto nm = use_networkmanager();
    if (!nm) return fail(nm.error());
    if (*nm) return networkmanager::get_radio_state();
    return read_op("network.get_radio_state", [](const Json& d) {
        const Json& n = net(d);
        // A device without a "mobile_broadband" entry reads as having no modem and as being
        // switched off.
        const Json& mb = n.value("mobile_broadband", Json::object());
        RadioState r;
        r.airplane_mode = bool_or(n, "airplane_mode");
        r.mobile_broadband_available = bool_or(mb, "available");
        r.mobile_broadband_enabled = bool_or(mb, "enabled");
        r.hotspot_active = bool_or(n.value("hotspot", Json::object()), "active");
        return r;
    });
}

std::expected<bool, std::string> get_wifi() {
    auto nm = use_networkmanager();
    if (!nm) return fail(nm.error());
    if (*nm) return networkmanager::get_wifi();
    return read_op("network.get_wifi", [](const Json& d) -> std::expected<bool, std::string> {
        // A missing adapter is an error so that it is not mistaken for Wi-Fi being turned off,
        // which is false.
        if (!wifi_present(d)) return fail("this device has no Wi-Fi adapter");
        return bool_or(net(d).at("wifi"), "enabled");
    });
}

std::expected<std::uint8_t, std::string> get_connectivity() {
    auto nm = use_networkmanager();
    if (!nm) return fail(nm.error());
    if (*nm) return networkmanager::get_connectivity();
    return read_op("network.get_connectivity", [](const Json& d) { return connectivity_of(d); });
}

std::expected<ConnectionProfileSettings, std::string> connection_profile_settings(
    std::string_view id) {
    auto nm = use_networkmanager();
    if (!nm) return fail(nm.error());
    if (*nm) return networkmanager::connection_profile_settings(id);
    return read_op("network.connection_profile_settings",
                   [&](const Json& d) -> std::expected<ConnectionProfileSettings, std::string> {
                       // The document is read-only here and at() throws on a missing key, so the
                       // list is looked for before it is searched.
                       const Json* p = net(d).contains("profiles")
                                           ? find_by(net(d).at("profiles"), "id", id)
                                           : nullptr;
                       if (!p) return fail(unknown_profile(id));
                       return settings_of(*p);
                   });
}

std::expected<ConnectionDiagnostics, std::string> connection_diagnostics() {
    auto nm = use_networkmanager();
    if (!nm) return fail(nm.error());
    if (*nm) return networkmanager::connection_diagnostics();
    return read_op(
        "network.connection_diagnostics",
        [](const Json& d) -> std::expected<ConnectionDiagnostics, std::string> {
            const Json& n = net(d);
            ConnectionDiagnostics r;
            // A document that does not name a state counts as running, the same default that
            // connectivity_of uses. A stopped service ends the report, because the rest would
            // describe links nobody manages.
            r.service_state = str_or(n, "service_state", "running");
            if (r.service_state != "running") return fail("the network service is not running");
            r.connectivity = connectivity_of(d);
            const Json* w = connected_wifi(d);
            const Json& ip = n.value("ipv4", Json::object());
            // The cable wins when both links are up, so the report then names the wired port and
            // its address even though a Wi-Fi network is connected.
            if (wired_up(d)) {
                // This at() cannot throw: wired_up is true only when the "wired" entry exists.
                const Json& wd = n.at("wired");
                r.device = opt_str(wd, "interface");
                r.address = opt_str(wd, "ipv4_address");
                r.notes.push_back(fmt::format("Connected through the wired port ({})",
                                              str_or(wd, "connection", "wired connection")));
            } else if (w) {
                r.device = opt_str(n.at("wifi"), "interface");
                // Wi-Fi takes its address from the shared "ipv4" object, whereas the wired port
                // keeps one of its own.
                if (auto a = opt_str(ip, "address")) r.address = *a;
                r.notes.push_back(
                    fmt::format("Connected through Wi-Fi network {}", str_or(*w, "ssid")));
            } else {
                r.notes.push_back("No network connection is active");
            }
            // The gateway and DNS servers belong to a link, so they are left out when no interface
            // is known. The note on missing DNS servers is held back as well, since it would
            // mislead someone who is simply offline.
            if (r.device) {
                r.gateway = opt_str(ip, "gateway");
                for (const auto& s : ip.value("dns", Json::array()))
                    r.dns.push_back(s.get<std::string>());
                if (r.dns.empty()) r.notes.push_back("No DNS servers are configured");
            }
            if (bool_or(n, "airplane_mode")) r.notes.push_back("Airplane mode is on");
            // These notes follow the connectivity value worked out above and explain it in words;
            // other values add no note.
            if (r.connectivity == kConnectivitySignInRequired)
                r.notes.push_back("The network asks for a sign-in in the browser");
            else if (r.connectivity == kConnectivityLimited)
                r.notes.push_back("The network is reachable but the internet is not");
            return r;
        });
}

std::expected<std::string, std::string> captive_portal_uri() {
    auto nm = use_networkmanager();
    if (!nm) return fail(nm.error());
    if (*nm) return networkmanager::captive_portal_uri();
    return read_op("network.captive_portal_uri",
                   [](const Json& d) -> std::expected<std::string, std::string> {
                       // Uses the same decision as get_connectivity, so an address is given
                       // exactly when that call reports a sign-in on the same document. Plugging
                       // in a working cable therefore ends both.
                       if (connectivity_of(d) != kConnectivitySignInRequired)
                           return fail("this network does not ask for a browser sign-in");
                       auto uri = opt_str(net(d), "captive_portal_uri");
                       // An empty address counts as none, so the caller is not given a blank page
                       // to open.
                       if (!uri || uri->empty())
                           return fail("the network did not give a sign-in address");
                       return *uri;
                   });
}

// ---- Changes ----------------------------------------------------------------

Status set_wifi(bool enabled) {
    auto nm = use_networkmanager();
    if (!nm) return fail(nm.error());
    if (*nm) return networkmanager::set_wifi(enabled);
    return update_op("network.set_wifi", [&](Json& d) -> Status {
        if (!wifi_present(d)) return fail("this device has no Wi-Fi adapter");
        // Switching on is refused in airplane mode, while switching off is not. Switching off also
        // ends the Wi-Fi connection and the hotspot, as both need the radio, and switching on
        // again brings neither back.
        if (enabled) {
            if (auto r = radios_allowed(d, "Wi-Fi"); !r) return r;
        } else {
            disconnect_all_wifi(d);
            net(d)["hotspot"]["active"] = false;
        }
        net(d)["wifi"]["enabled"] = enabled;
        return {};
    });
}

Status set_wired(bool enabled) {
    auto nm = use_networkmanager();
    if (!nm) return fail(nm.error());
    if (*nm) return networkmanager::set_wired(enabled);
    return update_op("network.set_wired", [&](Json& d) -> Status {
        // Read with value(), so that looking for the port does not add a "wired" entry to a device
        // that has none.
        if (!bool_or(net(d).value("wired", Json::object()), "present"))
            return fail("wired networking is unavailable on this device");
        net(d)["wired"]["enabled"] = enabled;
        return {};
    });
}

Status set_airplane_mode(bool enabled) {
    auto nm = use_networkmanager();
    if (!nm) return fail(nm.error());
    if (*nm) return networkmanager::set_airplane_mode(enabled);
    return update_op("network.set_airplane_mode", [&](Json& d) -> Status {
        net(d)["airplane_mode"] = enabled;
        if (enabled) {
            // Airplane mode blocks every radio; they stay off when it ends.
            if (wifi_present(d)) {
                disconnect_all_wifi(d);
                net(d)["wifi"]["enabled"] = false;
            }
            net(d)["hotspot"]["active"] = false;
            // Tested first because indexing would create the entry, and a device without a modem
            // would then appear to have settings for one. The Bluetooth block below is guarded for
            // the same reason.
            if (net(d).contains("mobile_broadband")) net(d)["mobile_broadband"]["enabled"] = false;
            if (d.contains("bluetooth") && d["bluetooth"].contains("adapter")) {
                d["bluetooth"]["adapter"]["powered"] = false;
                d["bluetooth"]["adapter"]["scanning"] = false;
                // Devices lose their link together with the adapter; otherwise they would still
                // show as connected to one that is off.
                for (auto& dev : d["bluetooth"]["devices"]) dev["connected"] = false;
            }
            // A VPN needs a link beneath it, and only the cable survives airplane mode. One that
            // was active stays so with the cable up and ends without it; one that was inactive
            // stays inactive.
            for (auto& v : net(d)["vpn"]) v["active"] = wired_up(d) && bool_or(v, "active");
        }
        return {};
    });
}

Status set_hotspot(bool enabled) {
    auto nm = use_networkmanager();
    if (!nm) return fail(nm.error());
    if (*nm) return networkmanager::set_hotspot(enabled);
    return update_op("network.set_hotspot", [&](Json& d) -> Status {
        if (!wifi_present(d)) return fail("this device has no Wi-Fi adapter");
        Json& h = net(d)["hotspot"];
        // Stopping comes before the radio checks, so a hotspot can be stopped in airplane mode or
        // with Wi-Fi off.
        if (!enabled) {
            h["active"] = false;
            return {};
        }
        if (auto r = radios_allowed(d, "The hotspot"); !r) return r;
        if (!bool_or(net(d)["wifi"], "enabled")) return fail("turn Wi-Fi on to start the hotspot");
        HotspotConfiguration c{str_or(h, "ssid"), str_or(h, "password"),
                               static_cast<std::uint8_t>(h.value("band", 0))};
        // The stored settings are checked again because they may never have been set. An empty
        // document then gives "the hotspot is not configured: the hotspot needs a network name".
        if (auto v = c.validate(); !v) return fail("the hotspot is not configured: " + v.error());
        // One radio: sharing it as an access point ends the Wi-Fi client connection.
        disconnect_all_wifi(d);
        h["active"] = true;
        return {};
    });
}

Status set_mobile_broadband(bool enabled) {
    auto nm = use_networkmanager();
    if (!nm) return fail(nm.error());
    if (*nm) return networkmanager::set_mobile_broadband(enabled);
    return update_op("network.set_mobile_broadband", [&](Json& d) -> Status {
        Json& mb = net(d)["mobile_broadband"];
        if (!bool_or(mb, "available")) return fail("this device has no mobile broadband modem");
        // Only switching on is held back by airplane mode.
        if (enabled) {
            if (auto r = radios_allowed(d, "Mobile broadband"); !r) return r;
        }
        mb["enabled"] = enabled;
        return {};
    });
}

Status set_vpn_connection(std::string_view name, bool connect) {
    auto nm = use_networkmanager();
    if (!nm) return fail(nm.error());
    if (*nm) return networkmanager::set_vpn_connection(name, connect);
    return update_op("network.set_vpn_connection", [&](Json& d) -> Status {
        Json* v = find_by(net(d)["vpn"], "name", name);
        if (!v) return fail(fmt::format("VPN connection \"{}\" does not exist", name));
        // Ending a VPN needs no network, so the link is looked for only when starting one. A
        // working cable or a connected Wi-Fi network is enough.
        if (connect && !wired_up(d) && !any_wifi_connected(d))
            return fail(fmt::format(
                "cannot start VPN connection \"{}\" without a network connection", name));
        (*v)["active"] = connect;
        return {};
    });
}

Status connect_wifi(std::string_view name, std::optional<std::string_view> password) {
    auto nm = use_networkmanager();
    if (!nm) return fail(nm.error());
    if (*nm) return networkmanager::connect_wifi(name, password);
    auto& store = device::store();
    // The named fault is asked for by hand, as this call goes to the store directly, and before
    // the wait, so a failure set up for it shows at once.
    if (auto f = store.fault("network.connect_wifi")) return fail(*f);
    // Fail fast on what can be told without the radio.
    auto pre = store.read([&](const Json& d) -> Status {
        if (!wifi_present(d)) return fail("this device has no Wi-Fi adapter");
        if (!bool_or(net(d).at("wifi"), "enabled")) return fail("Wi-Fi is turned off");
        if (!find_by(net(d).at("wifi").at("networks"), "ssid", name))
            return fail(fmt::format("Wi-Fi network \"{}\" is not in range", name));
        return {};
    });
    if (!pre) return pre;
    // The wait lies between the read and the update, outside both callbacks.
    device::simulate_delay(kWifiConnectTime);
    return store.update([&](Json& d) -> Status {
        // Checked again, because Wi-Fi may have been turned off or the network may have gone out
        // of range during the wait.
        if (!bool_or(net(d)["wifi"], "enabled")) return fail("Wi-Fi is turned off");
        Json* n = find_by(net(d)["wifi"]["networks"], "ssid", name);
        if (!n) return fail(fmt::format("Wi-Fi network \"{}\" is not in range", name));
        std::string sec = str_or(*n, "security", "open");
        // May be null for a network joined for the first time. The profile is made further down,
        // once the sign-in has been accepted, so a wrong password leaves none behind.
        Json* profile = wifi_profile_for(d, name);
        if (sec == "8021x")
            return fail(fmt::format(
                "\"{}\" uses enterprise sign-in; set it up under Enterprise Wi-Fi", name));
        if (sec != "open") {
            // Leaving the password out works only for a network whose profile notes a saved one.
            // An open network skips this block and ignores a password that was given.
            if (!password) {
                if (!profile || !bool_or(*profile, "secret_saved"))
                    return fail(fmt::format("a password is needed for \"{}\"", name));
            } else if (*password != str_or(*n, "passphrase")) {
                // A password that is passed in has to match even when one is already saved; the
                // saved one is not tried in its place.
                return fail(fmt::format("the password for \"{}\" was not accepted", name));
            }
        }
        // Reached after all checks, so a failed attempt leaves the present connection and the
        // hotspot as they were.
        disconnect_all_wifi(d);
        net(d)["hotspot"]["active"] = false;
        (*n)["connected"] = true;
        if (!profile) {
            net(d)["profiles"].push_back(new_wifi_profile(name, name));
            // Appending can move the array's elements, so the address is taken after it. The
            // network pointer stays good because it leads into a different array.
            profile = &net(d)["profiles"].back();
        }
        // The simulated network manager keeps the secret with the access point's
        // record; the profile only notes that one is saved.
        if (sec != "open") (*profile)["secret_saved"] = true;
        return {};
    });
}

Status set_network_autoconnect(std::string_view id, bool enabled) {
    auto nm = use_networkmanager();
    if (!nm) return fail(nm.error());
    if (*nm) return networkmanager::set_network_autoconnect(id, enabled);
    return update_op("network.set_network_autoconnect", [&](Json& d) -> Status {
        // Profiles are found by id and not by name, as two can share a name.
        Json* p = find_profile(d, id);
        if (!p) return fail(unknown_profile(id));
        (*p)["autoconnect"] = enabled;
        return {};
    });
}

Status forget_network_profile(std::string_view id) {
    auto nm = use_networkmanager();
    if (!nm) return fail(nm.error());
    if (*nm) return networkmanager::forget_network_profile(id);
    return update_op("network.forget_network_profile", [&](Json& d) -> Status {
        Json& profiles = net(d)["profiles"];
        Json* p = find_by(profiles, "id", id);
        if (!p) return fail(unknown_profile(id));
        // Forgetting a Wi-Fi network also leaves it. The network may be out of range and so not
        // listed, in which case there is nothing to disconnect.
        if (str_or(*p, "type") == kWirelessType) {
            std::string ssid = str_or(*p, "ssid", str_or(*p, "name"));
            if (Json* n = find_by(net(d)["wifi"]["networks"], "ssid", ssid))
                (*n)["connected"] = false;
        }
        for (auto it = profiles.begin(); it != profiles.end(); ++it)
            if (str_or(*it, "id") == id) {
                // Erasing invalidates the iterator and the pointer found above, so the loop stops
                // here and neither is used again.
                profiles.erase(it);
                break;
            }
        return {};
    });
}

Status configure_hotspot(const HotspotConfiguration& config) {
    // Checked before the backend is chosen, so both get settings within the same limits and a bad
    // name is reported even when no backend is available.
    if (auto v = config.validate(); !v) return v;
    auto nm = use_networkmanager();
    if (!nm) return fail(nm.error());
    if (*nm) return networkmanager::configure_hotspot(config);
    return update_op("network.configure_hotspot", [&](Json& d) -> Status {
        if (!wifi_present(d)) return fail("this device has no Wi-Fi adapter");
        if (auto r = radios_allowed(d, "The hotspot"); !r) return r;
        if (!bool_or(net(d)["wifi"], "enabled")) return fail("turn Wi-Fi on to start the hotspot");
        Json& h = net(d)["hotspot"];
        // Written after the radio checks, so a refused call keeps the earlier settings. Saving and
        // starting are one step here: there is no need to call set_hotspot afterwards.
        h["ssid"] = config.ssid;
        h["password"] = config.password;
        h["band"] = config.band;
        // The access point takes over the radio, so the Wi-Fi client connection ends first, as in
        // set_hotspot.
        disconnect_all_wifi(d);
        h["active"] = true;
        return {};
    });
}

Status configure_ipv4(std::string_view id, const Ipv4Configuration& config) {
    // The first bad value ends the call and is named in the message. These checks come before the
    // backend is chosen, so neither sees a malformed address.
    for (const auto& a : config.addresses)
        if (!valid_ipv4_with_prefix(a))
            return fail(fmt::format(
                "\"{}\" is not an IPv4 address with a prefix, such as 192.0.2.10/24", a));
    // Automatic settings may still list addresses, but manual ones without an address would leave
    // the connection with none.
    if (!config.automatic && config.addresses.empty())
        return fail("manual IPv4 needs at least one address");
    if (config.gateway && !valid_ipv4(*config.gateway))
        return fail(fmt::format("\"{}\" is not an IPv4 gateway address", *config.gateway));
    for (const auto& s : config.dns)
        if (!valid_ip(s)) return fail(fmt::format("\"{}\" is not a DNS server address", s));
    auto nm = use_networkmanager();
    if (!nm) return fail(nm.error());
    if (*nm) return networkmanager::configure_ipv4(id, config);
    return update_op("network.configure_ipv4", [&](Json& d) -> Status {
        Json* p = find_profile(d, id);
        if (!p) return fail(unknown_profile(id));
        // A profile without an IPv4 object is left alone rather than given one. The settings of
        // such a profile are also read as unset.
        if (!p->contains("ipv4") || !(*p)["ipv4"].is_object())
            return fail(fmt::format("the IPv4 settings of \"{}\" cannot be changed here",
                                    str_or(*p, "name")));
        Json& ip = (*p)["ipv4"];
        ip["automatic"] = config.automatic;
        // Replaces the whole list, and the DNS list below likewise: a caller who wants to add one
        // entry has to pass the existing ones too.
        ip["addresses"] = config.addresses;
        // No gateway is written as null, the form a new profile starts with, so an old gateway
        // does not linger.
        ip["gateway"] = config.gateway ? Json(*config.gateway) : Json(nullptr);
        ip["dns"] = config.dns;
        return {};
    });
}

Status configure_connection_policy_patch(std::string_view id, const ConnectionPolicyPatch& patch) {
    // Valid values are 0 to 2, or the marker for leaving the setting alone.
    if (patch.metered > 2 && patch.metered != kUnknownOrUnchanged)
        return fail("unknown metered setting");
    if (patch.mac_policy > 2 && patch.mac_policy != kUnknownOrUnchanged)
        return fail("unknown MAC address policy");
    // The address is looked at only when one is being set; in the other two cases it is unused.
    if (patch.proxy.kind == ProxyPatch::Kind::Set)
        if (auto r = check_proxy_url(patch.proxy.url); !r) return r;
    auto nm = use_networkmanager();
    if (!nm) return fail(nm.error());
    if (*nm) return networkmanager::configure_connection_policy_patch(id, patch);
    return update_op("network.configure_connection_policy_patch", [&](Json& d) -> Status {
        Json* p = find_profile(d, id);
        if (!p) return fail(unknown_profile(id));
        // Each part of the patch is applied on its own, so changing the metered setting leaves the
        // MAC policy and the proxy as they are.
        if (patch.metered != kUnknownOrUnchanged) (*p)["metered"] = patch.metered;
        if (patch.mac_policy != kUnknownOrUnchanged) (*p)["mac_policy"] = patch.mac_policy;
        switch (patch.proxy.kind) {
            // Also keeps a proxy entry that could not be read, which Clear would replace with
            // "none".
            case ProxyPatch::Kind::Unchanged:
                break;
            case ProxyPatch::Kind::Clear:
                (*p)["proxy"] = Json{{"mode", "none"}};
                break;
            case ProxyPatch::Kind::Set:
                (*p)["proxy"] = Json{{"mode", "url"}, {"url", patch.proxy.url}};
                break;
        }
        return {};
    });
}

Status create_mobile_profile(std::string_view name, std::string_view apn) {
    // Refused early, so that the duplicate check below compares real names.
    if (textutil::is_blank(name)) return fail("the mobile profile needs a name");
    if (textutil::is_blank(apn)) return fail("the mobile profile needs an access point name (APN)");
    // The APN may not contain white space even in the middle, and is at most 100 bytes long.
    if (apn.size() > 100 || apn.find_first_of(" \t\r\n") != std::string_view::npos)
        return fail(fmt::format("\"{}\" is not a valid access point name", apn));
    auto nm = use_networkmanager();
    if (!nm) return fail(nm.error());
    if (*nm) return networkmanager::create_mobile_profile(name, apn);
    return update_op("network.create_mobile_profile", [&](Json& d) -> Status {
        Json& mb = net(d)["mobile_broadband"];
        if (!bool_or(mb, "available")) return fail("this device has no mobile broadband modem");
        // The name has to be unique among the mobile profiles; the same APN may appear under
        // several names. An existing profile is not overwritten.
        if (find_by(mb["profiles"], "name", name))
            return fail(fmt::format("a mobile profile named \"{}\" already exists", name));
        mb["profiles"].push_back(Json{{"name", std::string(name)}, {"apn", std::string(apn)}});
        return {};
    });
}

Status connect_enterprise_wifi(const EnterpriseWifiConfig& config, std::string_view password) {
    // Required for each EAP method, since the certificate is what lets the device recognise the
    // network before it signs in. The path must be absolute so that it does not depend on the
    // working directory.
    if (config.ca_certificate.empty() ||
        !std::filesystem::path(config.ca_certificate).is_absolute())
        return fail("a CA certificate is required for enterprise Wi-Fi");
    // Tested up front, so an unreadable file is named here instead of surfacing as a failed
    // sign-in.
    if (::access(config.ca_certificate.c_str(), R_OK) != 0)
        return fail(fmt::format("the CA certificate {} cannot be read", config.ca_certificate));
    if (config.ssid.empty()) return fail("enterprise Wi-Fi needs a network name");
    if (config.eap_method > 2) return fail("unknown EAP method");
    // Method 2 is EAP-TLS, which signs in with a certificate and a key; the other two need an
    // identity and a password instead.
    if (config.eap_method == 2) {
        if (!config.client_certificate || !config.private_key)
            return fail("EAP-TLS needs a client certificate and a private key");
        // Takes pointers to the two strings, so neither path is copied. The test above has made
        // sure that both are set before they are dereferenced.
        for (const auto* f : {&*config.client_certificate, &*config.private_key})
            if (::access(f->c_str(), R_OK) != 0) return fail(fmt::format("{} cannot be read", *f));
    } else {
        if (config.identity.empty()) return fail("enterprise Wi-Fi needs an identity");
        if (password.empty()) return fail("enterprise Wi-Fi needs a password");
    }
    auto nm = use_networkmanager();
    if (!nm) return fail(nm.error());
    if (*nm) return networkmanager::connect_enterprise_wifi(config, password);
    auto& store = device::store();
    if (auto f = store.fault("network.connect_enterprise_wifi")) return fail(*f);
    // There is no quick check before this wait, unlike in connect_wifi, so a network out of range
    // is reported after the half second.
    device::simulate_delay(kEnterpriseConnectTime);
    return store.update([&](Json& d) -> Status {
        if (!wifi_present(d)) return fail("this device has no Wi-Fi adapter");
        if (!bool_or(net(d)["wifi"], "enabled")) return fail("Wi-Fi is turned off");
        Json* n = find_by(net(d)["wifi"]["networks"], "ssid", config.ssid);
        if (!n) return fail(fmt::format("Wi-Fi network \"{}\" is not in range", config.ssid));
        // The counterpart of the refusal in connect_wifi: enterprise networks are joined here and
        // the others there.
        if (str_or(*n, "security") != "8021x")
            return fail(fmt::format("\"{}\" is not an enterprise (802.1X) network", config.ssid));
        std::string profile_name = config.profile.empty() ? config.ssid : config.profile;
        // Looked up by network and not by profile name, so signing in again under a new name
        // renames the existing profile instead of adding a second one for the same network.
        Json* p = wifi_profile_for(d, config.ssid);
        if (!p) {
            net(d)["profiles"].push_back(new_wifi_profile(profile_name, config.ssid));
            p = &net(d)["profiles"].back();
        }
        static constexpr const char* kEap[] = {"peap", "ttls", "tls"};
        // The method was limited to 0, 1 or 2 at the top, which keeps this index inside the table:
        // 0 gives "peap" and 2 gives "tls".
        Json eap{{"method", kEap[config.eap_method]},
                 {"identity", config.identity},
                 {"ca_certificate", config.ca_certificate}};
        // Optional fields are stored only when given. The object is built afresh and replaces the
        // old one, so a value from an earlier sign-in does not survive when it is left out now.
        if (config.anonymous_identity) eap["anonymous_identity"] = *config.anonymous_identity;
        if (config.phase2) eap["phase2"] = *config.phase2;
        if (config.client_certificate) eap["client_certificate"] = *config.client_certificate;
        if (config.private_key) eap["private_key"] = *config.private_key;
        (*p)["name"] = profile_name;
        (*p)["enterprise"] = std::move(eap);
        (*p)["secret_saved"] = config.eap_method != 2;
        // The same order as in connect_wifi: the other networks and the hotspot end before this
        // network is marked connected.
        disconnect_all_wifi(d);
        net(d)["hotspot"]["active"] = false;
        (*n)["connected"] = true;
        return {};
    });
}

// Says what is missing when no backend can serve the calls above, and nothing when one can, be it
// NetworkManager or the simulated device.
std::optional<std::string> unavailable() {
    auto nm = use_networkmanager();
    if (!nm) return nm.error();
    return std::nullopt;
}

}  // namespace sysbridge::network
