/*
 * Keeps one fixed table of shortcut ids and titles and copies it into new vectors on request, in
 * table order. One function also gives each entry its row position as a byte; the other returns
 * only the id and title pairs.
 */
#include "settings/builtin_shortcuts.h"

#include <array>

namespace settings {

namespace {
struct Row {
    const char* id;
    const char* title;
};
// Row order matters, because builtin_shortcuts() turns the position into a number:
// "shortcuts.search" gets 0 and "shortcuts.resize_wider" gets 20. A row inserted in the middle
// shifts the number of those after it. Keep the array size equal to the row count, since a missing
// row would leave null pointers that builtin_shortcut_entries() would turn into strings.
constexpr std::array<Row, 21> kTable{{
    {"shortcuts.search", "Open search"},
    {"shortcuts.overview", "Workspace overview"},
    {"shortcuts.lock", "Lock the screen"},
    {"shortcuts.quick_settings", "Quick Settings"},
    {"shortcuts.help", "Desktop help"},
    {"shortcuts.focus_previous_window", "Focus previous window"},
    {"shortcuts.focus_next_window", "Focus next window"},
    {"shortcuts.previous_tab", "Previous tab"},
    {"shortcuts.next_tab", "Next tab"},
    {"shortcuts.previous_strip", "Previous strip"},
    {"shortcuts.next_strip", "Next strip"},
    {"shortcuts.previous_workspace", "Previous workspace"},
    {"shortcuts.next_workspace", "Next workspace"},
    {"shortcuts.toggle_maximize", "Maximize or restore window"},
    {"shortcuts.detach_tab", "Move tab to new group"},
    {"shortcuts.attach_tab_left", "Move tab into group on left"},
    {"shortcuts.attach_tab_right", "Move tab into group on right"},
    {"shortcuts.move_group_left", "Move group left"},
    {"shortcuts.move_group_right", "Move group right"},
    {"shortcuts.resize_narrower", "Make window narrower"},
    {"shortcuts.resize_wider", "Make window wider"},
}};
}  // namespace

std::vector<BuiltinShortcut> builtin_shortcuts() {
    std::vector<BuiltinShortcut> out;
    out.reserve(kTable.size());
    for (size_t i = 0; i < kTable.size(); ++i)
        out.push_back({kTable[i].id, kTable[i].title, uint8_t(i)});
    return out;
}

std::vector<std::pair<std::string, std::string>> builtin_shortcut_entries() {
    std::vector<std::pair<std::string, std::string>> out;
    out.reserve(kTable.size());
    for (const auto& r : kTable) out.emplace_back(r.id, r.title);
    return out;
}

}  // namespace settings
