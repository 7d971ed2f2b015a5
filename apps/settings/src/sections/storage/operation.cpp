/*
 * Gives StorageOperation its encoded form. The describe overload ties each of the four
 * payload-free variants to a name and wraps that table in a codec, and the explicit instantiations
 * at the end emit the shared JSON, decoding and variant-name templates for this one type.
 */
#include "sections/storage/operation.h"

#include "operations/codec.h"

namespace settings::sections::storage {

const OperationCodec<StorageOperation>& describe(records::tag<StorageOperation>) {
    using O = StorageOperation;
    static const records::Tagged<O::Variant> tagged{
        "StorageOperation", records::unit<O::CleanupCaches>("CleanupCaches"),
        records::unit<O::FreeSyncedFiles>("FreeSyncedFiles"),
        records::unit<O::OpenDisks>("OpenDisks"), records::unit<O::OpenBackups>("OpenBackups")};
    // Built from `tagged`, so it has to come second. Both are function statics, set up once on the
    // first call, which keeps the returned reference valid afterwards.
    static const OperationCodec<O> codec(tagged);
    return codec;
}

// No variant has a field to check, so the operation is not inspected.
OperationCheck validate_operation(const StorageOperation&) { return {}; }

}  // namespace settings::sections::storage

namespace settings {

template std::expected<std::string, std::string>
operation_json<sections::storage::StorageOperation>(const sections::storage::StorageOperation&);
template std::expected<sections::storage::StorageOperation, std::string>
    decode_operation<sections::storage::StorageOperation>(std::string_view);
template std::string_view operation_variant_name<sections::storage::StorageOperation>(
    const sections::storage::StorageOperation&);

}  // namespace settings
