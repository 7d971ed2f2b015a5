// The Keyboard Shortcuts section: Vim-style navigation and one chord per built-in shortcut.
#include "sections/keyboard_shortcuts/resources.h"

#include <algorithm>

#include "settings/builtin_shortcuts.h"
#include "settings/sections/section_settings.h"

namespace settings::sections::keyboard_shortcuts {

using namespace settings::resources;

using vyrn_actions::ActionSpec;
using vyrn_actions::Resource;

std::string shortcut_action_id(std::string_view entry_id) {
    constexpr std::string_view prefix = "shortcuts.";
    std::string id(entry_id.starts_with(prefix) ? entry_id.substr(prefix.size()) : entry_id);
    std::replace(id.begin(), id.end(), '_', '-');
    return id;
}

Resource keyboard_shortcuts_section_resource(const SectionInputs&) {
    Resource r = bare_section_resource(Section::KeyboardShortcuts);
    // The toggle turns around what is stored.
    r = std::move(r).with_action(setting_toggle_spec(
        "vim-mode", "shortcuts.vim_mode",
        sections::shown_bool(*sections::shortcut_settings(), "shortcuts.vim_mode"),
        "Vim-style desktop navigation"));
    for (const auto& [id, label] : builtin_shortcut_entries()) {
        r = std::move(r).with_action(
            ActionSpec::with_encoder(shortcut_action_id(id), "Set " + label + " shortcut",
                                     "e.g. Super+K", false, {text_param("choice", "Shortcut")},
                                     shortcut_chord_reader(id))
                .with_contract(setting_contract()));
    }
    return r;
}

}  // namespace settings::sections::keyboard_shortcuts
