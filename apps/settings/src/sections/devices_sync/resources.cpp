// The Devices & Sync section: this device's role and replication, its relay services, one item
// per known workspace and the continuity services.
#include "sections/devices_sync/resources.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "resources/device_common.h"
#include "sections/devices_sync/refresh.h"

namespace settings::sections::devices_sync {

using namespace device_sections;

// Builds the section from the top down: the role and replication choices, four relay services, one
// child per known workspace, then the continuity switches. Each action carries a closure that
// turns the user's input into a DeviceMeshOperation; nothing is changed here. Each with_ call
// consumes the resource and returns the new one, so its result has to be assigned back before `r`
// is used again.
vyrn_actions::Resource devices_sync_section_resource() {
    Resource r("settings.section:devices_sync", "settings.section", "Devices & Sync");
    r = std::move(r)
            .with_action(device_local_choice_spec(
                "role", "Set device role on this device",
                {"Personal device", "Available while active", "Always-on server"},
                [](std::string text) {
                    // The text goes through unchecked. role_from_label accepts it only when it
                    // equals a label of its table, so the choices above and that table must be
                    // changed together.
                    return DeviceMeshOperation(DeviceMeshOperation::SetRole{std::move(text)});
                }))
            .with_action(device_local_choice_spec(
                "replication", "Set local replication policy",
                {"On demand", "Workspace state", "Full workspace copy"},
                [](std::string text) {
                    // As with the role, the chosen text is matched later, by
                    // replication_from_label, and must stay equal to the label used there.
                    return DeviceMeshOperation(
                        DeviceMeshOperation::SetReplication{std::move(text)});
                }))
            .with_action(
                local_service_toggle_spec("inbound-relay", "Set inbound relay", "inbound_relay"))
            .with_action(local_service_toggle_spec("remote-control", "Set remote-control relay",
                                                   "remote_control_relay"))
            .with_action(local_service_toggle_spec("app-serving", "Set app serving", "app_serving"))
            .with_action(local_service_toggle_spec("compute", "Set remote compute", "compute"));

    // On the window's thread a read not yet kept gives none; a request of another program waits
    // for it (see panes::LiveSnapshot).
    const auto files = current_mesh_files();
    // Without a read the list is empty, and the section is still published with its device-wide
    // actions but no workspace children.
    const auto workspaces = files ? files->workspaces : std::vector<LocalWorkspace>{};
    // Workspaces past kMaxItems get no child, so DevicesSyncBindings::workspace finds nothing for
    // them. The list comes sorted by name and then id, so the ones left out are the last in that
    // order.
    const std::size_t n = std::min(workspaces.size(), kMaxItems);
    for (std::size_t i = 0; i < n; ++i) {
        // Copied out so the closure below holds a plain number. A reference into `workspaces`
        // would dangle once this function returns.
        const std::uint64_t id = workspaces[i].id;
        // Workspace 7 becomes "settings.device-mesh-workspace:7". DevicesSyncBindings::workspace
        // builds the same text to find the child, so both must keep one form.
        Resource child("settings.device-mesh-workspace:" + std::to_string(id),
                       "settings.device-mesh-workspace", workspaces[i].name);
        child = std::move(child).with_action(switch_action<DeviceMeshOperation>(
            "set-available", "Set availability on this device",
            [id](bool on) {
                return DeviceMeshOperation::SetWorkspace{id, on};
            },
            {"device-local", "device-mesh", "workspace"},
            "Whether this workspace is available on this device"));
        r = std::move(r).with_child(std::move(child));
    }

    // Action id and title. Row i belongs to keys[i] below, and the loop takes its bound from this
    // array alone, so a new service needs an entry at the same position in both.
    const std::pair<const char*, const char*> continuity[] = {
        {"continuity-enabled", "Continuity on this device"},
        {"continuity-clipboard", "Continuity clipboard"},
        {"continuity-notifications", "Continuity notifications"},
        {"continuity-wifi-settings", "Continuity Wi-Fi and settings"},
        {"continuity-media", "Continuity media"},
        {"continuity-display-input", "Continuity display and input"},
        {"continuity-file-transfer", "Continuity file transfer"},
        {"continuity-realtime-sessions", "Continuity realtime sessions"},
        {"continuity-typed-gamepad", "Continuity typed gamepad forwarding"},
        {"continuity-app-continuations", "Continuity app continuations"},
    };
    const char* keys[] = {
        "device_mesh.continuity.enabled",       "device_mesh.continuity.clipboard",
        "device_mesh.continuity.notifications", "device_mesh.continuity.wifi_settings",
        "device_mesh.continuity.media",         "device_mesh.continuity.display_input",
        "device_mesh.continuity.file_transfer", "device_mesh.continuity.realtime_sessions",
        "device_mesh.continuity.typed_gamepad", "device_mesh.continuity.app_continuations"};
    for (std::size_t i = 0; i < std::size(continuity); ++i) {
        std::string_view service = keys[i];
        // Turns the settings document's key into the service name the operation expects:
        // "device_mesh.continuity.media" becomes "continuity.media". apply_mesh_operation
        // recognises these switches by the "continuity." that remains.
        if (service.starts_with("device_mesh."))
            service.remove_prefix(std::string_view("device_mesh.").size());
        r = std::move(r).with_action(
            local_service_toggle_spec(continuity[i].first, continuity[i].second, service));
    }
    return r;
}

// The closure keeps its own copy of `service`, since the action can run long after the caller's
// view has ended. The switch is read when the action runs, not when the spec is built.
ActionSpec local_service_toggle_spec(std::string_view id, std::string_view title,
                                     std::string_view service) {
    return resources::operation_spec<DeviceMeshOperation>(
        id, title, "On or off on this device",
        {resources::switch_param("Whether this local service is enabled")},
        {"device-local", "security", "device-mesh"},
        [service = std::string(service)](const ActionArgs& args) {
            return DeviceMeshOperation{
                DeviceMeshOperation::SetService{service, resources::read_switch(args)}};
        });
}

ActionSpec device_local_choice_spec(std::string_view id, std::string_view title,
                                    std::vector<std::string> choices,
                                    std::function<DeviceMeshOperation(std::string)> variant) {
    ActionSpec spec = resources::operation_spec<DeviceMeshOperation>(
        id, title, "Choose a value",
        {resources::choice_param("Device-local value", std::move(choices))},
        {"device-local", "security", "device-mesh"},
        [variant = std::move(variant)](const ActionArgs& args) {
            // A missing argument arrives as empty text and is passed on. For the role it matches
            // no label, so the operation is refused there and not here.
            return variant(resources::read_text(args));
        });
    // Changing the device's role in the mesh can cut it off from the others.
    if (id == "role") spec = std::move(spec).destructive();
    return spec;
}

// Takes the resource once and keeps it. Workspaces that appear or go afterwards are not seen until
// a new object is made.
DevicesSyncBindings::DevicesSyncBindings()
    : resource_(resources::stored_section_resource(Section::DevicesSync)) {}

std::optional<resources::BoolBinding> DevicesSyncBindings::toggle(
    std::string_view action_id) const {
    // Searches the section's own actions. The switches of single workspaces sit on child resources
    // and are reached through workspace().
    return bind_switch_action(resource_, action_id);
}

std::optional<resources::TextBinding> DevicesSyncBindings::choice(
    std::string_view action_id) const {
    return resources::bind_choice_action(resource_, action_id);
}

std::optional<resources::BoolBinding> DevicesSyncBindings::workspace(
    std::uint64_t workspace) const {
    const Resource* item = resources::find_child(
        resource_, "settings.device-mesh-workspace:" + std::to_string(workspace));
    // None when the stored resource has no child for this workspace, for instance when it was
    // unknown at the build or fell past the item limit.
    if (!item) return std::nullopt;
    return bind_switch_action(*item, "set-available");
}

std::optional<resources::BoolBinding> bind_devices_sync_toggle(std::string_view action_id) {
    // Builds the whole section for a single binding, as the two functions below do. Code that
    // binds several controls should hold one DevicesSyncBindings and ask it for each.
    return DevicesSyncBindings().toggle(action_id);
}

std::optional<resources::TextBinding> bind_devices_sync_choice(std::string_view action_id) {
    return DevicesSyncBindings().choice(action_id);
}

std::optional<resources::BoolBinding> bind_workspace_availability(std::uint64_t workspace) {
    return DevicesSyncBindings().workspace(workspace);
}

}  // namespace settings::sections::devices_sync
