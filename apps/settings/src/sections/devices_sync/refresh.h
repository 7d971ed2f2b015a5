#pragma once
// What the Devices & Sync page keeps up to date, read and run on its workers so the window's
// thread never waits for the disk or a program's start: the live state of this device (its
// relay's files, the roaming provenance) and one round of the relay administration program,
// from its start to its answer kept on disk.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sections/devices_sync/choices.h"
#include "sections/devices_sync/commands.h"
#include "sections/devices_sync/home_peers.h"

namespace settings::sections::devices_sync {

// This device's own state as its files say.
struct LiveState {
    HomePeerState home_peer_state = HomePeerState::Offline;
    // The relay program left removals it could not finish (retried before any status query).
    bool removals_pending = false;
    // Set when the provenance file's time is no longer the one held: the file read again (none
    // when it cannot be examined).
    std::optional<std::optional<RoamingProvenanceView>> provenance;
};
// `held` is the modification time of the provenance shown now, none when none is.
LiveState read_live_state(const vyrn_relay_protocol::config::RelayConfig& config,
                          const std::optional<std::filesystem::path>& provenance_path,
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
