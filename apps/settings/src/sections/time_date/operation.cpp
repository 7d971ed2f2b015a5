#include "sections/time_date/operation.h"

#include "operations/codec.h"

namespace settings {

const OperationCodec<TimeDateOperation>& describe(records::tag<TimeDateOperation>) {
    using O = TimeDateOperation;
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
    static const OperationCodec<O> codec(tagged);
    return codec;
}

template std::expected<std::string, std::string> operation_json<TimeDateOperation>(
    const TimeDateOperation&);
template std::expected<TimeDateOperation, std::string> decode_operation<TimeDateOperation>(
    std::string_view);
template std::string_view operation_variant_name<TimeDateOperation>(const TimeDateOperation&);

vyrn_actions::EncodedAction encode_time_date_operation(const TimeDateOperation& op) {
    return encode_fixed_operation(op);
}

}  // namespace settings
