#pragma once
// The Network section's published resource (Wi-Fi power and the network commands) and the
// binding of the pane's controls to those actions.

#include <optional>
#include <string_view>

#include "vyrn_actions/binding.h"
#include "vyrn_actions/resource.h"

namespace settings {

vyrn_actions::Resource network_section_resource();

// The action of this id in the section resource; nothing for an id it lacks.
std::optional<vyrn_actions::ActionBinding<bool>> bind_network_action(std::string_view action_id);

}  // namespace settings
