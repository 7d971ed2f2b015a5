#pragma once
// The Devices & Sync section's published resource (this device's role and replication, its
// relay services, one item per known workspace, "settings.device-mesh-workspace:<id>", and the
// continuity services), what it reads, and the bindings of the pane's controls to it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sections/devices_sync/operation.h"
#include "vyrn_actions/binding.h"
#include "vyrn_actions/resource.h"
#include "vyrn_relay_protocol/config.h"

namespace settings::sections::devices_sync {

// Takes the known workspaces from the kept read of the section's files (current_mesh_files).
vyrn_actions::Resource devices_sync_section_resource();

struct LocalWorkspace {
    std::uint64_t id = 0;
    std::string name;
};
// The workspaces of "vyrn/state.json" under the configuration directory, plus each workspace
// the relay configuration names and the file lacks ("Workspace <n>"), sorted by name then id.
std::vector<LocalWorkspace> load_local_workspaces(
    const vyrn_relay_protocol::config::RelayConfig& config);
// "vyrn/state.json" under the configuration directory.
std::filesystem::path local_workspaces_file();
std::optional<vyrn_actions::Resource> find_mesh_workspace_by_resource_id(
    std::vector<vyrn_actions::Resource> resources, std::uint64_t workspace);

// "value" titled "Whether this local service is enabled" -> DeviceMeshOperation::SetService.
// Contract ("device-local", "security", "device-mesh").
vyrn_actions::ActionSpec local_service_toggle_spec(std::string_view id, std::string_view title,
                                                   std::string_view service);
// "choice" titled "Device-local value" among three texts -> `variant` of the chosen text (empty
// when absent). Marked destructive when the id is "role".
vyrn_actions::ActionSpec device_local_choice_spec(
    std::string_view id, std::string_view title, std::vector<std::string> choices,
    std::function<DeviceMeshOperation(std::string)> variant);

// The section's bindings over one build of its resource: building it reads the workspaces, so
// a pane builds it once per layout and binds every control from it.
class DevicesSyncBindings {
  public:
    DevicesSyncBindings();
    std::optional<vyrn_actions::ActionBinding<bool>> toggle(std::string_view action_id) const;
    std::optional<vyrn_actions::ActionBinding<std::string>> choice(
        std::string_view action_id) const;
    std::optional<vyrn_actions::ActionBinding<bool>> workspace(std::uint64_t workspace) const;

  private:
    vyrn_actions::Resource resource_;
};

// The action of this id in the section resource, as the tree publishes it.
std::optional<vyrn_actions::ActionBinding<bool>> bind_devices_sync_toggle(
    std::string_view action_id);
std::optional<vyrn_actions::ActionBinding<std::string>> bind_devices_sync_choice(
    std::string_view action_id);
// "set-available" of "settings.device-mesh-workspace:<number>".
std::optional<vyrn_actions::ActionBinding<bool>> bind_workspace_availability(
    std::uint64_t workspace);

}  // namespace settings::sections::devices_sync
