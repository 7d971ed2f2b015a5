/*
 * Gives each notification policy struct a field table and builds its JSON reading and writing on
 * that. The describe overloads sit in the structs' own namespace, where argument-dependent lookup
 * through records::tag can find them, so the codec needs only the type. The conversion helpers
 * wrap the codec and cut its error down to the message text.
 */
#pragma once
// JSON form of the notification policy records, through the records codec (so the settings
// document can embed them). Every field may be missing and takes the default record's value;
// unknown keys are ignored; writing puts every field, an empty optional as null.

#include <records/records.h>

#include <expected>
#include <string>

#include "prefbase/notification_policy.hpp"

namespace prefbase::notification_policy {

inline const records::Record<FocusSchedule>& describe(records::tag<FocusSchedule>) {
    // Built once, on the first call, and shared from then on; C++ makes that initialisation
    // thread-safe. Defaults come from the struct's own initialisers, so {"enabled": true} reads as
    // quiet hours from 1320 to 420, and changing an initialiser changes what documents without
    // that key mean.
    static const records::Record<FocusSchedule> r = records::Record<FocusSchedule>{
        "FocusSchedule",
        records::lenient,
        {
            records::field("enabled", &FocusSchedule::enabled),
            records::field("start_minute", &FocusSchedule::start_minute),
            records::field("end_minute", &FocusSchedule::end_minute),
            records::field("weekdays", &FocusSchedule::weekdays),
            records::field("allow_priority", &FocusSchedule::allow_priority),
        }}.defaults_from(FocusSchedule{});
    return r;
}

inline const records::Record<AppNotificationRule>& describe(records::tag<AppNotificationRule>) {
    // The key strings are the stored format: after a rename here, a value saved under the old key
    // counts as unknown and is dropped. A new struct member needs its own entry in this list to be
    // stored.
    static const records::Record<AppNotificationRule> r = records::Record<AppNotificationRule>{
        "AppNotificationRule",
        records::lenient,
        {
            records::field("banners", &AppNotificationRule::banners),
            records::field("sounds", &AppNotificationRule::sounds),
            records::field("badges", &AppNotificationRule::badges),
            records::field("previews", &AppNotificationRule::previews),
            records::field("lock_screen", &AppNotificationRule::lock_screen),
            records::field("cross_device", &AppNotificationRule::cross_device),
            records::field("priority", &AppNotificationRule::priority),
            records::field("priority_contacts", &AppNotificationRule::priority_contacts),
            records::field("muted_until", &AppNotificationRule::muted_until),
        }}.defaults_from(AppNotificationRule{});
    return r;
}

inline records::json to_json(const FocusSchedule& schedule) { return records::encode(schedule); }
inline records::json to_json(const AppNotificationRule& rule) { return records::encode(rule); }

inline std::expected<FocusSchedule, std::string> focus_schedule_from_json(const records::json& j) {
    auto r = records::decode<FocusSchedule>(j);
    if (!r) return std::unexpected(r.error().message);
    return *r;
}
inline std::expected<AppNotificationRule, std::string> app_rule_from_json(const records::json& j) {
    auto r = records::decode<AppNotificationRule>(j);
    if (!r) return std::unexpected(r.error().message);
    return *r;
}

}  // namespace prefbase::notification_policy
