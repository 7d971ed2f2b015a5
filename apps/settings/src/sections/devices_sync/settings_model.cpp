// The Devices & Sync operations on the in-memory relay configuration and Continuity choices,
// and the apply document.
#include "sections/devices_sync/settings_model.h"

#include <algorithm>
#include <variant>

#include "records/records.h"

namespace settings::sections::devices_sync {

namespace {

using Kind = ReplicationPolicy::Kind;

// One table serves both directions, so a label shown for a role is also the label accepted for it.
struct RoleName {
    DeviceRole role;
    std::string_view label;
};
// The first entry is also what role_label falls back on, so the order matters. The labels must
// equal the choices offered by the section's "role" action.
constexpr RoleName kRoles[] = {
    {DeviceRole::Interactive, "Personal device"},
    {DeviceRole::AlwaysOn, "Always-on server"},
    {DeviceRole::Hybrid, "Available while active"},
};

// The apply document names a policy as the relay configuration does; one this program does not
// know goes as on demand, which is how it is shown.
std::string document_replication(const ReplicationPolicy& policy) {
    // Only the document's text is replaced. The configuration in memory keeps the unknown policy
    // as it was read.
    return policy.kind == Kind::Other ? ReplicationPolicy{}.text() : policy.text();
}

}  // namespace

std::string_view role_label(DeviceRole role) {
    for (const auto& r : kRoles)
        if (r.role == role) return r.label;
    return kRoles[0].label;
}

// The match is exact, case and spaces included. Other text gives none, which apply_mesh_operation
// turns into a refusal.
std::optional<DeviceRole> role_from_label(std::string_view label) {
    for (const auto& r : kRoles)
        if (r.label == label) return r.role;
    return std::nullopt;
}

std::optional<Kind> replication_from_label(std::string_view label) {
    // Compares with the text replication_label gives for each kind, so the labels are not written
    // out a second time here. Kind::Other is not tried, so an unknown policy can be shown but not
    // chosen.
    for (auto kind : {Kind::WorkspaceOnly, Kind::OnDemand, Kind::Full})
        if (replication_label(ReplicationPolicy{kind, {}}) == label) return kind;
    return std::nullopt;
}

ReplicationPolicy configured_replication(const RelayConfig& config) {
    // One policy stands for the whole device. SetReplication gives all bindings the same one, but
    // enabling a single workspace adds it as on demand, so later bindings can differ from the
    // first.
    return config.workspaces.empty() ? ReplicationPolicy{} : config.workspaces.front().replication;
}

std::expected<std::string, std::string> apply_document(const std::filesystem::path& identity_root,
                                                       const RelayConfig& config) {
    if (!identity_root.is_absolute()) return std::unexpected("the identity root is not set");
    // Made an array from the start, so a configuration without workspaces still sends a list.
    // Bindings for workspaces 3 and 8 give [3,8].
    records::json ids = records::json::array();
    for (const auto& b : config.workspaces) ids.push_back(b.workspace_id);
    // Carries the full state and not the one change, so the helper needs no earlier document.
    // home_peer, full_replication and each binding's keep_available are not part of it.
    const records::json doc = {
        {"identity_root", identity_root.string()},
        {"role", vyrn_relay_protocol::config::role_text(config.role)},
        {"workspace_ids", std::move(ids)},
        {"replication", document_replication(configured_replication(config))},
        {"inbound_relay", config.inbound_relay},
        {"remote_control_relay", config.remote_control_relay},
        {"app_serving", config.app_serving},
        {"compute", config.compute},
    };
    auto text = records::dump(doc);
    // The root is the one free-form text among the members, so a failed dump is put down to it.
    if (!text) return std::unexpected("the identity root is not valid UTF-8 text");
    return std::move(*text);
}

// Each branch checks its input before it writes to `config` or `continuity`, which is what lets a
// refusal leave both untouched. A new operation must keep that order.
std::expected<OperationEffect, std::string> apply_mesh_operation(
    RelayConfig& config, ContinuityPrivacy& continuity,
    const std::vector<LocalWorkspace>& local_workspaces, const DeviceMeshOperation& op,
    std::uint64_t now_secs) {
    OperationEffect effect;
    if (const auto* set = std::get_if<DeviceMeshOperation::SetRole>(&op.value)) {
        const auto role = role_from_label(set->role);
        if (!role) return std::unexpected("unsupported device role");
        effect.needs_apply = true;
        // Nothing but needs_apply is set, so services and bindings the user adjusted since the
        // role was chosen are not reset.
        if (*role == config.role) return effect;  // applied again all the same
        // Worked out before config.role is overwritten below. Interactive to Hybrid gives true,
        // AlwaysOn to Hybrid gives false, as both of those are on the serving side.
        effect.structure_changed =
            (config.role == DeviceRole::Interactive) != (*role == DeviceRole::Interactive);
        // Every role but Interactive serves the other devices. This one value sets the home peer
        // flag, the inbound relay and keep_available on each existing binding, replacing earlier
        // choices.
        const bool serving = *role != DeviceRole::Interactive;
        config.role = *role;
        config.home_peer = serving;
        config.inbound_relay = serving;
        for (auto& b : config.workspaces) b.keep_available = serving;
        if (*role == DeviceRole::AlwaysOn) {
            // Local workspaces are bound only when there are no bindings at all. A device with one
            // binding out of five known workspaces keeps just that one, and the line below raises
            // it to a full copy.
            if (config.workspaces.empty())
                for (const auto& w : local_workspaces)
                    config.workspaces.push_back(
                        {ReplicationPolicy{Kind::Full, {}}, {}, w.id, true});
            config.full_replication = true;
            for (auto& b : config.workspaces) b.replication = ReplicationPolicy{Kind::Full, {}};
        } else {
            config.full_replication = false;
        }
        effect.refresh_now = true;
        return effect;
    }
    if (const auto* set = std::get_if<DeviceMeshOperation::SetReplication>(&op.value)) {
        // Parsed before the loop, so an unsupported label leaves each binding's policy as it was.
        const auto kind = replication_from_label(set->replication);
        if (!kind) return std::unexpected("unsupported replication policy");
        for (auto& b : config.workspaces) b.replication = ReplicationPolicy{*kind, {}};
        // Kept in step with the bindings: true for "Full workspace copy", false for the other two.
        config.full_replication = *kind == Kind::Full;
        effect.needs_apply = true;
        return effect;
    }
    if (const auto* set = std::get_if<DeviceMeshOperation::SetService>(&op.value)) {
        const std::string_view service = set->service;
        constexpr std::string_view kContinuity = "continuity.";
        if (service.starts_with(kContinuity)) {
            const auto rest = service.substr(kContinuity.size());
            // The main switch is tested before the capability lookup, and its audit entry names no
            // capability. For "continuity.media", `rest` is "media" and goes to
            // capability_from_id.
            if (rest == "enabled") {
                continuity.enabled = set->enabled;
                continuity.record_audit(std::nullopt, set->enabled, now_secs);
            } else if (const auto cap = capability_from_id(rest)) {
                continuity.allowed(*cap) = set->enabled;
                continuity.record_audit(*cap, set->enabled, now_secs);
            } else {
                return std::unexpected("unsupported Continuity capability");
            }
            effect.continuity_changed = true;
            return effect;
        }
        // Stays null unless one of the four names matches, which makes it the test for an unknown
        // service as well. A new service needs a line here and a member in apply_document.
        bool RelayConfig::*flag = nullptr;
        if (service == "inbound_relay") flag = &RelayConfig::inbound_relay;
        if (service == "remote_control_relay") flag = &RelayConfig::remote_control_relay;
        if (service == "app_serving") flag = &RelayConfig::app_serving;
        if (service == "compute") flag = &RelayConfig::compute;
        if (!flag) return std::unexpected("unsupported device service");
        config.*flag = set->enabled;
        effect.needs_apply = true;
        return effect;
    }
    // The other three kinds have returned by now, so the pointer cannot be null. A further kind of
    // operation needs its own branch above this line.
    const auto& set = *std::get_if<DeviceMeshOperation::SetWorkspace>(&op.value);
    const bool known = std::any_of(local_workspaces.begin(), local_workspaces.end(),
                                   [&](const LocalWorkspace& w) { return w.id == set.id; });
    // Checked for switching off as well as on, against the device's list and not the bindings.
    if (!known) return std::unexpected("workspace is no longer available on this device");
    if (set.enabled) {
        const bool bound = std::any_of(config.workspaces.begin(), config.workspaces.end(),
                                       [&](const auto& b) { return b.workspace_id == set.id; });
        // Switching on a workspace that is already bound adds no second binding and keeps its
        // policy. A new one starts on demand, and is kept available unless the role is
        // Interactive.
        if (!bound)
            config.workspaces.push_back({ReplicationPolicy{Kind::OnDemand, {}},
                                         {},
                                         set.id,
                                         config.role != DeviceRole::Interactive});
    } else {
        config.remove_workspace(set.id);
    }
    // Set even when the workspace was already in the wanted state, so the configuration is handed
    // to the helper again.
    effect.needs_apply = true;
    return effect;
}

}  // namespace settings::sections::devices_sync
