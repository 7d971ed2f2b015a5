#pragma once
// The time service on systemd-timedated (org.freedesktop.timedate1) over the system bus, with
// the time source from systemd-timesyncd (org.freedesktop.timesync1) when that answers.
// Private to the time module; sysbridge::time calls these when the backend rule chose it.

#include <backends/backends.hpp>
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "sysbridge/time.hpp"

namespace sysbridge::time::timedated {

// The backend rule for "time": VYRN_TIME_BACKEND=timedated|simulated, else a set
// VYRN_DEVICE_STATE means the simulated device, else timedated when it answers within 2 s,
// else unavailable.
backends::Choice chosen();
// Nothing when timedated answers on the system bus within `limit`; else what is missing.
std::optional<std::string> missing(std::chrono::milliseconds limit);

std::expected<std::string, std::string> timezone();
TimeSyncStatus sync_status();
std::expected<bool, std::string> ntp();
std::expected<std::vector<std::string>, std::string> list_timezones();
// Both may wait for the person to authorise the change (polkit): they wait longer than reads.
std::expected<void, std::string> set_ntp(bool enabled);
std::expected<void, std::string> set_timezone(const std::string& zone);

}  // namespace sysbridge::time::timedated
