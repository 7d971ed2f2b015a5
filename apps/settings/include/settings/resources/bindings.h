#pragma once
// Binding pane controls to the very actions the resource tree publishes.
//
// Every binder rebuilds what it searches and answers nothing when the resource, item or action
// is missing or the action system refuses the binding; the pane then leaves its control unbound.
// Each section's own binders live with its resources (settings/sections/<section>/resources.h).

#include <optional>
#include <string>
#include <string_view>

#include "settings/resources/readers.h"
#include "settings/sections.h"
#include "vyrn_actions/binding.h"
#include "vyrn_actions/resource.h"

namespace settings {
struct Prefs;
}

namespace settings::resources {

using BoolBinding = vyrn_actions::ActionBinding<bool>;
using NumberBinding = vyrn_actions::ActionBinding<double>;
using TextBinding = vyrn_actions::ActionBinding<std::string>;
using UnitBinding = vyrn_actions::ActionBinding<vyrn_actions::Unit>;

// The first action of `resource` with this id, bound with an encoder that sends the control's
// value as the one argument `name`.
template <class T>
std::optional<vyrn_actions::ActionBinding<T>> bind_named_value(
    const vyrn_actions::Resource& resource, std::string_view action_id, std::string name) {
    auto b = vyrn_actions::ActionBinding<T>::for_action(
        resource, action_id,
        [name = std::move(name)](const T& v) { return named_value_args(name, v); });
    if (!b) return std::nullopt;
    return std::move(*b);
}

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

// The first child (in order) with this id.
const vyrn_actions::Resource* find_child(const vyrn_actions::Resource& resource,
                                         std::string_view id);

// The section's full resource as the tree publishes it, over a new, empty control document:
// a binding reflects the stored state, not a pane's.
vyrn_actions::Resource section_for_binding(Section section, const Prefs& prefs);
// The same over the stored settings document.
vyrn_actions::Resource stored_section_resource(Section section);

}  // namespace settings::resources
