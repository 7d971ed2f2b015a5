/*
 * Assembles action specs for the device sections out of a parameter shape, a tag-based contract
 * and an operation encoder. `op_action` is the base: it stores a `make` callable that runs at
 * invocation time, and `switch_action` is that same path with an on/off parameter. `fixed_action`
 * takes a ready operation instead and may yield nothing; `destructive` and `add` pass that empty
 * result through, so a builder can chain them without testing in between.
 */
#pragma once
// Parameter shapes, contracts and small encoders shared by the device section builders.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "settings/actions/operation_specs.h"
#include "settings/resources/bindings.h"
#include "settings/resources/builder.h"
#include "settings/resources/readers.h"
#include "vyrn_actions/binding.h"
#include "vyrn_actions/resource.h"

namespace settings::device_sections {

using resources::kMaxChoices;
using resources::kMaxItems;

using vyrn_actions::ActionArgs;
using vyrn_actions::ActionContract;
using vyrn_actions::ActionParam;
using vyrn_actions::ActionSpec;
using vyrn_actions::EncodedAction;
using vyrn_actions::Resource;

inline constexpr std::string_view kBooleanDescription = "On or off on this device";
inline constexpr std::string_view kLevelDescription = "A value from 0 to 1";
inline constexpr std::string_view kChoiceDescription = "Choose a value available on this device";

// The key "value" is shared with the code that reads the arguments, such as `switch_action`;
// renaming it in one place alone breaks the lookup.
inline ActionParam boolean_param(std::string title = "Enabled") {
    return ActionParam::boolean("value", std::move(title));
}
// Uses the key "value" too, with the range 0 to 1 carried in the schema for whoever fills in the
// argument.
inline ActionParam level_param() {
    return ActionParam::number("value", "Value")
        .with_schema(vyrn_actions::Json{{"minimum", 0.0}, {"maximum", 1.0}});
}
// The key "choice" is the default name `choice_text` reads, so handlers built on this parameter
// need not pass one.
inline ActionParam choice_param(std::vector<std::string> choices, std::string title = "Choice") {
    return ActionParam::choice("choice", std::move(title), std::move(choices));
}

inline ActionContract contract(std::vector<std::string> tags) {
    return resources::operation_contract(std::move(tags));
}

template <Operation Op>
EncodedAction encode_op(const Op& op) {
    return resources::encode_operation_or_empty(op);
}

inline std::string choice_text(const ActionArgs& args, std::string_view name = "choice") {
    return resources::read_text(args, name);
}

// An operation action with one parameter; `make` turns the invocation's arguments into the
// operation.
template <Operation Op, class Make>
ActionSpec op_action(std::string_view id, std::string_view title, std::string_view description,
                     ActionParam param, Make make, std::vector<std::string> tags) {
    // Pushing the moved parameter avoids the copy that a braced initialiser list would make.
    std::vector<ActionParam> params;
    params.push_back(std::move(param));
    return ActionSpec::for_operation(id, title, description, true, operation_type_name<Op>(),
                                     std::move(params),
                                     [make = std::move(make)](const ActionArgs& args) {
                                         // The conversion to `Op` lets `make` return a single
                                         // alternative, such as `DisplayOperation::SetEnabled`,
                                         // instead of the whole operation type.
                                         return encode_op<Op>(Op(make(args)));
                                     })
        .with_contract(contract(std::move(tags)));
}

// A switch action: `make` turns the control's on/off value into the operation.
template <Operation Op, class Make>
ActionSpec switch_action(std::string_view id, std::string_view title, Make make,
                         std::vector<std::string> tags, std::string param_title = "Enabled") {
    return op_action<Op>(
        id, title, kBooleanDescription, boolean_param(std::move(param_title)),
        [make = std::move(make)](const ActionArgs& args) { return make(args.boolean("value")); },
        std::move(tags));
}

// An action without parameters that always sends `op`; nothing when it cannot be encoded.
template <Operation Op>
std::optional<ActionSpec> fixed_action(std::string_view id, std::string_view title, const Op& op,
                                       std::optional<bool> marker2,
                                       std::optional<std::vector<std::string>> tags) {
    auto spec = operation_fixed_spec(id, title, marker2, operation_type_name<Op>(), op);
    if (!spec) return std::nullopt;
    // Without tags the spec keeps the contract it came with; an empty tag list would still replace
    // it.
    if (tags) return std::move(*spec).with_contract(contract(std::move(*tags)));
    return std::move(*spec);
}

// `spec` marked destructive (the window asks before it runs); nothing stays nothing.
inline std::optional<ActionSpec> destructive(std::optional<ActionSpec> spec) {
    if (spec) spec = std::move(*spec).destructive();
    return spec;
}

// The resource is moved out and assigned back, so the caller's variable stays usable; an empty
// spec leaves it untouched.
inline void add(Resource& resource, std::optional<ActionSpec> spec) {
    if (spec) resource = std::move(resource).with_action(std::move(*spec));
}

using resources::bind_named_value;
using resources::bind_switch_action;
using resources::bind_unit_action;

}  // namespace settings::device_sections
