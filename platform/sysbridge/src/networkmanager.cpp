// The network service on NetworkManager over the system bus. Each call opens its own
// connection, bounded in time, and closes it again: calls come from worker threads, one at a
// time per job, and the bus connection is not shared between threads.

#include "sysbridge/networkmanager.hpp"

#include <fmt/format.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <backends/backends.hpp>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <variant>

#include "system_bus.hpp"

namespace sysbridge::networkmanager {

namespace {

using Status = std::expected<void, std::string>;

constexpr const char* kService = "org.freedesktop.NetworkManager";
constexpr const char* kManagerPath = "/org/freedesktop/NetworkManager";
constexpr const char* kManager = "org.freedesktop.NetworkManager";
constexpr const char* kSettingsPath = "/org/freedesktop/NetworkManager/Settings";
constexpr const char* kSettings = "org.freedesktop.NetworkManager.Settings";
constexpr const char* kConnection = "org.freedesktop.NetworkManager.Settings.Connection";
constexpr const char* kDevice = "org.freedesktop.NetworkManager.Device";
constexpr const char* kWireless = "org.freedesktop.NetworkManager.Device.Wireless";
constexpr const char* kAccessPoint = "org.freedesktop.NetworkManager.AccessPoint";
constexpr const char* kActive = "org.freedesktop.NetworkManager.Connection.Active";
constexpr const char* kIp4Config = "org.freedesktop.NetworkManager.IP4Config";

constexpr std::uint32_t kTypeEthernet = 1;
constexpr std::uint32_t kTypeWifi = 2;
constexpr std::uint32_t kTypeModem = 8;
// Device states: 30 disconnected, 100 activated.
constexpr std::uint32_t kStateDisconnected = 30;
constexpr std::uint32_t kStateActivated = 100;

constexpr std::uint64_t kCallTimeoutUsec = 5'000'000;
constexpr std::uint64_t kProbeTimeoutUsec = 1'000'000;

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

using detail::Msg;
using Error = detail::BusError;
using Bus = detail::SystemBus;
constexpr Bus::Service kNetworkManager{kService, "NetworkManager"};

// ---- Connection settings ----------------------------------------------------------------------

using Value = std::variant<std::monostate, std::string, bool, std::uint32_t>;
using Group = std::map<std::string, Value>;
using Settings = std::map<std::string, Group>;

// Reads a{sa{sv}}: strings, booleans and unsigned integers; other values are skipped.
std::expected<Settings, std::string> read_settings(sd_bus_message* m) {
    const auto bad = fail("NetworkManager gave unreadable connection settings");
    Settings out;
    if (sd_bus_message_enter_container(m, 'a', "{sa{sv}}") < 0) return bad;
    while (sd_bus_message_enter_container(m, 'e', "sa{sv}") > 0) {
        const char* group = nullptr;
        if (sd_bus_message_read(m, "s", &group) < 0 ||
            sd_bus_message_enter_container(m, 'a', "{sv}") < 0)
            return bad;
        Group& g = out[group ? group : ""];
        while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
            const char* key = nullptr;
            if (sd_bus_message_read(m, "s", &key) < 0) return bad;
            char type = 0;
            const char* contents = nullptr;
            if (sd_bus_message_peek_type(m, &type, &contents) < 0 || !contents) return bad;
            Value v;
            std::string_view c = contents;
            if (c == "s" || c == "b" || c == "u") {
                if (sd_bus_message_enter_container(m, 'v', contents) < 0) return bad;
                if (c == "s") {
                    const char* s = nullptr;
                    if (sd_bus_message_read(m, "s", &s) < 0) return bad;
                    v = std::string(s ? s : "");
                } else if (c == "b") {
                    int b = 0;
                    if (sd_bus_message_read(m, "b", &b) < 0) return bad;
                    v = b != 0;
                } else {
                    std::uint32_t u = 0;
                    if (sd_bus_message_read(m, "u", &u) < 0) return bad;
                    v = u;
                }
                sd_bus_message_exit_container(m);
            } else if (sd_bus_message_skip(m, "v") < 0) {
                return bad;
            }
            if (key) g[key] = std::move(v);
            sd_bus_message_exit_container(m);
        }
        sd_bus_message_exit_container(m);
        sd_bus_message_exit_container(m);
    }
    sd_bus_message_exit_container(m);
    return out;
}

std::string text_of(const Settings& s, const char* group, const char* key) {
    auto g = s.find(group);
    if (g == s.end()) return {};
    auto v = g->second.find(key);
    if (v == g->second.end()) return {};
    if (auto* t = std::get_if<std::string>(&v->second)) return *t;
    return {};
}

bool bool_of(const Settings& s, const char* group, const char* key, bool fallback) {
    auto g = s.find(group);
    if (g == s.end()) return fallback;
    auto v = g->second.find(key);
    if (v == g->second.end()) return fallback;
    if (auto* b = std::get_if<bool>(&v->second)) return *b;
    return fallback;
}

struct Profile {
    std::string path;
    Settings settings;
    std::string id() const { return text_of(settings, "connection", "uuid"); }
    std::string name() const { return text_of(settings, "connection", "id"); }
    std::string type() const { return text_of(settings, "connection", "type"); }
};

std::expected<std::vector<Profile>, std::string> profiles(Bus& bus) {
    auto list = bus.call(kSettingsPath, kSettings, "ListConnections");
    if (!list) return fail(list.error());
    auto paths = bus.read_paths(list->get());
    if (!paths) return fail(paths.error());
    std::vector<Profile> out;
    for (const auto& p : *paths) {
        auto reply = bus.call(p.c_str(), kConnection, "GetSettings");
        if (!reply) continue;  // removed meanwhile, or unreadable: not listed
        auto s = read_settings(reply->get());
        if (!s) continue;
        out.push_back({p, std::move(*s)});
    }
    return out;
}

bool is_vpn(const Profile& p) { return p.type() == "vpn" || p.type() == "wireguard"; }

std::expected<Profile, std::string> profile_by_id(Bus& bus, std::string_view id) {
    auto all = profiles(bus);
    if (!all) return fail(all.error());
    for (auto& p : *all)
        if (p.id() == id) return std::move(p);
    return fail(fmt::format("connection profile \"{}\" does not exist", id));
}

// ---- Devices ----------------------------------------------------------------------------------

std::expected<std::vector<std::string>, std::string> devices(Bus& bus) {
    auto reply = bus.call(kManagerPath, kManager, "GetDevices");
    if (!reply) return fail(reply.error());
    return bus.read_paths(reply->get());
}

// The first device of a type; empty when there is none.
std::expected<std::string, std::string> device_of_type(Bus& bus, std::uint32_t type) {
    auto all = devices(bus);
    if (!all) return fail(all.error());
    for (const auto& d : *all) {
        auto t = bus.trivial<std::uint32_t>(d.c_str(), kDevice, "DeviceType", 'u');
        if (t && *t == type) return d;
    }
    return std::string();
}

std::optional<std::string> ipv4_address(Bus& bus, const std::string& device) {
    auto config = bus.object(device.c_str(), kDevice, "Ip4Config");
    if (!config || *config == "/") return std::nullopt;
    auto m = bus.property(config->c_str(), kIp4Config, "AddressData", "aa{sv}");
    if (!m) return std::nullopt;
    sd_bus_message* msg = m->get();
    if (sd_bus_message_enter_container(msg, 'a', "a{sv}") < 0) return std::nullopt;
    std::optional<std::string> found;
    while (!found && sd_bus_message_enter_container(msg, 'a', "{sv}") > 0) {
        while (sd_bus_message_enter_container(msg, 'e', "sv") > 0) {
            const char* key = nullptr;
            sd_bus_message_read(msg, "s", &key);
            const char* contents = nullptr;
            char type = 0;
            sd_bus_message_peek_type(msg, &type, &contents);
            if (key && std::string_view(key) == "address" && contents &&
                std::string_view(contents) == "s" &&
                sd_bus_message_enter_container(msg, 'v', "s") >= 0) {
                const char* a = nullptr;
                if (sd_bus_message_read(msg, "s", &a) >= 0 && a) found = a;
                sd_bus_message_exit_container(msg);
            } else {
                sd_bus_message_skip(msg, "v");
            }
            sd_bus_message_exit_container(msg);
        }
        sd_bus_message_exit_container(msg);
    }
    return found;
}

std::expected<std::vector<std::string>, std::string> active_connection_targets(Bus& bus) {
    auto active = bus.objects(kManagerPath, kManager, "ActiveConnections");
    if (!active) return fail(active.error());
    std::vector<std::string> out;
    for (const auto& a : *active) {
        auto c = bus.object(a.c_str(), kActive, "Connection");
        out.push_back(c ? *c : std::string());
    }
    return out;
}

template <class T>
std::expected<T, std::string> with_bus(
    const std::function<std::expected<T, std::string>(Bus&)>& fn) {
    auto bus = Bus::open(kNetworkManager, kCallTimeoutUsec);
    if (!bus) return fail(bus.error());
    return fn(*bus);
}

}  // namespace

// ---- Mapping ----------------------------------------------------------------------------------

network::WifiNetwork wifi_network_of(const AccessPoint& ap, bool connected) {
    network::WifiNetwork n;
    n.name.assign(ap.ssid.begin(), ap.ssid.end());
    const std::uint32_t keys = ap.wpa_flags | ap.rsn_flags;
    n.secured = (ap.flags & kPrivacy) != 0 || keys != 0;
    if (keys & kKeyMgmt8021x)
        n.security_kind.reset();
    else if (keys & kKeyMgmtSae)
        n.security_kind = 1;
    else if (keys & kKeyMgmtPsk)
        n.security_kind = 0;
    n.connection_state = connected ? 1 : 0;
    n.signal_bucket = network::signal_bucket(ap.strength);
    return n;
}

std::vector<network::WifiNetwork> wifi_list_of(
    const std::vector<std::pair<AccessPoint, bool>>& points) {
    std::vector<std::pair<network::WifiNetwork, int>> best;
    for (const auto& [ap, connected] : points) {
        if (ap.ssid.empty()) continue;
        auto n = wifi_network_of(ap, connected);
        auto it = std::find_if(best.begin(), best.end(),
                               [&](const auto& b) { return b.first.name == n.name; });
        const int rank = (connected ? 1000 : 0) + ap.strength;
        if (it == best.end())
            best.emplace_back(std::move(n), rank);
        else if (rank > it->second)
            *it = {std::move(n), rank};
    }
    std::stable_sort(best.begin(), best.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<network::WifiNetwork> out;
    for (auto& b : best) out.push_back(std::move(b.first));
    return out;
}

std::uint8_t connectivity_of(std::uint32_t value) {
    return value <= 4 ? static_cast<std::uint8_t>(value) : network::kConnectivityNotChecked;
}

bool chosen() {
    // The probe asks whichever bus this variable points at.
    return backends::choose("network", "networkmanager", service_answers,
                            {"DBUS_SYSTEM_BUS_ADDRESS"})
        .real();
}

bool service_answers() { return detail::service_has_owner(kNetworkManager, kProbeTimeoutUsec); }

// ---- Reads ------------------------------------------------------------------------------------

std::expected<std::vector<network::WifiNetwork>, std::string> list_wifi_networks() {
    return with_bus<std::vector<network::WifiNetwork>>(
        [](Bus& bus) -> std::expected<std::vector<network::WifiNetwork>, std::string> {
            auto dev = device_of_type(bus, kTypeWifi);
            if (!dev) return fail(dev.error());
            if (dev->empty()) return fail("this device has no Wi-Fi adapter");
            auto on = bus.trivial<int>(kManagerPath, kManager, "WirelessEnabled", 'b');
            if (!on) return fail(on.error());
            if (!*on) return std::vector<network::WifiNetwork>{};
            auto reply = bus.call(dev->c_str(), kWireless, "GetAllAccessPoints");
            if (!reply) return fail(reply.error());
            auto paths = bus.read_paths(reply->get());
            if (!paths) return fail(paths.error());
            auto active = bus.object(dev->c_str(), kWireless, "ActiveAccessPoint");
            std::vector<std::pair<AccessPoint, bool>> points;
            for (const auto& p : *paths) {
                AccessPoint ap;
                auto ssid = bus.property(p.c_str(), kAccessPoint, "Ssid", "ay");
                if (!ssid) continue;
                const void* data = nullptr;
                size_t size = 0;
                if (sd_bus_message_read_array(ssid->get(), 'y', &data, &size) >= 0 && data)
                    ap.ssid.assign(static_cast<const std::uint8_t*>(data),
                                   static_cast<const std::uint8_t*>(data) + size);
                ap.strength =
                    bus.trivial<std::uint8_t>(p.c_str(), kAccessPoint, "Strength", 'y').value_or(0);
                ap.flags =
                    bus.trivial<std::uint32_t>(p.c_str(), kAccessPoint, "Flags", 'u').value_or(0);
                ap.wpa_flags = bus.trivial<std::uint32_t>(p.c_str(), kAccessPoint, "WpaFlags", 'u')
                                   .value_or(0);
                ap.rsn_flags = bus.trivial<std::uint32_t>(p.c_str(), kAccessPoint, "RsnFlags", 'u')
                                   .value_or(0);
                points.emplace_back(std::move(ap), active && *active == p);
            }
            return wifi_list_of(points);
        });
}

std::expected<std::vector<network::SavedNetworkProfile>, std::string>
list_saved_network_profiles() {
    return with_bus<std::vector<network::SavedNetworkProfile>>(
        [](Bus& bus) -> std::expected<std::vector<network::SavedNetworkProfile>, std::string> {
            auto all = profiles(bus);
            if (!all) return fail(all.error());
            std::vector<network::SavedNetworkProfile> out;
            for (const auto& p : *all)
                out.push_back({p.name(), p.id(), p.type(),
                               bool_of(p.settings, "connection", "autoconnect", true)});
            return out;
        });
}

std::expected<std::vector<network::VpnConnection>, std::string> list_vpn_connections() {
    return with_bus<std::vector<network::VpnConnection>>(
        [](Bus& bus) -> std::expected<std::vector<network::VpnConnection>, std::string> {
            auto all = profiles(bus);
            if (!all) return fail(all.error());
            auto targets = active_connection_targets(bus);
            if (!targets) return fail(targets.error());
            std::vector<network::VpnConnection> out;
            for (const auto& p : *all) {
                if (!is_vpn(p)) continue;
                const bool active =
                    std::find(targets->begin(), targets->end(), p.path) != targets->end();
                out.push_back({p.name(), active});
            }
            return out;
        });
}

std::expected<std::optional<network::WiredDevice>, std::string> get_wired() {
    return with_bus<std::optional<network::WiredDevice>>(
        [](Bus& bus) -> std::expected<std::optional<network::WiredDevice>, std::string> {
            auto dev = device_of_type(bus, kTypeEthernet);
            if (!dev) return fail(dev.error());
            if (dev->empty()) return std::optional<network::WiredDevice>{};
            network::WiredDevice w;
            auto state = bus.trivial<std::uint32_t>(dev->c_str(), kDevice, "State", 'u');
            if (!state) return fail(state.error());
            w.enabled = *state > kStateDisconnected;
            if (auto name = bus.string(dev->c_str(), kDevice, "Interface"); name && !name->empty())
                w.interface_name = *name;
            if (*state == kStateActivated) {
                if (auto a = bus.object(dev->c_str(), kDevice, "ActiveConnection");
                    a && *a != "/") {
                    if (auto id = bus.string(a->c_str(), kActive, "Id"); id && !id->empty())
                        w.connection_name = *id;
                }
                w.ipv4_address = ipv4_address(bus, *dev);
            }
            return std::optional<network::WiredDevice>(std::move(w));
        });
}

std::expected<network::RadioState, std::string> get_radio_state() {
    return with_bus<network::RadioState>(
        [](Bus& bus) -> std::expected<network::RadioState, std::string> {
            auto wifi = bus.trivial<int>(kManagerPath, kManager, "WirelessEnabled", 'b');
            if (!wifi) return fail(wifi.error());
            auto wwan = bus.trivial<int>(kManagerPath, kManager, "WwanEnabled", 'b');
            if (!wwan) return fail(wwan.error());
            auto modem = device_of_type(bus, kTypeModem);
            network::RadioState r;
            r.airplane_mode = !*wifi && !*wwan;
            r.mobile_broadband_available = modem && !modem->empty();
            r.mobile_broadband_enabled = *wwan != 0;
            return r;
        });
}

std::expected<bool, std::string> get_wifi() {
    return with_bus<bool>([](Bus& bus) -> std::expected<bool, std::string> {
        auto on = bus.trivial<int>(kManagerPath, kManager, "WirelessEnabled", 'b');
        if (!on) return fail(on.error());
        return *on != 0;
    });
}

std::expected<std::uint8_t, std::string> get_connectivity() {
    return with_bus<std::uint8_t>([](Bus& bus) -> std::expected<std::uint8_t, std::string> {
        auto c = bus.trivial<std::uint32_t>(kManagerPath, kManager, "Connectivity", 'u');
        if (!c) return fail(c.error());
        return connectivity_of(*c);
    });
}

std::expected<network::ConnectionDiagnostics, std::string> connection_diagnostics() {
    return with_bus<network::ConnectionDiagnostics>(
        [](Bus& bus) -> std::expected<network::ConnectionDiagnostics, std::string> {
            auto c = bus.trivial<std::uint32_t>(kManagerPath, kManager, "Connectivity", 'u');
            if (!c) return fail(c.error());
            network::ConnectionDiagnostics d;
            d.service_state = "running";
            d.connectivity = connectivity_of(*c);
            auto all = devices(bus);
            if (!all) return fail(all.error());
            for (const auto& dev : *all) {
                auto state = bus.trivial<std::uint32_t>(dev.c_str(), kDevice, "State", 'u');
                if (!state || *state != kStateActivated) continue;
                if (auto name = bus.string(dev.c_str(), kDevice, "Interface"); name)
                    d.device = *name;
                d.address = ipv4_address(bus, dev);
                break;
            }
            if (!d.device) d.notes.push_back("No network device is connected.");
            return d;
        });
}

// ---- Changes ----------------------------------------------------------------------------------

std::expected<void, std::string> set_wifi(bool enabled) {
    return with_bus<void>(
        [&](Bus& bus) { return bus.set_bool(kManagerPath, kManager, "WirelessEnabled", enabled); });
}

std::expected<void, std::string> set_airplane_mode(bool enabled) {
    return with_bus<void>([&](Bus& bus) -> Status {
        // Airplane mode is both radios off; ending it brings Wi-Fi back.
        if (auto r = bus.set_bool(kManagerPath, kManager, "WirelessEnabled", !enabled); !r)
            return r;
        if (enabled) return bus.set_bool(kManagerPath, kManager, "WwanEnabled", false);
        return {};
    });
}

std::expected<void, std::string> set_mobile_broadband(bool enabled) {
    return with_bus<void>([&](Bus& bus) -> Status {
        auto modem = device_of_type(bus, kTypeModem);
        if (!modem) return fail(modem.error());
        if (modem->empty()) return fail("this device has no mobile broadband modem");
        return bus.set_bool(kManagerPath, kManager, "WwanEnabled", enabled);
    });
}

std::expected<void, std::string> set_wired(bool enabled) {
    return with_bus<void>([&](Bus& bus) -> Status {
        auto dev = device_of_type(bus, kTypeEthernet);
        if (!dev) return fail(dev.error());
        if (dev->empty()) return fail("wired networking is unavailable on this device");
        if (!enabled) {
            auto r = bus.call(dev->c_str(), kDevice, "Disconnect");
            if (!r) return fail(r.error());
            return {};
        }
        // NetworkManager picks the device's best profile.
        auto r =
            bus.call(kManagerPath, kManager, "ActivateConnection", "ooo", "/", dev->c_str(), "/");
        if (!r) return fail(r.error());
        return {};
    });
}

std::expected<void, std::string> set_vpn_connection(std::string_view name, bool connect) {
    return with_bus<void>([&](Bus& bus) -> Status {
        auto all = profiles(bus);
        if (!all) return fail(all.error());
        const Profile* vpn = nullptr;
        for (const auto& p : *all)
            if (is_vpn(p) && p.name() == name) vpn = &p;
        if (!vpn) return fail(fmt::format("VPN connection \"{}\" does not exist", name));
        if (connect) {
            auto r = bus.call(kManagerPath, kManager, "ActivateConnection", "ooo",
                              vpn->path.c_str(), "/", "/");
            if (!r) return fail(r.error());
            return {};
        }
        auto active = bus.objects(kManagerPath, kManager, "ActiveConnections");
        if (!active) return fail(active.error());
        for (const auto& a : *active) {
            auto c = bus.object(a.c_str(), kActive, "Connection");
            if (!c || *c != vpn->path) continue;
            auto r = bus.call(kManagerPath, kManager, "DeactivateConnection", "o", a.c_str());
            if (!r) return fail(r.error());
        }
        return {};
    });
}

std::expected<void, std::string> set_network_autoconnect(std::string_view id, bool enabled) {
    return with_bus<void>([&](Bus& bus) -> Status {
        auto p = profile_by_id(bus, id);
        if (!p) return fail(p.error());
        auto current = bus.call(p->path.c_str(), kConnection, "GetSettings");
        if (!current) return fail(current.error());
        auto call = bus.new_call(p->path.c_str(), kConnection, "Update");
        if (!call) return fail(call.error());
        // Every setting as read, with connection.autoconnect replaced.
        sd_bus_message* in = current->get();
        sd_bus_message* out = call->get();
        const auto bad = fail("could not write the connection settings");
        if (sd_bus_message_enter_container(in, 'a', "{sa{sv}}") < 0 ||
            sd_bus_message_open_container(out, 'a', "{sa{sv}}") < 0)
            return bad;
        while (sd_bus_message_enter_container(in, 'e', "sa{sv}") > 0) {
            const char* group = nullptr;
            if (sd_bus_message_read(in, "s", &group) < 0 || !group ||
                sd_bus_message_open_container(out, 'e', "sa{sv}") < 0 ||
                sd_bus_message_append(out, "s", group) < 0 ||
                sd_bus_message_enter_container(in, 'a', "{sv}") < 0 ||
                sd_bus_message_open_container(out, 'a', "{sv}") < 0)
                return bad;
            const bool connection = std::string_view(group) == "connection";
            while (sd_bus_message_enter_container(in, 'e', "sv") > 0) {
                const char* key = nullptr;
                if (sd_bus_message_read(in, "s", &key) < 0 || !key) return bad;
                if (connection && std::string_view(key) == "autoconnect") {
                    sd_bus_message_skip(in, "v");
                } else if (sd_bus_message_open_container(out, 'e', "sv") < 0 ||
                           sd_bus_message_append(out, "s", key) < 0 ||
                           sd_bus_message_copy(out, in, false) < 0 ||
                           sd_bus_message_close_container(out) < 0) {
                    return bad;
                }
                sd_bus_message_exit_container(in);
            }
            if (connection && sd_bus_message_append(out, "{sv}", "autoconnect", "b",
                                                    static_cast<int>(enabled)) < 0)
                return bad;
            if (sd_bus_message_close_container(out) < 0 || sd_bus_message_close_container(out) < 0)
                return bad;
            sd_bus_message_exit_container(in);
            sd_bus_message_exit_container(in);
        }
        if (sd_bus_message_close_container(out) < 0) return bad;
        auto r = bus.send(out);
        if (!r) return fail(r.error());
        return {};
    });
}

std::expected<void, std::string> forget_network_profile(std::string_view id) {
    return with_bus<void>([&](Bus& bus) -> Status {
        auto p = profile_by_id(bus, id);
        if (!p) return fail(p.error());
        auto r = bus.call(p->path.c_str(), kConnection, "Delete");
        if (!r) return fail(r.error());
        return {};
    });
}

}  // namespace sysbridge::networkmanager
