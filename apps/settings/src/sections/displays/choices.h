#pragma once
// The fixed labels the Displays section offers, which its operation checks accept: one list
// for both, so an offered label is never refused.

#include <array>
#include <string_view>

namespace settings::displays {

inline constexpr std::array<std::string_view, 3> kNightLightWarmths = {
    "Subtle · 4500 K", "Warm · 3700 K", "Very warm · 2800 K"};
// The desktop-wide scale and each output's scale.
inline constexpr std::array<std::string_view, 5> kScales = {"100%", "125%", "150%", "175%", "200%"};
inline constexpr std::array<std::string_view, 4> kOrientations = {"Landscape", "Portrait right",
                                                                  "Upside down", "Portrait left"};
// The colour-profile choice that leaves an output to the system.
inline constexpr std::string_view kSystemDefaultProfile = "System default";

}  // namespace settings::displays
