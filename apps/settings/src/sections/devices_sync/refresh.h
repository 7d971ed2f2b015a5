#pragma once
// What the Devices & Sync page keeps up to date, read and run on its workers so the window's
// thread never waits for the disk or a program's start: this device's files, kept in one read
// the pane, the section's resource and its checks share; the live state of this device (its
// relay's state, the roaming provenance); and one round of the relay administration program,
// from its start to its answer kept on disk.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sections/devices_sync/choices.h"
#include "sections/devices_sync/commands.h"
#include "sections/devices_sync/continuity.h"
#include "sections/devices_sync/home_peers.h"
#include "settings/panes/live_snapshot.h"

namespace settings::sections::devices_sync {

// What this device's files say, read together: the relay configuration (and what the pane
// says of it), the workspaces it knows, the Continuity choices of the settings document, the
// paired home servers, when each last answered, the roaming provenance, and the relay's state
// as of the read.
struct MeshFiles {
    vyrn_relay_protocol::config::RelayConfig config;
    // "Configuration loaded", "Not configured on this device" or why it could not be read.
    std::string config_status;
    std::vector<LocalWorkspace> workspaces;
    std::optional<std::filesystem::path> settings_path;
    ContinuityPrivacy continuity;
    std::vector<HomePeerRegistration> home_peers;
    HomePeerHealth last_seen;
    std::optional<std::filesystem::path> provenance_path;
    std::optional<RoamingProvenanceView> provenance;
    HomePeerState home_peer_state = HomePeerState::Offline;
};
// Reads them all (on a worker: each read is marked as a service call).
MeshFiles read_mesh_files(const std::filesystem::path& relay_config_path);
// The kept read of the files of this relay configuration, read again when one of them is
// written, replaced or removed.
panes::LiveSnapshot<MeshFiles>& kept_mesh_files(const std::filesystem::path& relay_config_path);
// The kept read as it stands while the files do (see LiveSnapshot::get): on the window's thread
// none until the first read landed; elsewhere a wait of up to 5 s for a current one.
std::optional<MeshFiles> current_mesh_files(const std::filesystem::path& relay_config_path =
                                                vyrn_relay_protocol::config::default_config_path());

// This device's own state as its files say.
struct LiveState {
    HomePeerState home_peer_state = HomePeerState::Offline;
    // The relay program left removals it could not finish (retried before any status query).
    bool removals_pending = false;
    // Set when the provenance file's time is no longer the one held: the file read again (none
    // when it cannot be examined).
    std::optional<std::optional<RoamingProvenanceView>> provenance;
};
// The relay's state for `config` (the one in effect, perhaps not saved yet), and the provenance
// from the kept read of the files (read again first when a file changed); `held` is the
// modification time of the provenance shown now, none when none is.
LiveState read_live_state(const vyrn_relay_protocol::config::RelayConfig& config,
                          const std::filesystem::path& relay_config_path,
                          std::optional<std::filesystem::file_time_type> held);

// One run of the relay administration program.
struct RelayRequest {
    HelperPrograms programs;
    // The removals the program could not finish, instead of a server's request.
    bool retry_removals = false;
    std::optional<HomePeerRegistration> registration;
    // "home-peer-status", "home-peer-rename" or "home-peer-remove".
    std::string subcommand = "home-peer-status";
    // A rename's new name.
    std::optional<std::string> label;
    // When each server last answered, as kept so far.
    HomePeerHealth last_seen;
};

// Told as soon as the program runs for a server, before its answer.
struct RelayStarted {
    std::string node_id;
    // A routine status query, which keeps the server's last known state on screen.
    bool routine = true;
};

// What a round leaves for the page.
struct RelayRound {
    // Whose availability the round speaks of (a server's node id or kPendingRelayLabel); none
    // when no program was asked.
    std::optional<std::string> node_id;
    // The availability to show; none when the answer changes nothing.
    std::optional<std::string> availability;
    // When the server answered (milliseconds since the Unix epoch), kept in the health file,
    // and the paired servers read again after it.
    std::optional<std::uint64_t> answered_ms;
    std::optional<std::vector<HomePeerRegistration>> home_peers;
};

// Runs on a worker: starts the program, waits for its end within its bound, keeps the answer
// and reads the servers again. `started` hears of the start of a server's query.
RelayRound run_relay_round(const RelayRequest& request,
                           const std::function<void(const RelayStarted&)>& started);

}  // namespace settings::sections::devices_sync
