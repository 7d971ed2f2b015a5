// The Devices & Sync section resource.

#include "sections/devices_sync/resources.h"

#include <gtest/gtest.h>

#include "resources_device_test_env.h"
#include "resources_test_util.h"

namespace {

using namespace device_resources_test;
using Json = vyrn_actions::Json;
using resources_test::own_call;
using settings::sections::devices_sync::DeviceMeshOperation;
using namespace settings::sections::devices_sync;
using settings::resources::encode_operation_or_empty;

// Checks the section resource built from a state file on disk: which actions and workspace
// children it lists, in what order, and which encoded operation each tested action yields for a
// given argument. The fixture's root stands in for the device's file system, so a test writes its
// state file there before it asks for the resource. The last test needs no files and compares the
// builders' payloads with directly encoded operations.
class DevicesSyncResource : public DeviceEnv {};

TEST_F(DevicesSyncResource, DevicesSyncChoicesServicesAndWorkspaces) {
    // Has to be written before the resource is built, because the call below takes no arguments
    // and finds the workspaces through the file. The list mixes a shared name, a missing id and a
    // missing name. The expected order is 7, 2, 5, 1: the fallback "Workspace" starts with a
    // capital, which sorts before "a", and ids 2 and 5 share "a" and fall back to their numbers.
    write_file(root() / "config" / "vyrn" / "state.json",
               R"({"workspaces":[{"id":1,"name":"b"},{"id":5,"name":"a"},{"id":2,"name":"a"},
                   {"name":"no id"},{"id":7}]})");
    const auto r = devices_sync_section_resource();
    EXPECT_EQ(r.id(), "settings.section:devices_sync");
    const auto ids = action_ids(r);
    // Fatal on purpose: taking the first six ids and the last one below is undefined on a shorter
    // list.
    ASSERT_EQ(ids.size(), 16u);
    EXPECT_EQ(std::vector<std::string>(ids.begin(), ids.begin() + 6),
              (std::vector<std::string>{"role", "replication", "inbound-relay", "remote-control",
                                        "app-serving", "compute"}));
    EXPECT_EQ(ids.back(), "continuity-app-continuations");
    EXPECT_TRUE(r.action("role")->is_destructive);
    EXPECT_FALSE(r.action("replication")->is_destructive);
    // The choice label travels unchanged in the payload; turning it into a role is left to the
    // code that applies the operation.
    EXPECT_EQ(payload(*r.action("role"), {{"choice", "Always-on server"}}),
              R"({"SetRole":{"role":"Always-on server"}})");
    EXPECT_EQ(payload(*r.action("remote-control"), {{"value", true}}),
              R"({"SetService":{"service":"remote_control_relay","enabled":true}})");
    EXPECT_EQ(payload(*r.action("continuity-wifi-settings"), {{"value", false}}),
              R"({"SetService":{"service":"continuity.wifi_settings","enabled":false}})");
    EXPECT_EQ(tags(*r.action("compute")),
              (std::vector<std::string>{"device-local", "security", "device-mesh"}));

    // Sorted by name, then number; an element without an id is skipped, one without a name is
    // "Workspace".
    EXPECT_EQ(child_ids(r),
              (std::vector<std::string>{
                  "settings.device-mesh-workspace:7", "settings.device-mesh-workspace:2",
                  "settings.device-mesh-workspace:5", "settings.device-mesh-workspace:1"}));
    const auto found = find_mesh_workspace_by_resource_id(r.children(), 7);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->title(), "Workspace");
    EXPECT_EQ(found->kind(), "settings.device-mesh-workspace");
    EXPECT_EQ(payload(*found->action("set-available"), {{"value", true}}),
              R"({"SetWorkspace":{"id":7,"enabled":true}})");
    EXPECT_EQ(tags(*found->action("set-available")),
              (std::vector<std::string>{"device-local", "device-mesh", "workspace"}));
    // 70 starts with the same digit as the existing 7, so a lookup that compared only the
    // beginning of the id would fail here.
    EXPECT_FALSE(find_mesh_workspace_by_resource_id(r.children(), 70).has_value());
}

TEST_F(DevicesSyncResource, WorkspacesFromTheRelayConfigurationAreAddedOnce) {
    vyrn_relay_protocol::config::RelayConfig config;
    // Two bindings carry the same id and no state entry is written here, so one workspace must
    // come out, named after its number.
    config.workspaces.resize(2);
    config.workspaces[0].workspace_id = 9;
    config.workspaces[1].workspace_id = 9;
    const auto list = load_local_workspaces(config);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "Workspace 9");
}

TEST(DevicesSyncSection, ChoiceAndServiceBuilders) {
    // Both specs share this function and the same choices, so the difference in is_destructive
    // below can only come from the id or title passed in.
    auto role_of = [](std::string t) {
        return DeviceMeshOperation{DeviceMeshOperation::SetRole{std::move(t)}};
    };
    auto role = device_local_choice_spec("role", "Set role", {"a", "b", "c"}, role_of);
    auto other =
        device_local_choice_spec("replication", "Set replication", {"a", "b", "c"}, role_of);
    EXPECT_TRUE(role.is_destructive);
    EXPECT_FALSE(other.is_destructive);
    EXPECT_EQ(own_call(role, Json{{"choice", "b"}}), encode_operation_or_empty(role_of("b")));
    ASSERT_TRUE(role.contract);
    EXPECT_EQ(role.contract->tags,
              (std::vector<std::string>{"device-local", "security", "device-mesh"}));

    auto service = local_service_toggle_spec("ssh", "Set SSH", "ssh");
    EXPECT_EQ(own_call(service, Json{{"value", true}}),
              encode_operation_or_empty(
                  DeviceMeshOperation{DeviceMeshOperation::SetService{"ssh", true}}));
    EXPECT_EQ(service.operation_type, "settings.device-mesh-operation");
}

}  // namespace
