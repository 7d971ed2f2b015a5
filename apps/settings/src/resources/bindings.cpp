#include "settings/resources/bindings.h"

#include "settings/actions/operation_specs.h"
#include "settings/prefs/prefs.h"
#include "settings/resources/input_a11y.h"
#include "settings/resources/tree.h"

namespace settings::resources {

using vyrn_actions::ActionArgs;
using vyrn_actions::ActionSpec;
using vyrn_actions::Resource;

ActionSpec input_choice_spec(std::string_view id, std::string_view title,
                             std::vector<std::string> choices,
                             std::function<InputOperation(std::string)> variant) {
    std::string fallback = choices.empty() ? std::string() : choices.front();
    return operation_spec(
        id, title, "Choose an input preference", operation_type_name<InputOperation>(),
        {choice_param("Device-local input value", std::move(choices))}, {"device-local", "input"},
        input_choice_reader(std::move(fallback), std::move(variant)));
}

ActionSpec local_service_toggle_spec(std::string_view id, std::string_view title,
                                     std::string_view service) {
    return operation_spec<DeviceMeshOperation>(
        id, title, "On or off on this device",
        {switch_param("Whether this local service is enabled")},
        {"device-local", "security", "device-mesh"},
        [service = std::string(service)](const ActionArgs& args) {
            return DeviceMeshOperation{DeviceMeshOperation::SetService{service, read_switch(args)}};
        });
}

ActionSpec device_local_choice_spec(std::string_view id, std::string_view title,
                                    std::vector<std::string> choices,
                                    std::function<DeviceMeshOperation(std::string)> variant) {
    ActionSpec spec = operation_spec<DeviceMeshOperation>(
        id, title, "Choose a value", {choice_param("Device-local value", std::move(choices))},
        {"device-local", "security", "device-mesh"},
        [variant = std::move(variant)](const ActionArgs& args) {
            return variant(read_text(args));
        });
    // Changing the device's role in the mesh can cut it off from the others.
    if (id == "role") spec = std::move(spec).destructive();
    return spec;
}

template <class T>
static std::optional<vyrn_actions::ActionBinding<T>> bind_with(
    const Resource& resource, std::string_view action_id,
    std::function<ActionArgs(const T&)> encoder) {
    auto b = vyrn_actions::ActionBinding<T>::for_action(resource, action_id, std::move(encoder));
    if (!b) return std::nullopt;
    return std::move(*b);
}

std::optional<BoolBinding> bind_switch_action(const Resource& resource,
                                              std::string_view action_id) {
    return bind_with<bool>(resource, action_id, [](const bool& v) { return switch_args(v); });
}

std::optional<NumberBinding> bind_level_action(const Resource& resource,
                                               std::string_view action_id) {
    return bind_with<double>(resource, action_id, [](const double& v) { return level_args(v); });
}

std::optional<TextBinding> bind_choice_action(const Resource& resource,
                                              std::string_view action_id) {
    return bind_with<std::string>(resource, action_id,
                                  [](const std::string& v) { return choice_args(v); });
}

std::optional<TextBinding> bind_named_text_action(const Resource& resource,
                                                  std::string_view action_id, std::string name) {
    return bind_with<std::string>(
        resource, action_id,
        [name = std::move(name)](const std::string& v) { return named_text_args(name, v); });
}

std::optional<UnitBinding> bind_unit_action(const Resource& resource, std::string_view action_id) {
    auto b = UnitBinding::unit_for(resource, action_id);
    if (!b) return std::nullopt;
    return std::move(*b);
}

const Resource* find_child(const Resource& resource, std::string_view id) {
    for (const auto& child : resource.children()) {
        if (child.id() == id) return &child;
    }
    return nullptr;
}

namespace {

Resource section_with(Section section, const Prefs& prefs) {
    // A new, empty control document: the binding reflects the stored state, not a pane's.
    return settings_section_resources(section, nullptr, prefs, {});
}

Resource mouse_keyboard_resource() { return section_with(Section::MouseKeyboard, Prefs::load()); }
Resource accessibility_resource() {
    return section_with(Section::Accessibility, Prefs::defaults());
}
Resource live_section(Section section) { return section_with(section, Prefs::load()); }

}  // namespace

std::optional<BoolBinding> bind_mouse_keyboard_toggle(std::string_view action_id) {
    return bind_switch_action(mouse_keyboard_resource(), action_id);
}

std::optional<NumberBinding> bind_mouse_keyboard_number(std::string_view action_id) {
    return bind_level_action(mouse_keyboard_resource(), action_id);
}

std::optional<TextBinding> bind_mouse_keyboard_choice(std::string_view action_id) {
    Resource r = mouse_keyboard_resource();
    const ActionSpec* spec = r.action(action_id);
    if (!spec) return std::nullopt;
    std::string name = "value";
    for (std::string_view wanted : {"choice", "label"}) {
        bool has = false;
        for (const auto& p : spec->params) has = has || p.name == wanted;
        if (has) {
            name = wanted;
            break;
        }
    }
    return bind_named_text_action(r, action_id, std::move(name));
}

std::optional<UnitBinding> bind_input_source_action(std::string_view source_id,
                                                    std::string_view action_id) {
    Resource r = mouse_keyboard_resource();
    auto item = find_input_source_by_resource_id(std::move(r.children_mut()), source_id);
    if (!item) return std::nullopt;
    return bind_unit_action(*item, action_id);
}

std::optional<BoolBinding> bind_accessibility_toggle(std::string_view action_id) {
    return bind_switch_action(accessibility_resource(), action_id);
}

std::optional<TextBinding> bind_accessibility_choice(std::string_view action_id) {
    return bind_choice_action(accessibility_resource(), action_id);
}

std::optional<BoolBinding> bind_time_date_toggle(std::string_view action_id) {
    return bind_switch_action(live_section(Section::TimeDate), action_id);
}

std::optional<TextBinding> bind_time_zone_choice(std::string_view action_id) {
    return bind_choice_action(live_section(Section::TimeDate), action_id);
}

std::optional<BoolBinding> bind_devices_sync_toggle(std::string_view action_id) {
    return bind_switch_action(live_section(Section::DevicesSync), action_id);
}

std::optional<TextBinding> bind_devices_sync_choice(std::string_view action_id) {
    return bind_choice_action(live_section(Section::DevicesSync), action_id);
}

std::optional<BoolBinding> bind_workspace_availability(std::uint64_t workspace) {
    Resource r = live_section(Section::DevicesSync);
    const Resource* item =
        find_child(r, "settings.device-mesh-workspace:" + std::to_string(workspace));
    if (!item) return std::nullopt;
    return bind_switch_action(*item, "set-available");
}

std::optional<BoolBinding> bind_bluetooth_action(std::string_view action_id) {
    return bind_switch_action(live_section(Section::Bluetooth), action_id);
}

std::optional<UnitBinding> bind_agent_models_action(const Resource& agent_models,
                                                    const std::optional<std::string>& provider_id,
                                                    std::string_view action_id) {
    if (!provider_id) return bind_unit_action(agent_models, action_id);
    const Resource* item = find_child(agent_models, "settings.agent-provider:" + *provider_id);
    if (!item) return std::nullopt;
    return bind_unit_action(*item, action_id);
}

std::optional<UnitBinding> bind_external_account_action(
    std::string_view item_id, std::string_view item_title, std::string_view action_id,
    std::string_view action_title, std::optional<bool> marker2, const AccountOperation& op,
    bool destructive) {
    auto spec = account_operation_spec(action_id, action_title, op, marker2);
    if (!spec) return std::nullopt;
    if (destructive) spec = std::move(*spec).destructive();
    Resource item =
        Resource(std::string(item_id), "settings.external-account", std::string(item_title))
            .with_action(std::move(*spec));
    return bind_unit_action(item, action_id);
}

}  // namespace settings::resources
