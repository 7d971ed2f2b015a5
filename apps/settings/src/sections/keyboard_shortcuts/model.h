#pragma once
// The Keyboard Shortcuts section's settings without widgets: one key per built-in shortcut
// (its chord's label) and the Vim switch, kept in step with the window's control document.

#include <memory>

#include "settings/sections/section_settings.h"

namespace settings::sections::keyboard_shortcuts {

// The section's settings; each call makes a new object, which reads the stored files on first
// use. A chord that does not parse, or one the shortcuts refuse, is put back with the reason.
std::shared_ptr<SectionSettings> shortcut_settings();

}  // namespace settings::sections::keyboard_shortcuts
