// The keyboard layouts and layout variants a person can add as input sources, read
// afresh from the system's XKB rules registry at each call.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace settings {

// (source id, label): "us" or "us:colemak", and the text shown for it.
using LayoutEntry = std::pair<std::string, std::string>;

// The rules files tried in order.
inline constexpr std::string_view kEvdevRules = "/usr/share/X11/xkb/rules/evdev.xml";
inline constexpr std::string_view kBaseRules = "/usr/share/X11/xkb/rules/base.xml";

// Entries unique by source id, ordered by lower-cased label, repeated labels
// told apart with " · " and the source id. Falls back to a built-in list of 16
// layouts when neither rules file yields an entry. Never fails.
std::vector<LayoutEntry> load_keyboard_layout_catalog();
// The same over the given rules files, in order.
std::vector<LayoutEntry> load_keyboard_layout_catalog_from(
    std::span<const std::filesystem::path> files);

// The built-in list, in its own order.
std::vector<LayoutEntry> builtin_keyboard_layouts();

// Adds (layout[:variant], trimmed description or the id) when the settings store
// accepts the id; otherwise adds nothing.
void push_layout_entry(std::vector<LayoutEntry>& list, std::string_view layout,
                       std::optional<std::string_view> variant, std::string_view description);

// Full Unicode lower-casing of UTF-8 text (invalid bytes are kept as they are).
std::string lowercase_utf8(std::string_view text);

}  // namespace settings
