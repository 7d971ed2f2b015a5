#pragma once
// The records codec of the operation enumerations, for the sources that describe them.
//
// A section's source defines `describe(records::tag<Op>)` for its enumerations and then
// instantiates operation_json, decode_operation and operation_variant_name for them, so the
// codec of each enumeration is compiled once, in its own section.

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "records/records.h"
#include "settings/operations/operation.h"

namespace settings {

// The records codec of an operation enumeration: the tagged form of its variant.
template <class Op>
class OperationCodec {
  public:
    explicit OperationCodec(const records::Tagged<typename Op::Variant>& tagged)
        : tagged_(tagged) {}
    records::Status read(const records::json& j, Op& out) const {
        return tagged_.read(j, out.value);
    }
    records::json write(const Op& op) const { return tagged_.write(op.value); }
    std::string description() const { return tagged_.description(); }
    const std::string& name_of(const Op& op) const { return tagged_.name_of(op.value); }

  private:
    const records::Tagged<typename Op::Variant>& tagged_;
};

template <Operation Op>
std::expected<std::string, std::string> operation_json(const Op& op) {
    auto text = records::encode_text(op);
    if (!text) return std::unexpected(std::move(text.error().message));
    return std::move(*text);
}

template <Operation Op>
std::string_view operation_variant_name(const Op& op) {
    return describe(records::tag<Op>{}).name_of(op);
}

template <Operation Op>
std::expected<Op, std::string> decode_operation(std::string_view payload) {
    auto op = records::decode<Op>(payload);
    if (!op) return std::unexpected(std::move(op.error().message));
    return std::move(*op);
}

// The encoded action under the enumeration's own type; a payload that cannot be written
// becomes an empty payload.
template <Operation Op>
vyrn_actions::EncodedAction encode_fixed_operation(const Op& op) {
    constexpr std::string_view type = OperationTraits<Op>::type_name;
    auto text = operation_json(op);
    return vyrn_actions::EncodedAction{std::string(type), text ? std::move(*text) : std::string()};
}

}  // namespace settings
