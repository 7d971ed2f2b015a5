// systemd-timedated over sd-bus. Every call opens its own connection (calls come from worker
// threads) and is bounded in time: reads by kReadLimit, changes, which may wait for the person
// to authorise them, by kChangeLimit.

#include "time_timedated.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <backends/backends.hpp>
#include <cstdlib>

#include "sdbus.hpp"

namespace sysbridge::time::timedated {

namespace {

using sdbus::Bus;
using sdbus::ErrorGuard;
using sdbus::Msg;

constexpr std::uint64_t kReadLimitUsec = 2'000'000;
constexpr std::uint64_t kSourceLimitUsec = 500'000;
// Below the shell's bound on a time-date operation, so the call ends first and says why.
constexpr std::uint64_t kChangeLimitUsec = 100'000'000;

constexpr const char* kName = "org.freedesktop.timedate1";
constexpr const char* kPath = "/org/freedesktop/timedate1";
constexpr const char* kIface = "org.freedesktop.timedate1";
constexpr const char* kSyncName = "org.freedesktop.timesync1";
constexpr const char* kSyncPath = "/org/freedesktop/timesync1";
constexpr const char* kSyncIface = "org.freedesktop.timesync1.Manager";

const std::string kNotRunning = "the time service is not running";

// The service's own words, or that it is not there.
std::string failure(int r, const sd_bus_error& e) {
    if (sdbus::is_absent(e)) return kNotRunning;
    if (sd_bus_error_has_name(&e, SD_BUS_ERROR_NO_REPLY) ||
        sd_bus_error_has_name(&e, SD_BUS_ERROR_TIMEOUT) || r == -ETIMEDOUT)
        return "the time service did not answer in time";
    if (e.message && *e.message) return e.message;
    return fmt::format("the time service failed: {}", std::strerror(-r));
}

std::expected<Bus, std::string> bus(std::uint64_t limit) {
    auto b = sdbus::system_bus(limit, "timedated");
    if (!b) return std::unexpected(kNotRunning + " (" + b.error() + ")");
    return b;
}

std::expected<std::string, std::string> string_property(sd_bus* b, const char* name,
                                                        const char* path, const char* iface,
                                                        const char* property) {
    ErrorGuard err;
    char* value = nullptr;
    int r = sd_bus_get_property_string(b, name, path, iface, property, &err.e, &value);
    if (r < 0) return std::unexpected(failure(r, err.e));
    std::string out = value ? value : "";
    std::free(value);
    return out;
}

std::expected<bool, std::string> bool_property(sd_bus* b, const char* property) {
    ErrorGuard err;
    int value = 0;
    int r = sd_bus_get_property_trivial(b, kName, kPath, kIface, property, &err.e, 'b', &value);
    if (r < 0) return std::unexpected(failure(r, err.e));
    return value != 0;
}

// The server timesyncd talks to, when it runs and names one.
std::optional<std::string> time_source() {
    auto b = sdbus::system_bus(kSourceLimitUsec, "timedated");
    if (!b) return std::nullopt;
    auto server = string_property(b->get(), kSyncName, kSyncPath, kSyncIface, "ServerName");
    if (!server || server->empty()) return std::nullopt;
    return *server;
}

// A change the person may have to authorise.
std::expected<void, std::string> change(const char* method, const char* types, auto... args) {
    auto b = bus(kChangeLimitUsec);
    if (!b) return std::unexpected(b.error());
    sd_bus_set_allow_interactive_authorization(b->get(), 1);
    ErrorGuard err;
    sd_bus_message* reply = nullptr;
    int r =
        sd_bus_call_method(b->get(), kName, kPath, kIface, method, &err.e, &reply, types, args...);
    Msg owned(reply);
    if (r < 0) return std::unexpected(failure(r, err.e));
    return {};
}

}  // namespace

std::optional<std::string> missing(std::chrono::milliseconds limit) {
    auto b = sdbus::system_bus(static_cast<std::uint64_t>(limit.count()) * 1000, "timedated");
    if (b && string_property(b->get(), kName, kPath, kIface, "Timezone").has_value())
        return std::nullopt;
    return "the time service (systemd-timedated) is not available";
}

backends::Choice chosen() {
    // The probe reaches whichever bus this variable names, so a test's private bus gets its
    // own answer. timedated is started on demand and leaves when idle, so its name's coming
    // and going is no news: a missing one is asked again after a while. What it says while it
    // runs (a zone or the clock's synchronisation set by another program) is.
    return backends::choose(
        "time", "timedated", [] { return missing(std::chrono::seconds(2)); },
        {"DBUS_SYSTEM_BUS_ADDRESS"}, backends::Announce{{}, {}, {kName}});
}

std::expected<std::string, std::string> timezone() {
    auto b = bus(kReadLimitUsec);
    if (!b) return std::unexpected(b.error());
    return string_property(b->get(), kName, kPath, kIface, "Timezone");
}

TimeSyncStatus sync_status() {
    TimeSyncStatus s;
    auto b = bus(kReadLimitUsec);
    if (!b) return s;
    if (auto zone = string_property(b->get(), kName, kPath, kIface, "Timezone");
        zone && !zone->empty())
        s.timezone = *zone;
    // The rest is only asked of a service that answered.
    if (!s.timezone) return s;
    if (auto on = bool_property(b->get(), "NTP")) s.ntp_enabled = *on;
    if (auto synced = bool_property(b->get(), "NTPSynchronized")) s.synchronized = *synced;
    s.source = time_source();
    return s;
}

std::expected<bool, std::string> ntp() {
    auto b = bus(kReadLimitUsec);
    if (!b) return std::unexpected(b.error());
    return bool_property(b->get(), "NTP");
}

std::expected<std::vector<std::string>, std::string> list_timezones() {
    auto b = bus(kReadLimitUsec);
    if (!b) return std::unexpected(b.error());
    ErrorGuard err;
    sd_bus_message* raw = nullptr;
    int r = sd_bus_call_method(b->get(), kName, kPath, kIface, "ListTimezones", &err.e, &raw, "");
    if (r < 0) return std::unexpected(failure(r, err.e));
    Msg reply(raw);
    if (sd_bus_message_enter_container(reply.get(), 'a', "s") < 0)
        return std::unexpected(std::string("the time service sent a malformed zone list"));
    std::vector<std::string> out;
    const char* zone = nullptr;
    while (sd_bus_message_read(reply.get(), "s", &zone) > 0 && zone) out.emplace_back(zone);
    sd_bus_message_exit_container(reply.get());
    return out;
}

std::expected<void, std::string> set_ntp(bool enabled) {
    return change("SetNTP", "bb", static_cast<int>(enabled), 1);
}

std::expected<void, std::string> set_timezone(const std::string& zone) {
    return change("SetTimezone", "sb", zone.c_str(), 1);
}

}  // namespace sysbridge::time::timedated
