// The Devices & Sync pane's model: the control document, the operations, pairing, revocation
// and the home servers' relay administration, all polled from sync; the periodic refresh reads
// and runs on workers (refresh.cpp).
#include "sections/devices_sync/model.h"

#include <algorithm>
#include <utility>

#include "records/records.h"
#include "sections/devices_sync/helper_run.h"
#include "sections/devices_sync/identity.h"
#include "sections/devices_sync/outcomes.h"
#include "settings/control_document.h"
#include "settings/operations/operation.h"
#include "settings/prefs/document_watch.h"
#include "signkeys/signkeys.h"
#include "textutil/textutil.hpp"
#include "vyrn_relay_protocol/metrics.h"
#include "vyrn_rt/watchdog.h"
#include "vyrn_ui/wake.h"
#include "vyrn_ui/widget/control.h"

namespace settings::sections::devices_sync {

namespace doc_io = vyrn_ui::widget::control_doc;
using Op = DeviceMeshOperation;
using Clock = std::chrono::steady_clock;

namespace control {

std::string workspace_key(std::uint64_t id) {
    return "device_mesh.workspace." + std::to_string(id);
}
std::string continuity_key(std::string_view id) {
    return "device_mesh.continuity." + std::string(id);
}
std::string continuity_action(std::string_view id) {
    std::string action = "continuity-" + std::string(id);
    std::replace(action.begin(), action.end(), '_', '-');
    return action;
}

}  // namespace control

namespace {

std::uint64_t now_secs() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(
        std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(since).count()));
}

void write_bool_if_changed(crdt::Document& doc, std::string_view key, bool value) {
    if (doc_io::read_bool(doc, key) != value) doc_io::write_bool(doc, key, value);
}
void write_string_if_changed(crdt::Document& doc, std::string_view key, const std::string& value) {
    if (doc_io::read_string(doc, key) != value) doc_io::write_string(doc, key, value);
}

PersonalDeviceList read_fleet() { return personal_device_list(); }

}  // namespace

DeviceMeshModel::DeviceMeshModel() : DeviceMeshModel(Options{}) {}

DeviceMeshModel::DeviceMeshModel(Options options)
    : options_(std::move(options)),
      settings_(DeviceMeshSettings::Options{options_.programs, options_.relay_config_path}),
      document_changes_seen_(document_changes_elsewhere()) {
    fleet_job_.start(
        read_fleet,
        [](const char* what) {
            return PersonalDeviceList{{}, std::string(what)};
        },
        "vyrn-device-fleet");
    // On the window's thread the files' kept read is taken when it lands (its end wakes the
    // loop); elsewhere (tests without a window) it is waited for here.
    take_files();
}

// The files as the kept read has them, once: afterwards the model keeps its own state, which
// its changes and the refresh move on.
bool DeviceMeshModel::take_files() {
    if (files_loaded_) return true;
    auto files = kept_mesh_files(options_.relay_config_path)
                     .get_current(std::chrono::hours(24 * 365), std::chrono::seconds(5));
    if (!files) return false;
    files_loaded_ = true;
    settings_.load(*files);
    adopt_settings_status();
    home_peer_state_ = files->home_peer_state;
    home_peers_ = std::move(files->home_peers);
    home_peer_count_ = home_peers_.size();
    provenance_path_ = std::move(files->provenance_path);
    provenance_ = std::move(files->provenance);
    last_seen_ = std::move(files->last_seen);
    next_refresh_ = Clock::now() + options_.refresh_interval;
    reset_controls_ = true;
    mark_dirty();
    return true;
}

DeviceMeshModel::~DeviceMeshModel() = default;

std::optional<std::chrono::milliseconds> DeviceMeshModel::next_poll() const {
    using std::chrono::milliseconds;
    if (busy()) return milliseconds(100);
    if (fleet_job_.running()) return milliseconds(50);
    // The files' read wakes the window when it lands.
    if (!files_loaded_) return std::nullopt;
    if (settings_.relay_config().role == DeviceRole::Interactive) return std::nullopt;
    const auto left = std::chrono::duration_cast<milliseconds>(next_refresh_ - Clock::now());
    return std::max(milliseconds(0), left);
}

std::string DeviceMeshModel::availability(const std::string& node_id) const {
    if (auto it = home_peer_status_.find(node_id); it != home_peer_status_.end()) return it->second;
    if (auto it = last_seen_.find(node_id); it != last_seen_.end())
        return last_seen_text(it->second);
    return "Checking…";
}

void DeviceMeshModel::adopt_settings_status() {
    if (settings_.status_text() == seen_settings_status_) return;
    seen_settings_status_ = settings_.status_text();
    status_text_ = seen_settings_status_;
    mark_dirty();
}

// Only operations taken from the inbox are answered, and only while the shell still waits for
// that one: a change the person made in the window answers nobody.
void DeviceMeshModel::publish(const std::vector<OperationReport>& reports) {
    for (const auto& r : reports) {
        const std::string key = operation_status_key(kDeviceMeshOperationType, r.operation);
        if (auto run = window_runs_.find(key); run != window_runs_.end() && !run->second.report)
            run->second.report = r;
        auto it = answering_.find(key);
        if (it == answering_.end()) continue;
        answering_.erase(it);
        answer(r);
    }
}

void DeviceMeshModel::answer(const OperationReport& r) {
    const std::string key = operation_status_key(kDeviceMeshOperationType, r.operation);
    if (r.succeeded)
        cells_.report(key, r.message);
    else
        cells_.report(key, std::unexpected(r.message));
}

void DeviceMeshModel::run(const DeviceMeshOperation& op) {
    const DeviceRole role = settings_.relay_config().role;
    settings_.run(op, now_secs());
    if (std::holds_alternative<Op::SetRole>(op.value) && settings_.relay_config().role != role)
        next_refresh_ = Clock::now();
    adopt_settings_status();
    mark_dirty();
    publish(settings_.take_reports());
}

void DeviceMeshModel::sync(crdt::Document& doc) {
    poll_fleet();
    // Until the files are read the pane only says so; an operation waits in the inbox.
    if (!take_files()) return;
    poll_live_state();
    const RelayConfig before = settings_.relay_config();
    const ContinuityPrivacy continuity_before = settings_.continuity();
    publish(settings_.poll());
    follow_settings_document();
    // A save that failed put the stored state back: the controls show it before the person's
    // changes are read, or the value tried would be read as a new change and tried again.
    if (!(settings_.relay_config() == before) || !(settings_.continuity() == continuity_before)) {
        write_controls(doc);
        mark_dirty();
    }
    adopt_settings_status();
    poll_pairing();
    poll_revocation();
    poll_relay();
    if (std::exchange(reset_controls_, false)) reset_controls(doc);
    // The person's changes are read against the state they saw, before an operation from the
    // inbox changes it; the controls then show what is in effect.
    read_changed_controls(doc);
    take_operation();
    write_controls(doc);
    handle_pairing(doc);
    handle_devices(doc);
    handle_home_peers(doc);
    if (Clock::now() >= next_refresh_) refresh();
}

// The Continuity choices follow another program's change of the settings document: read again
// on a worker and taken when no save of this window is on its way (that save merges over the
// file and shows what it holds; the file is read again once it ended).
void DeviceMeshModel::follow_settings_document() {
    if (const auto changes = document_changes_elsewhere(); changes != document_changes_seen_) {
        document_changes_seen_ = changes;
        continuity_reread_ = true;
    }
    if (auto done = continuity_read_.poll();
        done && done->read &&
        !settings_.take_read_continuity(std::move(*done->read), done->saves_made))
        continuity_reread_ = true;
    if (!continuity_reread_ || continuity_read_.running() || settings_.saving_continuity() ||
        !settings_.settings_path())
        return;
    continuity_reread_ = false;
    continuity_read_.start(
        [path = settings_.settings_path(), saves = settings_.continuity_saves_made()] {
            return ContinuityRead{load_continuity(path), saves};
        },
        [](const char*) { return ContinuityRead{}; }, "vyrn-continuity");
}

void DeviceMeshModel::take_operation() {
    // The action of a click waits at most as long as the control road retries a busy start.
    constexpr auto kWindowRunKept = std::chrono::seconds(65);
    std::erase_if(window_runs_,
                  [&](const auto& r) { return Clock::now() - r.second.at > kWindowRunKept; });
    auto held = cells_.take<DeviceMeshOperation>();
    if (!held) return;
    const std::string key = operation_status_key(kDeviceMeshOperationType, *held);
    if (auto ran = window_runs_.find(key); ran != window_runs_.end()) {
        // The action of the person's own change: answered with what that change did.
        auto report = std::move(ran->second.report);
        window_runs_.erase(ran);
        if (report)
            answer(*report);
        else
            answering_.insert(key);
        return;
    }
    answering_.insert(key);
    run(*held);
}

void DeviceMeshModel::poll_fleet() {
    auto polled = fleet_job_.poll();
    if (!polled) return;
    auto& list = *polled;
    devices_ = std::move(list.devices);
    fleet_error_ = std::move(list.error);
    reset_controls_ = true;
    mark_dirty();
}

// ---- The controls ---------------------------------------------------------------------------

void DeviceMeshModel::reset_controls(crdt::Document& doc) {
    for (const auto& reg : home_peers_) {
        doc_io::write_text(doc, home_peer_control_id("name", reg.device_node_id), reg.label);
        for (auto item : {"rename", "remove", "cancel_remove"})
            doc_io::write_bool(doc, home_peer_control_id(item, reg.device_node_id), false);
    }
    for (const auto& d : devices_) {
        for (auto item : {"revoke", "cancel"})
            doc_io::write_bool(doc, personal_device_control_id(item, d.device_public_key), false);
        doc_io::write_string(doc, personal_device_control_id("reason", d.device_public_key),
                             std::string(kRevocationReasons[0]));
    }
    doc_io::write_bool(doc, control::kPairHomeServerKey, false);
    doc_io::write_bool(doc, control::kAddDeviceKey, false);
}

// The applied state, where the controls read it.
void DeviceMeshModel::write_controls(crdt::Document& doc) {
    const auto& config = settings_.relay_config();
    write_string_if_changed(doc, control::kRole, std::string(role_label(config.role)));
    write_string_if_changed(doc, control::kReplication,
                            std::string(replication_label(configured_replication(config))));
    for (const auto& s : control::kServices) write_bool_if_changed(doc, s.key, config.*s.flag);
    for (const auto& w : settings_.local_workspaces()) {
        const bool bound = std::any_of(config.workspaces.begin(), config.workspaces.end(),
                                       [&](const auto& b) { return b.workspace_id == w.id; });
        write_bool_if_changed(doc, control::workspace_key(w.id), bound);
    }
    const auto& c = settings_.continuity();
    write_bool_if_changed(doc, control::continuity_key("enabled"), c.enabled);
    for (auto cap : kContinuityCapabilities)
        write_bool_if_changed(doc, control::continuity_key(capability_id(cap)), c.allowed(cap));
}

// A value the person changed in the window is carried out at once, so the control never snaps
// back; the operation its action sends after it is answered with that run (take_operation), so
// a click is carried out, recorded and applied once.
void DeviceMeshModel::read_changed_controls(crdt::Document& doc) {
    std::vector<Op> changes;
    const auto& config = settings_.relay_config();
    if (auto role = doc_io::read_string(doc, control::kRole);
        role && *role != role_label(config.role))
        changes.emplace_back(Op::SetRole{*role});
    if (auto rep = doc_io::read_string(doc, control::kReplication);
        rep && !config.workspaces.empty() &&
        *rep != replication_label(configured_replication(config)))
        changes.emplace_back(Op::SetReplication{*rep});
    for (const auto& s : control::kServices)
        if (auto on = doc_io::read_bool(doc, s.key); on && *on != config.*s.flag)
            changes.emplace_back(Op::SetService{std::string(s.service), *on});
    for (const auto& w : settings_.local_workspaces()) {
        const bool bound = std::any_of(config.workspaces.begin(), config.workspaces.end(),
                                       [&](const auto& b) { return b.workspace_id == w.id; });
        if (auto on = doc_io::read_bool(doc, control::workspace_key(w.id)); on && *on != bound)
            changes.emplace_back(Op::SetWorkspace{w.id, *on});
    }
    const auto& c = settings_.continuity();
    if (auto on = doc_io::read_bool(doc, control::continuity_key("enabled"));
        on && *on != c.enabled)
        changes.emplace_back(Op::SetService{"continuity.enabled", *on});
    for (auto cap : kContinuityCapabilities)
        if (auto on = doc_io::read_bool(doc, control::continuity_key(capability_id(cap)));
            on && *on != c.allowed(cap))
            changes.emplace_back(
                Op::SetService{"continuity." + std::string(capability_id(cap)), *on});
    for (const auto& op : changes) {
        window_runs_[operation_status_key(kDeviceMeshOperationType, op)] = {Clock::now(), {}};
        run(op);
    }
}

// ---- Pairing --------------------------------------------------------------------------------

void DeviceMeshModel::handle_pairing(crdt::Document& doc) {
    if (take_doc_flag(doc, crdt::ROOT, control::kPairHomeServerKey) && !pairing_running())
        start_pairing(false);
    if (take_doc_flag(doc, crdt::ROOT, control::kAddDeviceKey) && !pairing_running())
        start_pairing(true);
}

void DeviceMeshModel::start_pairing(bool personal) {
    if (pairing_running()) return;
    mark_dirty();
    if (candidate_ && pairing_personal_ != personal) candidate_.reset();
    if (candidate_) {
        auto root = identity_root();
        if (!root) {
            status_text_ = "Could not start pairing: " + root.error().message;
            return;
        }
        std::filesystem::path dir;
        if (personal) {
            auto found = signkeys::identity_dir_from_env();
            if (!found) {
                status_text_ = "Could not find your identity: " + found.error().message;
                return;
            }
            dir = *found;
        }
        std::vector<std::uint64_t> ids;
        for (const auto& b : settings_.relay_config().workspaces) ids.push_back(b.workspace_id);
        if (ids.empty())
            for (const auto& w : settings_.local_workspaces()) ids.push_back(w.id);
        auto cmd = approve_command(options_.programs, personal, *root, dir, *candidate_, ids);
        if (!cmd) {
            status_text_ = "Could not start pairing: " + cmd.error();
            return;
        }
        start_pairing_run(std::move(*cmd), false, personal);
        status_text_ =
            "Approving " + candidate_->label + " with code " + candidate_->verification_code + "…";
        return;
    }
    pairing_personal_ = personal;
    start_pairing_run(discover_command(options_.programs, personal), true, personal);
    status_text_ = personal ? "Looking for your new device…" : "Looking for your new home server…";
}

// The program runs on a worker; after an approval the worker also reads what it changed.
void DeviceMeshModel::start_pairing_run(MeshCommand cmd, bool discovering, bool personal) {
    discovering_ = discovering;
    pairing_.start(
        [cmd = std::move(cmd), discovering, personal]() -> PairingEnd {
            PairingEnd done;
            auto running = start_helper(cmd, discovering ? "discover" : "approve");
            if (!running) {
                done.not_started = running.error();
                return done;
            }
            done.outcome = pairing_outcome(wait_for_end(*running), discovering, personal);
            if (discovering || !done.outcome.succeeded) return done;
            vyrn_rt::ServiceCall marker("files", "paired devices");
            done.home_peer_count = load_home_peers().size();
            if (personal) done.fleet = personal_device_list();
            return done;
        },
        [](const char* what) {
            PairingEnd done;
            done.not_started = std::string(what);
            return done;
        },
        "vyrn-mesh-pairing");
}

void DeviceMeshModel::poll_pairing() {
    auto done = pairing_.poll();
    if (!done) return;
    const bool discovering = std::exchange(discovering_, false);
    mark_dirty();
    if (done->not_started) {
        status_text_ =
            (discovering ? "Could not start nearby discovery: " : "Could not start pairing: ") +
            *done->not_started;
        return;
    }
    auto& outcome = done->outcome;
    status_text_ = outcome.status_text;
    if (!outcome.succeeded) return;
    if (discovering) {
        candidate_ = std::move(outcome.candidate);
        return;
    }
    // The new server's card appears with the next status answer; the count at once.
    if (done->home_peer_count) home_peer_count_ = *done->home_peer_count;
    start_live_read(false);
    if (done->fleet) {
        if (done->fleet->error) {
            fleet_error_ = done->fleet->error;
        } else {
            devices_ = std::move(done->fleet->devices);
            fleet_error_.reset();
        }
    }
    candidate_.reset();
}

// ---- Personal devices -----------------------------------------------------------------------

void DeviceMeshModel::handle_devices(crdt::Document& doc) {
    const auto devices = devices_;  // a revocation reloads the list
    for (const auto& d : devices) {
        const auto& key = d.device_public_key;
        if (take_doc_flag(doc, crdt::ROOT, personal_device_control_id("cancel", key))) {
            pending_revocations_.erase(key);
            mark_dirty();
        }
        if (!take_doc_flag(doc, crdt::ROOT, personal_device_control_id("revoke", key))) continue;
        if (pending_revocations_.erase(key))
            revoke(d, doc);
        else if (!d.this_device && !d.revoked)
            pending_revocations_.insert(key);
        mark_dirty();
    }
}

void DeviceMeshModel::revoke(const PersonalDevice& device, crdt::Document& doc) {
    const auto reason = revocation_reason_from_text(
        doc_io::read_string(doc, personal_device_control_id("reason", device.device_public_key))
            .value_or(""));
    if (revoke_job_.running()) {
        // One at a time: the device stays asked about, so the next press revokes it.
        pending_revocations_.insert(device.device_public_key);
        return;
    }
    // The fleet is signed and written, then read back and checked, on a worker.
    revoke_job_.start(
        [key = device.device_public_key, reason, label = device.label] {
            Revoked revoked{std::nullopt, {}, label};
            vyrn_rt::ServiceCall marker("files", "revocation");
            if (auto done = revoke_personal_device(key, reason); !done)
                revoked.error = done.error().message;
            else
                revoked.fleet = personal_device_list();
            return revoked;
        },
        [label = device.label](const char* what) {
            return Revoked{std::string(what), {}, label};
        },
        "vyrn-mesh-revoke");
}

void DeviceMeshModel::poll_revocation() {
    auto revoked = revoke_job_.poll();
    if (!revoked) return;
    mark_dirty();
    if (revoked->error) {
        fleet_error_ = std::move(revoked->error);
        return;
    }
    devices_ = std::move(revoked->fleet.devices);
    fleet_error_.reset();
    status_text_ = revoked->label + " can no longer access your workspaces";
}

// ---- Home servers ---------------------------------------------------------------------------

void DeviceMeshModel::handle_home_peers(crdt::Document& doc) {
    const auto peers = home_peers_;  // a status answer reloads the list
    for (const auto& reg : peers) {
        const auto& id = reg.device_node_id;
        if (take_doc_flag(doc, crdt::ROOT, home_peer_control_id("rename", id))) {
            const auto name = std::string(textutil::trim(
                doc_io::read_text(doc, home_peer_control_id("name", id)).value_or("")));
            if (vyrn_relay_protocol::home_peer::valid_home_peer_label(name))
                run_relay_admin(reg, "home-peer-rename", name);
        }
        if (take_doc_flag(doc, crdt::ROOT, home_peer_control_id("cancel_remove", id))) {
            pending_removals_.erase(id);
            mark_dirty();
        }
        if (!take_doc_flag(doc, crdt::ROOT, home_peer_control_id("remove", id))) continue;
        if (pending_removals_.erase(id)) {
            run_relay_admin(reg, "home-peer-remove");
        } else {
            pending_removals_.insert(id);
            status_text_ = "Review the file-copy warning, then choose Revoke & remove to stop " +
                           reg.label + " permanently";
        }
        mark_dirty();
    }
}

// A change the person asks for waits for the round under way, so no press is lost.
void DeviceMeshModel::run_relay_admin(const HomePeerRegistration& registration,
                                      std::string_view subcommand,
                                      const std::optional<std::string>& label) {
    RelayRequest request;
    request.registration = registration;
    request.subcommand = std::string(subcommand);
    request.label = label;
    // The same change asked again while it waits is asked once.
    const bool waiting =
        std::any_of(queued_relay_.begin(), queued_relay_.end(), [&](const auto& q) {
            return q.registration == request.registration && q.subcommand == request.subcommand &&
                   q.label == request.label;
        });
    if (!waiting) queued_relay_.push_back(std::move(request));
    mark_dirty();
    start_relay_round();
}

void DeviceMeshModel::start_relay_round() {
    if (relay_job_.running() || queued_relay_.empty()) return;
    RelayRequest request = std::move(queued_relay_.front());
    queued_relay_.pop_front();
    request.programs = options_.programs;
    request.last_seen = last_seen_;
    std::optional<std::string> node_id;
    if (!request.retry_removals && request.registration)
        node_id = request.registration->device_node_id;
    relay_job_.start(
        [request = std::move(request), note = relay_started_] {
            return run_relay_round(request, [&note](const RelayStarted& started) {
                {
                    std::lock_guard lock(note->mutex);
                    note->note = started;
                }
                vyrn_ui::WakeHandle::new_handle().wake();
            });
        },
        [node_id](const char* what) {
            RelayRound round;
            if (node_id) {
                round.node_id = node_id;
                round.availability = "Offline · " + std::string(what);
            }
            return round;
        },
        "vyrn-relay-round");
}

void DeviceMeshModel::poll_relay() {
    std::optional<RelayStarted> started;
    {
        std::lock_guard lock(relay_started_->mutex);
        started = std::exchange(relay_started_->note, std::nullopt);
    }
    // The routine status query keeps the last known state on screen (the badge would otherwise
    // flicker every refresh); a change the person asked for shows that it is under way.
    if (started && (!started->routine || !home_peer_status_.contains(started->node_id))) {
        home_peer_status_[started->node_id] = "Connecting…";
        mark_dirty();
    }
    auto round = relay_job_.poll();
    if (!round) return;
    if (round->node_id) {
        mark_dirty();
        const std::string& name = *round->node_id;
        if (round->availability) home_peer_status_[name] = *round->availability;
        if (round->answered_ms) last_seen_[name] = *round->answered_ms;
        if (round->home_peers) {
            home_peers_ = std::move(*round->home_peers);
            home_peer_count_ = home_peers_.size();
        }
    }
    start_relay_round();
}

// `then_relay`: a refresh, which asks the relay program next when it is free.
void DeviceMeshModel::start_live_read(bool then_relay) {
    next_refresh_ = Clock::now() + options_.refresh_interval;
    live_then_relay_ = live_then_relay_ || then_relay;
    if (live_job_.running()) return;
    std::optional<std::filesystem::file_time_type> held;
    if (provenance_) held = provenance_->modified;
    live_job_.start([config = settings_.relay_config(), path = options_.relay_config_path,
                     held] { return read_live_state(config, path, held); },
                    [state = home_peer_state_](const char*) {
                        return LiveState{state, false, std::nullopt};
                    },
                    "vyrn-mesh-live");
}

// Removals the relay program could not finish come first; otherwise one server's status, in
// turn.
void DeviceMeshModel::poll_live_state() {
    auto live = live_job_.poll();
    if (!live) return;
    if (live->home_peer_state != home_peer_state_) {
        home_peer_state_ = live->home_peer_state;
        mark_dirty();
    }
    if (live->provenance) {
        provenance_ = std::move(*live->provenance);
        mark_dirty();
    }
    if (!std::exchange(live_then_relay_, false) || relay_running()) return;
    RelayRequest request;
    if (live->removals_pending) {
        request.retry_removals = true;
    } else {
        if (home_peers_.empty()) return;
        request.registration = home_peers_[home_peer_cursor_++ % home_peers_.size()];
    }
    queued_relay_.push_back(std::move(request));
    start_relay_round();
}

void DeviceMeshModel::refresh() { start_live_read(true); }

}  // namespace settings::sections::devices_sync
