#pragma once
// JSON form of the notification policy records. Every field may be missing (it takes its
// default); unknown keys are ignored; writing puts every field, an empty optional as null.

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "prefbase/notification_policy.hpp"

namespace prefbase::notification_policy {

nlohmann::ordered_json to_json(const FocusSchedule& schedule);
nlohmann::ordered_json to_json(const AppNotificationRule& rule);

// Errors name the field: "invalid value for start_minute: expected u16", ...
std::expected<FocusSchedule, std::string> focus_schedule_from_json(const nlohmann::ordered_json& j);
std::expected<AppNotificationRule, std::string> app_rule_from_json(const nlohmann::ordered_json& j);

}  // namespace prefbase::notification_policy
