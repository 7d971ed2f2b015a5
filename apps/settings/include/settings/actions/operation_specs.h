#pragma once
// Published actions whose payload is one operation fixed when the action is built.
//
// A spec built here has no parameters and no description; every invocation sends the same
// bytes. Builders that can fail to encode give no spec at all, so a section leaves the
// action out rather than publishing one that cannot be carried out.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/operations/operation.h"
#include "vyrn_actions/resource.h"

namespace settings {

// The fixed form for an operation: encoded once under `type`; marker2 as given.
template <Operation Op>
std::expected<vyrn_actions::ActionSpec, vyrn_actions::ActionError> operation_fixed_spec(
    std::string_view id, std::string_view title, std::optional<bool> marker2, std::string_view type,
    const Op& op) {
    auto encoded = encode_operation_action(type, op);
    if (!encoded) return std::unexpected(std::move(encoded.error()));
    return vyrn_actions::ActionSpec::with_fixed(id, title, false, marker2, std::move(*encoded));
}

// The fixed form for a text sent as a JSON string (control buttons, section "open").
vyrn_actions::ActionSpec text_fixed_spec(std::string_view id, std::string_view title,
                                         std::optional<bool> marker2, std::string_view type,
                                         std::string_view text);

// The fixed form for an encoded action made by the caller; marker2 is no.
vyrn_actions::ActionSpec encoded_fixed_spec(std::string_view id, std::string_view title,
                                            bool marker1, vyrn_actions::EncodedAction encoded);

// An operation's action, encoded once under its type: marker2 as given, with its contract when
// there is one; none when the operation cannot be encoded.
template <Operation Op>
std::optional<vyrn_actions::ActionSpec> operation_spec(
    std::string_view id, std::string_view title, const Op& op, std::optional<bool> marker2,
    std::optional<vyrn_actions::ActionContract> contract) {
    auto spec = operation_fixed_spec(id, title, marker2, operation_type_name<Op>(), op);
    if (!spec) return std::nullopt;
    if (contract) return std::move(*spec).with_contract(std::move(*contract));
    return std::move(*spec);
}

// An operation's action with marker2 yes and the operation contract of `tags`.
template <Operation Op>
std::optional<vyrn_actions::ActionSpec> tagged_operation_spec(std::string_view id,
                                                              std::string_view title, const Op& op,
                                                              std::vector<std::string> tags) {
    return operation_spec(id, title, op, true,
                          vyrn_actions::ActionContract::operation(std::move(tags)));
}

}  // namespace settings
