#pragma once
// Operations: the values that carry changes to live device state.
//
// Each of the sixteen enumerations travels under its own operation type
// ("settings." + area + "-operation") with the operation as compact JSON: a variant without
// fields is its name as a string ("Refresh"), a variant with fields is a one-key object
// ({"SetStreamVolume":{"stream_id":7,"value":0.5}}). Readers take the fields in any order or as
// an array in declaration order and ignore keys a variant does not have. Numbers are 64-bit
// floats written in their shortest exact form (1.0, 0.35; null when not finite), so a payload
// re-encoded after a round trip is byte-identical, and so is its status key.
//
// Each enumeration is declared with its section (settings/sections/<section>/operation.h),
// which specialises OperationTraits for it; its codec lives in that section's source, which
// instantiates the reading and writing functions below for it. Nothing here needs the JSON
// library, so a file that only names operations stays cheap to compile. The section registry
// (settings/section_registry.h) lists each type with its section and its route.

#include <concepts>
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "vyrn_actions/encoded.h"
#include "vyrn_actions/error.h"

namespace settings {

// What every operation enumeration is: one value of its variants, made from any of them.
// An enumeration derives from it and names its variants (AudioOperation::SetOutputVolume).
template <class... Variants>
struct OperationOf {
    using Variant = std::variant<Variants...>;
    Variant value;

    OperationOf() = default;
    template <class V>
    requires(!std::is_base_of_v<OperationOf, std::remove_cvref_t<V>> &&
             std::is_constructible_v<Variant, V&&>) OperationOf(V&& v)
        : value(std::forward<V>(v)) {}
    friend bool operator==(const OperationOf&, const OperationOf&) = default;
};

// The operation type and whether an operation of the enumeration has a status key (the
// account and agent-provider operations are not device-local and have none).
template <class Op>
struct OperationTraits;

template <class Op>
concept Operation = requires {
    { OperationTraits<Op>::type_name } -> std::convertible_to<std::string_view>;
};
template <class Op>
concept DeviceLocalOperation = Operation<Op> && OperationTraits<Op>::has_status_key;

template <Operation Op>
constexpr std::string_view operation_type_name() {
    return OperationTraits<Op>::type_name;
}

// The three functions below are instantiated for each enumeration in its section's source.

// The compact JSON of an operation; the error is the writer's (only invalid UTF-8 in a text).
template <Operation Op>
std::expected<std::string, std::string> operation_json(const Op& op);

// "SetOutputVolume", "Refresh": the variant name of an operation.
template <Operation Op>
std::string_view operation_variant_name(const Op& op);

// Reads one operation from a payload: one JSON value with nothing but white space after it.
// The error is the reader's message ("unknown variant `X`, expected ...", "missing field `x`").
template <Operation Op>
std::expected<Op, std::string> decode_operation(std::string_view payload);

// The encoded action of `op` under `type`, or the writer's error.
template <Operation Op>
std::expected<vyrn_actions::EncodedAction, vyrn_actions::ActionError> encode_operation_action(
    std::string_view type, const Op& op) {
    auto text = operation_json(op);
    if (!text) return std::unexpected(vyrn_actions::ActionError::encode(std::move(text.error())));
    return vyrn_actions::EncodedAction{std::string(type), std::move(*text)};
}

// The status key: the type, ":" and the operation as compact JSON (empty JSON part when the
// operation cannot be written).
template <DeviceLocalOperation Op>
std::string operation_status_key(std::string_view type, const Op& op) {
    std::string key(type);
    key += ':';
    if (auto text = operation_json(op)) key += *text;
    return key;
}
// The same under the operation's own type.
template <DeviceLocalOperation Op>
std::string operation_status_key(const Op& op) {
    return operation_status_key(operation_type_name<Op>(), op);
}

}  // namespace settings
