/*
 * Reads and sets the power profile through one of two sources, picked anew on each call.
 * detail::route turns power_system::chosen() into an error, true for the daemon on the system bus,
 * or false for the JSON document behind read_op and update_op. Identifiers from both sources go
 * through the same id mapping, so an unknown profile is an error when it is active but is dropped
 * from the list of offered ones.
 */
#include <fmt/format.h>

#include <algorithm>
#include <sysbridge/power.hpp>
#include <sysbridge/power_system.hpp>

#include "device_call.hpp"
#include "route.hpp"

namespace sysbridge::power {

using detail::Json;

namespace {

// The order here is the order of the returned lists, and profile_from_id searches this array, so a
// profile missing from it is never recognised.
constexpr PowerProfile kAll[] = {PowerProfile::PowerSaver, PowerProfile::Balanced,
                                 PowerProfile::Performance};

// The pointer leads into doc and is valid only as long as doc is unchanged. A "power" entry that
// is not an object counts as missing.
const Json* power_of(const Json& doc) {
    auto p = doc.find("power");
    return p != doc.end() && p->is_object() ? &*p : nullptr;
}

std::expected<std::vector<PowerProfile>, std::string> offered(const Json& doc) {
    const Json* p = power_of(doc);
    if (!p) return std::unexpected(std::string("power-profile service is not running"));
    auto list = p->find("available_profiles");
    if (list == p->end() || !list->is_array())
        return std::unexpected(std::string("power-profile service reports no profiles"));
    std::vector<PowerProfile> out;
    // Looping over kAll outside and the document inside fixes the order and removes duplicates:
    // ["performance", "balanced", "balanced"] gives Balanced, Performance.
    for (auto want : kAll)
        for (const auto& id : *list)
            if (id.is_string() && profile_from_id(id.get<std::string>()) == want) {
                out.push_back(want);
                break;
            }
    return out;
}

}  // namespace

std::string_view profile_id(PowerProfile profile) {
    switch (profile) {
        case PowerProfile::PowerSaver:
            return "power-saver";
        case PowerProfile::Balanced:
            return "balanced";
        case PowerProfile::Performance:
            return "performance";
    }
    return "balanced";
}

std::optional<PowerProfile> profile_from_id(std::string_view id) {
    // Searching through profile_id keeps the two directions in step. The match is exact, including
    // case.
    for (auto p : kAll)
        if (profile_id(p) == id) return p;
    return std::nullopt;
}

std::expected<PowerProfile, std::string> get_power_profile() {
    const auto via = detail::route(power_system::chosen());
    if (!via) return std::unexpected(via.error());
    if (*via) {
        auto id = power_system::active_profile();
        if (!id) return std::unexpected(id.error());
        auto profile = profile_from_id(*id);
        if (!profile)
            return std::unexpected(
                fmt::format("power-profile service reports an unknown profile \"{}\"", *id));
        return *profile;
    }
    return detail::read_op(
        "power.get_power_profile", [](const Json& doc) -> std::expected<PowerProfile, std::string> {
            const Json* p = power_of(doc);
            if (!p) return std::unexpected(std::string("power-profile service is not running"));
            const std::string id = detail::str_or(*p, "profile");
            auto profile = profile_from_id(id);
            if (!profile)
                return std::unexpected(
                    fmt::format("power-profile service reports an unknown profile \"{}\"", id));
            return *profile;
        });
}

std::expected<std::vector<PowerProfile>, std::string> available_power_profiles() {
    const auto via = detail::route(power_system::chosen());
    if (!via) return std::unexpected(via.error());
    if (*via) {
        auto names = power_system::profile_names();
        if (!names) return std::unexpected(names.error());
        std::vector<PowerProfile> out;
        for (auto want : kAll)
            if (std::find(names->begin(), names->end(), profile_id(want)) != names->end())
                out.push_back(want);
        return out;
    }
    return detail::read_op("power.available_power_profiles",
                           [](const Json& doc) { return offered(doc); });
}

std::expected<void, std::string> set_power_profile(PowerProfile profile) {
    const auto via = detail::route(power_system::chosen());
    if (!via) return std::unexpected(via.error());
    // No check against the offered list is needed here, because set_active_profile makes its own.
    if (*via) return power_system::set_active_profile(std::string(profile_id(profile)));
    return detail::update_op(
        "power.set_power_profile", [&](Json& doc) -> std::expected<void, std::string> {
            // Checked inside the update, so the test and the write see the same document.
            auto list = offered(doc);
            if (!list) return std::unexpected(list.error());
            if (std::find(list->begin(), list->end(), profile) == list->end())
                return std::unexpected(fmt::format("the {} profile is not offered by this device",
                                                   profile_id(profile)));
            // offered has succeeded, so "power" is known to be an object and this only sets its
            // field.
            doc["power"]["profile"] = std::string(profile_id(profile));
            return {};
        });
}

std::optional<std::string> unavailable() {
    // Either source counts as available; only an error from the route gives a reason.
    const auto via = detail::route(power_system::chosen());
    if (!via) return via.error();
    return std::nullopt;
}

}  // namespace sysbridge::power
