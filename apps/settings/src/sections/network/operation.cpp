/*
 * Maps NetworkOperation to and from its serialized form. One static table pairs each variant with
 * its wire name and fields, a codec is built over that table, and the explicit instantiations at
 * the end produce the shared encode, decode and variant-name functions for this type.
 */
#include "sections/network/operation.h"

#include "operations/codec.h"

namespace settings::sections::network {

const OperationCodec<NetworkOperation>& describe(records::tag<NetworkOperation>) {
    using O = NetworkOperation;
    // Built once, on the first call. A variant added to NetworkOperation needs its entry here, and
    // renaming a string changes the serialized form that callers have to send.
    static const records::Tagged<O::Variant> tagged{
        "NetworkOperation",
        records::unit<O::Refresh>("Refresh"),
        records::struct_variant<O::SetWifiEnabled>(
            "SetWifiEnabled", records::lenient,
            {records::field("enabled", &O::SetWifiEnabled::enabled)}),
        records::struct_variant<O::SetWiredEnabled>(
            "SetWiredEnabled", records::lenient,
            {records::field("enabled", &O::SetWiredEnabled::enabled)}),
        records::struct_variant<O::SetAirplaneMode>(
            "SetAirplaneMode", records::lenient,
            {records::field("enabled", &O::SetAirplaneMode::enabled)}),
        records::struct_variant<O::SetHotspot>(
            "SetHotspot", records::lenient, {records::field("enabled", &O::SetHotspot::enabled)}),
        records::struct_variant<O::SetMobileBroadband>(
            "SetMobileBroadband", records::lenient,
            {records::field("enabled", &O::SetMobileBroadband::enabled)}),
        records::unit<O::RunDiagnostics>("RunDiagnostics")};
    // Declared after the table it is built from: function statics are constructed in this order
    // and destroyed in reverse, so the table outlives the codec.
    static const OperationCodec<O> codec(tagged);
    return codec;
}

}  // namespace settings::sections::network

namespace settings {

template std::expected<std::string, std::string>
operation_json<sections::network::NetworkOperation>(const sections::network::NetworkOperation&);
template std::expected<sections::network::NetworkOperation, std::string>
    decode_operation<sections::network::NetworkOperation>(std::string_view);
template std::string_view operation_variant_name<sections::network::NetworkOperation>(
    const sections::network::NetworkOperation&);

}  // namespace settings
