/*
 * Reads compiled time zone files and works out a zone's UTC offset at any instant. load_zone
 * checks the name, reads the file from the database directory, has parse_tzif decode it and keeps
 * the result in a shared cache. A Zone answers from its transition table first, and past the last
 * transition from its footer, a POSIX rule that parse_posix_tz has turned into yearly start and
 * end dates. The day-number conversions at the top serve both those rules and the callers that
 * need a calendar date.
 */
#include "tzfile.hpp"

#include <fmt/format.h>
#include <safewrite/read.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>

namespace sysbridge::time::detail {

namespace fs = std::filesystem;

// Counts days from 1970-01-01 by treating March as the first month, which puts the leap day at the
// end of the year. 1970-01-01 becomes January of year 1969: era 4, yoe 369, doy 306, doe 135080,
// and 4 * 146097 + 135080 - 719468 = 0.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    // An era is 400 years, or 146097 days, after which the calendar repeats. Subtracting 399 first
    // makes the division round down for negative years, so yoe stays within 0 to 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Maps March to 0 and February to 11. For months after February the -3 wraps in unsigned
    // arithmetic and still lands on the right value. The 153/5 factor reproduces the month
    // lengths: April 1 gives (153 + 2) / 5 = 31.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse of days_from_civil, with the same March-based year. Day 0 gives era 4, doe 135080,
// yoe 369, doy 306 and mp 10, hence 1 January, and the final (m <= 2) turns 1969 back into 1970.
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days gathered so far, so that dividing by 365 gives the year of the era,
    // even on the last day of a leap year.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

namespace {

// Division that rounds down, where C++ rounds towards zero: floor_div(-1, 86400) is -1, so the
// second before the epoch belongs to the day before it.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned month_days(std::int64_t y, unsigned m) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Local (wall-clock) seconds since the epoch at which the rule fires in year y.
std::int64_t rule_local(const PosixRule& r, std::int64_t y) {
    std::int64_t day = 0;
    switch (r.kind) {
        case PosixRule::Kind::Julian1: {
            // Day 1-365, February 29 never counted.
            day = days_from_civil(y, 1, 1) + r.day - 1;
            // Day 60 always means March 1 in this form. In a leap year January 1 plus 59 days is
            // February 29, so one more day is added from there on.
            if (is_leap(y) && r.day >= 60) ++day;
            break;
        }
        case PosixRule::Kind::Julian0:
            day = days_from_civil(y, 1, 1) + r.day;
            break;
        case PosixRule::Kind::MonthWeekDay: {
            const std::int64_t first = days_from_civil(y, static_cast<unsigned>(r.month), 1);
            const int wd_first =
                static_cast<int>(((first % 7) + 11) % 7);  // 1970-01-01 was a Thursday (4)
            // Finds the first matching weekday, then adds whole weeks. March 2024 began on a
            // Friday (5), so the second Sunday is 1 + 2 + 7 = 10. Week 5 means the last one and
            // may overshoot: October 2024 gives 34, which the loop below brings back to 27.
            int dom = 1 + ((r.weekday - wd_first) % 7 + 7) % 7 + 7 * (r.week - 1);
            const int len = static_cast<int>(month_days(y, static_cast<unsigned>(r.month)));
            while (dom > len) dom -= 7;
            day = first + dom - 1;
            break;
        }
    }
    // The time may be negative or exceed 24 hours, which moves the moment to a neighbouring day
    // without special handling.
    return day * 86400 + r.time;
}

// Reads a POSIX rule from left to right. A method that returns nothing may already have moved the
// position, so callers give up on failure and don't try another reading.
class Cursor {
  public:
    explicit Cursor(std::string_view s) : s_(s) {}
    bool done() const { return i_ >= s_.size(); }
    char peek() const { return done() ? '\0' : s_[i_]; }
    bool eat(char c) {
        if (peek() != c) return false;
        ++i_;
        return true;
    }
    // Accepts either a quoted name such as "<-03>", which may hold digits and signs, or at least
    // three plain letters.
    std::optional<std::string> name() {
        if (eat('<')) {
            auto close = s_.find('>', i_);
            if (close == std::string_view::npos) return std::nullopt;
            std::string n(s_.substr(i_, close - i_));
            i_ = close + 1;
            return n.empty() ? std::nullopt : std::optional(n);
        }
        std::size_t start = i_;
        while (!done() && std::isalpha(static_cast<unsigned char>(peek()))) ++i_;
        if (i_ - start < 3) return std::nullopt;
        return std::string(s_.substr(start, i_ - start));
    }
    std::optional<int> number(int max) {
        std::size_t start = i_;
        int v = 0;
        while (!done() && std::isdigit(static_cast<unsigned char>(peek()))) {
            v = v * 10 + (peek() - '0');
            // Checking after each digit stops a long run of digits before it can overflow the int.
            if (v > max) return std::nullopt;
            ++i_;
        }
        if (i_ == start) return std::nullopt;
        return v;
    }
    // [+-]hh[:mm[:ss]] in seconds.
    std::optional<std::int32_t> hms(int max_hours) {
        int sign = 1;
        if (eat('-'))
            sign = -1;
        else
            eat('+');
        auto h = number(max_hours);
        if (!h) return std::nullopt;
        std::int32_t secs = *h * 3600;
        if (eat(':')) {
            auto m = number(59);
            if (!m) return std::nullopt;
            secs += *m * 60;
            if (eat(':')) {
                auto s = number(59);
                if (!s) return std::nullopt;
                secs += *s;
            }
        }
        // The sign covers the whole value, so "-3:30" is -(10800 + 1800) = -12600 seconds.
        return sign * secs;
    }

  private:
    std::string_view s_;
    std::size_t i_ = 0;
};

// Reads one of three date forms: "J60" counts from 1 and skips February 29, "59" counts from 0 and
// includes it, and "M3.2.0" is the second Sunday of March. Without a "/time" part, the rule keeps
// the default time of PosixRule.
std::optional<PosixRule> parse_rule(Cursor& c) {
    PosixRule r;
    if (c.eat('J')) {
        auto d = c.number(365);
        if (!d || *d < 1) return std::nullopt;
        r.kind = PosixRule::Kind::Julian1;
        r.day = *d;
    } else if (c.eat('M')) {
        auto m = c.number(12);
        if (!m || *m < 1 || !c.eat('.')) return std::nullopt;
        auto w = c.number(5);
        if (!w || *w < 1 || !c.eat('.')) return std::nullopt;
        auto d = c.number(6);
        if (!d) return std::nullopt;
        r.kind = PosixRule::Kind::MonthWeekDay;
        r.month = *m;
        r.week = *w;
        r.weekday = *d;
    } else {
        auto d = c.number(365);
        if (!d) return std::nullopt;
        r.kind = PosixRule::Kind::Julian0;
        r.day = *d;
    }
    if (c.eat('/')) {
        auto t = c.hms(167);
        if (!t) return std::nullopt;
        r.time = *t;
    }
    return r;
}

std::uint32_t be32(const unsigned char* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           p[3];
}
std::int64_t be64(const unsigned char* p) {
    return static_cast<std::int64_t>((std::uint64_t(be32(p)) << 32) | be32(p + 4));
}

}  // namespace

// "EST5EDT,M3.2.0,M11.1.0" gives a standard offset of -18000 and a daylight offset of -14400. The
// names are checked but not kept, and text left over after the second rule is an error.
std::expected<PosixTz, std::string> parse_posix_tz(std::string_view text) {
    const auto bad = [&] {
        return std::unexpected(fmt::format("bad time zone rule \"{}\"", text));
    };
    Cursor c(text);
    PosixTz tz;
    if (!c.name()) return bad();
    auto off = c.hms(24);
    if (!off) return bad();
    tz.std_utoff = -*off;  // POSIX counts hours west of Greenwich
    if (c.done()) return tz;
    if (!c.name()) return bad();
    tz.has_dst = true;
    // Daylight time is an hour ahead of standard time unless an offset of its own follows the
    // name.
    tz.dst_utoff = tz.std_utoff + 3600;
    if (c.peek() != ',' && !c.done()) {
        auto d = c.hms(24);
        if (!d) return bad();
        tz.dst_utoff = -*d;
    }
    if (c.done()) {
        // No rules given: the customary US rules.
        tz.start = PosixRule{PosixRule::Kind::MonthWeekDay, 0, 3, 2, 0, 7200};
        tz.end = PosixRule{PosixRule::Kind::MonthWeekDay, 0, 11, 1, 0, 7200};
        return tz;
    }
    if (!c.eat(',')) return bad();
    auto start = parse_rule(c);
    if (!start || !c.eat(',')) return bad();
    auto end = parse_rule(c);
    if (!end || !c.done()) return bad();
    tz.start = *start;
    tz.end = *end;
    return tz;
}

std::int32_t PosixTz::utoff_at(std::int64_t t) const {
    if (!has_dst) return std_utoff;
    std::int64_t y;
    unsigned m, d;
    // The rules are dated by local year, so the instant is shifted to standard time first. Near
    // New Year the UTC year can be a different one.
    civil_from_days(floor_div(t + std_utoff, 86400), y, m, d);
    // The start fires on standard time, the end on daylight time.
    const std::int64_t start_utc = rule_local(start, y) - std_utoff;
    // With the US eastern rule, the start at 02:00 local is 07:00 UTC and the end at 02:00 local
    // is 06:00 UTC, because each is converted with the offset in force just before it.
    const std::int64_t end_utc = rule_local(end, y) - dst_utoff;
    // South of the equator daylight time spans New Year, so within one calendar year the end comes
    // before the start. Daylight time is then everything outside the stretch from end to start.
    const bool dst =
        start_utc < end_utc ? (t >= start_utc && t < end_utc) : !(t >= end_utc && t < start_utc);
    return dst ? dst_utoff : std_utoff;
}

std::expected<Zone, std::string> parse_tzif(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    const auto bad = [] {
        return std::unexpected(std::string("not a valid compiled time zone file"));
    };
    // The header takes 44 bytes: the magic, a version byte, reserved bytes, and six big-endian
    // counts that start at byte 20.
    if (n < 44 || bytes.substr(0, 4) != "TZif") return bad();
    const char version = bytes[4];
    auto counts = [&](std::size_t at, std::uint32_t(&c)[6]) {
        for (int i = 0; i < 6; ++i) c[i] = be32(p + at + 20 + 4 * i);
    };
    std::uint32_t c[6];  // isutcnt, isstdcnt, leapcnt, timecnt, typecnt, charcnt
    counts(0, c);
    auto block_size = [&](std::size_t time_size) {
        // In file order: transition times, one type index each, six-byte types, abbreviation
        // characters, leap seconds, and the two indicator arrays. Two transitions, two types and
        // eight characters with 8-byte times take 16 + 2 + 12 + 8 = 38 bytes.
        return std::size_t(c[3]) * time_size + c[3] + std::size_t(c[4]) * 6 + c[5] +
               std::size_t(c[2]) * (time_size + 4) + c[1] + c[0];
    };
    std::size_t at = 44;
    std::size_t time_size = 4;
    if (version >= '2') {
        // Files from version 2 on repeat the data with 64-bit times after the 32-bit block. The
        // first block must be skipped before counts() runs again, since block_size reads the same
        // array that the second header overwrites.
        at += block_size(4);
        if (at + 44 > n || bytes.substr(at, 4) != "TZif") return bad();
        counts(at, c);
        at += 44;
        time_size = 8;
    }
    // This one bound covers the table reads below, and demanding at least one type is what makes
    // utoffs[0] exist.
    if (c[4] == 0 || at + block_size(time_size) > n) return bad();
    Zone z;
    for (std::uint32_t i = 0; i < c[3]; ++i)
        z.transitions.push_back(time_size == 8 ? be64(p + at + 8 * i)
                                               : static_cast<std::int32_t>(be32(p + at + 4 * i)));
    at += std::size_t(c[3]) * time_size;
    for (std::uint32_t i = 0; i < c[3]; ++i) {
        // Checked here so that Zone::utoff_at can index utoffs without a check of its own.
        if (p[at + i] >= c[4]) return bad();
        z.type_of.push_back(p[at + i]);
    }
    at += c[3];
    std::optional<std::int32_t> first_std;
    for (std::uint32_t i = 0; i < c[4]; ++i) {
        const auto utoff = static_cast<std::int32_t>(be32(p + at + 6 * i));
        z.utoffs.push_back(utoff);
        // Byte 4 of a type is its daylight flag. The first standard-time type serves for instants
        // before the first transition, or type 0 if there is none.
        if (!first_std && p[at + 6 * i + 4] == 0) first_std = utoff;
    }
    z.initial_utoff = first_std.value_or(z.utoffs[0]);
    // The position is already past the times and their indexes, so only the remainder of the block
    // is added, which leads to the footer's newline.
    at += block_size(time_size) - std::size_t(c[3]) * (time_size + 1);
    if (time_size == 8 && at < n && bytes[at] == '\n') {
        auto close = bytes.find('\n', at + 1);
        // An empty or unreadable footer doesn't spoil the zone: it is left unset, and the last
        // transition's offset then holds for good.
        if (close != std::string_view::npos && close > at + 1)
            if (auto tz = parse_posix_tz(bytes.substr(at + 1, close - at - 1))) z.footer = *tz;
    }
    return z;
}

std::int32_t Zone::utoff_at(std::int64_t t) const {
    if (transitions.empty() || t < transitions.front()) {
        if (transitions.empty() && footer) return footer->utoff_at(t);
        return initial_utoff;
    }
    if (t >= transitions.back() && footer) return footer->utoff_at(t);
    // upper_bound finds the first transition after t, so the one before it is in force, and a
    // transition counts from its own second. With transitions at 100 and 200, both t = 100 and t =
    // 150 use the first one's type.
    auto it = std::upper_bound(transitions.begin(), transitions.end(), t);
    return utoffs[type_of[static_cast<std::size_t>(it - transitions.begin()) - 1]];
}

fs::path zoneinfo_dir() {
    if (const char* d = std::getenv("TZDIR"); d && *d) return fs::path(d);
    return "/usr/share/zoneinfo";
}

// The id is appended to the database directory, so its shape matters: an absolute path would
// replace the directory, and a trailing slash would not name a file.
bool plausible_zone_id(std::string_view id) {
    if (id.empty() || id.size() > 128 || id.front() == '/' || id.back() == '/') return false;
    for (char ch : id)
        if (!(std::isalnum(static_cast<unsigned char>(ch)) || ch == '/' || ch == '_' || ch == '-' ||
              ch == '+'))
            return false;
    return id.find("//") == std::string_view::npos && id.find("..") == std::string_view::npos;
}

std::expected<std::shared_ptr<const Zone>, std::string> load_zone(const std::string& id) {
    if (!plausible_zone_id(id))
        return std::unexpected(fmt::format("\"{}\" is not a time zone", id));
    const fs::path file = zoneinfo_dir() / id;
    // Never destroyed: a detached worker may still read it while the process exits.
    static auto& mu = *new std::mutex;
    // Keyed by full path, so a changed TZDIR gets entries of its own. Failures are not stored, so
    // a zone installed later can still be loaded, but a file replaced after loading goes
    // unnoticed.
    static auto& cache = *new std::map<std::string, std::shared_ptr<const Zone>>;
    std::lock_guard lock(mu);
    if (auto it = cache.find(file.string()); it != cache.end()) return it->second;
    auto text = safewrite::read_file(file);
    if (!text) return std::unexpected(fmt::format("time zone \"{}\" is not installed", id));
    auto zone = parse_tzif(*text);
    if (!zone) return std::unexpected(fmt::format("time zone \"{}\": {}", id, zone.error()));
    // Shared and const, so callers can go on using the zone from several threads after the lock is
    // released.
    auto shared = std::make_shared<const Zone>(std::move(*zone));
    cache[file.string()] = shared;
    return shared;
}

}  // namespace sysbridge::time::detail
