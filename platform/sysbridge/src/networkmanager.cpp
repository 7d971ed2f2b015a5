// The network service on NetworkManager over the system bus. Each call opens its own
// connection, bounded in time, and closes it again: calls come from worker threads, one at a
// time per job, and the bus connection is not shared between threads.

#include "sysbridge/networkmanager.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <backends/backends.hpp>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <variant>
#include <vyrn_net/http.hpp>

#include "sdbus_common.hpp"
#include "system_bus.hpp"

namespace sysbridge::networkmanager {

namespace {

using Status = std::expected<void, std::string>;

// The service name and the manager's interface hold the same text but play different parts:
// kService names the peer on the bus, while kManager and the names ending in a capitalised word
// select an interface on an object. The two paths are fixed objects; devices, access points,
// profiles and active connections have paths that are read from NetworkManager at run time.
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

// Values of a device's DeviceType property, compared in device_of_type. They are part of
// NetworkManager's D-Bus interface and cannot be renumbered here.
constexpr std::uint32_t kTypeEthernet = 1;
constexpr std::uint32_t kTypeWifi = 2;
constexpr std::uint32_t kTypeModem = 8;
// Device states: 30 disconnected, 100 activated.
constexpr std::uint32_t kStateDisconnected = 30;
// A device state, not to be confused with the state of an active connection: wait_activated has
// its own constants, where activated is 2.
constexpr std::uint32_t kStateActivated = 100;

// Microseconds, so five seconds for the connections that with_bus opens. The probe below gets one
// second, since it only has to learn whether the service is there.
constexpr std::uint64_t kCallTimeoutUsec = 5'000'000;
constexpr std::uint64_t kProbeTimeoutUsec = 1'000'000;

// Returns std::unexpected rather than a particular std::expected, so the same call works as the
// return value of functions with different result types.
std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

using sdbus::Msg;
using Error = sdbus::Error;
using Bus = detail::SystemBus;
constexpr Bus::Service kNetworkManager{kService, "NetworkManager"};

// ---- Connection settings ----------------------------------------------------------------------

// Lists: "as" as they are, "au" (IPv4 DNS) as dotted addresses, "aa{sv}" (address-data) as
// "address/prefix".
using Value = std::variant<std::monostate, std::string, bool, std::uint32_t,
                           std::vector<std::string>, std::int32_t>;
using Group = std::map<std::string, Value>;
using Settings = std::map<std::string, Group>;

// Visits every entry of every dictionary of an aa{sv} (the message positioned at it): `fn`
// (dictionary index, key, variant contents) reads the variant and answers true, or answers false
// to have it skipped. False when the message is not such a list.
template <class F>
bool each_dict_entry(sd_bus_message* m, F&& fn) {
    // The message is read like a cursor over nested containers: outer array, dictionary, entry,
    // then key and variant. Each level entered here has to be left again before its next sibling
    // can be read, which is why the enter and exit calls mirror each other.
    if (sd_bus_message_enter_container(m, 'a', "a{sv}") < 0) return false;
    // Enter answers 0 at the end of an array, which ends the loop normally. The index counts empty
    // dictionaries too, so it is the dictionary's position in the list.
    for (std::size_t i = 0; sd_bus_message_enter_container(m, 'a', "{sv}") > 0; ++i) {
        while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
            const char* key = nullptr;
            if (sd_bus_message_read(m, "s", &key) < 0 || !key) return false;
            const char* contents = nullptr;
            char type = 0;
            // Peeking leaves the cursor in front of the variant. The callback learns the signature
            // inside it, such as "s" or "as", and can decide whether to read it before anything
            // has been consumed.
            sd_bus_message_peek_type(m, &type, &contents);
            // A callback that answers true must have consumed the whole variant, and one that
            // answers false must have left it untouched, because it is then skipped here.
            // Otherwise the cursor is not at the end of the entry when the entry is left.
            if (!fn(i, std::string_view(key), std::string_view(contents ? contents : "")) &&
                sd_bus_message_skip(m, "v") < 0)
                return false;
            sd_bus_message_exit_container(m);
        }
        sd_bus_message_exit_container(m);
    }
    sd_bus_message_exit_container(m);
    return true;
}

// Reads one list at the cursor, which must already be inside the variant. The type chooses the
// reader: "as", "au", and otherwise "aa{sv}", so callers must pass one of these three. An empty
// optional means that the message could not be read; an empty vector means that the list is empty.
std::optional<std::vector<std::string>> read_list(sd_bus_message* m, std::string_view type) {
    std::vector<std::string> out;
    if (type == "as") {
        char** list = nullptr;
        if (sd_bus_message_read_strv(m, &list) < 0) return std::nullopt;
        // sd_bus_message_read_strv hands over both the strings and the array holding them. Each
        // string is freed once it has been copied, and the array after the loop; an empty list may
        // come back as a null pointer, hence the test of p.
        for (char** p = list; p && *p; ++p) {
            out.emplace_back(*p);
            std::free(*p);
        }
        std::free(list);
        return out;
    }
    if (type == "au") {
        const void* data = nullptr;
        size_t size = 0;
        if (sd_bus_message_read_array(m, 'u', &data, &size) < 0) return std::nullopt;
        // The size is in bytes, four to an address: 8 bytes give two addresses, at offsets 0 and
        // 4.
        for (size_t i = 0; i + 4 <= size; i += 4) {
            in_addr a{};
            std::memcpy(&a.s_addr, static_cast<const char*>(data) + i, 4);
            char text[INET_ADDRSTRLEN] = {};
            if (::inet_ntop(AF_INET, &a, text, sizeof(text))) out.emplace_back(text);
        }
        return out;
    }
    // aa{sv}: each dictionary's "address" and "prefix".
    std::vector<std::pair<std::string, std::optional<std::uint32_t>>> found;
    // The two keys of a dictionary can come in either order, so address and prefix are gathered by
    // dictionary index first and joined afterwards. Other keys in the dictionary are answered with
    // false and skipped.
    const bool ok =
        each_dict_entry(m, [&](std::size_t i, std::string_view key, std::string_view contents) {
            // Makes room up to this index. Dictionaries that were empty, and so never reached the
            // callback, are left with an empty address and dropped below.
            if (found.size() <= i) found.resize(i + 1);
            if (key == "address" && contents == "s") {
                const char* a = nullptr;
                if (sd_bus_message_read(m, "v", "s", &a) < 0) return true;
                found[i].first = a ? a : "";
                return true;
            }
            if (key == "prefix" && contents == "u") {
                std::uint32_t n = 0;
                if (sd_bus_message_read(m, "v", "u", &n) >= 0) found[i].second = n;
                return true;
            }
            return false;
        });
    if (!ok) return std::nullopt;
    for (const auto& [address, prefix] : found)
        if (!address.empty())
            out.push_back(prefix ? fmt::format("{}/{}", address, *prefix) : address);
    return out;
}

// Reads a{sa{sv}}: strings, booleans, unsigned integers and the lists above; other values are
// skipped.
std::expected<Settings, std::string> read_settings(sd_bus_message* m) {
    // Built once and copied into each early return. Leaving in the middle of a message is fine
    // because a message that failed is not read further.
    const auto bad = fail("NetworkManager gave unreadable connection settings");
    Settings out;
    if (sd_bus_message_enter_container(m, 'a', "{sa{sv}}") < 0) return bad;
    // The outer level runs over the setting groups, such as "connection" or "ipv4", the inner one
    // over the keys of a group. A group without keys still gets its entry in the result.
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
            // The signature has to be known before the variant is entered, since entering demands
            // the exact contents type. It also selects the alternative that is stored in the
            // Value.
            if (sd_bus_message_peek_type(m, &type, &contents) < 0 || !contents) return bad;
            Value v;
            std::string_view c = contents;
            if (c == "s" || c == "b" || c == "u" || c == "i") {
                if (sd_bus_message_enter_container(m, 'v', contents) < 0) return bad;
                if (c == "s") {
                    const char* s = nullptr;
                    if (sd_bus_message_read(m, "s", &s) < 0) return bad;
                    v = std::string(s ? s : "");
                } else if (c == "b") {
                    // sd-bus writes a D-Bus boolean into an int, not into a C++ bool, so reading
                    // straight into a bool would overwrite memory beside it. The same holds for
                    // the reads elsewhere that use trivial<int> with 'b'.
                    int b = 0;
                    if (sd_bus_message_read(m, "b", &b) < 0) return bad;
                    v = b != 0;
                } else if (c == "i") {
                    std::int32_t i = 0;
                    if (sd_bus_message_read(m, "i", &i) < 0) return bad;
                    v = i;
                } else {
                    std::uint32_t u = 0;
                    if (sd_bus_message_read(m, "u", &u) < 0) return bad;
                    v = u;
                }
                sd_bus_message_exit_container(m);
            } else if (c == "ay") {
                // Bytes (an SSID, a MAC address) kept as they are.
                if (sd_bus_message_enter_container(m, 'v', "ay") < 0) return bad;
                const void* data = nullptr;
                size_t size = 0;
                if (sd_bus_message_read_array(m, 'y', &data, &size) < 0) return bad;
                // The length is taken from the message, so bytes of value zero inside an SSID
                // survive. The result is stored as a string, which lets text_of read an SSID like
                // an ordinary text setting, although it need not be valid UTF-8.
                v = std::string(static_cast<const char*>(data), data ? size : 0);
                sd_bus_message_exit_container(m);
            } else if (c == "as" || c == "au" || c == "aa{sv}") {
                if (sd_bus_message_enter_container(m, 'v', contents) < 0) return bad;
                auto list = read_list(m, c);
                if (!list) return bad;
                v = std::move(*list);
                sd_bus_message_exit_container(m);
            } else if (sd_bus_message_skip(m, "v") < 0) {
                return bad;
            }
            // A value of a type that was skipped is stored as well, as an empty monostate. The key
            // is then present, but text_of, bool_of, int_of and list_of find no matching type and
            // answer as if it were absent.
            if (key) g[key] = std::move(v);
            sd_bus_message_exit_container(m);
        }
        // Two levels are left here: the array of settings, then the group's own entry. Only after
        // both is the cursor at the next group.
        sd_bus_message_exit_container(m);
        sd_bus_message_exit_container(m);
    }
    sd_bus_message_exit_container(m);
    return out;
}

// A missing group, a missing key and a value of another type are all answered with an empty
// string, so callers cannot tell these apart from a setting that is really empty.
std::string text_of(const Settings& s, const char* group, const char* key) {
    auto g = s.find(group);
    if (g == s.end()) return {};
    auto v = g->second.find(key);
    if (v == g->second.end()) return {};
    if (auto* t = std::get_if<std::string>(&v->second)) return *t;
    return {};
}

// The fallback should be the value NetworkManager itself assumes, because it leaves settings at
// their default out of what it sends.
bool bool_of(const Settings& s, const char* group, const char* key, bool fallback) {
    auto g = s.find(group);
    if (g == s.end()) return fallback;
    auto v = g->second.find(key);
    if (v == g->second.end()) return fallback;
    if (auto* b = std::get_if<bool>(&v->second)) return *b;
    return fallback;
}

// One stored connection profile as read at a given moment: the object path used to call methods on
// it and the settings that came from GetSettings. GetSettings leaves out secrets, so a password
// has to be asked for separately, as stored_hotspot does.
struct Profile {
    std::string path;
    Settings settings;
    // The terms are crossed here. The id used throughout this code is the setting "uuid", which
    // identifies a profile, while NetworkManager's setting "id" is the name shown to people and
    // may occur more than once.
    std::string id() const { return text_of(settings, "connection", "uuid"); }
    std::string name() const { return text_of(settings, "connection", "id"); }
    std::string type() const { return text_of(settings, "connection", "type"); }
};

// Costs one call for the list and one more for each profile. Failing to get the list is an error,
// but a single profile that cannot be read is left out, so one profile's absence from the result
// does not prove that it is not stored.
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

// WireGuard tunnels have a connection type of their own in NetworkManager instead of being of type
// "vpn", so both are tested.
bool is_vpn(const Profile& p) { return p.type() == "vpn" || p.type() == "wireguard"; }

// Looks a profile up by its UUID by reading the whole list again, so the path and settings are
// fresh for this call. The match is moved out of the local vector, which is discarded on return.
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
    // The outcome has three forms for callers: an error when the device list could not be read, an
    // empty string when no device matches, and a path otherwise. A device whose type cannot be
    // read is passed over instead of failing the search.
    auto all = devices(bus);
    if (!all) return fail(all.error());
    for (const auto& d : *all) {
        auto t = bus.trivial<std::uint32_t>(d.c_str(), kDevice, "DeviceType", 'u');
        if (t && *t == type) return d;
    }
    return std::string();
}

// Follows the device to its IPv4 configuration object and takes the first address listed there. A
// device without such a configuration, a failed read and an empty list all give an empty optional.
std::optional<std::string> ipv4_address(Bus& bus, const std::string& device) {
    auto config = bus.object(device.c_str(), kDevice, "Ip4Config");
    // D-Bus object paths cannot be empty, so NetworkManager uses "/" to say that there is no
    // object. The same test is made wherever a path property may be unset.
    if (!config || *config == "/") return std::nullopt;
    auto m = bus.property(config->c_str(), kIp4Config, "AddressData", "aa{sv}");
    if (!m) return std::nullopt;
    auto list = read_list(m->get(), "aa{sv}");
    if (!list || list->empty()) return std::nullopt;
    // The address alone, without its prefix.
    return list->front().substr(0, list->front().find('/'));
}

// Gives, for each active connection, the path of the stored profile behind it, in the form that
// Profile::path has. Callers find out whether a profile is in use by searching this list for its
// path.
std::expected<std::vector<std::string>, std::string> active_connection_targets(Bus& bus) {
    auto active = bus.objects(kManagerPath, kManager, "ActiveConnections");
    if (!active) return fail(active.error());
    std::vector<std::string> out;
    for (const auto& a : *active) {
        auto c = bus.object(a.c_str(), kActive, "Connection");
        // An active connection that vanished or could not be read adds an empty string, which
        // equals no profile's path, so the list keeps one element per active connection.
        out.push_back(c ? *c : std::string());
    }
    return out;
}

// Opens a connection, runs fn on it and closes it when the local bus goes out of scope. What fn
// returns must therefore own its data and not point into the bus or its messages. Callers name T
// explicitly, as it cannot be deduced from a lambda through std::function.
template <class T>
std::expected<T, std::string> with_bus(
    const std::function<std::expected<T, std::string>(Bus&)>& fn) {
    auto bus = Bus::open(kNetworkManager, kCallTimeoutUsec);
    if (!bus) return fail(bus.error());
    return fn(*bus);
}

// Writes one group entry {sa{sv}} whose body `fill` appends.
using Fill = std::function<int(sd_bus_message*)>;

// Sends a profile's settings back with Update: every setting as read, except the keys `drop` of
// `group`, after which `fill` appends the new ones (a new group when the profile had none).
Status update_profile(Bus& bus, std::string_view id, const char* group,
                      std::initializer_list<std::string_view> drop, const Fill& fill) {
    // NetworkManager's Update replaces the whole profile, so a message holding just the changed
    // keys would lose the rest. The settings are therefore streamed from a GetSettings reply into
    // the new call, which also carries over values of types that read_settings does not
    // understand.
    auto p = profile_by_id(bus, id);
    if (!p) return fail(p.error());
    // The settings are fetched again because the parsed form in Profile drops types and cannot be
    // written back. The raw reply is what gets copied.
    auto current = bus.call(p->path.c_str(), kConnection, "GetSettings");
    if (!current) return fail(current.error());
    auto call = bus.new_call(p->path.c_str(), kConnection, "Update");
    if (!call) return fail(call.error());
    sd_bus_message* in = current->get();
    sd_bus_message* out = call->get();
    const auto bad = fail("could not write the connection settings");
    // Records whether the group occurred in the reply. Together with the two places that call
    // fill, this makes sure the new entries are written one time: inside the existing group, or in
    // a new one after the loop.
    bool seen = false;
    if (sd_bus_message_enter_container(in, 'a', "{sa{sv}}") < 0 ||
        sd_bus_message_open_container(out, 'a', "{sa{sv}}") < 0)
        return bad;
    while (sd_bus_message_enter_container(in, 'e', "sa{sv}") > 0) {
        const char* name = nullptr;
        if (sd_bus_message_read(in, "s", &name) < 0 || !name ||
            sd_bus_message_open_container(out, 'e', "sa{sv}") < 0 ||
            sd_bus_message_append(out, "s", name) < 0 ||
            sd_bus_message_enter_container(in, 'a', "{sv}") < 0 ||
            sd_bus_message_open_container(out, 'a', "{sv}") < 0)
            return bad;
        // Keys are dropped in the named group and nowhere else. The name alone would not do:
        // "method", for example, occurs in both "ipv4" and "ipv6", and changing the first must not
        // touch the second.
        const bool ours = std::string_view(name) == group;
        seen = seen || ours;
        while (sd_bus_message_enter_container(in, 'e', "sv") > 0) {
            const char* key = nullptr;
            if (sd_bus_message_read(in, "s", &key) < 0 || !key) return bad;
            // A dropped key is still consumed from the reply, to keep the cursor moving. With drop
            // {"metered"} and the entries id, uuid and metered, the first two are copied, the old
            // metered is skipped, and fill then adds the new one, so the key is not in the message
            // twice.
            if (ours && std::find(drop.begin(), drop.end(), std::string_view(key)) != drop.end()) {
                sd_bus_message_skip(in, "v");
            } else if (sd_bus_message_open_container(out, 'e', "sv") < 0 ||
                       sd_bus_message_append(out, "s", key) < 0 ||
                       sd_bus_message_copy(out, in, false) < 0 ||
                       sd_bus_message_close_container(out) < 0) {
                return bad;
            }
            sd_bus_message_exit_container(in);
        }
        // Runs while the group's array is still open in the outgoing message, after its old
        // entries, so fill appends bare {sv} entries and must not open or close the group itself.
        if (ours && fill(out) < 0) return bad;
        // Closes the array of settings and then the group's entry, matching the two open calls
        // above. The two exit calls do the same on the reading side.
        if (sd_bus_message_close_container(out) < 0 || sd_bus_message_close_container(out) < 0)
            return bad;
        sd_bus_message_exit_container(in);
        sd_bus_message_exit_container(in);
    }
    // A profile without this group, such as one that has had no "proxy" settings so far, gets the
    // group here. It is written while the outermost array is still open, since no entry can be
    // added once that is closed.
    if (!seen) {
        if (sd_bus_message_open_container(out, 'e', "sa{sv}") < 0 ||
            sd_bus_message_append(out, "s", group) < 0 ||
            sd_bus_message_open_container(out, 'a', "{sv}") < 0 || fill(out) < 0 ||
            sd_bus_message_close_container(out) < 0 || sd_bus_message_close_container(out) < 0)
            return bad;
    }
    if (sd_bus_message_close_container(out) < 0) return bad;
    auto r = bus.send(out);
    if (!r) return fail(r.error());
    return {};
}

// Writes one entry whose value is a byte array. NetworkManager expects SSIDs and certificate
// references in this type and not as strings. The length comes from the view, so zero bytes are
// sent too, which the certificate values in connect_enterprise_wifi depend on.
int append_bytes(sd_bus_message* m, const char* key, std::string_view bytes) {
    int r = sd_bus_message_open_container(m, 'e', "sv");
    // The pattern used by the builders below: r holds the first negative result, and each later
    // step is skipped once it is set. One check at the end is enough to learn whether the whole
    // message was written.
    if (r >= 0) r = sd_bus_message_append(m, "s", key);
    if (r >= 0) r = sd_bus_message_open_container(m, 'v', "ay");
    if (r >= 0) r = sd_bus_message_append_array(m, 'y', bytes.data(), bytes.size());
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
}

// Opens {sa{sv}} for a group; close with close_group.
int open_group(sd_bus_message* m, const char* name) {
    // Leaves two containers open, the group's entry and its array of settings. Until close_group
    // is called, entries can be appended with the signature "{sv}".
    int r = sd_bus_message_open_container(m, 'e', "sa{sv}");
    if (r >= 0) r = sd_bus_message_append(m, "s", name);
    if (r >= 0) r = sd_bus_message_open_container(m, 'a', "{sv}");
    return r;
}
int close_group(sd_bus_message* m) {
    // Containers must be closed in the reverse order of opening: first the array of settings, then
    // the entry that holds the name and the array.
    int r = sd_bus_message_close_container(m);
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
}

// A group whose entries are all strings.
int string_group(sd_bus_message* m, const char* name,
                 std::initializer_list<std::pair<const char*, const char*>> entries) {
    // The values are C strings and must be terminated by a zero, so callers with a string_view
    // make a std::string first. Appending copies them into the message, and the originals may go
    // away afterwards.
    int r = open_group(m, name);
    for (const auto& [key, value] : entries)
        if (r >= 0) r = sd_bus_message_append(m, "{sv}", key, "s", value);
    if (r >= 0) r = close_group(m);
    return r;
}

// The IPv4 group's entries of a configuration.
int append_ipv4(sd_bus_message* m, const network::Ipv4Configuration& c) {
    // Appends into an already open "ipv4" group, as the fill step of update_profile. Parts that
    // are empty in the configuration are not written; since configure_ipv4 drops their old values,
    // leaving them out here removes them from the profile.
    int r = sd_bus_message_append(m, "{sv}", "method", "s", c.automatic ? "auto" : "manual");
    if (r >= 0 && !c.addresses.empty()) {
        r = sd_bus_message_open_container(m, 'e', "sv");
        if (r >= 0) r = sd_bus_message_append(m, "s", "address-data");
        if (r >= 0) r = sd_bus_message_open_container(m, 'v', "aa{sv}");
        if (r >= 0) r = sd_bus_message_open_container(m, 'a', "a{sv}");
        for (const auto& a : c.addresses) {
            if (r < 0) break;
            const auto slash = a.find('/');
            const std::string address = a.substr(0, slash);
            const std::uint32_t prefix =
                slash == std::string::npos
                    ? 32
                    : static_cast<std::uint32_t>(std::stoul(a.substr(slash + 1)));
            // The 2 is the number of dictionary entries that follow for this address, and sd-bus
            // reads exactly that many key, type and value triples from the arguments. It has to
            // change if a key is added.
            r = sd_bus_message_append(m, "a{sv}", 2, "address", "s", address.c_str(), "prefix", "u",
                                      prefix);
        }
        // Three levels are open at this point: the array of dictionaries, the variant and the
        // entry. They are closed from the inside out.
        if (r >= 0) r = sd_bus_message_close_container(m);
        if (r >= 0) r = sd_bus_message_close_container(m);
        if (r >= 0) r = sd_bus_message_close_container(m);
    }
    if (r >= 0 && c.gateway)
        r = sd_bus_message_append(m, "{sv}", "gateway", "s", c.gateway->c_str());
    if (r >= 0 && !c.dns.empty()) {
        std::vector<std::uint32_t> dns;
        for (const auto& d : c.dns) {
            in_addr a{};
            // A text that does not parse is left out silently, which is why configure_ipv4 checks
            // the servers beforehand and reports the offending one. The parsed value is already in
            // the network byte order that the "dns" setting uses.
            if (::inet_pton(AF_INET, d.c_str(), &a) == 1) dns.push_back(a.s_addr);
        }
        r = sd_bus_message_open_container(m, 'e', "sv");
        if (r >= 0) r = sd_bus_message_append(m, "s", "dns");
        if (r >= 0) r = sd_bus_message_open_container(m, 'v', "au");
        // The length is given in bytes, so two servers are sent as 8.
        if (r >= 0) r = sd_bus_message_append_array(m, 'u', dns.data(), dns.size() * 4);
        if (r >= 0) r = sd_bus_message_close_container(m);
        if (r >= 0) r = sd_bus_message_close_container(m);
        // Custom servers replace the ones DHCP offers, for this connection only.
        if (r >= 0) r = sd_bus_message_append(m, "{sv}", "ignore-auto-dns", "b", 1);
    }
    return r;
}

std::vector<std::string> list_of(const Settings& s, const char* group, const char* key) {
    auto g = s.find(group);
    if (g == s.end()) return {};
    auto v = g->second.find(key);
    if (v == g->second.end()) return {};
    if (auto* l = std::get_if<std::vector<std::string>>(&v->second)) return *l;
    return {};
}

// The name servers in use, from NetworkManager's DNS manager, each once, in its order.
std::vector<std::string> dns_servers(Bus& bus) {
    // Any failure to read the property gives an empty list instead of an error, and
    // connection_diagnostics turns that into a note for the user.
    std::vector<std::string> out;
    auto m = bus.property("/org/freedesktop/NetworkManager/DnsManager",
                          "org.freedesktop.NetworkManager.DnsManager", "Configuration", "aa{sv}");
    if (!m) return out;
    sd_bus_message* msg = m->get();
    each_dict_entry(msg, [&](std::size_t, std::string_view key, std::string_view contents) {
        // Only "nameservers" entries holding a list of strings are taken. Answering false for the
        // others leaves the variant unread, as each_dict_entry requires in order to skip it.
        if (key != "nameservers" || contents != "as" ||
            sd_bus_message_enter_container(msg, 'v', "as") < 0)
            return false;
        if (auto list = read_list(msg, "as"))
            for (auto& server : *list)
                if (std::find(out.begin(), out.end(), server) == out.end())
                    out.push_back(std::move(server));
        sd_bus_message_exit_container(msg);
        return true;
    });
    return out;
}

// Returns an optional instead of a fallback value because 0 is a meaningful setting: a metered
// value of 0 means no, which differs from the setting being absent.
std::optional<std::int32_t> int_of(const Settings& s, const char* group, const char* key) {
    auto g = s.find(group);
    if (g == s.end()) return std::nullopt;
    auto v = g->second.find(key);
    if (v == g->second.end()) return std::nullopt;
    if (auto* i = std::get_if<std::int32_t>(&v->second)) return *i;
    return std::nullopt;
}

// connection.metered (-1 default, 1 yes, 0 no) as 0 automatic, 1 metered, 2 unmetered; the
// Wi-Fi cloned-mac-address ("permanent", "random", "stable") as 0, 1, 2, anything else unknown;
// the proxy group's method (0 none, 1 automatic with its pac-url).
void policy_of(const Settings& s, network::ConnectionProfileSettings& out) {
    // An absent setting counts as -1, the default. The mapping then gives 1 for 1, 2 for 0, 0 for
    // -1 and 255 for other values. configure_connection_policy_patch applies the reverse mapping,
    // so both need the same change.
    const auto metered = int_of(s, "connection", "metered").value_or(-1);
    out.metered = metered == 1 ? 1 : metered == 0 ? 2 : metered == -1 ? 0 : 255;
    const std::string mac = text_of(s, "802-11-wireless", "cloned-mac-address");
    // An absent value gives 255 as well, and so does a fixed address written out in the profile:
    // neither is one of the three policies that can be shown.
    out.mac_policy = mac == "permanent" ? 0 : mac == "random" ? 1 : mac == "stable" ? 2 : 255;
    const auto method = int_of(s, "proxy", "method").value_or(0);
    const std::string pac = text_of(s, "proxy", "pac-url");
    if (method == 0) {
        out.proxy.kind = network::ProxySetting::Kind::None;
    } else if (method == 1 && !pac.empty()) {
        out.proxy.kind = network::ProxySetting::Kind::Url;
        out.proxy.url = pac;
    } else {
        // Reached for an unknown method and for method 1 without a "pac-url". Reporting it as
        // unreadable keeps it apart from a profile that has no proxy.
        out.proxy.kind = network::ProxySetting::Kind::Unreadable;
    }
}

// An access-point profile makes this machine the hotspot instead of joining one. The listing,
// joining and hotspot functions rely on this test to keep the two kinds of Wi-Fi profile apart.
bool is_access_point(const Profile& p) {
    return text_of(p.settings, "802-11-wireless", "mode") == "ap";
}

// Waits for an active connection to reach activated (true) or deactivated (the error).
Status wait_activated(Bus& bus, const std::string& active, std::string_view name) {
    // States of an active connection object, on a different scale from the device states at the
    // top, where activated is 100.
    constexpr std::uint32_t kActivated = 2, kDeactivated = 4;
    // The steady clock is used so that a change of the system time, which is likely when a network
    // comes up, neither shortens nor prolongs the wait.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(45);
    for (;;) {
        // Polls with one bus call about every 100 milliseconds and blocks the calling thread
        // meanwhile. NetworkManager removes the object of a connection that has failed, so a state
        // that can no longer be read is treated like deactivated.
        auto state = bus.trivial<std::uint32_t>(active.c_str(), kActive, "State", 'u');
        if (!state || *state == kDeactivated)
            return fail(fmt::format("could not connect to \"{}\"", name));
        if (*state == kActivated) return {};
        // Checked after the state, so a connection that is activated at the last reading still
        // counts as a success, even when the time is up.
        if (std::chrono::steady_clock::now() > end)
            return fail(fmt::format("\"{}\" did not connect within 45 seconds", name));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace

// ---- Mapping ----------------------------------------------------------------------------------

network::WifiNetwork wifi_network_of(const AccessPoint& ap, bool connected) {
    // Pure mapping without bus access. The SSID bytes are taken over as the name unchanged, which
    // lets connect_wifi compare the name byte by byte with what the access points announce.
    network::WifiNetwork n;
    n.name.assign(ap.ssid.begin(), ap.ssid.end());
    const std::uint32_t keys = ap.wpa_flags | ap.rsn_flags;
    // The privacy flag covers networks that announce encryption without WPA or RSN key management.
    // Those are secured, though none of the branches below sets a kind for them.
    n.secured = (ap.flags & kPrivacy) != 0 || keys != 0;
    // The order decides when several methods are offered. An enterprise network has no kind to
    // show, because a password alone does not join it. A network offering both SAE and PSK is
    // given kind 1, as SAE is tested before PSK.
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
    // Several access points can carry one network name. The list keeps one entry per name,
    // together with the rank that the entry won with.
    std::vector<std::pair<network::WifiNetwork, int>> best;
    for (const auto& [ap, connected] : points) {
        // Hidden networks announce no name, so there is nothing to show or to join them by.
        if (ap.ssid.empty()) continue;
        auto n = wifi_network_of(ap, connected);
        auto it = std::find_if(best.begin(), best.end(),
                               [&](const auto& b) { return b.first.name == n.name; });
        // Strength is one byte and cannot exceed 255, so 1000 puts a connected point above the
        // others: a connected one at strength 40 ranks 1040, an unconnected one at 90 ranks 90.
        // The entry shown for a network is thus the point in use, even where a stronger one
        // exists.
        const int rank = (connected ? 1000 : 0) + ap.strength;
        if (it == best.end())
            best.emplace_back(std::move(n), rank);
        else if (rank > it->second)
            *it = {std::move(n), rank};
    }
    // Connected first, then by falling strength. The sort is stable, so networks of equal rank
    // stay in the order in which they were found.
    std::stable_sort(best.begin(), best.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<network::WifiNetwork> out;
    for (auto& b : best) out.push_back(std::move(b.first));
    return out;
}

std::uint8_t connectivity_of(std::uint32_t value) {
    // Values 0 to 4 are passed on as they are. A larger one, say 5 from a newer NetworkManager, is
    // reported as not checked instead of reaching callers that do not know it.
    return value <= 4 ? static_cast<std::uint8_t>(value) : network::kConnectivityNotChecked;
}

backends::Choice chosen() {
    // The probe asks whichever bus this variable points at; NetworkManager's coming and going
    // there is announced, and its signals and ModemManager's say that a radio, a device or a
    // connection changed.
    return backends::choose(
        "network", "networkmanager", service_missing, {"DBUS_SYSTEM_BUS_ADDRESS"},
        backends::Announce{{kService}, {}, {kService, "org.freedesktop.ModemManager1"}});
}

std::optional<std::string> service_missing() {
    // An empty result means that the service can be used; otherwise the text is the reason. Owning
    // the bus name is taken as the proof of running, without asking NetworkManager itself
    // anything.
    if (detail::service_has_owner(kNetworkManager, kProbeTimeoutUsec)) return std::nullopt;
    return "NetworkManager is not running";
}

// ---- Reads ------------------------------------------------------------------------------------

std::expected<std::vector<network::WifiNetwork>, std::string> list_wifi_networks() {
    return with_bus<std::vector<network::WifiNetwork>>(
        [](Bus& bus) -> std::expected<std::vector<network::WifiNetwork>, std::string> {
            auto dev = device_of_type(bus, kTypeWifi);
            if (!dev) return fail(dev.error());
            // No adapter is an error, while an adapter that is switched off gives an empty list
            // below. Callers can therefore tell a device that cannot do Wi-Fi from one where it is
            // just turned off.
            if (dev->empty()) return fail("this device has no Wi-Fi adapter");
            auto on = bus.trivial<int>(kManagerPath, kManager, "WirelessEnabled", 'b');
            if (!on) return fail(on.error());
            if (!*on) return std::vector<network::WifiNetwork>{};
            // Returns the access points NetworkManager already knows. No scan is requested here,
            // so the result is as fresh as its last one.
            auto reply = bus.call(dev->c_str(), kWireless, "GetAllAccessPoints");
            if (!reply) return fail(reply.error());
            auto paths = bus.read_paths(reply->get());
            if (!paths) return fail(paths.error());
            // The access point the adapter is tied to is in use only once the device is
            // activated: it is already named while a connection is still being made, and a
            // connection taken down may leave it named for a moment.
            const bool activated =
                bus.trivial<std::uint32_t>(dev->c_str(), kDevice, "State", 'u').value_or(0) ==
                kStateActivated;
            auto active = bus.object(dev->c_str(), kWireless, "ActiveAccessPoint");
            std::vector<std::pair<AccessPoint, bool>> points;
            for (const auto& p : *paths) {
                AccessPoint ap;
                auto ssid = bus.property(p.c_str(), kAccessPoint, "Ssid", "ay");
                // Access points come and go while the list is walked. One whose SSID cannot be
                // read is left out, whereas a failed read of strength or flags below counts as 0
                // and keeps the point in the list.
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
                // Both conditions are needed: the device must be activated, and this must be the
                // point it names. Otherwise a network still being joined would be shown as
                // connected.
                points.emplace_back(std::move(ap), activated && active && *active == p);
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
            for (const auto& p : *all) {
                // The hotspot's profile is the hotspot card's, not a network to join.
                if (is_access_point(p)) continue;
                // The default for autoconnect is true, since NetworkManager omits the setting when
                // it has that value. With false as the fallback, most ordinary profiles would be
                // shown as not connecting by themselves.
                out.push_back({p.name(), p.id(), p.type(),
                               bool_of(p.settings, "connection", "autoconnect", true)});
            }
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
                // Active means that NetworkManager lists an active connection for this profile,
                // whatever state that connection is in, so a VPN that is still connecting is
                // included.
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
            // An empty optional inside a successful result says that there is no wired adapter,
            // which is different from an error on the bus.
            if (dev->empty()) return std::optional<network::WiredDevice>{};
            network::WiredDevice w;
            auto state = bus.trivial<std::uint32_t>(dev->c_str(), kDevice, "State", 'u');
            if (!state) return fail(state.error());
            // States above disconnected count as enabled, including those passed through while
            // connecting: 30 gives false, 100 gives true. Lower states, such as an unavailable
            // device, give false too.
            w.enabled = *state > kStateDisconnected;
            if (auto name = bus.string(dev->c_str(), kDevice, "Interface"); name && !name->empty())
                w.interface_name = *name;
            // The connection name and address are read just in the activated state. They are
            // optional details, so a failed read leaves them unset and does not fail the call.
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
            // NetworkManager has no airplane switch, so the mode is derived: it is on exactly when
            // both radios are off. Switching off the two one after the other by hand therefore
            // reads as airplane mode as well.
            r.airplane_mode = !*wifi && !*wwan;
            // A failed search for a modem is reported as none available, unlike the two switches
            // above, whose failure ends the call.
            r.mobile_broadband_available = modem && !modem->empty();
            r.mobile_broadband_enabled = *wwan != 0;
            // The hotspot is an active profile in access-point mode.
            if (auto all = profiles(bus))
                if (auto targets = active_connection_targets(bus))
                    for (const auto& p : *all)
                        if (is_access_point(p) &&
                            std::find(targets->begin(), targets->end(), p.path) != targets->end())
                            r.hotspot_active = 1;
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
            // Can be stated as a fact here, because the property read above has just been answered
            // by the service.
            d.service_state = "running";
            d.connectivity = connectivity_of(*c);
            auto all = devices(bus);
            if (!all) return fail(all.error());
            // The first connected device with an IPv4 address, else the first connected.
            std::optional<std::string> chosen, config;
            // Example: the first activated device has no IPv4 address and the second has 10.0.0.5.
            // The first is noted as chosen, then the second replaces it and ends the search. If no
            // device has an address, the first noted one stays and config remains empty, so no
            // gateway is read.
            for (const auto& dev : *all) {
                auto state = bus.trivial<std::uint32_t>(dev.c_str(), kDevice, "State", 'u');
                if (!state || *state != kStateActivated) continue;
                auto ip4 = bus.object(dev.c_str(), kDevice, "Ip4Config");
                if (ip4 && *ip4 != "/" && ipv4_address(bus, dev)) {
                    chosen = dev;
                    config = *ip4;
                    break;
                }
                if (!chosen) chosen = dev;
            }
            if (chosen) {
                if (auto name = bus.string(chosen->c_str(), kDevice, "Interface"); name)
                    d.device = *name;
                d.address = ipv4_address(bus, *chosen);
            }
            if (config) {
                if (auto gw = bus.string(config->c_str(), kIp4Config, "Gateway");
                    gw && !gw->empty())
                    d.gateway = *gw;
            }
            d.dns = dns_servers(bus);
            // The notes explain a gap in the report in words. They are based on what was
            // collected, so a device whose interface name could not be read also leads to this
            // one.
            if (!d.device) d.notes.push_back("No network device is connected.");
            if (d.dns.empty()) d.notes.push_back("NetworkManager reports no DNS servers.");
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
        // Ending airplane mode leaves the mobile radio as it is, and set_mobile_broadband has to
        // switch it on. If the Wi-Fi switch already failed above, the mobile radio has not been
        // touched.
        if (enabled) return bus.set_bool(kManagerPath, kManager, "WwanEnabled", false);
        return {};
    });
}

std::expected<void, std::string> set_mobile_broadband(bool enabled) {
    return with_bus<void>([&](Bus& bus) -> Status {
        auto modem = device_of_type(bus, kTypeModem);
        if (!modem) return fail(modem.error());
        // The switch belongs to the manager and not to a modem, so this check is what stops it
        // from being set on a machine that has no modem.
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
            // Disconnect acts on the device and also keeps it from connecting again by itself,
            // which taking down the active connection alone would not do.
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
        // VPNs are addressed by their shown name, which need not be unique. With two of the same
        // name, the last one listed is taken. The pointer refers into the list above, which must
        // stay alive and unchanged while it is used.
        for (const auto& p : *all)
            if (is_vpn(p) && p.name() == name) vpn = &p;
        if (!vpn) return fail(fmt::format("VPN connection \"{}\" does not exist", name));
        if (connect) {
            // No device is given, because a VPN runs over whatever connection is up and
            // NetworkManager finds the base itself.
            auto r = bus.call(kManagerPath, kManager, "ActivateConnection", "ooo",
                              vpn->path.c_str(), "/", "/");
            if (!r) return fail(r.error());
            return {};
        }
        auto active = bus.objects(kManagerPath, kManager, "ActiveConnections");
        if (!active) return fail(active.error());
        // DeactivateConnection wants the path of the active connection, not of the profile, so the
        // active ones are searched for those that belong to this profile. If none does, the VPN is
        // already down and the call succeeds.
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
        // The old value is dropped and the new one appended, so a profile that had no explicit
        // autoconnect setting is handled the same way as one that had it.
        return update_profile(bus, id, "connection", {"autoconnect"}, [&](sd_bus_message* out) {
            return sd_bus_message_append(out, "{sv}", "autoconnect", "b",
                                         static_cast<int>(enabled));
        });
    });
}

std::expected<void, std::string> forget_network_profile(std::string_view id) {
    return with_bus<void>([&](Bus& bus) -> Status {
        // The profile is looked up first because Delete is a method of the profile's own object,
        // whose path is not known from the UUID.
        auto p = profile_by_id(bus, id);
        if (!p) return fail(p.error());
        auto r = bus.call(p->path.c_str(), kConnection, "Delete");
        if (!r) return fail(r.error());
        return {};
    });
}

}  // namespace sysbridge::networkmanager

namespace sysbridge::networkmanager {

namespace {

// Finds the strongest access point that announces the given name and writes its RSN flags to rsn
// when that is not null. An empty result covers both no match and a failed call for the list; the
// callers report either as not in range.
std::optional<std::string> access_point_named(Bus& bus, const std::string& device,
                                              std::string_view name, std::uint32_t* rsn) {
    auto reply = bus.call(device.c_str(), kWireless, "GetAllAccessPoints");
    if (!reply) return std::nullopt;
    auto paths = bus.read_paths(reply->get());
    if (!paths) return std::nullopt;
    std::optional<std::string> best;
    std::uint8_t strongest = 0;
    for (const auto& p : *paths) {
        auto ssid = bus.property(p.c_str(), kAccessPoint, "Ssid", "ay");
        if (!ssid) continue;
        const void* data = nullptr;
        size_t size = 0;
        if (sd_bus_message_read_array(ssid->get(), 'y', &data, &size) < 0 || !data) continue;
        // Compared as bytes with the length from the message, so the match is exact and case
        // matters. The data belongs to the message in ssid, which lives until the end of this
        // pass.
        if (std::string_view(static_cast<const char*>(data), size) != name) continue;
        auto strength =
            bus.trivial<std::uint8_t>(p.c_str(), kAccessPoint, "Strength", 'y').value_or(0);
        // The test of best lets the first match in even at strength 0. Of two equally strong
        // points the earlier one stays.
        if (best && strength <= strongest) continue;
        best = p;
        strongest = strength;
        // Written again for each better match, so at the end the flags belong to the point that is
        // returned.
        if (rsn)
            *rsn = bus.trivial<std::uint32_t>(p.c_str(), kAccessPoint, "RsnFlags", 'u').value_or(0);
    }
    return best;
}

// NetworkManager's answer to a missing or refused secret.
bool secrets_refused(const std::string& error) {
    // The bus error reaches this code as text, so the text is searched. Leaving off the first
    // letter in the second search matches both "Secrets" and "secrets".
    return error.find("NoSecrets") != std::string::npos ||
           error.find("ecrets") != std::string::npos;
}

// AddAndActivateConnection answers with two paths, the new profile and the active connection,
// while ActivateConnection and AddConnection answer with one. The flag says that there are two and
// that the second is wanted. The path is copied, since it points into the message.
std::expected<std::string, std::string> read_object(sd_bus_message* m, bool second) {
    const char* a = nullptr;
    const char* b = nullptr;
    int r = second ? sd_bus_message_read(m, "oo", &a, &b) : sd_bus_message_read(m, "o", &a);
    const char* p = second ? b : a;
    if (r < 0 || !p) return fail("NetworkManager gave no active connection");
    return std::string(p);
}

}  // namespace

std::expected<void, std::string> connect_wifi(std::string_view name,
                                              std::optional<std::string_view> password) {
    return with_bus<void>([&](Bus& bus) -> Status {
        auto dev = device_of_type(bus, kTypeWifi);
        if (!dev) return fail(dev.error());
        if (dev->empty()) return fail("this device has no Wi-Fi adapter");
        std::uint32_t rsn = 0;
        auto ap = access_point_named(bus, *dev, name, &rsn);
        if (!ap) return fail(fmt::format("Wi-Fi network \"{}\" is not in range", name));
        // A placeholder error that both branches below replace with the real answer.
        std::expected<Msg, std::string> reply = fail("");
        bool added = false;
        // Points into the list below and is valid as long as that is. If the profiles cannot be
        // read, it stays null and the join goes on as for a network that is not saved.
        const Profile* saved = nullptr;
        auto all = profiles(bus);
        if (all)
            for (const auto& p : *all)
                if (p.type() == network::kWirelessType && p.name() == name && !is_access_point(p))
                    saved = &p;
        if (saved && !password) {
            // A saved profile brings its own secret.
            reply = bus.call(kManagerPath, kManager, "ActivateConnection", "ooo",
                             saved->path.c_str(), dev->c_str(), ap->c_str());
        } else {
            // Taken when a password was given or when no profile is saved. NetworkManager creates
            // the profile and activates it in one call, completing the settings from the access
            // point named at the end of the message.
            auto call = bus.new_call(kManagerPath, kManager, "AddAndActivateConnection");
            if (!call) return fail(call.error());
            sd_bus_message* m = call->get();
            // The password is erased from the message's memory when it is freed.
            sd_bus_message_sensitive(m);
            const std::string id(name);
            // SAE is chosen when the point offers it without PSK. A point offering both gets
            // "wpa-psk", so the network shown with kind 1 in the list may still be joined with
            // PSK.
            const bool sae_only = (rsn & kKeyMgmtSae) && !(rsn & kKeyMgmtPsk);
            int r = sd_bus_message_open_container(m, 'a', "{sa{sv}}");
            if (r >= 0)
                r = string_group(m, "connection",
                                 {{"id", id.c_str()}, {"type", "802-11-wireless"}});
            if (r >= 0) r = open_group(m, "802-11-wireless");
            if (r >= 0) r = append_bytes(m, "ssid", name);
            if (r >= 0) r = close_group(m);
            // Without a password no security group is written. An open network joins that way; a
            // protected one leads to an error about secrets, which is turned into the request for
            // a password below.
            if (r >= 0 && password) {
                // A terminated copy is needed for the C interface. It is wiped as soon as the
                // message has its own copy, which is in turn erased when the message is freed.
                std::string psk(*password);
                r = string_group(
                    m, "802-11-wireless-security",
                    {{"key-mgmt", sae_only ? "sae" : "wpa-psk"}, {"psk", psk.c_str()}});
                ::explicit_bzero(psk.data(), psk.size());
            }
            if (r >= 0) r = sd_bus_message_close_container(m);
            // Device and access point follow the settings as separate arguments, after the outer
            // array has been closed, because the method's signature is "a{sa{sv}}oo".
            if (r >= 0) r = sd_bus_message_append(m, "oo", dev->c_str(), ap->c_str());
            if (r < 0) return fail("could not build the connection request");
            reply = bus.send(m);
            added = true;
        }
        if (!reply) {
            // The same refusal means two things to the user: with a password it was wrong, without
            // one it is missing.
            if (password && secrets_refused(reply.error()))
                return fail(fmt::format("the password for \"{}\" was not accepted", name));
            if (!password && secrets_refused(reply.error()))
                return fail(fmt::format("a password is needed for \"{}\"", name));
            return fail(reply.error());
        }
        // The shape of the answer depends on which method was called, and added records that.
        auto active = read_object(reply->get(), added);
        if (!active) return fail(active.error());
        // The reply only says that the attempt has begun. Whether the network was really joined is
        // known after the wait, which can take up to 45 seconds.
        return wait_activated(bus, *active, name);
    });
}

std::expected<network::ConnectionProfileSettings, std::string> connection_profile_settings(
    std::string_view id) {
    return with_bus<network::ConnectionProfileSettings>(
        [&](Bus& bus) -> std::expected<network::ConnectionProfileSettings, std::string> {
            auto p = profile_by_id(bus, id);
            if (!p) return fail(p.error());
            network::ConnectionProfileSettings s;
            policy_of(p->settings, s);
            const std::string method = text_of(p->settings, "ipv4", "method");
            // Other methods, such as "shared" or "disabled", cannot be expressed as automatic or
            // manual, so ipv4 is left unset for them. A missing method is treated as automatic.
            if (method.empty() || method == "auto" || method == "manual") {
                network::Ipv4Configuration c;
                c.automatic = method != "manual";
                c.addresses = list_of(p->settings, "ipv4", "address-data");
                if (auto gw = text_of(p->settings, "ipv4", "gateway"); !gw.empty()) c.gateway = gw;
                c.dns = list_of(p->settings, "ipv4", "dns");
                // Servers may be stored as integers in "dns" or as text in "dns-data". read_list
                // turns both into text, and the second is consulted when the first gives nothing.
                if (c.dns.empty()) c.dns = list_of(p->settings, "ipv4", "dns-data");
                s.ipv4 = std::move(c);
            }
            return s;
        });
}

std::expected<void, std::string> configure_ipv4(std::string_view id,
                                                const network::Ipv4Configuration& config) {
    // Checked before the bus is opened, so a bad address changes nothing in the profile.
    // append_ipv4 would otherwise leave such a server out without a word.
    for (const auto& d : config.dns) {
        in_addr a{};
        if (::inet_pton(AF_INET, d.c_str(), &a) != 1)
            return fail(fmt::format(
                "\"{}\" is not an IPv4 DNS server address (IPv6 servers belong to the IPv6 "
                "settings)",
                d));
    }
    return with_bus<void>([&](Bus& bus) -> Status {
        // The dropped keys include older and newer spellings of the same settings, "addresses"
        // beside "address-data" and "dns" beside "dns-data", so no old value is left to contradict
        // the new one. With no servers given, "ignore-auto-dns" disappears too, and the servers
        // offered by DHCP are used again.
        return update_profile(bus, id, "ipv4",
                              {"method", "address-data", "addresses", "gateway", "dns", "dns-data",
                               "ignore-auto-dns"},
                              [&](sd_bus_message* out) { return append_ipv4(out, config); });
    });
}

namespace {

// The hotspot's whole settings, for AddConnection or for Update (which replaces every setting):
// the identity kept when one is given.
int append_hotspot(sd_bus_message* m, const network::HotspotConfiguration& config,
                   const std::string& uuid) {
    // 1 selects "bg", the 2.4 GHz band, and 2 selects "a", the 5 GHz band. With another value the
    // key is left out and NetworkManager chooses.
    const char* band = config.band == 1 ? "bg" : config.band == 2 ? "a" : nullptr;
    int r = sd_bus_message_open_container(m, 'a', "{sa{sv}}");
    if (r >= 0) r = open_group(m, "connection");
    if (r >= 0) r = sd_bus_message_append(m, "{sv}", "id", "s", config.ssid.c_str());
    // Update needs the UUID of the existing profile to stay the same. For a new profile it is left
    // out and NetworkManager assigns one.
    if (r >= 0 && !uuid.empty()) r = sd_bus_message_append(m, "{sv}", "uuid", "s", uuid.c_str());
    if (r >= 0) r = sd_bus_message_append(m, "{sv}", "type", "s", "802-11-wireless");
    // The hotspot starts on request and must not come up by itself when the adapter is free.
    if (r >= 0) r = sd_bus_message_append(m, "{sv}", "autoconnect", "b", 0);
    if (r >= 0) r = close_group(m);
    if (r >= 0) r = open_group(m, "802-11-wireless");
    if (r >= 0) r = append_bytes(m, "ssid", config.ssid);
    if (r >= 0) r = sd_bus_message_append(m, "{sv}", "mode", "s", "ap");
    if (r >= 0 && band) r = sd_bus_message_append(m, "{sv}", "band", "s", band);
    if (r >= 0) r = close_group(m);
    // An empty password gives an open hotspot: without the security group there is no encryption.
    if (r >= 0 && !config.password.empty())
        r = string_group(m, "802-11-wireless-security",
                         {{"key-mgmt", "wpa-psk"}, {"psk", config.password.c_str()}});
    // With "shared", NetworkManager gives addresses to the clients and routes their traffic
    // through this machine's own connection.
    if (r >= 0) r = string_group(m, "ipv4", {{"method", "shared"}});
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
}

}  // namespace

std::expected<void, std::string> configure_hotspot(const network::HotspotConfiguration& config) {
    return with_bus<void>([&](Bus& bus) -> Status {
        auto dev = device_of_type(bus, kTypeWifi);
        if (!dev) return fail(dev.error());
        if (dev->empty()) return fail("this device has no Wi-Fi adapter");
        auto all = profiles(bus);
        if (!all) return fail(all.error());
        // Holds pointers into the list above. The first profile is updated and used from then on,
        // and the rest are removed further down: of three, the one at index 0 is kept and 1 and 2
        // are deleted.
        std::vector<const Profile*> hotspots;
        for (const auto& p : *all)
            if (is_access_point(p)) hotspots.push_back(&p);
        const Profile* kept = hotspots.empty() ? nullptr : hotspots.front();
        auto call = kept ? bus.new_call(kept->path.c_str(), kConnection, "Update")
                         : bus.new_call(kSettingsPath, kSettings, "AddConnection");
        if (!call) return fail(call.error());
        sd_bus_message* m = call->get();
        sd_bus_message_sensitive(m);
        if (append_hotspot(m, config, kept ? kept->id() : std::string()) < 0)
            return fail("could not build the hotspot profile");
        // The new settings are stored before the surplus profiles are deleted. If storing fails,
        // the function returns with all of the old profiles still in place.
        auto sent = bus.send(m);
        if (!sent) return fail(sent.error());
        std::string path;
        if (kept) {
            path = kept->path;
        } else {
            auto added = read_object(sent->get(), false);
            if (!added) return fail(added.error());
            path = *added;
        }
        // Older versions stored one profile per start; their passwords go with them.
        for (std::size_t i = 1; i < hotspots.size(); ++i)
            if (auto r = bus.call(hotspots[i]->path.c_str(), kConnection, "Delete"); !r)
                return fail(
                    fmt::format("an older hotspot profile, \"{}\", could not be removed: {}",
                                hotspots[i]->name(), r.error()));
        // A hotspot that was already running is activated anew, as the changed settings do not
        // reach the radio by being stored. The access point argument is "/" because the adapter
        // creates one instead of joining one.
        auto active = bus.call(kManagerPath, kManager, "ActivateConnection", "ooo", path.c_str(),
                               dev->c_str(), "/");
        if (!active) return fail(active.error());
        auto a = read_object(active->get(), false);
        if (!a) return fail(a.error());
        return wait_activated(bus, *a, config.ssid);
    });
}

std::expected<std::optional<network::StoredHotspot>, std::string> stored_hotspot() {
    using Result = std::expected<std::optional<network::StoredHotspot>, std::string>;
    return with_bus<std::optional<network::StoredHotspot>>([](Bus& bus) -> Result {
        auto all = profiles(bus);
        if (!all) return fail(all.error());
        // Takes the first access-point profile, the same one that configure_hotspot keeps and
        // set_hotspot starts.
        const auto p = std::find_if(all->begin(), all->end(), is_access_point);
        if (p == all->end()) return std::nullopt;
        network::StoredHotspot h;
        h.config.ssid = text_of(p->settings, "802-11-wireless", "ssid");
        // Falls back to the profile's name, which append_hotspot sets to the SSID as well.
        if (h.config.ssid.empty()) h.config.ssid = p->name();
        const std::string band = text_of(p->settings, "802-11-wireless", "band");
        // The reverse of the mapping in append_hotspot; 0 stands for no fixed band.
        h.config.band = band == "a" ? 2 : band == "bg" ? 1 : 0;
        // An open hotspot has no password to ask for, so it returns before password_unread is set.
        if (text_of(p->settings, "802-11-wireless-security", "key-mgmt").empty()) return h;
        // The stored password, where NetworkManager gives it to this user.
        auto secrets =
            bus.call(p->path.c_str(), kConnection, "GetSecrets", "s", "802-11-wireless-security");
        if (secrets) {
            sd_bus_message_sensitive(secrets->get());
            // The answer to GetSecrets has the same nested form as GetSettings, so the same reader
            // serves. A refused or unreadable answer is not an error here and leaves the password
            // empty.
            if (auto read = read_settings(secrets->get()))
                if (auto g = read->find("802-11-wireless-security"); g != read->end())
                    if (auto k = g->second.find("psk"); k != g->second.end())
                        if (auto* psk = std::get_if<std::string>(&k->second)) {
                            // The password is copied into the result, then the parsed copy is
                            // overwritten, since an ordinary map does not clear its memory when it
                            // is destroyed.
                            h.config.password = *psk;
                            ::explicit_bzero(psk->data(), psk->size());
                        }
        }
        // True for a protected hotspot whose password could not be obtained, so that the caller
        // can tell it from an open one, where the password is empty as well.
        h.password_unread = h.config.password.empty();
        return h;
    });
}

std::expected<void, std::string> set_hotspot(bool enabled) {
    return with_bus<void>([&](Bus& bus) -> Status {
        auto all = profiles(bus);
        if (!all) return fail(all.error());
        auto active = bus.objects(kManagerPath, kManager, "ActiveConnections");
        if (!active) return fail(active.error());
        if (!enabled) {
            // Goes through the active connections and takes down those whose profile is an access
            // point; there may be more than one. If none is active the call succeeds, as the
            // hotspot is already off.
            for (const auto& a : *active) {
                auto c = bus.object(a.c_str(), kActive, "Connection");
                if (!c) continue;
                for (const auto& p : *all)
                    if (p.path == *c && is_access_point(p))
                        if (auto r = bus.call(kManagerPath, kManager, "DeactivateConnection", "o",
                                              a.c_str());
                            !r)
                            return fail(r.error());
            }
            return {};
        }
        const Profile* hotspot = nullptr;
        for (const auto& p : *all)
            if (!hotspot && is_access_point(p)) hotspot = &p;
        if (!hotspot)
            return fail("the hotspot is not configured: give it a name and a password first");
        auto dev = device_of_type(bus, kTypeWifi);
        if (!dev) return fail(dev.error());
        if (dev->empty()) return fail("this device has no Wi-Fi adapter");
        // Returns when NetworkManager has accepted the request and does not wait for the hotspot
        // to be up, in contrast to configure_hotspot. The profile is used as stored.
        auto r = bus.call(kManagerPath, kManager, "ActivateConnection", "ooo",
                          hotspot->path.c_str(), dev->c_str(), "/");
        if (!r) return fail(r.error());
        return {};
    });
}

std::expected<void, std::string> create_mobile_profile(std::string_view name,
                                                       std::string_view apn) {
    return with_bus<void>([&](Bus& bus) -> Status {
        auto call = bus.new_call(kSettingsPath, kSettings, "AddConnection");
        if (!call) return fail(call.error());
        sd_bus_message* m = call->get();
        // The views need not end in a zero, which the C interface requires, so terminated copies
        // are made that live until the message is complete.
        const std::string id(name), access(apn);
        int r = sd_bus_message_open_container(m, 'a', "{sa{sv}}");
        if (r >= 0) r = string_group(m, "connection", {{"id", id.c_str()}, {"type", "gsm"}});
        if (r >= 0) r = string_group(m, "gsm", {{"apn", access.c_str()}});
        if (r >= 0) r = string_group(m, "ipv4", {{"method", "auto"}});
        if (r >= 0) r = sd_bus_message_close_container(m);
        if (r < 0) return fail("could not build the mobile profile");
        // AddConnection stores the profile without activating it.
        auto added = bus.send(m);
        if (!added) return fail(added.error());
        return {};
    });
}

std::expected<void, std::string> connect_enterprise_wifi(
    const network::EnterpriseWifiConfig& config, std::string_view password) {
    return with_bus<void>([&](Bus& bus) -> Status {
        auto dev = device_of_type(bus, kTypeWifi);
        if (!dev) return fail(dev.error());
        if (dev->empty()) return fail("this device has no Wi-Fi adapter");
        // The flags are not needed, because the key management is fixed to "wpa-eap" below and not
        // chosen from what the point offers.
        auto ap = access_point_named(bus, *dev, config.ssid, nullptr);
        if (!ap) return fail(fmt::format("Wi-Fi network \"{}\" is not in range", config.ssid));
        auto call = bus.new_call(kManagerPath, kManager, "AddAndActivateConnection");
        if (!call) return fail(call.error());
        sd_bus_message* m = call->get();
        sd_bus_message_sensitive(m);
        static constexpr const char* kEap[] = {"peap", "ttls", "tls"};
        auto file_uri = [](const std::string& path) {
            std::string v = "file://" + path;
            v.push_back('\0');
            return v;
        };
        const std::string id = config.profile.empty() ? config.ssid : config.profile;
        int r = sd_bus_message_open_container(m, 'a', "{sa{sv}}");
        if (r >= 0)
            r = string_group(m, "connection", {{"id", id.c_str()}, {"type", "802-11-wireless"}});
        if (r >= 0) r = open_group(m, "802-11-wireless");
        if (r >= 0) r = append_bytes(m, "ssid", config.ssid);
        if (r >= 0) r = close_group(m);
        if (r >= 0) r = string_group(m, "802-11-wireless-security", {{"key-mgmt", "wpa-eap"}});
        if (r >= 0) r = open_group(m, "802-1x");
        // The setting is a list of methods, and the 1 before the name is its length. The remainder
        // keeps the index inside the table: 0 is "peap", 1 "ttls" and 2 "tls".
        if (r >= 0)
            r = sd_bus_message_append(m, "{sv}", "eap", "as", 1, kEap[config.eap_method % 3]);
        if (r >= 0) r = sd_bus_message_append(m, "{sv}", "identity", "s", config.identity.c_str());
        if (r >= 0 && config.anonymous_identity)
            r = sd_bus_message_append(m, "{sv}", "anonymous-identity", "s",
                                      config.anonymous_identity->c_str());
        if (r >= 0) r = append_bytes(m, "ca-cert", file_uri(config.ca_certificate));
        if (r >= 0 && config.phase2)
            r = sd_bus_message_append(m, "{sv}", "phase2-auth", "s", config.phase2->c_str());
        if (r >= 0 && config.client_certificate)
            r = append_bytes(m, "client-cert", file_uri(*config.client_certificate));
        if (r >= 0 && config.private_key)
            r = append_bytes(m, "private-key", file_uri(*config.private_key));
        if (r >= 0 && !password.empty()) {
            std::string secret(password);
            // With method 2, "tls", the user is identified by a certificate, so the secret unlocks
            // the private key. The other methods send it as the account's password, which is a
            // different setting.
            r = sd_bus_message_append(m, "{sv}",
                                      config.eap_method == 2 ? "private-key-password" : "password",
                                      "s", secret.c_str());
            ::explicit_bzero(secret.data(), secret.size());
        }
        if (r >= 0) r = close_group(m);
        if (r >= 0) r = sd_bus_message_close_container(m);
        if (r >= 0) r = sd_bus_message_append(m, "oo", dev->c_str(), ap->c_str());
        if (r < 0) return fail("could not build the enterprise connection");
        auto reply = bus.send(m);
        if (!reply) {
            // A refusal may concern the identity, the certificate or the password, so the message
            // speaks of the sign-in as a whole.
            if (secrets_refused(reply.error()))
                return fail(fmt::format("the sign-in to \"{}\" was not accepted", config.ssid));
            return fail(reply.error());
        }
        auto active = read_object(reply->get(), true);
        if (!active) return fail(active.error());
        return wait_activated(bus, *active, config.ssid);
    });
}

std::expected<std::string, std::string> captive_portal_uri() {
    // The first half asks NetworkManager whether a sign-in is required and which address it
    // checks. The bus connection is closed again when this returns, before the slower HTTP request
    // starts.
    auto check = with_bus<std::string>([](Bus& bus) -> std::expected<std::string, std::string> {
        auto c = bus.trivial<std::uint32_t>(kManagerPath, kManager, "Connectivity", 'u');
        if (!c) return fail(c.error());
        if (connectivity_of(*c) != network::kConnectivitySignInRequired)
            return fail("this network does not ask for a browser sign-in");
        auto uri = bus.string(kManagerPath, kManager, "ConnectivityCheckUri");
        if (!uri || uri->empty()) return fail("NetworkManager has no connectivity check address");
        return *uri;
    });
    if (!check) return check;
    // Redirects must not be followed, because the redirect itself carries the portal's address.
    // The short timeouts and the 64 KiB limit bound what an unknown network can make this request
    // cost.
    auto client = vyrn_net::http::blocking_client()
                      .redirects(false)
                      .timeout(std::chrono::seconds(5))
                      .connect_timeout(std::chrono::seconds(3))
                      .max_body_bytes(64 * 1024)
                      .build();
    if (!client) return fail("the connectivity check could not be made: " + client.error().message);
    auto reply = client->get(*check).send();
    if (!reply)
        return fail("the connectivity check address did not answer: " + reply.error().message);
    // A portal usually answers the plain check request with a redirect to its sign-in page, and
    // the Location header names that page.
    if (reply->status >= 300 && reply->status < 400) {
        auto location = reply->header("Location");
        if (!location || location->empty())
            return fail("the network redirected the check without a sign-in address");
        // A path alone is on the check address's host.
        if (location->starts_with("/")) {
            const auto scheme_end = check->find("://");
            const auto host_end = scheme_end == std::string::npos
                                      ? std::string::npos
                                      : check->find('/', scheme_end + 3);
            return check->substr(0, host_end) + *location;
        }
        return *location;
    }
    // The portal answered the check with its own page.
    return *check;
}

std::expected<void, std::string> configure_connection_policy_patch(
    std::string_view id, const network::ConnectionPolicyPatch& patch) {
    return with_bus<void>([&](Bus& bus) -> Status {
        // One Update per group changed, each over the settings as they then are.
        if (patch.metered != network::kUnknownOrUnchanged) {
            // The reverse of policy_of: 1 becomes 1, 2 becomes 0, and other values become -1,
            // NetworkManager's own default.
            const std::int32_t v = patch.metered == 1 ? 1 : patch.metered == 2 ? 0 : -1;
            if (auto r = update_profile(bus, id, "connection", {"metered"},
                                        [&](sd_bus_message* out) {
                                            return sd_bus_message_append(out, "{sv}", "metered",
                                                                         "i", v);
                                        });
                !r)
                return r;
        }
        if (patch.mac_policy != network::kUnknownOrUnchanged) {
            // Without this check, update_profile would add a Wi-Fi group to a profile of another
            // type, because it creates a group that is missing. A metered change from the same
            // patch has been stored by then and stays.
            auto p = profile_by_id(bus, id);
            if (!p) return fail(p.error());
            if (p->type() != network::kWirelessType)
                return fail("the Wi-Fi address policy applies to Wi-Fi profiles only");
            // The order matches the numbers that policy_of gives out: 0 "permanent", 1 "random", 2
            // "stable". The remainder keeps the index inside the table.
            static constexpr const char* kMac[] = {"permanent", "random", "stable"};
            const char* v = kMac[patch.mac_policy % 3];
            if (auto r = update_profile(bus, id, "802-11-wireless", {"cloned-mac-address"},
                                        [&](sd_bus_message* out) {
                                            return sd_bus_message_append(
                                                out, "{sv}", "cloned-mac-address", "s", v);
                                        });
                !r)
                return r;
        }
        if (patch.proxy.kind != network::ProxyPatch::Kind::Unchanged) {
            // For kinds other than Set, the old keys are dropped and method 0 is written without a
            // "pac-url", which removes the proxy. Dropping both keys matters: a leftover address
            // from an earlier setting would otherwise remain beside method 0.
            const bool set = patch.proxy.kind == network::ProxyPatch::Kind::Set;
            if (auto r = update_profile(
                    bus, id, "proxy", {"method", "pac-url"},
                    [&](sd_bus_message* out) {
                        int r = sd_bus_message_append(out, "{sv}", "method", "i", set ? 1 : 0);
                        if (r >= 0 && set)
                            r = sd_bus_message_append(out, "{sv}", "pac-url", "s",
                                                      patch.proxy.url.c_str());
                        return r;
                    });
                !r)
                return r;
        }
        return {};
    });
}

}  // namespace sysbridge::networkmanager
