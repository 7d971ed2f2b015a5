#pragma once
// The Accessibility section's published resource (the assistive switches and choices, with
// the on-screen keyboard and the screen reader only where the device has them) and the
// bindings of the pane's controls to it.

#include <optional>
#include <string>
#include <string_view>

#include "settings/resources/tree.h"
#include "vyrn_actions/binding.h"
#include "vyrn_actions/resource.h"

namespace settings::sections::accessibility {

// The tree's entry: asks the system for both availabilities.
vyrn_actions::Resource accessibility_section_resource(const resources::SectionInputs& in);
// The same with the two availabilities given.
vyrn_actions::Resource accessibility_section_resource(const resources::SectionInputs& in,
                                                      bool osk_installed, bool reader_available);

// An installed package "so.vyrn.osk" that is a service with a graphical program.
bool on_screen_keyboard_installed();

// The resource a pane binds its controls to, built once with the availabilities it found (the
// probes are not run again for each control).
vyrn_actions::Resource accessibility_binding_resource(bool osk_installed, bool reader_available);

// Over an empty control document and the default preferences (runs both probes).
std::optional<vyrn_actions::ActionBinding<bool>> bind_accessibility_toggle(
    std::string_view action_id);
std::optional<vyrn_actions::ActionBinding<std::string>> bind_accessibility_choice(
    std::string_view action_id);

}  // namespace settings::sections::accessibility
