#pragma once
// Small shared pieces of the Devices & Sync pane: the workspaces this device knows, which
// device's roaming settings won, and the fixed texts and control ids of its rows.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "prefbase/roaming.hpp"
#include "sections/devices_sync/identity.h"
#include "sections/devices_sync/resources.h"
#include "vyrn_relay_protocol/config.h"

namespace settings::sections::devices_sync {

namespace provenance = prefbase::roaming_provenance;

// A roaming-provenance file as last seen: the record, or why it could not be read.
struct RoamingProvenanceView {
    std::optional<provenance::RoamingProvenance> provenance;
    std::optional<std::string> error;
    std::filesystem::file_time_type modified;
};
// None without a path or when the file cannot be examined.
std::optional<RoamingProvenanceView> load_roaming_provenance(
    const std::optional<std::filesystem::path>& path);

// "<source> · revision <n>"
std::string provenance_source_text(const provenance::ProvenanceEntry& entry);
// "From <source>", or "Resolved to <source>; differs from <a>, <b>, <c>[ and <n> more]".
std::string provenance_summary(const provenance::ProvenanceEntry& resolved,
                               const std::vector<provenance::ProvenanceEntry>& alternatives);

// "Offline · Last seen just now" (under a minute), "... <n> min ago", "... <n> h ago".
std::string last_seen_text(std::uint64_t last_seen_ms, std::chrono::system_clock::time_point now =
                                                           std::chrono::system_clock::now());

// "Workspace state", "On demand" or "Full workspace copy"; a policy this program does not know
// reads "On demand".
std::string_view replication_label(const vyrn_relay_protocol::config::ReplicationPolicy& policy);

// A command's output made fit for a status line: invalid UTF-8 replaced, trimmed, control
// characters dropped, at most 512 characters; `fallback` when nothing is left.
std::string command_output_text(std::string_view bytes, std::string_view fallback);

// "device_mesh.personal_device.<action>.<key as 64 lowercase hex digits>.edit"
std::string personal_device_control_id(std::string_view action, const PublicKey& key);
// "device_mesh.home_peer.<action>.<node id>.edit"
std::string home_peer_control_id(std::string_view action, std::string_view node_id);

}  // namespace settings::sections::devices_sync
