#pragma once
// The desktop's built-in keyboard shortcuts, in their fixed order; the action number of a
// shortcut in the settings store's configuration equals its row.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace settings {

struct BuiltinShortcut {
    std::string id;
    std::string title;
    uint8_t action = 0;
};

std::vector<BuiltinShortcut> builtin_shortcuts();
// The (id, title) pairs of the table, in table order.
std::vector<std::pair<std::string, std::string>> builtin_shortcut_entries();

}  // namespace settings
