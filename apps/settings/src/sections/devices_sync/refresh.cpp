// The Devices & Sync page's reads and relay rounds, made on its workers.
#include "sections/devices_sync/refresh.h"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "prefbase/settings_store.h"
#include "records/records.h"
#include "sections/devices_sync/helper_run.h"
#include "sections/devices_sync/model.h"
#include "sections/devices_sync/outcomes.h"
#include "vyrn_rt/watchdog.h"

namespace settings::sections::devices_sync {

namespace {

// Whether the relay program left removals it could not finish.
bool removals_pending(const std::filesystem::path& root) {
    // A file that cannot be read, text that does not parse and JSON that is not an array all count
    // as nothing pending. Only an array with at least one element gives true: "[]" gives false, an
    // array holding one object gives true.
    auto text = read_small_file(root / "pending-home-peer-decommissions.json");
    if (!text) return false;
    auto pending = records::parse_value<records::json>(*text);
    return pending && pending->is_array() && !pending->empty();
}

// Every file the read holds, as their paths are now.
std::vector<std::filesystem::path> mesh_file_paths(const std::filesystem::path& relay_config_path) {
    // The order is fixed and the list has six entries on each call: a path that cannot be
    // determined goes in as an empty one instead of being left out. mesh_files_source builds its
    // strings by position, so a path that appears later changes its own line and leaves the others
    // in place.
    std::vector<std::filesystem::path> paths{relay_config_path, local_workspaces_file()};
    for (auto path : {prefbase::settings_path(), home_peers_path(), home_peer_health_path(),
                      prefbase::roaming_provenance::path()})
        paths.push_back(path.value_or(std::filesystem::path()));
    return paths;
}

// Joins the files into one source, so a change to one of them makes the whole read stale. An empty
// path adds a blank line, and the newline after each part keeps neighbours apart: without it "a"
// then "bc" would read the same as "ab" then "c".
panes::ReadSource mesh_files_source(const std::filesystem::path& relay_config_path) {
    panes::ReadSource source;
    for (const auto& path : mesh_file_paths(relay_config_path)) {
        const auto one = path.empty() ? panes::ReadSource{} : panes::file_source(path);
        source.where += one.where + '\n';
        source.version += one.version + '\n';
    }
    return source;
}

}  // namespace

// A configuration that fails to load does not stop the rest. files.config then keeps its defaults,
// the other files are still read, and config_status alone tells the cases apart.
MeshFiles read_mesh_files(const std::filesystem::path& relay_config_path) {
    MeshFiles files;
    {
        // The braces end this marker before the next read begins, so it covers the configuration's
        // load and nothing after it.
        vyrn_rt::ServiceCall marker("files", "relay configuration");
        auto loaded = RelayConfig::load(relay_config_path);
        if (loaded) {
            files.config = std::move(*loaded);
            files.config_status = "Configuration loaded";
        } else if (loaded.error().is_not_found()) {
            files.config_status = "Not configured on this device";
        } else {
            files.config_status = "Configuration could not be read: " + loaded.error().display();
        }
    }
    // Needs files.config filled first, because workspaces that only the configuration names are
    // added to the list. The relay's state below depends on it in the same way.
    files.workspaces = load_local_workspaces(files.config);
    files.settings_path = prefbase::settings_path();
    files.continuity = load_continuity(files.settings_path);
    files.home_peers = load_home_peers();
    files.last_seen = load_home_peer_health();
    files.provenance_path = prefbase::roaming_provenance::path();
    files.provenance = load_roaming_provenance(files.provenance_path);
    files.home_peer_state = relay_home_peer_state(files.config);
    return files;
}

panes::LiveSnapshot<MeshFiles>& kept_mesh_files(const std::filesystem::path& relay_config_path) {
    // One per relay configuration (tests use their own); never destroyed, so a read still
    // running at exit publishes into it.
    static auto* mutex = new std::mutex;
    static auto* kept =
        new std::map<std::filesystem::path, std::unique_ptr<panes::LiveSnapshot<MeshFiles>>>();
    // Covers the lookup and the creation of a slot, so two threads asking for the same path share
    // one snapshot. It is released on return, before the caller waits in get().
    std::lock_guard lock(*mutex);
    auto& slot = (*kept)[relay_config_path];
    // The map holds pointers and nothing here erases an entry, so the returned reference stays
    // valid as more paths are added. Both lambdas copy the path, since they outlive the caller's
    // argument.
    if (!slot)
        slot = std::make_unique<panes::LiveSnapshot<MeshFiles>>(
            [relay_config_path] { return read_mesh_files(relay_config_path); },
            [relay_config_path] { return mesh_files_source(relay_config_path); });
    return *slot;
}

std::optional<MeshFiles> current_mesh_files(const std::filesystem::path& relay_config_path) {
    // Current while the files stand, however old the read.
    return kept_mesh_files(relay_config_path)
        .get(std::chrono::hours(24 * 365), std::chrono::seconds(5));
}

LiveState read_live_state(const vyrn_relay_protocol::config::RelayConfig& config,
                          const std::filesystem::path& relay_config_path,
                          std::optional<std::filesystem::file_time_type> held) {
    LiveState live;
    // The kept read is read again here when a file changed, so the resource and the checks see
    // the change too.
    const auto files = current_mesh_files(relay_config_path);
    // Made after current_mesh_files has returned, so the wait for a current read is not counted
    // under this marker.
    vyrn_rt::ServiceCall marker("files", "device state");
    live.home_peer_state = relay_home_peer_state(config);
    if (auto root = identity_root()) live.removals_pending = removals_pending(*root);
    if (files) {
        // Two layers of optional keep "unchanged" apart from "gone". With a time held and no
        // provenance in the read, `seen` is none and differs, so the outer value is set around an
        // empty inner one. Equal times, or none on both sides, leave the outer one unset. So does
        // a missing read, and the page then keeps what it shows.
        std::optional<std::filesystem::file_time_type> seen;
        if (files->provenance) seen = files->provenance->modified;
        if (seen != held) live.provenance = files->provenance;
    }
    return live;
}

// Fills the round in stages: the node id, the availability, the answer's time, then the servers.
// Each early return leaves the later members none, which the page takes as no change.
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
        // Set before the command is built, so a failure to build or start it is still shown
        // against this server.
        round.node_id = registration.device_node_id;
        // A missing identity root is turned into the same error type as a refused command, so one
        // branch below words both as "Offline · " and the reason.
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
    // A retry gets its label only once the program runs, so one that failed to start leaves the
    // round empty. On the other path node_id was set above, and `started` must hold a callable,
    // since an empty std::function throws when called.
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
    // The availability is already in the round, so a server that did not answer still changes what
    // is shown, but its last answered time and the health file stay as they were.
    if (!outcome->answered) return round;
    round.answered_ms = unix_millis(std::chrono::system_clock::now());
    vyrn_rt::ServiceCall marker("files", "home servers");
    // Without a usable time the health file is not written, yet the servers are still read again.
    if (round.answered_ms) {
        auto health = request.last_seen;
        health[*round.node_id] = *round.answered_ms;
        (void)save_home_peer_health(health);  // only a convenience for the next start
    }
    round.home_peers = load_home_peers();
    return round;
}

}  // namespace settings::sections::devices_sync
