/*
 * Small helpers for the settings code: nearest-preset search, reading JSON, trimming and splitting
 * text, and the orderings and labels used for lists. They keep no state between calls. The text
 * functions share one UTF-8 decoder and step through a string by the length it returns, so every
 * step moves at least one byte and the loops end.
 */
#include "settings/prefs/utility.h"

#include <records/records.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "safewrite/read.h"

namespace settings {

// Returns the entry with its distance, or nullopt for an empty table. The strict comparison keeps
// the earlier entry on a tie: with values 5 and 15 and target 10, both are 5 away and the entry
// for 5 wins.
std::optional<std::pair<LabelledValue, std::uint32_t>> closest_labelled_value(
    std::span<const LabelledValue> table, std::uint32_t target) {
    std::optional<std::pair<LabelledValue, std::uint32_t>> best;
    for (const auto& entry : table) {
        // Subtracts the smaller from the larger, since an unsigned difference the other way round
        // would wrap to a huge number.
        std::uint32_t d = entry.value > target ? entry.value - target : target - entry.value;
        if (!best || d < best->second) best = std::pair{entry, d};
    }
    return best;
}

// Clamps wanted to 1439, the last minute of a day, but leaves preset as given. A wanted value of
// 2000 against 1380 gives 59. The distance does not go round midnight.
std::uint32_t minute_distance(std::uint32_t wanted, std::uint32_t preset) {
    std::uint32_t w = wanted > 1439 ? 1439 : wanted;
    return w > preset ? w - preset : preset - w;
}

// A clock set before 1970 gives 0 instead of wrapping to a huge unsigned value.
std::uint64_t unix_time_secs() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

std::optional<nlohmann::ordered_json> read_json_file(const std::filesystem::path& path) {
    auto text = safewrite::read_file(path);
    if (!text) return std::nullopt;
    // nlohmann's lexer refuses invalid UTF-8, so "not UTF-8" and "not JSON" both land here.
    auto value = records::parse_value<nlohmann::ordered_json>(*text);
    if (!value) return std::nullopt;
    return std::move(*value);
}

namespace {

// Decodes one UTF-8 code point at `i`; returns its length. A byte that does not start a
// whole sequence (a lead byte without its continuation bytes, a stray continuation byte)
// counts as itself, one byte long, so it is never taken for white space.
std::size_t decode_at(std::string_view s, std::size_t i, char32_t& cp) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = b < 0x80         ? 1
                      : (b >> 5) == 6  ? 2
                      : (b >> 4) == 14 ? 3
                      : (b >> 3) == 30 ? 4
                                       : 1;
    // The bounds test comes first, so the continuation loop cannot read past the end of s.
    bool whole = len > 1 && i + len <= s.size();
    for (std::size_t k = 1; whole && k < len; ++k)
        whole = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    if (!whole) {
        cp = b;
        return 1;
    }
    // Strips the length marker from the lead byte: for three bytes the mask is 0x0F. E3 80 80
    // gives 3, then two shifts by six bits give 0x3000.
    cp = b & (0xFF >> (len + 1));
    for (std::size_t k = 1; k < len; ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return len;
}

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

}  // namespace

// Scans forward for both ends, because the decoder needs a lead byte to start from. For " a b "
// start is 1 and end stops after b at 4, giving "a b". The result is a view into the caller's text
// and must not outlive it.
std::string_view trim_unicode(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        char32_t cp;
        std::size_t len = decode_at(text, start, cp);
        if (!is_unicode_space(cp)) break;
        start += len;
    }
    std::size_t end = start;
    for (std::size_t i = start; i < text.size();) {
        char32_t cp;
        std::size_t len = decode_at(text, i, cp);
        i += len;
        if (!is_unicode_space(cp)) end = i;
    }
    return text.substr(start, end - start);
}

bool has_unicode_space(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp;
        i += decode_at(text, i, cp);
        if (is_unicode_space(cp)) return true;
    }
    return false;
}

// Splits at the first '=', so "a=b=c" gives "a" and "b=c". Lines without '=' are skipped, while
// empty keys and duplicates are kept in input order.
std::vector<std::pair<std::string, std::string>> key_value_pairs(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> out;
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        out.emplace_back(std::string(trim_unicode(line.substr(0, eq))),
                         std::string(trim_unicode(line.substr(eq + 1))));
    }
    return out;
}

bool workspace_order(const std::pair<std::string, std::uint64_t>& a,
                     const std::pair<std::string, std::uint64_t>& b) {
    return a < b;
}

bool access_grant_order(const AccessGrantRow& a, const AccessGrantRow& b) {
    return std::tie(a.access, a.detail) < std::tie(b.access, b.detail);
}

// Built-in displays come first; labels decide only within the same group.
bool display_entry_order(const DisplayEntryKey& a, const DisplayEntryKey& b) {
    if (a.built_in != b.built_in) return a.built_in;
    return a.label < b.label;
}

std::string display_entry_label(bool built_in, std::string_view name, std::string_view connector,
                                const std::optional<std::string>& card_qualifier) {
    std::string label =
        built_in ? "Built-in display" : std::string(name.empty() ? connector : name);
    if (card_qualifier) label += " · " + *card_qualifier;
    return label;
}

// Latitude is negated so that an ascending comparison puts north first: 52000000 becomes
// -52000000, which is below -48000000.
TimeZoneSortKey time_zone_sort_key(std::int32_t longitude_micro, std::int32_t latitude_micro,
                                   std::string_view zone_id) {
    // Negating INT32_MIN would overflow; no real latitude gets there.
    std::int32_t neg_lat = latitude_micro == INT32_MIN ? INT32_MAX : -latitude_micro;
    return {longitude_micro, neg_lat, std::string(zone_id)};
}

bool time_zone_order(const TimeZoneSortKey& a, const TimeZoneSortKey& b) { return a < b; }

}  // namespace settings
