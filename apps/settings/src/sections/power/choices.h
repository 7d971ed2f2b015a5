#pragma once
// The Power section's labels and what they stand for: one home for the choices the pane offers,
// the actions publish and the operation checks accept, so an offered label is never refused.
// The settings document holds minutes, profiles and actions; controls and operations hold
// labels.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/prefs/prefs.h"
#include "sysbridge/power.hpp"

namespace settings::sections::power {

struct Delay {
    std::string_view label;
    std::uint32_t minutes;  // 0: never
};

// Screen blank and automatic lock.
inline constexpr std::array<Delay, 6> kIdleTimeouts = {{{"1 minute", 1},
                                                        {"5 minutes", 5},
                                                        {"10 minutes", 10},
                                                        {"15 minutes", 15},
                                                        {"30 minutes", 30},
                                                        {"Never", 0}}};
// Idle suspend, for the default and for each power profile.
inline constexpr std::array<Delay, 7> kSuspendTimeouts = {{{"5 minutes", 5},
                                                           {"10 minutes", 10},
                                                           {"15 minutes", 15},
                                                           {"30 minutes", 30},
                                                           {"45 minutes", 45},
                                                           {"1 hour", 60},
                                                           {"Never", 0}}};

template <std::size_t N>
constexpr std::array<std::string_view, N> labels_of(const std::array<Delay, N>& table) {
    std::array<std::string_view, N> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = table[i].label;
    return out;
}

inline constexpr auto kScreenDelays = labels_of(kIdleTimeouts);
inline constexpr auto kSuspendDelays = labels_of(kSuspendTimeouts);

inline constexpr std::array<std::string_view, 3> kProfiles = {"Power Saver", "Balanced",
                                                              "Performance"};
// Lid close, power key and critical battery: Suspend, Lock and Ignore in that order.
inline constexpr std::array<std::string_view, 3> kButtonActions = {"Suspend", "Lock screen",
                                                                   "Do nothing"};

// Labels of stored minutes; a value no row holds gives the table's usual default.
std::string lock_timeout_label(std::uint32_t minutes);     // else "5 minutes"
std::string blank_timeout_label(std::uint32_t minutes);    // else "10 minutes"
std::string suspend_timeout_label(std::uint32_t minutes);  // else "15 minutes"
// Minutes of a label, matched exactly; none for any other text.
std::optional<std::uint32_t> idle_minutes_from_label(std::string_view label);
std::optional<std::uint32_t> suspend_minutes_from_label(std::string_view label);

std::string profile_label(sysbridge::power::PowerProfile profile);
std::optional<sysbridge::power::PowerProfile> profile_from_label(std::string_view label);

std::string power_action_label(PowerAction action);
std::optional<PowerAction> power_action_from_label(std::string_view label);
std::vector<std::string> action_choice_labels();

}  // namespace settings::sections::power
