// The time and date operations, which the root widget applies itself.
#include <algorithm>
#include <vector>

#include "operations/checks.h"
#include "sections/time_date/operation.h"
#include "settings/prefs/locale.h"
#include "sysbridge/time.hpp"

namespace settings::sections::time_date {

using checks::overloaded;

// Picks the lambda for the variant held; one without a lambda would not compile. Results are
// lower-case fragments, which the model turns into sentences for the status line: "time zone
// updated" is shown as "Time zone updated."
AppliedOperation apply_time_date_operation(const TimeDateOperation& op) {
    using T = TimeDateOperation;
    using Result = AppliedOperation;
    return std::visit(
        overloaded{
            [](const T::SetAutomaticTime& v) -> Result {
                if (auto r = sysbridge::time::set_ntp(v.enabled); !r)
                    return std::unexpected("automatic time could not be changed: " + r.error());
                return std::string("automatic time updated");
            },
            [](const T::SetTimezone& v) -> Result {
                // The list is fetched anew for each change, not taken from the pane's reading. If
                // it cannot be fetched it counts as empty, so any zone is refused here and
                // set_timezone is never reached.
                auto zones = sysbridge::time::list_timezones().value_or(std::vector<std::string>{});
                if (std::ranges::find(zones, v.timezone) == zones.end())
                    return std::unexpected(
                        std::string("time zone is not available on this device"));
                if (auto r = sysbridge::time::set_timezone(v.timezone); !r)
                    return std::unexpected("time zone could not be changed: " + r.error());
                return std::string("time zone updated");
            },
            [](const T::SetHourCycle& v) -> Result {
                // The hour cycle is a locale preference and needs no time service. Only
                // time_format is touched; read_time_date loads the same field on the next reading.
                auto saved = edit_locale([&](Locale& locale) {
                    locale.time_format = v.h24 ? TimeFormat::H24 : TimeFormat::H12;
                });
                if (!saved)
                    return std::unexpected("could not persist clock format: " +
                                           saved.error().message);
                return std::string("clock format updated");
            },
        },
        op.value);
}

}  // namespace settings::sections::time_date
