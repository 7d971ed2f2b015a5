#pragma once
// The Network section's published resource (Wi-Fi power and the network commands) and the
// binding of the pane's controls to those actions.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "settings/panes/live_snapshot.h"
#include "sysbridge/network.hpp"
#include "vyrn_actions/binding.h"
#include "vyrn_actions/resource.h"

namespace settings::sections::network {

using WiredRead = std::expected<std::optional<sysbridge::network::WiredDevice>, std::string>;
// The wired device, kept for the resource and the operation checks (see panes::LiveSnapshot).
panes::LiveSnapshot<WiredRead>& kept_wired();

vyrn_actions::Resource network_section_resource();

// The action of this id in the section resource; nothing for an id it lacks.
std::optional<vyrn_actions::ActionBinding<bool>> bind_network_action(std::string_view action_id);

}  // namespace settings::sections::network
