#pragma once
// Power profiles (the power-profile daemon's three modes).

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sysbridge::power {

enum class PowerProfile { PowerSaver, Balanced, Performance };

// "power-saver", "balanced", "performance".
std::string_view profile_id(PowerProfile profile);
std::optional<PowerProfile> profile_from_id(std::string_view id);

std::expected<PowerProfile, std::string> get_power_profile();

// The profiles the device offers, in PowerSaver, Balanced, Performance order.
std::expected<std::vector<PowerProfile>, std::string> available_power_profiles();

// Fails when the device does not offer the profile.
std::expected<void, std::string> set_power_profile(PowerProfile profile);

// Nothing when the power calls reach a service (UPower or power-profiles-daemon, or the
// simulated device); else what is missing, which every call then fails with. Each part says
// what its own service lacks when only one of the two runs. Asks: call it off the UI thread.
std::optional<std::string> unavailable();

}  // namespace sysbridge::power
