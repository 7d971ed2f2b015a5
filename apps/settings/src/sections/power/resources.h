#pragma once
// The Power section's published resource (automatic suspend, the power profile, idle and
// screen delays, the button actions and, where the battery allows it, the charge cap) and the
// bindings of the pane's controls to those actions.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/panes/live_snapshot.h"
#include "sysbridge/battery.hpp"
#include "vyrn_actions/binding.h"
#include "vyrn_actions/resource.h"

namespace settings::sections::power {

using ChargeCapabilityRead =
    std::expected<std::optional<sysbridge::battery::ChargeCapability>, std::string>;
// The battery's charge cap, kept for the resource and the operation checks (see
// panes::LiveSnapshot).
panes::LiveSnapshot<ChargeCapabilityRead>& kept_charge_capability();

// Reads the battery's charge capability when called.
vyrn_actions::Resource power_section_resource();

// "set-charge-cap": a choice among the supported percentages ("80%"), privileged.
vyrn_actions::ActionSpec charge_cap_spec(const std::vector<std::uint32_t>& supported,
                                         std::uint32_t current);

// Each binds the action of the same id in the section resource; nothing for an id it lacks.
std::optional<vyrn_actions::ActionBinding<bool>> bind_power_toggle(std::string_view action_id);
std::optional<vyrn_actions::ActionBinding<std::string>> bind_power_choice(
    std::string_view action_id);
std::optional<vyrn_actions::ActionBinding<std::string>> bind_charge_cap(
    const std::vector<std::uint32_t>& supported, std::uint32_t current);

}  // namespace settings::sections::power
