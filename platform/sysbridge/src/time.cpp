/*
 * Tells the date, clock, zone and synchronisation state, and changes the zone and NTP, for a time
 * service, a simulated device held as a JSON document, or, for the clock and zone only, the
 * machine itself. Calls route on the current backend choice: an error from the route means no
 * service, true hands the call to timedated, and false reads or updates the document's "time"
 * object. Both clock texts go through local_now, which settles a zone and an offset and leaves the
 * calendar arithmetic to local_time_in. The zone list for the simulated device is built from the
 * installed database and cached for each directory.
 */
#include <fmt/format.h>
#include <safewrite/read.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <sysbridge/time.hpp>

#include "device_call.hpp"
#include "route.hpp"
#include "time_timedated.hpp"
#include "tzfile.hpp"

namespace sysbridge::time {

using sysbridge::detail::Json;
namespace tz = sysbridge::time::detail;
namespace fs = std::filesystem;

namespace {

// Indexed by LocalTime::weekday, so Sunday must stay at 0 to match the arithmetic in
// local_time_in.
constexpr const char* kWeekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};
// Zero-based, while LocalTime::month runs from 1 to 12, so a lookup subtracts one.
constexpr const char* kMonths[] = {"January",   "February", "March",    "April",
                                   "May",       "June",     "July",     "August",
                                   "September", "October",  "November", "December"};

const std::string kNoService = "the time service is not running";

// A broken-down wall-clock time: month and day count from 1, weekday from Sunday as 0, and hour is
// on the 24-hour clock.
struct LocalTime {
    std::int64_t year;
    unsigned month, day, weekday;
    unsigned hour, minute;
};

// The system clock plus `offset` seconds, in `zone`.
std::expected<LocalTime, std::string> local_time_in(const std::string& zone, std::int64_t offset) {
    auto z = tz::load_zone(zone);
    if (!z) return std::unexpected(z.error());
    using namespace std::chrono;
    // The offset goes in before the zone is consulted, so a simulated clock that has drifted past
    // a daylight-saving change gets the UTC offset in force at its own time, not at the real one.
    const std::int64_t now =
        duration_cast<seconds>(system_clock::now().time_since_epoch()).count() + offset;
    const std::int64_t local = now + (*z)->utoff_at(now);
    // Rounds down rather than towards zero, so times before 1970 land on the right day: local = -1
    // gives day -1 and secs 86399, which is 23:59 on 31 December 1969. With local = 90000 it gives
    // day 1 and secs 3600, which is 01:00 on 2 January 1970.
    const std::int64_t days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
    const std::int64_t secs = local - days * 86400;
    LocalTime lt{};
    tz::civil_from_days(days, lt.year, lt.month, lt.day);
    // Day 0 was a Thursday, index 4, and 11 % 7 is 4. Adding 11 instead of 4 also keeps the sum
    // positive when days % 7 is negative: day -1 gives 10 % 7 = 3, a Wednesday.
    lt.weekday = static_cast<unsigned>(((days % 7) + 11) % 7);
    lt.hour = static_cast<unsigned>(secs / 3600);
    lt.minute = static_cast<unsigned>(secs % 3600 / 60);
    return lt;
}

// The machine's own zone as /etc/localtime names it; UTC without one, as the C library reads it.
std::string machine_zone() {
    std::error_code ec;
    // Only the link's text is used, so a relative target works too:
    // "../usr/share/zoneinfo/Europe/Berlin" gives "Europe/Berlin". When /etc/localtime is a plain
    // file the read fails and the answer is UTC.
    const fs::path target = fs::read_symlink("/etc/localtime", ec);
    if (ec) return "UTC";
    const std::string text = target.lexically_normal().string();
    constexpr std::string_view kDir = "zoneinfo/";
    const auto at = text.rfind(kDir);
    if (at == std::string::npos) return "UTC";
    std::string zone = text.substr(at + kDir.size());
    // The database can carry a "posix/" subtree that repeats the same zones, and the plain name is
    // the one wanted.
    if (zone.starts_with("posix/")) zone.erase(0, 6);
    return tz::plausible_zone_id(zone) ? zone : "UTC";
}

// The device's clock: on the time service, the system clock in the zone it reports; without
// one, the system clock in the machine's own zone; on the simulated device, the system clock
// plus its offset in its zone.
std::expected<LocalTime, std::string> local_now(std::string_view op,
                                                const std::optional<std::string>& known_zone) {
    // The last choice, asking nothing: the simulated device's clock has its own offset, so only
    // a real or a missing service's is read without the service.
    if (const auto last = backends::last("time"); known_zone && last) {
        // The caller's zone is used only here. For an unavailable service its presence merely
        // permits the shortcut, and the machine's zone is used instead.
        if (last->real()) return local_time_in(*known_zone, 0);
        if (last->unavailable()) return local_time_in(machine_zone(), 0);
    }
    const auto via = sysbridge::detail::route(timedated::chosen());
    // A missing service is no error for the clock, unlike for get_ntp or the setters, because the
    // system clock can still be read.
    if (!via) return local_time_in(machine_zone(), 0);
    if (*via) {
        auto zone = timedated::timezone();
        // A service that was chosen but fails to answer is reported, not papered over with the
        // machine's zone, which could show a different time.
        if (!zone) return std::unexpected(zone.error());
        return local_time_in(*zone, 0);
    }
    auto read = sysbridge::detail::read_op(
        op,
        [](const Json& doc) -> std::expected<std::pair<std::string, std::int64_t>, std::string> {
            auto t = doc.find("time");
            // Without a "time" object the simulated device has no time service, which is an error.
            // An object that merely lacks its fields counts as UTC with no offset.
            if (t == doc.end() || !t->is_object()) return std::unexpected(kNoService);
            std::int64_t offset = 0;
            if (auto o = t->find("offset_seconds"); o != t->end() && o->is_number_integer())
                offset = o->get<std::int64_t>();
            return std::pair{sysbridge::detail::str_or(*t, "timezone", "UTC"), offset};
        });
    if (!read) return std::unexpected(read.error());
    return local_time_in(read->first, read->second);
}

// Returns the zone names in sorted order, which set_timezone relies on for its binary search.
// Names come from tzdata.zi, or from zone1970.tab if that can't be read, and a name is kept only
// when its file exists.
std::expected<std::vector<std::string>, std::string> installed_zones() {
    const fs::path dir = tz::zoneinfo_dir();
    // Never destroyed: a detached worker may still read it while the process exits.
    static auto& mu = *new std::mutex;
    // Keyed by directory because TZDIR can point zoneinfo_dir elsewhere. An entry stays for the
    // life of the process, so zones installed later in the same directory don't appear.
    static auto& cache = *new std::map<std::string, std::vector<std::string>>;
    std::lock_guard lock(mu);
    if (auto it = cache.find(dir.string()); it != cache.end()) return it->second;

    // A set removes duplicates and gives the sorted order that the output inherits.
    std::set<std::string> zones;
    if (auto zi_text = safewrite::read_file(dir / "tzdata.zi")) {
        std::istringstream zi(*zi_text);
        // "Z <zone> ..." declares a zone, "L <target> <alias>" an alias.
        std::string line;
        while (std::getline(zi, line)) {
            std::istringstream ls(line);
            std::string kind, a, b;
            ls >> kind >> a >> b;
            // The new name is the second word of a zone line but the third of an alias line: "L
            // Europe/Berlin Europe/Oslo" adds Europe/Oslo. Other lines, such as rules, are passed
            // over.
            if (kind == "Z" && !a.empty())
                zones.insert(a);
            else if (kind == "L" && !b.empty())
                zones.insert(b);
        }
    } else if (auto tab_text = safewrite::read_file(dir / "zone1970.tab")) {
        std::istringstream tab(*tab_text);
        std::string line;
        while (std::getline(tab, line)) {
            if (line.empty() || line[0] == '#') continue;
            std::istringstream ls(line);
            std::string codes, coords, zone;
            // The first three columns are split on tabs, not on spaces, and only the third, the
            // zone name, is used.
            std::getline(ls, codes, '\t');
            std::getline(ls, coords, '\t');
            std::getline(ls, zone, '\t');
            if (!zone.empty()) zones.insert(zone);
        }
    }
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& z : zones)
        if (tz::plausible_zone_id(z) && fs::is_regular_file(dir / z, ec)) out.push_back(z);
    // The table may not list UTC although its file is there. It is appended at the end, so the
    // list has to be sorted again.
    if (fs::is_regular_file(dir / "UTC", ec) && !zones.contains("UTC")) {
        out.push_back("UTC");
        std::sort(out.begin(), out.end());
    }
    // Returning before the cache is filled means an empty result is not remembered, and the next
    // call looks again.
    if (out.empty())
        return std::unexpected(
            fmt::format("no time zone database is installed in {}", dir.string()));
    cache[dir.string()] = out;
    return out;
}

}  // namespace

std::expected<std::string, std::string> now_date(const std::optional<std::string>& known_zone) {
    auto lt = local_now("time.now_date", known_zone);
    if (!lt) return std::unexpected(lt.error());
    return fmt::format("{} {} {} {}", kWeekdays[lt->weekday], lt->day, kMonths[lt->month - 1],
                       lt->year);
}

std::expected<std::string, std::string> now_clock(bool h24,
                                                  const std::optional<std::string>& known_zone) {
    auto lt = local_now("time.now_clock", known_zone);
    if (!lt) return std::unexpected(lt.error());
    if (h24) return fmt::format("{:02}:{:02}", lt->hour, lt->minute);
    // Hours 0 and 12 both show as 12, so 00:05 reads "12:05 AM" and 13:05 reads "1:05 PM".
    const unsigned h12 = lt->hour % 12 == 0 ? 12 : lt->hour % 12;
    return fmt::format("{}:{:02} {}", h12, lt->minute, lt->hour < 12 ? "AM" : "PM");
}

backends::Choice timedated_chosen() { return timedated::chosen(); }

std::optional<std::string> unavailable() {
    const auto c = timedated::chosen();
    if (c.unavailable()) return c.missing();
    return std::nullopt;
}

// Has no way to report an error: what can't be read is left at its default in the returned status,
// and a failed read gives a wholly default one.
TimeSyncStatus get_time_sync_status() {
    const auto via = sysbridge::detail::route(timedated::chosen());
    if (!via) {
        // Only the zone can be read without the service.
        TimeSyncStatus s;
        s.timezone = machine_zone();
        return s;
    }
    if (*via) return timedated::sync_status();
    auto r = sysbridge::detail::read_op("time.get_time_sync_status", [](const Json& doc) {
        TimeSyncStatus s;
        auto t = doc.find("time");
        if (t == doc.end() || !t->is_object()) return s;
        s.timezone = sysbridge::detail::opt_str(*t, "timezone");
        s.source = sysbridge::detail::opt_str(*t, "source");
        // The type is checked first because the document may hold anything, and get<bool>() throws
        // on a value that is not a boolean.
        if (auto n = t->find("ntp_enabled"); n != t->end() && n->is_boolean())
            s.ntp_enabled = n->get<bool>();
        if (auto n = t->find("synchronized"); n != t->end() && n->is_boolean())
            s.synchronized = n->get<bool>();
        return s;
    });
    return r ? *r : TimeSyncStatus{};
}

std::expected<bool, std::string> get_ntp() {
    const auto via = sysbridge::detail::route(timedated::chosen());
    if (!via) return std::unexpected(via.error());
    if (*via) return timedated::ntp();
    return sysbridge::detail::read_op(
        "time.get_ntp", [](const Json& doc) -> std::expected<bool, std::string> {
            auto t = doc.find("time");
            if (t == doc.end() || !t->is_object()) return std::unexpected(kNoService);
            auto n = t->find("ntp_enabled");
            // Unlike get_time_sync_status, this must give a yes or a no, so a missing or
            // non-boolean value becomes an error.
            if (n == t->end() || !n->is_boolean())
                return std::unexpected(std::string("the time service does not report NTP"));
            return n->get<bool>();
        });
}

std::expected<std::vector<std::string>, std::string> list_timezones() {
    const auto via = sysbridge::detail::route(timedated::chosen());
    if (!via) return std::unexpected(via.error());
    if (*via) return timedated::list_timezones();
    // This path doesn't go through read_op, so it asks the store itself whether a fault is set for
    // the operation.
    if (auto f = device::store().fault("time.list_timezones")) return std::unexpected(*f);
    return installed_zones();
}

std::expected<void, std::string> set_ntp(bool enabled) {
    const auto via = sysbridge::detail::route(timedated::chosen());
    if (!via) return std::unexpected(via.error());
    if (*via) return timedated::set_ntp(enabled);
    return sysbridge::detail::update_op("time.set_ntp",
                                        [&](Json& doc) -> std::expected<void, std::string> {
                                            auto t = doc.find("time");
                                            if (t == doc.end() || !t->is_object())
                                                return std::unexpected(kNoService);
                                            (*t)["ntp_enabled"] = enabled;
                                            // The simulated time server answers at once: switching
                                            // on corrects any drift.
                                            (*t)["synchronized"] = enabled;
                                            // Switching off leaves the offset as it was, so a
                                            // drifted simulated clock stays drifted until NTP is
                                            // switched on again.
                                            if (enabled) (*t)["offset_seconds"] = 0;
                                            return {};
                                        });
}

std::expected<void, std::string> set_timezone(const std::string& zone) {
    const auto via = sysbridge::detail::route(timedated::chosen());
    if (!via) return std::unexpected(via.error());
    if (*via) return timedated::set_timezone(zone);
    if (auto f = device::store().fault("time.set_timezone")) return std::unexpected(*f);
    auto zones = installed_zones();
    if (!zones) return std::unexpected(zones.error());
    // Needs the sorted order that installed_zones guarantees. The match is exact, so
    // "europe/berlin" is refused when only "Europe/Berlin" is listed.
    if (!std::binary_search(zones->begin(), zones->end(), zone))
        return std::unexpected(fmt::format("\"{}\" is not an installed time zone", zone));
    // Loading the zone before storing it means a listed but unreadable or malformed file is
    // refused here, instead of making every later clock read fail in local_time_in.
    if (auto z = tz::load_zone(zone); !z) return std::unexpected(z.error());
    return device::store().update([&](Json& doc) -> std::expected<void, std::string> {
        auto t = doc.find("time");
        if (t == doc.end() || !t->is_object()) return std::unexpected(kNoService);
        (*t)["timezone"] = zone;
        return {};
    });
}

}  // namespace sysbridge::time
