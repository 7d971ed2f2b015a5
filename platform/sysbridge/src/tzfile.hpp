#pragma once
// Reads compiled zone files (TZif, as zic writes them) and tells the UTC offset of a zone at a
// given instant, including instants past the file's last transition (its POSIX TZ footer).
// Private to the time service.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sysbridge::time::detail {

struct PosixRule {
    enum class Kind { Julian1, Julian0, MonthWeekDay };
    Kind kind = Kind::MonthWeekDay;
    int day = 0;               // Julian day (J: 1-365 without Feb 29; plain: 0-365)
    int month = 0;             // M: 1-12
    int week = 0;              // M: 1-5 (5 = last)
    int weekday = 0;           // M: 0 Sunday
    std::int32_t time = 7200;  // seconds after local midnight
};

struct PosixTz {
    std::int32_t std_utoff = 0;  // seconds east of UTC
    bool has_dst = false;
    std::int32_t dst_utoff = 0;
    PosixRule start, end;

    std::int32_t utoff_at(std::int64_t t) const;
};

// Parses a POSIX TZ string such as "CET-1CEST,M3.5.0,M10.5.0/3".
std::expected<PosixTz, std::string> parse_posix_tz(std::string_view text);

struct Zone {
    std::vector<std::int64_t> transitions;
    std::vector<std::uint8_t> type_of;  // per transition
    std::vector<std::int32_t> utoffs;   // per type
    std::int32_t initial_utoff = 0;
    std::optional<PosixTz> footer;

    std::int32_t utoff_at(std::int64_t t) const;
};

std::expected<Zone, std::string> parse_tzif(std::string_view bytes);

// Days since 1970-01-01 of a civil date, and back.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d);
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d);

// $TZDIR, else /usr/share/zoneinfo.
std::filesystem::path zoneinfo_dir();
// A zone id that cannot reach outside the zone directory ("Europe/Berlin", "UTC", "Etc/GMT+5").
bool plausible_zone_id(std::string_view id);
// The zone, read from the zone directory (cached per process).
std::expected<std::shared_ptr<const Zone>, std::string> load_zone(const std::string& id);

}  // namespace sysbridge::time::detail
