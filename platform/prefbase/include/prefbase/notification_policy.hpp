#pragma once
// Notification policy records: scheduled focus (quiet hours) and per-application rules.
// The settings document stores them in the JSON form of notification_policy_json.hpp.

#include <cstdint>
#include <optional>

namespace prefbase::notification_policy {

struct FocusSchedule {
    bool enabled = false;
    std::uint16_t start_minute = 1320;  // minutes after midnight; 1320 = 22:00
    std::uint16_t end_minute = 420;     // 420 = 07:00
    std::uint8_t weekdays = 0;          // bit 0 Monday .. bit 6 Sunday; 0 = every day
    bool allow_priority = true;

    bool operator==(const FocusSchedule&) const = default;
};

// An empty optional flag leaves the global choice in force for the application.
struct AppNotificationRule {
    std::optional<bool> banners;
    std::optional<bool> sounds;
    std::optional<bool> badges;
    std::optional<bool> previews;
    std::optional<bool> lock_screen;
    std::optional<bool> cross_device;
    bool priority = false;
    bool priority_contacts = false;
    std::optional<std::int64_t> muted_until;  // Unix seconds

    bool operator==(const AppNotificationRule&) const = default;
};

}  // namespace prefbase::notification_policy
