#pragma once
// The operations of the Storage section.

#include <string>

#include "settings/operations/operation.h"
#include "settings/operations/validation.h"

namespace settings::sections::storage {

// The variants of StorageOperation.
namespace storage_operation {
struct CleanupCaches {
    friend bool operator==(const CleanupCaches&, const CleanupCaches&) = default;
};
struct FreeSyncedFiles {
    friend bool operator==(const FreeSyncedFiles&, const FreeSyncedFiles&) = default;
};
struct OpenDisks {
    friend bool operator==(const OpenDisks&, const OpenDisks&) = default;
};
struct OpenBackups {
    friend bool operator==(const OpenBackups&, const OpenBackups&) = default;
};
}  // namespace storage_operation

// Carried under "settings.storage-operation".
struct StorageOperation
    : OperationOf<storage_operation::CleanupCaches, storage_operation::FreeSyncedFiles,
                  storage_operation::OpenDisks, storage_operation::OpenBackups> {
    using OperationOf::OperationOf;
    using CleanupCaches = storage_operation::CleanupCaches;
    using FreeSyncedFiles = storage_operation::FreeSyncedFiles;
    using OpenDisks = storage_operation::OpenDisks;
    using OpenBackups = storage_operation::OpenBackups;
};

// Checks against the live device before the operation is handed to its pane; the
// error is the refusal text.
OperationCheck validate_operation(const StorageOperation& op);

}  // namespace settings::sections::storage

namespace settings {

template <>
struct OperationTraits<sections::storage::StorageOperation> {
    static constexpr std::string_view type_name = "settings.storage-operation";
    static constexpr bool has_status_key = true;
};

}  // namespace settings
