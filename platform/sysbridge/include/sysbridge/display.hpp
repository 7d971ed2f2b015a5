#pragma once
// Screen brightness of the built-in panel and the ambient-light sensor.

#include <expected>
#include <optional>
#include <string>

namespace sysbridge::display {

// Nothing when the displays can be read (on the simulated device, for now); else what is missing
// ("no display server was found"), which every call below then fails with.
std::optional<std::string> unavailable();

// Brightness of the built-in panel, 0-1.
std::expected<float, std::string> get_brightness();

// Whether the device has an ambient-light sensor (false when that cannot be told).
bool has_ambient_light_sensor();

// Sets the panel brightness, given in percent 0-100.
std::expected<void, std::string> set_brightness(float percent);

}  // namespace sysbridge::display
