// The Sound model's state: construction, the synchronisation steps, the graph refresh, the
// running tests and what the pane's tree is shaped by.

#include "sections/sound/model.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "sections/sound/model_parts.h"
#include "settings/control_document.h"
#include "settings/panes/service_watch.h"
#include "vyrn_ui/wake.h"
#include "vyrn_ui/widget/control.h"

namespace settings::sections::sound {

using detail::Worker;
using media::audio::AudioGraph;
using media::audio::AudioNode;
using media::audio::AudioStream;
namespace doc_write = vyrn_ui::widget::control_doc;

namespace {

// Holds the Sound pane's state between the control document and the audio platform. Construction
// loads the preferences and starts four probes on workers; those that miss the deadline are taken
// in by a later sync(). Each sync() first collects finished work, then writes values the document
// still lacks, and after that lets the apply steps act on the document. The graph and the
// directory describe the devices, while the applied values record what the document is compared
// with. structure_key() and next_poll() tell the pane when its tree has changed and when to sync
// again.
constexpr float kMeterStep = 0.02f;
// This gives about 20 looks a second, and next_poll() asks for it just while work is outstanding.
constexpr auto kPoll = std::chrono::milliseconds(50);

// Makes the node labelled `label` the default, as the settings document asks; marks it.
void prefer(std::vector<AudioNode>& nodes, const std::optional<std::string>& label,
            const std::function<CallStatus(std::uint32_t)>& set_default) {
    if (!label) return;
    auto it = std::find_if(nodes.begin(), nodes.end(),
                           [&](const AudioNode& n) { return n.label == *label; });
    // A preferred device that is not in the list changes nothing, so the system's own default
    // stays.
    if (it == nodes.end()) return;
    const std::uint32_t id = it->id;
    // A failed call leaves the flags as they were enumerated.
    if (!set_default(id)) return;
    // The list was read before the default changed, so the flags are corrected here instead of
    // enumerating again.
    for (auto& n : nodes) n.is_default = n.id == id;
}

}  // namespace

// ---- Construction -----------------------------------------------------------------------

AudioModel::AudioModel(AudioPlatform platform) : platform_(std::move(platform)) { construct(); }

AudioModel::~AudioModel() = default;

void AudioModel::construct() {
    using Text = std::optional<std::string>;
    // All four waits share this one point in time. With a probe wait of 200 ms, a first wait that
    // takes 150 ms leaves 50 ms for the other three together.
    const auto deadline = Clock::now() + platform_.probe_wait;

    // Settings first: the graph probe makes the preferred devices the defaults.
    prefs_ = Prefs::load_shared()->audio;

    // The probes run side by side, so opening the pane costs the slowest of them, and a slow
    // one costs at most the probe wait; its answer is taken on a later sync.
    auto volume_fn = platform_.volume_state;
    // The workers capture copies of these handles, not the model, so a probe that runs late does
    // not read members from another thread.
    auto query = platform_.wpctl_query;
    auto enumerator = platform_.enumerator;
    auto control = platform_.graph;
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
        [enumerator, control, output = prefs_.output_device, input = prefs_.input_device] {
            // The defaults are set inside the probe because prefer() needs the node ids from this
            // enumeration. Without an enumerator the lists are empty and prefer() finds nothing.
            AudioGraph g = enumerator ? enumerator->enumerate() : AudioGraph{};
            if (control) {
                prefer(g.sinks, output,
                       [&](std::uint32_t id) { return control->set_default_sink(id); });
                prefer(g.sources, input,
                       [&](std::uint32_t id) { return control->set_default_source(id); });
            }
            return g;
        },
        [](const char*) { return AudioGraph{}; });

    probes_ = std::make_unique<Probes>();
    if (volume.wait_until(deadline)) {
        if (auto v = volume.take()) {
            initial_volume_ = decimal_level(v->volume);
            initial_muted_ = muted_ = v->muted;
            volume_read_ = muted_read_ = true;
        }
    } else {
        probes_->volume = std::move(volume);
    }
    // wpctl answering the level probe also decides which controls set levels and defaults.
    bool wpctl_answers = false;
    if (level.wait_until(deadline)) {
        if (auto text = level.take()) {
            // An answer after the deadline does not count: the choice between the wpctl and the
            // graph implementations below is made here once, while adopt_probes() takes over just
            // the level.
            wpctl_answers = true;
            initial_input_ = decimal_level(parse_input_level(*text));
            input_read_ = true;
        }
    } else {
        probes_->level = std::move(level);
    }
    if (status.wait_until(deadline)) {
        if (auto text = status.take()) directory_ = parse_wpctl_status(*text);
    } else {
        probes_->status = std::move(status);
    }
    if (graph.wait_until(deadline))
        graph_ = graph.take();
    else
        probes_->graph = std::move(graph);
    if (platform_.runtime) caps_ = platform_.runtime->capabilities();

    // The graph's devices win over wpctl's list unless the graph is empty.
    if (!graph_.sinks.empty() || !graph_.sources.empty())
        directory_ = AudioDeviceDirectory::from_graph(graph_);
    current_output_ = directory_.default_output_label();
    current_input_ = directory_.default_input_label();

    if (!platform_.dispatcher) platform_.dispatcher = sysbridge::os_dispatcher_or_default();
    // Whatever the platform already supplies is kept; the choice below fills empty slots.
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

    // The construction probe counts as the first refresh, so the interval runs from here.
    last_refresh_ = Clock::now();
    // A null pointer means that no probe is outstanding, which is what sync(), poll_refresh() and
    // next_poll() test.
    if (probes_->empty()) probes_.reset();
    if (platform_.follow) {
        news_ = std::make_shared<std::atomic<std::uint64_t>>(0);
        // The callback holds the shared counter itself and not the model, so the counter stays
        // valid for as long as the callback exists. It counts before it wakes, so the woken loop
        // finds the new number.
        follow_ = platform_.follow([news = news_] {
            ++*news;
            vyrn_ui::WakeHandle::new_handle().wake();
        });
    }
    applied_balance_ = clamp01(prefs_.balance);
    mono_ = prefs_.mono_output;
    // The starting levels count as applied, as they were read from the system and not requested by
    // the user.
    applied_volume_ = initial_volume_;
    applied_input_ = initial_input_;
}

void AudioModel::adopt_probes(crdt::Document& doc) {
    // A late reading replaces the stand-in value only while no call for the control was made
    // (its answer is truer) and the control still shows the stand-in. An operation handed over
    // meanwhile keeps the value it wrote: the reading becomes what it is compared with.
    auto stand_in = [&](std::string_view control, bool shown_is_initial) {
        return !calls_.crossed(control, 0) && (handed_to(control) || shown_is_initial);
    };
    if (probes_->volume && probes_->volume->ready()) {
        auto v = probes_->volume->take();
        probes_->volume.reset();
        const auto shown = doc_level(doc, control::kVolume);
        if (v && stand_in(control::kVolume, !shown || same_level(*shown, initial_volume_))) {
            initial_volume_ = applied_volume_ = decimal_level(v->volume);
            volume_read_ = true;
            // While the controls are pending, write_initial_values() writes the updated initial
            // value later in the same sync.
            if (!controls_pending_ && !handed_to(control::kVolume))
                doc_write::write_f64(doc, control::kVolume, applied_volume_);
        }
        // Volume and mute arrive in one answer but are judged separately, so a moved slider does
        // not keep the mute reading out.
        const auto shown_muted = doc_bool(doc, crdt::ROOT, control::kMuted);
        if (v && stand_in(control::kMuted, !shown_muted || *shown_muted == initial_muted_)) {
            initial_muted_ = muted_ = v->muted;
            muted_read_ = true;
            if (!controls_pending_ && !handed_to(control::kMuted))
                doc_write::write_bool(doc, control::kMuted, muted_);
        }
    }
    if (probes_->level && probes_->level->ready()) {
        auto text = probes_->level->take();
        probes_->level.reset();
        const auto shown = doc_level(doc, control::kInputVolume);
        if (text && stand_in(control::kInputVolume, !shown || same_level(*shown, initial_input_))) {
            initial_input_ = applied_input_ = decimal_level(parse_input_level(*text));
            input_read_ = true;
            if (!controls_pending_ && !handed_to(control::kInputVolume))
                doc_write::write_f64(doc, control::kInputVolume, applied_input_);
        }
    }
    bool devices_changed = false;
    if (probes_->graph && probes_->graph->ready()) {
        graph_ = probes_->graph->take();
        probes_->graph.reset();
        // An empty graph is stored but leaves the directory alone, which may already hold wpctl's
        // list.
        if (!graph_.sinks.empty() || !graph_.sources.empty()) {
            directory_ = AudioDeviceDirectory::from_graph(graph_);
            devices_changed = true;
        }
    }
    // wpctl's list serves only while the graph is empty (or not there yet).
    if (probes_->status && probes_->status->ready() && !probes_->graph) {
        auto text = probes_->status->take();
        probes_->status.reset();
        // A status that is ready before the graph waits in its worker until the graph has been
        // taken; if the graph then has devices, the text is discarded.
        if (text && graph_.sinks.empty() && graph_.sources.empty()) {
            directory_ = parse_wpctl_status(*text);
            devices_changed = true;
        }
    }
    if (devices_changed) {
        current_output_ = directory_.default_output_label();
        current_input_ = directory_.default_input_label();
        if (!controls_pending_) write_device_values(doc);
    }
    if (probes_->empty()) probes_.reset();
}

// ---- Synchronisation --------------------------------------------------------------------

void AudioModel::sync(crdt::Document& doc) {
    // Finished work is collected first, so that the apply steps compare the document with the
    // latest known state and not with one already replaced.
    poll_tests();
    poll_calls(doc);
    poll_readings(doc);
    if (probes_) adopt_probes(doc);
    // This follows adopt_probes() because no refresh is started while the first graph is still
    // outstanding.
    poll_refresh();
    poll_news();
    if (controls_pending_) write_initial_values(doc);
    // New streams get their controls before any operation may write to them.
    seed_streams(doc);
    take_operation(doc);
    apply_volume_and_mute(doc);
    apply_balance_and_mono(doc);
    apply_tests(doc);
    apply_device_choice(doc, true);
    apply_device_choice(doc, false);
    apply_streams_and_profiles(doc);
    complete_handed(doc);
}

void AudioModel::poll_tests() {
    if (channel_test_ && !channel_test_->is_running()) {
        // Dropping the finished test makes its message appear once, since the next sync finds no
        // test.
        channel_test_.reset();
        set_status_line("Speaker test finished.");
    }
    if (meter_) {
        const float level = meter_->level();
        // Small movements are ignored to keep the text calm: from 0.50 a level of 0.51 is skipped
        // and 0.53 is taken. The comparison is with the last accepted level, so a slow drift still
        // shows once it adds up to a step.
        if (std::fabs(level - mic_level_) >= kMeterStep) mic_level_ = level;
        if (!meter_->is_running()) {
            meter_.reset();
            set_input_status_line("Microphone test finished; no audio was saved.");
        }
    }
}

void AudioModel::start_refresh() {
    // At most one enumeration is tracked at a time; a second request returns here.
    if (refresh_ || !platform_.enumerator) return;
    auto enumerator = platform_.enumerator;
    last_refresh_ = Clock::now();
    // The mark notes which calls came before this enumeration, so that keep_crossed_routes() can
    // tell which ones overlapped with it.
    refresh_ = std::make_unique<Refresh>(
        Refresh{Worker<AudioGraph>::start([enumerator] { return enumerator->enumerate(); },
                                          [](const char*) { return AudioGraph{}; }),
                calls_.mark()});
}

void AudioModel::poll_refresh() {
    if (refresh_) {
        if (refresh_->worker.ready()) {
            auto g = refresh_->worker.take();
            keep_crossed_routes(g, refresh_->mark);
            // The start is recorded, not the end, because the graph may have been read right after
            // the start. If an operation asks at second 5 and a refresh ran from second 4 to 6,
            // the result may predate the request and another refresh follows.
            last_refresh_done_ = refresh_->worker.started();
            refresh_.reset();
            adopt_graph(std::move(g));
        } else if (Clock::now() - refresh_->worker.started() >= platform_.call_limit) {
            // The enumeration hung: try again at the next interval.
            last_refresh_done_ = refresh_->worker.started();
            // The start time stored above also lets this attempt count as the look an operation
            // waits for, so a hanging enumerator is not started anew on each sync.
            refresh_.reset();
        }
    }
    // The first graph still comes from construction's probe.
    if (probes_ && probes_->graph) return;
    // A followed service says when to read again.
    const bool due =
        !follow_ && (!last_refresh_ || Clock::now() - *last_refresh_ >= platform_.refresh_interval);
    // An operation waits for a look at a graph newer than itself.
    const bool wanted = handed_ && handed_->lookup_since &&
                        (!last_refresh_done_ || *last_refresh_done_ < *handed_->lookup_since);
    // A request made while a refresh runs is not lost, as both conditions are evaluated again on
    // the next sync.
    if (due || wanted) start_refresh();
}

void AudioModel::poll_news() {
    if (!news_ || news_->load() == news_read_ || reading(Reread::Live)) return;
    // Returning before news_read_ is updated keeps the news pending, and next_poll() then asks for
    // the rest of the gap.
    if (news_read_at_ && Clock::now() - *news_read_at_ < panes::ServiceWatch::kNewsGap) return;
    // The count is stored before the reading starts, so a change that arrives during the reading
    // leaves the numbers different and leads to another one. Several changes before this point
    // share one reading.
    news_read_ = news_->load();
    news_read_at_ = Clock::now();
    read_back(Reread::Live, std::nullopt);
}

void AudioModel::adopt_graph(AudioGraph g) {
    // With an equal signature the new graph is dropped whole, so running tests and the records per
    // stream are left untouched.
    if (g.topology_signature() == graph_.topology_signature()) return;
    std::unordered_set<std::uint32_t> ids;
    for (const auto* list : {&g.playback_streams, &g.recording_streams})
        for (const auto& s : *list) ids.insert(s.id);
    // Forgetting a vanished stream makes seed_streams() write fresh values should its id appear
    // again.
    std::erase_if(seen_streams_, [&](std::uint32_t id) { return !ids.contains(id); });
    std::erase_if(applied_route_, [&](const auto& kv) { return !ids.contains(kv.first); });
    std::erase_if(applied_stream_volume_, [&](const auto& kv) { return !ids.contains(kv.first); });
    std::erase_if(applied_stream_mute_, [&](const auto& kv) { return !ids.contains(kv.first); });
    // Tests end here without their finished message, because poll_tests() no longer finds them.
    channel_test_.reset();
    meter_.reset();
    // The directory has to be built before g is moved from on the next line.
    directory_ = AudioDeviceDirectory::from_graph(g);
    graph_ = std::move(g);
}

void AudioModel::write_initial_values(crdt::Document& doc) {
    doc_write::write_f64(doc, control::kVolume, initial_volume_);
    doc_write::write_bool(doc, control::kMuted, muted_);
    doc_write::write_f64(doc, control::kBalance, clamp01(prefs_.balance));
    doc_write::write_bool(doc, control::kMono, prefs_.mono_output);
    // Triggers start as false, so that a true left in the document does not set off an action when
    // the pane opens.
    for (auto key :
         {control::kAdvanced, control::kTestLeft, control::kTestRight, control::kMicTest})
        doc_write::write_bool(doc, key, false);
    doc_write::write_f64(doc, control::kInputVolume, initial_input_);
    write_device_values(doc);
    // From now on late readings are written to the document by adopt_probes() itself.
    controls_pending_ = false;
}

void AudioModel::write_device_values(crdt::Document& doc) {
    // Without a default device the control keeps whatever the document holds.
    if (auto l = directory_.default_output_label())
        doc_write::write_string(doc, control::kOutputDevice, *l);
    if (auto l = directory_.default_input_label())
        doc_write::write_string(doc, control::kInputDevice, *l);
    for (const auto& card : graph_.cards) {
        if (!card.active_profile) continue;
        for (const auto& p : card.profiles) {
            if (p.index != *card.active_profile) continue;
            doc_write::write_string(doc, device_profile_control_id(card.id), p.label);
            // The label is recorded along with the document's value, so the profile starts out as
            // already applied. An active index that matches no profile reaches neither place.
            applied_profile_[card.id] = p.label;
            break;
        }
    }
}

void AudioModel::seed_streams(crdt::Document& doc) {
    for (const auto* list : {&graph_.playback_streams, &graph_.recording_streams}) {
        for (const auto& s : *list) {
            // A stream is seeded once. Writing again on later syncs would overwrite a value the
            // user has set in the document.
            if (seen_streams_.contains(s.id)) continue;
            const std::string route = stream_route_label(s);
            // A stream that reports no volume is shown at full level, 1.0.
            const double volume = decimal_level(s.volume.value_or(1.0f));
            doc_write::write_string(doc, stream_route_control_id(s.id), route);
            doc_write::write_f64(doc, stream_volume_control_id(s.id), volume);
            doc_write::write_bool(doc, stream_muted_control_id(s.id), s.muted);
            applied_route_[s.id] = route;
            applied_stream_volume_[s.id] = volume;
            applied_stream_mute_[s.id] = s.muted;
            seen_streams_.insert(s.id);
        }
    }
}

void AudioModel::set_status_line(std::string text) { status_line_ = std::move(text); }

// ---- Gate and outcomes ------------------------------------------------------------------

bool AudioModel::may_apply(const AudioOperation& op) const {
    return cells_.may_report(operation_status_key(op));
}

void AudioModel::report_outcome(const std::string& key, const Outcome& result) {
    cells_.report(key, result);
}

// ---- Look-ups -----------------------------------------------------------------------------

const AudioStream* AudioModel::stream_by_id(std::uint32_t id) const {
    // The pointer returned refers into graph_, so it must not be kept beyond the next replacement
    // of the graph.
    for (const auto* list : {&graph_.playback_streams, &graph_.recording_streams})
        for (const auto& s : *list)
            if (s.id == id) return &s;
    return nullptr;
}

const AudioNode* AudioModel::node_by_label(bool sinks, std::string_view label) const {
    // If two nodes share a label, the first one in the graph's order is returned.
    for (const auto& n : sinks ? graph_.sinks : graph_.sources)
        if (n.label == label) return &n;
    return nullptr;
}

const AudioNode* AudioModel::node_by_id(bool sinks, std::uint32_t id) const {
    for (const auto& n : sinks ? graph_.sinks : graph_.sources)
        if (n.id == id) return &n;
    return nullptr;
}

std::string AudioModel::stream_route_label(const AudioStream& stream) const {
    if (stream.target) {
        // A stream aimed at the current default device reads the same as one without a target, and
        // so does one whose target is not in the graph. The device's own label appears just for a
        // known target that is not the default.
        if (const AudioNode* n = node_by_id(stream.playback, *stream.target); n && !n->is_default)
            return n->label;
    }
    return std::string(kDefaultRoute);
}

bool AudioModel::stereo_output() const {
    const AudioNode* sink = graph_.default_sink();
    return sink && sink->channels == 2;
}

template <class Map>
static auto find_in(const Map& map, std::uint32_t id) -> std::optional<typename Map::mapped_type> {
    // The value is copied out, so the result stays valid after adopt_graph() prunes the map.
    if (auto it = map.find(id); it != map.end()) return it->second;
    return std::nullopt;
}

std::optional<std::string> AudioModel::applied_route(std::uint32_t id) const {
    return find_in(applied_route_, id);
}
std::optional<double> AudioModel::applied_stream_volume(std::uint32_t id) const {
    return find_in(applied_stream_volume_, id);
}
std::optional<bool> AudioModel::applied_stream_mute(std::uint32_t id) const {
    return find_in(applied_stream_mute_, id);
}
std::optional<std::string> AudioModel::applied_profile(std::uint32_t id) const {
    return find_in(applied_profile_, id);
}

// ---- What the pane's tree depends on ----------------------------------------------------

std::string AudioModel::structure_key() const {
    fmt::memory_buffer out;
    auto put = [&](std::string_view s) {
        out.append(s);
        // The separator keeps neighbouring parts apart: without it "ab" followed by "c" would give
        // the same key as "a" followed by "bc".
        out.push_back('\x1f');
    };
    put(graph_.topology_signature().key);
    for (const auto* list : {&directory_.sinks, &directory_.sources}) {
        for (const auto& e : *list) put(fmt::format("{}#{}", e.label, e.id));
        // Closing each list makes a device that moves from the sinks to the sources change the
        // key.
        put("|");
    }
    // A sink without a codec still adds an empty part, so a codec moving from one sink to another
    // is noticed.
    for (const auto& n : graph_.sinks) put(n.codec.value_or(""));
    // Volume and mute are not added here, as a change of value needs no new rows.
    for (const auto* list : {&graph_.playback_streams, &graph_.recording_streams})
        for (const auto& s : *list)
            put(fmt::format("{}#{}#{}", s.name, s.detail.value_or(""), s.id));
    for (const auto& c : graph_.cards) {
        put(c.name);
        for (const auto& p : c.profiles)
            put(fmt::format("{}#{}#{}", p.label, p.index, p.available));
    }
    // These flags decide which rows exist. The last one changes when a microphone test starts or
    // ends, which also changes the test button's caption.
    put(fmt::format("{}{}{}{}{}{}{}{}", stereo_output(), graph_.default_source() != nullptr,
                    caps_.balance, caps_.mono, caps_.channel_test, caps_.microphone_meter,
                    diagnostics_shown_, meter_ != nullptr));
    return fmt::to_string(out);
}

std::optional<std::chrono::milliseconds> AudioModel::next_poll() const {
    using std::chrono::milliseconds;
    // Tests and calls are polled; answers also wake the loop, a give-up does not.
    if (channel_test_ || meter_ || calls_.in_flight() > 0 || refresh_ || !readings_.empty() ||
        probes_ || (handed_ && !handed_->carried_out))
        return kPoll;
    // News waits out the gap after the last reading it started; a wake taken during a long
    // frame is not lost.
    if (news_ && news_->load() != news_read_) {
        if (!news_read_at_) return milliseconds(0);
        // Rounding up avoids waking just before the gap ends, when poll_news() would still turn
        // the news away: 12.3 ms left becomes 13 ms.
        const auto left = std::chrono::ceil<milliseconds>(
            *news_read_at_ + panes::ServiceWatch::kNewsGap - Clock::now());
        return std::max(milliseconds(0), left);
    }
    // With a followed service no timer is needed, since its callback wakes the loop.
    if (follow_ || !last_refresh_) return std::nullopt;
    const auto left = std::chrono::duration_cast<milliseconds>(
        *last_refresh_ + platform_.refresh_interval - Clock::now());
    // An overdue refresh gives a negative remainder, which becomes zero and so asks for a sync at
    // once.
    return std::max(milliseconds(0), left);
}

}  // namespace settings::sections::sound
