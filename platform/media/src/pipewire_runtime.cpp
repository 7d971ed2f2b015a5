#include "pipewire_runtime.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <media/pipewire.hpp>
#include <mutex>
#include <numbers>
#include <optional>
#include <timedexec/timedexec.hpp>
#include <variant>
#include <vector>

namespace media::pipewire {

using audio_runtime::AudioCapabilities;
using audio_runtime::ChannelTest;
using audio_runtime::MicrophoneMeter;
using audio_runtime::MonoOutput;
using Clock = std::chrono::steady_clock;

namespace {

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

bool on_path(std::string_view program) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "";
    while (!rest.empty()) {
        auto colon = rest.find(':');
        std::string dir(rest.substr(0, colon));
        if (!dir.empty() && ::access((dir + "/" + std::string(program)).c_str(), X_OK) == 0)
            return true;
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return false;
}

void put_u16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>(v >> 8));
}
void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

std::string wav_header(std::uint32_t rate, std::uint16_t channels, std::uint32_t data_bytes) {
    std::string h = "RIFF";
    put_u32(h, 36 + data_bytes);
    h += "WAVEfmt ";
    put_u32(h, 16);
    put_u16(h, 1);  // PCM
    put_u16(h, channels);
    put_u32(h, rate);
    put_u32(h, rate * channels * 2);
    put_u16(h, static_cast<std::uint16_t>(channels * 2));
    put_u16(h, 16);
    h += "data";
    put_u32(h, data_bytes);
    return h;
}

// A file in the temporary directory holding `bytes` (empty name on failure).
std::filesystem::path temp_file(std::string_view stem, const std::string& bytes) {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / fmt::format("vyrn-{}-XXXXXX.wav", stem)).string();
    int fd = ::mkstemps(tmpl.data(), 4);
    if (fd < 0) return {};
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            ::close(fd);
            ::unlink(tmpl.c_str());
            return {};
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return tmpl;
}

// One pw-cat run with its temporary file. Dropping it stops pw-cat and removes the file.
class PwCat {
  public:
    PwCat(timedexec::AsyncCommand cmd, std::filesystem::path file, Clock::time_point end)
        : cmd_(std::move(cmd)), file_(std::move(file)), end_(end) {}
    ~PwCat() {
        stop();
        std::error_code ec;
        std::filesystem::remove(file_, ec);
    }
    // Running until pw-cat ends or `end` passes (then it is stopped).
    bool running() {
        std::lock_guard lock(mu_);
        if (done_) return false;
        auto state = cmd_.try_wait();
        if (!std::holds_alternative<timedexec::StillRunning>(state)) {
            done_ = true;
            return false;
        }
        if (Clock::now() >= end_) {
            ::kill(-cmd_.pid(), SIGTERM);
            done_ = true;
            return false;
        }
        return true;
    }
    void stop() {
        if (running()) {
            std::lock_guard lock(mu_);
            ::kill(-cmd_.pid(), SIGTERM);
            done_ = true;
        }
    }
    const std::filesystem::path& file() const { return file_; }

  private:
    std::mutex mu_;
    timedexec::AsyncCommand cmd_;
    std::filesystem::path file_;
    Clock::time_point end_;
    bool done_ = false;
};

std::expected<std::unique_ptr<PwCat>, std::string> start_pw_cat(std::vector<std::string> args,
                                                                std::filesystem::path file,
                                                                std::chrono::milliseconds length) {
    // The command's own bound backs up the handle's end, with a little room to start.
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(length).count() + 3;
    auto cmd = timedexec::spawn_prepared({"pw-cat", std::move(args)}, std::nullopt, 64 * 1024,
                                         static_cast<std::uint64_t>(secs));
    if (!cmd) {
        std::error_code ec;
        std::filesystem::remove(file, ec);
        return fail(fmt::format("pw-cat: {}", cmd.error().text()));
    }
    return std::make_unique<PwCat>(std::move(*cmd), std::move(file), Clock::now() + length);
}

class PwChannelTest final : public ChannelTest {
  public:
    explicit PwChannelTest(std::unique_ptr<PwCat> cat) : cat_(std::move(cat)) {}
    bool is_running() const override { return cat_->running(); }

  private:
    std::unique_ptr<PwCat> cat_;
};

class PwMeter final : public MicrophoneMeter {
  public:
    explicit PwMeter(std::unique_ptr<PwCat> cat) : cat_(std::move(cat)) {}
    bool is_running() const override { return cat_->running(); }
    float level() const override {
        if (!cat_->running()) return 0.0f;
        return recorded_level(cat_->file(), std::chrono::milliseconds(100));
    }

  private:
    std::unique_ptr<PwCat> cat_;
};

const audio::AudioNode* named_node(const std::vector<audio::AudioNode>& nodes,
                                   std::string_view name) {
    for (const auto& n : nodes)
        if (n.name == name) return &n;
    return nullptr;
}

}  // namespace

std::string tone_wav(bool left, std::chrono::milliseconds length) {
    const auto frames = static_cast<std::uint32_t>(kToneRate * length.count() / 1000);
    const std::uint32_t fade = kToneRate / 50;  // 20 ms
    std::string out = wav_header(kToneRate, 2, frames * 4);
    out.reserve(out.size() + frames * 4);
    for (std::uint32_t i = 0; i < frames; ++i) {
        double gain = 0.1;  // about -20 dBFS: clearly audible, never loud
        if (i < fade) gain *= static_cast<double>(i) / fade;
        if (frames - i < fade) gain *= static_cast<double>(frames - i) / fade;
        auto s = static_cast<std::int16_t>(
            std::lround(32767.0 * gain * std::sin(2 * std::numbers::pi * 440.0 * i / kToneRate)));
        put_u16(out, static_cast<std::uint16_t>(left ? s : 0));
        put_u16(out, static_cast<std::uint16_t>(left ? 0 : s));
    }
    return out;
}

float recorded_level(const std::filesystem::path& wav, std::chrono::milliseconds window) {
    std::ifstream in(wav, std::ios::binary);
    if (!in) return 0.0f;
    std::string head(512, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
    auto at = head.find("data");
    if (at == std::string::npos) return 0.0f;
    const std::uint64_t data_start = at + 8;
    in.clear();
    in.seekg(0, std::ios::end);
    const auto size = static_cast<std::uint64_t>(in.tellg());
    if (size < data_start + 2) return 0.0f;
    const std::uint64_t samples = (size - data_start) / 2;
    const std::uint64_t want = std::min<std::uint64_t>(
        samples, kMeterRate * static_cast<std::uint64_t>(window.count()) / 1000);
    std::string buf(want * 2, '\0');
    in.seekg(static_cast<std::streamoff>(data_start + (samples - want) * 2));
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    int peak = 0;
    for (std::size_t i = 0; i + 1 < static_cast<std::size_t>(in.gcount()); i += 2) {
        auto s = static_cast<std::int16_t>(static_cast<std::uint8_t>(buf[i]) |
                                           (static_cast<std::uint8_t>(buf[i + 1]) << 8));
        peak = std::max(peak, std::abs(static_cast<int>(s)));
    }
    return std::clamp(static_cast<float>(peak) / 32768.0f, 0.0f, 1.0f);
}

AudioCapabilities PipeWireAudioRuntime::capabilities() {
    AudioCapabilities c;
    c.channel_test = c.microphone_meter = on_path("pw-cat");
    return c;
}

std::expected<std::unique_ptr<ChannelTest>, std::string> PipeWireAudioRuntime::start_channel_test(
    std::string_view sink_name, bool left) {
    auto g = read_graph();
    if (!g) return std::unexpected(g.error());
    const auto* n = named_node(g->sinks, sink_name);
    if (!n) return fail(fmt::format("audio output {} is not available", sink_name));
    if (n->channels != 2)
        return fail(fmt::format("the speaker test needs a stereo output; {} is not", sink_name));
    auto file = temp_file("tone", tone_wav(left, audio_runtime::kChannelTestDuration));
    if (file.empty()) return fail("could not write the test tone");
    spdlog::debug("speaker test on {} ({} channel)", sink_name, left ? "left" : "right");
    auto cat = start_pw_cat({"--playback", "--target", std::string(sink_name), "--media-role",
                             "Event", "-P", "{ application.name=\"Speaker test\" }", file.string()},
                            file, audio_runtime::kChannelTestDuration + std::chrono::seconds(1));
    if (!cat) return std::unexpected(cat.error());
    return std::make_unique<PwChannelTest>(std::move(*cat));
}

std::expected<std::unique_ptr<MicrophoneMeter>, std::string>
PipeWireAudioRuntime::start_microphone_meter(std::string_view source_name,
                                             std::chrono::milliseconds duration) {
    if (duration <= std::chrono::milliseconds::zero())
        return fail("the meter needs a positive duration");
    auto g = read_graph();
    if (!g) return std::unexpected(g.error());
    if (!named_node(g->sources, source_name))
        return fail(fmt::format("audio input {} is not available", source_name));
    // pw-cat writes the header first, then appends samples as they come.
    auto file = temp_file("meter", std::string());
    if (file.empty()) return fail("could not make the meter's temporary file");
    auto cat = start_pw_cat({"--record", "--target", std::string(source_name), "--rate",
                             std::to_string(kMeterRate), "--channels", "1", "--format", "s16", "-P",
                             "{ application.name=\"Input level\" }", file.string()},
                            file, duration);
    if (!cat) return std::unexpected(cat.error());
    return std::make_unique<PwMeter>(std::move(*cat));
}

std::expected<void, std::string> PipeWireAudioRuntime::set_balance(float) {
    return fail("balance is not available on this sound server");
}

std::expected<std::unique_ptr<MonoOutput>, std::string> PipeWireAudioRuntime::start_mono() {
    return fail("mono output is not available on this sound server");
}

}  // namespace media::pipewire
