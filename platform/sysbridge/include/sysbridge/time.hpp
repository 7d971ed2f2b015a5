#pragma once
// The system clock's zone, network time synchronisation and formatted time.

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace sysbridge::time {

struct TimeSyncStatus {
    std::optional<std::string> timezone;
    std::optional<std::string> source;
    std::optional<bool> ntp_enabled;
    std::optional<bool> synchronized;
};

// "Monday 15 March 2023" in the device's zone.
std::expected<std::string, std::string> now_date();
// "14:05" (h24) or "2:05 PM" in the device's zone.
std::expected<std::string, std::string> now_clock(bool h24);

// Never fails: what cannot be read is left empty.
TimeSyncStatus get_time_sync_status();
std::expected<bool, std::string> get_ntp();
// Zone ids of the installed tz database, sorted.
std::expected<std::vector<std::string>, std::string> list_timezones();
std::expected<void, std::string> set_ntp(bool enabled);
// Accepts only ids of list_timezones().
std::expected<void, std::string> set_timezone(const std::string& zone);

}  // namespace sysbridge::time
