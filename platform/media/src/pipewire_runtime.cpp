#include "pipewire_runtime.hpp"

#include <fmt/format.h>
#include <unistd.h>
#include <vyrn_rt/log.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <media/pipewire.hpp>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <timedexec/timedexec.hpp>
#include <variant>
#include <vector>

#include "fail.hpp"

namespace media::pipewire {

using audio_runtime::AudioCapabilities;
using audio_runtime::ChannelTest;
using audio_runtime::MicrophoneMeter;
using audio_runtime::MonoOutput;
using Clock = std::chrono::steady_clock;

namespace {

using media::detail::fail;

void put_s16(std::string& out, std::int16_t v) {
    const auto u = static_cast<std::uint16_t>(v);
    out.push_back(static_cast<char>(u & 0xff));
    out.push_back(static_cast<char>(u >> 8));
}

// pw-cat reports its trouble on standard error; a little is plenty.
constexpr std::size_t kStderrCap = 64 * 1024;
// How long dropping a handle waits for its pw-cat to go before leaving it to the supervisor.
constexpr std::chrono::milliseconds kStopWait{500};

// A pw-cat command line of this runtime: `mode` (direction, target, ...), raw 16-bit samples
// on standard input or output ("-"), and properties that name the stream for other programs'
// mixers and carry the mark by which this process's graph leaves it out.
std::vector<std::string> pw_cat_args(std::vector<std::string> mode, std::uint32_t rate,
                                     int channels, std::string_view application,
                                     std::string_view node) {
    mode.insert(mode.end(), {"--format", "s16", "--rate", std::to_string(rate), "--channels",
                             std::to_string(channels), "-P",
                             fmt::format("{{ application.name=\"{}\" node.name=\"{}\" {}={} }}",
                                         application, node, kOwnStreamMark, ::getpid()),
                             "-"});
    return mode;
}

// One pw-cat run: running until pw-cat ends or `end` passes (then it is stopped). Dropping it
// stops pw-cat and waits a moment for it to go; its supervisor finishes it off otherwise.
class PwCat {
  public:
    PwCat(timedexec::AsyncCommand cmd, Clock::time_point end) : cmd_(std::move(cmd)), end_(end) {}
    ~PwCat() {
        cmd_.stop();
        cmd_.wait_for(kStopWait);
    }
    PwCat(const PwCat&) = delete;
    PwCat& operator=(const PwCat&) = delete;

    bool running() {
        std::lock_guard lock(mu_);
        if (done_) return false;
        auto state = cmd_.try_wait();
        if (std::holds_alternative<timedexec::StillRunning>(state)) {
            if (Clock::now() < end_) return true;
            cmd_.stop();
        } else if (const auto* e = std::get_if<timedexec::Error>(&state)) {
            vyrn_rt::log::debug("vyrn::media", "pw-cat ended", {{"error", e->text()}});
        } else if (const auto& out = std::get<timedexec::CommandOutput>(state); !out.success()) {
            vyrn_rt::log::debug("vyrn::media", "pw-cat ended early",
                                {{"error", out.stderr.substr(0, out.stderr.find('\n'))}});
        }
        done_ = true;
        return false;
    }

  private:
    std::mutex mu_;
    timedexec::AsyncCommand cmd_;
    Clock::time_point end_;
    bool done_ = false;
};

// Starts pw-cat with `input` on its standard input and, when `on_output` is set, its standard
// output handed there as it comes; `length` is how long the handle reports it running.
std::expected<std::unique_ptr<PwCat>, std::string> start_pw_cat(
    std::vector<std::string> args, std::optional<std::string> input,
    std::optional<timedexec::OutputSink> on_output, std::chrono::milliseconds length) {
    // The command's own bound backs up the handle's end, with a little room to start.
    const auto secs =
        static_cast<std::uint64_t>(std::chrono::ceil<std::chrono::seconds>(length).count() + 3);
    timedexec::ProcessCommand command{"pw-cat", std::move(args)};
    auto cmd = on_output ? timedexec::spawn_streaming(std::move(command), std::move(input),
                                                      std::move(*on_output), kStderrCap, secs)
                         : timedexec::spawn_prepared(std::move(command), std::move(input),
                                                     kStderrCap, secs);
    if (!cmd) return fail(fmt::format("pw-cat: {}", cmd.error().text()));
    return std::make_unique<PwCat>(std::move(*cmd), Clock::now() + length);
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
    PwMeter(std::unique_ptr<PwCat> cat, std::shared_ptr<const LevelWindow> window)
        : cat_(std::move(cat)), window_(std::move(window)) {}
    bool is_running() const override { return cat_->running(); }
    float level() const override { return cat_->running() ? window_->level() : 0.0f; }

  private:
    std::unique_ptr<PwCat> cat_;
    // Shared with pw-cat's output handler, which may outlive the handle by a moment.
    std::shared_ptr<const LevelWindow> window_;
};

const audio::AudioNode* named_node(const std::vector<audio::AudioNode>& nodes,
                                   std::string_view name) {
    for (const auto& n : nodes)
        if (n.name == name) return &n;
    return nullptr;
}

}  // namespace

std::string tone_samples(bool left, std::chrono::milliseconds length) {
    const auto frames = static_cast<std::uint32_t>(kToneRate * length.count() / 1000);
    const std::uint32_t fade = kToneRate / 50;  // 20 ms
    std::string out;
    out.reserve(std::size_t{frames} * 4);
    for (std::uint32_t i = 0; i < frames; ++i) {
        double gain = 0.1;  // about -20 dBFS: clearly audible, never loud
        if (i < fade) gain *= static_cast<double>(i) / fade;
        if (frames - i < fade) gain *= static_cast<double>(frames - i) / fade;
        auto s = static_cast<std::int16_t>(
            std::lround(32767.0 * gain * std::sin(2 * std::numbers::pi * 440.0 * i / kToneRate)));
        put_s16(out, left ? s : std::int16_t{0});
        put_s16(out, left ? std::int16_t{0} : s);
    }
    return out;
}

LevelWindow::LevelWindow(std::uint32_t rate, std::chrono::milliseconds window)
    : block_frames_(std::max<std::uint32_t>(1, rate / 100)),
      peaks_(static_cast<std::size_t>(std::max<std::int64_t>(1, window.count() / 10)), 0) {}

void LevelWindow::add(int magnitude) {
    current_ = std::max(current_, magnitude);
    if (++in_block_ < block_frames_) return;
    peaks_[next_] = current_;
    next_ = (next_ + 1) % peaks_.size();
    current_ = 0;
    in_block_ = 0;
}

void LevelWindow::feed(std::string_view bytes) {
    std::size_t i = 0;
    auto sample = [](unsigned char lo, unsigned char hi) {
        return std::abs(static_cast<int>(static_cast<std::int16_t>(lo | (hi << 8))));
    };
    if (low_byte_ && !bytes.empty()) {
        add(sample(*low_byte_, static_cast<unsigned char>(bytes[0])));
        low_byte_.reset();
        i = 1;
    }
    for (; i + 1 < bytes.size(); i += 2)
        add(sample(static_cast<unsigned char>(bytes[i]), static_cast<unsigned char>(bytes[i + 1])));
    if (i < bytes.size()) low_byte_ = static_cast<unsigned char>(bytes[i]);
    const int peak = std::max(current_, *std::max_element(peaks_.begin(), peaks_.end()));
    level_.store(std::min(1.0f, static_cast<float>(peak) / 32768.0f), std::memory_order_relaxed);
}

AudioCapabilities PipeWireAudioRuntime::capabilities() {
    AudioCapabilities c;
    c.channel_test = c.microphone_meter = timedexec::find_program("pw-cat").has_value();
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
    vyrn_rt::log::debug("vyrn::media", "speaker test",
                        {{"sink", sink_name}, {"channel", left ? "left" : "right"}});
    auto args =
        pw_cat_args({"--playback", "--target", std::string(sink_name), "--media-role", "Event"},
                    kToneRate, 2, "Speaker test", "vyrn-settings-speaker-test");
    // pw-cat plays its input to the end and exits; the handle gives it a second more.
    auto cat =
        start_pw_cat(std::move(args), tone_samples(left, audio_runtime::kChannelTestDuration),
                     std::nullopt, audio_runtime::kChannelTestDuration + std::chrono::seconds(1));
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
    auto args = pw_cat_args({"--record", "--target", std::string(source_name)}, kMeterRate, 1,
                            "Input level", "vyrn-settings-input-level");
    auto window = std::make_shared<LevelWindow>(kMeterRate, kMeterWindow);
    auto cat = start_pw_cat(
        std::move(args), std::nullopt, [window](std::string_view bytes) { window->feed(bytes); },
        duration);
    if (!cat) return std::unexpected(cat.error());
    return std::make_unique<PwMeter>(std::move(*cat), std::move(window));
}

std::expected<void, std::string> PipeWireAudioRuntime::set_balance(float) {
    return fail("balance is not available on this sound server");
}

std::expected<std::unique_ptr<MonoOutput>, std::string> PipeWireAudioRuntime::start_mono() {
    return fail("mono output is not available on this sound server");
}

}  // namespace media::pipewire
