/*
 * Reports the battery, other power devices and the charge cap, and changes that cap. Each public
 * query first asks detail::route which source serves it: true leads to the power_system functions,
 * false to the device document, and an error says what is missing. On the document side,
 * capability_of is the single parser of the cap record, shared by the battery summary, the
 * capability query and the limit change. The text and health methods work only on the fields of a
 * BatteryInfo already filled in.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <sysbridge/battery.hpp>
#include <sysbridge/power_system.hpp>

#include "device_call.hpp"
#include "route.hpp"

namespace sysbridge::battery {

using detail::Json;

namespace {

// The pointer leads into doc and lives no longer than it; null stands for a missing section as
// well as one that is not an object.
const Json* battery_of(const Json& doc) {
    auto b = doc.find("battery");
    return b != doc.end() && b->is_object() ? &*b : nullptr;
}

// Zero, negative, non-finite and non-numeric values all count as not reported, which keeps a zero
// design capacity from the document out of the division in health_percent.
std::optional<double> positive_number(const Json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_number()) return std::nullopt;
    const double v = it->get<double>();
    if (!std::isfinite(v) || v <= 0) return std::nullopt;
    return v;
}

// Unrecognised text becomes Unknown, for which summary() shows the bare percentage.
ChargeState state_from(std::string_view s) {
    if (s == "charging") return ChargeState::Charging;
    if (s == "discharging") return ChargeState::Discharging;
    if (s == "full") return ChargeState::Full;
    if (s == "not_charging") return ChargeState::NotCharging;
    return ChargeState::Unknown;
}

// Unlike state_from, there is no fallback kind: capability_of treats an unrecognised one as a
// damaged record.
std::optional<ChargeCapabilityKind> kind_from(std::string_view s) {
    if (s == "hardware_stop_threshold") return ChargeCapabilityKind::HardwareStopThreshold;
    if (s == "conservation_mode") return ChargeCapabilityKind::ConservationMode;
    if (s == "paired_start_end_thresholds") return ChargeCapabilityKind::PairedStartEndThresholds;
    return std::nullopt;
}

// None when the battery has no cap; an error when the record cannot be read.
std::expected<std::optional<ChargeCapability>, std::string> capability_of(const Json& doc) {
    // Callers must tell three results apart: an error for a damaged record, an empty optional for
    // no cap, and a filled one. An absent battery or a null record is the second case, not damage.
    const Json* b = battery_of(doc);
    if (!b || !detail::bool_or(*b, "present")) return std::optional<ChargeCapability>();
    auto c = b->find("charge_capability");
    if (c == b->end() || c->is_null()) return std::optional<ChargeCapability>();
    const std::string damaged = "battery charge-cap data is unreadable";
    if (!c->is_object()) return std::unexpected(damaged);
    ChargeCapability cap;
    auto kind = kind_from(detail::str_or(*c, "kind"));
    auto current = detail::opt_uint(*c, "current_limit");
    auto limits = c->find("supported_limits");
    if (!kind || !current || limits == c->end() || !limits->is_array())
        return std::unexpected(damaged);
    cap.kind = *kind;
    cap.current_limit = *current;
    cap.start_threshold = detail::bool_or(*c, "start_threshold");
    // One bad entry rejects the whole record, so a caller never sees a shortened list: 80 is
    // accepted, while 0, 101 and 80.5 each give the error.
    for (const auto& l : *limits) {
        if (!l.is_number_integer() || l.get<long long>() < 1 || l.get<long long>() > 100)
            return std::unexpected(damaged);
        cap.supported_limits.push_back(static_cast<std::uint32_t>(l.get<long long>()));
    }
    return std::optional<ChargeCapability>(std::move(cap));
}

// The system's battery as UPower names it, for its charge threshold.
std::expected<std::string, std::string> system_battery_name() {
    // Having no battery is an error here, whereas charge_capability() answers it with an empty
    // optional: a limit cannot be set without a battery to name.
    auto devices = power_system::devices();
    if (!devices) return std::unexpected(devices.error());
    const auto* b = power_system::system_battery(*devices);
    if (!b) return std::unexpected(std::string("this device has no battery charge cap"));
    return b->native_path;
}

BatteryInfo without_battery(std::string why) {
    BatteryInfo info;
    info.missing = std::move(why);
    return info;
}

}  // namespace

BatteryInfo BatteryInfo::from_system() {
    // Every failure on the way, from routing to reading, ends in a BatteryInfo whose missing field
    // carries the reason, so callers get no separate error.
    const auto via = detail::route(power_system::chosen());
    if (!via) return without_battery(via.error());
    if (*via) {
        auto devices = power_system::devices();
        if (!devices) return without_battery(devices.error());
        const auto* b = power_system::system_battery(*devices);
        if (!b) return without_battery(std::string(kNoBattery));
        // The threshold is optional extra information: if it cannot be read, limit stays empty and
        // the battery is still reported.
        std::optional<std::uint32_t> limit;
        if (b)
            if (auto cap = power_system::threshold_capability(b->native_path); cap && *cap)
                limit = (*cap)->current_limit;
        return power_system::battery_info(b, limit);
    }
    auto r = detail::read_op("battery.from_system", [](const Json& doc) {
        BatteryInfo info;
        const Json* b = battery_of(doc);
        if (!b || !detail::bool_or(*b, "present")) {
            info.missing = kNoBattery;
            return info;
        }
        info.present = true;
        // A missing percentage becomes 0 and one above 100 is cut, so 130 reads as 100.
        info.percent = std::min(detail::opt_uint(*b, "percent").value_or(0), 100u);
        info.state = state_from(detail::str_or(*b, "state"));
        info.cycles = detail::opt_uint(*b, "cycles");
        info.energy_full_wh = positive_number(*b, "energy_full_wh");
        info.energy_design_wh = positive_number(*b, "energy_design_wh");
        // A damaged cap record only leaves charge_limit empty here; charge_capability() is the
        // call that reports the damage.
        if (auto cap = capability_of(doc); cap && *cap) info.charge_limit = (*cap)->current_limit;
        return info;
    });
    // Without a readable battery the device counts as running on mains power.
    return r ? *r : without_battery(r.error());
}

std::string BatteryInfo::summary() const {
    if (!present) return "No battery";
    switch (state) {
        case ChargeState::Charging:
            return fmt::format("Charging · {}%", percent);
        case ChargeState::Discharging:
            return fmt::format("Discharging · {}%", percent);
        case ChargeState::Full:
            return fmt::format("Fully charged · {}%", percent);
        case ChargeState::NotCharging:
            return fmt::format("Not charging · {}%", percent);
        case ChargeState::Unknown:
            break;
    }
    return fmt::format("{}%", percent);
}

// Needs a present battery and both energy figures. With 42.5 Wh left of 50 Wh the ratio is 85; a
// battery holding 52 Wh of 50 gives 104, which is cut to 100.
std::optional<std::uint32_t> BatteryInfo::health_percent() const {
    if (!present || !energy_full_wh || !energy_design_wh) return std::nullopt;
    const double ratio = *energy_full_wh / *energy_design_wh * 100.0;
    return static_cast<std::uint32_t>(std::clamp(std::lround(ratio), 0L, 100L));
}

std::string BatteryInfo::health_explanation() const {
    // A health value exists only when both energy fields are set, so this check also covers the
    // dereferences in the text below.
    auto health = health_percent();
    if (!health) return "Battery health is not reported by this device.";
    return fmt::format(
        "Battery health {}%: when full, the battery holds {:.1f} Wh of the {:.1f} Wh it was "
        "designed for. "
        "Capacity slowly drops with charge cycles and heat.",
        *health, *energy_full_wh, *energy_design_wh);
}

// Errors and an empty list look the same to the caller: routing, service and read failures all
// return no devices.
std::vector<PowerDevice> power_devices() {
    const auto via = detail::route(power_system::chosen());
    if (!via) return {};
    if (*via) {
        auto devices = power_system::devices();
        return devices ? power_system::power_devices(*devices) : std::vector<PowerDevice>{};
    }
    auto r = detail::read_op("battery.power_devices", [](const Json& doc) {
        std::vector<PowerDevice> out;
        auto p = doc.find("power");
        if (p == doc.end() || !p->is_object()) return out;
        auto list = p->find("devices");
        if (list == p->end() || !list->is_array()) return out;
        for (const auto& d : *list) {
            if (!d.is_object()) continue;
            PowerDevice dev;
            dev.name = detail::str_or(d, "name");
            // An entry without a name is dropped, while a missing detail or percentage does not
            // drop it.
            if (dev.name.empty()) continue;
            dev.detail = detail::str_or(d, "detail");
            dev.label = detail::opt_str(d, "label");
            dev.percent = std::min(detail::opt_uint(d, "percent").value_or(0), 100u);
            // Any kind other than "ups", including a missing one, is listed as a battery.
            dev.kind = detail::str_or(d, "kind") == "ups" ? PowerDeviceKind::Ups
                                                          : PowerDeviceKind::Battery;
            out.push_back(std::move(dev));
        }
        return out;
    });
    return r ? std::move(*r) : std::vector<PowerDevice>{};
}

std::expected<std::optional<ChargeCapability>, std::string> charge_capability() {
    const auto via = detail::route(power_system::chosen());
    if (!via) return std::unexpected(via.error());
    if (*via) {
        auto devices = power_system::devices();
        if (!devices) return std::unexpected(devices.error());
        const auto* b = power_system::system_battery(*devices);
        // No battery means no cap, which is a valid answer rather than a failure.
        if (!b) return std::optional<ChargeCapability>();
        return power_system::threshold_capability(b->native_path);
    }
    return detail::read_op("battery.charge_capability",
                           [](const Json& doc) { return capability_of(doc); });
}

// The service path hands the percentage to set_threshold and returns its answer. The document path
// checks the supported limits itself, writes the value, then reads it back before reporting
// success.
std::expected<ChargeCapability, std::string> set_charge_limit_checked(std::uint32_t percent) {
    const auto via = detail::route(power_system::chosen());
    if (!via) return std::unexpected(via.error());
    if (*via) {
        auto name = system_battery_name();
        if (!name) return std::unexpected(name.error());
        return power_system::set_threshold(*name, percent);
    }
    auto changed = detail::update_op(
        "battery.set_charge_limit_checked", [&](Json& doc) -> std::expected<void, std::string> {
            // The cap is parsed inside the update, so the limit is checked against the same
            // document that is about to be changed.
            auto cap = capability_of(doc);
            if (!cap) return std::unexpected(cap.error());
            if (!*cap) return std::unexpected(std::string("this device has no battery charge cap"));
            const auto& limits = (*cap)->supported_limits;
            if (std::find(limits.begin(), limits.end(), percent) == limits.end()) {
                std::string list;
                // The separator is left out before the first entry: limits 60, 80 and 100 give
                // "60%, 80%, 100%".
                for (auto l : limits) list += fmt::format("{}{}%", list.empty() ? "" : ", ", l);
                return std::unexpected(
                    fmt::format("a {}% charge cap is not supported by this battery (supported: {})",
                                percent, list));
            }
            // capability_of has succeeded by now, so both nested objects exist and only the number
            // is replaced.
            doc["battery"]["charge_capability"]["current_limit"] = percent;
            return {};
        });
    if (!changed) return std::unexpected(changed.error());
    // Read the cap back: only what the hardware reports counts as confirmed.
    auto now = charge_capability();
    // The outer result says whether the read worked, the inner optional whether there is a cap.
    // Both must hold before the double dereference at the end.
    if (!now) return std::unexpected(now.error());
    if (!*now || (*now)->current_limit != percent)
        return std::unexpected(
            fmt::format("the battery did not confirm the {}% charge cap", percent));
    return **now;
}

}  // namespace sysbridge::battery
