/*
 * Answers audio requests either through PipeWire or, for the simulated backend, from the JSON
 * document in the device store. The RealAudioRuntime methods first ask on_pipewire(): an error
 * ends the call, true forwards the arguments to the object behind pw(), and false goes on with the
 * simulated path. There the requested node or service is looked up in the document, and the start
 * calls return a handle object. The test and meter handles live off the clock alone, while the
 * mono handle stands for a flag in the document that its destructor clears.
 */
#include <fmt/format.h>
#include <vyrn_rt/log.h>

#include <atomic>
#include <cmath>
#include <media/audio.hpp>
#include <media/audio_runtime.hpp>

#include "device_call.hpp"
#include "fail.hpp"
#include "pipewire_runtime.hpp"

namespace media::audio_runtime {

using detail::bool_or;
using detail::Json;
using detail::opt_str;
using detail::opt_uint;
using Clock = std::chrono::steady_clock;

namespace {

using media::detail::fail;

// Gives null for a missing list, a list that is not an array, and an unknown name alike. With
// duplicate names the first entry wins. The pointer leads into the document passed in, so the
// callers use it only inside their read callback.
const Json* node_named(const Json& a, const char* list, std::string_view name) {
    auto it = a.find(list);
    if (it == a.end() || !it->is_array()) return nullptr;
    for (const auto& n : *it)
        if (opt_str(n, "name") == name) return &n;
    return nullptr;
}

// Nothing is played on the simulated path: the handle only reports that it is running until its
// end time, and dropping it early has no further effect.
class TimedChannelTest final : public ChannelTest {
  public:
    explicit TimedChannelTest(Clock::time_point end) : end_(end) {}
    bool is_running() const override { return Clock::now() < end_; }

  private:
    // Steady clock time, so a change of the wall clock neither shortens nor prolongs the test.
    Clock::time_point end_;
};

// The simulated input level: a slow wobble scaled by the source's own volume.
class SimulatedMeter final : public MicrophoneMeter {
  public:
    // The gain is fixed here, so later volume or mute changes in the document do not reach a meter
    // that is already running.
    SimulatedMeter(Clock::time_point end, float gain)
        : start_(Clock::now()), end_(end), gain_(gain) {}
    bool is_running() const override { return Clock::now() < end_; }
    float level() const override {
        if (!is_running()) return 0.0f;
        double t = std::chrono::duration<double>(Clock::now() - start_).count();
        // The two sines move the value between 0.05 and 0.65 before the gain. A gain of 0 keeps
        // the level at 0, and a gain of 2 could reach 1.3, which the clamp below cuts to 1.
        double wobble = 0.35 + 0.2 * std::sin(t * 4.7) + 0.1 * std::sin(t * 11.3);
        return static_cast<float>(std::clamp(wobble * gain_, 0.0, 1.0));
    }

  private:
    Clock::time_point start_, end_;
    float gain_;
};

// Stands for the mono_output flag that start_mono sets: the flag is cleared when the handle is
// destroyed, so the caller must keep it for as long as mono is wanted.
class DeviceMono final : public MonoOutput {
  public:
    ~DeviceMono() override {
        try {
            device::store().update([](Json& d) { d["audio"]["mono_output"] = false; });
        } catch (...) {
            // Dropping must not throw; the next start or a reseed resets the flag.
        }
    }
    bool is_running() const override { return true; }
};

// True: PipeWire; false: the simulated device; an error: what is missing.
std::expected<bool, std::string> on_pipewire() {
    switch (audio::backend()) {
        case audio::Backend::PipeWire:
            return true;
        case audio::Backend::Simulated:
            return false;
        case audio::Backend::Unavailable:
            break;
    }
    // Reached for the unavailable backend. The fixed text is used when audio::unavailable() gives
    // no reason of its own.
    return std::unexpected(audio::unavailable().value_or("the sound service is not running"));
}

// Built on the first call, so a run that stays on the simulated device never constructs it. Later
// calls share the same instance.
pipewire::PipeWireAudioRuntime& pw() {
    static pipewire::PipeWireAudioRuntime runtime;
    return runtime;
}

}  // namespace

// There is no error result here: a missing backend, a failed read and a stopped sound service all
// come back as default-constructed capabilities.
AudioCapabilities RealAudioRuntime::capabilities() {
    const auto via = on_pipewire();
    if (!via) return AudioCapabilities{};
    if (*via) return pw().capabilities();
    auto caps = device::store().read([](const Json& d) {
        AudioCapabilities c;
        auto a = detail::service(d);
        if (!a) return c;
        // Overrides are optional, and each absent flag counts as true. With {"mono": false} only
        // mono is switched off. The const reference keeps the temporary returned by value() alive
        // until the lambda ends.
        const Json& over = (*a)->value("runtime_capabilities", Json::object());
        c.balance = bool_or(over, "balance", true);
        c.mono = bool_or(over, "mono", true);
        c.channel_test = bool_or(over, "channel_test", true);
        c.microphone_meter = bool_or(over, "microphone_meter", true);
        return c;
    });
    return caps.value_or(AudioCapabilities{});
}

std::expected<std::unique_ptr<ChannelTest>, std::string> RealAudioRuntime::start_channel_test(
    std::string_view sink_name, bool left) {
    const auto via = on_pipewire();
    if (!via) return fail(via.error());
    if (*via) return pw().start_channel_test(sink_name, left);
    auto& s = device::store();
    // Checked before the document is read, so a configured fault is reported even when the named
    // sink does not exist.
    if (auto f = s.fault("media.start_channel_test")) return fail(*f);
    auto ok = s.read([&](const Json& d) -> std::expected<void, std::string> {
        auto a = detail::service(d);
        if (!a) return std::unexpected(a.error());
        const Json* n = node_named(**a, "sinks", sink_name);
        if (!n) return fail(fmt::format("audio output {} is not available", sink_name));
        // An output without a channel count is taken as stereo. A count of 1 or 6 is refused,
        // since the test addresses just left or right.
        if (opt_uint(*n, "channels").value_or(2) != 2)
            return fail(
                fmt::format("the speaker test needs a stereo output; {} is not", sink_name));
        return {};
    });
    if (!ok) return std::unexpected(ok.error());
    vyrn_rt::log::debug("vyrn::media", "speaker test",
                        {{"sink", sink_name}, {"channel", left ? "left" : "right"}});
    return std::make_unique<TimedChannelTest>(Clock::now() + kChannelTestDuration);
}

std::expected<std::unique_ptr<MicrophoneMeter>, std::string>
RealAudioRuntime::start_microphone_meter(std::string_view source_name,
                                         std::chrono::milliseconds duration) {
    const auto via = on_pipewire();
    if (!via) return fail(via.error());
    if (*via) return pw().start_microphone_meter(source_name, duration);
    // A zero or negative duration would give a meter that has already ended. PipeWire requests
    // were forwarded above and do not pass this check.
    if (duration <= std::chrono::milliseconds::zero())
        return fail("the meter needs a positive duration");
    auto& s = device::store();
    if (auto f = s.fault("media.start_microphone_meter")) return fail(*f);
    auto gain = s.read([&](const Json& d) -> std::expected<float, std::string> {
        auto a = detail::service(d);
        if (!a) return std::unexpected(a.error());
        const Json* n = node_named(**a, "sources", source_name);
        if (!n) return fail(fmt::format("audio input {} is not available", source_name));
        // A muted source still gets a meter. Its gain of 0 holds the level at 0, so muting does
        // not look like a failure.
        if (bool_or(*n, "muted")) return 0.0f;
        auto it = n->find("volume");
        // A missing or non-numeric volume counts as full volume.
        return it != n->end() && it->is_number() ? it->get<float>() : 1.0f;
    });
    if (!gain) return std::unexpected(gain.error());
    return std::make_unique<SimulatedMeter>(Clock::now() + duration, *gain);
}

std::expected<void, std::string> RealAudioRuntime::set_balance(float balance) {
    const auto via = on_pipewire();
    if (!via) return fail(via.error());
    if (*via) return pw().set_balance(balance);
    // The isfinite test is needed because NaN compares false with both limits and would otherwise
    // pass as in range.
    if (!std::isfinite(balance) || balance < 0.0f || balance > 1.0f)
        return fail(fmt::format("balance {} is outside 0 to 1", balance));
    return detail::update_op("media.set_balance", [&](Json& d) -> std::expected<void, std::string> {
        auto a = detail::service(d);
        if (!a) return std::unexpected(a.error());
        (**a)["balance"] = balance;
        return {};
    });
}

std::expected<std::unique_ptr<MonoOutput>, std::string> RealAudioRuntime::start_mono() {
    const auto via = on_pipewire();
    if (!via) return fail(via.error());
    if (*via) return pw().start_mono();
    // The flag is written before the handle exists. If the update fails, no handle is returned and
    // so no destructor will touch the flag.
    auto r = detail::update_op("media.start_mono", [](Json& d) -> std::expected<void, std::string> {
        auto a = detail::service(d);
        if (!a) return std::unexpected(a.error());
        (**a)["mono_output"] = true;
        return {};
    });
    if (!r) return std::unexpected(r.error());
    return std::make_unique<DeviceMono>();
}

}  // namespace media::audio_runtime
