#pragma once
// Home servers this device is paired with ("home-peers.json" under the identity root, written
// by the privileged pairing helper), when each last answered ("home-peer-health.json", kept by
// the pane), the candidate nearby discovery prints, and the state of this device's own relay.
// The small files are read fail-soft: missing, over 1 MiB or malformed gives an empty value.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/records.h"
#include "sections/devices_sync/identity.h"
#include "vyrn_relay_protocol/config.h"
#include "vyrn_user_identity/encoding.h"
#include "vyrn_user_identity/records.h"

namespace settings::sections::devices_sync {

inline constexpr std::size_t kStateFileLimit = 1'048'576;

struct HomePeerRegistration {
    std::uint16_t schema_version = 1;
    std::string device_node_id;
    std::string relay_service_node_id;
    std::optional<records::json> relay_endpoint;  // passed through, not interpreted
    std::string label;
    std::string user_public_key;
    std::optional<vyrn_user_identity::DeviceCert> device_cert;
    std::vector<std::uint64_t> relay_workspace_ids;
    bool operator==(const HomePeerRegistration&) const = default;
};
const records::Record<HomePeerRegistration>& describe(records::tag<HomePeerRegistration>);

// What nearby discovery found, awaiting the person's approval. Its two ids are handed to a
// privileged helper as arguments, so they are checked before anything else sees them.
struct PairCandidate {
    std::string device_node_id;
    std::string relay_service_node_id;
    std::string label;
    std::string verification_code;
    bool operator==(const PairCandidate&) const = default;
};
const records::Record<PairCandidate>& describe(records::tag<PairCandidate>);

// 1-128 characters of [A-Za-z0-9._:-], not starting with "-" (it would read as an option).
bool valid_node_id(std::string_view id);
// The discovery output: a JSON object (members beyond the four ignored) whose ids are valid.
// Anything else is refused with the message "Nearby discovery returned an invalid identity".
std::expected<PairCandidate, std::string> parse_pair_candidate(std::string_view text);

enum class HomePeerState : std::uint8_t { Offline = 0, Online = 1, Syncing = 2, Ready = 3 };
std::string_view home_peer_state_label(HomePeerState s);
int home_peer_state_tone(HomePeerState s);  // the badge tone: 0, 1 or 2
std::string_view home_peer_state_explanation(HomePeerState s);

// The file under the identity root; none without a root.
std::optional<std::filesystem::path> home_peers_path();
std::optional<std::filesystem::path> home_peer_health_path();

std::vector<HomePeerRegistration> load_home_peers();
std::vector<HomePeerRegistration> load_home_peers_at(const std::filesystem::path& path);
// device node id -> last answer, milliseconds since the Unix epoch.
using HomePeerHealth = std::map<std::string, std::uint64_t>;
HomePeerHealth load_home_peer_health();
HomePeerHealth load_home_peer_health_at(const std::filesystem::path& path);
// Pretty JSON, mode 0600, replaced atomically.
RecordResult<void> save_home_peer_health(const HomePeerHealth& health);

// The whole file when it can be read and holds at most `limit` bytes.
std::optional<std::string> read_small_file(const std::filesystem::path& path,
                                           std::size_t limit = kStateFileLimit);

// Milliseconds since the Unix epoch, saturating; none before the epoch.
std::optional<std::uint64_t> unix_millis(std::chrono::system_clock::time_point t);

// Offline unless the relay's metrics.json was written within 5 s and loads; Online unless this
// is an always-on device keeping full copies; then Ready when its replication status says
// "ready" with full content, updated within 5,000 ms, else Syncing.
HomePeerState relay_home_peer_state(
    const vyrn_relay_protocol::config::RelayConfig& config,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace settings::sections::devices_sync
