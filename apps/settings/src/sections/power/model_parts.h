#pragma once
// The Power model's private parts: the worker-backed records it keeps and the small helpers its
// source files share.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sections/power/model.h"
#include "sections/power/operation.h"
#include "settings/panes/operation_status.h"
#include "settings/panes/worker.h"

namespace settings::sections::power {

inline constexpr std::string_view kPowerOperationType = OperationTraits<PowerOperation>::type_name;

// A reading of the system still out: construction's, when it had not answered as the pane was
// built, or a later one.
struct PowerModel::Reading {
    panes::Worker<PowerReadings> worker;
    // The model's count of profile and charge-cap changes when the reading began.
    std::uint64_t changes_before = 0;
};

using panes::running_key;

}  // namespace settings::sections::power
