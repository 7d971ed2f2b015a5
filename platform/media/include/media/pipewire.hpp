#pragma once
// The PipeWire backend of the audio graph: read from `pw-dump`, changed with `wpctl` and
// `pw-metadata`, every command an argument vector run through timedexec with a 5 s bound.
// Commands reach whichever server this process's environment names (XDG_RUNTIME_DIR,
// PIPEWIRE_RUNTIME_DIR, PIPEWIRE_REMOTE), read afresh on every call.
//
// How the graph is read:
//   - sinks are nodes of class "Audio/Sink" (and "Audio/Duplex"), sources "Audio/Source",
//     "Audio/Source/Virtual" (and "Audio/Duplex"); playback streams "Stream/Output/Audio",
//     recording streams "Stream/Input/Audio" (peak-meter monitor streams are left out, and so
//     are the streams this process's own audio runtime plays or records: see kOwnStreamMark);
//     cards are devices of class "Audio/Device" with their EnumProfile list and Profile.
//   - node and stream ids are PipeWire global ids; a node's routing number is its
//     object.serial (its id when the server gives none): that is what WirePlumber matches the
//     "target.object" metadata against, and unlike the id it is never reused.
//   - the default marks come from the "default" metadata ("default.audio.sink/source", else
//     "default.configured.audio.sink/source"), matched by node.name.
//   - a stream's target is the node named by its "target.object" (serial or node name) or
//     "target.node" (id) metadata, else by the same properties on the stream itself; none
//     when the stream follows the default device.
//   - volumes: PipeWire keeps linear channel volumes; the volume reported is the cube root of
//     their mean, the 0-1 "user" volume `wpctl get-volume` shows (above 1 is reported as 1).
//
// How it is changed: `wpctl set-default`, `set-volume`, `set-mute`, `set-profile`; stream
// routing writes "target.object" = routing number into the "default" metadata with
// `pw-metadata`, and unrouting deletes "target.object" and "target.node" there.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <media/audio.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace media::pipewire {

// Bound on every command the backend runs.
inline constexpr std::uint64_t kCommandBoundSecs = 5;
// Bound on the start-up question "does a PipeWire server answer?".
inline constexpr std::uint64_t kProbeBoundSecs = 2;

// Node property on every stream the audio runtime starts (the speaker test's tone, the input
// meter), its value the id of the process that started it. The graph this process reads leaves
// out streams marked with its own id: its tests are not devices or applications to show, and
// their coming and going must not look like a change of the graph to the program that started
// them (the Sound pane ends its tests when the graph changes). Streams of other programs,
// another process's tests included, are listed as usual.
inline constexpr const char* kOwnStreamMark = "vyrn.settings.runtime";

// The audio graph in `pw-dump` output as this process sees it (its own streams left out); an
// error when the text is not pw-dump's object list.
std::expected<audio::AudioGraph, std::string> parse_dump(std::string_view json);

// Runs `pw-dump` and parses it; an error when the server does not answer.
std::expected<audio::AudioGraph, std::string> read_graph();

// The server's socket: PIPEWIRE_REMOTE (default "pipewire-0") in PIPEWIRE_RUNTIME_DIR, else in
// XDG_RUNTIME_DIR.
std::filesystem::path socket_path();
// Nothing when the socket is there and `pw-dump` answers with an object list within
// kProbeBoundSecs; else what is missing ("PipeWire is not running").
std::optional<std::string> server_missing();

// GraphControl over wpctl and pw-metadata. Calls that take an id of a particular kind (a sink
// for set_default_sink, a stream for route_stream, a card for set_device_profile) read the
// graph first and refuse other ids with the same texts as the simulated device.
class PipeWireGraphControl final : public audio::GraphControl {
  public:
    std::expected<void, std::string> set_default_sink(std::uint32_t id) override;
    std::expected<void, std::string> set_default_source(std::uint32_t id) override;
    std::expected<void, std::string> route_stream(std::uint32_t stream,
                                                  std::uint32_t routing) override;
    std::expected<void, std::string> unroute_stream(std::uint32_t stream) override;
    std::expected<void, std::string> set_node_volume(std::uint32_t id, float volume) override;
    std::expected<void, std::string> set_node_mute(std::uint32_t id, bool muted) override;
    std::expected<void, std::string> set_device_profile(std::uint32_t card,
                                                        std::uint32_t index) override;
};

}  // namespace media::pipewire
