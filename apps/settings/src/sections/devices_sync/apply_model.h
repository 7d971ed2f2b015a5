#pragma once
// The Devices & Sync settings as the pane changes them, without a window: the relay
// configuration and Continuity choices in memory, the operations on them, and the one
// privileged apply at a time that hands the configuration to the system. An operation is
// reported only when what it changed is saved: a Continuity switch once the settings document
// holds it (on the window's thread the file's sync is left to the committer, and the switch is
// answered when the committer ended it; one it could not finish puts the stored choices back
// with its error), any other change once the apply that carries it has ended (operations
// accepted while an apply runs are folded into one further apply and reported when that one
// ends).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "safewrite/commit_later.h"
#include "sections/devices_sync/commands.h"
#include "sections/devices_sync/continuity.h"
#include "sections/devices_sync/helper_run.h"
#include "sections/devices_sync/refresh.h"
#include "sections/devices_sync/settings_model.h"

namespace settings::sections::devices_sync {

struct OperationReport {
    DeviceMeshOperation operation;
    bool succeeded = false;
    std::string message;
};

inline constexpr std::string_view kMeshSavedText = "Device & Sync settings saved on this device";

class DeviceMeshSettings {
  public:
    struct Options {
        HelperPrograms programs;
        std::filesystem::path relay_config_path =
            vyrn_relay_protocol::config::default_config_path();
    };
    DeviceMeshSettings();
    // Holds nothing read until `load`.
    explicit DeviceMeshSettings(Options options);
    DeviceMeshSettings(Options options, const MeshFiles& files);

    // Starts from what the files say (read on a worker: read_mesh_files, kept_mesh_files).
    void load(const MeshFiles& files);

    const RelayConfig& relay_config() const { return config_; }
    const ContinuityPrivacy& continuity() const { return continuity_; }
    const std::optional<std::string>& continuity_error() const { return continuity_error_; }
    const std::vector<LocalWorkspace>& local_workspaces() const { return workspaces_; }
    const std::string& status_text() const { return status_text_; }
    bool applying() const { return apply_.running(); }
    // Whether a Continuity switch waits for the committer to finish its save.
    bool saving_continuity() const { return !continuity_saving_.empty(); }
    bool reapply_pending() const { return reapply_pending_; }
    // The settings document the Continuity choices are kept in.
    const std::optional<std::filesystem::path>& settings_path() const { return settings_path_; }
    // Counts the Continuity saves made: a read of the file begun before one may be older than it.
    std::uint64_t continuity_saves_made() const { return continuity_saves_made_; }
    // Takes the choices read from the file (after another program changed it) as what is shown
    // and stored, unless a save was made since the read began (`saves_made` then) or one is on
    // its way: that save merges over the file. True when taken.
    bool take_read_continuity(ContinuityPrivacy read, std::uint64_t saves_made);

    // Makes the change and starts (or queues) what saves it, the program on a worker. A refused
    // operation is reported at once; the others when the apply that saves them ends (or could
    // not start).
    void run(const DeviceMeshOperation& op, std::uint64_t now_secs);
    // Looks at the running apply; answers the operations whose outcome is now known.
    std::vector<OperationReport> poll();
    // Reports that came without waiting (refusals, Continuity saves), taken once.
    std::vector<OperationReport> take_reports();

  private:
    void start_apply();
    void finish(std::vector<DeviceMeshOperation>& ops, bool ok, const std::string& message);
    // Saves what `op` changed in the Continuity choices `before` it, over what the file holds.
    void save_continuity_for(const DeviceMeshOperation& op, const ContinuityPrivacy& before);
    void poll_continuity_saves();

    // A Continuity switch whose save the committer still holds, with the choices it left in the
    // file (the switch over what the file held).
    struct ContinuitySave {
        DeviceMeshOperation operation;
        ContinuityPrivacy carried;
        std::vector<safewrite::HandedOver> writes;
    };

    Options options_;
    RelayConfig config_;
    ContinuityPrivacy continuity_;
    std::optional<std::string> continuity_error_;
    // What the settings document is known to hold: as read at start, then what each finished
    // save carried. A save the committer could not finish puts it back.
    ContinuityPrivacy stored_continuity_;
    std::vector<ContinuitySave> continuity_saving_;  // in the order made
    std::uint64_t continuity_saves_made_ = 0;
    std::optional<std::filesystem::path> settings_path_;
    std::vector<LocalWorkspace> workspaces_;
    std::string status_text_;
    HelperRun apply_;
    RelayConfig applying_config_;  // what the running apply carries
    // What the system holds: as read at start, then what each successful apply saved. A save
    // that fails puts it back in place of what was tried, so the window shows what is stored.
    RelayConfig stored_;
    bool reapply_pending_ = false;
    std::vector<DeviceMeshOperation> carried_;  // saved by the running apply
    std::vector<DeviceMeshOperation> folded_;   // waiting for the apply after it
    std::vector<OperationReport> reports_;
};

}  // namespace settings::sections::devices_sync
