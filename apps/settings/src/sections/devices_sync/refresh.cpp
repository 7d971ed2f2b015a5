// The Devices & Sync page's reads and relay rounds, made on its workers.
#include "sections/devices_sync/refresh.h"

#include <chrono>
#include <utility>

#include "records/records.h"
#include "sections/devices_sync/helper_run.h"
#include "sections/devices_sync/model.h"
#include "sections/devices_sync/outcomes.h"
#include "vyrn_rt/watchdog.h"

namespace settings::sections::devices_sync {

namespace {

// Whether the relay program left removals it could not finish.
bool removals_pending(const std::filesystem::path& root) {
    auto text = read_small_file(root / "pending-home-peer-decommissions.json");
    if (!text) return false;
    auto pending = records::parse_value<records::json>(*text);
    return pending && pending->is_array() && !pending->empty();
}

}  // namespace

LiveState read_live_state(const vyrn_relay_protocol::config::RelayConfig& config,
                          const std::optional<std::filesystem::path>& provenance_path,
                          std::optional<std::filesystem::file_time_type> held) {
    vyrn_rt::ServiceCall marker("files", "device state");
    LiveState live;
    live.home_peer_state = relay_home_peer_state(config);
    if (auto root = identity_root()) live.removals_pending = removals_pending(*root);
    if (provenance_path) {
        std::error_code ec;
        const auto modified = std::filesystem::last_write_time(*provenance_path, ec);
        const std::optional<std::filesystem::file_time_type> now_seen =
            ec ? std::nullopt : std::optional(modified);
        if (now_seen != held) live.provenance = load_roaming_provenance(provenance_path);
    }
    return live;
}

RelayRound run_relay_round(const RelayRequest& request,
                           const std::function<void(const RelayStarted&)>& started) {
    RelayRound round;
    auto root = identity_root();
    std::optional<MeshCommand> cmd;
    std::string_view subcommand = request.subcommand;
    if (request.retry_removals) {
        // A retry that cannot start waits for the next refresh.
        if (!root) return round;
        auto retry = retry_removals_command(request.programs, *root);
        if (!retry) return round;
        cmd = std::move(*retry);
        subcommand = "home-peer-retry-removals";
    } else {
        if (!request.registration) return round;
        const auto& registration = *request.registration;
        round.node_id = registration.device_node_id;
        auto admin = root ? relay_admin_command(request.programs, *root, request.subcommand,
                                                registration, request.label)
                          : CommandResult(std::unexpected(root.error().message));
        if (!admin) {
            round.availability = "Offline · " + admin.error();
            return round;
        }
        cmd = std::move(*admin);
    }

    auto running = start_helper(*cmd, subcommand);
    if (!running) {
        if (request.retry_removals) return round;
        round.availability = "Offline · " + running.error();
        return round;
    }
    if (request.retry_removals)
        round.node_id = std::string(kPendingRelayLabel);
    else
        started(RelayStarted{*round.node_id, request.subcommand == "home-peer-status"});
    const auto end = wait_for_end(*running);

    std::optional<std::uint64_t> seen;
    if (auto it = request.last_seen.find(*round.node_id); it != request.last_seen.end())
        seen = it->second;
    const auto outcome = relay_outcome(end, seen);
    if (!outcome) return round;  // an answer that is not JSON changes nothing
    round.availability = outcome->availability;
    if (!outcome->answered) return round;
    round.answered_ms = unix_millis(std::chrono::system_clock::now());
    vyrn_rt::ServiceCall marker("files", "home servers");
    if (round.answered_ms) {
        auto health = request.last_seen;
        health[*round.node_id] = *round.answered_ms;
        (void)save_home_peer_health(health);  // only a convenience for the next start
    }
    round.home_peers = load_home_peers();
    return round;
}

}  // namespace settings::sections::devices_sync
