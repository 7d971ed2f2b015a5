#pragma once
// Battery charge history, oldest sample first.

#include <cstdint>
#include <vector>

namespace vyrn_power_mgmt::history {

struct BatterySample {
    std::uint32_t level = 0;  // percent 0-100
};

// Never fails: without a readable history the list is empty.
std::vector<BatterySample> load_battery_history();

}  // namespace vyrn_power_mgmt::history
