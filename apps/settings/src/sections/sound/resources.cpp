// The Sound section: fixed output and input actions, the speaker and microphone diagnostics,
// and one item per output, input, configurable device and stream of the live audio graph.
#include "sections/sound/resources.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "media/audio.hpp"
#include "resources/device_common.h"
#include "settings/actions/operation_specs.h"
#include "settings/resources/kept.h"

namespace settings::sections::sound {

using namespace device_sections;

// Turns the live audio graph into the Sound section's resource and gives the pane's controls
// bindings to the same actions. One shared snapshot supplies the graph, and the resource is
// rebuilt when the number of its read changes. Small builders make one action spec each; the tree
// and the bind functions both call them, so a control and its published item agree on id, title,
// parameters and resulting AudioOperation. A chosen name becomes an id inside the action's
// closure, from the list captured when the spec was made.
panes::LiveSnapshot<media::audio::AudioGraph>& kept_graph() {
    // Made on the first call and shared by later ones. The first function reads the graph; the
    // second derives the snapshot's source from the listed environment variables.
    static panes::LiveSnapshot<media::audio::AudioGraph> kept(
        [] { return media::audio::enumerate(); },
        [] {
            return panes::service_source({"VYRN_AUDIO_BACKEND", "VYRN_DEVICE_STATE",
                                          "PIPEWIRE_RUNTIME_DIR", "PIPEWIRE_REMOTE",
                                          "XDG_RUNTIME_DIR"});
        });
    return kept;
}

// The newer form lowers the first limit from 1000 to 300 milliseconds and sets the extra flag; the
// second limit is 6000 in both. The result can be empty, so callers must be ready to go without a
// graph.
std::optional<media::audio::AudioGraph> current_graph(bool newer) {
    using std::chrono::milliseconds;
    if (newer) return kept_graph().get(milliseconds(300), milliseconds(6000), true);
    return kept_graph().get(milliseconds(1000), milliseconds(6000));
}

namespace {

// The largest 32-bit unsigned value, put into an operation when the chosen name is not in the
// captured list. The operation is still made and carries this number.
constexpr std::uint32_t kNoMatch = 4294967295u;
using Named = resources::NamedNumbers;

// Drops the ids and keeps the order, so the choices offered are the names that the lookup searches
// later.
std::vector<std::string> names_of(const Named& list) {
    std::vector<std::string> out;
    out.reserve(list.size());
    for (const auto& [name, id] : list) out.push_back(name);
    return out;
}

// Takes nodes in graph order until the cap is reached: of five nodes with a cap of three, the last
// two are left out.
Named first_nodes(const std::vector<media::audio::AudioNode>& nodes, std::size_t cap) {
    Named out;
    for (const auto& node : nodes) {
        if (out.size() >= cap) break;
        out.emplace_back(node.label, node.id);
    }
    return out;
}

std::vector<std::string> tags(std::string_view qualifier) {
    return {"device-local", "audio", std::string(qualifier)};
}

ActionSpec boolean_action(std::string_view id, std::string_view title, auto make,
                          std::string_view qualifier) {
    return switch_action<AudioOperation>(id, title, make, tags(qualifier));
}

// The operation is made from the argument named "value", or from 0.0 when the arguments hold none.
// Nothing is clamped at this point.
ActionSpec level_action(std::string_view id, std::string_view title, auto make,
                        std::string_view qualifier) {
    return op_action<AudioOperation>(
        id, title, kLevelDescription, level_param(),
        [make](const ActionArgs& a) { return make(a.number("value").value_or(0.0)); },
        tags(qualifier));
}

// The output flag decides, when the action runs, between SelectOutput and SelectInput. An unknown
// name yields an operation with kNoMatch.
ActionSpec device_choice_action(std::string_view id, std::string_view title, Named devices,
                                bool output) {
    // The names must be copied out before the closure below takes the list by move.
    auto choices = names_of(devices);
    return op_action<AudioOperation>(
        id, title, kChoiceDescription, choice_param(std::move(choices)),
        [devices = std::move(devices), output](const ActionArgs& a) -> AudioOperation {
            const std::uint32_t device =
                resources::lookup_named(devices, choice_text(a)).value_or(kNoMatch);
            if (output) return AudioOperation::SelectOutput{device};
            return AudioOperation::SelectInput{device};
        },
        tags("live-device"));
}

// Puts "Default" ahead of the candidates, so n candidates give n + 1 choices. Callers therefore
// limit the candidates to kMaxChoices - 1.
ActionSpec route_action(std::uint32_t stream, bool playback, Named candidates) {
    std::vector<std::string> choices{"Default"};
    for (const auto& [name, id] : candidates) choices.push_back(name);
    return op_action<AudioOperation>(
        "route", "Set audio stream route", kChoiceDescription, choice_param(std::move(choices)),
        [stream, playback,
         candidates = std::move(candidates)](const ActionArgs& a) -> AudioOperation {
            const std::string text = choice_text(a);
            // Stays empty for "Default", which means no fixed device. A name that matches no
            // candidate also leaves it empty; kNoMatch is not used for routes.
            std::optional<std::uint32_t> device;
            if (text != "Default") device = resources::lookup_named(candidates, text);
            return AudioOperation::RouteStream{stream, playback, device};
        },
        tags("live-stream"));
}

// The closure holds the stream's id and not the stream, so the spec does not depend on the graph
// it was built from.
ActionSpec stream_volume_action(std::uint32_t stream) {
    return level_action(
        "volume", "Set audio stream volume",
        [stream](double v) {
            return AudioOperation::SetStreamVolume{stream, v};
        },
        "live-stream");
}

ActionSpec stream_mute_action(std::uint32_t stream) {
    return boolean_action(
        "muted", "Set audio stream mute",
        [stream](bool m) {
            return AudioOperation::SetStreamMuted{stream, m};
        },
        "live-stream");
}

// The five fixed output and input actions, by id.
std::optional<ActionSpec> fixed_sound_action(std::string_view id) {
    using A = AudioOperation;
    // The factory is a plain function pointer, which works because the lambdas in the table
    // capture nothing. That also lets the table be constexpr.
    struct Switch {
        std::string_view id, title, qualifier;
        AudioOperation (*make)(bool);
    };
    struct Level {
        std::string_view id, title, qualifier;
        AudioOperation (*make)(double);
    };
    static constexpr Switch kSwitches[] = {
        {"muted", "Set output mute", "hardware", [](bool m) -> A { return A::SetOutputMuted{m}; }},
        {"mono", "Set mono output", "session", [](bool e) -> A { return A::SetMono{e}; }},
    };
    static constexpr Level kLevels[] = {
        {"volume", "Set output volume", "hardware",
         [](double v) -> A { return A::SetOutputVolume{v}; }},
        {"balance", "Set output balance", "session",
         [](double v) -> A { return A::SetBalance{v}; }},
        {"input-volume", "Set input volume", "hardware",
         [](double v) -> A { return A::SetInputVolume{v}; }},
    };
    // No id occurs in both tables, so the order of the two searches does not matter. An id found
    // in neither gives an empty result, so a caller that dereferences it at once must check the id
    // first.
    for (const auto& s : kSwitches)
        if (s.id == id) return boolean_action(s.id, s.title, s.make, s.qualifier);
    for (const auto& l : kLevels)
        if (l.id == id) return level_action(l.id, l.title, l.make, l.qualifier);
    return std::nullopt;
}

// The number paired with each label is the profile's index on its card, not a device id. A label
// outside the list sends kNoMatch as the index.
ActionSpec profile_action(std::uint32_t device, Named profiles) {
    auto choices = names_of(profiles);
    return op_action<AudioOperation>(
        "profile", "Set audio device profile", kChoiceDescription, choice_param(std::move(choices)),
        [device, profiles = std::move(profiles)](const ActionArgs& a) -> AudioOperation {
            return AudioOperation::SetDeviceProfile{
                device, resources::lookup_named(profiles, choice_text(a)).value_or(kNoMatch)};
        },
        tags("live-device"));
}

}  // namespace

// Uses the same id, kind and title as the full section, so a binding made from this small resource
// points at the published one.
vyrn_actions::Resource sound_section_with_action(vyrn_actions::ActionSpec spec) {
    return Resource("settings.section:sound", "settings.section", "Sound")
        .with_action(std::move(spec));
}

// The kind is also the prefix of the id, so playback must agree with the stream's direction. The
// tree starts with the route and chains volume and mute; the bind functions pass just the one
// action they need.
vyrn_actions::Resource audio_stream_resource(std::uint32_t stream_id, bool playback,
                                             std::string label, vyrn_actions::ActionSpec first) {
    const std::string kind = playback ? "settings.audio-playback" : "settings.audio-recording";
    return Resource(kind + ":" + std::to_string(stream_id), kind, std::move(label))
        .with_action(std::move(first));
}

namespace {

// The section as the graph shows it; nothing else is read.
Resource build_sound_section(const media::audio::AudioGraph& graph) {
    Resource r("settings.section:sound", "settings.section", "Sound");

    // These actions and the diagnostics below do not look at the graph, so an empty graph still
    // gets them.
    for (const char* id : {"muted", "volume", "balance", "mono", "input-volume"})
        add(r, fixed_sound_action(id));

    add(r, audio_operation_spec("diagnostics", "Show or hide speaker diagnostics",
                                AudioOperation::ToggleDiagnostics{}, "device-local", "audio",
                                "diagnostic"));
    // True stands for the left channel, false for the right.
    add(r, audio_operation_spec("test-left", "Test left speaker", AudioOperation::TestChannel{true},
                                "device-local", "audio", "diagnostic"));
    add(r,
        audio_operation_spec("test-right", "Test right speaker", AudioOperation::TestChannel{false},
                             "device-local", "audio", "diagnostic"));
    add(r, audio_operation_spec("microphone-meter", "Start or stop microphone meter",
                                AudioOperation::ToggleMicrophoneMeter{}, "device-local", "audio",
                                "diagnostic"));

    // An empty list gets no choice action, as there would be nothing to pick.
    if (!graph.sinks.empty())
        r = std::move(r).with_action(device_choice_action(
            "output-device", "Set output device", first_nodes(graph.sinks, kMaxChoices), true));
    if (!graph.sources.empty())
        r = std::move(r).with_action(device_choice_action(
            "input-device", "Set input device", first_nodes(graph.sources, kMaxChoices), false));

    // Outputs and inputs are counted apart, so each direction gets up to kMaxItems children. The
    // choice lists above are cut at kMaxChoices instead.
    auto add_devices = [&](const std::vector<media::audio::AudioNode>& nodes, bool output) {
        const std::string kind = output ? "settings.audio-output" : "settings.audio-input";
        const std::size_t n = std::min(nodes.size(), kMaxItems);
        for (std::size_t i = 0; i < n; ++i) {
            const auto& node = nodes[i];
            Resource child(kind + ":" + std::to_string(node.id), kind, node.label);
            if (output)
                add(child, audio_operation_spec("select", "Use as output device",
                                                AudioOperation::SelectOutput{node.id},
                                                "device-local", "audio", "live-device"));
            else
                add(child, audio_operation_spec("select", "Use as input device",
                                                AudioOperation::SelectInput{node.id},
                                                "device-local", "audio", "live-device"));
            r = std::move(r).with_child(std::move(child));
        }
    };
    add_devices(graph.sinks, true);
    add_devices(graph.sources, false);

    // The limit counts the cards looked at, not the children made: a card skipped below still uses
    // up a place.
    const std::size_t cards = std::min(graph.cards.size(), kMaxItems);
    for (std::size_t i = 0; i < cards; ++i) {
        const auto& card = graph.cards[i];
        Named profiles;
        for (const auto& p : card.profiles) {
            // Only profiles already added count here, so unavailable ones take no room from the
            // available ones after them.
            if (profiles.size() >= kMaxChoices) break;
            if (p.available) profiles.emplace_back(p.label, p.index);
        }
        // Without an available profile the card's one action would have no choices, so the card
        // gets no item.
        if (profiles.empty()) continue;
        r = std::move(r).with_child(Resource("settings.audio-device:" + std::to_string(card.id),
                                             "settings.audio-device", card.name)
                                        .with_action(profile_action(card.id, std::move(profiles))));
    }

    // One place is held back for the "Default" choice that route_action adds, which keeps the full
    // list within kMaxChoices.
    const Named outputs = first_nodes(graph.sinks, kMaxChoices - 1);
    const Named inputs = first_nodes(graph.sources, kMaxChoices - 1);
    // One count for both lists, with playback first. If kMaxItems were 10, eight playback streams
    // would leave room for two recording streams.
    std::size_t streams = 0;
    for (const auto* list : {&graph.playback_streams, &graph.recording_streams}) {
        for (const auto& stream : *list) {
            // Leaves the inner loop only. The count never goes down, so the second list then stops
            // at its first stream.
            if (streams >= kMaxItems) break;
            ++streams;
            // Read from the stream itself, not from the list it came from. It decides the kind of
            // the item and which devices are offered as routes.
            const bool playback = stream.playback;
            auto child = audio_stream_resource(
                stream.id, playback, stream.label(),
                route_action(stream.id, playback, playback ? outputs : inputs));
            r = std::move(r).with_child(std::move(child)
                                            .with_action(stream_volume_action(stream.id))
                                            .with_action(stream_mute_action(stream.id)));
        }
    }
    return r;
}

}  // namespace

vyrn_actions::Resource sound_section_resource() {
    // Built again only when another read of the graph is answered.
    static resources::KeptResource<std::uint64_t> kept;
    using std::chrono::milliseconds;
    // The number identifies the read that produced this graph and serves as the key of the kept
    // resource. When there is no graph, an empty one is used, so the section still has its fixed
    // actions.
    auto [graph, read] = kept_graph().get_numbered(milliseconds(1000), milliseconds(6000));
    return kept.get(
        read, [&] { return build_sound_section(graph.value_or(media::audio::AudioGraph{})); });
}

// Searches the whole section and so goes through the graph snapshot; the other bind functions
// build a resource with one action and need no graph.
std::optional<vyrn_actions::ActionBinding<vyrn_actions::Unit>> bind_sound_action(
    std::string_view action_id) {
    return bind_unit_action(sound_section_resource(), action_id);
}

// The check on the id is also what allows the dereference below: both accepted ids are in the
// switch table of fixed_sound_action.
std::optional<vyrn_actions::ActionBinding<bool>> bind_sound_toggle(std::string_view action_id) {
    if (action_id != "muted" && action_id != "mono") return std::nullopt;
    return bind_switch_action(sound_section_with_action(*fixed_sound_action(action_id)), action_id);
}

// The three accepted ids are those of the level table, so the dereferenced spec is present and
// reads the argument "value" that the binding fills.
std::optional<vyrn_actions::ActionBinding<double>> bind_audio_level(std::string_view action_id) {
    if (action_id != "volume" && action_id != "input-volume" && action_id != "balance")
        return std::nullopt;
    return bind_named_value<double>(sound_section_with_action(*fixed_sound_action(action_id)),
                                    action_id, "value");
}

std::optional<vyrn_actions::ActionBinding<std::string>> bind_audio_device_choice(
    std::string_view action_id, DeviceNamedList devices) {
    if (action_id != "output-device" && action_id != "input-device") return std::nullopt;
    // A list that is too long is refused whole, whereas the tree shortens its own with
    // first_nodes.
    if (devices.empty() || devices.size() > kMaxChoices) return std::nullopt;
    const bool output = action_id == "output-device";
    auto spec = device_choice_action(action_id, output ? "Set output device" : "Set input device",
                                     std::move(devices), output);
    return bind_named_value<std::string>(sound_section_with_action(std::move(spec)), action_id,
                                         "choice");
}

// No card name is passed in, so the title is made from the id: device 7 becomes "Audio device 7".
// The resource id has the same form as the card's item in the tree.
std::optional<vyrn_actions::ActionBinding<std::string>> bind_audio_device_profile(
    std::uint32_t device_id, DeviceNamedList profiles) {
    if (profiles.empty() || profiles.size() > kMaxChoices) return std::nullopt;
    const std::string id = std::to_string(device_id);
    return bind_named_value<std::string>(
        Resource("settings.audio-device:" + id, "settings.audio-device", "Audio device " + id)
            .with_action(profile_action(device_id, std::move(profiles))),
        "profile", "choice");
}

// The label only becomes the title. The item is identified by the id and the playback flag
// together.
std::optional<vyrn_actions::ActionBinding<bool>> bind_audio_stream_mute(std::uint32_t stream_id,
                                                                        bool playback,
                                                                        std::string label) {
    return bind_switch_action(
        audio_stream_resource(stream_id, playback, std::move(label), stream_mute_action(stream_id)),
        "muted");
}

std::optional<vyrn_actions::ActionBinding<double>> bind_audio_stream_volume(std::uint32_t stream_id,
                                                                            bool playback,
                                                                            std::string label) {
    return bind_named_value<double>(audio_stream_resource(stream_id, playback, std::move(label),
                                                          stream_volume_action(stream_id)),
                                    "volume", "value");
}

std::optional<vyrn_actions::ActionBinding<std::string>> bind_audio_stream_route(
    std::uint32_t stream_id, bool playback, std::string label, DeviceNamedList devices) {
    // One less than kMaxChoices because route_action adds "Default". An empty list is accepted,
    // since "Default" alone is still a choice.
    if (devices.size() > kMaxChoices - 1) return std::nullopt;
    return bind_named_value<std::string>(
        audio_stream_resource(stream_id, playback, std::move(label),
                              route_action(stream_id, playback, std::move(devices))),
        "route", "choice");
}

// The operation is complete when it is passed in, so this suits actions whose effect needs no
// argument, such as a test or the selection of one given device.
std::optional<vyrn_actions::ActionSpec> audio_operation_spec(
    std::string_view id, std::string_view title, const AudioOperation& op, std::string_view tag1,
    std::string_view tag2, std::string_view tag3) {
    return tagged_operation_spec(id, title, op,
                                 {std::string(tag1), std::string(tag2), std::string(tag3)});
}

}  // namespace settings::sections::sound
