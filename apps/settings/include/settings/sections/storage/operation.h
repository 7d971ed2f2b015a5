#pragma once
// The operations of the Storage section.

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "settings/operations/operation.h"
#include "settings/operations/validation.h"

namespace settings {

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
struct StorageOperation {
    using CleanupCaches = storage_operation::CleanupCaches;
    using FreeSyncedFiles = storage_operation::FreeSyncedFiles;
    using OpenDisks = storage_operation::OpenDisks;
    using OpenBackups = storage_operation::OpenBackups;
    using Variant = std::variant<CleanupCaches, FreeSyncedFiles, OpenDisks, OpenBackups>;
    Variant value;

    StorageOperation() = default;
    template <class V>
    requires(!std::is_same_v<std::remove_cvref_t<V>, StorageOperation> &&
             std::is_constructible_v<Variant, V&&>) StorageOperation(V&& v)
        : value(std::forward<V>(v)) {}
    friend bool operator==(const StorageOperation&, const StorageOperation&) = default;
};

template <>
struct OperationTraits<StorageOperation> {
    static constexpr std::string_view type_name = "settings.storage-operation";
    static constexpr bool has_status_key = true;
};

// Checks against the live device before the operation is handed to its pane; the
// error is the refusal text.
OperationCheck validate_operation(const StorageOperation& op);

}  // namespace settings
