#pragma once
// Binding pane controls to the very actions the resource tree publishes, and three action
// builders shared by Mouse & Keyboard and Devices & Sync.
//
// Every binder rebuilds what it searches and answers nothing when the resource, item or action
// is missing or the action system refuses the binding; the pane then leaves its control unbound.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/actions/operations.h"
#include "vyrn_actions/binding.h"
#include "vyrn_actions/resource.h"

namespace settings::resources {

// ---- Shared action builders -------------------------------------------------------------------

// "choice" titled "Device-local input value" among `choices`; "settings.input-operation" built by
// `variant` from the chosen text, or from the first text (empty when none) when absent.
// Contract ("device-local", "input").
vyrn_actions::ActionSpec input_choice_spec(std::string_view id, std::string_view title,
                                           std::vector<std::string> choices,
                                           std::function<InputOperation(std::string)> variant);
// "value" titled "Whether this local service is enabled" -> DeviceMeshOperation::SetService.
// Contract ("device-local", "security", "device-mesh").
vyrn_actions::ActionSpec local_service_toggle_spec(std::string_view id, std::string_view title,
                                                   std::string_view service);
// "choice" titled "Device-local value" among three texts -> `variant` of the chosen text (empty
// when absent). Marked destructive when the id is "role".
vyrn_actions::ActionSpec device_local_choice_spec(
    std::string_view id, std::string_view title, std::vector<std::string> choices,
    std::function<DeviceMeshOperation(std::string)> variant);

// ---- Binders ------------------------------------------------------------------------------------

using BoolBinding = vyrn_actions::ActionBinding<bool>;
using NumberBinding = vyrn_actions::ActionBinding<double>;
using TextBinding = vyrn_actions::ActionBinding<std::string>;
using UnitBinding = vyrn_actions::ActionBinding<vyrn_actions::Unit>;

// The first action of `resource` with this id, bound with the switch / level / choice encoder.
std::optional<BoolBinding> bind_switch_action(const vyrn_actions::Resource& resource,
                                              std::string_view action_id);
std::optional<NumberBinding> bind_level_action(const vyrn_actions::Resource& resource,
                                               std::string_view action_id);
std::optional<TextBinding> bind_choice_action(const vyrn_actions::Resource& resource,
                                              std::string_view action_id);
// The text under a fixed parameter name.
std::optional<TextBinding> bind_named_text_action(const vyrn_actions::Resource& resource,
                                                  std::string_view action_id, std::string name);
std::optional<UnitBinding> bind_unit_action(const vyrn_actions::Resource& resource,
                                            std::string_view action_id);

// Mouse & Keyboard, over an empty control document and the stored settings document.
std::optional<BoolBinding> bind_mouse_keyboard_toggle(std::string_view action_id);
std::optional<NumberBinding> bind_mouse_keyboard_number(std::string_view action_id);
// Sends the text as "choice", "label" or "value", whichever parameter the action has first.
std::optional<TextBinding> bind_mouse_keyboard_choice(std::string_view action_id);
std::optional<UnitBinding> bind_input_source_action(std::string_view source_id,
                                                    std::string_view action_id);

// Accessibility, over an empty control document and the default preferences.
std::optional<BoolBinding> bind_accessibility_toggle(std::string_view action_id);
std::optional<TextBinding> bind_accessibility_choice(std::string_view action_id);

// Sections that read their live state themselves.
std::optional<BoolBinding> bind_time_date_toggle(std::string_view action_id);
std::optional<TextBinding> bind_time_zone_choice(std::string_view action_id);
std::optional<BoolBinding> bind_devices_sync_toggle(std::string_view action_id);
std::optional<TextBinding> bind_devices_sync_choice(std::string_view action_id);
// "set-available" of "settings.device-mesh-workspace:<number>".
std::optional<BoolBinding> bind_workspace_availability(std::uint64_t workspace);
std::optional<BoolBinding> bind_bluetooth_action(std::string_view action_id);
// On the given Agent Models resource itself, or on its "settings.agent-provider:<id>" child.
std::optional<UnitBinding> bind_agent_models_action(const vyrn_actions::Resource& agent_models,
                                                    const std::optional<std::string>& provider_id,
                                                    std::string_view action_id);
// A one-action item resource (kind "settings.external-account") built for the binding.
std::optional<UnitBinding> bind_external_account_action(
    std::string_view item_id, std::string_view item_title, std::string_view action_id,
    std::string_view action_title, std::optional<bool> marker2, const AccountOperation& op,
    bool destructive);

// The first child (in order) with this id.
const vyrn_actions::Resource* find_child(const vyrn_actions::Resource& resource,
                                         std::string_view id);

}  // namespace settings::resources
