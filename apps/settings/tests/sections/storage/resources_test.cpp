// The Storage section resource.

#include "sections/storage/resources.h"

#include <gtest/gtest.h>

#include "resources_device_test_env.h"

namespace {

using namespace device_resources_test;

// Checks what the Storage section resource offers its callers: the ids and order of its actions,
// which are destructive, and a sample payload and tag list.
class StorageResource : public DeviceEnv {};

TEST_F(StorageResource, StorageCommands) {
    const auto r = settings::sections::storage::storage_section_resource();
    EXPECT_EQ(action_ids(r), (std::vector<std::string>{"cleanup-caches", "free-synced-files",
                                                       "open-disks", "open-backups"}));
    EXPECT_TRUE(r.action("cleanup-caches")->is_destructive);
    EXPECT_TRUE(r.action("free-synced-files")->is_destructive);
    EXPECT_FALSE(r.action("open-disks")->is_destructive);
    // An operation without arguments is a bare JSON string, quotes included, not an object.
    EXPECT_EQ(payload(*r.action("open-backups")), R"("OpenBackups")");
    EXPECT_EQ(tags(*r.action("open-disks")), (std::vector<std::string>{"device-local", "storage"}));
}

}  // namespace
