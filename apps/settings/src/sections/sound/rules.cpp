// The Sound rules, one per control: what a change amounts to, the platform call that makes
// it, the applied value it leaves, and the texts of its outcome. The diagnostics and test
// triggers act only as an operation (or without a status cell at all).

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "sections/sound/model_parts.h"
#include "vyrn_rt/log.h"
#include "vyrn_ui/widget/control.h"

namespace settings::sections::sound {

using media::audio::AudioNode;
using media::audio::AudioStream;
using A = AudioOperation;
namespace doc_write = vyrn_ui::widget::control_doc;

namespace {

// Compares the controls in the document with the model's applied values and turns each difference
// into one change handed to apply(). A change carries the operation, the platform call, and two
// closures: adopt stores the new applied value, restore writes the old one back into the document.
// The calls capture handles and plain values but never the model; adopt and restore capture the
// model because they work on its state. Diagnostics and test triggers take another path: the flag
// is taken, claimed as an operation and answered directly with an outcome.
constexpr auto kMicDuration = std::chrono::seconds(8);

// Runs the change on the audio part of the stored preferences within one update, leaving the other
// parts as they are. A failure comes back as the store's error text, so the caller can report it
// like a failed platform call.
CallStatus save_prefs(const std::function<void(AudioPrefs&)>& change) {
    auto r = Prefs::update([&](Prefs& p) { change(p.audio); });
    if (!r) return std::unexpected(r.error().what());
    return {};
}

}  // namespace

// ---- Output volume, input level, mute -----------------------------------------------------

void AudioModel::apply_volume_and_mute(crdt::Document& doc) {
    // Yields a level in two cases: it differs from the applied one, or it does not but must_call()
    // wants the call made anyway, and then the document's level is used. The condition groups as
    // (f || !must_call(...)), so must_call() is not asked once a difference is found.
    auto level = [&](std::string_view control, double applied, bool read, Reread what) {
        auto f = changed_level(doc, control, applied);
        return f || !must_call(control, read, what) ? f : doc_level(doc, control);
    };
    // The document holds a fraction and the dispatcher takes percent: 0.35 is sent as 35. The
    // clamp inside the call keeps a level of 1.2 at 100.
    if (auto f = level(control::kVolume, applied_volume_, volume_read_, Reread::Volume)) {
        const double value = *f;
        apply(doc, {.control = std::string(control::kVolume),
                    .op = A::SetOutputVolume{value},
                    .subject = "Output volume",
                    .call = [d = platform_.dispatcher,
                             value] { return d->set_volume(float(clamp01(value) * 100.0)); },
                    .adopt =
                        [this, value](crdt::Document&) {
                            // The value and its read flag are set together: the flag is what
                            // must_call() receives on a later pass, next to the comparison with
                            // this value.
                            applied_volume_ = value;
                            volume_read_ = true;
                        },
                    .restore =
                        [this](crdt::Document& doc) {
                            doc_write::write_f64(doc, control::kVolume, applied_volume_);
                        },
                    .success = "Output volume set to " + percentage_text(value) + "%.",
                    .failure = "Output volume could not be changed: ",
                    .status_failure = "Volume could not be changed: ",
                    .warning = {"audio pane dispatch failed", "set_volume"},
                    .reread = Reread::Volume});
    }

    auto input = level(control::kInputVolume, applied_input_, input_read_, Reread::InputLevel);
    if (input && directory_.sources.empty()) {
        // Without an input the server's default input names another node (an output's
        // monitor): a level set there would change that output.
        doc_write::write_f64(doc, control::kInputVolume, applied_input_);
        // The control has already been put back, whether or not this claim succeeds. Only a
        // claimed operation gets the failure text, because an outcome is reported under its key.
        if (auto key = claim(A::SetInputVolume{*input}, control::kInputVolume))
            report_outcome(*key,
                           std::unexpected(std::string(
                               "Input level could not be changed: there is no input device")));
        // Emptied so that the block below makes no platform call.
        input.reset();
    }
    if (auto f = input) {
        const double value = *f;
        // Follows the volume rule on the same percent scale, with 0.5 sent as 50, but goes through
        // the separate input level service and keeps its own applied value and read flag.
        apply(doc, {.control = std::string(control::kInputVolume),
                    .op = A::SetInputVolume{value},
                    .subject = "Input level",
                    .call = [c = platform_.input_level,
                             value] { return c->set_input_level(float(clamp01(value) * 100.0)); },
                    .adopt =
                        [this, value](crdt::Document&) {
                            applied_input_ = value;
                            input_read_ = true;
                        },
                    .restore =
                        [this](crdt::Document& doc) {
                            doc_write::write_f64(doc, control::kInputVolume, applied_input_);
                        },
                    .success = "Input level set to " + percentage_text(value) + "%.",
                    .failure = "Input level could not be changed: ",
                    .status_failure = "Input level could not be changed: ",
                    .warning = {"audio pane dispatch failed", "set_input_volume"},
                    .reread = Reread::InputLevel});
    }

    // A missing value means no request. An equal value still goes out if must_call() asks for it,
    // and a busy control is left for a later pass. Mute has its own read flag, but it shares
    // Reread::Volume with the output volume.
    if (auto b = doc_bool(doc, crdt::ROOT, control::kMuted);
        b && (*b != muted_ || must_call(control::kMuted, muted_read_, Reread::Volume)) &&
        !busy(control::kMuted)) {
        const bool value = *b;
        apply(doc, {.control = std::string(control::kMuted),
                    .op = A::SetOutputMuted{value},
                    .subject = "Output mute",
                    .call = [d = platform_.dispatcher, value] { return d->set_mute(value); },
                    .adopt =
                        [this, value](crdt::Document&) {
                            muted_ = value;
                            muted_read_ = true;
                        },
                    .restore =
                        [this](crdt::Document& doc) {
                            doc_write::write_bool(doc, control::kMuted, muted_);
                        },
                    .success = value ? "Output muted." : "Output unmuted.",
                    .failure = "Output mute could not be changed: ",
                    .status_failure = "Mute could not be changed: ",
                    .warning = {"audio pane dispatch failed", "set_mute"},
                    .reread = Reread::Volume});
    }
}

// ---- Balance and mono: saved for the desktop session --------------------------------------

void AudioModel::apply_balance_and_mono(crdt::Document& doc) {
    // No read flag is involved here: balance is a stored preference, so a plain difference from
    // the applied value decides.
    if (auto f = changed_level(doc, control::kBalance, applied_balance_)) {
        // Clamped once at the start, so the operation, the stored preference, the applied value
        // and the text all agree: 1.2 becomes 1.0 in each of them.
        const double value = clamp01(*f);
        apply(doc,
              {.control = std::string(control::kBalance),
               .op = A::SetBalance{value},
               .subject = "Output balance",
               .call = [value] { return save_prefs([&](AudioPrefs& a) { a.balance = value; }); },
               .adopt =
                   [this, value](crdt::Document&) {
                       // Both copies move together: the applied value is what the control is
                       // compared with, and prefs_ mirrors what was just saved.
                       applied_balance_ = value;
                       prefs_.balance = value;
                   },
               .restore =
                   [this](crdt::Document& doc) {
                       doc_write::write_f64(doc, control::kBalance, applied_balance_);
                   },
               .success = "Output balance set to " + percentage_text(value) + "%.",
               .failure = "Audio preference could not be saved: ",
               // The control goes back to what is stored; the pane says why.
               .status_failure = "Audio preference could not be saved: ",
               .warning = {"failed to persist audio prefs", "audio_prefs_save"},
               .reread = Reread::Prefs});
    }

    // Acts only on a value that is present and differs from the applied one; while an earlier mono
    // change is busy, the value waits in the document.
    if (auto b = doc_bool(doc, crdt::ROOT, control::kMono);
        b && *b != mono_ && !busy(control::kMono)) {
        const bool value = *b;
        apply(
            doc,
            {.control = std::string(control::kMono),
             .op = A::SetMono{value},
             .subject = "Mono output",
             .call = [value] { return save_prefs([&](AudioPrefs& a) { a.mono_output = value; }); },
             .adopt =
                 [this, value](crdt::Document&) {
                     mono_ = value;
                     prefs_.mono_output = value;
                     // The one adopt step here that also writes the status line, to say what now
                     // holds for the session. The success text below only names the change.
                     set_status_line(value
                                         ? "Mono output is active for this desktop session."
                                         : "Mono output is off; the physical output is restored.");
                 },
             .restore =
                 [this](crdt::Document& doc) { doc_write::write_bool(doc, control::kMono, mono_); },
             .success = value ? "Mono output enabled." : "Mono output disabled.",
             .failure = "Audio preference could not be saved: ",
             .status_failure = "Audio preference could not be saved: ",
             .warning = {"failed to persist audio prefs", "audio_prefs_save"},
             .reread = Reread::Prefs});
    }
}

// ---- Diagnostics and tests ----------------------------------------------------------------

void AudioModel::apply_tests(crdt::Document& doc) {
    // A trigger acts only as an operation: the press that wrote it also started one (or will,
    // once the one running now has ended), so acting on the bare trigger would act twice.
    if (take_doc_flag(doc, crdt::ROOT, control::kAdvanced)) {
        // The flag has been taken by now, so a press that cannot be claimed is dropped and does
        // not come back on the next pass.
        if (auto key = claim(A::ToggleDiagnostics{}, control::kAdvanced)) {
            const bool was_shown = diagnostics_shown_;
            diagnostics_shown_ = !diagnostics_shown_;
            // Hiding the diagnostics also lets go of a channel test, since the Left and Right
            // buttons disappear with them. Showing them has nothing to stop, hence the state saved
            // before the flip.
            if (was_shown) channel_test_.reset();
            report_outcome(*key, diagnostics_shown_ ? "Speaker diagnostics shown."
                                                    : "Speaker diagnostics hidden.");
        }
    }

    // Ties each trigger to its side so that both channels share one path. The flag goes into the
    // operation and the platform call, the label only into the texts.
    struct Channel {
        std::string_view control;
        bool left;
        const char* label;
    };
    for (const Channel& ch : {Channel{control::kTestLeft, true, "left"},
                              Channel{control::kTestRight, false, "right"}}) {
        // Moves on instead of returning, so a missing left trigger does not keep the right one
        // from being looked at. If both act in one pass, the right test comes second and replaces
        // the left.
        if (!take_doc_flag(doc, crdt::ROOT, ch.control)) continue;
        auto key = claim(A::TestChannel{ch.left}, ch.control);
        if (!key) continue;
        // The old test is released before a new one is tried, so the model holds one test at most.
        // It is gone even if the new one then fails to start.
        channel_test_.reset();
        // Begins as the error for the case where no test can be tried; an actual attempt
        // overwrites it with its own result.
        std::expected<std::unique_ptr<media::audio_runtime::ChannelTest>, std::string> started =
            std::unexpected(std::string("The speaker test needs a stereo output"));
        const AudioNode* sink = graph_.default_sink();
        // Both a stereo output and a runtime are needed. With either missing, the error set above
        // stands and is reported below.
        if (stereo_output() && platform_.runtime)
            started = platform_.runtime->start_channel_test(sink->name, ch.left);
        if (started) {
            channel_test_ = std::move(*started);
            set_status_line(fmt::format("Playing a short {}-channel tone…", ch.label));
            report_outcome(*key, fmt::format("{} speaker test started.", ch.label));
        } else {
            // The same text goes to the status line and the outcome. Without a stereo output the
            // left button gives "Could not test the left speaker: The speaker test needs a stereo
            // output".
            const std::string text =
                fmt::format("Could not test the {} speaker: {}", ch.label, started.error());
            set_status_line(text);
            report_outcome(*key, std::unexpected(text));
        }
    }

    // Returning here is possible because the microphone comes last: a rule placed after this line
    // would be skipped whenever its trigger is not set.
    if (!take_doc_flag(doc, crdt::ROOT, control::kMicTest)) return;
    auto key = claim(A::ToggleMicrophoneMeter{}, control::kMicTest);
    if (!key) return;
    // One trigger both starts and stops the test, and holding a meter is what counts as running. A
    // press while one is held therefore only stops it, and it takes another press to start again.
    if (meter_) {
        meter_.reset();
        const std::string text = "Microphone test stopped; no audio was saved.";
        set_input_status_line(text);
        report_outcome(*key, text);
        return;
    }
    // Preset to the error for a missing input, in the same way as for the speaker test. It also
    // stands when there is no runtime.
    std::expected<std::unique_ptr<media::audio_runtime::MicrophoneMeter>, std::string> started =
        std::unexpected(std::string("No microphone is available"));
    const AudioNode* source = graph_.default_source();
    // The source is tested before its name is used, since there may be no default input. The
    // duration is passed as 8000 milliseconds; the start text spells out eight seconds, so it must
    // change together with kMicDuration.
    if (source && platform_.runtime)
        started = platform_.runtime->start_microphone_meter(
            source->name, std::chrono::duration_cast<std::chrono::milliseconds>(kMicDuration));
    if (started) {
        meter_ = std::move(*started);
        // Drops the level left by an earlier test, so the new one starts from zero.
        mic_level_ = 0.0f;
        const std::string text = "Microphone level test started for eight seconds.";
        set_input_status_line(text);
        report_outcome(*key, text);
    } else {
        const std::string text = "Could not test the microphone: " + started.error();
        set_input_status_line(text);
        report_outcome(*key, std::unexpected(text));
    }
}

// ---- Output and input device ----------------------------------------------------------------

void AudioModel::apply_device_choice(crdt::Document& doc, bool output) {
    // One rule serves both directions: the flag picks the control, the list of devices, the
    // current label, the operation and the texts.
    const std::string_view control = output ? control::kOutputDevice : control::kInputDevice;
    auto t = doc_text(doc, crdt::ROOT, control);
    const auto& current = output ? current_output_ : current_input_;
    // The current label may be unknown, and then a label in the document counts as a change. An
    // equal label or a busy control ends the rule here.
    if (!t || t == current || busy(control)) return;
    const auto& entries = output ? directory_.sinks : directory_.sources;
    // The control holds a label and not an id, so the label is what is searched for. If two
    // devices share it, the first in the list is taken.
    auto it = std::find_if(entries.begin(), entries.end(),
                           [&](const AudioDeviceEntry& e) { return e.label == *t; });
    if (it == entries.end()) return;  // the control keeps the label; nothing to do
    // The id and label are copied, so the closures below do not depend on the directory entry
    // found here.
    const std::uint32_t id = it->id;
    const std::string label = *t;
    const std::string failure =
        output ? "Output device could not be changed: " : "Input device could not be changed: ";
    apply(doc, {.control = std::string(control),
                .op = output ? A(A::SelectOutput{id}) : A(A::SelectInput{id}),
                .subject = output ? "Output device" : "Input device",
                .call = [device = platform_.default_device, id, label, output]() -> CallStatus {
                    // The system default comes first. If that fails, the error is returned before
                    // anything is saved, and the stored preference still names the old device.
                    if (auto r = device->set_default(id); !r) return r;
                    // The system default has changed: failing to remember it changes nothing.
                    auto saved = save_prefs([&](AudioPrefs& a) {
                        (output ? a.output_device : a.input_device) = label;
                    });
                    if (!saved)
                        vyrn_rt::log::warn("vyrn::settings", "failed to persist audio prefs",
                                           {{"op", "audio_prefs_save"}, {"error", saved.error()}});
                    return {};
                },
                .adopt =
                    [this, output, id, label](crdt::Document&) {
                        (output ? prefs_.output_device : prefs_.input_device) = label;
                        (output ? current_output_ : current_input_) = label;
                        // The default is marked by id, the value the platform was given. The two
                        // lines above keep the label, which is what the control is compared with.
                        mark_default(output, id);
                        // The controls show the new device's own level (and mute).
                        read_back(output ? Reread::Volume : Reread::InputLevel, std::nullopt);
                    },
                .restore =
                    [this, output, control](crdt::Document& doc) {
                        // With no known current device there is no label to go back to, so the
                        // control keeps what it holds.
                        if (const auto& c = output ? current_output_ : current_input_)
                            doc_write::write_string(doc, control, *c);
                    },
                .success = output ? "Audio output device changed." : "Audio input device changed.",
                .failure = failure,
                .status_failure = failure,
                .warning = {"audio pane device switch failed",
                            output ? "set_default_sink" : "set_default_source"},
                .reread = Reread::Graph});
}

// ---- Streams and card profiles --------------------------------------------------------------

void AudioModel::apply_streams_and_profiles(crdt::Document& doc) {
    seed_streams(doc);
    // A finished call runs code of ours; walk copies, not the graph it might replace.
    std::vector<AudioStream> streams = graph_.playback_streams;
    // Both directions can share one list because each stream carries its own playback flag.
    streams.insert(streams.end(), graph_.recording_streams.begin(), graph_.recording_streams.end());
    for (const auto& s : streams) apply_stream(doc, s);
    const auto cards = graph_.cards;
    for (const auto& card : cards) apply_profile(doc, card);
}

void AudioModel::apply_stream(crdt::Document& doc, const AudioStream& s) {
    const std::uint32_t id = s.id;
    const bool playback = s.playback;
    // The calls below capture this handle by value, so they reach the graph service without going
    // through the model.
    auto control = platform_.graph;

    const std::string route_id = stream_route_control_id(id);
    if (auto t = doc_text(doc, crdt::ROOT, route_id); t && !busy(route_id)) {
        // A stream with no known applied route counts as changed, so its first label is still
        // worked through.
        auto applied = applied_route(id);
        if (!applied || *applied != *t) {
            // A label that names no listed node means the default device.
            std::optional<std::uint32_t> target;
            // The target is the node's id, kept in the operation and on the stream; this is the
            // separate value that the routing call takes. A node can be found and still have none,
            // and then the call fails with its own text instead of falling back to the default.
            std::optional<std::uint32_t> routing;
            if (*t != kDefaultRoute) {
                if (const AudioNode* n = node_by_label(playback, *t)) {
                    target = n->id;
                    routing = n->routing;
                }
            }
            // Already going there (a stream held on the default device, named by that device):
            // nothing to change, and nothing said to have changed.
            if (s.target == target) {
                // Two empty targets count as equal too: for a stream without a target, a label
                // that names no listed node ends here. Storing the label keeps the next pass from
                // asking again.
                applied_route_[id] = *t;
            } else {
                apply(doc,
                      {.control = route_id,
                       .op = A::RouteStream{id, playback, target},
                       .subject = "Audio stream route",
                       .call = [control, id, target, routing]() -> CallStatus {
                           // Having no target means removing the route. This must be tested before
                           // the routing value, which is empty in this case as well and would turn
                           // a return to the default into an error.
                           if (!target) return control->unroute_stream(id);
                           if (!routing)
                               return std::unexpected(
                                   std::string("audio route is no longer available"));
                           return control->route_stream(id, *routing);
                       },
                       // Where the stream goes now, known before the graph is read again.
                       .adopt =
                           [this, id, label = *t, target](crdt::Document&) {
                               // The label and the stream's target are updated together, because
                               // the next pass looks at both. Writing into graph_ does not disturb
                               // the walk in apply_streams_and_profiles, which goes over copies.
                               applied_route_[id] = label;
                               for (auto* list :
                                    {&graph_.playback_streams, &graph_.recording_streams})
                                   for (auto& st : *list)
                                       if (st.id == id) st.target = target;
                           },
                       .restore =
                           [this, id, route_id](crdt::Document& doc) {
                               // Without a known applied route there is nothing to write back and
                               // the control keeps its value. Volume and mute below do likewise.
                               if (auto a = applied_route(id))
                                   doc_write::write_string(doc, route_id, *a);
                           },
                       .success = "Audio stream route changed.",
                       .failure = "Audio stream route could not be changed: ",
                       .status_failure = std::nullopt,
                       .warning = {"audio pane stream route failed", "route_stream", "stream", id},
                       .reread = Reread::Graph});
            }
        }
    }

    const std::string volume_id = stream_volume_control_id(id);
    if (auto f = changed_level(doc, volume_id, applied_stream_volume(id))) {
        const double value = *f;
        // The node call takes the fraction itself: 0.35 is sent as 0.35, where the output volume
        // sends 35. The clamp holds it between 0 and 1.
        apply(doc,
              {.control = volume_id,
               .op = A::SetStreamVolume{id, value},
               .subject = "Audio stream volume",
               .call = [control, id,
                        value] { return control->set_node_volume(id, float(clamp01(value))); },
               .adopt = [this, id, value](crdt::Document&) { applied_stream_volume_[id] = value; },
               .restore =
                   [this, id, volume_id](crdt::Document& doc) {
                       if (auto a = applied_stream_volume(id))
                           doc_write::write_f64(doc, volume_id, *a);
                   },
               .success = "Audio stream volume changed.",
               .failure = "Audio stream volume could not be changed: ",
               .status_failure = std::nullopt,
               .warning = {"audio pane stream volume failed", "stream_volume", "stream", id},
               .reread = Reread::Graph});
    }

    const std::string muted_id = stream_muted_control_id(id);
    if (auto b = doc_bool(doc, crdt::ROOT, muted_id); b && !busy(muted_id)) {
        // The applied mute may be unknown, which is not the same as false. An unknown state sends
        // even an unmuted control to the platform, while a known false equal to the control sends
        // nothing.
        auto applied = applied_stream_mute(id);
        if (!applied || *applied != *b) {
            const bool value = *b;
            apply(doc, {.control = muted_id,
                        .op = A::SetStreamMuted{id, value},
                        .subject = "Audio stream mute",
                        .call = [control, id, value] { return control->set_node_mute(id, value); },
                        .adopt = [this, id,
                                  value](crdt::Document&) { applied_stream_mute_[id] = value; },
                        .restore =
                            [this, id, muted_id](crdt::Document& doc) {
                                if (auto a = applied_stream_mute(id))
                                    doc_write::write_bool(doc, muted_id, *a);
                            },
                        .success = "Audio stream mute changed.",
                        .failure = "Audio stream mute could not be changed: ",
                        .status_failure = std::nullopt,
                        .warning = {"audio pane stream mute failed", "stream_mute", "stream", id},
                        .reread = Reread::Graph});
        }
    }
}

void AudioModel::apply_profile(crdt::Document& doc, const media::audio::AudioCard& card) {
    const std::string control_id = device_profile_control_id(card.id);
    auto t = doc_text(doc, crdt::ROOT, control_id);
    if (!t || busy(control_id)) return;
    auto applied = applied_profile(card.id);
    // Equal labels end the rule before any index is looked for; with no known applied profile the
    // rule goes on.
    if (applied && *applied == *t) return;
    std::optional<std::uint32_t> index;
    // An operation names its profile by index: that one goes to the sound service, which says
    // whether it can be had, even when the stored graph marks it unavailable.
    if (handed_ && !handed_->carried_out && handed_->control == control_id) {
        // The waiting operation counts only if it is a profile change for this very card.
        // Otherwise the index stays empty and the search by label decides.
        if (auto* op = std::get_if<A::SetDeviceProfile>(&handed_->op.value);
            op && op->device_id == card.id) {
            // The index must also carry the label now in the document. If profiles 2 and 5 share a
            // label, an operation naming 5 gets 5, whereas the search by label would take the
            // first available one. If the label no longer fits, nothing is set here.
            for (const auto& p : card.profiles)
                if (p.index == op->profile_index && p.label == *t) index = p.index;
        }
    }
    // A label chosen in the window names the first available profile with it; when none is
    // available the control keeps the label and nothing happens.
    if (!index) {
        auto p = std::find_if(card.profiles.begin(), card.profiles.end(),
                              [&](const auto& p) { return p.available && p.label == *t; });
        if (p == card.profiles.end()) return;
        index = p->index;
    }
    // The card belongs to a list that lasts only for this pass, so the closures keep its id
    // instead.
    const std::uint32_t card_id = card.id;
    // The platform is given the index, while adopt keeps the label, because the next pass compares
    // the control's text with it.
    apply(doc, {.control = control_id,
                .op = A::SetDeviceProfile{card_id, *index},
                .subject = "Audio device profile",
                .call = [c = platform_.graph, card_id,
                         i = *index] { return c->set_device_profile(card_id, i); },
                .adopt = [this, card_id,
                          label = *t](crdt::Document&) { applied_profile_[card_id] = label; },
                .restore =
                    [this, card_id, control_id](crdt::Document& doc) {
                        if (auto a = applied_profile(card_id))
                            doc_write::write_string(doc, control_id, *a);
                    },
                .success = "Audio device profile changed.",
                .failure = "Audio device profile could not be changed: ",
                .status_failure = "Device profile could not be changed: ",
                .warning = {"audio profile change failed", "set_device_profile", "device", card_id},
                .reread = Reread::Graph});
}

}  // namespace settings::sections::sound
