/*
 * Gives TimeDateOperation its encoded form. The describe overload lists three variants, each a
 * record with a single field, and wraps them in a codec. The encoder below turns an operation into
 * an action payload, and the explicit instantiations emit the shared JSON, decoding and
 * variant-name templates for this type.
 */
#include "sections/time_date/operation.h"

#include "operations/codec.h"

namespace settings::sections::time_date {

const OperationCodec<TimeDateOperation>& describe(records::tag<TimeDateOperation>) {
    using O = TimeDateOperation;
    // The strings are the names used in the encoded form, each field paired with the member it
    // fills. Renaming a C++ member is harmless, but changing a string alters the format.
    static const records::Tagged<O::Variant> tagged{
        "TimeDateOperation",
        records::struct_variant<O::SetAutomaticTime>(
            "SetAutomaticTime", records::lenient,
            {records::field("enabled", &O::SetAutomaticTime::enabled)}),
        records::struct_variant<O::SetTimezone>(
            "SetTimezone", records::lenient,
            {records::field("timezone", &O::SetTimezone::timezone)}),
        records::struct_variant<O::SetHourCycle>("SetHourCycle", records::lenient,
                                                 {records::field("h24", &O::SetHourCycle::h24)})};
    // Refers to the table above, so the order of the two statics matters.
    static const OperationCodec<O> codec(tagged);
    return codec;
}

vyrn_actions::EncodedAction encode_time_date_operation(const TimeDateOperation& op) {
    return encode_fixed_operation(op);
}

}  // namespace settings::sections::time_date

namespace settings {

template std::expected<std::string, std::string> operation_json<
    sections::time_date::TimeDateOperation>(const sections::time_date::TimeDateOperation&);
template std::expected<sections::time_date::TimeDateOperation, std::string>
    decode_operation<sections::time_date::TimeDateOperation>(std::string_view);
template std::string_view operation_variant_name<sections::time_date::TimeDateOperation>(
    const sections::time_date::TimeDateOperation&);

}  // namespace settings
