// Handed-over audio operations: taken from the inbox, written into the control document as the
// value the matching control would write, carried out by the rules, and answered even when they
// change nothing, so the shell never waits for an outcome that will not come.

#include <fmt/format.h>

#include <string>
#include <variant>

#include "sections/sound/model_parts.h"
#include "settings/overloaded.h"
#include "vyrn_ui/widget/control.h"

namespace settings::sections::sound {

namespace doc_write = vyrn_ui::widget::control_doc;
using media::audio::AudioNode;

void AudioModel::take_operation(crdt::Document& doc) {
    if (handed_) {
        // The shell gave up on it (it timed out or its pane was closed and reopened): done.
        if (cells_.status_attached() && !cells_.running(handed_->key)) handed_.reset();
        // It named something not listed: look again once a newer graph is in.
        else if (handed_->lookup_since && last_refresh_done_ &&
                 *last_refresh_done_ >= *handed_->lookup_since) {
            handed_->lookup_since.reset();
            seed_streams(doc);
            if (auto written = write_operation(doc, handed_->op)) handed_->control = *written;
        }
        if (handed_) return;
    }
    // Another pane's operation stays for that pane.
    auto taken = cells_.take<AudioOperation>();
    if (!taken) return;
    AudioOperation op = std::move(*taken);

    HandedOver h{op, operation_status_key(kAudioOperationType, op), std::nullopt, false,
                 std::nullopt};
    auto written = write_operation(doc, op);
    if (written) {
        h.control = *written;
    } else if (written.error().empty()) {
        // It names a device, stream or card the stored graph does not list (yet): the graph
        // may be up to one refresh old, so look again before giving up.
        h.lookup_since = Clock::now();
    }
    handed_ = std::move(h);
    if (handed_->lookup_since) start_refresh();
}

// The control written; an empty error when the operation names something not listed.
std::expected<std::string, std::string> AudioModel::write_operation(crdt::Document& doc,
                                                                    const AudioOperation& op) {
    using R = std::expected<std::string, std::string>;
    const auto missing = R(std::unexpected(std::string()));
    auto put_f64 = [&](std::string_view key, double v) {
        doc_write::write_f64(doc, key, v);
        return R(std::string(key));
    };
    auto put_bool = [&](std::string_view key, bool v) {
        doc_write::write_bool(doc, key, v);
        return R(std::string(key));
    };
    auto put_text = [&](std::string_view key, const std::string& v) {
        doc_write::write_string(doc, key, v);
        return R(std::string(key));
    };
    auto route = [&](std::uint32_t stream_id, bool sinks,
                     std::optional<std::uint32_t> device) -> R {
        const auto* s = stream_by_id(stream_id);
        if (!s || !seen_streams_.contains(stream_id)) return missing;
        // "Default" also names a stream held on the default device; what decides whether it is
        // already as asked is where the stream goes, not the label.
        // A refused request leaves what was applied alone.
        if (!device) {
            if (s->target) applied_route_.erase(stream_id);
            return put_text(stream_route_control_id(stream_id), std::string(kDefaultRoute));
        }
        const AudioNode* n = node_by_id(sinks, *device);
        if (!n) return missing;
        if (s->target != device) applied_route_.erase(stream_id);
        return put_text(stream_route_control_id(stream_id), n->label);
    };
    using A = AudioOperation;
    return std::visit(
        overloaded{
            [&](const A::SetOutputVolume& o) { return put_f64(control::kVolume, o.value); },
            [&](const A::SetOutputMuted& o) { return put_bool(control::kMuted, o.muted); },
            [&](const A::SetInputVolume& o) { return put_f64(control::kInputVolume, o.value); },
            [&](const A::SetBalance& o) { return put_f64(control::kBalance, o.value); },
            [&](const A::SetMono& o) { return put_bool(control::kMono, o.enabled); },
            [&](const A::SetDeviceProfile& o) -> R {
                for (const auto& card : graph_.cards) {
                    if (card.id != o.device_id) continue;
                    // Available or not: the sound service has the last word.
                    for (const auto& p : card.profiles)
                        if (p.index == o.profile_index)
                            return put_text(device_profile_control_id(card.id), p.label);
                    return missing;
                }
                return missing;
            },
            [&](const A::RouteStream& o) { return route(o.stream_id, o.playback, o.device_id); },
            [&](const A::SetStreamVolume& o) -> R {
                if (!stream_by_id(o.stream_id) || !seen_streams_.contains(o.stream_id))
                    return missing;
                return put_f64(stream_volume_control_id(o.stream_id), o.value);
            },
            [&](const A::SetStreamMuted& o) -> R {
                if (!stream_by_id(o.stream_id) || !seen_streams_.contains(o.stream_id))
                    return missing;
                return put_bool(stream_muted_control_id(o.stream_id), o.muted);
            },
            [&](const A::ToggleDiagnostics&) { return put_bool(control::kAdvanced, true); },
            [&](const A::TestChannel& o) {
                return put_bool(o.left ? control::kTestLeft : control::kTestRight, true);
            },
            [&](const A::ToggleMicrophoneMeter&) { return put_bool(control::kMicTest, true); },
            [&](const A::SelectOutput& o) -> R {
                const AudioNode* n = graph_.sink_by_id(o.device_id);
                if (!n) return missing;
                return put_text(control::kOutputDevice, n->label);
            },
            [&](const A::SelectInput& o) -> R {
                const AudioNode* n = node_by_id(false, o.device_id);
                if (!n) return missing;
                return put_text(control::kInputDevice, n->label);
            },
            [&](const A::RoutePlayback& o) { return route(o.stream_id, true, o.device_id); },
            [&](const A::RouteRecording& o) { return route(o.stream_id, false, o.device_id); },
        },
        op.value);
}

// Answers the operation taken when no rule carried it out: it named nothing the pane lists
// (Failed), or its value was already the applied one (Succeeded, saying so). While a call for
// its control is still out, the rule may yet carry it out with that call's answer in hand.
void AudioModel::complete_handed(crdt::Document& doc) {
    if (!handed_) return;
    if (handed_->carried_out) {
        handed_.reset();
        return;
    }
    if (handed_->lookup_since || (handed_->control && busy(*handed_->control))) return;
    using A = AudioOperation;
    // "Already" is said only of a value read from the system: until the reading out answers
    // (or, with none out, the rule's call does), the operation waits. Without the shell's status
    // cell nobody waits for an answer.
    const bool unread =
        std::visit(overloaded{[&](const A::SetOutputVolume&) { return !volume_read_; },
                              [&](const A::SetOutputMuted&) { return !muted_read_; },
                              [&](const A::SetInputVolume&) { return !input_read_; },
                              [](const auto&) { return false; }},
                   handed_->op.value);
    if (unread) {
        if (!cells_.status_attached()) handed_.reset();
        return;
    }
    const std::string key = handed_->key;
    const bool listed = handed_->control.has_value();
    const std::string route_label = [&] {
        if (!listed) return std::string();
        return doc_text(doc, crdt::ROOT, *handed_->control).value_or(std::string());
    }();
    auto fail = [&](std::string_view prefix, std::string_view why) {
        report_outcome(key, std::unexpected(fmt::format("{}{}", prefix, why)));
    };
    auto ok = [&](std::string text) { report_outcome(key, std::move(text)); };
    auto stream_missing = [&](std::uint32_t id) {
        return !stream_by_id(id) || !seen_streams_.contains(id);
    };

    std::visit(
        overloaded{
            [&](const A::SetOutputVolume&) {
                ok("Output volume is already " + percentage_text(applied_volume_) + "%.");
            },
            [&](const A::SetOutputMuted&) {
                ok(muted_ ? "Output is already muted." : "Output is already unmuted.");
            },
            [&](const A::SetInputVolume&) {
                ok("Input level is already " + percentage_text(applied_input_) + "%.");
            },
            [&](const A::SetBalance&) {
                ok("Output balance is already " + percentage_text(applied_balance_) + "%.");
            },
            [&](const A::SetMono&) {
                ok(mono_ ? "Mono output is already enabled." : "Mono output is already disabled.");
            },
            [&](const A::SetDeviceProfile& o) {
                constexpr std::string_view prefix = "Audio device profile could not be changed: ";
                if (listed) return ok("Audio device profile is already " + route_label + ".");
                bool card = false;
                for (const auto& c : graph_.cards) card = card || c.id == o.device_id;
                fail(prefix, card ? "audio profile is no longer available"
                                  : "audio hardware is no longer available");
            },
            [&](const A::RouteStream& o) {
                if (listed) return ok("Audio stream route is already " + route_label + ".");
                fail("Audio stream route could not be changed: ",
                     stream_missing(o.stream_id) ? "audio stream is no longer available"
                                                 : "audio route is no longer available");
            },
            [&](const A::SetStreamVolume& o) {
                if (!listed)
                    return fail("Audio stream volume could not be changed: ",
                                "audio stream is no longer available");
                auto a = applied_stream_volume_.find(o.stream_id);
                ok("Audio stream volume is already " +
                   percentage_text(a != applied_stream_volume_.end() ? a->second : float(o.value)) +
                   "%.");
            },
            [&](const A::SetStreamMuted& o) {
                if (!listed)
                    return fail("Audio stream mute could not be changed: ",
                                "audio stream is no longer available");
                ok(o.muted ? "Audio stream is already muted." : "Audio stream is already unmuted.");
            },
            [&](const A::ToggleDiagnostics&) {
                fail("", "Speaker diagnostics could not be changed.");
            },
            [&](const A::TestChannel& o) {
                fail(fmt::format("Could not test the {} speaker: ", o.left ? "left" : "right"),
                     "the test was not started");
            },
            [&](const A::ToggleMicrophoneMeter&) {
                fail("Could not test the microphone: ", "the test was not started");
            },
            [&](const A::SelectOutput&) {
                if (listed) return ok("Audio output device is already " + route_label + ".");
                fail("Output device could not be changed: ",
                     "audio output device is no longer available");
            },
            [&](const A::SelectInput&) {
                if (listed) return ok("Audio input device is already " + route_label + ".");
                fail("Input device could not be changed: ",
                     "audio input device is no longer available");
            },
            [&](const A::RoutePlayback& o) {
                if (listed) return ok("Audio stream route is already " + route_label + ".");
                fail("Audio stream route could not be changed: ",
                     stream_missing(o.stream_id) ? "playback stream is no longer available"
                                                 : "audio output device is no longer available");
            },
            [&](const A::RouteRecording& o) {
                if (listed) return ok("Audio stream route is already " + route_label + ".");
                fail("Audio stream route could not be changed: ",
                     stream_missing(o.stream_id) ? "recording stream is no longer available"
                                                 : "audio input device is no longer available");
            },
        },
        handed_->op.value);
    handed_.reset();
}

}  // namespace settings::sections::sound
