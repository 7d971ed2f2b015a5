// Small shared helpers that carry a decision of their own, and the sort orders
// that the panes keep their lists in. Texts compare byte by byte on UTF-8 (no
// locale collation) and every sort is stable.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "textutil/textutil.hpp"

namespace settings {

struct LabelledValue {
    std::string label;
    std::uint32_t value = 0;
};

// The entry nearest to `target` and its distance; the earlier entry wins a tie;
// nothing for an empty table.
std::optional<std::pair<LabelledValue, std::uint32_t>> closest_labelled_value(
    std::span<const LabelledValue> table, std::uint32_t target);

// |min(wanted, 1439) - preset|.
std::uint32_t minute_distance(std::uint32_t wanted, std::uint32_t preset);

// Whole seconds since the Unix epoch; 0 when the clock reads earlier.
std::uint64_t unix_time_secs();

// The file parsed as one JSON value; nothing when unreadable or not JSON.
std::optional<nlohmann::ordered_json> read_json_file(const std::filesystem::path& path);

// "key = value" lines: cut at the first "=", both sides trimmed; lines without "="
// are passed over; no comment syntax.
std::vector<std::pair<std::string, std::string>> key_value_pairs(std::string_view text);

// Trims Unicode white space at both ends of UTF-8 text.
std::string_view trim_unicode(std::string_view text);
// Whether UTF-8 text holds a Unicode white-space character anywhere.
bool has_unicode_space(std::string_view text);

// ASCII white space and letters, byte by byte, shared with the platform (textutil): trim,
// trim_end, is_blank, ascii_lower, and split (empty fields kept in place).
using textutil::ascii_lower;
using textutil::is_blank;
using textutil::split;
using textutil::trim;
using textutil::trim_end;

// ---- Sort orders: each answers whether `a` goes before `b`. ----

// Local workspaces: name, then number.
bool workspace_order(const std::pair<std::string, std::uint64_t>& a,
                     const std::pair<std::string, std::uint64_t>& b);

// One grant row of the workspace access overview.
struct AccessGrantRow {
    std::string access;    // "Camera", "Files", "Microphone", "Network", ...
    std::string detail;    // "Capture video", "Any host", a host name, ...
    std::string duration;  // not an ordering key
};
// Access name, then detail.
bool access_grant_order(const AccessGrantRow& a, const AccessGrantRow& b);

// One output of the Displays pane.
struct DisplayEntryKey {
    bool built_in = false;
    std::string label;  // "Built-in display" or the output's name/connector, " · " qualifier
};
// Built-in outputs first, then the label.
bool display_entry_order(const DisplayEntryKey& a, const DisplayEntryKey& b);

// The label the Displays pane shows (and sorts) for an output.
std::string display_entry_label(bool built_in, std::string_view name, std::string_view connector,
                                const std::optional<std::string>& card_qualifier);

// (longitude, -latitude, id), coordinates in millionths of a degree.
using TimeZoneSortKey = std::tuple<std::int32_t, std::int32_t, std::string>;
TimeZoneSortKey time_zone_sort_key(std::int32_t longitude_micro, std::int32_t latitude_micro,
                                   std::string_view zone_id);
// West to east, then north to south, then the identifier.
bool time_zone_order(const TimeZoneSortKey& a, const TimeZoneSortKey& b);

// Display name, then package (or application) id; works for any record with
// `display_name` and `package_id` (or `app_id`) members.
template <class C>
bool app_candidate_order(const C& a, const C& b) {
    if (a.display_name != b.display_name) return a.display_name < b.display_name;
    if constexpr (requires { a.package_id; })
        return a.package_id < b.package_id;
    else
        return a.app_id < b.app_id;
}

}  // namespace settings
