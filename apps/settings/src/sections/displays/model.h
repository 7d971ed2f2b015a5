#pragma once
// The Displays section's model: the connected outputs, the layout the compositor runs, the
// layout staged in the window, the display transaction that tries a layout out, brightness and
// the display preferences (automatic brightness, Night Light, warmth, desktop scale). No
// widgets: tests drive it with a control document alone.
//
// Every change the person makes applies whether or not an operation runs (no snapping back);
// a handed-over "settings.display-operation" is written into the control document as the value
// its control would write, takes the same road, and is answered on the status cell even when it
// changes nothing. Platform calls (brightness, saving the settings, the transaction requests,
// the watch of the hardware and the transaction) run off the UI thread; the UI thread waits
// for one at most `call_wait` and takes a later answer on a later sync.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "crdt/document.h"
#include "prefbase/display_config.hpp"
#include "prefbase/hardware.hpp"
#include "sections/displays/operation.h"
#include "settings/panes/operation_cells.h"
#include "settings/prefs/prefs.h"
#include "settings/shell_cells.h"

namespace settings::sections::displays {

// Control ids in the pane control document.
namespace control {
inline constexpr std::string_view kBrightness = "display.brightness";
inline constexpr std::string_view kAutoBrightness = "display.auto_brightness";
inline constexpr std::string_view kNightLight = "display.night_light";
inline constexpr std::string_view kNightLightTemperature = "display.night_light_temperature";
inline constexpr std::string_view kScale = "display.scale";
// One-shot triggers: true asks for the step, which writes false back before acting.
inline constexpr std::string_view kApply = "display.apply";
inline constexpr std::string_view kKeep = "display.keep";
inline constexpr std::string_view kRevert = "display.revert";
}  // namespace control

// The per-output fields: "display.output.<connector>.<field>".
namespace field {
inline constexpr std::string_view kEnabled = "enabled";
inline constexpr std::string_view kPrimary = "primary";
inline constexpr std::string_view kScale = "scale";
inline constexpr std::string_view kPosition = "position";
inline constexpr std::string_view kMirror = "mirror";
inline constexpr std::string_view kMode = "mode";
inline constexpr std::string_view kTransform = "transform";
inline constexpr std::string_view kHdr = "hdr";
inline constexpr std::string_view kVrr = "vrr";
inline constexpr std::string_view kColorProfile = "color_profile";
}  // namespace field

inline constexpr std::string_view kDisplayOperationType = "settings.display-operation";
inline constexpr std::string_view kStagedText =
    "Display change staged. Apply it to preview the new configuration.";

// One connected output as the pane lists it.
struct DisplayOutput {
    std::string name;
    std::string connector;
    std::string label_base;
    std::vector<prefbase::hardware::OutputMode> modes;
    std::vector<std::string> color_profile_ids;
    std::optional<std::string> hdr_note, vrr_note;
    // Why the output has no scale of its own, when it has none.
    std::optional<std::string> scale_note;
    // The rotations it can run; empty when it can run all four.
    std::vector<prefbase::hardware::OutputTransform> transforms;
    std::optional<prefbase::hardware::OutputMode> current_mode;
    std::map<std::string, std::string> color_profiles;
    bool listed = true;
    bool built_in = false;
    bool supports_hdr = false, supports_vrr = false;
    bool display_reports_hdr = false, display_reports_vrr = false;

    // The width and height the output runs (1920 × 1080 when it reports no mode).
    std::pair<std::int32_t, std::int32_t> size() const;
    // "System default" or "<description> · <id>" for a profile the output describes.
    std::string profile_label(const std::optional<std::string>& profile) const;
};

// The snapshot's outputs: the built-in panel first, then by name (a stable sort).
std::vector<DisplayOutput> display_outputs(
    const std::optional<prefbase::hardware::DisplayHardwareSnapshot>& snapshot);

// The entry an output without one in the running configuration is shown with: enabled,
// primary only for the first listed output, at (1920 × index, 0).
prefbase::hardware::OutputConfig default_output_entry(std::size_t index);

// Writes every per-output control from `config` (positions as "Automatic").
void write_output_controls(crdt::Document& doc, const std::vector<DisplayOutput>& outputs,
                           const prefbase::hardware::DisplayConfig& config);

// The running configuration with the per-output values of the control document laid over it:
// primary, positions, mirroring (both outputs at the largest size they share, each at its
// highest refresh rate). Writes each output's "primary" control to the chosen primary.
prefbase::hardware::DisplayConfig staging_candidate(
    const prefbase::hardware::DisplayConfig& current, const std::vector<DisplayOutput>& outputs,
    crdt::Document& doc);

// Whole seconds left before the restore deadline, a started second counting as one; 0 once
// it has passed.
std::uint64_t countdown_seconds(std::uint64_t deadline_ms, std::uint64_t now_ms);

// Moves when the outputs or the layout they run change; nothing when nothing describes outputs.
std::optional<std::int64_t> display_snapshot_time();

struct DisplayPlatform {
    // Nothing when the displays can be read; else what is missing (no function: they can).
    std::function<std::optional<std::string>()> unavailable;
    std::function<std::expected<float, std::string>()> get_brightness;
    std::function<bool()> has_ambient_light_sensor;
    // Percent 0-100.
    std::function<std::expected<void, std::string>(float)> set_brightness;
    // Tints the picture to the warmth in kelvin; none puts the untinted picture back.
    std::function<std::expected<void, std::string>(std::optional<std::uint32_t>)> night_light;
    std::chrono::milliseconds call_wait{120};
    // How often the hardware snapshot and the transaction are looked at: while a layout
    // waits for the person, or while there is news (below), or always without news to go by.
    std::chrono::milliseconds watch_interval{1000};
    // Moves when the displays may have changed (a new reading of the display server, a new
    // state of its safety test, the simulated device's file written). With it, a pane left
    // open looks only at news, and every `idle_interval` besides.
    // Nothing when there is no news to go by (the watch then looks every interval).
    std::function<std::optional<std::uint64_t>()> news;
    std::chrono::milliseconds idle_interval{60000};

    // sysbridge's display reading and the default dispatcher.
    static DisplayPlatform real();
};

class DisplayModel {
  public:
    using Outcome = std::expected<std::string, std::string>;
    // What a step carries out; a handed-over operation is answered by the step of its kind.
    enum class Subject : std::uint8_t {
        Brightness,
        AutoBrightness,
        NightLight,
        Warmth,
        Scale,
        Staging,
        Transaction,
        Watch
    };

    explicit DisplayModel(DisplayPlatform platform = DisplayPlatform::real());
    ~DisplayModel();
    DisplayModel(const DisplayModel&) = delete;
    DisplayModel& operator=(const DisplayModel&) = delete;

    void attach_inbox(PaneInboxCell inbox) { cells_.attach_inbox(std::move(inbox)); }
    void attach_status(OperationStatusCell status) { cells_.attach_status(std::move(status)); }
    bool inbox_attached() const { return cells_.inbox_attached(); }

    void sync(crdt::Document& doc);

    // What the shape of the pane's tree depends on; values the controls show are left out.
    std::string structure_key() const;
    // How soon the model wants another sync.
    std::optional<std::chrono::milliseconds> next_poll() const;

    // Read-outs.
    const std::vector<DisplayOutput>& outputs() const { return outputs_; }
    // How many times the watch found the published snapshot changed and read it.
    std::uint64_t snapshot_reads() const { return snapshot_reads_; }
    // How many times the watch looked at the hardware and the transaction.
    std::uint64_t watches() const { return watches_; }
    const prefbase::hardware::DisplayConfig& current_config() const { return current_; }
    const std::optional<prefbase::hardware::DisplayConfig>& staged_config() const {
        return staged_;
    }
    const std::optional<prefbase::hardware::DisplayTransaction>& transaction() const {
        return transaction_;
    }
    // The entry an output is shown with: its running entry, else the default for its index.
    prefbase::hardware::OutputConfig entry_of(std::size_t index) const;
    const DisplayPrefs& stored_prefs() const { return stored_prefs_; }
    float applied_brightness() const { return applied_brightness_; }
    bool has_ambient_light_sensor() const { return has_sensor_; }
    // Set when the machine has no backlight to change: no brightness control is shown then.
    const std::optional<std::string>& no_backlight() const { return no_backlight_; }
    // What is missing while the displays cannot be read: no output and no brightness is shown
    // then, night light still is.
    const std::optional<std::string>& unavailable() const { return unavailable_; }
    bool brightness_in_flight() const;
    const std::optional<std::string>& brightness_status() const { return brightness_status_; }
    const std::optional<std::string>& layout_status() const { return layout_status_; }
    // Seconds left in the safety test (state 1), else nothing.
    std::optional<std::uint64_t> countdown() const;

  private:
    using Clock = std::chrono::steady_clock;
    using Adopt = std::function<void(crdt::Document&)>;
    struct Call;
    struct HandedOver {
        DisplayOperation op;
        std::string key;
        Subject subject;
        // A step took it on; its answer reports it.
        bool claimed = false;
    };

    void poll_calls(crdt::Document& doc);
    // Runs `body` off the UI thread; its Adopt runs on the UI thread with the answer.
    void start_call(Subject subject, std::function<Adopt()> body, crdt::Document& doc);
    bool busy(Subject subject) const;
    // Whether the handed-over operation is one this step carries out; it is claimed then.
    bool claim(Subject subject);
    void report(Subject subject, const Outcome& outcome);

    void write_all_controls(crdt::Document& doc);
    void take_operation(crdt::Document& doc);
    std::optional<std::string> load_operation(crdt::Document& doc, const DisplayOperation& op);
    void complete_handed();

    void apply_brightness(crdt::Document& doc);
    void apply_prefs(crdt::Document& doc);
    void stage(crdt::Document& doc);
    void run_triggers(crdt::Document& doc);
    void start_watch(crdt::Document& doc);
    // How long until the next watch is due; zero when it is.
    std::chrono::milliseconds until_watch() const;
    // Takes what the display server read; from the first reading on, the outputs are its.
    void adopt_layout(std::optional<std::int64_t> stamp,
                      const std::optional<prefbase::hardware::DisplayHardwareSnapshot>& snapshot,
                      prefbase::hardware::DisplayConfig running);
    void settle_transaction(const std::optional<prefbase::hardware::DisplayTransaction>& tx,
                            prefbase::hardware::DisplayConfig config, crdt::Document& doc,
                            bool answer_even_if_seen);
    const DisplayOutput* output_by_connector(std::string_view connector) const;

    DisplayPlatform platform_;
    std::vector<DisplayOutput> outputs_;
    std::vector<prefbase::hardware::OutputDescriptor> live_outputs_;
    prefbase::hardware::DisplayConfig current_;
    std::optional<prefbase::hardware::DisplayConfig> staged_;
    std::optional<prefbase::hardware::DisplayTransaction> transaction_;
    std::optional<std::pair<std::uint64_t, std::uint8_t>> seen_transaction_;
    std::optional<std::int64_t> snapshot_modified_;
    DisplayPrefs stored_prefs_;
    DisplayPrefs applied_;
    float applied_brightness_ = 0.5f;
    bool has_sensor_ = false;
    std::optional<std::string> no_backlight_;
    std::optional<std::string> unavailable_;

    panes::OperationCells cells_;
    std::optional<HandedOver> handed_;
    std::vector<std::unique_ptr<Call>> calls_;
    Clock::time_point last_watch_;
    // The news count the last watch began at.
    std::optional<std::uint64_t> watched_news_;
    std::uint64_t snapshot_reads_ = 0;
    std::uint64_t watches_ = 0;
    bool refresh_document_ = true;
    // Until the first reading is in, an operation stays in the inbox: the reading writes the
    // controls and would put back what the operation asked for.
    bool first_reading_out_ = false;

    std::optional<std::string> brightness_status_;
    std::optional<std::string> layout_status_;
};

}  // namespace settings::sections::displays
