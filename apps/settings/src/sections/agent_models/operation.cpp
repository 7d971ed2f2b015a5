/*
 * Defines how the two operation types are written as and read from JSON. Each describe() overload
 * builds a table that pairs a variant struct with its name and its fields, then wraps that table
 * in a codec. The explicit instantiations at the end emit the encoder, the decoder and the
 * variant-name lookup for both types in this source file. A new variant needs an entry in its
 * table here as well as its struct in the header.
 */
#include "sections/agent_models/operation.h"

#include "operations/codec.h"

namespace settings::sections::agent_models {

// The tag argument only picks the overload; its value is not used. Both objects are function-local
// statics, so they are built once on the first call, even with several threads calling, and the
// returned reference stays valid until program exit.
const OperationCodec<AgentModelOperation>& describe(records::tag<AgentModelOperation>) {
    using O = AgentModelOperation;
    // The quoted names are separate from the C++ identifiers: renaming a struct or member leaves
    // the encoded form alone, while editing a string changes it. StageAccelerator has no fields,
    // so it is a unit entry.
    static const records::Tagged<O::Variant> tagged{
        "AgentModelOperation",
        records::unit<O::StageAccelerator>("StageAccelerator"),
        records::struct_variant<O::Install>("Install", records::lenient,
                                            {records::field("id", &O::Install::id),
                                             records::field("revision", &O::Install::revision)}),
        records::struct_variant<O::Start>("Start", records::lenient,
                                          {records::field("id", &O::Start::id)}),
        records::struct_variant<O::Stop>("Stop", records::lenient,
                                         {records::field("id", &O::Stop::id)}),
        records::struct_variant<O::Retry>(
            "Retry", records::lenient,
            {records::field("id", &O::Retry::id), records::field("revision", &O::Retry::revision)}),
        records::struct_variant<O::Remove>("Remove", records::lenient,
                                           {records::field("id", &O::Remove::id)})};
    // Must follow the table it is built from. Statics are destroyed in reverse order, so the codec
    // goes before the table.
    static const OperationCodec<O> codec(tagged);
    return codec;
}

const OperationCodec<AgentProviderOperation>& describe(records::tag<AgentProviderOperation>) {
    using O = AgentProviderOperation;
    // Add carries just a protocol, while the other five variants name their provider by id.
    static const records::Tagged<O::Variant> tagged{
        "AgentProviderOperation",
        records::struct_variant<O::Add>("Add", records::lenient,
                                        {records::field("protocol", &O::Add::protocol)}),
        records::struct_variant<O::SetProtocol>(
            "SetProtocol", records::lenient,
            {records::field("id", &O::SetProtocol::id),
             records::field("protocol", &O::SetProtocol::protocol)}),
        records::struct_variant<O::SetEnabled>(
            "SetEnabled", records::lenient,
            {records::field("id", &O::SetEnabled::id),
             records::field("enabled", &O::SetEnabled::enabled)}),
        records::struct_variant<O::Remove>("Remove", records::lenient,
                                           {records::field("id", &O::Remove::id)}),
        records::struct_variant<O::SetDefault>("SetDefault", records::lenient,
                                               {records::field("id", &O::SetDefault::id)}),
        records::struct_variant<O::SetDetails>(
            "SetDetails", records::lenient,
            {records::field("id", &O::SetDetails::id),
             records::field("label", &O::SetDetails::label),
             records::field("endpoint", &O::SetDetails::endpoint),
             records::field("model", &O::SetDetails::model)})};
    static const OperationCodec<O> codec(tagged);
    return codec;
}

// Ignores its argument and gives the same default result for every variant, so an unknown id is
// not refused at this point.
OperationCheck validate_operation(const AgentModelOperation&) { return {}; }

}  // namespace settings::sections::agent_models

namespace settings {

using sections::agent_models::AgentModelOperation;
using sections::agent_models::AgentProviderOperation;

// Explicit instantiation has to happen in the namespace that encloses the templates, hence the
// return to settings here. Each operation type needs its own three lines.
template std::expected<std::string, std::string> operation_json<AgentModelOperation>(
    const AgentModelOperation&);
template std::expected<AgentModelOperation, std::string> decode_operation<AgentModelOperation>(
    std::string_view);
template std::string_view operation_variant_name<AgentModelOperation>(const AgentModelOperation&);
template std::expected<std::string, std::string> operation_json<AgentProviderOperation>(
    const AgentProviderOperation&);
template std::expected<AgentProviderOperation, std::string>
    decode_operation<AgentProviderOperation>(std::string_view);
template std::string_view operation_variant_name<AgentProviderOperation>(
    const AgentProviderOperation&);

}  // namespace settings
