#pragma once
// The update schedules the Updates section offers, which its operation checks accept.

#include <array>
#include <string_view>

namespace settings::sections::updates {

inline constexpr std::array<std::string_view, 3> kSchedules = {"System schedule", "Daily",
                                                               "Weekly"};

}  // namespace settings::sections::updates
