#pragma once
// The Devices & Sync pane without a window: the settings and their privileged apply, the
// person's devices and home servers, pairing, revocation, and the helpers it runs. Everything
// here runs on the UI thread and never waits: each helper program is started and waited for on
// a worker whose end `sync` takes; this device's files come from their kept read (refresh.h),
// taken when it lands; the fleet, whose signatures take a while to check, is first read on a
// worker, and the periodic refresh (this device's state, the relay program's rounds) runs on
// workers too.
//
// The controls of the body keep their values in the pane's control document; `sync` turns a
// value the person changed into the same operation an outside program sends, and writes the
// applied state back after each change, so a control always shows what is in effect.

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "crdt/document.h"
#include "sections/devices_sync/apply_model.h"
#include "sections/devices_sync/choices.h"
#include "sections/devices_sync/fleet.h"
#include "sections/devices_sync/home_peers.h"
#include "sections/devices_sync/outcomes.h"
#include "sections/devices_sync/refresh.h"
#include "settings/panes/operation_cells.h"
#include "settings/panes/worker.h"
#include "settings/shell_cells.h"

namespace settings::sections::devices_sync {

namespace control {
inline constexpr std::string_view kRole = "device_mesh.role";
inline constexpr std::string_view kReplication = "device_mesh.replication";
inline constexpr std::string_view kPairHomeServer = "device_mesh.approve_enrollment";
inline constexpr std::string_view kPairHomeServerKey = "device_mesh.approve_enrollment.edit";
inline constexpr std::string_view kAddDevice = "device_mesh.approve_personal_device";
inline constexpr std::string_view kAddDeviceKey = "device_mesh.approve_personal_device.edit";

// One of this device's relay services: its control, its operation's service name, its action.
struct Service {
    std::string_view key;
    std::string_view service;
    std::string_view action;
    bool RelayConfig::*flag;
};
inline constexpr Service kServices[] = {
    {"device_mesh.inbound_relay", "inbound_relay", "inbound-relay", &RelayConfig::inbound_relay},
    {"device_mesh.remote_relay", "remote_control_relay", "remote-control",
     &RelayConfig::remote_control_relay},
    {"device_mesh.app_serving", "app_serving", "app-serving", &RelayConfig::app_serving},
    {"device_mesh.compute", "compute", "compute", &RelayConfig::compute},
};

std::string workspace_key(std::uint64_t id);         // "device_mesh.workspace.<id>"
std::string continuity_key(std::string_view id);     // "device_mesh.continuity.<id>"
std::string continuity_action(std::string_view id);  // "continuity-<id with '-' for '_'>"
}  // namespace control

inline constexpr std::string_view kDeviceMeshOperationType = "settings.device-mesh-operation";
inline constexpr std::string_view kPendingRelayLabel = "__pending__";
// What the pane shows until this device's files are read.
inline constexpr std::string_view kReadingFilesText = "Reading this device's settings…";
inline constexpr std::array<std::string_view, 4> kRevocationReasons{"Retired", "Lost", "Stolen",
                                                                    "Compromised"};

class DeviceMeshModel {
  public:
    struct Options {
        HelperPrograms programs;
        std::filesystem::path relay_config_path =
            vyrn_relay_protocol::config::default_config_path();
        std::chrono::milliseconds refresh_interval{2000};
    };
    DeviceMeshModel();
    explicit DeviceMeshModel(Options options);
    ~DeviceMeshModel();
    DeviceMeshModel(const DeviceMeshModel&) = delete;
    DeviceMeshModel& operator=(const DeviceMeshModel&) = delete;

    void attach_inbox(PaneInboxCell inbox) { cells_.attach_inbox(std::move(inbox)); }
    void attach_status(OperationStatusCell status) { cells_.attach_status(std::move(status)); }
    bool inbox_attached() const { return cells_.inbox_attached(); }
    bool status_attached() const { return cells_.status_attached(); }

    void sync(crdt::Document& doc);
    // Changes whenever the body must be built again.
    std::string structure_key() const { return std::to_string(generation_); }
    // The status line is part of the structure (which card shows it depends on its text).
    const std::optional<std::string>& status_line() const { return no_line_; }
    std::optional<std::chrono::milliseconds> next_poll() const;

    // Whether this device's files were read (until then the pane says it reads them and
    // nothing else of the model holds).
    bool files_loaded() const { return files_loaded_; }
    const DeviceMeshSettings& settings() const { return settings_; }
    const RelayConfig& relay_config() const { return settings_.relay_config(); }
    const std::string& status_text() const { return status_text_; }
    bool fleet_loaded() const { return !fleet_job_.running(); }
    const std::vector<PersonalDevice>& personal_devices() const { return devices_; }
    const std::optional<std::string>& fleet_error() const { return fleet_error_; }
    const std::vector<HomePeerRegistration>& home_peers() const { return home_peers_; }
    std::size_t home_peer_count() const { return home_peer_count_; }
    HomePeerState home_peer_state() const { return home_peer_state_; }
    const std::optional<RoamingProvenanceView>& provenance() const { return provenance_; }
    // "Checking…" until the server's state is known.
    std::string availability(const std::string& node_id) const;
    bool revocation_pending(const PublicKey& key) const {
        return pending_revocations_.contains(key);
    }
    bool removal_pending(const std::string& node_id) const {
        return pending_removals_.contains(node_id);
    }
    const std::optional<PairCandidate>& pair_candidate() const { return candidate_; }
    bool pairing_personal() const { return pairing_personal_; }
    bool pairing_running() const { return pairing_.running(); }
    // A relay round runs or waits for its turn.
    bool relay_running() const { return relay_job_.running() || !queued_relay_.empty(); }
    // Whether any helper runs or a save waits for the committer (the pane then polls every
    // 100 ms).
    bool busy() const {
        return settings_.applying() || settings_.saving_continuity() || pairing_running() ||
               relay_running();
    }

  private:
    void mark_dirty() { ++generation_; }
    bool take_files();
    void adopt_settings_status();
    void publish(const std::vector<OperationReport>& reports);
    void answer(const OperationReport& report);
    void run(const DeviceMeshOperation& op);
    void poll_fleet();
    void poll_pairing();
    void poll_relay();
    void poll_live_state();
    void follow_settings_document();
    void start_relay_round();
    void take_operation();
    void write_controls(crdt::Document& doc);
    void reset_controls(crdt::Document& doc);
    void read_changed_controls(crdt::Document& doc);
    void handle_pairing(crdt::Document& doc);
    void handle_devices(crdt::Document& doc);
    void handle_home_peers(crdt::Document& doc);
    void start_pairing(bool personal);
    void start_pairing_run(MeshCommand cmd, bool discovering, bool personal);
    void run_relay_admin(const HomePeerRegistration& registration, std::string_view subcommand,
                         const std::optional<std::string>& label = std::nullopt);
    void refresh();
    void start_live_read(bool then_relay);
    void revoke(const PersonalDevice& device, crdt::Document& doc);
    void poll_revocation();

    Options options_;
    bool files_loaded_ = false;
    DeviceMeshSettings settings_;
    std::string status_text_;
    std::string seen_settings_status_;
    std::vector<PersonalDevice> devices_;
    std::optional<std::string> fleet_error_;
    panes::WorkerSlot<PersonalDeviceList> fleet_job_;
    // A revocation and the fleet read back after it; why it failed, else the fleet.
    struct Revoked {
        std::optional<std::string> error;
        PersonalDeviceList fleet;
        std::string label;
    };
    panes::WorkerSlot<Revoked> revoke_job_;
    std::vector<HomePeerRegistration> home_peers_;
    std::size_t home_peer_count_ = 0;
    HomePeerHealth last_seen_;
    std::map<std::string, std::string> home_peer_status_;
    std::set<PublicKey> pending_revocations_;
    std::set<std::string> pending_removals_;
    std::uint64_t home_peer_cursor_ = 0;
    HomePeerState home_peer_state_ = HomePeerState::Offline;
    std::optional<std::filesystem::path> provenance_path_;
    std::optional<RoamingProvenanceView> provenance_;

    // A discovery or an approval; after an approval, what it changed read again.
    struct PairingEnd {
        std::optional<std::string> not_started;
        PairingOutcome outcome;
        std::optional<std::size_t> home_peer_count;
        std::optional<PersonalDeviceList> fleet;
    };
    panes::WorkerSlot<PairingEnd> pairing_;
    panes::WorkerSlot<LiveState> live_job_;
    // The Continuity choices read again after another program changed the settings document,
    // with the number of this window's saves made when the read began.
    struct ContinuityRead {
        std::optional<ContinuityPrivacy> read;
        std::uint64_t saves_made = 0;
    };
    panes::WorkerSlot<ContinuityRead> continuity_read_;
    std::uint64_t document_changes_seen_ = 0;
    bool continuity_reread_ = false;
    bool live_then_relay_ = false;
    panes::WorkerSlot<RelayRound> relay_job_;
    // The person's relay changes waiting for the round under way.
    std::deque<RelayRequest> queued_relay_;
    // A round's start, told by its worker before the answer.
    struct StartedNote {
        std::mutex mutex;
        std::optional<RelayStarted> note;
    };
    std::shared_ptr<StartedNote> relay_started_ = std::make_shared<StartedNote>();
    std::optional<PairCandidate> candidate_;
    bool discovering_ = false;
    bool pairing_personal_ = false;

    std::chrono::steady_clock::time_point next_refresh_;
    bool reset_controls_ = true;
    std::uint64_t generation_ = 0;
    // Keys of the operations taken from the inbox and not yet answered.
    std::multiset<std::string> answering_;
    // A change the person made in the window runs at once; the action the control sends for it
    // follows through the inbox and is answered with that run's outcome instead of running
    // again. By status key: when the change ran, and its report once it came.
    struct WindowRun {
        std::chrono::steady_clock::time_point at;
        std::optional<OperationReport> report;
    };
    std::map<std::string, WindowRun> window_runs_;

    panes::OperationCells cells_;
    std::optional<std::string> no_line_;
};

}  // namespace settings::sections::devices_sync
