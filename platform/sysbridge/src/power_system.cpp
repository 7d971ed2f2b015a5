// The power-profile daemon and UPower over sd-bus, and the kernel's charge threshold. Each call
// opens its own connection to the system bus (sd-bus connections belong to one thread) and
// waits at most kCallLimit for an answer.

#include "sysbridge/power_system.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <safewrite/read.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <backends/backends.hpp>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <utility>

#include "sdbus.hpp"

namespace sysbridge::power_system {

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kCallLimitUsec = 2'000'000;
constexpr const char* kProfilesName = "net.hadess.PowerProfiles";
constexpr const char* kProfilesPath = "/net/hadess/PowerProfiles";
constexpr const char* kProfilesIface = "net.hadess.PowerProfiles";
// Also passed as the interface name for calls on the daemon's main object.
constexpr const char* kUPowerName = "org.freedesktop.UPower";
constexpr const char* kUPowerPath = "/org/freedesktop/UPower";
constexpr const char* kDeviceIface = "org.freedesktop.UPower.Device";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";

using sdbus::Bus;
using sdbus::describe;
using sdbus::ErrorGuard;
using sdbus::Msg;
using sdbus::read_string_variant;
using sdbus::read_variant;

// Callers with no limit of their own get kCallLimitUsec; services_missing passes the one it was
// given.
std::expected<Bus, std::string> system_bus(std::uint64_t limit_usec = kCallLimitUsec) {
    return sdbus::system_bus(limit_usec, "UPower or power-profiles-daemon");
}

// One device's properties from GetAll.
std::expected<UPowerDevice, std::string> read_device(sd_bus* bus, const std::string& path) {
    ErrorGuard err;
    sd_bus_message* raw = nullptr;
    // GetAll fetches the properties in one round trip, where separate reads would each wait up to
    // the limit.
    int r = sd_bus_call_method(bus, kUPowerName, path.c_str(), kProperties, "GetAll", &err.e, &raw,
                               "s", kDeviceIface);
    if (r < 0) return std::unexpected(describe("UPower", r, err.e));
    // Msg takes over the reply and releases it on every return below; m is only a borrowed pointer
    // into it.
    Msg reply(raw);
    sd_bus_message* m = reply.get();
    UPowerDevice d;
    d.path = path;
    if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0)
        return std::unexpected(std::string("UPower: malformed device properties"));
    // Entering gives 0 at the end of the array and a negative value on error. Both end the loop,
    // so a reply that breaks off midway yields the properties read so far.
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char* key = nullptr;
        // key points into the message, so it may be used only while reply is alive.
        if (sd_bus_message_read(m, "s", &key) < 0 || !key) break;
        const std::string_view k(key);
        bool read = true;
        if (k == "Type") {
            read = read_variant(m, 'u', d.type);
        } else if (k == "State") {
            read = read_variant(m, 'u', d.state);
        } else if (k == "Percentage") {
            read = read_variant(m, 'd', d.percentage);
        } else if (k == "IsPresent") {
            // sd-bus stores a boolean as an int, so reading straight into a bool would write past
            // it.
            int b = 0;
            read = read_variant(m, 'b', b);
            d.is_present = b != 0;
        } else if (k == "PowerSupply") {
            int b = 0;
            read = read_variant(m, 'b', b);
            d.power_supply = b != 0;
        } else if (k == "ChargeCycles") {
            std::int32_t n = -1;
            read = read_variant(m, 'i', n);
            // A negative count means that the number is not known, and charge_cycles then stays as
            // it was: -1 sets nothing, 0 is stored as a real count.
            if (read && n >= 0) d.charge_cycles = static_cast<std::uint32_t>(n);
        } else if (k == "EnergyFull") {
            read = read_variant(m, 'd', d.energy_full);
        } else if (k == "EnergyFullDesign") {
            read = read_variant(m, 'd', d.energy_full_design);
        } else if (k == "NativePath") {
            read = read_string_variant(m, d.native_path);
        } else if (k == "Model") {
            read = read_string_variant(m, d.model);
        } else if (k == "Vendor") {
            read = read_string_variant(m, d.vendor);
        } else {
            // The value of a key not handled here still has to be consumed, because a container
            // can be left only once its contents have been read.
            read = sd_bus_message_skip(m, "v") >= 0;
        }
        (void)read;  // a value of an unexpected type is left at its default
        sd_bus_message_exit_container(m);
    }
    sd_bus_message_exit_container(m);
    return d;
}

// A name under /sys/class/power_supply: no separators, no "." or "..".
bool plain_sysfs_name(std::string_view name) {
    // The name becomes one path component in supply_dir, so anything that could lead to another
    // directory is refused. "BAT0" passes; "../BAT0" fails on the slash, and an empty name would
    // mean the parent directory itself.
    if (name.empty() || name == "." || name == ".." || name.size() > 64) return false;
    return std::ranges::all_of(name, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-' || c == '.' || c == ':';
    });
}

std::optional<std::uint32_t> read_percent(const fs::path& p) {
    // A kernel attribute: a few bytes.
    std::istringstream in(safewrite::read_file(p, 4096).value_or(""));
    // A missing or unreadable file arrives as empty text and fails the extraction, so it ends as
    // nullopt just like a number outside 0 to 100. The newline after the number is ignored: "80\n"
    // gives 80.
    long v = -1;
    if (!(in >> v) || v < 0 || v > 100) return std::nullopt;
    return static_cast<std::uint32_t>(v);
}

// Writes a value into a kernel attribute in place (sysfs attributes cannot be renamed over).
std::expected<void, std::string> write_attribute(const fs::path& p, std::uint32_t value) {
    // Without O_CREAT a missing attribute is an error and no file is made in its place. O_NOFOLLOW
    // refuses a symbolic link only as the last component, so a supply directory that is itself a
    // link still works.
    int fd = ::open(p.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        // Kept at once, because the formatting below may change errno.
        const int e = errno;
        if (e == EACCES || e == EPERM || e == EROFS)
            return std::unexpected(fmt::format(
                "no permission to change the battery charge cap (write access to {} is needed)",
                p.string()));
        return std::unexpected(
            fmt::format("{} cannot be opened: {}", p.string(), std::strerror(e)));
    }
    // The text goes out in a single write, since sysfs treats each write as a complete value;
    // sending it in pieces would set a wrong number.
    const std::string text = std::to_string(value) + "\n";
    ssize_t n = ::write(fd, text.data(), text.size());
    // Saved before close, which may overwrite it. It has a meaning only when n is negative, which
    // is why a short write gets its own wording below.
    const int e = errno;
    ::close(fd);
    if (n != static_cast<ssize_t>(text.size()))
        return std::unexpected(fmt::format("the kernel refused {}% for {}: {}", value, p.string(),
                                           n < 0 ? std::strerror(e) : "short write"));
    return {};
}

}  // namespace

std::optional<std::string> services_missing(std::chrono::milliseconds limit) {
    // Milliseconds to microseconds: 1500 ms becomes 1,500,000.
    auto bus = system_bus(static_cast<std::uint64_t>(limit.count()) * 1000);
    if (!bus) return "UPower and power-profiles-daemon are not running";
    // Either one is enough to show something: each part of the page says what its own lacks.
    ErrorGuard err;
    char* profile = nullptr;
    int r = sd_bus_get_property_string(bus->get(), kProfilesName, kProfilesPath, kProfilesIface,
                                       "ActiveProfile", &err.e, &profile);
    // On failure the pointer is still null, which free accepts, so both outcomes share this line.
    std::free(profile);
    if (r >= 0) return std::nullopt;
    // A new guard for the second call, as the first may already hold an error and sd-bus expects
    // an unset one.
    ErrorGuard err2;
    char* version = nullptr;
    r = sd_bus_get_property_string(bus->get(), kUPowerName, kUPowerPath, kUPowerName,
                                   "DaemonVersion", &err2.e, &version);
    std::free(version);
    if (r >= 0) return std::nullopt;
    return "UPower and power-profiles-daemon are not running";
}

backends::Choice chosen() {
    // The probe reaches whichever bus this variable names, so a test's private bus gets its
    // own answer; either service coming or going is announced there, and their signals say
    // that the battery or the profile changed.
    return backends::choose(
        "power", "upower", [] { return services_missing(); }, {"DBUS_SYSTEM_BUS_ADDRESS"},
        backends::Announce{{kUPowerName, kProfilesName}, {}, {kUPowerName, kProfilesName}});
}

// ---- The power-profile daemon ---------------------------------------------------------------

std::expected<std::string, std::string> active_profile() {
    auto bus = system_bus();
    if (!bus) return std::unexpected(bus.error());
    ErrorGuard err;
    char* profile = nullptr;
    int r = sd_bus_get_property_string(bus->get(), kProfilesName, kProfilesPath, kProfilesIface,
                                       "ActiveProfile", &err.e, &profile);
    if (r < 0) return std::unexpected(describe("power-profiles-daemon", r, err.e));
    // The string from sd-bus belongs to the caller, so it is copied and then freed. Both happen
    // after the error check, where a failed call has left nothing to free.
    std::string out = profile ? profile : "";
    std::free(profile);
    return out;
}

std::expected<std::vector<std::string>, std::string> profile_names() {
    auto bus = system_bus();
    if (!bus) return std::unexpected(bus.error());
    ErrorGuard err;
    sd_bus_message* raw = nullptr;
    // The reply is already positioned inside the property's variant, so reading starts directly at
    // the outer array.
    int r = sd_bus_get_property(bus->get(), kProfilesName, kProfilesPath, kProfilesIface,
                                "Profiles", &err.e, &raw, "aa{sv}");
    if (r < 0) return std::unexpected(describe("power-profiles-daemon", r, err.e));
    Msg reply(raw);
    sd_bus_message* m = reply.get();
    std::vector<std::string> out;
    if (sd_bus_message_enter_container(m, 'a', "a{sv}") < 0)
        return std::unexpected(std::string("power-profiles-daemon: malformed Profiles"));
    // The outer loop takes one profile at a time, the inner one its key and value entries. Only
    // the value under "Profile" is kept; the others are skipped so that their entry can be left.
    while (sd_bus_message_enter_container(m, 'a', "{sv}") > 0) {
        while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
            const char* key = nullptr;
            if (sd_bus_message_read(m, "s", &key) < 0 || !key) break;
            std::string name;
            if (std::string_view(key) == "Profile" && read_string_variant(m, name))
                out.push_back(std::move(name));
            else if (std::string_view(key) != "Profile")
                sd_bus_message_skip(m, "v");
            sd_bus_message_exit_container(m);
        }
        sd_bus_message_exit_container(m);
    }
    sd_bus_message_exit_container(m);
    return out;
}

std::expected<void, std::string> set_active_profile(const std::string& id) {
    // The id is compared with the daemon's own list first, so a profile it does not offer is
    // refused before anything is sent. The list, the write and the reading back each use a
    // separate connection, and a failure in any of them is returned.
    auto names = profile_names();
    if (!names) return std::unexpected(names.error());
    if (std::ranges::find(*names, id) == names->end())
        return std::unexpected(fmt::format("the {} profile is not offered by this device", id));
    auto bus = system_bus();
    if (!bus) return std::unexpected(bus.error());
    ErrorGuard err;
    int r = sd_bus_set_property(bus->get(), kProfilesName, kProfilesPath, kProfilesIface,
                                "ActiveProfile", &err.e, "s", id.c_str());
    if (r < 0) return std::unexpected(describe("power-profiles-daemon", r, err.e));
    // Only what the daemon reports back counts as changed.
    auto now = active_profile();
    if (!now) return std::unexpected(now.error());
    // The daemon may accept the request and still hold another profile; the error then names the
    // one that is active.
    if (*now != id)
        return std::unexpected(fmt::format("power-profiles-daemon kept the {} profile", *now));
    return {};
}

// ---- UPower -------------------------------------------------------------------------------

std::expected<std::vector<UPowerDevice>, std::string> devices() {
    auto bus = system_bus();
    if (!bus) return std::unexpected(bus.error());
    ErrorGuard err;
    sd_bus_message* raw = nullptr;
    int r = sd_bus_call_method(bus->get(), kUPowerName, kUPowerPath, kUPowerName,
                               "EnumerateDevices", &err.e, &raw, "");
    if (r < 0) return std::unexpected(describe("UPower", r, err.e));
    Msg reply(raw);
    std::vector<std::string> paths;
    // The paths are all copied out before any device is asked, which keeps reading this reply
    // apart from the calls that follow.
    if (sd_bus_message_enter_container(reply.get(), 'a', "o") < 0)
        return std::unexpected(std::string("UPower: malformed device list"));
    const char* path = nullptr;
    while (sd_bus_message_read(reply.get(), "o", &path) > 0 && path) paths.emplace_back(path);
    std::vector<UPowerDevice> out;
    // One device that cannot be read fails the whole call, so a returned list is never a partial
    // one. The devices stay in UPower's order, which decides which battery system_battery finds
    // first.
    for (const auto& p : paths) {
        auto d = read_device(bus->get(), p);
        if (!d) return std::unexpected(d.error());
        out.push_back(std::move(*d));
    }
    return out;
}

std::expected<std::vector<std::uint32_t>, std::string> charge_history(const std::string& path) {
    auto bus = system_bus();
    if (!bus) return std::unexpected(bus.error());
    ErrorGuard err;
    sd_bus_message* raw = nullptr;
    // The arguments are the kind of history, the time span in seconds and the wanted number of
    // points: 2,592,000 / 86,400 is 30 days.
    int r = sd_bus_call_method(bus->get(), kUPowerName, path.c_str(), kDeviceIface, "GetHistory",
                               &err.e, &raw, "suu", "charge", 2592000u, 2880u);
    if (r < 0) return std::unexpected(describe("UPower", r, err.e));
    Msg reply(raw);
    // (time, value, state), newest first.
    std::vector<std::pair<std::uint32_t, double>> samples;
    if (sd_bus_message_enter_container(reply.get(), 'a', "(udu)") < 0)
        return std::unexpected(std::string("UPower: malformed history"));
    std::uint32_t time = 0, state = 0;
    double value = 0;
    while (sd_bus_message_read(reply.get(), "(udu)", &time, &value, &state) > 0)
        samples.emplace_back(time, value);
    // Turns the samples oldest first: (20, 50%), (10, 48%) becomes 48, 50. Samples with the same
    // time keep the order in which they arrived.
    std::ranges::stable_sort(samples, {}, &std::pair<std::uint32_t, double>::first);
    std::vector<double> values;
    values.reserve(samples.size());
    for (const auto& s : samples) values.push_back(s.second);
    // Values outside 0 to 100 are dropped there, so the result can be shorter than the history and
    // carries no times.
    return charge_levels(values);
}

// ---- What the pane reads ------------------------------------------------------------------

battery::ChargeState charge_state(std::uint32_t s) {
    switch (s) {
        case 1:  // charging
            return battery::ChargeState::Charging;
        case 2:  // discharging
        // An empty battery is shown as discharging, there being no separate state for it here.
        case 3:  // empty
            return battery::ChargeState::Discharging;
        case 4:  // fully charged
            return battery::ChargeState::Full;
        case 5:  // pending charge
        case 6:  // pending discharge
            return battery::ChargeState::NotCharging;
        // Covers 0 and any number added later, so an unfamiliar state is never shown as charging
        // or full.
        default:
            return battery::ChargeState::Unknown;
    }
}

const UPowerDevice* system_battery(const std::vector<UPowerDevice>& devices) {
    // The result points into the caller's vector and must not outlive it or be used after it
    // changes. power_supply keeps out batteries that do not power the machine, such as one in a
    // mouse. With two matching batteries the first listed is used.
    for (const auto& d : devices)
        if (d.type == kTypeBattery && d.is_present && d.power_supply) return &d;
    return nullptr;
}

battery::BatteryInfo battery_info(const UPowerDevice* b, std::optional<std::uint32_t> limit) {
    battery::BatteryInfo info;
    // Without a battery the default info goes back, and the limit is ignored even when one was
    // passed.
    if (!b) return info;
    info.present = true;
    // Rounded first, then clamped: 79.6 gives 80, and 100.7 rounds to 101 and is held at 100.
    info.percent = static_cast<std::uint32_t>(std::clamp(std::lround(b->percentage), 0L, 100L));
    info.state = charge_state(b->state);
    info.cycles = b->charge_cycles;
    // Zero, a negative number, infinity or NaN is no usable energy, so the field keeps its default
    // and no capacity is worked out from it.
    if (std::isfinite(b->energy_full) && b->energy_full > 0) info.energy_full_wh = b->energy_full;
    if (std::isfinite(b->energy_full_design) && b->energy_full_design > 0)
        info.energy_design_wh = b->energy_full_design;
    info.charge_limit = limit;
    return info;
}

std::vector<battery::PowerDevice> power_devices(const std::vector<UPowerDevice>& devices) {
    std::vector<battery::PowerDevice> out;
    for (const auto& d : devices) {
        // Other device types, such as mains power, are left out, and so is a battery bay with
        // nothing in it.
        if (!d.is_present || (d.type != kTypeBattery && d.type != kTypeUps)) continue;
        battery::PowerDevice p;
        // Without a native path the last part of the object path serves as name:
        // "/devices/battery_BAT0" gives "battery_BAT0". With no slash at all, npos + 1 wraps to 0
        // and the whole path is used.
        p.name = !d.native_path.empty() ? d.native_path : d.path.substr(d.path.rfind('/') + 1);
        // The space is added only when both parts are there, so "A" and "B" give "A B" while a
        // lone vendor or model gets no stray blank.
        const std::string made = fmt::format(
            "{}{}{}", d.vendor, d.vendor.empty() || d.model.empty() ? "" : " ", d.model);
        // Tested before power_supply, because a UPS may carry that flag too and would otherwise be
        // labelled a laptop battery.
        if (d.type == kTypeUps) {
            p.kind = battery::PowerDeviceKind::Ups;
            p.detail = made.empty() ? "Uninterruptible power supply" : made;
        } else if (d.power_supply) {
            p.label = "Laptop battery";
            p.detail = made.empty() ? "Internal battery" : made;
        } else {
            p.detail = made.empty() ? "Device battery" : made;
        }
        p.percent = static_cast<std::uint32_t>(std::clamp(std::lround(d.percentage), 0L, 100L));
        out.push_back(std::move(p));
    }
    return out;
}

std::vector<std::uint32_t> charge_levels(const std::vector<double>& percentages) {
    std::vector<std::uint32_t> out;
    out.reserve(percentages.size());
    for (double v : percentages) {
        // Bad samples are skipped, not clamped, so a false reading does not show up as 0 or 100:
        // 100.2 is dropped, while 99.6 is kept and rounds to 100.
        if (!std::isfinite(v) || v < 0 || v > 100) continue;
        out.push_back(static_cast<std::uint32_t>(std::lround(v)));
    }
    return out;
}

// ---- The kernel's charge threshold --------------------------------------------------------

fs::path sysfs_root() {
    const char* root = std::getenv("VYRN_SYSFS_ROOT");
    // An empty variable counts as unset. The root is looked up again on each call, so a change to
    // the variable takes effect at once.
    return root && *root ? fs::path(root) : fs::path("/sys");
}

namespace {

// Does no checking of its own: the name must have passed plain_sysfs_name. set_threshold relies on
// threshold_capability having returned a capability, which happens only for such a name.
fs::path supply_dir(std::string_view native_path) {
    return sysfs_root() / "class" / "power_supply" / std::string(native_path);
}

}  // namespace

std::expected<std::optional<battery::ChargeCapability>, std::string> threshold_capability(
    std::string_view native_path) {
    // An empty optional means that there is no charge cap, which is not an error. The error result
    // is kept for a threshold that exists but cannot be read as a percentage.
    if (!plain_sysfs_name(native_path)) return std::optional<battery::ChargeCapability>();
    const fs::path dir = supply_dir(native_path);
    std::error_code ec;
    if (!fs::exists(dir / "charge_control_end_threshold", ec))
        return std::optional<battery::ChargeCapability>();
    auto current = read_percent(dir / "charge_control_end_threshold");
    if (!current)
        return std::unexpected(
            fmt::format("{} holds no percentage", (dir / "charge_control_end_threshold").string()));
    battery::ChargeCapability cap;
    cap.kind = battery::ChargeCapabilityKind::HardwareStopThreshold;
    cap.current_limit = *current;
    // Only whether the start attribute exists is recorded; its value is read in set_threshold when
    // needed.
    cap.start_threshold = fs::exists(dir / "charge_control_start_threshold", ec);
    cap.supported_limits = {60, 80, 100};
    // A limit set by other means is added so that the current one is always among the choices: 75
    // gives 60, 75, 80, 100. Sorting restores the ascending order after the append.
    if (std::ranges::find(cap.supported_limits, *current) == cap.supported_limits.end()) {
        cap.supported_limits.push_back(*current);
        std::ranges::sort(cap.supported_limits);
    }
    return std::optional<battery::ChargeCapability>(std::move(cap));
}

std::expected<battery::ChargeCapability, std::string> set_threshold(std::string_view native_path,
                                                                    std::uint32_t percent) {
    auto cap = threshold_capability(native_path);
    if (!cap) return std::unexpected(cap.error());
    if (!*cap) return std::unexpected(std::string("this device has no battery charge cap"));
    // Only listed values are accepted, which means the three fixed ones and the limit in force
    // now. Nothing has been written at this point.
    if (std::ranges::find((*cap)->supported_limits, percent) == (*cap)->supported_limits.end())
        return std::unexpected(
            fmt::format("a {}% charge cap is not supported by this battery", percent));
    const fs::path dir = supply_dir(native_path);
    // The kernel refuses a stop below the start: lower the start first when it must move.
    if ((*cap)->start_threshold) {
        auto start = read_percent(dir / "charge_control_start_threshold");
        // For a cap of 60 with the start at 75, the start goes to 50 and then the stop to 60. A
        // start of 40 is already below and stays. The test against 10 keeps the unsigned
        // subtraction from wrapping.
        if (start && *start >= percent) {
            auto w = write_attribute(dir / "charge_control_start_threshold",
                                     percent > 10 ? percent - 10 : 0);
            if (!w) return std::unexpected(w.error());
        }
    }
    if (auto w = write_attribute(dir / "charge_control_end_threshold", percent); !w)
        return std::unexpected(w.error());
    // Read again from the kernel, because a write that succeeded does not prove that the value was
    // taken. The list of limits is rebuilt as well: going from 75 to 80 returns 60, 80, 100,
    // without the 75.
    auto now = threshold_capability(native_path);
    if (!now) return std::unexpected(now.error());
    if (!*now || (*now)->current_limit != percent)
        return std::unexpected(
            fmt::format("the battery did not confirm the {}% charge cap", percent));
    return **now;
}

}  // namespace sysbridge::power_system
