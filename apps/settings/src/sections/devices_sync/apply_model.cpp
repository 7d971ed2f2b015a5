// The Devices & Sync settings and their privileged apply.
#include "sections/devices_sync/apply_model.h"

#include <algorithm>
#include <span>
#include <utility>

#include "sections/devices_sync/identity.h"
#include "sections/devices_sync/outcomes.h"
#include "vyrn_ui/wake.h"

namespace settings::sections::devices_sync {

DeviceMeshSettings::DeviceMeshSettings() : DeviceMeshSettings(Options{}) {}

DeviceMeshSettings::DeviceMeshSettings(Options options) : options_(std::move(options)) {}

DeviceMeshSettings::DeviceMeshSettings(Options options, const MeshFiles& files)
    : DeviceMeshSettings(std::move(options)) {
    load(files);
}

void DeviceMeshSettings::load(const MeshFiles& files) {
    config_ = files.config;
    status_text_ = files.config_status;
    stored_ = config_;
    workspaces_ = files.workspaces;
    settings_path_ = files.settings_path;
    continuity_ = files.continuity;
    stored_continuity_ = continuity_;
}

void DeviceMeshSettings::run(const DeviceMeshOperation& op, std::uint64_t now_secs) {
    // Every accepted operation is recorded and applied, also one that sets what is already set:
    // the apply repairs a system changed behind this program's back. (The person's own click
    // reaches here once: the pane answers the action that follows it without running it again.)
    const ContinuityPrivacy continuity_before = continuity_;
    auto effect = apply_mesh_operation(config_, continuity_, workspaces_, op, now_secs);
    if (!effect) {
        reports_.push_back({op, false, effect.error()});
        return;
    }
    if (effect->continuity_changed) {
        // Saved in the settings document alone: the apply document carries no Continuity.
        save_continuity_for(op, continuity_before);
    }
    if (!effect->needs_apply) return;
    if (apply_.running()) {
        reapply_pending_ = true;
        folded_.push_back(op);
        status_text_ = "Saving latest changes…";
        return;
    }
    carried_.push_back(op);
    start_apply();
}

void DeviceMeshSettings::save_continuity_for(const DeviceMeshOperation& op,
                                             const ContinuityPrivacy& before) {
    ++continuity_saves_made_;
    std::vector<safewrite::HandedOver> writes;
    RecordResult<ContinuityPrivacy> saved;
    {
        // On the window's thread the file's sync is left to the committer, which wakes the
        // window if it cannot finish it; a finished one is seen by the short wake while waiting.
        safewrite::CommitLater later([] { vyrn_ui::WakeHandle::new_handle().wake(); });
        // Only this switch and the entry it recorded (a Continuity switch records one) go over
        // what the file holds now: another program's switches and entries stay.
        saved = save_continuity_change(
            settings_path_, before, continuity_,
            std::span(continuity_.audit).last(std::min<std::size_t>(1, continuity_.audit.size())));
        writes = later.handed_over();
    }
    if (!saved) {
        continuity_error_ = "Continuity choices were not saved: " + saved.error().message;
        continuity_ = stored_continuity_;
        reports_.push_back({op, false, *continuity_error_});
        return;
    }
    continuity_error_.reset();
    // The switches show what the file holds now, another program's change too.
    continuity_ = std::move(*saved);
    if (writes.empty() && continuity_saving_.empty()) {
        stored_continuity_ = continuity_;
        reports_.push_back({op, true, std::string(kMeshSavedText)});
        return;
    }
    // Answered in turn, after the saves made before it.
    continuity_saving_.push_back({op, continuity_, std::move(writes)});
}

bool DeviceMeshSettings::take_read_continuity(ContinuityPrivacy read, std::uint64_t saves_made) {
    if (saves_made != continuity_saves_made_ || !continuity_saving_.empty()) return false;
    continuity_ = std::move(read);
    stored_continuity_ = continuity_;
    return true;
}

void DeviceMeshSettings::poll_continuity_saves() {
    while (!continuity_saving_.empty()) {
        auto& next = continuity_saving_.front();
        std::optional<std::string> failed;
        bool ended = true;
        for (const auto& w : next.writes) {
            const auto outcome = w.outcome();
            if (!outcome) {
                ended = false;
                break;
            }
            if (!*outcome && !failed) {
                // The committer's message names the file; one without it gets it.
                failed = outcome->error().message;
                if (failed->find(w.target().string()) == std::string::npos)
                    failed = w.target().string() + ": " + *failed;
            }
        }
        if (!ended) return;
        if (failed) {
            continuity_error_ = "Continuity choices were not saved: " + *failed;
            reports_.push_back({std::move(next.operation), false, *continuity_error_});
            // The file holds what it held before: the switches show it. A later save still on
            // its way carries the choice too and is answered in its turn.
            continuity_ = stored_continuity_;
        } else {
            stored_continuity_ = std::move(next.carried);
            reports_.push_back({std::move(next.operation), true, std::string(kMeshSavedText)});
        }
        continuity_saving_.erase(continuity_saving_.begin());
        // With nothing more on its way the file holds the stored choices, also after a failure
        // a later save repaired.
        if (continuity_saving_.empty()) continuity_ = stored_continuity_;
    }
}

void DeviceMeshSettings::start_apply() {
    auto root = identity_root();
    auto document =
        root ? apply_document(*root, config_)
             : std::expected<std::string, std::string>(std::unexpected(root.error().message));
    std::optional<std::string> failure;
    if (!document) {
        failure = document.error();
    } else {
        apply_.start(apply_command(options_.programs, std::move(*document)), "apply");
        applying_config_ = config_;
    }
    if (failure) {
        status_text_ = "Not saved: " + *failure;
        config_ = stored_;
        finish(carried_, false, status_text_);
        return;
    }
    status_text_ = "Saving changes…";
}

void DeviceMeshSettings::finish(std::vector<DeviceMeshOperation>& ops, bool ok,
                                const std::string& message) {
    for (auto& op : ops) reports_.push_back({std::move(op), ok, message});
    ops.clear();
}

std::vector<OperationReport> DeviceMeshSettings::poll() {
    poll_continuity_saves();
    if (auto done = apply_.poll()) {
        const auto outcome = done->not_started
                                 ? ApplyOutcome{false, "Not saved: could not start system setup: " +
                                                           *done->not_started}
                                 : apply_outcome(done->end);
        if (outcome.saved) {
            stored_ = applying_config_;
            finish(carried_, true, std::string(kMeshSavedText));
            status_text_ = outcome.status_text;
            if (std::exchange(reapply_pending_, false)) {
                carried_ = std::exchange(folded_, {});
                start_apply();
            }
        } else {
            reapply_pending_ = false;
            config_ = stored_;
            status_text_ = outcome.status_text;
            finish(carried_, false, outcome.status_text);
            finish(folded_, false, outcome.status_text);
        }
    }
    return take_reports();
}

std::vector<OperationReport> DeviceMeshSettings::take_reports() {
    return std::exchange(reports_, {});
}

}  // namespace settings::sections::devices_sync
