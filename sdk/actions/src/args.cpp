/*
 * Reads the arguments of one invocation by type from a JSON object, and merges two invocation
 * contexts so that values already set win.
 */
#include "vyrn_actions/args.h"

#include "vyrn_actions/context.h"

namespace vyrn_actions {

// Null, arrays and other non-objects become an empty object, so the lookups below work on keys.
ActionArgs::ActionArgs(Json object)
    : values_(object.is_object() ? std::move(object) : Json::object()) {}

// Absent, null and wrongly typed values read as false; contains() tells an absent one apart.
bool ActionArgs::boolean(std::string_view name) const {
    auto it = values_.find(name);
    return it != values_.end() && it->is_boolean() && it->get<bool>();
}

std::optional<double> ActionArgs::number(std::string_view name) const {
    auto it = values_.find(name);
    if (it == values_.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

std::optional<std::string> ActionArgs::text(std::string_view name) const {
    auto it = values_.find(name);
    if (it == values_.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

ActionArgs& ActionArgs::set(std::string name, Json value) {
    values_[std::move(name)] = std::move(value);
    return *this;
}

bool ActionArgs::contains(std::string_view name) const { return values_.contains(name); }

ActionContext ActionContext::enriched_by(const ActionContext& other) const {
    ActionContext out = *this;
    if (out.origin_app_id.empty()) out.origin_app_id = other.origin_app_id;
    if (out.origin_app_name.empty()) out.origin_app_name = other.origin_app_name;
    if (out.label.empty()) out.label = other.label;
    if (!out.caller) out.caller = other.caller;
    // Unlike the fields above, a yes from either side is enough.
    out.confirmed_by_person = out.confirmed_by_person || other.confirmed_by_person;
    return out;
}

}  // namespace vyrn_actions
