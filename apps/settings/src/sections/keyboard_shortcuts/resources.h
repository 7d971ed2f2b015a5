#pragma once
// The Keyboard Shortcuts section's published resource: Vim-style navigation and one chord per
// built-in shortcut.

#include <string>
#include <string_view>

#include "settings/resources/tree.h"
#include "vyrn_actions/resource.h"

namespace settings::sections::keyboard_shortcuts {

vyrn_actions::Resource keyboard_shortcuts_section_resource(const resources::SectionInputs& in);

// "shortcuts.next_workspace" -> "next-workspace"; an id without "shortcuts." keeps it whole.
std::string shortcut_action_id(std::string_view entry_id);

}  // namespace settings::sections::keyboard_shortcuts
