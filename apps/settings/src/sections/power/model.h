#pragma once
// The Power section's model: the battery, its history, the power devices, the charge cap, the
// power profile, the idle time-outs and the button actions; the rules that carry control
// changes and handed-over "settings.power-operation"s to the system or the settings document,
// and their outcomes on the status lines and in the operation status cell. No widgets: tests
// drive it with a control document alone.
//
// What the pane shows of the system is read once, off the UI thread: construction waits for
// it at most `probe_wait`, and a later answer is taken on a later sync. Every change goes the
// same way: a control differs from its applied value and no call for that control is out, so
// the call (the profile service, the charge cap, a save of the settings document) runs on a
// worker that the UI thread waits for at most `call_wait`; the answer is adopted, or the
// applied value is written back with the status line, in this sync or a later one. A change
// the person made applies whether or not an operation runs; it is reported to the status cell
// only when an operation carries it. A call unanswered after `call_limit` is reported as
// failed; should it answer after all, its answer is adopted and the status line says so.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crdt/document.h"
#include "sections/power/operation.h"
#include "settings/panes/control_calls.h"
#include "settings/panes/operation_cells.h"
#include "settings/panes/service_watch.h"
#include "settings/prefs/prefs.h"
#include "settings/shell_cells.h"
#include "sysbridge/battery.hpp"
#include "sysbridge/power.hpp"
#include "vyrn_power_mgmt/history.hpp"

namespace settings::sections::power {

using sysbridge::power::PowerProfile;

// Control document keys; each control's widget id is its key.
namespace control {
inline constexpr std::string_view kChargeLimit = "power.charge_limit";
inline constexpr std::string_view kProfile = "power.profile";
inline constexpr std::string_view kAutoSuspend = "power.auto_suspend";
inline constexpr std::string_view kSuspend = "power.suspend";
inline constexpr std::string_view kBlank = "power.blank";
inline constexpr std::string_view kLock = "power.lock";
inline constexpr std::string_view kSaverSuspend = "power.profile_idle.saver";
inline constexpr std::string_view kBalancedSuspend = "power.profile_idle.balanced";
inline constexpr std::string_view kPerformanceSuspend = "power.profile_idle.performance";
inline constexpr std::string_view kLid = "power.lid";
inline constexpr std::string_view kPowerKey = "power.power_key";
inline constexpr std::string_view kCritical = "power.critical";
}  // namespace control

// "80" followed by "%" (an optional leading "+"), as the charge-cap control holds it; none for
// any other text.
std::optional<std::uint32_t> charge_percent_from_text(std::string_view text);

// Writes `text` at `key` when the document holds no text there or a different one.
void put_text_if_changed(crdt::Document& doc, std::string_view key, const std::string& text);

// What the pane reads of the system when it opens.
struct PowerReadings {
    std::expected<PowerProfile, std::string> profile = std::unexpected(std::string());
    std::expected<std::vector<PowerProfile>, std::string> profiles = std::unexpected(std::string());
    sysbridge::battery::BatteryInfo battery;
    std::vector<vyrn_power_mgmt::history::BatterySample> history;
    std::vector<sysbridge::battery::PowerDevice> devices;
    std::expected<std::optional<sysbridge::battery::ChargeCapability>, std::string> capability =
        std::optional<sysbridge::battery::ChargeCapability>();
    // What is missing when neither power service answers: then nothing else was read, and
    // every part above carries it as its error.
    std::optional<std::string> unavailable;
};

// ---- What the pane talks to ---------------------------------------------------------------

struct PowerPlatform {
    using Status = std::expected<void, std::string>;
    std::function<PowerReadings()> read;
    std::function<Status(PowerProfile)> set_profile;
    std::function<std::expected<sysbridge::battery::ChargeCapability, std::string>(std::uint32_t)>
        set_charge_limit;
    std::function<PowerPrefs()> load_prefs;
    // Changes one field of the "power" section of the settings document and stores it.
    std::function<Status(const std::function<void(PowerPrefs&)>&)> save_prefs;

    // How long the UI thread waits for a platform call before finishing it on a later sync.
    std::chrono::milliseconds call_wait{120};
    // A call still unanswered after this is reported as failed.
    std::chrono::milliseconds call_limit{8000};
    // How long construction waits for its reading of the system.
    std::chrono::milliseconds probe_wait{120};

    // sysbridge (on whichever backend it runs), the dispatcher for the profile, the battery
    // history, and the settings document.
    static PowerPlatform real();
};

// ---- The model ----------------------------------------------------------------------------

class PowerModel {
  public:
    using Outcome = std::expected<std::string, std::string>;

    explicit PowerModel(PowerPlatform platform);
    ~PowerModel();
    PowerModel(const PowerModel&) = delete;
    PowerModel& operator=(const PowerModel&) = delete;

    // The shell's cells. Without the inbox the pane works on the caller's document; without
    // the status cell nothing is ever reported.
    void attach_inbox(PaneInboxCell inbox) { cells_.attach_inbox(std::move(inbox)); }
    void attach_status(OperationStatusCell status) { cells_.attach_status(std::move(status)); }
    bool inbox_attached() const { return cells_.inbox_attached(); }
    bool status_attached() const { return cells_.status_attached(); }

    // One synchronisation: late readings and answers, the first control values, a handed-over
    // operation, the four steps (profile, charge cap, idle settings, button actions), and the
    // controls put back to the applied values where they hold nothing usable.
    void sync(crdt::Document& doc);

    // Whether `op` may be reported now: always without a status cell, else only while the
    // cell reads Running with the key of `op`.
    bool may_apply(const PowerOperation& op) const;
    // Succeeded or Failed under `key`, published only while the cell reads Running(key).
    void report_outcome(const std::string& key, const Outcome& result);

    // What the shape of the pane's tree depends on (the readings and the battery's texts, the
    // capability, which status lines show); values shown by controls are left out.
    std::string structure_key() const;
    // How soon the model wants another sync (while a reading or a call is out).
    std::optional<std::chrono::milliseconds> next_poll() const;

    // Read-outs.
    // The first reading is still out: there is nothing read to show yet.
    bool reading_pending() const { return reading_ != nullptr && !read_once_; }
    // A reading is out (the first or a later one).
    bool reading_out() const { return reading_ != nullptr; }
    // What is missing while neither power service answers (the settings of the page still
    // work).
    const std::optional<std::string>& unavailable() const { return readings_.unavailable; }
    const sysbridge::battery::BatteryInfo& battery() const { return readings_.battery; }
    const std::vector<vyrn_power_mgmt::history::BatterySample>& history() const {
        return readings_.history;
    }
    const std::vector<sysbridge::battery::PowerDevice>& devices() const {
        return readings_.devices;
    }
    const std::vector<PowerProfile>& profiles() const { return profiles_; }
    const std::optional<sysbridge::battery::ChargeCapability>& capability() const {
        return capability_;
    }
    PowerProfile active_profile() const { return active_profile_; }
    // The settings as last stored (what the controls were set from).
    const PowerPrefs& prefs() const { return prefs_; }
    const std::optional<std::string>& profile_message() const { return profile_message_; }
    const std::optional<std::string>& charge_message() const { return charge_message_; }
    // The last failed save of an idle setting or of a button action.
    const std::optional<std::string>& idle_message() const { return idle_message_; }
    const std::optional<std::string>& action_message() const { return action_message_; }
    std::size_t calls_in_flight() const { return calls_.in_flight(); }

  private:
    using Clock = std::chrono::steady_clock;
    using Adopt = std::function<void(crdt::Document&)>;
    // A call's answer: a new charge capability for the charge cap, nothing for the others.
    using CallResult =
        std::expected<std::optional<sysbridge::battery::ChargeCapability>, std::string>;
    enum class Line : std::uint8_t { Profile, Charge, Idle, Action };

    // One control change on its way to the system.
    struct Change {
        std::string control;
        PowerOperation op;
        std::function<CallResult()> call;
        // On success, on the UI thread: store the new applied value.
        std::function<void(const CallResult&)> adopt;
        // Success: the report, and the status line when there is one.
        std::string success;
        std::optional<std::string> success_line;
        // Failure: this and the error, on the status line and in the report.
        std::string failure;
        Line line;
        const char* warning;
        const char* warning_op;
        // Names the change on a late status line ("The power profile").
        std::string subject;
    };
    struct HandedOver {
        PowerOperation op;
        std::string key;
        std::string control;
        bool carried_out = false;
    };
    struct Reading;

    void adopt_readings(PowerReadings r);
    // Reads the power services off the UI thread; waits at most `wait` for the answer.
    void start_reading(std::chrono::milliseconds wait);
    // Nothing under way keeps a new reading from starting (no reading, no call, nothing handed
    // over).
    bool may_read() const;
    void seed_settings(crdt::Document& doc);
    void seed_readings(crdt::Document& doc);
    // After a later reading: `control` shows the applied value unless it no longer shows
    // `shown` (the value before the reading), the person's choice meanwhile.
    void follow_reading(crdt::Document& doc, std::string_view control,
                        const std::optional<std::string>& shown);
    void take_operation(crdt::Document& doc);
    void complete_handed(crdt::Document& doc);
    void refresh_controls(crdt::Document& doc);
    // The applied value of a control as the control shows it; none while it is not shown yet.
    std::optional<std::string> applied_text(std::string_view control) const;

    void apply_profile_change(crdt::Document& doc);
    void apply_charge_limit_change(crdt::Document& doc);
    void apply_idle_changes(crdt::Document& doc);
    void apply_action_changes(crdt::Document& doc);
    // A text control whose label names a different value than the applied one (or the value
    // a handed-over operation for it names); the label when it does.
    std::optional<std::string> changed_text(const crdt::Document& doc, std::string_view control,
                                            const std::function<bool(std::string_view)>& differs);
    void save_change(crdt::Document& doc, std::string_view control, PowerOperation op,
                     std::function<void(PowerPrefs&)> set, std::string success, Line line);

    // The rule helper.
    std::optional<std::string> claim(const PowerOperation& op, std::string_view control);
    void apply(crdt::Document& doc, Change change);
    bool busy(std::string_view control) const;
    void poll_calls(crdt::Document& doc);
    // Writes the applied value of `control` back into the control.
    void write_applied(crdt::Document& doc, std::string_view control);
    void set_line(Line line, std::string text);

    PowerPlatform platform_;
    PowerReadings readings_;
    std::unique_ptr<Reading> reading_;
    panes::ServiceWatch watch_{"power"};
    std::vector<PowerProfile> profiles_;
    std::optional<sysbridge::battery::ChargeCapability> capability_;
    PowerProfile active_profile_ = PowerProfile::Balanced;
    PowerPrefs prefs_;

    std::optional<std::string> profile_message_;
    std::optional<std::string> charge_message_;
    std::optional<std::string> idle_message_;
    std::optional<std::string> action_message_;

    panes::OperationCells cells_;
    std::optional<HandedOver> handed_;
    panes::ControlCalls<CallResult> calls_;

    bool settings_seeded_ = false;
    bool readings_seeded_ = false;
    // A reading was adopted: later readings keep the pane as it is until they answer.
    bool read_once_ = false;
    // A reading was dropped because a change crossed it: the next one is due.
    bool read_again_ = false;
    // The profile line says what a reading found (not what a person's change did).
    bool profile_line_read_ = false;
    // Profile and charge-cap changes started: a reading that began before one may not hold it.
    std::uint64_t reading_changes_ = 0;
};

}  // namespace settings::sections::power
