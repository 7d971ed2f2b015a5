/*
 * Gives DeviceMeshOperation its encoded form. describe() builds one table that ties the variant
 * and field names to the C++ members and wraps it in a codec. The template instantiations at the
 * end provide the JSON, decoding and variant-name functions for this type.
 */
#include "sections/devices_sync/operation.h"

#include "operations/codec.h"

namespace settings::sections::devices_sync {

const OperationCodec<DeviceMeshOperation>& describe(records::tag<DeviceMeshOperation>) {
    using O = DeviceMeshOperation;
    // The quoted names are separate from the C++ members, so renaming a member leaves the encoding
    // alone, while changing a string changes it.
    static const records::Tagged<O::Variant> tagged{
        "DeviceMeshOperation",
        records::struct_variant<O::SetRole>("SetRole", records::lenient,
                                            {records::field("role", &O::SetRole::role)}),
        records::struct_variant<O::SetReplication>(
            "SetReplication", records::lenient,
            {records::field("replication", &O::SetReplication::replication)}),
        records::struct_variant<O::SetService>(
            "SetService", records::lenient,
            {records::field("service", &O::SetService::service),
             records::field("enabled", &O::SetService::enabled)}),
        records::struct_variant<O::SetWorkspace>(
            "SetWorkspace", records::lenient,
            {records::field("id", &O::SetWorkspace::id),
             records::field("enabled", &O::SetWorkspace::enabled)})};
    // Both objects are static, so they are built once, on the first call, and the returned
    // reference stays valid.
    static const OperationCodec<O> codec(tagged);
    return codec;
}

vyrn_actions::EncodedAction encode_device_mesh_operation(const DeviceMeshOperation& op) {
    return encode_fixed_operation(op);
}

OperationCheck validate_operation(const DeviceMeshOperation&) { return {}; }

}  // namespace settings::sections::devices_sync

namespace settings {

using sections::devices_sync::DeviceMeshOperation;

// Instantiated here so that other sources can link to these functions without compiling the
// template bodies.
template std::expected<std::string, std::string> operation_json<DeviceMeshOperation>(
    const DeviceMeshOperation&);
template std::expected<DeviceMeshOperation, std::string> decode_operation<DeviceMeshOperation>(
    std::string_view);
template std::string_view operation_variant_name<DeviceMeshOperation>(const DeviceMeshOperation&);

}  // namespace settings
