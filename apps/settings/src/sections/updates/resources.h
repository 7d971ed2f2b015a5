#pragma once
// The Updates section's published resource (automatic updates, the update commands, the
// schedule and the metered-network policy) and the bindings of the pane's controls to them.

#include <optional>
#include <string>
#include <string_view>

#include "vyrn_actions/binding.h"
#include "vyrn_actions/resource.h"

namespace settings::sections::updates {

vyrn_actions::Resource updates_section_resource();

// Each binds the action of the same id in the section resource; nothing for an id it lacks.
std::optional<vyrn_actions::ActionBinding<bool>> bind_updates_toggle(std::string_view action_id);
std::optional<vyrn_actions::ActionBinding<vyrn_actions::Unit>> bind_updates_action(
    std::string_view action_id);
std::optional<vyrn_actions::ActionBinding<std::string>> bind_update_schedule_choice();

}  // namespace settings::sections::updates
