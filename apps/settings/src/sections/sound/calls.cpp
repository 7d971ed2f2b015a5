// The Sound controls' rule (settings/panes/control_calls.h): the control changed, so call the
// platform off the UI thread, adopt the answer or write the old value back, with the status
// line and the report; when a call given up after its limit answers after all, the real state
// is read back.

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "sections/sound/model_parts.h"
#include "vyrn_rt/log.h"
#include "vyrn_ui/widget/control.h"

namespace settings::sections::sound {

using detail::Worker;
using media::audio::AudioGraph;
using media::audio::AudioStream;
namespace doc_write = vyrn_ui::widget::control_doc;

namespace {

// Whether a control still shows what was applied to it: a value the person set there that the
// rule has not sent yet is the person's, and no reading replaces it.
bool shows_level(const crdt::Document& doc, std::string_view control,
                 std::optional<double> applied) {
    // A missing value on either side counts as still showing it, so a control with nothing applied
    // yet is free to take a reading. With 0.40 applied and 0.65 in the document the answer is
    // false, and the reading leaves 0.65 alone.
    auto shown = doc_level(doc, control);
    return !shown || !applied || same_level(*shown, *applied);
}
bool shows_bool(const crdt::Document& doc, std::string_view control, std::optional<bool> applied) {
    auto shown = doc_bool(doc, crdt::ROOT, control);
    return !shown || !applied || *shown == *applied;
}
bool shows_text(const crdt::Document& doc, std::string_view control,
                const std::optional<std::string>& applied) {
    auto shown = doc_text(doc, crdt::ROOT, control);
    return !shown || !applied || *shown == *applied;
}

template <class Map>
auto applied_in(const Map& map, std::uint32_t id) -> std::optional<typename Map::mapped_type> {
    // Looked up with find because operator[] would insert an empty value, which the shows_ checks
    // would then take for something applied. An id with no entry gives nullopt, so a reading for a
    // new stream or card may be written.
    auto it = map.find(id);
    return it == map.end() ? std::nullopt : std::optional<typename Map::mapped_type>(it->second);
}

}  // namespace

std::optional<std::string> AudioModel::claim(const AudioOperation& change,
                                             std::string_view control) {
    return panes::claim_key(operation_status_key(change), cells_.status_attached(), cells_.status(),
                            handed_, control);
}

bool AudioModel::busy(std::string_view control) const { return calls_.busy(control); }

// Gives the level still to be sent, or nothing when the control is absent, no level has been
// applied yet, or the two agree. It also gives nothing while a call for the control is out; a
// level set meanwhile stays in the document and is found by a later check. With 0.40 applied and
// 0.55 shown, an idle control gives 0.55.
std::optional<double> AudioModel::changed_level(const crdt::Document& doc, std::string_view control,
                                                std::optional<double> applied) const {
    auto f = doc_level(doc, control);
    if (!f || !applied || same_level(*f, *applied) || busy(control)) return std::nullopt;
    return f;
}

// Starts the platform call for one change and settles it through one of two callbacks: finish
// adopts the new value or restores the old one, and late starts a fresh reading when a call
// already given up answers after all.
void AudioModel::apply(crdt::Document& doc, Change change) {
    const std::optional<std::string> key = claim(change.op, change.control);
    // What the control showed when the change left: a failure writes the applied value back
    // only while the control still shows it, never over a newer choice of the person's.
    const auto tried = doc_scalar(doc, crdt::ROOT, change.control);
    // Copied rather than moved, because finish compares and restores through c.control later. The
    // call itself is moved out here, before the rest of change goes into finish; late has to copy
    // its fields before that move as well.
    std::string control = change.control;
    auto call = std::move(change.call);
    // A call given up that answers after all may have changed the system: read it back.
    auto late = [this, subject = change.subject, reread = change.reread](crdt::Document&,
                                                                         const CallStatus& r) {
        read_back(reread,
                  r ? fmt::format("{} changed after all: the sound service answered late.", subject)
                    : fmt::format("{} could not be changed: the sound service answered late: {}",
                                  subject, r.error()));
    };
    auto finish = [this, c = std::move(change), key, tried](crdt::Document& doc,
                                                            const CallStatus& r) {
        if (r) {
            c.adopt(doc);
            if (key) report_outcome(*key, c.success);
            return;
        }
        // If 0.70 was tried and the slider stands at 0.80 when the failure arrives, the two differ
        // and 0.80 stays, still to be sent. If it stands at 0.70, restore runs.
        if (doc_scalar(doc, crdt::ROOT, c.control) == tried) c.restore(doc);
        if (c.status_failure) set_status_line(*c.status_failure + r.error());
        if (key) report_outcome(*key, std::unexpected(c.failure + r.error()));
        // The field name is optional: when it is null, the warning is logged without the id pair,
        // as there is no key to log it under.
        if (c.warning.field)
            vyrn_rt::log::warn(
                "vyrn::settings", c.warning.message,
                {{"op", c.warning.op}, {c.warning.field, c.warning.id}, {"error", r.error()}});
        else
            vyrn_rt::log::warn("vyrn::settings", c.warning.message,
                               {{"op", c.warning.op}, {"error", r.error()}});
    };
    calls_.start(doc, std::move(control), std::move(call), std::move(finish), std::move(late),
                 platform_.call_wait);
}

void AudioModel::poll_calls(crdt::Document& doc) {
    calls_.poll(doc, platform_.call_limit, "sound");
}

// Tells whether an answer of this kind is already on its way, from the probes or from a reading. A
// live reading out answers true for Volume, InputLevel and Graph, but false for Prefs, which it
// does not load. The reverse does not hold: a Graph reading out does not count as Live.
bool AudioModel::reading(Reread what) const {
    if (probes_ && (what == Reread::Volume       ? probes_->volume.has_value()
                    : what == Reread::InputLevel ? probes_->level.has_value()
                                                 : false))
        return true;
    // A live reading reads the graph, the volume and the input level too.
    const bool in_live = what != Reread::Prefs;
    return std::ranges::any_of(readings_, [&](const auto& r) {
        return r->what == what || (in_live && r->what == Reread::Live);
    });
}

// While this is true, the adopt functions update the applied value but leave the control as
// written, so a reading cannot wipe out the operation before it is sent.
bool AudioModel::handed_to(std::string_view control) const {
    return handed_ && !handed_->carried_out && handed_->control == control;
}

// Answers true for an operation still waiting on a control whose value has not been read, provided
// that no call for the control and no suitable reading is out. If a reading is out, waiting for it
// gives the control a value to be compared with.
bool AudioModel::must_call(std::string_view control, bool read, Reread what) const {
    // The call carries the operation (claim marks it), so it is made once.
    return !read && cells_.status_attached() && handed_ && !handed_->carried_out &&
           handed_->control == control && !busy(control) && !reading(what);
}

// Works in two steps: the worker runs the slow query and returns an Adopt closure, and
// poll_readings later runs that closure with the document. Model state and the document therefore
// belong in the inner closure. The platform handles are copied into the outer one, so that the
// worker does not reach into platform_.
void AudioModel::read_back(Reread what, std::optional<std::string> line) {
    // What a call for a control changed while the reading was out is newer than the reading.
    const std::uint64_t mark = calls_.mark();
    std::function<Adopt()> read;
    switch (what) {
        case Reread::Volume:
            read = [this, fn = platform_.volume_state, mark]() -> Adopt {
                auto v = fn ? fn() : VolumeResult(std::unexpected(std::string("no volume")));
                return [this, v, mark](crdt::Document& doc) {
                    if (v) adopt_volume_state(*v, doc, mark);
                };
            };
            break;
        case Reread::InputLevel:
            read = [this, query = platform_.wpctl_query, mark]() -> Adopt {
                auto text = query ? query({"get-volume", "@DEFAULT_AUDIO_SOURCE@"}) : std::nullopt;
                return [this, text, mark](crdt::Document& doc) {
                    if (text) adopt_input_level(parse_input_level(*text), doc, mark);
                };
            };
            break;
        case Reread::Live:
            // Three queries share one reading and one mark, yet each is adopted by itself: a
            // failed volume query still lets the graph and the input level through. The graph goes
            // first, as a changed topology seeds the streams.
            read = [this, enumerator = platform_.enumerator, fn = platform_.volume_state,
                    query = platform_.wpctl_query, mark]() -> Adopt {
                auto g =
                    enumerator ? std::optional<AudioGraph>(enumerator->enumerate()) : std::nullopt;
                auto v = fn ? fn() : VolumeResult(std::unexpected(std::string("no volume")));
                auto text = query ? query({"get-volume", "@DEFAULT_AUDIO_SOURCE@"}) : std::nullopt;
                return [this, g, v, text, mark](crdt::Document& doc) {
                    if (g) adopt_live_graph(*g, doc, mark);
                    if (v) adopt_volume_state(*v, doc, mark);
                    if (text) adopt_input_level(parse_input_level(*text), doc, mark);
                };
            };
            break;
        case Reread::Graph:
            read = [this, enumerator = platform_.enumerator, mark]() -> Adopt {
                auto g =
                    enumerator ? std::optional<AudioGraph>(enumerator->enumerate()) : std::nullopt;
                return [this, g, mark](crdt::Document& doc) {
                    if (g) adopt_live_graph(*g, doc, mark);
                };
            };
            break;
        case Reread::Prefs:
            read = [this, mark]() -> Adopt {
                const AudioPrefs saved = Prefs::load_shared()->audio;
                return [this, saved, mark](crdt::Document& doc) {
                    // The saved record is taken whole even when a call crossed the reading; the
                    // mark protects just the balance and mono controls and their applied values.
                    prefs_ = saved;
                    if (!calls_.crossed(control::kBalance, mark)) {
                        // Decided before the applied value is overwritten. Asked afterwards, an
                        // untouched control would be compared with the new balance, look like the
                        // person's choice and keep the old value.
                        const bool keep = shows_level(doc, control::kBalance, applied_balance_);
                        applied_balance_ = clamp01(saved.balance);
                        if (keep) doc_write::write_f64(doc, control::kBalance, applied_balance_);
                    }
                    if (!calls_.crossed(control::kMono, mark)) {
                        const bool keep = shows_bool(doc, control::kMono, mono_);
                        mono_ = saved.mono_output;
                        if (keep) doc_write::write_bool(doc, control::kMono, mono_);
                    }
                };
            };
            break;
    }
    // The second function supplies an Adopt that does nothing, so when the worker falls back to it
    // the model keeps its values, while the status line is still set by poll_readings.
    readings_.push_back(std::make_unique<Reading>(Reading{
        Worker<Adopt>::start(std::move(read), [](const char*) { return Adopt([](auto&) {}); }),
        std::move(line), what}));
}

std::size_t AudioModel::readings_answered() const {
    return static_cast<std::size_t>(
        std::ranges::count_if(readings_, [](const auto& r) { return r->worker.ready(); }));
}

// Takes the readings that are ready and steps over the rest, so a quick reading can be adopted
// before a slower one started earlier. Each mark is taken at the start of its reading, which lets
// the adopt functions tell what a call has overtaken.
void AudioModel::poll_readings(crdt::Document& doc) {
    for (auto it = readings_.begin(); it != readings_.end();) {
        if (!(*it)->worker.ready()) {
            ++it;
            continue;
        }
        // An operation waiting for a newer graph finds one here too.
        if ((*it)->what == Reread::Live || (*it)->what == Reread::Graph)
            last_refresh_done_ =
                std::max(last_refresh_done_.value_or(Clock::time_point()), (*it)->worker.started());
        // The closure and the line are taken out first because erase destroys the Reading. With
        // the entry gone, reading() no longer counts it while adopt runs.
        Adopt adopt = (*it)->worker.take();
        auto line = std::move((*it)->line);
        it = readings_.erase(it);
        adopt(doc);
        if (line) set_status_line(std::move(*line));
    }
}

void AudioModel::adopt_volume_state(const sysbridge::audio::VolumeState& state, crdt::Document& doc,
                                    std::uint64_t mark) {
    // An operation handed over, or the person, keeps the value written: the reading becomes
    // what it is held to, and the rule sends it.
    if (!calls_.crossed(control::kVolume, mark)) {
        // Volume and mute are judged separately, so a volume call that crossed the reading does
        // not hold back the mute state. With 0.40 applied, 0.40 shown and 0.60 read, both become
        // 0.60. With 0.75 shown, the applied value becomes 0.60 and 0.75 stays as a change to
        // send.
        const bool keep =
            !handed_to(control::kVolume) && shows_level(doc, control::kVolume, applied_volume_);
        applied_volume_ = decimal_level(state.volume);
        volume_read_ = true;
        if (keep) doc_write::write_f64(doc, control::kVolume, applied_volume_);
    }
    if (!calls_.crossed(control::kMuted, mark)) {
        const bool keep = !handed_to(control::kMuted) && shows_bool(doc, control::kMuted, muted_);
        muted_ = state.muted;
        muted_read_ = true;
        if (keep) doc_write::write_bool(doc, control::kMuted, muted_);
    }
}

void AudioModel::adopt_input_level(double level, crdt::Document& doc, std::uint64_t mark) {
    // A crossed reading is dropped whole: input_read_ is not set by it either, so it does not pass
    // for a value that was read.
    if (calls_.crossed(control::kInputVolume, mark)) return;
    const bool keep = !handed_to(control::kInputVolume) &&
                      shows_level(doc, control::kInputVolume, applied_input_);
    applied_input_ = level;
    input_read_ = true;
    if (keep) doc_write::write_f64(doc, control::kInputVolume, applied_input_);
}

// Moves the default mark in the graph and the directory together, without a new enumeration, so
// the two agree. Every other device on that side loses the mark; an id found in neither list
// leaves that side with no default.
void AudioModel::mark_default(bool output, std::uint32_t id) {
    for (auto& n : output ? graph_.sinks : graph_.sources) n.is_default = n.id == id;
    for (auto& e : output ? directory_.sinks : directory_.sources) e.is_default = e.id == id;
}

void AudioModel::keep_crossed_routes(AudioGraph& g, std::uint64_t mark) const {
    // The rules compare a wanted route with the stream's target: the old one back would make
    // routing the stream there again "already" done, with no call.
    for (auto* list : {&g.playback_streams, &g.recording_streams})
        for (auto& s : *list)
            if (calls_.crossed(stream_route_control_id(s.id), mark))
                if (const AudioStream* now = stream_by_id(s.id)) s.target = now->target;
}

void AudioModel::adopt_live_graph(AudioGraph g, crdt::Document& doc, std::uint64_t mark) {
    // Has to come before g is moved into graph_, or the outdated targets would already be in
    // place.
    keep_crossed_routes(g, mark);
    // With an unchanged topology the new data simply replaces the old, and the directory is
    // rebuilt from graph_ since g has been moved from. Otherwise adopt_graph takes over and the
    // streams' controls are seeded, before the loops below compare them with their applied values.
    if (g.topology_signature() == graph_.topology_signature()) {
        graph_ = std::move(g);
        directory_ = AudioDeviceDirectory::from_graph(graph_);
    } else {
        adopt_graph(std::move(g));
        seed_streams(doc);
    }
    // What a call crossed is left to the call; what an operation handed over or the person
    // wrote and the rule has not sent yet stays written, the reading becoming what it is held
    // to.
    auto taken = [&](std::string_view control) { return !calls_.crossed(control, mark); };
    auto kept = [&](std::string_view control, bool shows) { return !handed_to(control) && shows; };
    auto adopt_label = [&](std::optional<std::string>& current, std::string_view control,
                           std::optional<std::string> label) {
        // With no default device there is no label, and both the remembered one and the control
        // stay as they were.
        if (!label || !taken(control)) return;
        const bool keep = kept(control, shows_text(doc, control, current));
        current = label;
        if (keep) doc_write::write_string(doc, control, *label);
    };
    adopt_label(current_output_, control::kOutputDevice, directory_.default_output_label());
    adopt_label(current_input_, control::kInputDevice, directory_.default_input_label());
    for (const auto* list : {&graph_.playback_streams, &graph_.recording_streams}) {
        for (const auto& s : *list) {
            if (const auto route = stream_route_control_id(s.id); taken(route)) {
                const bool keep =
                    kept(route, shows_text(doc, route, applied_in(applied_route_, s.id)));
                applied_route_[s.id] = stream_route_label(s);
                if (keep) doc_write::write_string(doc, route, applied_route_[s.id]);
            }
            // A stream that reports no volume is skipped here, leaving its control and applied
            // level untouched, while its route and mute are still adopted.
            if (const auto volume = stream_volume_control_id(s.id); s.volume && taken(volume)) {
                const bool keep = kept(
                    volume, shows_level(doc, volume, applied_in(applied_stream_volume_, s.id)));
                applied_stream_volume_[s.id] = decimal_level(*s.volume);
                if (keep) doc_write::write_f64(doc, volume, applied_stream_volume_[s.id]);
            }
            if (const auto muted = stream_muted_control_id(s.id); taken(muted)) {
                const bool keep =
                    kept(muted, shows_bool(doc, muted, applied_in(applied_stream_mute_, s.id)));
                applied_stream_mute_[s.id] = s.muted;
                if (keep) doc_write::write_bool(doc, muted, s.muted);
            }
        }
    }
    for (const auto& card : graph_.cards) {
        const auto control = device_profile_control_id(card.id);
        if (!card.active_profile || !taken(control)) continue;
        for (const auto& p : card.profiles) {
            // The active profile is matched by its index field, not by its position: with indexes
            // 0, 2 and 5 and an active profile of 2, the second entry is taken. If none matches,
            // the control and the applied profile stay as they are.
            if (p.index != *card.active_profile) continue;
            const bool keep =
                kept(control, shows_text(doc, control, applied_in(applied_profile_, card.id)));
            applied_profile_[card.id] = p.label;
            if (keep) doc_write::write_string(doc, control, p.label);
            break;
        }
    }
}

}  // namespace settings::sections::sound
