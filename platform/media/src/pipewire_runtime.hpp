#pragma once
// The speaker test and microphone meter on a PipeWire server, both through pw-cat: the test
// plays a generated tone file at the output by node name; the meter records the input into a
// temporary file and reads the level of its newest samples. Balance and mono output are not
// offered there.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <media/audio_runtime.hpp>
#include <string>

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

// Sample rate of the tone and of the meter's recording.
inline constexpr std::uint32_t kToneRate = 48000;
inline constexpr std::uint32_t kMeterRate = 16000;

// A 16-bit stereo WAV file image: a quiet 440 Hz tone on one channel, silence on the other,
// faded in and out so it does not click.
std::string tone_wav(bool left, std::chrono::milliseconds length);

// Peak level 0-1 of the newest `window` of a 16-bit mono WAV file that is still being written;
// 0 when the file is missing or holds no samples yet.
float recorded_level(const std::filesystem::path& wav, std::chrono::milliseconds window);

}  // namespace media::pipewire
