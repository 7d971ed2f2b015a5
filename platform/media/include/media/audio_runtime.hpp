#pragma once
// Short-lived audio activities: the per-channel speaker test and the microphone
// level meter. A handle keeps its activity alive; dropping it stops it.
//
// On the PipeWire backend (audio::backend()) both run pw-cat: the test plays a quiet tone at
// the output named, the meter reads the input named through a pipe and reports the peak of its
// newest 100 ms. Neither writes a file. Their streams are left out of the graph this process
// enumerates, so a running test does not look like a change of the graph. Balance and mono
// output are offered by the simulated device only.

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace media::audio_runtime {

struct AudioCapabilities {
    bool balance = false;
    bool mono = false;
    bool channel_test = false;
    bool microphone_meter = false;
};

class ChannelTest {
  public:
    virtual ~ChannelTest() = default;
    virtual bool is_running() const = 0;
};

class MicrophoneMeter {
  public:
    virtual ~MicrophoneMeter() = default;
    virtual bool is_running() const = 0;
    // Current input level 0-1 (0 once stopped).
    virtual float level() const = 0;
};

class MonoOutput {
  public:
    virtual ~MonoOutput() = default;
    virtual bool is_running() const = 0;
};

class AudioRuntimeControl {
  public:
    virtual ~AudioRuntimeControl() = default;
    virtual AudioCapabilities capabilities() = 0;
    // A short quiet tone on one channel of a stereo output (about 2 s).
    virtual std::expected<std::unique_ptr<ChannelTest>, std::string> start_channel_test(
        std::string_view sink_name, bool left) = 0;
    // Reads the input level in memory for `duration`; nothing is recorded.
    virtual std::expected<std::unique_ptr<MicrophoneMeter>, std::string> start_microphone_meter(
        std::string_view source_name, std::chrono::milliseconds duration) = 0;
    // Balance 0 (left) to 1 (right), 0.5 centred.
    virtual std::expected<void, std::string> set_balance(float balance) = 0;
    // Mono output while the handle lives.
    virtual std::expected<std::unique_ptr<MonoOutput>, std::string> start_mono() = 0;
};

class RealAudioRuntime final : public AudioRuntimeControl {
  public:
    AudioCapabilities capabilities() override;
    std::expected<std::unique_ptr<ChannelTest>, std::string> start_channel_test(
        std::string_view sink_name, bool left) override;
    std::expected<std::unique_ptr<MicrophoneMeter>, std::string> start_microphone_meter(
        std::string_view source_name, std::chrono::milliseconds duration) override;
    std::expected<void, std::string> set_balance(float balance) override;
    std::expected<std::unique_ptr<MonoOutput>, std::string> start_mono() override;
};

// How long a channel test plays.
inline constexpr std::chrono::milliseconds kChannelTestDuration{2000};

}  // namespace media::audio_runtime
