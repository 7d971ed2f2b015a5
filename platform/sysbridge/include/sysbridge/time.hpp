#pragma once
// The system clock's zone, network time synchronisation and formatted time: on
// systemd-timedated over the system bus, or on the simulated device. The backend rule
// (backends::choose): VYRN_TIME_BACKEND = "timedated" or "simulated" wins, a set
// VYRN_DEVICE_STATE means the simulated device, else timedated when it answers on the system bus
// within 2 s. Without timedated the clock and the zone of /etc/localtime are still read; the
// other calls fail with what is missing. Calls may block: make them off the UI thread.

#include <backends/backends.hpp>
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

// "Monday 15 March 2023" in the device's zone. `known_zone`: the zone the caller read last; with
// it, a real time service is not asked again (timedated leaves when idle, and a clock read each
// minute would start it each minute), and a missing one is not looked for.
std::expected<std::string, std::string> now_date(
    const std::optional<std::string>& known_zone = std::nullopt);
// "14:05" (h24) or "2:05 PM" in the device's zone; `known_zone` as for now_date.
std::expected<std::string, std::string> now_clock(
    bool h24, const std::optional<std::string>& known_zone = std::nullopt);

// The backend rule's choice: timedated, the simulated device, or unavailable.
backends::Choice timedated_chosen();
// Nothing when the time can be changed (timedated or the simulated device); else what is
// missing ("the time service (systemd-timedated) is not available").
std::optional<std::string> unavailable();

// Never fails: what cannot be read is left empty.
TimeSyncStatus get_time_sync_status();
std::expected<bool, std::string> get_ntp();
// The zone ids the time service accepts (the installed tz database, sorted, on the simulated
// device).
std::expected<std::vector<std::string>, std::string> list_timezones();
std::expected<void, std::string> set_ntp(bool enabled);
// Accepts only ids of list_timezones(). On timedated both changes allow interactive
// authorisation, so they may wait for the person.
std::expected<void, std::string> set_timezone(const std::string& zone);

}  // namespace sysbridge::time
