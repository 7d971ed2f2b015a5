/*
 * Reads and edits the default-application group of a mimeapps.list text. The editing functions
 * work purely on strings, line by line, and only set_defaults touches the disk: it checks every
 * choice, reads the file, applies the choices one after another to the text and writes once. A
 * failure before that write leaves the file as it was.
 */
#include "sessionrules/mimeapps.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "basedirs/basedirs.h"
#include "safewrite/read.h"
#include "safewrite/safewrite.h"
#include "textutil/textutil.hpp"

namespace sessionrules::mimeapps {
namespace fs = std::filesystem;
using textutil::trim;

namespace {

constexpr std::string_view kGroup = "[Default Applications]";

// The returned views point into the text, which must outlive them. A final newline adds no empty
// line: "a\n" gives one line, "a\n\nb" gives three with the middle one empty.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) nl = text.size();
        out.push_back(text.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return out;
}

// The key of a "key=value" line, trimmed; nothing for other lines.
std::optional<std::string_view> key_of(std::string_view line) {
    auto eq = line.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    return trim(line.substr(0, eq));
}

// Each refused character has a meaning in the format: "=" ends the key, ";" ends an id, "[" opens
// a group header, and a newline would start another entry.
bool safe_part(std::string_view s) {
    return !s.empty() && s.size() <= 255 && std::none_of(s.begin(), s.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '=' || c == ';' ||
               c == '[' || c == ']';
    });
}

}  // namespace

std::optional<fs::path> default_path() {
    auto dir = basedirs::config_dir();
    if (!dir) return std::nullopt;
    return *dir / "mimeapps.list";
}

std::string with_default(std::string_view text, std::string_view media_type,
                         std::string_view desktop_id) {
    // Replaces the whole value, so further ids listed for the type are not kept. For an empty text
    // the result is the group header followed by this entry.
    const std::string entry = std::string(media_type) + "=" + std::string(desktop_id) + ";";
    std::string out;
    bool in_group = false, seen_group = false, written = false;
    auto put = [&](std::string_view line) {
        out.append(line);
        out.push_back('\n');
    };
    for (std::string_view line : lines_of(text)) {
        std::string_view t = trim(line);
        if (t.starts_with('[')) {
            // Leaving the group without the type: it goes at the group's end.
            if (in_group && !written) {
                put(entry);
                written = true;
            }
            // The group may appear more than once; written makes sure the entry still goes in a
            // single time.
            in_group = t == kGroup;
            seen_group = seen_group || in_group;
            put(line);
            continue;
        }
        // A line without "=" has no key and so cannot match. A comment line keeps its "#" in the
        // key and is passed through.
        if (in_group && key_of(t) == media_type) {
            if (!written) put(entry);  // a repeated key is dropped
            written = true;
            continue;
        }
        put(line);
    }
    // Still unwritten means that the group ran to the end of the text or was not there at all.
    if (!written) {
        if (!seen_group) {
            // Puts a blank line before the new group unless the text is empty or already ends in
            // one.
            if (!out.empty() && !out.ends_with("\n\n")) out.push_back('\n');
            put(kGroup);
        }
        put(entry);
    }
    return out;
}

std::optional<std::string> default_for(std::string_view text, std::string_view media_type) {
    bool in_group = false;
    for (std::string_view line : lines_of(text)) {
        std::string_view t = trim(line);
        if (t.starts_with('[')) {
            in_group = t == kGroup;
            continue;
        }
        // The first line with the type decides, even if its value is empty; later duplicates are
        // not consulted.
        if (!in_group || key_of(t) != media_type) continue;
        std::string_view ids = trim(t.substr(t.find('=') + 1));
        // With no ";" the find gives npos and the whole value is taken. "a.desktop; b.desktop;"
        // gives "a.desktop".
        std::string_view first = trim(ids.substr(0, ids.find(';')));
        if (first.empty()) return std::nullopt;
        return std::string(first);
    }
    return std::nullopt;
}

std::expected<void, std::string> set_default(const fs::path& file, std::string_view media_type,
                                             std::string_view desktop_id) {
    return set_defaults(file, {{std::string(media_type), std::string(desktop_id)}});
}

std::expected<void, std::string> set_defaults(
    const fs::path& file, const std::vector<std::pair<std::string, std::string>>& choices) {
    // All choices are checked before the file is read, so one bad pair stops the whole batch.
    for (const auto& [media_type, desktop_id] : choices)
        if (!safe_part(media_type) || !safe_part(desktop_id))
            return std::unexpected("not a media type and desktop id mimeapps.list can hold");
    std::string text;
    if (auto current = safewrite::read_file(file, std::size_t{1} << 20)) {
        text = std::move(*current);
    } else if (!safewrite::is_missing(current.error())) {
        // Only a missing file may be treated as empty. Going on after another read error would
        // replace the user's existing entries with just the new ones.
        return std::unexpected(file.string() + " is too large or unreadable");
    }
    // Each pass works on the previous result, so if a type is listed twice the later choice wins.
    for (const auto& [media_type, desktop_id] : choices)
        text = with_default(text, media_type, desktop_id);
    auto w = safewrite::write_creating_parent_with_mode(file, text, 0600);
    if (!w) return std::unexpected(w.error().message);
    return {};
}

}  // namespace sessionrules::mimeapps
