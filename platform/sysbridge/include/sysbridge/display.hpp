#pragma once
// Screen brightness of the built-in panel and the ambient-light sensor. On the machine the
// panel's backlight is read from /sys/class/backlight ($VYRN_SYSFS_ROOT/class/backlight) and
// changed through logind's SetBrightness on the caller's session, which needs no root.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace sysbridge::display {

// What brightness calls fail with on a machine without a backlight.
inline constexpr std::string_view kNoBacklight = "this device has no adjustable backlight";

// Nothing when brightness can be asked for (on the simulated device, or where a display server
// runs); else what is missing ("no display server was found"), which every call below then
// fails with.
std::optional<std::string> unavailable();

// Brightness of the built-in panel, 0-1.
std::expected<float, std::string> get_brightness();

// Whether the device has an ambient-light sensor (false when that cannot be told).
bool has_ambient_light_sensor();

// Sets the panel brightness, given in percent 0-100.
std::expected<void, std::string> set_brightness(float percent);

}  // namespace sysbridge::display
