#pragma once
// The Updates section's model: the boot image, the update settings (automatic timer, schedule,
// metered policy), the update health, device firmware and rollback, and the nine update
// operations, whether a control or a handed-over "settings.update-operation" asks for them.
// No widgets: tests drive it with a control document alone.
//
// Nothing here blocks the UI thread: the first reading of the system, the update check, the
// firmware refresh and every command that changes the system (the timer, the schedule, the
// metered policy, rollback, restart) run on workers. A command is waited for at most
// `call_wait`; its answer is adopted on a later sync otherwise. One changing command runs at a
// time; a control changed meanwhile waits in the document. An operation taken from the inbox
// is applied to the document once, and every operation handed over ends with one report.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "crdt/document.h"
#include "sections/updates/backend.h"
#include "sections/updates/operation.h"
#include "settings/panes/operation_cells.h"
#include "settings/panes/worker.h"
#include "settings/prefs/prefs.h"
#include "settings/shell_cells.h"
#include "sysbridge/firmware.hpp"

namespace settings::sections::updates {

// Control document keys; the buttons' triggers and the three setters' values.
namespace control {
inline constexpr std::string_view kCheck = "updates.check";
inline constexpr std::string_view kRestart = "updates.restart";
inline constexpr std::string_view kReview = "updates.rollback";
inline constexpr std::string_view kRollback = "updates.rollback.confirm";
inline constexpr std::string_view kRefreshFirmware = "updates.firmware.refresh";
inline constexpr std::string_view kInstallFirmware = "updates.firmware.install";
inline constexpr std::string_view kAuto = "updates.auto";
inline constexpr std::string_view kSchedule = "updates.schedule";
inline constexpr std::string_view kMetered = "updates.metered";
// The window's restart buttons ask first: these open the question under the software or the
// firmware card, and take it back.
inline constexpr std::string_view kRestartAsk = "updates.restart.ask";
inline constexpr std::string_view kFirmwareRestartAsk = "updates.firmware.restart.ask";
inline constexpr std::string_view kRestartCancel = "updates.restart.cancel";
inline constexpr std::string_view kRollbackCancel = "updates.rollback.cancel";
}  // namespace control

// Where the question before a restart is open, if anywhere.
enum class RestartQuestion : std::uint8_t { None, Software, Firmware };

// The answer to the rollback review, whoever asked for it.
inline constexpr std::string_view kRollbackReviewOpened = "rollback details opened";

inline constexpr const char* kCheckThread = "vyrn-update-check";
inline constexpr const char* kFirmwareThread = "vyrn-firmware-refresh";
inline constexpr const char* kReadThread = "vyrn-update-read";
inline constexpr const char* kCallThread = "vyrn-update-call";

struct InstallIdle {
    bool operator==(const InstallIdle&) const = default;
};
struct InstallInProgress {
    std::string label;
    std::uint32_t percent = 0;
    bool operator==(const InstallInProgress&) const = default;
};
struct InstallFinished {
    bool restart_required = false;
    bool operator==(const InstallFinished&) const = default;
};
using FirmwareInstallState = std::variant<InstallIdle, InstallInProgress, InstallFinished>;

using FirmwareUpdates = std::expected<std::vector<FirmwareUpdate>, std::string>;
using FirmwareHistory = std::expected<std::vector<FirmwareHistoryEntry>, std::string>;

// What the pane reads of the system when it opens.
struct UpdateReadings {
    OsImageStatus os_image;
    std::optional<bool> automatic_timer;
    std::optional<std::string> rollback_image;
    UpdateHealth health;
    std::optional<std::string> schedule;
    std::optional<bool> metered_allowed;
    FirmwareUpdates firmware_updates = std::vector<FirmwareUpdate>{};
    FirmwareHistory firmware_history = std::vector<FirmwareHistoryEntry>{};
    // What is missing when device firmware cannot be read at all (then both lists carry it).
    std::optional<std::string> firmware_missing;
};

// What a successful update check gives.
struct CheckOutcome {
    OsImageStatus os_image;
    std::optional<std::string> rollback_image;
    UpdateHealth health;
    std::string checked_at;
};

// All the pane talks to. Each member may be called from any thread.
struct UpdatesPlatform {
    std::shared_ptr<UpdatesBackend> backend;
    std::shared_ptr<SystemPower> power;
    OsImageProbe os_image_probe;
    HealthProbe health_probe;
    std::function<std::string()> clock;
    // Nothing when device firmware can be read; else what is missing.
    std::function<std::optional<std::string>()> firmware_unavailable;
    std::function<FirmwareUpdates()> firmware_updates;
    std::function<FirmwareHistory()> firmware_history;
    std::function<std::expected<sysbridge::firmware::InstallReceiver, std::string>(
        const std::vector<FirmwareUpdate>&)>
        start_install;
    std::function<UpdatePrefs()> load_prefs;
    // Writes what changed from `before` (what the model read or saved last) to `now`.
    std::function<Status(const UpdatePrefs& before, const UpdatePrefs& now)> save_prefs;
    // Set when the machine cannot update its system image (what is missing): the image part of
    // the pane says so and its operations answer with it; the backend's image calls are never
    // made. Device firmware is not part of it.
    std::optional<std::string> image_unavailable;

    // How long the UI thread waits for a command before taking its answer on a later sync.
    std::chrono::milliseconds call_wait{120};
    // How long opening the pane waits for its first reading of the system.
    std::chrono::milliseconds open_wait{0};

    // The commands and files of the system, sysbridge firmware and the settings document.
    static UpdatesPlatform real();
};

// Writes the update settings that changed from `before` to `now` into the settings document;
// a field another program changed since stays as it wrote it.
Status save_update_prefs(const UpdatePrefs& before, const UpdatePrefs& now);

class UpdatesModel {
  public:
    using Outcome = std::expected<std::string, std::string>;

    explicit UpdatesModel(UpdatesPlatform platform);
    ~UpdatesModel();
    UpdatesModel(const UpdatesModel&) = delete;
    UpdatesModel& operator=(const UpdatesModel&) = delete;

    void attach_inbox(PaneInboxCell inbox) { cells_.attach_inbox(std::move(inbox)); }
    void attach_status(OperationStatusCell status) { cells_.attach_status(std::move(status)); }
    bool inbox_attached() const { return cells_.inbox_attached(); }

    void sync(crdt::Document& doc);
    // Opens the rollback review, as "Roll back…" does.
    void review_rollback();

    std::string structure_key() const;
    std::optional<std::chrono::milliseconds> next_poll() const;
    // The status line: the last outcome worth telling, failure or success.
    const std::optional<std::string>& status_line() const { return status_message_; }
    bool status_is_failure() const { return status_failed_; }
    // The status line again for the cards far below the status card, which say it beside the
    // button that asked: a failure of firmware work (its success shows in the card itself), and
    // either outcome of a rollback.
    std::optional<std::string> firmware_failure() const {
        return status_failed_ && status_source_ == StatusSource::Firmware ? status_message_
                                                                          : std::nullopt;
    }
    std::optional<std::string> rollback_outcome() const {
        return status_source_ == StatusSource::Rollback ? status_message_ : std::nullopt;
    }

    bool loaded() const { return loaded_; }
    // What is missing for image updates on this machine; none when they work.
    const std::optional<std::string>& image_unavailable() const {
        return platform_.image_unavailable;
    }
    const OsImageStatus& os_image() const { return readings_.os_image; }
    const UpdateHealth& health() const { return readings_.health; }
    const std::optional<bool>& automatic_timer() const { return readings_.automatic_timer; }
    const std::optional<std::string>& rollback_image() const { return readings_.rollback_image; }
    const std::optional<std::string>& schedule() const { return readings_.schedule; }
    const std::optional<bool>& metered_allowed() const { return readings_.metered_allowed; }
    const FirmwareUpdates& firmware_updates() const { return readings_.firmware_updates; }
    // What is missing while device firmware cannot be read (the firmware controls are not
    // offered then).
    const std::optional<std::string>& firmware_unavailable() const {
        return readings_.firmware_missing;
    }
    const FirmwareHistory& firmware_history() const { return readings_.firmware_history; }
    const FirmwareInstallState& firmware_install() const { return install_state_; }
    const UpdatePrefs& prefs() const { return prefs_; }
    bool checking() const { return check_.running(); }
    // What the last check of this pane found, or why it failed; nothing before one or while
    // one runs. Shown beside the button that started it.
    const std::optional<std::string>& check_answer() const { return check_answer_; }
    bool refreshing_firmware() const { return refresh_.running() && refresh_reports_; }
    bool installing() const { return install_.has_value(); }
    // A refresh, a reading of the lists or an installation is under way.
    bool firmware_busy() const { return refresh_.running() || install_.has_value(); }
    bool rollback_confirming() const { return rollback_confirming_; }
    RestartQuestion restart_question() const { return restart_question_; }
    bool restart_requested() const { return restart_requested_; }
    // The changing command under way, if one is: "restart", "rollback", "auto", "schedule",
    // "metered".
    std::optional<std::string_view> call_in_flight() const;

    // One changing command on its worker (defined with the model).
    struct Call;

  private:
    void start_reading();
    void poll_reading();
    void seed(crdt::Document& doc);
    void take_operation(crdt::Document& doc);
    void poll_check();
    void poll_refresh();
    void drain_install();
    void poll_call(crdt::Document& doc);
    void finish_call(crdt::Document& doc, Call& call);

    // Image operations and controls answered with what is missing (see image_unavailable).
    void refuse_image_changes(crdt::Document& doc);
    std::string image_unavailable_text() const;
    void handle_check(crdt::Document& doc);
    void handle_refresh(crdt::Document& doc);
    void handle_install(crdt::Document& doc);
    void handle_restart(crdt::Document& doc);
    void handle_automatic(crdt::Document& doc);
    void handle_schedule(crdt::Document& doc);
    void handle_metered(crdt::Document& doc);
    void handle_rollback(crdt::Document& doc);

    void start_refresh(bool reports);
    void start_call(std::unique_ptr<Call> call, crdt::Document& doc);
    void report(const UpdateOperation& op, const Outcome& outcome);
    void fail(const UpdateOperation& op, std::string message);
    // Which work a status line tells of, for the cards that say it again.
    enum class StatusSource { Other, Firmware, Rollback };
    void set_status(std::optional<std::string> message, bool failed = true,
                    StatusSource source = StatusSource::Other);
    void save_prefs();
    void poll_save();

    UpdatesPlatform platform_;
    UpdateReadings readings_;
    UpdatePrefs prefs_;
    // What the file held when the model last read or saved it: a save writes only the fields
    // of `prefs_` that differ from it.
    UpdatePrefs stored_prefs_;
    // The automatic-timer state the toggle was last set from.
    bool applied_auto_ = true;
    std::optional<std::string> status_message_;
    std::optional<std::string> check_answer_;
    bool status_failed_ = true;
    StatusSource status_source_ = StatusSource::Other;
    FirmwareInstallState install_state_ = InstallIdle{};

    panes::WorkerSlot<UpdateReadings> reading_;
    panes::WorkerSlot<std::expected<CheckOutcome, std::string>> check_;
    panes::WorkerSlot<std::expected<FirmwareLists, std::string>> refresh_;
    bool refresh_reports_ = true;
    std::optional<sysbridge::firmware::InstallReceiver> install_;
    std::unique_ptr<Call> call_;
    // A save's outcome, what it wrote, and, when it failed, what the file holds (read on the
    // same worker).
    struct SavedPrefs {
        Status status;
        UpdatePrefs written;
        std::optional<UpdatePrefs> stored;
    };
    panes::WorkerSlot<SavedPrefs> save_;
    bool save_again_ = false;
    panes::OperationCells cells_;

    bool loaded_ = false;
    bool seeded_ = false;
    bool rollback_confirming_ = false;
    RestartQuestion restart_question_ = RestartQuestion::None;
    bool review_requested_ = false;
    bool restart_requested_ = false;
};

}  // namespace settings::sections::updates
