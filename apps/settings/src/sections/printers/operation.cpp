/*
 * Gives the Printers operations their serialized form: one table ties each variant to a name and
 * to the members that travel with it, and the codec is built from that table. The explicit
 * instantiations at the end emit the shared encode, decode and variant-name templates for
 * PrinterOperation here, so other sources can link to them.
 */
#include "sections/printers/operation.h"

#include "operations/codec.h"

namespace settings::sections::printers {

const OperationCodec<PrinterOperation>& describe(records::tag<PrinterOperation>) {
    using O = PrinterOperation;
    // A variant is described here by its name string and member pointers, so renaming a string
    // changes the serialized form even though the C++ type stays the same.
    static const records::Tagged<O::Variant> tagged{
        "PrinterOperation",
        records::unit<O::Refresh>("Refresh"),
        records::unit<O::Discover>("Discover"),
        records::struct_variant<O::SetDefault>("SetDefault", records::lenient,
                                               {records::field("name", &O::SetDefault::name)}),
        records::struct_variant<O::SetEnabled>(
            "SetEnabled", records::lenient,
            {records::field("name", &O::SetEnabled::name),
             records::field("enabled", &O::SetEnabled::enabled)}),
        records::struct_variant<O::Remove>("Remove", records::lenient,
                                           {records::field("name", &O::Remove::name)}),
        records::struct_variant<O::CancelJob>("CancelJob", records::lenient,
                                              {records::field("id", &O::CancelJob::id)}),
        records::struct_variant<O::RetryJob>("RetryJob", records::lenient,
                                             {records::field("id", &O::RetryJob::id)})};
    // Built from the table above, so it has to come after it. Both are function statics: they are
    // initialized once, on the first call, and the returned reference stays valid between calls.
    static const OperationCodec<O> codec(tagged);
    return codec;
}

}  // namespace settings::sections::printers

namespace settings {

template std::expected<std::string, std::string>
operation_json<sections::printers::PrinterOperation>(const sections::printers::PrinterOperation&);
template std::expected<sections::printers::PrinterOperation, std::string>
    decode_operation<sections::printers::PrinterOperation>(std::string_view);
template std::string_view operation_variant_name<sections::printers::PrinterOperation>(
    const sections::printers::PrinterOperation&);

}  // namespace settings
