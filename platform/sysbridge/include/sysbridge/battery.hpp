#pragma once
// Battery state, other power devices (UPS, peripherals) and the charge cap.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sysbridge::battery {

inline constexpr std::string_view kNoBattery = "no battery was found";

enum class ChargeState { Unknown, Charging, Discharging, Full, NotCharging };

struct BatteryInfo {
    bool present = false;
    std::uint32_t percent = 0;
    ChargeState state = ChargeState::Unknown;
    std::optional<std::uint32_t> cycles;
    std::optional<std::uint32_t> charge_limit;
    // Energy when full now and by design, in watt hours; health is their ratio.
    std::optional<double> energy_full_wh;
    std::optional<double> energy_design_wh;
    // Why no battery is shown (present is false): "no battery was found", or what the power
    // services lack ("UPower is not running").
    std::optional<std::string> missing;

    // Never fails: a device without a readable battery gives present = false and says why.
    static BatteryInfo from_system();

    // "Charging · 80%", "Discharging · 64%", "Fully charged · 100%", "Not charging · 80%",
    // "80%" when the state is unknown, "No battery" without one.
    std::string summary() const;
    // Full capacity against design capacity in percent (capped at 100); none when unreported.
    std::optional<std::uint32_t> health_percent() const;
    // "Battery health 92%" followed by an explanation of what it means.
    std::string health_explanation() const;
};

enum class PowerDeviceKind { Battery, Ups };

struct PowerDevice {
    std::string name;
    std::string detail;
    std::optional<std::string> label;
    std::uint32_t percent = 0;
    PowerDeviceKind kind = PowerDeviceKind::Battery;
};

// Every power device the system reports (the laptop battery included); empty when unknown.
std::vector<PowerDevice> power_devices();

enum class ChargeCapabilityKind {
    HardwareStopThreshold,
    ConservationMode,
    PairedStartEndThresholds,
};

struct ChargeCapability {
    std::vector<std::uint32_t> supported_limits;  // platform order
    std::uint32_t current_limit = 100;
    bool start_threshold = false;  // the kernel also exposes a start threshold
    ChargeCapabilityKind kind = ChargeCapabilityKind::HardwareStopThreshold;

    bool operator==(const ChargeCapability&) const = default;
};

// None when the hardware has no charge cap; an error when it cannot be read.
std::expected<std::optional<ChargeCapability>, std::string> charge_capability();

// Sets the cap, reads it back and returns the confirmed capability. Fails for a limit
// the hardware does not support or a device without a cap.
std::expected<ChargeCapability, std::string> set_charge_limit_checked(std::uint32_t percent);

}  // namespace sysbridge::battery
