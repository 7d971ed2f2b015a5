#pragma once
// The Power model's private parts: the worker-backed records it keeps and the small helpers its
// source files share.

#include <optional>
#include <string>
#include <string_view>

#include "settings/panes/operation_status.h"
#include "settings/panes/worker.h"
#include "settings/sections/power/model.h"

namespace settings::sections::power {

inline constexpr std::string_view kPowerOperationType = OperationTraits<PowerOperation>::type_name;

// Construction's reading of the system, when it had not answered as the pane was built.
struct PowerModel::Reading {
    panes::Worker<PowerReadings> worker;
};

using panes::running_key;

}  // namespace settings::sections::power
