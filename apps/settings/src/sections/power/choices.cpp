// Look-ups between the Power section's labels and stored values: scanned in row order, the
// first exact (case-sensitive) match wins.

#include "sections/power/choices.h"

namespace settings::sections::power {

namespace {

// Maps the section's stored minutes, profiles and actions to labels and back. Delays go through
// label_of and minutes_of over tables that hold both sides in one row; profiles and actions pair
// two arrays by index. A value outside the tables still gets a default label, while an unknown
// label gives nullopt, so a caller can tell text that is not offered.
template <std::size_t N>
std::string label_of(const std::array<Delay, N>& table, std::uint32_t minutes,
                     std::string_view fallback) {
    for (const auto& row : table)
        if (row.minutes == minutes) return std::string(row.label);
    return std::string(fallback);
}

template <std::size_t N>
std::optional<std::uint32_t> minutes_of(const std::array<Delay, N>& table, std::string_view label) {
    for (const auto& row : table)
        if (row.label == label) return row.minutes;
    // Not 0, which is the minutes value of "Never".
    return std::nullopt;
}

using sysbridge::power::PowerProfile;
// Paired by index with kProfiles, whose size bounds the loops below: a profile added or moved
// there has to be added or moved here too.
constexpr PowerProfile kProfileValues[] = {PowerProfile::PowerSaver, PowerProfile::Balanced,
                                           PowerProfile::Performance};
constexpr PowerAction kActionValues[] = {PowerAction::Suspend, PowerAction::Lock,
                                         PowerAction::Ignore};

}  // namespace

// Stored minutes of 7 match no row and show "5 minutes" here but "10 minutes" in
// blank_timeout_label, though both scan kIdleTimeouts.
std::string lock_timeout_label(std::uint32_t minutes) {
    return label_of(kIdleTimeouts, minutes, "5 minutes");
}
std::string blank_timeout_label(std::uint32_t minutes) {
    return label_of(kIdleTimeouts, minutes, "10 minutes");
}
std::string suspend_timeout_label(std::uint32_t minutes) {
    return label_of(kSuspendTimeouts, minutes, "15 minutes");
}
std::optional<std::uint32_t> idle_minutes_from_label(std::string_view label) {
    return minutes_of(kIdleTimeouts, label);
}
std::optional<std::uint32_t> suspend_minutes_from_label(std::string_view label) {
    return minutes_of(kSuspendTimeouts, label);
}

std::string profile_label(PowerProfile profile) {
    for (std::size_t i = 0; i < kProfiles.size(); ++i)
        if (kProfileValues[i] == profile) return std::string(kProfiles[i]);
    return "Balanced";
}

std::optional<PowerProfile> profile_from_label(std::string_view label) {
    for (std::size_t i = 0; i < kProfiles.size(); ++i)
        if (kProfiles[i] == label) return kProfileValues[i];
    return std::nullopt;
}

std::string power_action_label(PowerAction action) {
    for (std::size_t i = 0; i < kButtonActions.size(); ++i)
        if (kActionValues[i] == action) return std::string(kButtonActions[i]);
    // An action outside the table shows as "Suspend", the first row.
    return std::string(kButtonActions[0]);
}

std::optional<PowerAction> power_action_from_label(std::string_view label) {
    for (std::size_t i = 0; i < kButtonActions.size(); ++i)
        if (kButtonActions[i] == label) return kActionValues[i];
    return std::nullopt;
}

std::vector<std::string> action_choice_labels() {
    return {kButtonActions.begin(), kButtonActions.end()};
}

}  // namespace settings::sections::power
