/*
 * Lists, pairs, connects and edits Bluetooth devices, either through bluez_service or on the
 * device document. Each public call asks use_bluez first and passes its work on when BlueZ is
 * chosen; otherwise a callback checks the adapter and device and changes the document within one
 * update. Pairing is the exception: it spans several updates with a delay between them, and a
 * token kept in the document's "pairing" entry ties them together. Cancelling or powering off ends
 * a waiting attempt by clearing that entry.
 */
#include <fmt/format.h>

#include <chrono>
#include <random>
#include <sysbridge/bluez.hpp>
#include <sysbridge/bluez_service.hpp>
#include <textutil/textutil.hpp>

#include "device_call.hpp"
#include "route.hpp"

namespace sysbridge::bluez {

using detail::bool_or;
using detail::find_by;
using detail::Json;
using detail::str_or;
using Status = std::expected<void, std::string>;

namespace {

// Spent between the two main updates of pair(), which leaves time for a cancellation to arrive.
constexpr auto kPairingTime = std::chrono::milliseconds(600);
// Counted in bytes, not characters: a name made of two-byte UTF-8 letters can have 124 of them.
constexpr size_t kMaxAliasBytes = 248;

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// The mutable overload creates a missing section, while the const one throws. The read callbacks
// therefore call adapter_present before using it.
Json& bt(Json& d) { return d["bluetooth"]; }
const Json& bt(const Json& d) { return d.at("bluetooth"); }

Status adapter_present(const Json& d) {
    if (!d.contains("bluetooth") || !bool_or(bt(d).value("adapter", Json::object()), "present"))
        return fail("this device has no Bluetooth adapter");
    return {};
}

// Throws when the adapter entry is missing, so adapter_present must have succeeded on the same
// document.
bool powered(const Json& d) { return bool_or(bt(d).at("adapter"), "powered"); }

// Devices the adapter currently knows: bonded ones, and others while in range of a
// powered adapter.
bool visible(const Json& d, const Json& dev) {
    // A paired device stays known with the adapter off; an unpaired one disappears at power-off
    // even if it is nearby.
    return bool_or(dev, "paired") || (powered(d) && bool_or(dev, "nearby"));
}

std::string unavailable(std::string_view path) {
    return fmt::format("Bluetooth device {} is not available", path);
}

// An empty or missing alias falls back to the name, and a missing name to the address.
std::string display_name(const Json& dev) {
    std::string alias = str_or(dev, "alias");
    return alias.empty() ? str_or(dev, "name", str_or(dev, "address")) : alias;
}

// The device at `path` when the adapter exists and knows it.
std::expected<Json*, std::string> known_device(Json& d, std::string_view path) {
    // The adapter check comes first because visible() reads the power state. The pointer returned
    // leads into d and must not outlive the update callback.
    if (auto r = adapter_present(d); !r) return std::unexpected(r.error());
    Json* dev = find_by(bt(d)["devices"], "path", path);
    if (!dev || !visible(d, *dev)) return fail(unavailable(path));
    return dev;
}

// Runs inside an update, for both connect() and the last step of pair(). With the adapter off,
// only paired devices get as far as the "turned off" message, since known_device already refuses
// the others. Connecting a device that is already connected succeeds again.
Status connect_locked(Json& d, std::string_view path) {
    auto dev = known_device(d, path);
    if (!dev) return std::unexpected(dev.error());
    Json& x = **dev;
    if (!powered(d)) return fail("Bluetooth is turned off");
    if (!bool_or(x, "paired")) return fail(fmt::format("{} is not paired", display_name(x)));
    if (!bool_or(x, "nearby")) return fail(fmt::format("{} is out of range", display_name(x)));
    x["connected"] = true;
    return {};
}

// Each thread has its own generator, so no lock is needed. The value is padded to 16 hex digits:
// 255 becomes 00000000000000ff.
std::string new_token() {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    return fmt::format("{:016x}", rng());
}

// Whether BlueZ serves the calls rather than the simulated device.
// True: BlueZ; false: the simulated device; an error: what is missing.
std::expected<bool, std::string> use_bluez() { return detail::route(bluez_service::chosen()); }

}  // namespace

std::expected<std::vector<BluetoothDevice>, std::string> devices() {
    auto bz = use_bluez();
    if (!bz) return fail(bz.error());
    if (*bz) return bluez_service::devices();
    return detail::read_op(
        "bluez.devices",
        [](const Json& d) -> std::expected<std::vector<BluetoothDevice>, std::string> {
            if (auto r = adapter_present(d); !r) return std::unexpected(r.error());
            std::vector<BluetoothDevice> out;
            for (const auto& dev : bt(d).value("devices", Json::array())) {
                if (!visible(d, dev)) continue;
                BluetoothDevice b;
                b.path = str_or(dev, "path");
                b.address = str_or(dev, "address");
                b.name = display_name(dev);
                b.icon = str_or(dev, "icon");
                // Signal strength is reported only for a device in range of a powered adapter, so
                // an old reading left in the document is not shown.
                bool in_range = powered(d) && bool_or(dev, "nearby");
                if (auto it = dev.find("signal");
                    in_range && it != dev.end() && it->is_number_integer())
                    b.signal = it->get<std::int16_t>();
                // Battery level is given only while the device is connected, and is limited to 100
                // before it is narrowed to eight bits.
                if (auto v = detail::opt_uint(dev, "battery"); v && bool_or(dev, "connected"))
                    b.battery = static_cast<std::uint8_t>(std::min(100u, *v));
                b.paired = bool_or(dev, "paired");
                b.trusted = bool_or(dev, "trusted");
                b.connected = bool_or(dev, "connected") && powered(d);
                out.push_back(std::move(b));
            }
            return out;
        });
}

std::expected<bool, std::string> is_powered() {
    auto bz = use_bluez();
    if (!bz) return fail(bz.error());
    if (*bz) return bluez_service::is_powered();
    return detail::read_op("bluez.is_powered",
                           [](const Json& d) -> std::expected<bool, std::string> {
                               if (auto r = adapter_present(d); !r)
                                   return std::unexpected(r.error());
                               return powered(d);
                           });
}

std::expected<bool, std::string> is_scanning() {
    auto bz = use_bluez();
    if (!bz) return fail(bz.error());
    if (*bz) return bluez_service::is_scanning();
    return detail::read_op("bluez.is_scanning",
                           [](const Json& d) -> std::expected<bool, std::string> {
                               if (auto r = adapter_present(d); !r)
                                   return std::unexpected(r.error());
                               // A scanning flag left set does not count while the adapter is off.
                               return powered(d) && bool_or(bt(d).at("adapter"), "scanning");
                           });
}

Status set_powered(bool on) {
    auto bz = use_bluez();
    if (!bz) return fail(bz.error());
    if (*bz) return bluez_service::set_powered(on);
    return detail::update_op("bluez.set_powered", [&](Json& d) -> Status {
        if (auto r = adapter_present(d); !r) return r;
        // Only switching on is blocked by airplane mode; switching off still works.
        if (on && d.contains("network") && bool_or(d["network"], "airplane_mode"))
            return fail("Bluetooth is blocked while airplane mode is on");
        Json& a = bt(d)["adapter"];
        a["powered"] = on;
        // Powering off also ends scanning, pairing and connections, but keeps the paired flags. A
        // pair() waiting in its delay then finds its marker gone and fails as cancelled.
        if (!on) {
            a["scanning"] = false;
            bt(d)["pairing"] = nullptr;
            for (auto& dev : bt(d)["devices"]) dev["connected"] = false;
        }
        return {};
    });
}

Status start_scan() {
    auto bz = use_bluez();
    if (!bz) return fail(bz.error());
    if (*bz) return bluez_service::start_scan();
    return detail::update_op("bluez.start_scan", [](Json& d) -> Status {
        if (auto r = adapter_present(d); !r) return r;
        if (!powered(d)) return fail("Bluetooth is turned off");
        bt(d)["adapter"]["scanning"] = true;
        return {};
    });
}

Status stop_scan() {
    auto bz = use_bluez();
    if (!bz) return fail(bz.error());
    if (*bz) return bluez_service::stop_scan();
    // No power check, unlike start_scan: stopping is accepted with the adapter off or no scan
    // running.
    return detail::update_op("bluez.stop_scan", [](Json& d) -> Status {
        if (auto r = adapter_present(d); !r) return r;
        bt(d)["adapter"]["scanning"] = false;
        return {};
    });
}

// Works in steps: one update records the attempt, the delay runs outside any update so other calls
// can change the document, and a second update checks everything again before setting the paired
// flag. Connecting follows as a separate step.
PairResult pair(std::string_view path) {
    auto bz = use_bluez();
    if (!bz) return PairFailed{bz.error()};
    if (*bz) return bluez_service::pair(path);
    auto& store = device::store();
    if (auto f = store.fault("bluez.pair")) return PairFailed{*f};
    // The token tells this attempt from a later one for the same path, which the path alone could
    // not do.
    std::string token = new_token();
    auto begin = store.update([&](Json& d) -> Status {
        auto dev = known_device(d, path);
        if (!dev) return std::unexpected(dev.error());
        if (!powered(d)) return fail("Bluetooth is turned off");
        if (bool_or(**dev, "paired"))
            return fail(fmt::format("{} is already paired", display_name(**dev)));
        if (!bool_or(**dev, "nearby"))
            return fail(fmt::format("{} is out of range", display_name(**dev)));
        const Json& p = bt(d)["pairing"];
        // Only a marker for another path blocks the start. A second attempt on the same path
        // replaces the token, so the first one finds a mismatch after its delay and reports a
        // cancellation.
        if (p.is_object() && str_or(p, "path") != path)
            return fail(fmt::format("another device is pairing; wait for it or cancel it first"));
        bt(d)["pairing"] = Json{{"path", std::string(path)}, {"token", token}};
        return {};
    });
    if (!begin) return PairFailed{begin.error()};

    // The built-in agent accepts the request without a PIN; the exchange takes a moment.
    device::simulate_delay(kPairingTime);

    auto done = store.update([&](Json& d) -> Status {
        const Json& p = bt(d)["pairing"];
        // Covers a marker that was cleared as well as one taken over by a newer attempt.
        if (!p.is_object() || str_or(p, "token") != token) return fail("pairing was cancelled");
        bt(d)["pairing"] = nullptr;
        // The device is looked up again because it may have been removed or gone out of reach
        // during the delay, and the earlier pointer belonged to the first update.
        auto dev = known_device(d, path);
        if (!dev) return std::unexpected(dev.error());
        if (!powered(d)) return fail("Bluetooth was turned off during pairing");
        (**dev)["paired"] = true;
        return {};
    });
    if (!done) {
        // Leave no stale pairing marker behind when the device vanished meanwhile.
        store.update([&](Json& d) {
            // The token is compared before clearing, so the marker of a newer attempt survives the
            // failure of this one.
            const Json& p = bt(d)["pairing"];
            if (p.is_object() && str_or(p, "token") == token) bt(d)["pairing"] = nullptr;
        });
        return PairFailed{done.error()};
    }
    // The device is paired from here on, so a connection problem is returned inside Paired, not as
    // PairFailed.
    if (auto f = store.fault("bluez.connect")) return Paired{*f};
    auto c = store.update([&](Json& d) { return connect_locked(d, path); });
    if (!c) return Paired{c.error()};
    // An empty value means that pairing and connecting both worked.
    return Paired{std::nullopt};
}

Status cancel_pairing(std::string_view path) {
    auto bz = use_bluez();
    if (!bz) return fail(bz.error());
    if (*bz) return bluez_service::cancel_pairing(path);
    return detail::update_op("bluez.cancel_pairing", [&](Json& d) -> Status {
        if (auto r = adapter_present(d); !r) return r;
        const Json& p = bt(d)["pairing"];
        // The path must match the marker, so cancelling one device cannot stop the pairing of
        // another. Clearing the marker is the whole cancellation; the waiting pair() notices it
        // after its delay.
        if (!p.is_object() || str_or(p, "path") != path)
            return fail(fmt::format("no pairing with {} is in progress", path));
        bt(d)["pairing"] = nullptr;
        return {};
    });
}

Status connect(std::string_view path) {
    auto bz = use_bluez();
    if (!bz) return fail(bz.error());
    if (*bz) return bluez_service::connect(path);
    return detail::update_op("bluez.connect", [&](Json& d) { return connect_locked(d, path); });
}

Status disconnect(std::string_view path) {
    auto bz = use_bluez();
    if (!bz) return fail(bz.error());
    if (*bz) return bluez_service::disconnect(path);
    return detail::update_op("bluez.disconnect", [&](Json& d) -> Status {
        auto dev = known_device(d, path);
        if (!dev) return std::unexpected(dev.error());
        if (!bool_or(**dev, "connected") || !powered(d))
            return fail(fmt::format("{} is not connected", display_name(**dev)));
        (**dev)["connected"] = false;
        return {};
    });
}

Status set_trusted(std::string_view path, bool trusted) {
    auto bz = use_bluez();
    if (!bz) return fail(bz.error());
    if (*bz) return bluez_service::set_trusted(path, trusted);
    return detail::update_op("bluez.set_trusted", [&](Json& d) -> Status {
        // Being known to the adapter is enough: an unpaired device in range can be marked trusted
        // too.
        auto dev = known_device(d, path);
        if (!dev) return std::unexpected(dev.error());
        (**dev)["trusted"] = trusted;
        return {};
    });
}

Status set_alias(std::string_view path, std::string_view alias) {
    // Checked before routing, so the limit holds for both BlueZ and the document.
    if (alias.size() > kMaxAliasBytes)
        return fail(fmt::format("a device name can have at most {} bytes", kMaxAliasBytes));
    // A blank alias means removing it: BlueZ is given an empty one, and the document loses the key
    // so that display_name falls back to the device's own name.
    bool blank = textutil::is_blank(alias);
    auto bz = use_bluez();
    if (!bz) return fail(bz.error());
    if (*bz) return bluez_service::set_alias(path, blank ? std::string_view() : alias);
    return detail::update_op("bluez.set_alias", [&](Json& d) -> Status {
        auto dev = known_device(d, path);
        if (!dev) return std::unexpected(dev.error());
        if (blank)
            (*dev)->erase("alias");
        else
            (**dev)["alias"] = std::string(alias);
        return {};
    });
}

Status forget(std::string_view path) {
    auto bz = use_bluez();
    if (!bz) return fail(bz.error());
    if (*bz) return bluez_service::forget(path);
    return detail::update_op("bluez.forget", [&](Json& d) -> Status {
        auto dev = known_device(d, path);
        if (!dev) return std::unexpected(dev.error());
        Json& x = **dev;
        if (!bool_or(x, "paired")) return fail(fmt::format("{} is not paired", display_name(x)));
        // An unpaired device out of range would no longer be visible, so its whole entry goes. A
        // nearby one keeps its entry and can be found and paired again.
        if (!bool_or(x, "nearby")) {
            Json& list = bt(d)["devices"];
            for (auto it = list.begin(); it != list.end(); ++it)
                if (str_or(*it, "path") == path) {
                    // Erasing invalidates the iterator, so the loop must stop right here.
                    list.erase(it);
                    break;
                }
            return {};
        }
        // Everything that came with the pairing is reset, including the alias, so a later pairing
        // starts with the device's own name.
        x["paired"] = false;
        x["trusted"] = false;
        x["connected"] = false;
        x.erase("alias");
        return {};
    });
}

// Reports only whether a backend can be used. A device document without an adapter still gives
// nothing here, and the missing adapter shows up as an error from the other calls.
std::optional<std::string> unavailable() {
    auto bz = use_bluez();
    if (!bz) return bz.error();
    return std::nullopt;
}

}  // namespace sysbridge::bluez
