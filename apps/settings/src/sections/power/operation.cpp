/*
 * Gives PowerOperation its serialized form. A table ties each variant to a written name and its
 * named fields, describe() keeps one codec built from that table, and encode_power_operation
 * passes an operation to the shared encoder. The instantiations at the end produce the JSON,
 * decoding and variant-name templates for this one type.
 */
#include "sections/power/operation.h"

#include "operations/codec.h"

namespace settings::sections::power {

const OperationCodec<PowerOperation>& describe(records::tag<PowerOperation>) {
    using O = PowerOperation;
    // The quoted names are part of the written form and independent of the C++ identifiers:
    // renaming a member leaves the record as it was, while changing a string alters it.
    // SetSuspendTimeout carries two fields, profile and label; the other variants carry one.
    static const records::Tagged<O::Variant> tagged{
        "PowerOperation",
        records::struct_variant<O::SetChargeLimit>(
            "SetChargeLimit", records::lenient,
            {records::field("percent", &O::SetChargeLimit::percent)}),
        records::struct_variant<O::SetProfile>(
            "SetProfile", records::lenient, {records::field("profile", &O::SetProfile::profile)}),
        records::struct_variant<O::SetAutoSuspend>(
            "SetAutoSuspend", records::lenient,
            {records::field("enabled", &O::SetAutoSuspend::enabled)}),
        records::struct_variant<O::SetBlankTimeout>(
            "SetBlankTimeout", records::lenient,
            {records::field("label", &O::SetBlankTimeout::label)}),
        records::struct_variant<O::SetLockTimeout>(
            "SetLockTimeout", records::lenient,
            {records::field("label", &O::SetLockTimeout::label)}),
        records::struct_variant<O::SetSuspendTimeout>(
            "SetSuspendTimeout", records::lenient,
            {records::field("profile", &O::SetSuspendTimeout::profile),
             records::field("label", &O::SetSuspendTimeout::label)}),
        records::struct_variant<O::SetLidAction>(
            "SetLidAction", records::lenient, {records::field("action", &O::SetLidAction::action)}),
        records::struct_variant<O::SetPowerKeyAction>(
            "SetPowerKeyAction", records::lenient,
            {records::field("action", &O::SetPowerKeyAction::action)}),
        records::struct_variant<O::SetCriticalAction>(
            "SetCriticalAction", records::lenient,
            {records::field("action", &O::SetCriticalAction::action)})};
    // Built once, on the first call and after the table it is made from; static because a
    // reference to it is returned.
    static const OperationCodec<O> codec(tagged);
    return codec;
}

vyrn_actions::EncodedAction encode_power_operation(const PowerOperation& op) {
    return encode_fixed_operation(op);
}

}  // namespace settings::sections::power

namespace settings {

template std::expected<std::string, std::string> operation_json<sections::power::PowerOperation>(
    const sections::power::PowerOperation&);
template std::expected<sections::power::PowerOperation, std::string>
    decode_operation<sections::power::PowerOperation>(std::string_view);
template std::string_view operation_variant_name<sections::power::PowerOperation>(
    const sections::power::PowerOperation&);

}  // namespace settings
