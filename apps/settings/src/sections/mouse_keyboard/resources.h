#pragma once
// The Mouse & Keyboard section's published resource (the pointer and typing switches and
// levels, the acceleration profile and compose key, the spelling toggles, one item per
// configured keyboard input source, "settings.input-source:<id>") and the bindings of the
// pane's controls to it.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sections/mouse_keyboard/operation.h"
#include "settings/panes/live_snapshot.h"
#include "settings/prefs/keyboard_layouts.h"
#include "settings/prefs/prefs.h"
#include "settings/resources/readers.h"
#include "settings/resources/tree.h"
#include "vyrn_actions/binding.h"
#include "vyrn_actions/resource.h"

namespace settings::sections::mouse_keyboard {

// The tree's entry: over the system's layout catalogue (kept while the rules files are
// unchanged).
vyrn_actions::Resource mouse_keyboard_section_resource(const resources::SectionInputs& in);
// The same over a given layout catalogue.
vyrn_actions::Resource mouse_keyboard_section_resource(const resources::SectionInputs& in,
                                                       const std::vector<LayoutEntry>& catalog);

// The system's layout catalogue, parsed from the XKB rules on a worker and kept while the rules
// files are unchanged.
panes::LiveSnapshot<std::shared_ptr<const std::vector<LayoutEntry>>>&
kept_keyboard_layout_catalog();
// Starts the catalogue's parse on a worker when the window is made (nothing waits for it), so
// the pane usually finds it read when it opens.
void start_layout_catalog();
// The catalogue held. On the window's thread it never waits: before the first parse (or after
// the rules changed) it answers null, or the older catalogue, and starts the parse, noted as an
// unread kept read; elsewhere it waits up to 5 s for the parse.
std::shared_ptr<const std::vector<LayoutEntry>> cached_keyboard_layout_catalog();

// The first resource whose id is "settings.input-source:" + `source_id`.
std::optional<vyrn_actions::Resource> find_input_source_by_resource_id(
    std::vector<vyrn_actions::Resource> resources, std::string_view source_id);

// The configured input source ids: the layout list, or the primary layout when it is empty.
std::vector<std::string> configured_input_sources(const InputPrefs& input);

// "choice" titled "Device-local input value" among `choices`; "settings.input-operation" built by
// `variant` from the chosen text, or from the first text (empty when none) when absent.
// Contract ("device-local", "input").
vyrn_actions::ActionSpec input_choice_spec(std::string_view id, std::string_view title,
                                           std::vector<std::string> choices,
                                           std::function<InputOperation(std::string)> variant);

// Over an empty control document and the stored settings document.
std::optional<vyrn_actions::ActionBinding<bool>> bind_mouse_keyboard_toggle(
    std::string_view action_id);
// The same over a resource read once (a pane binds all its controls from one reading).
std::optional<vyrn_actions::ActionBinding<bool>> bind_mouse_keyboard_toggle(
    const vyrn_actions::Resource& section, std::string_view action_id);
std::optional<vyrn_actions::ActionBinding<double>> bind_mouse_keyboard_number(
    const vyrn_actions::Resource& section, std::string_view action_id);
std::optional<vyrn_actions::ActionBinding<std::string>> bind_mouse_keyboard_choice(
    const vyrn_actions::Resource& section, std::string_view action_id);
std::optional<vyrn_actions::ActionBinding<vyrn_actions::Unit>> bind_input_source_action(
    const vyrn_actions::Resource& section, std::string_view source_id, std::string_view action_id);
std::optional<vyrn_actions::ActionBinding<double>> bind_mouse_keyboard_number(
    std::string_view action_id);
// Sends the text as "choice", "label" or "value", whichever parameter the action has first.
std::optional<vyrn_actions::ActionBinding<std::string>> bind_mouse_keyboard_choice(
    std::string_view action_id);
std::optional<vyrn_actions::ActionBinding<vyrn_actions::Unit>> bind_input_source_action(
    std::string_view source_id, std::string_view action_id);

// Readers of the section's published actions: each turns an action's arguments into the input
// operation it sends.
// { enabled } of a boolean input operation.
resources::ArgumentReader input_switch_reader(std::function<InputOperation(bool)> variant);
// { value } of a numeric input operation, clamped to 0.0..1.0 (absent: 0.0).
resources::ArgumentReader input_level_reader(std::function<InputOperation(double)> variant);
// The "choice" text (or `fallback` when absent) through one of the text constructors below.
resources::ArgumentReader input_choice_reader(std::string fallback,
                                              std::function<InputOperation(std::string)> variant);
// "label" (or `first_label` when absent) -> KeyboardSourceOperation::Add.
resources::ArgumentReader add_source_reader(std::string first_label);

// The input choice constructors.
InputOperation acceleration_profile_operation(std::string profile);
InputOperation compose_key_operation(std::string key);
InputOperation active_source_operation(std::string label);

// An input source operation's action: marker2 yes, contract tags "device-local",
// "input-source".
std::optional<vyrn_actions::ActionSpec> keyboard_source_operation_spec(
    std::string_view id, std::string_view title, const KeyboardSourceOperation& op);

}  // namespace settings::sections::mouse_keyboard
