// Bluetooth on BlueZ over the system bus.

#include "sysbridge/bluez_service.hpp"

#include <fmt/format.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <backends/backends.hpp>
#include <map>
#include <optional>
#include <utility>

#include "sysbridge/bluez.hpp"
#include "system_bus.hpp"

namespace sysbridge::bluez_service {

namespace {

using bluez::BluetoothDevice;
using detail::Msg;
using Bus = detail::SystemBus;
using Status = std::expected<void, std::string>;

constexpr const char* kService = "org.bluez";
constexpr const char* kAdapter = "org.bluez.Adapter1";
constexpr const char* kDevice = "org.bluez.Device1";
constexpr const char* kBattery = "org.bluez.Battery1";
constexpr const char* kObjectManager = "org.freedesktop.DBus.ObjectManager";
constexpr std::string_view kPathPrefix = "/org/bluez/";

// Both bounds are in microseconds, the unit sd-bus uses: 5 s for ordinary calls, and 1 s for the
// check whether BlueZ is there at all.
constexpr std::uint64_t kCallTimeoutUsec = 5'000'000;
constexpr std::uint64_t kProbeTimeoutUsec = 1'000'000;
// Pairing waits for the person to confirm on both ends; the connection after it may need the
// device to wake up. BlueZ ends either itself before these bounds.
constexpr std::uint64_t kPairTimeoutUsec = 90'000'000;
constexpr std::uint64_t kConnectTimeoutUsec = 30'000'000;

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

std::string translate(std::string_view name, std::string_view message) {
    return error_text(name, message);
}

// The service description carries its own error translator, so the choice of description decides
// how an error name is put into words.
constexpr Bus::Service kBlueZ{kService, "BlueZ", translate};

// CancelPairing answers DoesNotExist when no pairing of the device runs.
std::string translate_cancel(std::string_view name, std::string_view message) {
    if (name == "org.bluez.Error.DoesNotExist") return "no pairing is in progress";
    return error_text(name, message);
}

constexpr Bus::Service kBlueZCancel{kService, "BlueZ", translate_cancel};

// The error wording is fixed when the bus is opened, so a caller that needs other texts has to
// pass its own service here rather than at the call.
std::expected<Bus, std::string> open_bus(const Bus::Service& service = kBlueZ) {
    return Bus::open(service, kCallTimeoutUsec);
}

std::string unavailable(std::string_view path) {
    return fmt::format("Bluetooth device {} is not available", path);
}

// Only object paths under BlueZ's tree reach the bus; anything else names no device.
std::expected<std::string, std::string> device_path(std::string_view path) {
    // The view need not end in a null byte, so it is copied before sd-bus reads it as a C string.
    // Both tests are needed: "/org/bluez/" alone has the right prefix but is no valid object path,
    // because it ends in a slash.
    std::string p(path);
    if (!p.starts_with(kPathPrefix) || !sd_bus_object_path_is_valid(p.c_str()))
        return fail(unavailable(path));
    return p;
}

// The values of one interface's properties that the pane reads.
using Value = std::variant<std::monostate, std::string, bool, std::int16_t, std::uint8_t>;
using Properties = std::map<std::string, Value, std::less<>>;
using Interfaces = std::map<std::string, Properties, std::less<>>;
using Objects = std::map<std::string, Interfaces, std::less<>>;

// Reads one variant and leaves the message just behind it. False means the message could not be
// parsed, not that the type was unexpected.
bool read_value(sd_bus_message* m, Value& out) {
    char type = 0;
    const char* contents = nullptr;
    if (sd_bus_message_peek_type(m, &type, &contents) < 0 || !contents) return false;
    std::string_view c = contents;
    // Other types, such as the string list in UUIDs, are stepped over and leave `out` as
    // monostate. The skip is needed because the next key is read from wherever this value ends.
    if (c != "s" && c != "o" && c != "b" && c != "n" && c != "y")
        return sd_bus_message_skip(m, "v") >= 0;
    if (sd_bus_message_enter_container(m, 'v', contents) < 0) return false;
    int r = 0;
    if (c == "s" || c == "o") {
        const char* s = nullptr;
        // The pointer belongs to the message, so the text is copied while the message is still
        // alive.
        r = sd_bus_message_read_basic(m, c[0], &s);
        out = std::string(s ? s : "");
    } else if (c == "b") {
        // sd-bus writes a D-Bus boolean as an int; handing it the address of a bool would let it
        // write past the variable.
        int b = 0;
        r = sd_bus_message_read_basic(m, 'b', &b);
        out = b != 0;
    } else if (c == "n") {
        std::int16_t n = 0;
        r = sd_bus_message_read_basic(m, 'n', &n);
        out = n;
    } else {
        std::uint8_t y = 0;
        r = sd_bus_message_read_basic(m, 'y', &y);
        out = y;
    }
    return r >= 0 && sd_bus_message_exit_container(m) >= 0;
}

// Fetches BlueZ's whole object tree in one call and turns it into nested maps: path, then
// interface, then property. Adapter search and device list both work on this snapshot, so they
// need no further call per object.
std::expected<Objects, std::string> managed_objects(Bus& bus) {
    auto reply = bus.call("/", kObjectManager, "GetManagedObjects");
    if (!reply) return fail(reply.error());
    Objects out;
    const bool read = sdbus::read_managed_objects(
        reply->get(), [&](sd_bus_message* m, std::string_view path, std::string_view iface) {
            // The entry is made before any property is read, so an interface without properties
            // still counts as present when `contains` looks for it.
            Properties& props = out[std::string(path)][std::string(iface)];
            if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return false;
            // Entering a container returns 0 at the end of the array, which ends the loop. Every
            // dictionary entry entered must be left again before the next one can be read.
            while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
                const char* key = nullptr;
                Value v;
                if (sd_bus_message_read(m, "s", &key) < 0 || !key || !read_value(m, v))
                    return false;
                props[key] = std::move(v);
                sd_bus_message_exit_container(m);
            }
            sd_bus_message_exit_container(m);
            return true;
        });
    if (!read) return fail("BlueZ gave an unreadable list of objects");
    return out;
}

template <class T>
std::optional<T> get(const Properties& p, std::string_view key) {
    // A missing key and a value of another type give the same answer, nothing. Values that
    // read_value skipped are monostate and so read as missing too.
    auto it = p.find(key);
    if (it == p.end()) return std::nullopt;
    if (auto* v = std::get_if<T>(&it->second)) return *v;
    return std::nullopt;
}

std::string text(const Properties& p, std::string_view key) {
    return get<std::string>(p, key).value_or("");
}

// The adapter: the first in path order (hci0 before hci1).
std::expected<std::string, std::string> adapter_of(const Objects& objects) {
    // The map iterates in the string order of its paths, so the same set of adapters gives the
    // same choice on each call.
    for (const auto& [path, ifaces] : objects)
        if (ifaces.contains(kAdapter)) return path;
    return fail("this device has no Bluetooth adapter");
}

std::expected<std::string, std::string> adapter(Bus& bus) {
    auto objects = managed_objects(bus);
    if (!objects) return fail(objects.error());
    return adapter_of(*objects);
}

// Reads one boolean property of the chosen adapter. The adapter is looked up afresh each time,
// since it can be unplugged between two calls.
std::expected<bool, std::string> adapter_flag(const char* name) {
    auto bus = open_bus();
    if (!bus) return fail(bus.error());
    auto a = adapter(*bus);
    if (!a) return fail(a.error());
    // The value is fetched as an int, which is how sd-bus stores the type 'b', and only then
    // compared with zero.
    auto v = bus->trivial<int>(a->c_str(), kAdapter, name, 'b');
    if (!v) return fail(v.error());
    return *v != 0;
}

Status adapter_call(const char* method) {
    auto bus = open_bus();
    if (!bus) return fail(bus.error());
    auto a = adapter(*bus);
    if (!a) return fail(a.error());
    auto r = bus->call(a->c_str(), kAdapter, method);
    if (!r) return fail(r.error());
    return {};
}

// Common route for the methods of a device that take no arguments. The path is checked before the
// bus is opened, so a bad one fails without any traffic. The timeout applies to this one message,
// which lets pairing wait 90 s while other calls keep 5 s.
Status device_call(std::string_view path, const char* method,
                   std::uint64_t timeout_usec = kCallTimeoutUsec,
                   const Bus::Service& service = kBlueZ) {
    auto p = device_path(path);
    if (!p) return fail(p.error());
    auto bus = open_bus(service);
    if (!bus) return fail(bus.error());
    auto m = bus->new_call(p->c_str(), kDevice, method);
    if (!m) return fail(m.error());
    auto r = bus->send(m->get(), timeout_usec);
    if (!r) return fail(r.error());
    return {};
}

}  // namespace

// Gives an empty text for a name that is not in the table; the message that came with the error is
// not used.
std::string error_text(std::string_view name, std::string_view) {
    // The table is built once, on first use. Its views point at string literals, which live as
    // long as the program.
    static const std::map<std::string_view, std::string_view> texts = {
        {"org.bluez.Error.NotReady", "Bluetooth is turned off"},
        {"org.bluez.Error.AlreadyConnected", "it is already connected"},
        {"org.bluez.Error.NotConnected", "it is not connected"},
        {"org.bluez.Error.AlreadyExists", "it is already paired"},
        {"org.bluez.Error.DoesNotExist", "the device is no longer known"},
        {"org.bluez.Error.InProgress", "another Bluetooth operation is in progress"},
        {"org.bluez.Error.AuthenticationCanceled", "pairing was cancelled"},
        {"org.bluez.Error.AuthenticationFailed", "the device did not accept the pairing"},
        {"org.bluez.Error.AuthenticationRejected", "the device rejected the pairing"},
        {"org.bluez.Error.AuthenticationTimeout", "the device did not answer in time"},
        {"org.bluez.Error.ConnectionAttemptFailed", "the connection attempt failed"},
        {"org.bluez.Error.NotAuthorized", "this is not allowed for this user"},
        {"org.freedesktop.DBus.Error.UnknownObject", "the device is no longer known"},
    };
    if (auto it = texts.find(name); it != texts.end()) return std::string(it->second);
    return {};
}

backends::Choice chosen() {
    return backends::choose("bluetooth", "bluez", service_missing, {"DBUS_SYSTEM_BUS_ADDRESS"},
                            backends::Announce{{kBlueZ.name}, {}, {kBlueZ.name}});
}

// Nothing means Bluetooth can be used; a text says why not. The checks build on each other: the
// bus and the service name first, then the object list, then an adapter in that list.
std::optional<std::string> service_missing() {
    auto bus = Bus::open(kBlueZ, kProbeTimeoutUsec);
    // A bus that cannot be opened and a name without an owner get the same answer. The order of
    // the two tests matters, as the second one uses the opened bus.
    if (!bus || !bus->name_has_owner(kService)) return "BlueZ is not running";
    // BlueZ runs on machines without a radio too: then there is nothing to show.
    auto objects = managed_objects(*bus);
    if (!objects) return "BlueZ did not answer: " + objects.error();
    if (!adapter_of(*objects)) return std::string(bluez::kNoAdapter);
    return std::nullopt;
}

std::expected<std::vector<BluetoothDevice>, std::string> devices() {
    auto bus = open_bus();
    if (!bus) return fail(bus.error());
    auto objects = managed_objects(*bus);
    if (!objects) return fail(objects.error());
    // No adapter is an error, while an adapter without known devices gives an empty list, so a
    // caller can tell the two apart.
    if (auto a = adapter_of(*objects); !a) return fail(a.error());
    std::vector<BluetoothDevice> out;
    for (const auto& [path, ifaces] : *objects) {
        // The tree also holds adapters and other objects; only those with the device interface
        // become entries.
        auto dev = ifaces.find(kDevice);
        if (dev == ifaces.end()) continue;
        const Properties& p = dev->second;
        BluetoothDevice b;
        b.path = path;
        b.address = text(p, "Address");
        // The first non-empty text wins: alias, then name, then address. A device that has not
        // told its name yet is therefore listed under its address.
        b.name = text(p, "Alias");
        if (b.name.empty()) b.name = text(p, "Name");
        if (b.name.empty()) b.name = b.address;
        b.icon = text(p, "Icon");
        // Stays empty when BlueZ gives no RSSI for the device, so a missing reading is not
        // mistaken for a strength of 0.
        b.signal = get<std::int16_t>(p, "RSSI");
        // The battery is a second interface on the same object path and may be absent, which
        // leaves the level empty. A reported 130 is stored as 100.
        if (auto bat = ifaces.find(kBattery); bat != ifaces.end())
            if (auto level = get<std::uint8_t>(bat->second, "Percentage"))
                b.battery = std::min<std::uint8_t>(*level, 100);
        // A flag that is missing or not a boolean counts as false.
        b.paired = get<bool>(p, "Paired").value_or(false);
        b.trusted = get<bool>(p, "Trusted").value_or(false);
        b.connected = get<bool>(p, "Connected").value_or(false);
        out.push_back(std::move(b));
    }
    return out;
}

std::expected<bool, std::string> is_powered() { return adapter_flag("Powered"); }

std::expected<bool, std::string> is_scanning() { return adapter_flag("Discovering"); }

Status set_powered(bool powered) {
    auto bus = open_bus();
    if (!bus) return fail(bus.error());
    auto a = adapter(*bus);
    if (!a) return fail(a.error());
    return bus->set_bool(a->c_str(), kAdapter, "Powered", powered);
}

Status start_scan() { return adapter_call("StartDiscovery"); }

Status stop_scan() { return adapter_call("StopDiscovery"); }

// Pairs first and connects after, with three outcomes: PairFailed when pairing failed, Paired with
// a text when only the connection failed, and Paired with nothing when both worked. A failed
// connection does not undo the pairing. The two waits add up, so the call can block for about 120
// s.
bluez::PairResult pair(std::string_view path) {
    if (auto r = device_call(path, "Pair", kPairTimeoutUsec); !r)
        return bluez::PairFailed{r.error()};
    if (auto r = device_call(path, "Connect", kConnectTimeoutUsec); !r)
        return bluez::Paired{r.error()};
    return bluez::Paired{std::nullopt};
}

// The ordinary timeout is written out only because the service with the cancel wording is the
// parameter after it.
Status cancel_pairing(std::string_view path) {
    return device_call(path, "CancelPairing", kCallTimeoutUsec, kBlueZCancel);
}

Status connect(std::string_view path) { return device_call(path, "Connect", kConnectTimeoutUsec); }

Status disconnect(std::string_view path) { return device_call(path, "Disconnect"); }

Status set_trusted(std::string_view path, bool trusted) {
    auto p = device_path(path);
    if (!p) return fail(p.error());
    auto bus = open_bus();
    if (!bus) return fail(bus.error());
    return bus->set_bool(p->c_str(), kDevice, "Trusted", trusted);
}

// The alias is copied into a string to get the ending null byte; that temporary lives until
// set_string has returned.
Status set_alias(std::string_view path, std::string_view alias) {
    auto p = device_path(path);
    if (!p) return fail(p.error());
    auto bus = open_bus();
    if (!bus) return fail(bus.error());
    // BlueZ takes an empty alias as "use the device's own name".
    return bus->set_string(p->c_str(), kDevice, "Alias", std::string(alias).c_str());
}

// Removal is a method of the adapter, not of the device, so the device is first asked which
// adapter it belongs to. With two adapters this may be another one than adapter_of would choose.
Status forget(std::string_view path) {
    auto p = device_path(path);
    if (!p) return fail(p.error());
    auto bus = open_bus();
    if (!bus) return fail(bus.error());
    // The device's own adapter removes it, with its bond and keys.
    auto a = bus->object(p->c_str(), kDevice, "Adapter");
    // A failure to read the property is reported as the device not being available, whatever the
    // bus said.
    if (!a) return fail(unavailable(path));
    // The "o" argument must be a valid object path, which device_path has already made sure of.
    auto r = bus->call(a->c_str(), kAdapter, "RemoveDevice", "o", p->c_str());
    if (!r) return fail(r.error());
    return {};
}

}  // namespace sysbridge::bluez_service
