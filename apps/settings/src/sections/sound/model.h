#pragma once
// The Sound section's model: what the pane shows and what was last applied to the system, the
// rules that carry control changes and handed-over "settings.audio-operation"s to the system,
// and their outcomes on the status line and in the operation status cell. No widgets: tests
// drive it with a control document alone.
//
// Every change goes the same way: a control differs from its applied value and no platform call
// for that control is in flight, so the pane calls the platform on a short-lived worker thread
// and waits for it at most `call_wait`; the answer is adopted (or the old value written back,
// with the status line) in this sync or a later one. A change the person made applies whether
// or not an operation runs; it is reported to the status cell only when an operation carries
// it. A call still unanswered after `call_limit` is reported as failed and kept under watch: if
// it answers after all, the pane reads the real state back and says so on the status line.

#include <atomic>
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
#include "sections/sound/controls.h"
#include "sections/sound/operation.h"
#include "sections/sound/wpctl.h"
#include "settings/panes/control_calls.h"
#include "settings/panes/operation_cells.h"
#include "settings/prefs/prefs.h"
#include "settings/shell_cells.h"
#include "sysbridge/audio.hpp"
#include "sysbridge/dispatcher.hpp"

namespace settings::sections::sound {

// Two levels closer than this count as the same.
inline constexpr double kLevelThreshold = 0.001;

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

    // Starts following the sound service: `heard` runs (on another thread, without blocking)
    // each time what the pane shows may have changed; following ends when the handle goes.
    // Without it the graph is read again every `refresh_interval` instead.
    std::function<std::shared_ptr<void>(std::function<void()> heard)> follow;
    std::chrono::milliseconds refresh_interval{1500};
    // How long the UI thread waits for a platform call before finishing it on a later sync.
    std::chrono::milliseconds call_wait{120};
    // A call still unanswered after this is reported as failed (and kept under watch).
    std::chrono::milliseconds call_limit{8000};
    // How long construction waits for its probes, run side by side; one that answers later is
    // taken on a later sync, unless the person has changed that control by then.
    std::chrono::milliseconds probe_wait{120};

    // The system's objects for the audio backend media runs on: RealGraphControl,
    // RealEnumerator and RealAudioRuntime always; on PipeWire, wpctl for the input level, the
    // defaults and the volume read at start, and output volume and mute sent to the default
    // sink through the graph control; on the simulated device, the default dispatcher and
    // sysbridge's volume state, the graph control for level and defaults, and no wpctl.
    static AudioPlatform real();
};

// ---- The model ----------------------------------------------------------------------------

class AudioModel {
  public:
    using Outcome = std::expected<std::string, std::string>;

    // Reads the system's state (the probes run side by side, each waited for at most
    // `probe_wait`), the settings, and makes the preferred devices the defaults.
    explicit AudioModel(AudioPlatform platform);
    ~AudioModel();
    AudioModel(const AudioModel&) = delete;
    AudioModel& operator=(const AudioModel&) = delete;

    // The shell's cells. Without the inbox the pane works on the caller's document; without
    // the status cell nothing is ever reported.
    void attach_inbox(PaneInboxCell inbox) { cells_.attach_inbox(std::move(inbox)); }
    void attach_status(OperationStatusCell status) { cells_.attach_status(std::move(status)); }
    bool inbox_attached() const { return cells_.inbox_attached(); }
    bool status_attached() const { return cells_.status_attached(); }

    // One synchronisation with the system: running tests, answered calls and readings, the
    // graph refresh, the initial control values, a handed-over operation, and the rules.
    void sync(crdt::Document& doc);

    // Whether a change amounting to `op` may be carried out as an operation now: always
    // without a status cell, else only while the cell reads Running with the key of `op`.
    bool may_apply(const AudioOperation& op) const;
    // Succeeded or Failed under `key`, published only while the cell reads Running(key).
    void report_outcome(const std::string& key, const Outcome& result);

    // What the shape of the pane's tree depends on (devices, streams, cards, capabilities,
    // diagnostics, the meter, whether a status line shows); values shown by the controls are
    // left out. The pane builds its tree again only when this changes.
    std::string structure_key() const;
    // How soon the model wants another sync: while tests, calls or readings run, and for the
    // next graph refresh.
    std::optional<std::chrono::milliseconds> next_poll() const;

    // Read-outs.
    const AudioDeviceDirectory& directory() const { return directory_; }
    const media::audio::AudioGraph& graph() const { return graph_; }
    const std::optional<std::string>& status_line() const { return status_line_; }
    // The microphone test's outcome, shown in the Input card beside its button.
    const std::optional<std::string>& input_status_line() const { return input_status_line_; }
    const std::optional<std::string>& current_output_label() const { return current_output_; }
    const std::optional<std::string>& current_input_label() const { return current_input_; }
    const media::audio_runtime::AudioCapabilities& capabilities() const { return caps_; }
    double applied_volume() const { return applied_volume_; }
    double applied_input_level() const { return applied_input_; }
    double applied_balance() const { return applied_balance_; }
    bool output_muted() const { return muted_; }
    bool mono_output() const { return mono_; }
    bool diagnostics_shown() const { return diagnostics_shown_; }
    bool speaker_test_running() const { return channel_test_ != nullptr; }
    bool microphone_meter_running() const { return meter_ != nullptr; }
    float microphone_level() const { return mic_level_; }
    // The default sink is a stereo one (balance, mono and the speaker test need it).
    bool stereo_output() const;
    // "Default", or the label of the node a stream is routed to when that is not the default.
    std::string stream_route_label(const media::audio::AudioStream& stream) const;
    std::optional<std::string> applied_route(std::uint32_t stream_id) const;
    std::optional<double> applied_stream_volume(std::uint32_t stream_id) const;
    std::optional<bool> applied_stream_mute(std::uint32_t stream_id) const;
    std::optional<std::string> applied_profile(std::uint32_t card_id) const;
    // Platform calls waiting for an answer; given-up calls still watched; state read-backs.
    std::size_t calls_in_flight() const { return calls_.in_flight(); }
    std::size_t calls_given_up() const { return calls_.given_up(); }
    std::size_t readings_in_flight() const { return readings_.size(); }
    // Read-backs that answered and wait for the next sync to be taken.
    std::size_t readings_answered() const;
    // Construction's probes not answered yet (their stand-in values show meanwhile).
    bool probes_pending() const { return probes_ != nullptr; }

  private:
    using Clock = std::chrono::steady_clock;
    using Adopt = std::function<void(crdt::Document&)>;

    // What to read back from the system when a given-up call answers after all; `Live`: the
    // graph, the output volume and the input level, when the service said something changed.
    enum class Reread : std::uint8_t { Volume, InputLevel, Graph, Prefs, Live };
    struct Warning {
        const char* message;
        const char* op;
        // A named id field ("stream", "device") with its value, when the change has one.
        const char* field = nullptr;
        std::uint32_t id = 0;
    };
    // One control change on its way to the system.
    struct Change {
        std::string control;
        // The operation the change amounts to.
        AudioOperation op;
        // Names the change on a late status line ("Output volume").
        std::string subject;
        std::function<CallStatus()> call;
        // On success, on the UI thread: store the new applied value.
        Adopt adopt;
        // On failure: the applied value back into the control.
        Adopt restore;
        std::string success;
        // Failure report: this and the error.
        std::string failure;
        // Failure status line: this and the error; nothing leaves the status line alone.
        std::optional<std::string> status_failure;
        Warning warning;
        Reread reread;
    };
    // The operation taken from the inbox, with the key the shell runs it under and the control
    // it was written to (none when it named nothing the pane lists).
    struct HandedOver {
        AudioOperation op;
        std::string key;
        std::optional<std::string> control;
        bool carried_out = false;
        // It named something the stored graph does not list (yet): waiting for a refresh
        // started after this instant.
        std::optional<Clock::time_point> lookup_since;
    };
    struct Reading;
    struct Refresh;
    struct Probes;

    void construct();
    void adopt_probes(crdt::Document& doc);
    void poll_tests();
    void poll_refresh();
    void start_refresh();
    // A reading of everything shown when the service said something changed: at once, then at
    // most one per news gap while news goes on.
    void poll_news();
    void adopt_graph(media::audio::AudioGraph graph);
    void write_initial_values(crdt::Document& doc);
    void write_device_values(crdt::Document& doc);
    void seed_streams(crdt::Document& doc);

    void take_operation(crdt::Document& doc);
    // The control written; an empty error when the operation names something not listed.
    std::expected<std::string, std::string> write_operation(crdt::Document& doc,
                                                            const AudioOperation& op);
    void complete_handed(crdt::Document& doc);

    // The rule helper: reports go under the key `claim` gives, the call runs off the UI
    // thread, its answer is adopted or the old value written back.
    std::optional<std::string> claim(const AudioOperation& change, std::string_view control);
    void apply(crdt::Document& doc, Change change);
    bool busy(std::string_view control) const;
    std::optional<double> changed_level(const crdt::Document& doc, std::string_view control,
                                        std::optional<double> applied) const;
    void poll_calls(crdt::Document& doc);
    void read_back(Reread what, std::optional<std::string> line);
    void poll_readings(crdt::Document& doc);
    void adopt_volume_state(const sysbridge::audio::VolumeState& state, crdt::Document& doc,
                            std::uint64_t mark);
    void adopt_input_level(double level, crdt::Document& doc, std::uint64_t mark);
    // The operation handed over wrote `control` and was not carried out yet.
    bool handed_to(std::string_view control) const;
    // Whether a reading of `what` is out (construction's probe or a read-back).
    bool reading(Reread what) const;
    // The operation handed over set `control`, whose value the model has not read from the
    // system (`read` false), and no reading of it is out: the value shown is a stand-in, so
    // only a call makes the operation true.
    bool must_call(std::string_view control, bool read, Reread what) const;
    void adopt_live_graph(media::audio::AudioGraph graph, crdt::Document& doc, std::uint64_t mark);
    // In a graph read since `mark`, a stream whose route a call changed meanwhile gets back the
    // target the call gave it.
    void keep_crossed_routes(media::audio::AudioGraph& graph, std::uint64_t mark) const;
    void mark_default(bool output, std::uint32_t id);

    void apply_volume_and_mute(crdt::Document& doc);
    void apply_balance_and_mono(crdt::Document& doc);
    void apply_tests(crdt::Document& doc);
    void apply_device_choice(crdt::Document& doc, bool output);
    void apply_streams_and_profiles(crdt::Document& doc);
    void apply_stream(crdt::Document& doc, const media::audio::AudioStream& stream);
    void apply_profile(crdt::Document& doc, const media::audio::AudioCard& card);

    const media::audio::AudioStream* stream_by_id(std::uint32_t id) const;
    const media::audio::AudioNode* node_by_label(bool sinks, std::string_view label) const;
    const media::audio::AudioNode* node_by_id(bool sinks, std::uint32_t id) const;
    void set_status_line(std::string text);
    void set_input_status_line(std::string text) { input_status_line_ = std::move(text); }

    AudioPlatform platform_;
    media::audio::AudioGraph graph_;
    AudioDeviceDirectory directory_;
    std::optional<std::string> status_line_;
    std::optional<std::string> input_status_line_;
    AudioPrefs prefs_;
    std::optional<std::string> current_output_;
    std::optional<std::string> current_input_;
    std::optional<Clock::time_point> last_refresh_;
    // Start of the last refresh that answered or was given up.
    std::optional<Clock::time_point> last_refresh_done_;
    std::unique_ptr<Refresh> refresh_;
    std::unique_ptr<Probes> probes_;
    // While the service is followed: the news heard so far (counted on the follower's thread),
    // the count the last reading began with, and when it began.
    std::shared_ptr<std::atomic<std::uint64_t>> news_;
    std::uint64_t news_read_ = 0;
    std::optional<Clock::time_point> news_read_at_;
    std::shared_ptr<void> follow_;

    std::unordered_set<std::uint32_t> seen_streams_;
    std::unordered_map<std::uint32_t, std::string> applied_route_;
    std::unordered_map<std::uint32_t, double> applied_stream_volume_;
    std::unordered_map<std::uint32_t, bool> applied_stream_mute_;
    std::unordered_map<std::uint32_t, std::string> applied_profile_;

    panes::OperationCells cells_;
    std::optional<HandedOver> handed_;
    panes::ControlCalls<CallStatus> calls_;
    std::vector<std::unique_ptr<Reading>> readings_;

    std::unique_ptr<media::audio_runtime::ChannelTest> channel_test_;
    std::unique_ptr<media::audio_runtime::MicrophoneMeter> meter_;

    media::audio_runtime::AudioCapabilities caps_;

    double initial_volume_ = 0.5;
    double initial_input_ = kFallbackInputLevel;
    double applied_volume_ = 0.5;
    double applied_input_ = kFallbackInputLevel;
    double applied_balance_ = 0.5;
    float mic_level_ = 0.0f;
    bool initial_muted_ = false;
    bool muted_ = false;
    bool mono_ = false;
    bool diagnostics_shown_ = false;
    bool controls_pending_ = true;
    // The applied level, mute and input level came from the system (a reading, or a call it
    // answered), not from a stand-in: only then may an operation be answered "already".
    bool volume_read_ = false;
    bool muted_read_ = false;
    bool input_read_ = false;
};

}  // namespace settings::sections::sound
