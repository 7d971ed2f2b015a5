// The Sound pane's state, construction, synchronisation and the rules that carry control
// changes and handed-over operations to the system.

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "panes/sound/worker.h"
#include "settings/control_document.h"
#include "settings/panes/sound.h"
#include "vyrn_ui/widget/control.h"

namespace settings::panes::audio {

using detail::Worker;
using media::audio::AudioGraph;
using media::audio::AudioNode;
using media::audio::AudioStream;
namespace doc_write = vyrn_ui::widget::control_doc;

// A graph enumeration running on its own thread. While refresh_ holds one, no second enumeration
// is started.
struct AudioPane::Background {
    Worker<AudioGraph> worker;
};

// Start-up probes that missed the deadline in construct. adopt_late_probes empties a slot once its
// answer has been taken and drops the whole structure when the three slots are empty.
struct AudioPane::LateProbes {
    std::optional<Worker<std::expected<sysbridge::audio::VolumeState, std::string>>> volume;
    std::optional<Worker<std::optional<std::string>>> level;
    std::optional<Worker<std::optional<std::string>>> status;
};

// A platform call that outlasted the short wait in call_platform. Its control key counts as busy
// until the call ends or is given up, and finish then runs with the document of the sync that
// collected it.
struct AudioPane::InFlight {
    std::string control;
    Worker<CallStatus> call;
    Finish finish;
};

namespace {

constexpr std::string_view kVolume = "audio.volume";
constexpr std::string_view kMuted = "audio.muted";
constexpr std::string_view kBalance = "audio.balance";
constexpr std::string_view kMono = "audio.mono";
constexpr std::string_view kInputVolume = "audio.input_volume";
constexpr std::string_view kOutputDevice = "audio.output_device";
constexpr std::string_view kInputDevice = "audio.input_device";
constexpr std::string_view kAdvanced = "audio.advanced";
constexpr std::string_view kTestLeft = "audio.test.left";
constexpr std::string_view kTestRight = "audio.test.right";
constexpr std::string_view kMicTest = "audio.mic_test";

// The status text in apply_tests spells out "eight seconds", so the two must be changed together.
constexpr auto kMicDuration = std::chrono::seconds(8);
// The smallest move of the microphone level that is worth a rebuild of the layout; see poll_tests.
constexpr float kMeterStep = 0.02f;

// The document stores doubles while the pane compares floats, so the value is narrowed once here.
// An empty result means the control has no value yet, and the rules then leave it alone.
std::optional<float> read_level(const crdt::Document& doc, std::string_view key) {
    auto v = doc_f64(doc, crdt::ROOT, key);
    if (!v) return std::nullopt;
    return static_cast<float>(*v);
}

// A tolerance is needed because a level goes through a double and back, and tiny differences must
// not trigger a platform call. A NaN compares false here and therefore counts as different from
// everything.
bool same_level(float a, float b) { return std::fabs(a - b) <= kLevelThreshold; }

// NaN needs its own case, because std::clamp would hand it through: both of its comparisons are
// false for NaN.
float clamp01(float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f); }

void warn(std::string_view message, std::string_view op, std::string_view error) {
    spdlog::warn("vyrn::settings: {} op={} error={}", message, op, error);
}
void warn_id(std::string_view message, std::string_view op, std::string_view field,
             std::uint32_t id, std::string_view error) {
    spdlog::warn("vyrn::settings: {} op={} {}={} error={}", message, op, field, id, error);
}

// The key of the operation now marked as running, or nothing for the other states. It is returned
// as a copy, since the status read here is a local.
std::optional<std::string> status_running_key(const OperationStatusCell& cell) {
    auto s = cell.get();
    if (auto* r = std::get_if<DeviceLocalStatus::Running>(&s.value)) return r->key;
    return std::nullopt;
}

// Gives a worker that ends with an error text the same result type as a call that failed normally,
// so the finish code has a single failure path.
CallStatus call_error(const char* what) { return std::unexpected(std::string(what)); }

}  // namespace

// ---- Directory and small helpers --------------------------------------------------------

AudioDeviceDirectory AudioDeviceDirectory::from_graph(const AudioGraph& graph) {
    // Keeps the order of the graph's lists. Labels are copied as they are, so two devices with the
    // same label stay two entries, and apply_one_device then finds the first of them.
    AudioDeviceDirectory d;
    for (const auto& n : graph.sinks) d.sinks.push_back({n.label, n.id, n.is_default});
    for (const auto& n : graph.sources) d.sources.push_back({n.label, n.id, n.is_default});
    return d;
}

std::optional<std::string> AudioDeviceDirectory::default_output_label() const {
    // The first entry marked as default wins, and with none marked the result is empty. The
    // callers then write no device into the control.
    for (const auto& e : sinks)
        if (e.is_default) return e.label;
    return std::nullopt;
}

std::optional<std::string> AudioDeviceDirectory::default_input_label() const {
    for (const auto& e : sources)
        if (e.is_default) return e.label;
    return std::nullopt;
}

// The ids of the stream and profile controls are built from the graph's numbers, so stream 42 has
// "audio.stream.42.sink". Seeding, rules and restoring go through these functions, which keeps
// them on the same document entries.
std::string stream_route_control_id(std::uint32_t id) {
    return fmt::format("audio.stream.{}.sink", id);
}
std::string stream_volume_control_id(std::uint32_t id) {
    return fmt::format("audio.stream.{}.volume", id);
}
std::string stream_muted_control_id(std::uint32_t id) {
    return fmt::format("audio.stream.{}.muted", id);
}
std::string device_profile_control_id(std::uint32_t id) {
    return fmt::format("audio.device.{}.profile", id);
}

std::string percentage_text(float level) {
    const float pct = level * 100.0f;
    const float rounded = std::round(pct);  // half away from zero
    // Rounding a small negative value gives minus zero, which would print as "-0". For -0.003 the
    // percentage is -0.3, it rounds to -0, compares equal to zero and is replaced with plain 0.
    // The percent sign is left to the callers.
    return fmt::format("{}", rounded == 0.0f ? 0.0f : rounded);
}

namespace {

// Output volume and mute of the default sink through the media graph control, everything else
// through the system dispatcher. sysbridge's volume calls serve the simulated device only, so
// on a PipeWire server the pane sends these two where the graph it shows lives.
class DefaultSinkDispatcher final : public sysbridge::Dispatcher {
  public:
    DefaultSinkDispatcher(std::shared_ptr<sysbridge::Dispatcher> inner,
                          std::shared_ptr<media::audio::GraphControl> graph,
                          std::shared_ptr<media::audio::AudioEnumerator> enumerator)
        : inner_(std::move(inner)), graph_(std::move(graph)), enumerator_(std::move(enumerator)) {}

    // Takes a percentage and passes on a fraction, so 40 becomes 0.4. The range is limited before
    // the division.
    CallStatus set_volume(float percent) override {
        auto id = sink();
        if (!id) return std::unexpected(id.error());
        return graph_->set_node_volume(*id, std::clamp(percent, 0.0f, 100.0f) / 100.0f);
    }
    // Like the volume, this asks for the default sink at the moment of the call, so a default
    // changed since the last refresh is respected. Enumerating can take time, and the pane makes
    // these calls on a worker.
    CallStatus set_mute(bool muted) override {
        auto id = sink();
        if (!id) return std::unexpected(id.error());
        return graph_->set_node_mute(*id, muted);
    }
    // The rest of the interface goes to the inner dispatcher unchanged, so this object can replace
    // it for the whole pane.
    CallStatus set_brightness(float p) override { return inner_->set_brightness(p); }
    CallStatus set_wifi(bool e) override { return inner_->set_wifi(e); }
    CallStatus set_bluetooth(bool e) override { return inner_->set_bluetooth(e); }
    CallStatus connect_bluetooth(std::string_view p) override {
        return inner_->connect_bluetooth(p);
    }
    CallStatus disconnect_bluetooth(std::string_view p) override {
        return inner_->disconnect_bluetooth(p);
    }
    CallStatus set_wired(bool e) override { return inner_->set_wired(e); }
    CallStatus set_airplane_mode(bool e) override { return inner_->set_airplane_mode(e); }
    CallStatus set_hotspot(bool e) override { return inner_->set_hotspot(e); }
    CallStatus set_mobile_broadband(bool e) override { return inner_->set_mobile_broadband(e); }
    CallStatus set_vpn_connection(std::string_view n, bool c) override {
        return inner_->set_vpn_connection(n, c);
    }
    CallStatus connect_wifi(std::string_view n, std::optional<std::string_view> p) override {
        return inner_->connect_wifi(n, p);
    }
    CallStatus set_power_profile(sysbridge::power::PowerProfile p) override {
        return inner_->set_power_profile(p);
    }
    CallStatus toggle_mute() override { return inner_->toggle_mute(); }

  private:
    std::expected<std::uint32_t, std::string> sink() {
        // The node pointer points into this local graph, so the number is copied out before the
        // graph goes away.
        const AudioGraph g = enumerator_->enumerate();
        if (const AudioNode* n = g.default_sink()) return n->id;
        return std::unexpected(std::string("there is no output device"));
    }
    std::shared_ptr<sysbridge::Dispatcher> inner_;
    std::shared_ptr<media::audio::GraphControl> graph_;
    std::shared_ptr<media::audio::AudioEnumerator> enumerator_;
};

// "Volume: 0.40 [MUTED]" of the default sink, read with wpctl.
std::expected<sysbridge::audio::VolumeState, std::string> wpctl_output_volume() {
    auto out = query_wpctl({"get-volume", "@DEFAULT_AUDIO_SINK@"});
    // Text without a colon cannot be a volume line, so it is treated as a failed reading instead
    // of being parsed into some level.
    if (!out || out->find(':') == std::string::npos)
        return std::unexpected(std::string("wpctl gave no volume"));
    sysbridge::audio::VolumeState v;
    v.volume = parse_input_level(*out);
    // The mute mark is looked for on the first line alone, so later lines of output cannot set it.
    const std::string first = out->substr(0, out->find('\n'));
    v.muted = first.find("[MUTED]") != std::string::npos;
    return v;
}

}  // namespace

// Chooses the set of platform objects by the audio backend. Volume reading, input level and
// default device are picked together, so that reading and writing reach the same audio server.
AudioPlatform AudioPlatform::real() {
    AudioPlatform p;
    p.graph = std::make_shared<media::audio::RealGraphControl>();
    p.enumerator = std::make_shared<media::audio::RealEnumerator>();
    p.runtime = std::make_shared<media::audio_runtime::RealAudioRuntime>();
    p.wpctl_query = [](const std::vector<std::string>& args) { return query_wpctl(args); };
    if (media::audio::backend() == media::audio::Backend::PipeWire) {
        // The dispatcher shares the pane's graph control and enumerator, so the volume is set on
        // the sink of the graph that the pane shows.
        p.dispatcher = std::make_shared<DefaultSinkDispatcher>(
            sysbridge::os_dispatcher_or_default(), p.graph, p.enumerator);
        p.volume_state = [] { return wpctl_output_volume(); };
        p.input_level = std::make_shared<WpctlInputLevel>();
        p.default_device = std::make_shared<WpctlDefaultDevice>();
    } else {
        // The simulated device: wpctl would reach some other server, if any, so it is not asked.
        p.wpctl_query = [](const std::vector<std::string>&) -> std::optional<std::string> {
            return std::nullopt;
        };
        p.dispatcher = sysbridge::os_dispatcher_or_default();
        p.volume_state = [] { return sysbridge::audio::get_volume_state(); };
        p.input_level = std::make_shared<GraphInputLevel>(p.graph, p.enumerator);
        p.default_device = std::make_shared<GraphDefaultDevice>(p.graph, p.enumerator);
    }
    return p;
}

// ---- Construction -----------------------------------------------------------------------

AudioPane::AudioPane() : AudioPane(AudioPlatform::real()) {}

AudioPane::AudioPane(AudioPlatform platform) : platform_(std::move(platform)) { construct(); }

AudioPane::~AudioPane() = default;

// Brings the pane to a usable state within the probe wait plus the calls for preferred devices.
// The order of the steps matters: defaults are chosen in the graph before the device directory is
// built from it, and the applied values are copied last, when the probes in time have been read.
void AudioPane::construct() {
    using VolumeResult = std::expected<sysbridge::audio::VolumeState, std::string>;
    using Text = std::optional<std::string>;
    // One fixed point in time for the four waits below. They are made one after another, and with
    // a duration in its place they could add up to four times the probe wait.
    const auto deadline = Clock::now() + platform_.probe_wait;

    // The four probes run side by side, so opening the pane costs the slowest of them, and a
    // hung one costs at most the probe wait.
    auto volume_fn = platform_.volume_state;
    // The functions and the enumerator are copied for the workers, because a late one goes on
    // running after this method has returned.
    auto query = platform_.wpctl_query;
    auto enumerator = platform_.enumerator;
    auto volume = Worker<VolumeResult>::start(
        [volume_fn] {
            return volume_fn ? volume_fn()
                             : VolumeResult(std::unexpected(std::string("no volume")));
        },
        [](const char* w) { return VolumeResult(std::unexpected(std::string(w))); });
    auto level = Worker<Text>::start(
        [query]() -> Text {
            return query ? query({"get-volume", "@DEFAULT_AUDIO_SOURCE@"}) : std::nullopt;
        },
        [](const char*) { return Text(); });
    auto status =
        Worker<Text>::start([query]() -> Text { return query ? query({"status"}) : std::nullopt; },
                            [](const char*) { return Text(); });
    auto graph = Worker<AudioGraph>::start(
        [enumerator] { return enumerator ? enumerator->enumerate() : AudioGraph{}; },
        [](const char*) { return AudioGraph{}; });

    late_ = std::make_unique<LateProbes>();
    // 1. Output volume state.
    if (volume.wait_until(deadline)) {
        // A probe that answered in time with an error leaves the volume and mute members at the
        // values they already had.
        if (auto v = volume.take()) {
            initial_volume_ = v->volume;
            muted_ = v->muted;
        }
    } else {
        late_->volume = std::move(volume);
    }
    // 2. Default input level; wpctl answering it also decides which controls set levels and
    // defaults below.
    bool wpctl_answers = false;
    // The flag is set by an answer within the deadline. A late answer fills in the level
    // afterwards but no longer changes which control objects are chosen further down.
    if (level.wait_until(deadline)) {
        if (auto text = level.take()) {
            wpctl_answers = true;
            initial_input_ = parse_input_level(*text);
        }
    } else {
        late_->level = std::move(level);
    }
    // 3. Settings.
    prefs_ = Prefs::load().audio;
    // 4. Devices from "wpctl status".
    if (status.wait_until(deadline)) {
        if (auto text = status.take()) directory_ = parse_wpctl_status(*text);
    } else {
        late_->status = std::move(status);
    }
    // 5. The audio graph; a late one arrives as the first refresh.
    const bool graph_late = !graph.wait_until(deadline);
    // A late graph leaves the current one empty for now, so the device list from wpctl, if there
    // is one, is shown until the graph arrives.
    if (!graph_late) graph_ = graph.take();
    // 6. Runtime capabilities, once.
    if (platform_.runtime) caps_ = platform_.runtime->capabilities();

    // 7, 8. The preferred devices of the settings document.
    auto prefer = [&](const std::optional<std::string>& label, bool output) {
        // Makes a saved device the system default again. If the device is not in the graph, for
        // example because it is unplugged, the call is skipped and the system's own default
        // stands.
        if (!label || !platform_.graph) return;
        auto& nodes = output ? graph_.sinks : graph_.sources;
        auto it = std::find_if(nodes.begin(), nodes.end(),
                               [&](const AudioNode& n) { return n.label == *label; });
        if (it == nodes.end()) return;
        const std::uint32_t id = it->id;
        auto control = platform_.graph;
        auto call = Worker<CallStatus>::start(
            [control, id, output] {
                return output ? control->set_default_sink(id) : control->set_default_source(id);
            },
            call_error);
        // The earlier probes may have used up the deadline, so this call gets at least the normal
        // call wait from now. A call that is slow or fails leaves the default flags as the system
        // reported them.
        if (!call.wait_until(std::max(deadline, Clock::now() + platform_.call_wait)) ||
            !call.take())
            return;
        // Moves the default flag within the graph already read, which spares a second enumeration.
        // The other nodes lose the flag in the same pass, so one default remains.
        for (auto& n : nodes) n.is_default = n.id == id;
    };
    prefer(prefs_.output_device, true);
    prefer(prefs_.input_device, false);

    // 9, 10. The graph's devices win over wpctl's list unless the graph is empty.
    if (!graph_.sinks.empty() || !graph_.sources.empty())
        directory_ = AudioDeviceDirectory::from_graph(graph_);
    // The current labels are the applied values of the two device controls. They come from the
    // directory, so they match what write_initial_values puts into the document.
    current_output_ = directory_.default_output_label();
    current_input_ = directory_.default_input_label();

    // 11. Platform objects.
    if (!platform_.dispatcher) platform_.dispatcher = sysbridge::os_dispatcher_or_default();
    if (!platform_.input_level) {
        if (wpctl_answers)
            platform_.input_level = std::make_shared<WpctlInputLevel>();
        else
            platform_.input_level =
                std::make_shared<GraphInputLevel>(platform_.graph, platform_.enumerator);
    }
    if (!platform_.default_device) {
        if (wpctl_answers)
            platform_.default_device = std::make_shared<WpctlDefaultDevice>();
        else
            platform_.default_device =
                std::make_shared<GraphDefaultDevice>(platform_.graph, platform_.enumerator);
    }

    // 12-15.
    last_refresh_ = Clock::now();
    // Handing the running worker to refresh_ lets refresh_graph collect it like a regular refresh,
    // with the same time limit.
    if (graph_late) refresh_ = std::make_unique<Background>(Background{std::move(graph)});
    if (!late_->volume && !late_->level && !late_->status) late_.reset();
    status_ = OperationStatusCell(DeviceLocalStatus{DeviceLocalStatus::Idle{}});
    inbox_ = PaneInboxCell(std::nullopt);
    // The applied values start out equal to the ones first written to the document. Without this,
    // the first run of the rules would see a difference and send the start-up values to the system
    // as if the user had changed them.
    applied_balance_ = clamp01(prefs_.balance);
    mono_ = prefs_.mono_output;
    applied_volume_ = initial_volume_;
    applied_input_ = initial_input_;
}

AudioPane& AudioPane::with_operation_inbox(PaneInboxCell inbox) {
    // An attached inbox makes sync work on the pane's own document and ignore the one in the
    // context. Operations then reach the controls through take_operation.
    inbox_ = std::move(inbox);
    own_document_ = true;
    return *this;
}

AudioPane& AudioPane::with_operation_status(OperationStatusCell status) {
    status_ = std::move(status);
    // From here on, gate lets a change through only for an operation that is marked as running in
    // this status.
    status_attached_ = true;
    return *this;
}

// ---- Gate and outcomes ------------------------------------------------------------------

bool AudioPane::may_apply(const AudioOperation& op) const {
    if (!status_attached_) return true;
    auto running = status_running_key(status_);
    return running && *running == operation_status_key(kAudioOperationType, op);
}

std::optional<std::string> AudioPane::gate(const AudioOperation& change, std::string_view control) {
    // Decides whether a changed control may reach the system and returns the key to report the
    // result under. Without an attached status the change goes through under its own key. With
    // one, an operation must be running, and it must be either the one handed over for this
    // control or one whose key equals that of the change. An empty result is a refusal, and the
    // callers then put the old value back where they have one.
    const std::string own_key = operation_status_key(kAudioOperationType, change);
    if (!status_attached_) return own_key;
    auto running = status_running_key(status_);
    if (!running) return std::nullopt;
    // The operation handed over in this sync is carried out under the shell's own key, whatever
    // the 32-bit reading of its value re-encodes to.
    if (handed_ && !handed_->carried_out && handed_->control && *handed_->control == control &&
        handed_->key == *running) {
        // Marks the handed-over operation as used, so this branch lets it through once and a
        // second change has to match by its own key.
        handed_->carried_out = true;
        return handed_->key;
    }
    if (*running == own_key) return own_key;
    return std::nullopt;
}

void AudioPane::report_outcome(const std::string& key, const Outcome& result) {
    // The result is published only while the same operation is still running. An answer that
    // arrives after another operation took over must not end that one.
    auto running = status_running_key(status_);
    if (!running || *running != key) return;
    if (result)
        status_.publish(DeviceLocalStatus{DeviceLocalStatus::Succeeded{key, *result}});
    else
        status_.publish(DeviceLocalStatus{DeviceLocalStatus::Failed{key, result.error()}});
}

void AudioPane::set_status_line(std::string text) {
    status_line_ = std::move(text);
    // The line is part of the built layout, so a new text needs a rebuild to show up.
    structure_dirty_ = true;
}

// ---- Platform calls ---------------------------------------------------------------------

void AudioPane::call_platform(crdt::Document& doc, std::string control,
                              std::function<CallStatus()> call, Finish finish) {
    // Runs a call on a worker and gives it a short time to answer. A quick call finishes in this
    // same sync, and a slow one is parked and finished by poll_calls. The finish function must
    // therefore take the document as its argument and must not hold references to locals or to map
    // entries.
    auto worker = Worker<CallStatus>::start(std::move(call), call_error);
    if (worker.wait_for(platform_.call_wait)) {
        finish(doc, worker.take());
        return;
    }
    // While the call is parked its control is busy, and the rules skip it. Otherwise the next sync
    // would still see the unapplied value and send the same change again.
    in_flight_.push_back(std::make_unique<InFlight>(
        InFlight{std::move(control), std::move(worker), std::move(finish)}));
}

// A linear search is enough for the short list of calls under way. The comparison is on the
// document key, so two streams do not block each other.
bool AudioPane::busy(std::string_view control) const {
    return std::any_of(in_flight_.begin(), in_flight_.end(),
                       [&](const auto& f) { return f->control == control; });
}

void AudioPane::poll_calls(crdt::Document& doc) {
    // The time is read once, so the calls in the list are measured against the same moment.
    const auto now = Clock::now();
    // Finishing may start nothing new, but keep the list stable while finishing.
    auto pending = std::move(in_flight_);
    // A moved-from vector has no guaranteed content, so it is emptied before unfinished calls are
    // put back into it.
    in_flight_.clear();
    for (auto& f : pending) {
        if (f->call.ready()) {
            f->finish(doc, f->call.take());
        } else if (now - f->call.started() >= platform_.call_limit) {
            // Giving up goes through the same finish function as a failure, so the control returns
            // to its last applied value and the operation ends with an error. The worker is
            // dropped with the old list, and a result it still produces is not read.
            const double secs = std::chrono::duration<double>(platform_.call_limit).count();
            f->finish(
                doc, std::unexpected(fmt::format(
                         "the sound service did not answer within {:g} s; the change was abandoned",
                         secs)));
        } else {
            in_flight_.push_back(std::move(f));
        }
    }
}

bool AudioPane::refresh_in_flight() const { return refresh_ != nullptr; }

// ---- Synchronisation --------------------------------------------------------------------

void AudioPane::sync(vyrn_ui::SyncContext& ctx) {
    // Without a document from the caller the pane keeps its values in its own one as well.
    crdt::Document* place = own_document_ || !ctx.document ? &own_doc_ : ctx.document;
    // The steps below work on this local document, and it is put back in its place at the very
    // end. An early return in between would lose the edits made here.
    crdt::Document doc = take_state_document(*place);

    // Tests, graph and finished calls come before the rules, so the rules see the newest graph and
    // controls that are no longer busy.
    poll_tests();
    refresh_graph(false);
    poll_calls(doc);
    // The starting values are written once, in the first sync, because the constructor has no
    // document to write to.
    if (controls_pending_) write_initial_values(doc);
    if (late_) adopt_late_probes(doc);
    // New streams get their controls before any operation may write to them.
    seed_streams(doc);
    take_operation(doc);

    // The rules run for a handed-over operation, for a pane without an attached status, and while
    // an audio operation is marked as running. In other cases a changed control stays as it is,
    // since gate would have nothing to match it with.
    bool run = handed_.has_value() || !status_attached_;
    if (!run) {
        auto running = status_running_key(status_);
        run = running && running->starts_with(kAudioOperationType);
    }
    if (run) run_rules(doc);
    complete_unchanged(doc);
    // A handed-over operation lives for one sync. Keeping it would let a later change of the same
    // control pass under its key.
    handed_.reset();

    if (root_) {
        // The children get a copy of the context that points to the local document, with the
        // layout request cleared. A request found afterwards then came from the children and is
        // passed on.
        vyrn_ui::SyncContext child = ctx;
        child.document = &doc;
        child.layout_requested = false;
        root_->sync(child);
        if (child.layout_requested) ctx.request_layout();
    }
    *place = std::move(doc);
}

void AudioPane::poll_tests() {
    if (channel_test_ && !channel_test_->is_running()) {
        // A test that has ended by itself is noticed here, on the next poll. Stopping one by its
        // control goes through apply_tests and has its own text.
        channel_test_.reset();
        set_status_line("Speaker test finished.");
    }
    if (meter_) {
        const float level = meter_->level();
        // Compared with the level last shown and not the last one read. From 0.30, a reading of
        // 0.31 is skipped and one of 0.33 is shown, while a slow drift is still shown once it adds
        // up to the step.
        if (std::fabs(level - mic_level_) >= kMeterStep) {
            mic_level_ = level;
            structure_dirty_ = true;
        }
        if (!meter_->is_running()) {
            meter_.reset();
            set_status_line("Microphone test finished; no audio was saved.");
        }
    }
}

void AudioPane::refresh_graph(bool force) {
    // Starts, collects or gives up the background enumeration. A normal call waits briefly and
    // leaves a slow one for a later sync, while a forced call ignores the interval and waits up to
    // an eighth of the call limit.
    const auto now = Clock::now();
    if (refresh_) {
        if (force) refresh_->worker.wait_for(platform_.call_limit / 8);
        if (refresh_->worker.ready()) {
            auto g = refresh_->worker.take();
            refresh_.reset();
            adopt_graph(std::move(g));
            // A forced caller wanted a new graph and has just got one, so no second enumeration is
            // started.
            if (force) return;
        } else if (now - refresh_->worker.started() >= platform_.call_limit) {
            refresh_.reset();  // the enumeration hung: try again at the next interval
        }
        // One enumeration is still under way. A normal call leaves it alone, and a forced call
        // replaces it with a new one below.
        if (refresh_ && !force) return;
    }
    if (!force && last_refresh_ && now - *last_refresh_ < platform_.refresh_interval) return;
    // Stamped at the start of the enumeration, so the interval runs from start to start and a slow
    // one does not stretch it.
    last_refresh_ = now;
    auto enumerator = platform_.enumerator;
    if (!enumerator) return;
    refresh_ = std::make_unique<Background>(
        Background{Worker<AudioGraph>::start([enumerator] { return enumerator->enumerate(); },
                                             [](const char*) { return AudioGraph{}; })});
    const auto wait = force ? platform_.call_limit / 8 : platform_.call_wait;
    if (refresh_->worker.wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(wait))) {
        auto g = refresh_->worker.take();
        refresh_.reset();
        adopt_graph(std::move(g));
    }
}

// Takes over a graph only if its topology signature differs. With an equal signature the new graph
// is dropped, so a routine refresh does not rebuild the widgets or stop a running test.
void AudioPane::adopt_graph(AudioGraph g) {
    if (g.topology_signature() == graph_.topology_signature()) return;
    std::unordered_set<std::uint32_t> ids;
    for (const auto* list : {&g.playback_streams, &g.recording_streams})
        for (const auto& s : *list) ids.insert(s.id);
    // Forgets streams that are gone from both lists. If their numbers stayed marked as seen, a
    // later stream with the same number would get no starting values from seed_streams.
    std::erase_if(seen_streams_, [&](std::uint32_t id) { return !ids.contains(id); });
    std::erase_if(applied_route_, [&](const auto& kv) { return !ids.contains(kv.first); });
    std::erase_if(applied_stream_volume_, [&](const auto& kv) { return !ids.contains(kv.first); });
    std::erase_if(applied_stream_mute_, [&](const auto& kv) { return !ids.contains(kv.first); });
    // The tests were started on a node of the old graph, which may be gone or no longer the
    // default, so they do not carry over.
    channel_test_.reset();
    meter_.reset();
    // The directory has to be built before the graph is moved on the next line.
    directory_ = AudioDeviceDirectory::from_graph(g);
    graph_ = std::move(g);
    // The widget tree shows the old devices and streams, so it is dropped and the dirty flag asks
    // for a new one.
    root_.reset();
    structure_dirty_ = true;
}

void AudioPane::adopt_late_probes(crdt::Document& doc) {
    // A late reading replaces the stand-in value only while the control still shows it.
    if (late_->volume && late_->volume->ready()) {
        auto v = late_->volume->take();
        // The slot is emptied whether or not the reading is used, so a failed probe is not looked
        // at again.
        late_->volume.reset();
        auto shown = read_level(doc, kVolume);
        // With an applied volume of 0.50 and a control the user has moved to 0.70, the two differ,
        // so the late reading is dropped and the rules go on with 0.70. A call under way blocks
        // the reading too, as its finish would overwrite it.
        if (v && !busy(kVolume) && shown && same_level(*shown, applied_volume_)) {
            // The applied value and the document change together. If just the document were
            // written, the rules would take the reading for a user's change and send it back to
            // the system.
            initial_volume_ = applied_volume_ = v->volume;
            doc_write::write_f64(doc, kVolume, applied_volume_);
        }
        // A missing document entry does not equal a flag, so the late reading is then ignored as
        // well.
        if (v && !busy(kMuted) && doc_bool(doc, crdt::ROOT, kMuted) == muted_) {
            muted_ = v->muted;
            doc_write::write_bool(doc, kMuted, muted_);
        }
    }
    if (late_->level && late_->level->ready()) {
        auto text = late_->level->take();
        late_->level.reset();
        auto shown = read_level(doc, kInputVolume);
        if (text && !busy(kInputVolume) && shown && same_level(*shown, applied_input_)) {
            initial_input_ = applied_input_ = parse_input_level(*text);
            doc_write::write_f64(doc, kInputVolume, applied_input_);
        }
    }
    if (late_->status && late_->status->ready()) {
        auto text = late_->status->take();
        late_->status.reset();
        // The device list from wpctl is a fallback and counts only while the graph has no devices,
        // the same preference as in construct.
        if (text && graph_.sinks.empty() && graph_.sources.empty()) {
            directory_ = parse_wpctl_status(*text);
            current_output_ = directory_.default_output_label();
            current_input_ = directory_.default_input_label();
            // Device controls and current labels are set to the same text, so apply_one_device
            // finds nothing to switch.
            if (current_output_) doc_write::write_string(doc, kOutputDevice, *current_output_);
            if (current_input_) doc_write::write_string(doc, kInputDevice, *current_input_);
            root_.reset();
            structure_dirty_ = true;
        }
    }
    if (!late_->volume && !late_->level && !late_->status) late_.reset();
}

// Fills the document with the state read in construct. The values match the applied ones, so the
// rules that run later in the same sync find no differences here.
void AudioPane::write_initial_values(crdt::Document& doc) {
    doc_write::write_f64(doc, kVolume, initial_volume_);
    doc_write::write_bool(doc, kMuted, muted_);
    doc_write::write_f64(doc, kBalance, clamp01(prefs_.balance));
    doc_write::write_bool(doc, kMono, prefs_.mono_output);
    // These controls are buttons that signal by a flag. Clearing them keeps a press left in the
    // document from being carried out at start-up.
    for (auto key : {kAdvanced, kTestLeft, kTestRight, kMicTest})
        doc_write::write_bool(doc, key, false);
    doc_write::write_f64(doc, kInputVolume, initial_input_);
    if (auto l = directory_.default_output_label()) doc_write::write_string(doc, kOutputDevice, *l);
    if (auto l = directory_.default_input_label()) doc_write::write_string(doc, kInputDevice, *l);
    for (const auto& card : graph_.cards) {
        // A card without an active profile gets neither a document value nor an applied one, so
        // its control starts empty.
        if (!card.active_profile) continue;
        for (const auto& p : card.profiles) {
            // Profiles are matched by their own index, which need not be their position in the
            // list.
            if (p.index != *card.active_profile) continue;
            doc_write::write_string(doc, device_profile_control_id(card.id), p.label);
            applied_profile_[card.id] = p.label;
            break;
        }
    }
    controls_pending_ = false;
}

void AudioPane::run_rules(crdt::Document& doc) {
    // The rules share one pattern: read the control, skip it if it is missing, busy or unchanged,
    // ask gate, then call the platform. On success the applied value moves to the new one, and on
    // failure or refusal the control goes back to the applied one.
    apply_volume_and_mute(doc);
    apply_balance_and_mono(doc);
    apply_tests(doc);
    apply_device_choice(doc);
    apply_streams_and_profiles(doc);
}

// ---- Output volume, input level, mute -----------------------------------------------------

void AudioPane::apply_volume_and_mute(crdt::Document& doc) {
    // Output volume.
    if (auto f = read_level(doc, kVolume);
        f && !busy(kVolume) && !same_level(*f, applied_volume_)) {
        const float value = *f;
        // The key is made from the float widened to double, so it can differ slightly from one
        // made from the original double. The first branch of gate covers that for operations
        // handed over.
        if (auto key = gate(AudioOperation::SetOutputVolume{double(value)}, kVolume)) {
            // The dispatcher is captured as a shared pointer, so it stays alive for a call that
            // outlasts this sync.
            auto d = platform_.dispatcher;
            call_platform(
                doc, std::string(kVolume),
                [d, value] { return d->set_volume(clamp01(value) * 100.0f); },
                [this, value, key = *key](crdt::Document& doc, const CallStatus& r) {
                    if (r) {
                        // The applied volume moves only after the system agreed. Until then it is
                        // the value to return to.
                        applied_volume_ = value;
                        report_outcome(key,
                                       "Output volume set to " + percentage_text(value) + "%.");
                        return;
                    }
                    // Writing the applied value back makes the control equal to it again, so the
                    // failed change is not repeated on the next sync.
                    doc_write::write_f64(doc, kVolume, applied_volume_);
                    set_status_line("Volume could not be changed: " + r.error());
                    report_outcome(
                        key, std::unexpected("Output volume could not be changed: " + r.error()));
                    warn("audio pane dispatch failed", "set_volume", r.error());
                });
        } else {
            // A refused change is undone in the control without a message, since no operation of
            // this change is running that could be told about it.
            doc_write::write_f64(doc, kVolume, applied_volume_);
        }
    }

    // Input level.
    if (auto f = read_level(doc, kInputVolume);
        f && !busy(kInputVolume) && !same_level(*f, applied_input_)) {
        // Follows the same steps as the output volume but goes through the input level object,
        // which also takes a percentage: 0.4 is sent as 40.
        const float value = *f;
        if (auto key = gate(AudioOperation::SetInputVolume{double(value)}, kInputVolume)) {
            auto control = platform_.input_level;
            call_platform(
                doc, std::string(kInputVolume),
                [control, value] { return control->set_input_level(clamp01(value) * 100.0f); },
                [this, value, key = *key](crdt::Document& doc, const CallStatus& r) {
                    if (r) {
                        applied_input_ = value;
                        report_outcome(key, "Input level set to " + percentage_text(value) + "%.");
                        return;
                    }
                    doc_write::write_f64(doc, kInputVolume, applied_input_);
                    const std::string text = "Input level could not be changed: " + r.error();
                    set_status_line(text);
                    report_outcome(key, std::unexpected(text));
                    warn("audio pane dispatch failed", "set_input_volume", r.error());
                });
        } else {
            doc_write::write_f64(doc, kInputVolume, applied_input_);
        }
    }

    // Mute.
    if (auto b = doc_bool(doc, crdt::ROOT, kMuted); b && !busy(kMuted) && *b != muted_) {
        // A flag needs no tolerance, so a plain comparison decides here. The new state is captured
        // by value, because the control may have changed again when a slow call finishes.
        const bool value = *b;
        if (auto key = gate(AudioOperation::SetOutputMuted{value}, kMuted)) {
            auto d = platform_.dispatcher;
            call_platform(
                doc, std::string(kMuted), [d, value] { return d->set_mute(value); },
                [this, value, key = *key](crdt::Document& doc, const CallStatus& r) {
                    if (r) {
                        muted_ = value;
                        report_outcome(key, value ? "Output muted." : "Output unmuted.");
                        return;
                    }
                    doc_write::write_bool(doc, kMuted, muted_);
                    set_status_line("Mute could not be changed: " + r.error());
                    report_outcome(
                        key, std::unexpected("Output mute could not be changed: " + r.error()));
                    warn("audio pane dispatch failed", "set_mute", r.error());
                });
        } else {
            doc_write::write_bool(doc, kMuted, muted_);
        }
    }
}

// ---- Balance and mono: saved for the desktop session --------------------------------------

CallStatus AudioPane::save_audio_prefs(const std::function<void(AudioPrefs&)>& change) {
    // With saving switched off this reports success without touching the file, so callers go on as
    // if the value were stored.
    if (!persist_settings_) return {};
    auto r = Prefs::update([&](Prefs& p) { change(p.audio); });
    if (!r) return std::unexpected(r.error().what());
    return {};
}

void AudioPane::apply_balance_and_mono(crdt::Document& doc) {
    if (auto f = read_level(doc, kBalance);
        f && !busy(kBalance) && !same_level(*f, applied_balance_)) {
        // Limited to 0 to 1 before gate, so the key, the saved value and the message agree. A NaN
        // in the document becomes 0.
        const float value = clamp01(*f);
        if (auto key = gate(AudioOperation::SetBalance{double(value)}, kBalance)) {
            call_platform(
                doc, std::string(kBalance),
                [value] {
                    // Saving the preference is the whole change here, and it runs on the worker
                    // like a device call, so a slow disk does not hold up the sync.
                    auto r = Prefs::update([&](Prefs& p) { p.audio.balance = value; });
                    return r ? CallStatus{} : CallStatus(std::unexpected(r.error().what()));
                },
                [this, value, key = *key](crdt::Document& doc, const CallStatus& r) {
                    if (r) {
                        // The applied value and the pane's copy of the preferences move together
                        // once the file has been written.
                        applied_balance_ = value;
                        prefs_.balance = value;
                        report_outcome(key,
                                       "Output balance set to " + percentage_text(value) + "%.");
                        return;
                    }
                    doc_write::write_f64(doc, kBalance, applied_balance_);
                    report_outcome(
                        key, std::unexpected("Audio preference could not be saved: " + r.error()));
                    warn("failed to persist audio prefs", "audio_prefs_save", r.error());
                });
        } else {
            doc_write::write_f64(doc, kBalance, applied_balance_);
        }
    }

    // Mono follows the balance rule, with the saved preference as the change itself. On success it
    // also sets the status line, which balance does not.
    if (auto b = doc_bool(doc, crdt::ROOT, kMono); b && !busy(kMono) && *b != mono_) {
        const bool value = *b;
        if (auto key = gate(AudioOperation::SetMono{value}, kMono)) {
            call_platform(
                doc, std::string(kMono),
                [value] {
                    auto r = Prefs::update([&](Prefs& p) { p.audio.mono_output = value; });
                    return r ? CallStatus{} : CallStatus(std::unexpected(r.error().what()));
                },
                [this, value, key = *key](crdt::Document& doc, const CallStatus& r) {
                    if (r) {
                        mono_ = value;
                        prefs_.mono_output = value;
                        report_outcome(key,
                                       value ? "Mono output enabled." : "Mono output disabled.");
                        set_status_line(
                            value ? "Mono output is active for this desktop session."
                                  : "Mono output is off; the physical output is restored.");
                        return;
                    }
                    // If the preference could not be saved, the switch returns to the last stored
                    // state, so it does not claim a setting that is not in the file.
                    doc_write::write_bool(doc, kMono, mono_);
                    report_outcome(
                        key, std::unexpected("Audio preference could not be saved: " + r.error()));
                    warn("failed to persist audio prefs", "audio_prefs_save", r.error());
                });
        } else {
            doc_write::write_bool(doc, kMono, mono_);
        }
    }
}

// ---- Diagnostics and tests ----------------------------------------------------------------

void AudioPane::apply_tests(crdt::Document& doc) {
    // A button has no applied value to compare with. Its press is a flag that is taken out of the
    // document, so one press leads to one action.
    if (take_doc_flag(doc, crdt::ROOT, kAdvanced)) {
        if (auto key = gate(AudioOperation::ToggleDiagnostics{}, kAdvanced)) {
            const bool was_shown = diagnostics_shown_;
            diagnostics_shown_ = !diagnostics_shown_;
            // Hiding the diagnostics ends a speaker test as well, so no tone is left playing
            // without its controls on screen.
            if (was_shown) channel_test_.reset();
            structure_dirty_ = true;
            report_outcome(*key, diagnostics_shown_ ? "Speaker diagnostics shown."
                                                    : "Speaker diagnostics hidden.");
        }
    }

    // Ties a test button to its side and to the word used in the messages, so one loop can serve
    // both.
    struct Channel {
        std::string_view control;
        bool left;
        const char* label;
    };
    for (const Channel& ch :
         {Channel{kTestLeft, true, "left"}, Channel{kTestRight, false, "right"}}) {
        if (!take_doc_flag(doc, crdt::ROOT, ch.control)) continue;
        // The flag has been taken already, so a press that gate refuses is dropped and does not
        // come back on the next sync.
        auto key = gate(AudioOperation::TestChannel{ch.left}, ch.control);
        if (!key) continue;
        // The earlier test is let go before a new one starts. If both buttons were pressed in one
        // sync, the right channel comes second and replaces the left.
        channel_test_.reset();
        // Starts out as the error for a missing or unsuitable sink and is overwritten once a test
        // is really tried. A sink with six channels, for example, keeps this text.
        std::expected<std::unique_ptr<media::audio_runtime::ChannelTest>, std::string> started =
            std::unexpected(std::string("Speaker test requires a stereo PipeWire sink"));
        const AudioNode* sink = graph_.default_sink();
        if (sink && sink->channels == 2 && platform_.runtime)
            started = platform_.runtime->start_channel_test(sink->name, ch.left);
        if (started) {
            channel_test_ = std::move(*started);
            set_status_line(fmt::format("Playing a short {}-channel tone…", ch.label));
            report_outcome(*key, fmt::format("{} speaker test started.", ch.label));
        } else {
            const std::string text =
                fmt::format("Could not test the {} speaker: {}", ch.label, started.error());
            set_status_line(text);
            report_outcome(*key, std::unexpected(text));
        }
        structure_dirty_ = true;
    }

    if (take_doc_flag(doc, crdt::ROOT, kMicTest)) {
        if (auto key = gate(AudioOperation::ToggleMicrophoneMeter{}, kMicTest)) {
            // A running meter means the press is a request to stop; otherwise it starts a new one.
            if (meter_) {
                meter_.reset();
                const std::string text = "Microphone test stopped; no audio was saved.";
                set_status_line(text);
                report_outcome(*key, text);
            } else {
                // As with the speaker test, the prepared error stays in place if there is no
                // default source or no runtime.
                std::expected<std::unique_ptr<media::audio_runtime::MicrophoneMeter>, std::string>
                    started = std::unexpected(std::string("No PipeWire microphone is available"));
                const AudioNode* source = graph_.default_source();
                if (source && platform_.runtime)
                    started = platform_.runtime->start_microphone_meter(
                        source->name,
                        std::chrono::duration_cast<std::chrono::milliseconds>(kMicDuration));
                if (started) {
                    meter_ = std::move(*started);
                    // Clears the level of an earlier run, so the meter begins at zero and not at
                    // the last value shown.
                    mic_level_ = 0.0f;
                    const std::string text = "Microphone level test started for eight seconds.";
                    set_status_line(text);
                    report_outcome(*key, text);
                } else {
                    const std::string text = "Could not test the microphone: " + started.error();
                    set_status_line(text);
                    report_outcome(*key, std::unexpected(text));
                }
            }
            structure_dirty_ = true;
        }
    }
}

// ---- Output and input device ----------------------------------------------------------------

void AudioPane::apply_device_choice(crdt::Document& doc) {
    apply_one_device(doc, true);
    apply_one_device(doc, false);
}

void AudioPane::apply_one_device(crdt::Document& doc, bool output) {
    const std::string_view control = output ? kOutputDevice : kInputDevice;
    auto t = doc_text(doc, crdt::ROOT, control);
    auto& current = output ? current_output_ : current_input_;
    // Leaves when the control has no text, shows the current device already or waits for a call.
    // With no current device, a picked label counts as a change.
    if (!t || t == current || busy(control)) return;
    const auto& entries = output ? directory_.sinks : directory_.sources;
    auto it = std::find_if(entries.begin(), entries.end(),
                           [&](const AudioDeviceEntry& e) { return e.label == *t; });
    // A label that is not in the directory cannot be turned into a device number, so it is ignored
    // and no call is made.
    if (it == entries.end()) return;
    const std::uint32_t id = it->id;
    AudioOperation op = output ? AudioOperation(AudioOperation::SelectOutput{id})
                               : AudioOperation(AudioOperation::SelectInput{id});
    auto key = gate(op, control);
    if (!key) {
        // With no current device there is no label to return to, and the control keeps the picked
        // one.
        if (current) doc_write::write_string(doc, control, *current);
        return;
    }
    auto device = platform_.default_device;
    call_platform(
        doc, std::string(control), [device, id] { return device->set_default(id); },
        [this, output, label = *t, key = *key](crdt::Document& doc, const CallStatus& r) {
            // Looked up again from the output flag, because this code may run in a later sync,
            // after the locals of apply_one_device are gone.
            const std::string_view control = output ? kOutputDevice : kInputDevice;
            auto& current = output ? current_output_ : current_input_;
            if (r) {
                // The choice is saved after the system has accepted it, so a device that could not
                // be selected is not asked for at the next start. If only the saving fails, that
                // is logged and the switch still counts as done, since the device has changed.
                auto saved = save_audio_prefs(
                    [&](AudioPrefs& a) { (output ? a.output_device : a.input_device) = label; });
                if (!saved)
                    warn("failed to persist audio prefs", "audio_prefs_save", saved.error());
                else
                    (output ? prefs_.output_device : prefs_.input_device) = label;
                current = label;
                report_outcome(
                    key, output ? "Audio output device changed." : "Audio input device changed.");
                return;
            }
            if (current) doc_write::write_string(doc, control, *current);
            const std::string text = (output ? "Output device could not be changed: "
                                             : "Input device could not be changed: ") +
                                     r.error();
            set_status_line(text);
            report_outcome(key, std::unexpected(text));
            warn("audio pane device switch failed",
                 output ? "set_default_sink" : "set_default_source", r.error());
        });
}

// ---- Streams and card profiles --------------------------------------------------------------

const AudioStream* AudioPane::stream_by_id(std::uint32_t id) const {
    // The result points into the current graph and becomes invalid when adopt_graph replaces it,
    // so it must not be kept across a refresh or captured by a worker.
    for (const auto* list : {&graph_.playback_streams, &graph_.recording_streams})
        for (const auto& s : *list)
            if (s.id == id) return &s;
    return nullptr;
}

const AudioNode* AudioPane::node_by_label(bool sinks, std::string_view label) const {
    // Both sides of the choice are members of the same type, so the loop walks the list itself and
    // not a copy. The returned pointer is therefore good until the graph is replaced.
    for (const auto& n : sinks ? graph_.sinks : graph_.sources)
        if (n.label == label) return &n;
    return nullptr;
}

const AudioNode* AudioPane::node_by_id(bool sinks, std::uint32_t id) const {
    for (const auto& n : sinks ? graph_.sinks : graph_.sources)
        if (n.id == id) return &n;
    return nullptr;
}

std::string AudioPane::stream_route_label(const AudioStream& stream) const {
    // A stream reads as "Default" when it has no target, when the target is gone from the graph,
    // and when the target is the default device itself. Playback streams are looked up among the
    // sinks and recording streams among the sources.
    if (stream.target) {
        if (const AudioNode* n = node_by_id(stream.playback, *stream.target); n && !n->is_default)
            return n->label;
    }
    return "Default";
}

void AudioPane::seed_streams(crdt::Document& doc) {
    for (const auto* list : {&graph_.playback_streams, &graph_.recording_streams}) {
        for (const auto& s : *list) {
            // A stream is seeded once. Writing its values again would undo an edit that the rules
            // have not seen yet.
            if (seen_streams_.contains(s.id)) continue;
            const std::string route = stream_route_label(s);
            // A stream that reports no volume is shown at full level, 1.0, and that is also its
            // applied value.
            const float volume = s.volume.value_or(1.0f);
            doc_write::write_string(doc, stream_route_control_id(s.id), route);
            doc_write::write_f64(doc, stream_volume_control_id(s.id), volume);
            doc_write::write_bool(doc, stream_muted_control_id(s.id), s.muted);
            // The applied maps get the same values as the document, so a new stream causes no
            // platform call until its controls are moved.
            applied_route_[s.id] = route;
            applied_stream_volume_[s.id] = volume;
            applied_stream_mute_[s.id] = s.muted;
            seen_streams_.insert(s.id);
        }
    }
}

void AudioPane::apply_streams_and_profiles(crdt::Document& doc) {
    // Streams already seeded in this sync are skipped, so the repeated call costs a lookup per
    // stream and no writes.
    seed_streams(doc);
    // The rules below may not change the graph; copy the stream list they walk all the same,
    // since a finished call runs code that may.
    std::vector<AudioStream> streams = graph_.playback_streams;
    streams.insert(streams.end(), graph_.recording_streams.begin(), graph_.recording_streams.end());

    for (const auto& s : streams) {
        const std::uint32_t id = s.id;
        const bool playback = s.playback;

        // Route.
        const std::string route_id = stream_route_control_id(id);
        if (auto t = doc_text(doc, crdt::ROOT, route_id); t && !busy(route_id)) {
            auto applied = applied_route_.find(id);
            // A stream without an applied route counts as changed, so its control text is sent
            // once and then recorded on success.
            if (applied == applied_route_.end() || applied->second != *t) {
                std::optional<std::uint32_t> target;
                if (*t != "Default") {
                    if (const AudioNode* n = node_by_label(playback, *t)) target = n->id;
                }
                if (auto key = gate(AudioOperation::RouteStream{id, playback, target}, route_id)) {
                    auto control = platform_.graph;
                    // The operation names the device by its node number, while the route call
                    // needs the node's routing value, so both are looked up. They are read now
                    // because the worker must not touch the graph.
                    std::optional<std::uint32_t> routing;
                    if (target) {
                        if (const AudioNode* n = node_by_id(playback, *target))
                            routing = n->routing;
                    }
                    const bool unroute = !target;
                    call_platform(
                        doc, route_id,
                        [control, id, routing, unroute]() -> CallStatus {
                            if (unroute) return control->unroute_stream(id);
                            // A target without a routing value is turned into an ordinary failure,
                            // so the control is put back and the operation is answered in the
                            // usual way.
                            if (!routing)
                                return std::unexpected(
                                    std::string("audio route is no longer available"));
                            return control->route_stream(id, *routing);
                        },
                        [this, id, route_id, label = *t, key = *key](crdt::Document& doc,
                                                                     const CallStatus& r) {
                            if (r) {
                                applied_route_[id] = label;
                                report_outcome(key, "Audio stream route changed.");
                                return;
                            }
                            // The entry is searched for again because the stream may have ended
                            // while the call ran, and adopt_graph then removed it. In that case
                            // there is no control left to restore.
                            if (auto a = applied_route_.find(id); a != applied_route_.end())
                                doc_write::write_string(doc, route_id, a->second);
                            report_outcome(
                                key, std::unexpected("Audio stream route could not be changed: " +
                                                     r.error()));
                            warn_id("audio pane stream route failed", "route_stream", "stream", id,
                                    r.error());
                        });
                } else if (applied != applied_route_.end()) {
                    doc_write::write_string(doc, route_id, applied->second);
                }
            }
        }

        // Volume.
        const std::string volume_id = stream_volume_control_id(id);
        if (auto f = read_level(doc, volume_id); f && !busy(volume_id)) {
            auto applied = applied_stream_volume_.find(id);
            // A volume without an applied entry is left alone, because there is no level to
            // compare it with or to return to.
            if (applied != applied_stream_volume_.end() && !same_level(*f, applied->second)) {
                const float value = *f;
                if (auto key =
                        gate(AudioOperation::SetStreamVolume{id, double(value)}, volume_id)) {
                    // The stream's own number is used as the node number here, and the level is
                    // limited to 0 to 1 just before it is sent.
                    auto control = platform_.graph;
                    call_platform(
                        doc, volume_id,
                        [control, id, value] {
                            return control->set_node_volume(id, clamp01(value));
                        },
                        [this, id, volume_id, value, key = *key](crdt::Document& doc,
                                                                 const CallStatus& r) {
                            if (r) {
                                applied_stream_volume_[id] = value;
                                report_outcome(key, "Audio stream volume changed.");
                                return;
                            }
                            if (auto a = applied_stream_volume_.find(id);
                                a != applied_stream_volume_.end())
                                doc_write::write_f64(doc, volume_id, a->second);
                            report_outcome(
                                key, std::unexpected("Audio stream volume could not be changed: " +
                                                     r.error()));
                            warn_id("audio pane stream volume failed", "stream_volume", "stream",
                                    id, r.error());
                        });
                } else {
                    // The iterator is still good at this point, because a refused change has run
                    // no platform code in between.
                    doc_write::write_f64(doc, volume_id, applied->second);
                }
            }
        }

        // Mute.
        const std::string muted_id = stream_muted_control_id(id);
        if (auto b = doc_bool(doc, crdt::ROOT, muted_id); b && !busy(muted_id)) {
            auto applied = applied_stream_mute_.find(id);
            // Works like the route: a stream with no recorded state counts as changed. The restore
            // branches check for the entry before they read it.
            if (applied == applied_stream_mute_.end() || applied->second != *b) {
                const bool value = *b;
                if (auto key = gate(AudioOperation::SetStreamMuted{id, value}, muted_id)) {
                    auto control = platform_.graph;
                    call_platform(
                        doc, muted_id,
                        [control, id, value] { return control->set_node_mute(id, value); },
                        [this, id, muted_id, value, key = *key](crdt::Document& doc,
                                                                const CallStatus& r) {
                            if (r) {
                                applied_stream_mute_[id] = value;
                                report_outcome(key, "Audio stream mute changed.");
                                return;
                            }
                            // As with the route, the entry may have gone with its stream, so the
                            // control is restored only if it is still there.
                            if (auto a = applied_stream_mute_.find(id);
                                a != applied_stream_mute_.end())
                                doc_write::write_bool(doc, muted_id, a->second);
                            report_outcome(
                                key, std::unexpected("Audio stream mute could not be changed: " +
                                                     r.error()));
                            warn_id("audio pane stream mute failed", "stream_mute", "stream", id,
                                    r.error());
                        });
                } else if (applied != applied_stream_mute_.end()) {
                    doc_write::write_bool(doc, muted_id, applied->second);
                }
            }
        }
    }

    // Card profiles.
    const auto cards = graph_.cards;
    for (const auto& card : cards) {
        const std::string control = device_profile_control_id(card.id);
        auto t = doc_text(doc, crdt::ROOT, control);
        if (!t || busy(control)) continue;
        auto applied = applied_profile_.find(card.id);
        // The comparison is on the label, as that is what the control holds. The index goes into
        // the operation and the call.
        if (applied != applied_profile_.end() && applied->second == *t) continue;
        auto profile = std::find_if(card.profiles.begin(), card.profiles.end(),
                                    [&](const auto& p) { return p.available && p.label == *t; });
        // An unavailable profile is treated like an unknown label: nothing is sent and the control
        // is left as it is.
        if (profile == card.profiles.end()) continue;
        const std::uint32_t card_id = card.id;
        const std::uint32_t index = profile->index;
        auto key = gate(AudioOperation::SetDeviceProfile{card_id, index}, control);
        if (!key) {
            // A card that had no active profile has no label to return to, so its control keeps
            // the refused choice.
            if (applied != applied_profile_.end())
                doc_write::write_string(doc, control, applied->second);
            continue;
        }
        auto graph_control = platform_.graph;
        call_platform(
            doc, control,
            [graph_control, card_id, index] {
                return graph_control->set_device_profile(card_id, index);
            },
            [this, card_id, control, label = *t, key = *key](crdt::Document& doc,
                                                             const CallStatus& r) {
                if (r) {
                    // This record is what later syncs compare with. It is made on success, so a
                    // failed switch can be tried again by picking the same profile.
                    applied_profile_[card_id] = label;
                    report_outcome(key, "Audio device profile changed.");
                    return;
                }
                if (auto a = applied_profile_.find(card_id); a != applied_profile_.end())
                    doc_write::write_string(doc, control, a->second);
                set_status_line("Device profile could not be changed: " + r.error());
                report_outcome(key, std::unexpected("Audio device profile could not be changed: " +
                                                    r.error()));
                warn_id("audio profile change failed", "set_device_profile", "device", card_id,
                        r.error());
            });
    }
}

// ---- Layout plumbing ------------------------------------------------------------------------

std::optional<vyrn_ui::Deadline> AudioPane::next_wake_deadline() {
    // Tests and calls in flight are polled; otherwise the next graph refresh is due.
    if (channel_test_ || meter_ || !in_flight_.empty() || refresh_ || late_)
        return vyrn_ui::Deadline::after_ms(50);
    std::optional<vyrn_ui::Deadline> own;
    if (last_refresh_) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            *last_refresh_ + platform_.refresh_interval - Clock::now());
        // An overdue refresh gives zero and not a negative time. With an interval of 5 s and a
        // refresh 3 s ago the wait is 2000 ms, and after 6 s it is 0.
        own = vyrn_ui::Deadline::after_ms(std::max<int64_t>(0, left.count()));
    }
    std::optional<vyrn_ui::Deadline> child = root_ ? root_->next_wake_deadline() : std::nullopt;
    // The earlier of the two deadlines wins, so neither the refresh nor a widget's own timer is
    // late. If just one exists, it is used as it is.
    if (own && child) return std::min(*own, *child);
    return own ? own : child;
}

}  // namespace settings::panes::audio
