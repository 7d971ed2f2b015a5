#include "sections/storage/operation.h"

#include "operations/codec.h"

namespace settings {

const OperationCodec<StorageOperation>& describe(records::tag<StorageOperation>) {
    using O = StorageOperation;
    static const records::Tagged<O::Variant> tagged{
        "StorageOperation", records::unit<O::CleanupCaches>("CleanupCaches"),
        records::unit<O::FreeSyncedFiles>("FreeSyncedFiles"),
        records::unit<O::OpenDisks>("OpenDisks"), records::unit<O::OpenBackups>("OpenBackups")};
    static const OperationCodec<O> codec(tagged);
    return codec;
}

template std::expected<std::string, std::string> operation_json<StorageOperation>(
    const StorageOperation&);
template std::expected<StorageOperation, std::string> decode_operation<StorageOperation>(
    std::string_view);
template std::string_view operation_variant_name<StorageOperation>(const StorageOperation&);

OperationCheck validate_operation(const StorageOperation&) { return {}; }

}  // namespace settings
