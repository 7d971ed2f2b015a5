// The Storage section: the clean-up commands and the disk and backup tools.
#include "sections/storage/resources.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "resources/device_common.h"
#include "sections/storage/operation.h"

namespace settings::sections::storage {

using namespace device_sections;

// Builds a new resource on each call. Every action carries a complete StorageOperation, since the
// variants have no fields for a caller to fill in.
vyrn_actions::Resource storage_section_resource() {
    Resource r("settings.section:storage", "settings.section", "Storage");
    // One tag list serves all four actions.
    const std::vector<std::string> tags{"device-local", "storage"};
    using S = StorageOperation;
    // The two actions that remove data are wrapped in destructive().
    add(r, destructive(fixed_action("cleanup-caches", "Clean application caches",
                                    StorageOperation(S::CleanupCaches{}), true, tags)));
    add(r, destructive(fixed_action("free-synced-files", "Free downloaded synced files",
                                    StorageOperation(S::FreeSyncedFiles{}), true, tags)));
    // Opening a tool removes nothing, so this action and the next go in without the destructive()
    // wrapper.
    add(r, fixed_action("open-disks", "Open Disks", StorageOperation(S::OpenDisks{}), true, tags));
    add(r, fixed_action("open-backups", "Open Backups", StorageOperation(S::OpenBackups{}), true,
                        tags));
    return r;
}

}  // namespace settings::sections::storage
