#pragma once
// The audio graph: output (sink) and input (source) nodes, application streams and
// sound cards with their profiles, plus the calls that change it.
//
// Two backends serve it, chosen by backend(): the simulated device (the device state file)
// and a running PipeWire server (media/pipewire.hpp: pw-dump, wpctl, pw-metadata).
//
//   media::audio::AudioGraph g = media::audio::enumerate();   // never fails
//   if (auto* s = g.default_sink()) ...;
//   media::audio::RealGraphControl{}.set_node_volume(stream.id, 0.5f);

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace media::audio {

struct AudioNode {
    std::string name;   // the service's node name (handed to the runtime's tests)
    std::string label;  // shown to the user and stored in settings
    std::optional<std::string> codec;
    std::uint32_t channels = 0;
    std::uint32_t id = 0;       // on PipeWire: the global id
    std::uint32_t routing = 0;  // routing number: what route_stream() takes to target this node
                                // (on PipeWire: its object.serial)
    bool is_default = false;
};

struct AudioStream {
    std::string name;
    std::optional<std::string> detail;
    std::uint32_t id = 0;
    std::optional<std::uint32_t> target;  // node id; none: follows the default device
    std::optional<float> volume;          // 0-1
    bool playback = true;
    bool muted = false;

    // "Firefox · Big Buck Bunny", or the name alone without a detail.
    std::string label() const;
};

struct CardProfile {
    std::string label;
    std::uint32_t index = 0;
    bool available = false;
};

struct AudioCard {
    std::string name;
    std::uint32_t id = 0;
    std::optional<std::uint32_t> active_profile;
    std::vector<CardProfile> profiles;
};

// Compared for equality only: changes when nodes, streams or cards come or go (not
// when a volume, mute, default or route changes).
struct TopologySignature {
    std::string key;
    friend bool operator==(const TopologySignature&, const TopologySignature&) = default;
};

struct AudioGraph {
    std::vector<AudioNode> sinks;
    std::vector<AudioNode> sources;
    std::vector<AudioStream> playback_streams;
    std::vector<AudioStream> recording_streams;
    std::vector<AudioCard> cards;

    // Pointers into this graph; not asked of a temporary one, whose nodes are gone by the
    // next statement.
    const AudioNode* default_sink() const&;
    const AudioNode* default_source() const&;
    const AudioNode* sink_by_id(std::uint32_t id) const&;
    const AudioNode* default_sink() const&& = delete;
    const AudioNode* default_source() const&& = delete;
    const AudioNode* sink_by_id(std::uint32_t id) const&& = delete;
    TopologySignature topology_signature() const;
};

enum class Backend { Simulated, PipeWire, Unavailable };

// The backend serving this process, by the one backend rule (backends::choose, component
// "audio", real service "pipewire"):
//   1. VYRN_AUDIO_BACKEND = "pipewire" or "simulated" chooses outright;
//   2. else a set VYRN_DEVICE_STATE chooses the simulated device (tests and demonstrations);
//   3. else PipeWire when `pw-dump` answers within 2 s, else none (unavailable()).
// The server's answer is kept for the values of XDG_RUNTIME_DIR, PIPEWIRE_RUNTIME_DIR and
// PIPEWIRE_REMOTE; the server's socket appearing or going makes it asked again. The probe runs
// a program: ask off the UI thread.
Backend backend();
// "pipewire", "simulated" or "unavailable".
std::string_view backend_name();
// Nothing when sound can be read and changed; else what is missing ("PipeWire is not
// running"), which every call then fails with.
std::optional<std::string> unavailable();

class AudioEnumerator {
  public:
    virtual ~AudioEnumerator() = default;
    virtual AudioGraph enumerate() = 0;
};

// The graph of the running sound service; empty when the service is down.
AudioGraph enumerate();

class RealEnumerator final : public AudioEnumerator {
  public:
    AudioGraph enumerate() override { return audio::enumerate(); }
};

class GraphControl {
  public:
    virtual ~GraphControl() = default;
    virtual std::expected<void, std::string> set_default_sink(std::uint32_t id) = 0;
    virtual std::expected<void, std::string> set_default_source(std::uint32_t id) = 0;
    // Sends a stream to the node with this routing number (a sink for playback, a source for
    // recording).
    virtual std::expected<void, std::string> route_stream(std::uint32_t stream,
                                                          std::uint32_t routing) = 0;
    // Lets a stream follow the default device again.
    virtual std::expected<void, std::string> unroute_stream(std::uint32_t stream) = 0;
    // Any node or stream id; volume 0-1.
    virtual std::expected<void, std::string> set_node_volume(std::uint32_t id, float volume) = 0;
    virtual std::expected<void, std::string> set_node_mute(std::uint32_t id, bool muted) = 0;
    virtual std::expected<void, std::string> set_device_profile(std::uint32_t card,
                                                                std::uint32_t index) = 0;
};

class RealGraphControl final : public GraphControl {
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

}  // namespace media::audio
