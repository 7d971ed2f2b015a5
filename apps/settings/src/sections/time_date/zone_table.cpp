// The tz database's zone table: which installed zones have a place on the map, and where.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "safewrite/read.h"
#include "sections/time_date/zone_map.h"
#include "textutil/textutil.hpp"

namespace settings::sections::time_date {

namespace {

// Turns a zone table on disk into the sorted entries the map draws. read_zone_table picks the
// file, parse_zone_table walks its lines, and parse_zone_line filters each against the known ids
// and reads its position through parse_coordinate. One set of taken ids is shared by all lines of
// a parse, so the first line for an id wins. A line that cannot be used is dropped without failing
// the rest.
bool is_digits(std::string_view s) {
    return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

// Expects digits only, checked by the caller beforehand; at most three are passed, so the int
// cannot overflow.
int digits_value(std::string_view s) {
    int v = 0;
    for (char c : s) v = v * 10 + (c - '0');
    return v;
}

std::string replaced(std::string text, char from, std::string_view to) {
    std::string out;
    for (char c : text) {
        if (c == from)
            out += to;
        else
            out.push_back(c);
    }
    return out;
}

// An unreadable file and one that is not UTF-8 give the same empty result, which sends
// read_zone_table on to the next name.
std::optional<std::string> read_utf8_file(const std::filesystem::path& path) {
    auto text = safewrite::read_file(path);
    if (!text || !textutil::is_utf8(*text)) return std::nullopt;
    return std::move(*text);
}

// Coordinates reach at most 180 degrees, so 180,000,000 fits the 32-bit result.
std::int32_t millionths(double degrees) {
    // std::round rounds halves away from zero.
    return static_cast<std::int32_t>(std::round(degrees * 1'000'000.0));
}

}  // namespace

std::optional<double> parse_coordinate(std::string_view text, bool latitude) {
    if (text.empty()) return std::nullopt;
    const int sign = text[0] == '+' ? 1 : text[0] == '-' ? -1 : 0;
    if (sign == 0) return std::nullopt;
    const std::string_view rest = text.substr(1);
    const std::size_t d = latitude ? 2 : 3;
    if (rest.size() != d + 2 && rest.size() != d + 4) return std::nullopt;
    const std::string_view deg = rest.substr(0, d), min = rest.substr(d, 2);
    // Absent seconds become "0", which passes the digit check and adds nothing.
    const std::string_view sec = rest.size() == d + 4 ? rest.substr(d + 2, 2) : "0";
    if (!is_digits(deg) || !is_digits(min) || !is_digits(sec)) return std::nullopt;
    const int degrees = digits_value(deg), minutes = digits_value(min), seconds = digits_value(sec);
    const int limit = latitude ? 90 : 180;
    if (degrees > limit || minutes >= 60 || seconds >= 60) return std::nullopt;
    const double value = degrees + minutes / 60.0 + seconds / 3600.0;
    // The degree check alone would let "+9030" through, as 90 is allowed but 90.5 is not.
    if (value > limit) return std::nullopt;
    // The sign is applied last so minutes count away from zero: "-3436" is -(34 + 36 / 60) =
    // -34.6, and "-0030" keeps its sign as -0.5.
    return sign * value;
}

std::optional<ZoneEntry> parse_zone_line(std::string_view line, const std::set<std::string>& known,
                                         std::set<std::string>& taken) {
    std::vector<std::string_view> fields;
    for (std::size_t from = 0;;) {
        const std::size_t tab = line.find('\t', from);
        fields.push_back(line.substr(from, tab == std::string_view::npos ? line.npos : tab - from));
        // Stops at the third field, which then still holds the rest of the line, comments
        // included.
        if (tab == std::string_view::npos || fields.size() == 3) break;
        from = tab + 1;
    }
    if (fields.size() < 3) return std::nullopt;
    const std::string_view coords = fields[1];
    // The id ends at the next tab (comments follow it).
    std::string id(fields[2].substr(0, fields[2].find('\t')));
    if (!known.contains(id)) return std::nullopt;
    // The id is taken before its coordinates are read, so a line with malformed ones still uses it
    // up.
    if (!taken.insert(id).second) return std::nullopt;

    // The search starts after the latitude's own sign: "-3436-05827" splits at index 5 into
    // "-3436" and "-05827", giving -34.6 and -58.45.
    const std::size_t split = coords.size() > 1 ? coords.find_first_of("+-", 1) : coords.npos;
    if (split == std::string_view::npos) return std::nullopt;
    const auto lat = parse_coordinate(coords.substr(0, split), true);
    const auto lon = parse_coordinate(coords.substr(split), false);
    if (!lat || !lon) return std::nullopt;

    const std::size_t slash = id.find('/');
    // An id without a slash, such as "UTC", has no region to show and gets no entry.
    if (slash == std::string::npos) return std::nullopt;
    ZoneEntry e;
    e.region = replaced(id.substr(0, slash), '_', " ");
    e.city = replaced(replaced(id.substr(slash + 1), '_', " "), '/', " \u00B7 ");
    e.latitude = millionths(*lat);
    e.longitude = millionths(*lon);
    // Moved last, because region and city are cut from it above.
    e.id = std::move(id);
    return e;
}

// hit_test and step_cursor settle ties by this order. Coordinates are whole millionths, so the
// equality tests are exact.
void sort_zones(std::vector<ZoneEntry>& zones) {
    std::ranges::stable_sort(zones, [](const ZoneEntry& a, const ZoneEntry& b) {
        if (a.longitude != b.longitude) return a.longitude < b.longitude;
        if (a.latitude != b.latitude) return a.latitude > b.latitude;
        return a.id < b.id;
    });
}

std::vector<ZoneEntry> parse_zone_table(std::string_view text,
                                        const std::vector<std::string>& known) {
    const std::set<std::string> known_set(known.begin(), known.end());
    std::set<std::string> taken;
    std::vector<ZoneEntry> out;
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t nl = text.find('\n', from);
        std::string_view line = text.substr(from, nl == text.npos ? text.npos : nl - from);
        // Advanced before the line is examined, so the skips below cannot loop forever; a last
        // line without a newline ends the walk.
        from = nl == text.npos ? text.size() : nl + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty() && line.front() == '#') continue;
        if (line.find_first_not_of(" \t\v\f\r") == std::string_view::npos) continue;
        if (auto e = parse_zone_line(line, known_set, taken)) out.push_back(std::move(*e));
    }
    sort_zones(out);
    return out;
}

std::filesystem::path zone_table_dir() {
    const char* dir = std::getenv("TZDIR");
    // A TZDIR that is set but empty counts as unset.
    return dir && *dir ? std::filesystem::path(dir) : std::filesystem::path("/usr/share/zoneinfo");
}

std::vector<ZoneEntry> read_zone_table(const std::vector<std::string>& known,
                                       const std::filesystem::path& dir) {
    for (const char* name : {"zone1970.tab", "zone.tab"}) {
        // The first readable file decides, even if none of its lines gives an entry; the two are
        // not merged.
        if (auto text = read_utf8_file(dir / name)) return parse_zone_table(*text, known);
    }
    return {};
}

std::vector<ZoneEntry> read_zone_table(const std::vector<std::string>& known) {
    return read_zone_table(known, zone_table_dir());
}

}  // namespace settings::sections::time_date
