// Checks of Sound operations against the live audio graph.
#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

#include "media/audio.hpp"
#include "operations/checks.h"
#include "sections/sound/operation.h"
#include "sections/sound/resources.h"

namespace settings::sections::sound {

using checks::in_unit_range;
using checks::overloaded;
using checks::require;

namespace {

// The pointer returned points into the vector passed in, so it is good only while that vector is
// unchanged; the checks below just test it for null.
template <class Stream>
const Stream* stream_with_id(const std::vector<Stream>& streams, std::uint32_t id) {
    for (const auto& s : streams)
        if (s.id == id) return &s;
    return nullptr;
}

bool has_node(const std::vector<media::audio::AudioNode>& nodes, std::uint32_t id) {
    return std::any_of(nodes.begin(), nodes.end(), [&](const auto& n) { return n.id == id; });
}

using GraphRead = std::function<const media::audio::AudioGraph&()>;

// Takes the graph as a function so that variants which need no lookup never cause a read. An empty
// result means the operation may go ahead; otherwise the error is the refusal text.
OperationCheck check_against(const AudioOperation& op, const GraphRead& graph) {
    using A = AudioOperation;
    // Recording streams are searched only when no playback stream has the id.
    auto any_stream = [&](std::uint32_t id) {
        return stream_with_id(graph().playback_streams, id) ||
               stream_with_id(graph().recording_streams, id);
    };
    constexpr std::string_view kNoStream = "audio stream is no longer available";
    constexpr std::string_view kNoOutput = "audio output device is no longer available";
    constexpr std::string_view kNoInput = "audio input device is no longer available";
    // The generic handler at the end accepts what has nothing to check, such as SetMono or
    // TestChannel. A new variant without its own handler also lands there and passes with no
    // compile error. Handlers that return both a check and std::unexpected spell out their return
    // type, as the two types differ.
    return std::visit(
        overloaded{
            [](const A::SetOutputVolume& v) {
                return in_unit_range(v.value, "output volume must be between 0 and 1");
            },
            [](const A::SetInputVolume& v) {
                return in_unit_range(v.value, "input volume must be between 0 and 1");
            },
            [](const A::SetBalance& v) {
                return in_unit_range(v.value, "output balance must be between 0 and 1");
            },
            [&](const A::SetStreamVolume& v) -> OperationCheck {
                // The range comes first, so a value of 1.5 is refused without reading the graph,
                // and validate_operation then has no reason to look again.
                if (auto r = in_unit_range(v.value, "stream volume must be between 0 and 1"); !r)
                    return r;
                return require(any_stream(v.stream_id), kNoStream);
            },
            [&](const A::SetStreamMuted& v) { return require(any_stream(v.stream_id), kNoStream); },
            [&](const A::SelectOutput& v) {
                return require(has_node(graph().sinks, v.device_id), kNoOutput);
            },
            [&](const A::SelectInput& v) {
                return require(has_node(graph().sources, v.device_id), kNoInput);
            },
            [&](const A::RoutePlayback& v) -> OperationCheck {
                // The stream is checked before the device, so when both are gone the refusal names
                // the stream.
                if (!stream_with_id(graph().playback_streams, v.stream_id))
                    return std::unexpected(std::string("playback stream is no longer available"));
                return require(has_node(graph().sinks, v.device_id), kNoOutput);
            },
            [&](const A::RouteRecording& v) -> OperationCheck {
                if (!stream_with_id(graph().recording_streams, v.stream_id))
                    return std::unexpected(std::string("recording stream is no longer available"));
                return require(has_node(graph().sources, v.device_id), kNoInput);
            },
            [&](const A::RouteStream& v) -> OperationCheck {
                const auto& streams =
                    v.playback ? graph().playback_streams : graph().recording_streams;
                if (!stream_with_id(streams, v.stream_id))
                    return std::unexpected(std::string(kNoStream));
                // The default route names no device, so a listed stream is enough.
                if (!v.device_id) return {};
                const auto& nodes = v.playback ? graph().sinks : graph().sources;
                return require(has_node(nodes, *v.device_id), "audio route is no longer available");
            },
            [&](const A::SetDeviceProfile& v) -> OperationCheck {
                const auto& cards = graph().cards;
                auto card =
                    std::ranges::find_if(cards, [&](const auto& c) { return c.id == v.device_id; });
                if (card == cards.end())
                    return std::unexpected(std::string("audio hardware is no longer available"));
                // Being listed is not enough: a profile with the right index but marked
                // unavailable is refused too.
                bool offered = std::ranges::any_of(card->profiles, [&](const auto& p) {
                    return p.index == v.profile_index && p.available;
                });
                return require(offered, "audio profile is no longer available");
            },
            [](const auto&) -> OperationCheck { return {}; },
        },
        op.value);
}

}  // namespace

OperationCheck validate_operation(const AudioOperation& op) {
    // Only the variants that name something in the graph read it, from the kept read.
    std::optional<media::audio::AudioGraph> kept;
    // Tells a refusal that relied on the graph from one made on the value alone.
    bool read = false;
    // The explicit return type matters: without it the lambda would return a copy, and the
    // reference handed on by GraphRead would dangle.
    auto graph = [&]() -> const media::audio::AudioGraph& {
        // A failed read counts as an empty graph, so lookups miss and the operation goes on to the
        // second read instead of failing here. Later calls in the same pass reuse the stored
        // graph.
        if (!kept) kept = current_graph().value_or(media::audio::AudioGraph{});
        read = true;
        return *kept;
    };
    auto checked = check_against(op, graph);
    // A pass is final even on the kept graph, and a refusal that never read it would not change
    // with a newer one.
    if (checked || !read) return checked;
    // Refused on the graph kept: a newer read decides (a stream that has just started).
    auto newer = current_graph(true);
    // With no newer graph, nothing shows that the device or stream is gone, so the refusal says
    // that instead.
    if (!newer) return std::unexpected(std::string("the sound server has not been read yet"));
    // The lambda reads through this variable, so replacing its content is what makes the second
    // check see the newer graph. For example, stream 42 missing from the kept graph but present in
    // this one is now accepted.
    kept = std::move(*newer);
    return check_against(op, graph);
}

}  // namespace settings::sections::sound
