/*
 * Reads and sets the panel's brightness by one of two routes, chosen anew on each call by
 * simulated(). The simulated route finds an output in a JSON document and reads or edits its level
 * there. The real route picks a device under sysfs, reads its level from files and changes it by a
 * logind call, then reads the file again to confirm. Levels are read as a fraction from 0 to 1 but
 * set as a percent from 0 to 100. missing() comes first on both routes, so a machine without a
 * display server gets that reason before a device is looked for.
 */
#include <fmt/format.h>
#include <safewrite/read.h>

#include <algorithm>
#include <backends/backends.hpp>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sysbridge/display.hpp>
#include <sysbridge/power_system.hpp>
#include <textutil/textutil.hpp>

#include "device_call.hpp"
#include "system_bus.hpp"

namespace sysbridge::display {

namespace fs = std::filesystem;
using detail::Json;

namespace {

// The output with the backlight: the built-in panel, else the first one with a level.
template <class J>
auto* backlight_output(J& doc) {
    using Ptr = decltype(&doc);
    // J is Json or const Json, so one search serves reading and editing. The result points into
    // doc itself and must not outlive it.
    auto d = doc.find("displays");
    if (d == doc.end() || !d->is_object()) return Ptr{nullptr};
    auto outs = d->find("outputs");
    if (outs == d->end() || !outs->is_array()) return Ptr{nullptr};
    Ptr fallback = nullptr;
    for (auto& o : *outs) {
        if (!o.is_object()) continue;
        auto b = o.find("brightness");
        // An output without a numeric level is skipped even if built in. With an external output
        // at 0.4 and a built-in one at 0.7, the second is returned; without the builtin flag, the
        // first.
        if (b == o.end() || !b->is_number()) continue;
        if (detail::bool_or(o, "builtin")) return &o;
        if (!fallback) fallback = &o;
    }
    return fallback;
}

const std::string kNoBacklightText(display::kNoBacklight);

bool simulated() { return backends::named("displays", "xrandr") == backends::Backend::Simulated; }

// Nothing when brightness can be read: on the simulated device, or on a machine with a
// display server; else what is missing.
std::optional<std::string> missing() {
    if (simulated()) return std::nullopt;
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // A variable that is set but empty counts as unset.
    if ((!x || !*x) && (!wayland || !*wayland)) return "no display server was found";
    return std::nullopt;
}

// ---- The kernel's backlight, changed through logind --------------------------------------

struct Backlight {
    std::string name;  // "intel_backlight"
    fs::path dir;
    long max = 0;
};

std::optional<long> read_number(const fs::path& file) {
    auto text = safewrite::read_file(file);
    if (!text) return std::nullopt;
    try {
        // stol stops at the newline that ends a sysfs value, and throws on text without a number
        // or one too large for long; both become nothing.
        return std::stol(*text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The panel's backlight: a firmware interface before a platform one before the raw driver's,
// the kernel's own order of preference.
std::optional<Backlight> find_backlight() {
    const fs::path root = power_system::sysfs_root() / "class" / "backlight";
    std::error_code ec;
    std::optional<Backlight> best;
    int best_rank = 99;
    // With the error code, a directory that cannot be opened gives an empty loop, and so no
    // backlight, instead of an exception.
    for (const auto& entry : fs::directory_iterator(root, ec)) {
        const std::string name = entry.path().filename().string();
        auto max = read_number(entry.path() / "max_brightness");
        // Callers divide by max, so a device whose maximum is unreadable, zero or negative must
        // never be chosen.
        if (!max || *max <= 0) continue;
        auto type = safewrite::read_file(entry.path() / "type");
        // The trim drops the trailing newline, without which neither comparison below would match.
        // An unreadable type ranks last, with the raw drivers.
        const std::string t = type ? std::string(textutil::trim(*type)) : "raw";
        const int rank = t == "firmware" ? 0 : t == "platform" ? 1 : 2;
        // Directory order is unspecified, so equal ranks are settled by the smaller name; reading
        // and setting then agree on the device.
        if (rank < best_rank || (rank == best_rank && best && name < best->name)) {
            best = Backlight{name, entry.path(), *max};
            best_rank = rank;
        }
    }
    return best;
}

std::expected<float, std::string> backlight_level(const Backlight& b) {
    auto level = read_number(b.dir / "brightness");
    if (!level) return std::unexpected("the backlight " + b.name + " cannot be read");
    return std::clamp(float(*level) / float(b.max), 0.0f, 1.0f);
}

std::expected<void, std::string> set_backlight(const Backlight& b, float percent) {
    // Scales to the device's own steps: 45 percent of a maximum of 937 is 421.65, sent as 422. The
    // percent must already be checked, since a negative one would wrap. The type matches the "u"
    // in the call's signature.
    const auto value = std::uint32_t(std::lround(double(percent) / 100.0 * double(b.max)));
    constexpr std::uint64_t kCallUsec = 3'000'000;
    auto bus = detail::SystemBus::open({"org.freedesktop.login1", "logind"}, kCallUsec);
    if (!bus) return std::unexpected(bus.error());
    // The caller's own session: logind lets the person at the seat change its backlight.
    auto r = bus->call("/org/freedesktop/login1/session/auto", "org.freedesktop.login1.Session",
                       "SetBrightness", "ssu", "backlight", b.name.c_str(), value);
    if (!r) return std::unexpected(r.error());
    // Done only when the kernel holds the level.
    auto now = read_number(b.dir / "brightness");
    if (!now) return std::unexpected("the backlight " + b.name + " cannot be read back");
    // One step of difference is accepted: after asking for 422, a reading of 421 to 423 passes.
    if (std::labs(*now - long(value)) > 1)
        return std::unexpected(fmt::format("the backlight stayed at {} of {}", *now, b.max));
    return {};
}

}  // namespace

std::optional<std::string> unavailable() { return missing(); }

std::expected<float, std::string> get_brightness() {
    if (auto why = missing()) return std::unexpected(*why);
    if (!simulated()) {
        auto b = find_backlight();
        if (!b) return std::unexpected(kNoBacklightText);
        return backlight_level(*b);
    }
    return detail::read_op(
        "display.get_brightness", [](const Json& doc) -> std::expected<float, std::string> {
            const Json* out = backlight_output(doc);
            if (!out) return std::unexpected(kNoBacklightText);
            const double level = (*out)["brightness"].get<double>();
            // Tested before the clamp, because std::clamp would let NaN through.
            if (!std::isfinite(level))
                return std::unexpected(std::string("backlight level is unreadable"));
            return static_cast<float>(std::clamp(level, 0.0, 1.0));
        });
}

bool has_ambient_light_sensor() {
    // The machine's sensor is not read by this version: none is claimed.
    if (missing() || !simulated()) return false;
    auto r = detail::read_op("display.has_ambient_light_sensor", [](const Json& doc) {
        auto d = doc.find("displays");
        return d != doc.end() && d->is_object() && detail::bool_or(*d, "ambient_light_sensor");
    });
    // A failed read counts as no sensor.
    return r && *r;
}

std::expected<void, std::string> set_brightness(float percent) {
    // NaN fails both comparisons, so isfinite is what refuses it before the rounding further down.
    if (!std::isfinite(percent) || percent < 0.0f || percent > 100.0f)
        return std::unexpected(std::string("brightness must be between 0 and 100 percent"));
    if (auto why = missing()) return std::unexpected(*why);
    if (!simulated()) {
        auto b = find_backlight();
        if (!b) return std::unexpected(kNoBacklightText);
        return set_backlight(*b, percent);
    }
    return detail::update_op(
        "display.set_brightness", [&](Json& doc) -> std::expected<void, std::string> {
            // The pointer leads into doc, so the assignment edits the document in place. The level
            // is kept to a hundredth of a percent: 33.333 becomes 3333, stored as 0.3333.
            Json* out = backlight_output(doc);
            if (!out) return std::unexpected(kNoBacklightText);
            (*out)["brightness"] = std::round(static_cast<double>(percent) * 100.0) / 10000.0;
            return {};
        });
}

}  // namespace sysbridge::display
