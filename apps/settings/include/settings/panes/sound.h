#pragma once
// The Sound pane: output and input device, output volume, mute, balance and mono output, the
// input level, per-application stream routes, volumes and mutes, sound card profiles, and the
// speaker and microphone tests.
//
// Every control keeps its value in the pane's control document and is bound to an action of the
// Sound resource; with the shell's cells attached, a change reaches the system only as a
// handed-over "settings.audio-operation" whose outcome the pane reports in the status cell.
//
// Platform calls that can block (wpctl, the sound service) run on a short-lived worker thread.
// The UI thread waits for them only briefly; a call that takes longer finishes on a later sync,
// and one that never answers is given up after a limit, so a stuck sound service never freezes
// the window.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "crdt/document.h"
#include "media/audio.hpp"
#include "media/audio_runtime.hpp"
#include "settings/actions/operations.h"
#include "settings/panes/pane_base.h"
#include "settings/prefs/prefs.h"
#include "settings/shell_cells.h"
#include "sysbridge/audio.hpp"
#include "sysbridge/dispatcher.hpp"
#include "vyrn_actions/binding.h"
#include "vyrn_ui/frame.h"
#include "vyrn_ui/widget.h"

namespace settings::panes::audio {

using CallStatus = std::expected<void, std::string>;

// ---- Devices offered in the output and input choices -------------------------------------

struct AudioDeviceEntry {
    std::string label;
    std::uint32_t id = 0;
    bool is_default = false;
    friend bool operator==(const AudioDeviceEntry&, const AudioDeviceEntry&) = default;
};

struct AudioDeviceDirectory {
    std::vector<AudioDeviceEntry> sinks;
    std::vector<AudioDeviceEntry> sources;

    // Every sink and source node of the graph, in graph order.
    static AudioDeviceDirectory from_graph(const media::audio::AudioGraph& graph);
    std::optional<std::string> default_output_label() const;
    std::optional<std::string> default_input_label() const;
    friend bool operator==(const AudioDeviceDirectory&, const AudioDeviceDirectory&) = default;
};

// ---- The wpctl command adapter ----------------------------------------------------------

inline constexpr std::uint64_t kWpctlBoundSecs = 5;
inline constexpr std::size_t kWpctlOutputLimit = 1024 * 1024;
inline constexpr float kFallbackInputLevel = 0.75f;

// Runs wpctl with the arguments (time-bounded, no shell). Errors: "wpctl control failed: " and
// the runner's error (a command cut by its bound says so), or wpctl's trimmed standard error
// (at most 512 characters) when it exits with another status than 0.
CallStatus run_wpctl(const std::vector<std::string>& args,
                     std::uint64_t bound_secs = kWpctlBoundSecs);
// Standard output (invalid UTF-8 replaced) of a wpctl run that exited with 0; nothing otherwise.
std::optional<std::string> query_wpctl(const std::vector<std::string>& args,
                                       std::uint64_t bound_secs = kWpctlBoundSecs);
// The level of a "wpctl get-volume" output: the first word after the first colon of the first
// line, clamped to 0-1; 0.75 when there is none or it is no number.
float parse_input_level(std::string_view get_volume_output);
// "wpctl get-volume @DEFAULT_AUDIO_SOURCE@" read as a level, 0.75 when it cannot be read.
float read_default_input_level(std::uint64_t bound_secs = kWpctlBoundSecs);
// The sinks and sources of a "wpctl status" listing.
AudioDeviceDirectory parse_wpctl_status(std::string_view text);
// A percent 0-100 as wpctl's level argument: clamped, divided by 100, two decimals ("0.46").
std::string wpctl_level_argument(float percent);

class InputLevelControl {
  public:
    virtual ~InputLevelControl() = default;
    // Percent 0-100.
    virtual CallStatus set_input_level(float percent) = 0;
};

class DefaultDeviceControl {
  public:
    virtual ~DefaultDeviceControl() = default;
    virtual CallStatus set_default(std::uint32_t node_id) = 0;
};

class WpctlInputLevel final : public InputLevelControl {
  public:
    explicit WpctlInputLevel(std::uint64_t bound_secs = kWpctlBoundSecs) : bound_(bound_secs) {}
    CallStatus set_input_level(float percent) override;

  private:
    std::uint64_t bound_;
};

class WpctlDefaultDevice final : public DefaultDeviceControl {
  public:
    explicit WpctlDefaultDevice(std::uint64_t bound_secs = kWpctlBoundSecs) : bound_(bound_secs) {}
    CallStatus set_default(std::uint32_t node_id) override;

  private:
    std::uint64_t bound_;
};

// The same two controls through the platform's graph control, for a sound service that wpctl
// does not reach (the simulated device): the level goes to the default source's volume, the
// default goes to the sink or source with that id.
class GraphInputLevel final : public InputLevelControl {
  public:
    GraphInputLevel(std::shared_ptr<media::audio::GraphControl> graph,
                    std::shared_ptr<media::audio::AudioEnumerator> enumerator)
        : graph_(std::move(graph)), enumerator_(std::move(enumerator)) {}
    CallStatus set_input_level(float percent) override;

  private:
    std::shared_ptr<media::audio::GraphControl> graph_;
    std::shared_ptr<media::audio::AudioEnumerator> enumerator_;
};

class GraphDefaultDevice final : public DefaultDeviceControl {
  public:
    GraphDefaultDevice(std::shared_ptr<media::audio::GraphControl> graph,
                       std::shared_ptr<media::audio::AudioEnumerator> enumerator)
        : graph_(std::move(graph)), enumerator_(std::move(enumerator)) {}
    CallStatus set_default(std::uint32_t node_id) override;

  private:
    std::shared_ptr<media::audio::GraphControl> graph_;
    std::shared_ptr<media::audio::AudioEnumerator> enumerator_;
};

// ---- Control ids and texts ----------------------------------------------------------------

std::string stream_route_control_id(std::uint32_t stream_id);
std::string stream_volume_control_id(std::uint32_t stream_id);
std::string stream_muted_control_id(std::uint32_t stream_id);
std::string device_profile_control_id(std::uint32_t card_id);
// A level 0-1 as a whole percentage, rounded half away from zero ("13" for 0.125).
std::string percentage_text(float level);

inline constexpr std::string_view kAudioOperationType = "settings.audio-operation";
// Two levels closer than this count as the same.
inline constexpr float kLevelThreshold = 0.001f;

// ---- What the pane talks to ---------------------------------------------------------------

struct AudioPlatform {
    std::shared_ptr<sysbridge::Dispatcher> dispatcher;
    // Left empty, each is chosen at construction: wpctl when it answered the input-level
    // probe, else the graph control.
    std::shared_ptr<InputLevelControl> input_level;
    std::shared_ptr<DefaultDeviceControl> default_device;
    std::shared_ptr<media::audio::GraphControl> graph;
    std::shared_ptr<media::audio::AudioEnumerator> enumerator;
    std::shared_ptr<media::audio_runtime::AudioRuntimeControl> runtime;
    std::function<std::expected<sysbridge::audio::VolumeState, std::string>()> volume_state;
    // Standard output of a wpctl run that exited with 0, else nothing.
    std::function<std::optional<std::string>(const std::vector<std::string>&)> wpctl_query;

    std::chrono::milliseconds refresh_interval{1500};
    // How long the UI thread waits for a platform call before finishing it on a later sync.
    std::chrono::milliseconds call_wait{120};
    // A call still unanswered after this is given up and reported as failed.
    std::chrono::milliseconds call_limit{8000};
    // How long construction waits for its probes, run side by side; one that answers later is
    // taken on a later sync, unless the person has changed that control by then.
    std::chrono::milliseconds probe_wait{1500};

    // The system's objects for the audio backend media runs on: RealGraphControl,
    // RealEnumerator and RealAudioRuntime always; on PipeWire, wpctl for the input level, the
    // defaults and the volume read at start, and output volume and mute sent to the default
    // sink through the graph control; on the simulated device, the default dispatcher and
    // sysbridge's volume state, the graph control for level and defaults, and no wpctl.
    static AudioPlatform real();
};

// ---- The pane -----------------------------------------------------------------------------

class AudioPane : public RootChildPane {
  public:
    AudioPane();
    explicit AudioPane(AudioPlatform platform);
    ~AudioPane() override;

    static std::unique_ptr<AudioPane> new_() { return std::make_unique<AudioPane>(); }
    static std::unique_ptr<AudioPane> with_platform(AudioPlatform platform) {
        return std::make_unique<AudioPane>(std::move(platform));
    }
    AudioPane& with_operation_inbox(PaneInboxCell inbox);
    AudioPane& with_operation_status(OperationStatusCell status);

    // Whether a change amounting to `op` may be applied now: always without a status cell,
    // else only while the cell reads Running with the key of the operation carried out.
    bool may_apply(const AudioOperation& op) const;
    // Succeeded or Failed under `key`, published only while the cell reads Running(key).
    void report_outcome(const std::string& key,
                        const std::expected<std::string, std::string>& result);

    // Read-outs for tests and diagnostics.
    const AudioDeviceDirectory& directory() const { return directory_; }
    const media::audio::AudioGraph& graph() const { return graph_; }
    const std::optional<std::string>& status_line() const { return status_line_; }
    const std::optional<std::string>& current_output_label() const { return current_output_; }
    const std::optional<std::string>& current_input_label() const { return current_input_; }
    float applied_volume() const { return applied_volume_; }
    float applied_input_level() const { return applied_input_; }
    float applied_balance() const { return applied_balance_; }
    bool output_muted() const { return muted_; }
    bool mono_output() const { return mono_; }
    bool diagnostics_shown() const { return diagnostics_shown_; }
    bool speaker_test_running() const { return channel_test_ != nullptr; }
    bool microphone_meter_running() const { return meter_ != nullptr; }
    float microphone_level() const { return mic_level_; }
    bool has_root_child() const { return root_ != nullptr; }
    // Platform calls still waiting for an answer.
    std::size_t calls_in_flight() const { return in_flight_.size(); }
    bool refresh_in_flight() const;
    const crdt::Document& own_document() const { return own_doc_; }

    // vyrn_ui::Widget
    std::string_view type_name() const override { return "settings::panes::audio::AudioPane"; }
    std::string_view short_type_name() const override { return "AudioPane"; }
    void sync(vyrn_ui::SyncContext& ctx) override;
    void build_layout(vyrn_ui::LayoutPass& pass) override;
    std::optional<vyrn_ui::Deadline> next_wake_deadline() override;

    struct Background;  // a platform call on its worker thread

  private:
    using Clock = std::chrono::steady_clock;
    using Outcome = std::expected<std::string, std::string>;
    using Finish = std::function<void(crdt::Document&, const CallStatus&)>;

    // The operation taken from the inbox in this sync, with the key the shell runs it under
    // and the control it was written to (none when it named nothing the pane lists).
    struct HandedOver {
        AudioOperation op;
        std::string key;
        std::optional<std::string> control;
        bool carried_out = false;
    };
    struct InFlight;
    struct LateProbes;  // start-up probes that had not answered when the pane was built

    void construct();
    void adopt_late_probes(crdt::Document& doc);
    // The key to report a change under when it may be applied now; nothing when refused.
    std::optional<std::string> gate(const AudioOperation& change, std::string_view control);
    // Runs `call` on a worker; `finish` runs with its answer in this sync or a later one.
    void call_platform(crdt::Document& doc, std::string control, std::function<CallStatus()> call,
                       Finish finish);
    bool busy(std::string_view control) const;
    void poll_calls(crdt::Document& doc);

    void poll_tests();
    void refresh_graph(bool force);
    void adopt_graph(media::audio::AudioGraph graph);
    void write_initial_values(crdt::Document& doc);
    void take_operation(crdt::Document& doc);
    std::expected<std::string, std::string> write_operation(crdt::Document& doc,
                                                            const AudioOperation& op);
    void complete_unchanged(crdt::Document& doc);
    void run_rules(crdt::Document& doc);

    void apply_volume_and_mute(crdt::Document& doc);
    void apply_balance_and_mono(crdt::Document& doc);
    void apply_tests(crdt::Document& doc);
    void apply_device_choice(crdt::Document& doc);
    void apply_one_device(crdt::Document& doc, bool output);
    void seed_streams(crdt::Document& doc);
    void apply_streams_and_profiles(crdt::Document& doc);

    std::string stream_route_label(const media::audio::AudioStream& stream) const;
    const media::audio::AudioStream* stream_by_id(std::uint32_t id) const;
    const media::audio::AudioNode* node_by_label(bool sinks, std::string_view label) const;
    const media::audio::AudioNode* node_by_id(bool sinks, std::uint32_t id) const;
    CallStatus save_audio_prefs(const std::function<void(AudioPrefs&)>& change);
    void set_status_line(std::string text);

    vyrn_ui::WidgetPtr stream_card(std::string_view title,
                                   const std::vector<media::audio::AudioStream>& streams,
                                   const std::vector<AudioDeviceEntry>& devices,
                                   std::string_view empty_text);

    AudioPlatform platform_;
    crdt::Document own_doc_;
    media::audio::AudioGraph graph_;
    AudioDeviceDirectory directory_;
    std::optional<std::string> status_line_;
    AudioPrefs prefs_;
    std::optional<std::string> current_output_;
    std::optional<std::string> current_input_;
    std::optional<Clock::time_point> last_refresh_;
    std::unique_ptr<Background> refresh_;
    std::unique_ptr<LateProbes> late_;

    std::unordered_set<std::uint32_t> seen_streams_;
    std::unordered_map<std::uint32_t, std::string> applied_route_;
    std::unordered_map<std::uint32_t, float> applied_stream_volume_;
    std::unordered_map<std::uint32_t, bool> applied_stream_mute_;
    std::unordered_map<std::uint32_t, std::string> applied_profile_;

    OperationStatusCell status_;
    PaneInboxCell inbox_;
    std::optional<HandedOver> handed_;
    std::vector<std::unique_ptr<InFlight>> in_flight_;

    std::unique_ptr<media::audio_runtime::ChannelTest> channel_test_;
    std::unique_ptr<media::audio_runtime::MicrophoneMeter> meter_;

    media::audio_runtime::AudioCapabilities caps_;

    float initial_volume_ = 0.5f;
    float initial_input_ = kFallbackInputLevel;
    float applied_volume_ = 0.5f;
    float applied_input_ = kFallbackInputLevel;
    float applied_balance_ = 0.5f;
    float mic_level_ = 0.0f;
    bool muted_ = false;
    bool mono_ = false;
    bool diagnostics_shown_ = false;
    bool own_document_ = false;
    bool status_attached_ = false;
    bool persist_settings_ = true;
    bool controls_pending_ = true;
};

}  // namespace settings::panes::audio
