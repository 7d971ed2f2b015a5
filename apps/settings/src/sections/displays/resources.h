#pragma once
// The Displays section's published resource: desktop-wide brightness, Night Light and scale,
// one item per connected output ("settings.display-output:<connector>"), the apply / keep /
// revert actions of the staged transaction; and the bindings of the pane's controls to them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vyrn_actions/binding.h"
#include "vyrn_actions/resource.h"

namespace settings::sections::displays {

// Reads the display snapshot when called.
vyrn_actions::Resource displays_section_resource();

// "settings.section:displays" holding only `spec`.
vyrn_actions::Resource display_section_with_action(vyrn_actions::ActionSpec spec);
// "settings.display-output:<connector>" titled with the connector.
vyrn_actions::Resource display_output_resource(std::string_view connector,
                                               vyrn_actions::ActionSpec first);

// Each builds the same spec as the tree, places it in a one-action resource (or searches the
// section resource) and binds it; nothing for an id it does not accept or a list out of bounds.
std::optional<vyrn_actions::ActionBinding<vyrn_actions::Unit>> bind_display_action(
    std::string_view action_id);
std::optional<vyrn_actions::ActionBinding<bool>> bind_display_toggle(std::string_view action_id);
std::optional<vyrn_actions::ActionBinding<double>> bind_brightness(std::string_view action_id);
std::optional<vyrn_actions::ActionBinding<std::string>> bind_night_light_temperature(
    std::string_view action_id);
std::optional<vyrn_actions::ActionBinding<bool>> bind_display_output_toggle(
    std::string_view action_id, std::string_view connector);
std::optional<vyrn_actions::ActionBinding<std::string>> bind_display_output_choice(
    std::string_view action_id, std::string_view connector, std::vector<std::string> choices);

}  // namespace settings::sections::displays
