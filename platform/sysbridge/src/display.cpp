#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <sysbridge/display.hpp>

#include "device_call.hpp"
#include "pending_service.hpp"

namespace sysbridge::display {

using detail::Json;

namespace {

// The output with the backlight: the built-in panel, else the first one with a level.
template <class J>
auto* backlight_output(J& doc) {
    using Ptr = decltype(&doc);
    auto d = doc.find("displays");
    if (d == doc.end() || !d->is_object()) return Ptr{nullptr};
    auto outs = d->find("outputs");
    if (outs == d->end() || !outs->is_array()) return Ptr{nullptr};
    Ptr fallback = nullptr;
    for (auto& o : *outs) {
        if (!o.is_object()) continue;
        auto b = o.find("brightness");
        if (b == o.end() || !b->is_number()) continue;
        if (detail::bool_or(o, "builtin")) return &o;
        if (!fallback) fallback = &o;
    }
    return fallback;
}

const std::string kNoBacklight = "this device has no adjustable backlight";

// Nothing on the simulated device; else what is missing.
std::optional<std::string> missing() {
    const auto c = detail::pending_choice(
        {"displays", "xrandr",
         "this version of Settings cannot read the displays from the display server yet"},
        []() -> std::optional<std::string> {
            const char* x = std::getenv("DISPLAY");
            const char* wayland = std::getenv("WAYLAND_DISPLAY");
            if ((!x || !*x) && (!wayland || !*wayland)) return "no display server was found";
            return std::nullopt;
        },
        {"DISPLAY", "WAYLAND_DISPLAY"}, {});
    if (c.unavailable()) return c.missing();
    return std::nullopt;
}

}  // namespace

std::optional<std::string> unavailable() { return missing(); }

std::expected<float, std::string> get_brightness() {
    if (auto why = missing()) return std::unexpected(*why);
    return detail::read_op(
        "display.get_brightness", [](const Json& doc) -> std::expected<float, std::string> {
            const Json* out = backlight_output(doc);
            if (!out) return std::unexpected(kNoBacklight);
            const double level = (*out)["brightness"].get<double>();
            if (!std::isfinite(level))
                return std::unexpected(std::string("backlight level is unreadable"));
            return static_cast<float>(std::clamp(level, 0.0, 1.0));
        });
}

bool has_ambient_light_sensor() {
    if (missing()) return false;
    auto r = detail::read_op("display.has_ambient_light_sensor", [](const Json& doc) {
        auto d = doc.find("displays");
        return d != doc.end() && d->is_object() && detail::bool_or(*d, "ambient_light_sensor");
    });
    return r && *r;
}

std::expected<void, std::string> set_brightness(float percent) {
    if (!std::isfinite(percent) || percent < 0.0f || percent > 100.0f)
        return std::unexpected(std::string("brightness must be between 0 and 100 percent"));
    if (auto why = missing()) return std::unexpected(*why);
    return detail::update_op(
        "display.set_brightness", [&](Json& doc) -> std::expected<void, std::string> {
            Json* out = backlight_output(doc);
            if (!out) return std::unexpected(kNoBacklight);
            (*out)["brightness"] = std::round(static_cast<double>(percent) * 100.0) / 10000.0;
            return {};
        });
}

}  // namespace sysbridge::display
