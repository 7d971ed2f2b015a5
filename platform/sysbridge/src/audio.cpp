/*
 * Reads and changes the volume and mute state of the default output in the device document. Each
 * call runs a callback through detail::read_op or detail::update_op, and that callback looks the
 * sink up again with default_sink, so no sink is remembered between calls. A missing sound
 * section, stopped service or absent sink comes back as error text.
 */
#include <fmt/format.h>

#include <cmath>
#include <sysbridge/audio.hpp>

#include "device_call.hpp"

namespace sysbridge::audio {

using detail::bool_or;
using detail::Json;
using detail::str_or;
using Status = std::expected<void, std::string>;

namespace {

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// The default output of the sound service (volume and mute follow it).
template <class J>
std::expected<J*, std::string> default_sink(J& d) {
    // J is Json for updates and const Json for reads. The section is checked first because
    // operator[] on a const document must not meet a missing key. The pointer returned points into
    // d, so use it only inside the callback.
    if (!d.contains("audio")) return fail("the sound service is not running");
    auto& a = d["audio"];
    if (str_or(a, "service", "running") != "running")
        return fail("the sound service is not running");
    auto id = detail::opt_uint(a, "default_sink");
    if (!id || !a.contains("sinks")) return fail("there is no output device");
    for (auto& s : a["sinks"])
        if (detail::opt_uint(s, "id") == id) return &s;
    // Reached when the default id matches no listed sink, such as default 3 with sinks 1 and 2.
    return fail("there is no output device");
}

}  // namespace

std::expected<VolumeState, std::string> get_volume_state() {
    return detail::read_op("audio.get_volume_state",
                           [](const Json& d) -> std::expected<VolumeState, std::string> {
                               auto s = default_sink(d);
                               if (!s) return std::unexpected(s.error());
                               VolumeState v;
                               // A missing volume reads as 0.5, and a stored 1.4 as 1.0.
                               v.volume = std::clamp((*s)->value("volume", 0.5f), 0.0f, 1.0f);
                               v.muted = bool_or(**s, "muted");
                               return v;
                           });
}

Status set_mute(bool muted) {
    return detail::update_op("audio.set_mute", [&](Json& d) -> Status {
        auto s = default_sink(d);
        if (!s) return std::unexpected(s.error());
        (**s)["muted"] = muted;
        return {};
    });
}

Status set_volume(float percent) {
    // NaN would pass both range comparisons, so it needs the isfinite test.
    if (!std::isfinite(percent) || percent < 0.0f || percent > 100.0f)
        return fail(fmt::format("volume {} is outside 0 to 100 percent", percent));
    // Tenths of a percent survive the rounding: 37.26 becomes 372.6, then 373, and is stored as
    // 0.373.
    return detail::update_op("audio.set_volume", [&](Json& d) -> Status {
        auto s = default_sink(d);
        if (!s) return std::unexpected(s.error());
        // In double: 37 % is stored as 0.37, not as the float nearest it.
        (**s)["volume"] = std::round(double(percent) * 10.0) / 1000.0;
        return {};
    });
}

Status toggle_mute() {
    // Reading and flipping happen in one update; a missing flag counts as not muted, so the first
    // toggle mutes.
    return detail::update_op("audio.toggle_mute", [&](Json& d) -> Status {
        auto s = default_sink(d);
        if (!s) return std::unexpected(s.error());
        (**s)["muted"] = !bool_or(**s, "muted");
        return {};
    });
}

}  // namespace sysbridge::audio
