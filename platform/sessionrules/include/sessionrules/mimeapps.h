#pragma once
// The standard store of default applications that programs outside Vyrn follow:
// the "[Default Applications]" group of $XDG_CONFIG_HOME/mimeapps.list, which maps a
// media type (also "x-scheme-handler/<scheme>") to desktop-file ids.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sessionrules::mimeapps {

// <config dir>/mimeapps.list; nothing without a config dir.
std::optional<std::filesystem::path> default_path();

// The text with `media_type` set to `desktop_id` in "[Default Applications]" (the group is
// added when missing); every other line, group and comment is kept as it was.
std::string with_default(std::string_view text, std::string_view media_type,
                         std::string_view desktop_id);

// The first desktop id the text's "[Default Applications]" names for the type.
std::optional<std::string> default_for(std::string_view text, std::string_view media_type);

// Writes the choice into the file atomically (mode 0600, parents created). Refuses a type or id
// that could break the file's lines (control characters, "=", ";", "[" or "]").
std::expected<void, std::string> set_default(const std::filesystem::path& file,
                                             std::string_view media_type,
                                             std::string_view desktop_id);

// Several choices (media type, desktop id) in one write of the file: all of them or none.
std::expected<void, std::string> set_defaults(
    const std::filesystem::path& file,
    const std::vector<std::pair<std::string, std::string>>& choices);

}  // namespace sessionrules::mimeapps
