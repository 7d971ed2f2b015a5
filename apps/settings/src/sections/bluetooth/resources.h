#pragma once
// The Bluetooth section's published resource (power, scan, refresh and one item per known
// device, "settings.bluetooth-device:<path>") and the binding of the pane's switches to it.

#include <optional>
#include <string_view>

#include "vyrn_actions/binding.h"
#include "vyrn_actions/resource.h"

namespace settings::sections::bluetooth {

// Lists the devices of the read it shares with the pane (current_devices): no call to BlueZ on
// the calling thread.
vyrn_actions::Resource bluetooth_section_resource();

// The action of this id in the section resource, as the tree publishes it.
std::optional<vyrn_actions::ActionBinding<bool>> bind_bluetooth_action(std::string_view action_id);

}  // namespace settings::sections::bluetooth
