/*
 * Works on a resource tree by id: the bind functions turn one action of a resource into a typed
 * binding, find_child steps down one level, and the last two functions supply a section resource
 * to start from. Switch and level actions are bound through the name "value", choice actions
 * through "choice", so an action's parameter must carry the matching name.
 */
#include "settings/resources/bindings.h"

#include "settings/prefs/prefs.h"
#include "settings/resources/readers.h"
#include "settings/resources/tree.h"

namespace settings::resources {

using vyrn_actions::Resource;

std::optional<BoolBinding> bind_switch_action(const Resource& resource,
                                              std::string_view action_id) {
    return bind_named_value<bool>(resource, action_id, "value");
}

std::optional<NumberBinding> bind_level_action(const Resource& resource,
                                               std::string_view action_id) {
    return bind_named_value<double>(resource, action_id, "value");
}

std::optional<TextBinding> bind_choice_action(const Resource& resource,
                                              std::string_view action_id) {
    return bind_named_value<std::string>(resource, action_id, "choice");
}

std::optional<TextBinding> bind_named_text_action(const Resource& resource,
                                                  std::string_view action_id, std::string name) {
    return bind_named_value<std::string>(resource, action_id, std::move(name));
}

std::optional<UnitBinding> bind_unit_action(const Resource& resource, std::string_view action_id) {
    auto b = UnitBinding::unit_for(resource, action_id);
    if (!b) return std::nullopt;
    return std::move(*b);
}

// Looks at direct children only; the first match wins and null means none has the id. The result
// points at the child itself, so it must not outlive the tree.
const Resource* find_child(const Resource& resource, std::string_view id) {
    for (const auto& child : resource.children()) {
        if (child.id() == id) return &child;
    }
    return nullptr;
}

Resource section_for_binding(Section section, const Prefs& prefs) {
    return settings_section_resources(section, nullptr, prefs, {});
}

Resource stored_section_resource(Section section) {
    return section_for_binding(section, Prefs::load());
}

}  // namespace settings::resources
