/*
 * Ties each variant of BluetoothOperation to its serialized name and payload field, and wraps that
 * table in a codec that describe hands out. SetPowered carries a flag, the four device operations
 * carry a path, and the two unit variants carry nothing.
 */
#include "sections/bluetooth/operation.h"

#include "operations/codec.h"

namespace settings::sections::bluetooth {

const OperationCodec<BluetoothOperation>& describe(records::tag<BluetoothOperation>) {
    using O = BluetoothOperation;
    // Both statics are built once, on the first call, and live until the program ends, so the
    // returned reference stays valid. The strings are the names in the record form; they are
    // independent of the C++ names, so changing one changes what gets written and accepted.
    static const records::Tagged<O::Variant> tagged{
        "BluetoothOperation",
        records::struct_variant<O::SetPowered>(
            "SetPowered", records::lenient, {records::field("enabled", &O::SetPowered::enabled)}),
        records::unit<O::StartScan>("StartScan"),
        records::unit<O::Refresh>("Refresh"),
        records::struct_variant<O::Pair>("Pair", records::lenient,
                                         {records::field("path", &O::Pair::path)}),
        records::struct_variant<O::Connect>("Connect", records::lenient,
                                            {records::field("path", &O::Connect::path)}),
        records::struct_variant<O::Disconnect>("Disconnect", records::lenient,
                                               {records::field("path", &O::Disconnect::path)}),
        records::struct_variant<O::Forget>("Forget", records::lenient,
                                           {records::field("path", &O::Forget::path)})};
    static const OperationCodec<O> codec(tagged);
    return codec;
}

}  // namespace settings::sections::bluetooth

namespace settings {

// An explicit instantiation needs the template's definition visible here.
template std::expected<std::string, std::string> operation_json<
    sections::bluetooth::BluetoothOperation>(const sections::bluetooth::BluetoothOperation&);
template std::expected<sections::bluetooth::BluetoothOperation, std::string>
    decode_operation<sections::bluetooth::BluetoothOperation>(std::string_view);
template std::string_view operation_variant_name<sections::bluetooth::BluetoothOperation>(
    const sections::bluetooth::BluetoothOperation&);

}  // namespace settings
