#pragma once
// The machine's own power services behind sysbridge::power and sysbridge::battery: the
// power-profile daemon (net.hadess.PowerProfiles) and UPower on the system bus, and the
// kernel's charge threshold of the battery UPower names (Debian 12's UPower has no threshold
// call of its own).
//
// Which backend serves is decided by the one backend rule (backends::choose):
// VYRN_POWER_BACKEND = "simulated" or "upower" wins, a set VYRN_DEVICE_STATE means the simulated
// device, else the system services when either answers within 2 s (each call then says what its
// own service lacks), else the power calls are unavailable.

#include <backends/backends.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sysbridge/battery.hpp"

namespace sysbridge::power_system {

// The backend rule's choice for the power and battery calls.
backends::Choice chosen();
// Nothing when either service answers on the system bus within `limit`; else what is missing.
std::optional<std::string> services_missing(
    std::chrono::milliseconds limit = std::chrono::seconds(2));

// ---- The power-profile daemon ---------------------------------------------------------------

std::expected<std::string, std::string> active_profile();
// The "Profile" of each entry of Profiles, in the daemon's order.
std::expected<std::vector<std::string>, std::string> profile_names();
// Refuses a name the daemon does not list (it would keep any name it is given).
std::expected<void, std::string> set_active_profile(const std::string& id);

// ---- UPower -------------------------------------------------------------------------------

// UPower's device kinds and states that matter here.
inline constexpr std::uint32_t kTypeBattery = 2;
inline constexpr std::uint32_t kTypeUps = 3;

struct UPowerDevice {
    std::string path;
    std::uint32_t type = 0;
    double percentage = 0;
    std::uint32_t state = 0;
    bool is_present = false;
    bool power_supply = false;
    std::optional<std::uint32_t> charge_cycles;  // UPower reports -1 when unknown
    double energy_full = 0;
    double energy_full_design = 0;
    std::string native_path;
    std::string model;
    std::string vendor;
};

std::expected<std::vector<UPowerDevice>, std::string> devices();
// GetHistory("charge", 30 days, 2880 points) of a device: the charge levels, oldest first.
std::expected<std::vector<std::uint32_t>, std::string> charge_history(const std::string& path);

// ---- What the pane reads, from UPower's records -------------------------------------------

battery::ChargeState charge_state(std::uint32_t upower_state);
// The system's own battery: present, of the battery kind, powering the machine.
const UPowerDevice* system_battery(const std::vector<UPowerDevice>& devices);
battery::BatteryInfo battery_info(const UPowerDevice* battery,
                                  std::optional<std::uint32_t> charge_limit);
// Every present battery and UPS.
std::vector<battery::PowerDevice> power_devices(const std::vector<UPowerDevice>& devices);
// Levels 0-100 from UPower's percentages (rounded; out-of-range samples dropped).
std::vector<std::uint32_t> charge_levels(const std::vector<double>& percentages);

// ---- The kernel's charge threshold --------------------------------------------------------

// $VYRN_SYSFS_ROOT when set (tests), else /sys.
std::filesystem::path sysfs_root();
// None when the battery exposes no threshold or its name is not a plain sysfs name.
std::expected<std::optional<battery::ChargeCapability>, std::string> threshold_capability(
    std::string_view native_path);
// Writes the stop threshold (lowering the start threshold first when it would sit above it)
// and reads it back. Without write access: a clear error, nothing changed.
std::expected<battery::ChargeCapability, std::string> set_threshold(std::string_view native_path,
                                                                    std::uint32_t percent);

}  // namespace sysbridge::power_system
