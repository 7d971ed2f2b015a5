#pragma once
// What the Devices & Sync pane makes of a finished helper: the status texts of the apply, the
// pairing and the relay administration commands, and the availability badge of a home server.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "sections/devices_sync/home_peers.h"
#include "timedexec/timedexec.hpp"

namespace settings::sections::devices_sync {

using CommandEnd = std::variant<timedexec::CommandOutput, timedexec::Error>;

// "Saved" on exit 0; otherwise "Not saved: <why>" (an empty error output after a refused
// prompt reads "administrator approval was not granted").
struct ApplyOutcome {
    bool saved = false;
    std::string status_text;
};
ApplyOutcome apply_outcome(const CommandEnd& end);

// The status text a finished discovery or approval leaves, and the candidate discovery found.
struct PairingOutcome {
    bool succeeded = false;
    std::string status_text;
    std::optional<PairCandidate> candidate;  // a discovery that printed a valid one
};
PairingOutcome pairing_outcome(const CommandEnd& end, bool discovering, bool personal);

// The availability a relay administration command leaves for its server: none when a
// successful answer is not JSON (nothing changes). `answered` says the server answered, so its
// last-seen time becomes now.
struct RelayOutcome {
    std::string availability;
    bool answered = false;
};
std::optional<RelayOutcome> relay_outcome(
    const CommandEnd& end, std::optional<std::uint64_t> last_seen_ms,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// "Syncing", "Online", "Checking", "Removed" or "Offline", with tone 0 (online), 1 (busy) or 2.
struct BadgeLook {
    std::string text;
    int tone = 2;
    bool operator==(const BadgeLook&) const = default;
};
BadgeLook home_peer_badge(std::string_view availability);

}  // namespace settings::sections::devices_sync
