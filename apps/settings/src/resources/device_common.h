#pragma once
// Parameter shapes, contracts and small encoders shared by the device section builders.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "settings/actions/operation_specs.h"
#include "settings/actions/operations.h"
#include "settings/resources/device_sections.h"
#include "vyrn_actions/binding.h"
#include "vyrn_actions/resource.h"

namespace settings::device_sections {

using vyrn_actions::ActionArgs;
using vyrn_actions::ActionContract;
using vyrn_actions::ActionParam;
using vyrn_actions::ActionSpec;
using vyrn_actions::EncodedAction;
using vyrn_actions::Resource;

inline constexpr std::string_view kBooleanDescription = "On or off on this device";
inline constexpr std::string_view kLevelDescription = "A value from 0 to 1";
inline constexpr std::string_view kChoiceDescription = "Choose a value available on this device";

inline ActionParam boolean_param(std::string title = "Enabled") {
    return ActionParam::boolean("value", std::move(title));
}
inline ActionParam level_param() {
    return ActionParam::number("value", "Value")
        .with_schema(vyrn_actions::Json{{"minimum", 0.0}, {"maximum", 1.0}});
}
inline ActionParam choice_param(std::vector<std::string> choices, std::string title = "Choice") {
    return ActionParam::choice("choice", std::move(title), std::move(choices));
}

inline ActionContract contract(std::vector<std::string> tags) {
    return ActionContract::operation(std::move(tags));
}

// The operation under its own type; a value that cannot be written becomes an empty payload,
// which every decoder refuses.
template <Operation Op>
EncodedAction encode_op(const Op& op) {
    auto encoded = encode_operation_action(operation_type_name<Op>(), op);
    if (!encoded) return EncodedAction{std::string(operation_type_name<Op>()), std::string()};
    return std::move(*encoded);
}

inline std::string choice_text(const ActionArgs& args, std::string_view name = "choice") {
    return args.text(name).value_or(std::string());
}

// An operation action with one parameter; `make` turns the invocation's arguments into the
// operation.
template <Operation Op, class Make>
ActionSpec op_action(std::string_view id, std::string_view title, std::string_view description,
                     ActionParam param, Make make, std::vector<std::string> tags) {
    std::vector<ActionParam> params;
    params.push_back(std::move(param));
    return ActionSpec::for_operation(id, title, description, true, operation_type_name<Op>(),
                                     std::move(params),
                                     [make = std::move(make)](const ActionArgs& args) {
                                         return encode_op<Op>(Op(make(args)));
                                     })
        .with_contract(contract(std::move(tags)));
}

// An action without parameters that always sends `op`; nothing when it cannot be encoded.
template <Operation Op>
std::optional<ActionSpec> fixed_action(std::string_view id, std::string_view title, const Op& op,
                                       std::optional<bool> marker2,
                                       std::optional<std::vector<std::string>> tags) {
    auto spec = operation_fixed_spec(id, title, marker2, operation_type_name<Op>(), op);
    if (!spec) return std::nullopt;
    if (tags) return std::move(*spec).with_contract(contract(std::move(*tags)));
    return std::move(*spec);
}

inline void add(Resource& resource, std::optional<ActionSpec> spec) {
    if (spec) resource = std::move(resource).with_action(std::move(*spec));
}

// The first action `id` of `resource`, bound with an encoder that sends the control's value as
// the one argument `name`; nothing when the action is missing.
template <class T>
std::optional<vyrn_actions::ActionBinding<T>> bind_value(const Resource& resource,
                                                         std::string_view id, std::string name) {
    auto b = vyrn_actions::ActionBinding<T>::for_action(
        resource, id, [name = std::move(name)](const T& v) {
            return ActionArgs(vyrn_actions::Json{{name, v}});
        });
    if (!b) return std::nullopt;
    return std::move(*b);
}

inline std::optional<vyrn_actions::ActionBinding<vyrn_actions::Unit>> bind_unit(
    const Resource& resource, std::string_view id) {
    auto b = vyrn_actions::ActionBinding<vyrn_actions::Unit>::unit_for(resource, id);
    if (!b) return std::nullopt;
    return std::move(*b);
}

}  // namespace settings::device_sections
