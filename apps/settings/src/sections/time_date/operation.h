#pragma once
// The operations of the Time & Date section.

#include <string>

#include "settings/operations/operation.h"
#include "settings/operations/validation.h"

namespace settings::sections::time_date {

// The variants of TimeDateOperation.
namespace time_date_operation {
struct SetAutomaticTime {
    bool enabled = false;
    friend bool operator==(const SetAutomaticTime&, const SetAutomaticTime&) = default;
};
struct SetTimezone {
    std::string timezone;
    friend bool operator==(const SetTimezone&, const SetTimezone&) = default;
};
struct SetHourCycle {
    bool h24 = false;
    friend bool operator==(const SetHourCycle&, const SetHourCycle&) = default;
};
}  // namespace time_date_operation

// Carried under "settings.time-date-operation".
struct TimeDateOperation
    : OperationOf<time_date_operation::SetAutomaticTime, time_date_operation::SetTimezone,
                  time_date_operation::SetHourCycle> {
    using OperationOf::OperationOf;
    using SetAutomaticTime = time_date_operation::SetAutomaticTime;
    using SetTimezone = time_date_operation::SetTimezone;
    using SetHourCycle = time_date_operation::SetHourCycle;
};

// Under its own type; a payload that cannot be written becomes an empty payload.
vyrn_actions::EncodedAction encode_time_date_operation(const TimeDateOperation& op);

// Applied by the root widget itself: network time and the zone through the system clock
// service, the hour cycle in the locale.
AppliedOperation apply_time_date_operation(const TimeDateOperation& op);

}  // namespace settings::sections::time_date

namespace settings {

template <>
struct OperationTraits<sections::time_date::TimeDateOperation> {
    static constexpr std::string_view type_name = "settings.time-date-operation";
    static constexpr bool has_status_key = true;
};

}  // namespace settings
