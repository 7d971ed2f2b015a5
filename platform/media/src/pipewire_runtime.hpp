#pragma once
// The speaker test and microphone meter on a PipeWire server, both through pw-cat and both
// without a file: the test hands a generated tone to pw-cat's standard input and plays it at
// the output by node name; the meter has pw-cat record the input to its standard output and
// keeps only the peaks of the newest samples. Every pw-cat carries the kOwnStreamMark property
// so that this process's graph leaves its streams out. Balance and mono output are not offered
// there.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <media/audio_runtime.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace media::pipewire {

class PipeWireAudioRuntime final : public audio_runtime::AudioRuntimeControl {
  public:
    audio_runtime::AudioCapabilities capabilities() override;
    std::expected<std::unique_ptr<audio_runtime::ChannelTest>, std::string> start_channel_test(
        std::string_view sink_name, bool left) override;
    std::expected<std::unique_ptr<audio_runtime::MicrophoneMeter>, std::string>
    start_microphone_meter(std::string_view source_name,
                           std::chrono::milliseconds duration) override;
    std::expected<void, std::string> set_balance(float balance) override;
    std::expected<std::unique_ptr<audio_runtime::MonoOutput>, std::string> start_mono() override;
};

// Sample rate of the tone and of the meter's reading (the server's usual rate, so nothing is
// resampled on the way).
inline constexpr std::uint32_t kToneRate = 48000;
inline constexpr std::uint32_t kMeterRate = 48000;
// How much of the newest input the meter's level covers.
inline constexpr std::chrono::milliseconds kMeterWindow{100};

// Raw 16-bit little-endian stereo samples at kToneRate: a quiet 440 Hz tone on one channel,
// silence on the other, faded in and out so it does not click.
std::string tone_samples(bool left, std::chrono::milliseconds length);

// The peak level 0-1 of the newest `window` of a raw 16-bit little-endian mono stream handed in
// pieces of any size (a sample may be split between two pieces). The stream is kept as the
// peaks of 10 ms blocks, so memory stays the same however long it runs. One thread feeds it,
// any other may read the level.
class LevelWindow {
  public:
    LevelWindow(std::uint32_t rate, std::chrono::milliseconds window);
    void feed(std::string_view bytes);
    float level() const { return level_.load(std::memory_order_relaxed); }

  private:
    void add(int magnitude);

    std::uint32_t block_frames_;
    std::vector<int> peaks_;  // ring of the newest finished blocks
    std::size_t next_ = 0;
    int current_ = 0;  // peak of the unfinished block
    std::uint32_t in_block_ = 0;
    std::optional<unsigned char> low_byte_;  // first byte of a sample split between pieces
    std::atomic<float> level_ = 0.0f;
};

}  // namespace media::pipewire
