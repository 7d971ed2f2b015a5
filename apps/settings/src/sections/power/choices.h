#pragma once
// The fixed labels the Power section offers, which its operation checks accept: one list for
// both, so an offered label is never refused.

#include <array>
#include <string_view>

namespace settings::power {

inline constexpr std::array<std::string_view, 3> kProfiles = {"Power Saver", "Balanced",
                                                              "Performance"};
// Idle suspend, for the default and for each power profile.
inline constexpr std::array<std::string_view, 7> kSuspendDelays = {
    "5 minutes", "10 minutes", "15 minutes", "30 minutes", "45 minutes", "1 hour", "Never"};
// Screen blank and automatic lock.
inline constexpr std::array<std::string_view, 6> kScreenDelays = {
    "1 minute", "5 minutes", "10 minutes", "15 minutes", "30 minutes", "Never"};
// Lid close, power key and critical battery.
inline constexpr std::array<std::string_view, 3> kButtonActions = {"Suspend", "Lock screen",
                                                                   "Do nothing"};

}  // namespace settings::power
