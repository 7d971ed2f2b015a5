/*
 * Converts focus schedules and per-app notification rules to and from JSON. Reading starts from a
 * default-constructed value, and the read helpers overwrite a field only when its key is present
 * with a fitting value, so absent keys keep their defaults. The first failure is returned as text
 * naming the key and the expected type.
 */
#include "prefbase/notification_policy.hpp"

#include <limits>

#include <fmt/format.h>

#include "prefbase/notification_policy_json.hpp"

namespace prefbase::notification_policy {

using Json = nlohmann::ordered_json;

namespace {

std::string invalid(std::string_view field, std::string_view expected) {
    return fmt::format("invalid value for {}: expected {}", field, expected);
}

template <class T>
std::expected<void, std::string> read_unsigned(const Json& j, const char* key, T& out, const char* what) {
    auto it = j.find(key);
    if (it == j.end()) return {};
    // nlohmann stores a parsed 5 as unsigned but one built from an int as signed, so signed values
    // are accepted unless negative. Floats are refused, even 5.0.
    if (!it->is_number_integer() || (it->is_number_integer() && !it->is_number_unsigned() && it->get<std::int64_t>() < 0))
        return std::unexpected(invalid(key, what));
    const auto v = it->get<std::uint64_t>();
    // Compared at 64 bits before the cast, which would otherwise wrap: for an 8-bit T, 255 passes
    // and 256 is refused rather than becoming 0.
    if (v > std::numeric_limits<T>::max()) return std::unexpected(invalid(key, what));
    out = static_cast<T>(v);
    return {};
}

std::expected<void, std::string> read_bool(const Json& j, const char* key, bool& out) {
    auto it = j.find(key);
    if (it == j.end()) return {};
    if (!it->is_boolean()) return std::unexpected(invalid(key, "a boolean"));
    out = it->get<bool>();
    return {};
}

std::expected<void, std::string> read_opt_bool(const Json& j, const char* key, std::optional<bool>& out) {
    auto it = j.find(key);
    // Null counts as absent and leaves out as it was, which is unset for a fresh rule.
    if (it == j.end() || it->is_null()) return {};
    if (!it->is_boolean()) return std::unexpected(invalid(key, "a boolean or null"));
    out = it->get<bool>();
    return {};
}

// An unset value is written as null, not left out; read_opt_bool takes that back as unset.
Json opt(const std::optional<bool>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

Json to_json(const FocusSchedule& s) {
    // Each inner pair starts with a string, so nlohmann builds an object, and ordered_json keeps
    // the keys in this order.
    return Json{{"enabled", s.enabled},
                {"start_minute", s.start_minute},
                {"end_minute", s.end_minute},
                {"weekdays", s.weekdays},
                {"allow_priority", s.allow_priority}};
}

Json to_json(const AppNotificationRule& r) {
    return Json{{"banners", opt(r.banners)},
                {"sounds", opt(r.sounds)},
                {"badges", opt(r.badges)},
                {"previews", opt(r.previews)},
                {"lock_screen", opt(r.lock_screen)},
                {"cross_device", opt(r.cross_device)},
                {"priority", r.priority},
                {"priority_contacts", r.priority_contacts},
                {"muted_until", r.muted_until ? Json(*r.muted_until) : Json(nullptr)}};
}

std::expected<FocusSchedule, std::string> focus_schedule_from_json(const Json& j) {
    // Needed before the lookups: find on a non-object returns end, so an array would otherwise
    // read as a schedule made of defaults.
    if (!j.is_object()) return std::unexpected(std::string("invalid type: expected struct FocusSchedule"));
    FocusSchedule s;
    // The braced list runs every read, left to right, before the loop looks at the first result.
    // With several bad fields the earliest listed one is reported, and the partly filled s is
    // discarded.
    for (auto r : {read_bool(j, "enabled", s.enabled),
                   read_unsigned(j, "start_minute", s.start_minute, "u16"),
                   read_unsigned(j, "end_minute", s.end_minute, "u16"),
                   read_unsigned(j, "weekdays", s.weekdays, "u8"),
                   read_bool(j, "allow_priority", s.allow_priority)})
        if (!r) return std::unexpected(r.error());
    return s;
}

std::expected<AppNotificationRule, std::string> app_rule_from_json(const Json& j) {
    if (!j.is_object()) return std::unexpected(std::string("invalid type: expected struct AppNotificationRule"));
    AppNotificationRule r;
    for (auto res : {read_opt_bool(j, "banners", r.banners), read_opt_bool(j, "sounds", r.sounds),
                     read_opt_bool(j, "badges", r.badges), read_opt_bool(j, "previews", r.previews),
                     read_opt_bool(j, "lock_screen", r.lock_screen),
                     read_opt_bool(j, "cross_device", r.cross_device),
                     read_bool(j, "priority", r.priority),
                     read_bool(j, "priority_contacts", r.priority_contacts)})
        if (!res) return std::unexpected(res.error());
    // Negative values are accepted here, unlike in read_unsigned. Null or a missing key leaves the
    // field as constructed.
    if (auto it = j.find("muted_until"); it != j.end() && !it->is_null()) {
        // A number above the signed 64-bit range is refused, not wrapped.
        if (!it->is_number_integer() || (it->is_number_unsigned() &&
                                         it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)))
            return std::unexpected(invalid("muted_until", "i64"));
        r.muted_until = it->get<std::int64_t>();
    }
    return r;
}

}  // namespace prefbase::notification_policy
