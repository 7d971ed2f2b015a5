#pragma once
// The devices offered in the output and input choices, and the wpctl command adapter: the
// default input's level, setting it, choosing the default device, and the device list of
// "wpctl status". Every run is an argument vector with a time bound and an output cap.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "media/audio.hpp"

namespace settings::sections::sound {

using CallStatus = std::expected<void, std::string>;

// ---- Devices offered in the output and input choices -------------------------------------

struct AudioDeviceEntry {
    std::string label;
    std::uint32_t id = 0;
    bool is_default = false;
    friend bool operator==(const AudioDeviceEntry&, const AudioDeviceEntry&) = default;
};

struct AudioDeviceDirectory {
    std::vector<AudioDeviceEntry> sinks;
    std::vector<AudioDeviceEntry> sources;

    // Every sink and source node of the graph, in graph order.
    static AudioDeviceDirectory from_graph(const media::audio::AudioGraph& graph);
    std::optional<std::string> default_output_label() const;
    std::optional<std::string> default_input_label() const;
    friend bool operator==(const AudioDeviceDirectory&, const AudioDeviceDirectory&) = default;
};

// ---- The wpctl command adapter ----------------------------------------------------------

inline constexpr std::uint64_t kWpctlBoundSecs = 5;
inline constexpr std::size_t kWpctlOutputLimit = 1024 * 1024;
inline constexpr float kFallbackInputLevel = 0.75f;

// Runs wpctl with the arguments (time-bounded, no shell). Errors: "wpctl control failed: " and
// the runner's error (a command cut by its bound says so), or wpctl's trimmed standard error
// (at most 512 characters) when it exits with another status than 0.
CallStatus run_wpctl(const std::vector<std::string>& args,
                     std::uint64_t bound_secs = kWpctlBoundSecs);
// Standard output (invalid UTF-8 replaced) of a wpctl run that exited with 0; nothing otherwise.
std::optional<std::string> query_wpctl(const std::vector<std::string>& args,
                                       std::uint64_t bound_secs = kWpctlBoundSecs);
// The level of a "wpctl get-volume" output: the first word after the first colon of the first
// line, clamped to 0-1; 0.75 when there is none or it is no number.
float parse_input_level(std::string_view get_volume_output);
// "wpctl get-volume @DEFAULT_AUDIO_SOURCE@" read as a level, 0.75 when it cannot be read.
float read_default_input_level(std::uint64_t bound_secs = kWpctlBoundSecs);
// The sinks and sources of a "wpctl status" listing.
AudioDeviceDirectory parse_wpctl_status(std::string_view text);
// A percent 0-100 as wpctl's level argument: clamped, divided by 100, two decimals ("0.46").
std::string wpctl_level_argument(float percent);

class InputLevelControl {
  public:
    virtual ~InputLevelControl() = default;
    // Percent 0-100.
    virtual CallStatus set_input_level(float percent) = 0;
};

class DefaultDeviceControl {
  public:
    virtual ~DefaultDeviceControl() = default;
    virtual CallStatus set_default(std::uint32_t node_id) = 0;
};

class WpctlInputLevel final : public InputLevelControl {
  public:
    explicit WpctlInputLevel(std::uint64_t bound_secs = kWpctlBoundSecs) : bound_(bound_secs) {}
    CallStatus set_input_level(float percent) override;

  private:
    std::uint64_t bound_;
};

class WpctlDefaultDevice final : public DefaultDeviceControl {
  public:
    explicit WpctlDefaultDevice(std::uint64_t bound_secs = kWpctlBoundSecs) : bound_(bound_secs) {}
    CallStatus set_default(std::uint32_t node_id) override;

  private:
    std::uint64_t bound_;
};

// The same two controls through the platform's graph control, for a sound service that wpctl
// does not reach (the simulated device): the level goes to the default source's volume, the
// default goes to the sink or source with that id.
class GraphInputLevel final : public InputLevelControl {
  public:
    GraphInputLevel(std::shared_ptr<media::audio::GraphControl> graph,
                    std::shared_ptr<media::audio::AudioEnumerator> enumerator)
        : graph_(std::move(graph)), enumerator_(std::move(enumerator)) {}
    CallStatus set_input_level(float percent) override;

  private:
    std::shared_ptr<media::audio::GraphControl> graph_;
    std::shared_ptr<media::audio::AudioEnumerator> enumerator_;
};

class GraphDefaultDevice final : public DefaultDeviceControl {
  public:
    GraphDefaultDevice(std::shared_ptr<media::audio::GraphControl> graph,
                       std::shared_ptr<media::audio::AudioEnumerator> enumerator)
        : graph_(std::move(graph)), enumerator_(std::move(enumerator)) {}
    CallStatus set_default(std::uint32_t node_id) override;

  private:
    std::shared_ptr<media::audio::GraphControl> graph_;
    std::shared_ptr<media::audio::AudioEnumerator> enumerator_;
};

}  // namespace settings::sections::sound
