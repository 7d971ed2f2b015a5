#pragma once
// What the Devices & Sync pane changes, without a window: the relay configuration edited in
// memory, the Continuity choices, the operations that change them and the document the
// privileged apply helper reads on its standard input.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sections/devices_sync/choices.h"
#include "sections/devices_sync/continuity.h"
#include "sections/devices_sync/operation.h"
#include "vyrn_relay_protocol/config.h"

namespace settings::sections::devices_sync {

using vyrn_relay_protocol::config::DeviceRole;
using vyrn_relay_protocol::config::RelayConfig;
using vyrn_relay_protocol::config::ReplicationPolicy;

// "Personal device", "Always-on server", "Available while active".
std::string_view role_label(DeviceRole role);
std::optional<DeviceRole> role_from_label(std::string_view label);
// "Workspace state", "On demand", "Full workspace copy".
std::optional<ReplicationPolicy::Kind> replication_from_label(std::string_view label);
// The first binding's policy; on demand without bindings.
ReplicationPolicy configured_replication(const RelayConfig& config);

// The apply document, compact: identity root, role, workspace ids, replication (a policy this
// program does not know goes as "on-demand") and the four services. The root must be an
// absolute path of valid UTF-8: the helper runs as root and resolves nothing itself.
std::expected<std::string, std::string> apply_document(const std::filesystem::path& identity_root,
                                                       const RelayConfig& config);

// What an accepted operation changed.
struct OperationEffect {
    bool structure_changed = false;   // the body must be rebuilt (a role to or from personal)
    bool continuity_changed = false;  // save the Continuity section
    bool needs_apply = false;         // hand the configuration to the apply helper
    bool refresh_now = false;         // look at the relay's state at the next sync
};

// Makes the change of `op` in memory. A refused operation changes nothing; its error is the text
// the operation status shows. Continuity switches record an audit entry at `now_secs` and are
// saved by the caller; they never need the privileged apply (the apply document carries no
// Continuity member).
std::expected<OperationEffect, std::string> apply_mesh_operation(
    RelayConfig& config, ContinuityPrivacy& continuity,
    const std::vector<LocalWorkspace>& local_workspaces, const DeviceMeshOperation& op,
    std::uint64_t now_secs);

}  // namespace settings::sections::devices_sync
