/*
 * Gives UpdateOperation its written form. A single tagged table lists each variant's name and
 * fields, describe() wraps that table in a codec, and the explicit instantiations at the end emit
 * the JSON, decoding and variant-name functions for this type.
 */
#include "sections/updates/operation.h"

#include "operations/codec.h"

namespace settings::sections::updates {

// Both statics are built on the first call and live until the program ends, so the returned
// reference stays valid. The codec is built from `tagged`, which is why the table comes first.
const OperationCodec<UpdateOperation>& describe(records::tag<UpdateOperation>) {
    using O = UpdateOperation;
    static const records::Tagged<O::Variant> tagged{
        "UpdateOperation",
        records::unit<O::Check>("Check"),
        records::unit<O::Restart>("Restart"),
        records::unit<O::ReviewRollback>("ReviewRollback"),
        records::unit<O::Rollback>("Rollback"),
        records::unit<O::RefreshFirmware>("RefreshFirmware"),
        records::unit<O::InstallFirmware>("InstallFirmware"),
        records::struct_variant<O::SetAutomatic>(
            "SetAutomatic", records::lenient,
            {records::field("enabled", &O::SetAutomatic::enabled)}),
        records::struct_variant<O::SetSchedule>(
            "SetSchedule", records::lenient,
            {records::field("schedule", &O::SetSchedule::schedule)}),
        records::struct_variant<O::SetMetered>(
            "SetMetered", records::lenient, {records::field("allowed", &O::SetMetered::allowed)})};
    // Needs the table above to be complete: the codec knows a variant by its entry there.
    static const OperationCodec<O> codec(tagged);
    return codec;
}

vyrn_actions::EncodedAction encode_update_operation(const UpdateOperation& op) {
    return encode_fixed_operation(op);
}

}  // namespace settings::sections::updates

namespace settings {

// An explicit instantiation needs the template's definition in view; it gives files that see only
// the declaration something to link against.
template std::expected<std::string, std::string> operation_json<sections::updates::UpdateOperation>(
    const sections::updates::UpdateOperation&);
template std::expected<sections::updates::UpdateOperation, std::string>
    decode_operation<sections::updates::UpdateOperation>(std::string_view);
template std::string_view operation_variant_name<sections::updates::UpdateOperation>(
    const sections::updates::UpdateOperation&);

}  // namespace settings
