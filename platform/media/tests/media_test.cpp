/*
 * Runs the audio graph, its controls, the audio runtime and the choice of notification sound
 * against a device file in a temporary place. The tests plant state by editing the device JSON
 * through the store, call the media functions, then read the graph or the file again to see what
 * came of it. Refused calls are checked by comparing the file's bytes before and after, so a call
 * has to refuse before it writes. Node, stream, card and routing numbers here are those of the
 * seeded data, so a change of the seed must be followed in these tests.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <device/json.hpp>
#include <device/testing.hpp>
#include <fstream>
#include <functional>
#include <media/audio.hpp>
#include <media/audio_runtime.hpp>
#include <media/notification_sound.hpp>
#include <sstream>
#include <thread>

namespace media {
namespace {

using device::Json;
using Status = std::expected<void, std::string>;

// Keeps only success or the error text of a call that returns a handle.
template <class R>
Status drop(R r) {
    // The handle is owned by the parameter and is released once the status has been taken, so
    // nothing that was started outlives the call.
    if (!r) return std::unexpected(r.error());
    return {};
}

// gtest builds a new fixture for each test, so edits do not carry over. The temporary device is
// declared first, hence built before the control and the runtime and destroyed after them.
class MediaTest : public ::testing::Test {
  protected:
    // A fatal failure here makes gtest skip the test body, so no test runs on a store that cannot
    // be read.
    void SetUp() override { ASSERT_TRUE(device::store().snapshot().has_value()); }
    void edit(const std::function<void(Json&)>& fn) {
        ASSERT_TRUE(device::store().update([&](Json& d) { fn(d); }).has_value());
    }
    // Compares as raw text, not as parsed JSON: a rewrite with the same values but another layout
    // counts as a change too.
    std::string file_bytes() {
        std::ifstream in(tmp.file());
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    device::testing::TempDevice tmp;
    audio::RealGraphControl control;
    audio_runtime::RealAudioRuntime runtime;
};

TEST_F(MediaTest, EnumeratesTheSeededGraph) {
    auto g = audio::enumerate();
    ASSERT_EQ(g.sinks.size(), 3u);
    ASSERT_EQ(g.sources.size(), 2u);
    EXPECT_EQ(g.playback_streams.size(), 2u);
    EXPECT_EQ(g.recording_streams.size(), 1u);
    // The size is asserted, not just expected, because the card is indexed further down.
    ASSERT_EQ(g.cards.size(), 2u);
    ASSERT_NE(g.default_sink(), nullptr);
    EXPECT_EQ(g.default_sink()->label, "Speakers");
    EXPECT_EQ(g.default_sink()->channels, 2u);
    EXPECT_EQ(g.default_source()->label, "Internal Microphone");
    EXPECT_EQ(g.sink_by_id(54)->codec, "LDAC");
    EXPECT_EQ(g.sink_by_id(999), nullptr);
    EXPECT_EQ(g.cards[0].active_profile, 1u);
    EXPECT_FALSE(g.cards[0].profiles[3].available);
    // A stream with a title joins program and title with a middle dot; one whose second field is
    // empty shows the name alone.
    EXPECT_EQ(g.playback_streams[0].label(), "Firefox · Big Buck Bunny - YouTube");
    audio::AudioStream bare{"mpv", std::nullopt, 1, {}, {}, true, false};
    EXPECT_EQ(bare.label(), "mpv");
}

TEST_F(MediaTest, EmptyGraphWhenTheServiceIsDownOrFaulted) {
    // enumerate() has no error to return, so a fault shows as an empty graph with no default
    // output.
    edit([](Json& d) { d["faults"]["media.enumerate"] = "no sound server"; });
    auto g = audio::enumerate();
    EXPECT_TRUE(g.sinks.empty() && g.sources.empty() && g.cards.empty());
    EXPECT_EQ(g.default_sink(), nullptr);
    edit([](Json& d) {
        // The fault is cleared in the same edit; otherwise the empty graph below could still come
        // from it and not from the stopped service.
        d["faults"] = Json::object();
        d["audio"]["service"] = "stopped";
    });
    EXPECT_TRUE(audio::enumerate().sinks.empty());
    EXPECT_FALSE(runtime.capabilities().channel_test);
}

TEST_F(MediaTest, TopologySignatureChangesOnlyWhenThingsComeOrGo) {
    auto base = audio::enumerate().topology_signature();
    ASSERT_TRUE(control.set_node_volume(52, 0.2f).has_value());
    ASSERT_TRUE(control.set_default_sink(53).has_value());
    ASSERT_TRUE(control.route_stream(80, 4).has_value());
    EXPECT_EQ(audio::enumerate().topology_signature(), base);
    edit([](Json& d) { d["audio"]["streams"].erase(1); });
    auto fewer = audio::enumerate().topology_signature();
    EXPECT_NE(fewer, base);
    // Availability of a profile is part of the signature as well. The result is compared with
    // `fewer`, not with `base`, so that this edit is judged apart from the erased stream.
    edit([](Json& d) { d["audio"]["cards"][1]["profiles"][1]["available"] = false; });
    EXPECT_NE(audio::enumerate().topology_signature(), fewer);
}

TEST_F(MediaTest, GraphControlMainPaths) {
    ASSERT_TRUE(control.set_default_sink(54).has_value());
    ASSERT_TRUE(control.set_default_source(61).has_value());
    auto g = audio::enumerate();
    EXPECT_EQ(g.default_sink()->id, 54u);
    EXPECT_EQ(g.default_source()->id, 61u);
    // Adds up the flags: choosing sink 54 must also take the flag from the former default, leaving
    // a sum of 1.
    int defaults = 0;
    for (const auto& s : g.sinks) defaults += s.is_default;
    EXPECT_EQ(defaults, 1);

    ASSERT_TRUE(control.route_stream(80, 4).has_value());  // to the headphones by routing number
    // The target is reported as node id 54, although routing number 4 was passed in.
    EXPECT_EQ(audio::enumerate().playback_streams[0].target, 54u);
    ASSERT_TRUE(control.route_stream(82, 3).has_value());  // recording stream to the USB microphone
    EXPECT_EQ(audio::enumerate().recording_streams[0].target, 61u);
    ASSERT_TRUE(control.unroute_stream(80).has_value());
    EXPECT_FALSE(audio::enumerate().playback_streams[0].target.has_value());

    // Volume and mute take a stream's id just as they take that of an output; 81 is the second
    // playback stream.
    ASSERT_TRUE(control.set_node_volume(81, 0.5f).has_value());
    ASSERT_TRUE(control.set_node_mute(81, true).has_value());
    g = audio::enumerate();
    EXPECT_FLOAT_EQ(*g.playback_streams[1].volume, 0.5f);
    EXPECT_TRUE(g.playback_streams[1].muted);

    ASSERT_TRUE(control.set_device_profile(40, 2).has_value());
    EXPECT_EQ(audio::enumerate().cards[0].active_profile, 2u);
}

TEST_F(MediaTest, GraphControlRefusalsChangeNothing) {
    struct Case {
        const char* name;
        std::function<Status()> call;
        const char* error;
    };
    // The lambdas run in the loop below, after the file's bytes were taken. NaN has its own case
    // because it compares false with both limits, so a check written as "below 0 or above 1" would
    // let it through. Routing number 4 belongs to an output, so it is refused for recording stream
    // 82 although playback stream 80 may use it.
    const Case cases[] = {
        {"default sink is a source", [&] { return control.set_default_sink(60); }, "not available"},
        {"unknown source", [&] { return control.set_default_source(52); }, "not available"},
        {"unknown stream", [&] { return control.route_stream(999, 1); }, "no longer available"},
        {"no such routing", [&] { return control.route_stream(80, 42); }, "routing number 42"},
        {"recording stream to an output's routing", [&] { return control.route_stream(82, 4); },
         "routing number 4"},
        {"unroute unknown", [&] { return control.unroute_stream(7); }, "no longer available"},
        {"volume above 1", [&] { return control.set_node_volume(52, 1.5f); }, "outside 0 to 1"},
        {"volume NaN", [&] { return control.set_node_volume(52, std::nanf("")); },
         "outside 0 to 1"},
        {"volume of unknown node", [&] { return control.set_node_volume(5, 0.5f); },
         "not available"},
        {"mute unknown node", [&] { return control.set_node_mute(5, true); }, "not available"},
        {"unknown card", [&] { return control.set_device_profile(99, 0); }, "not available"},
        {"unknown profile", [&] { return control.set_device_profile(40, 9); }, "has no profile 9"},
        {"unavailable profile", [&] { return control.set_device_profile(40, 3); },
         "is not available"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string before = file_bytes();
        auto r = c.call();
        // Must stop the case here, since error() may not be read from a result that succeeded.
        ASSERT_FALSE(r.has_value());
        EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
        EXPECT_EQ(file_bytes(), before);
    }
}

TEST_F(MediaTest, EveryChangeFailsWithItsFault) {
    struct Case {
        const char* op;
        std::function<Status()> call;
    };
    // The op strings are the keys under "faults" that make the matching call fail.
    const Case cases[] = {
        {"media.set_default_sink", [&] { return control.set_default_sink(53); }},
        {"media.set_default_source", [&] { return control.set_default_source(61); }},
        {"media.route_stream", [&] { return control.route_stream(80, 2); }},
        {"media.unroute_stream", [&] { return control.unroute_stream(80); }},
        {"media.set_node_volume", [&] { return control.set_node_volume(80, 0.1f); }},
        {"media.set_node_mute", [&] { return control.set_node_mute(80, true); }},
        {"media.set_device_profile", [&] { return control.set_device_profile(41, 1); }},
        {"media.set_balance", [&] { return runtime.set_balance(0.3f); }},
        {"media.start_channel_test",
         [&] {
             // Calls that return a handle go through drop() so that they fit the same Status
             // signature as the others.
             return drop(
                 runtime.start_channel_test("alsa_output.pci-0000_00_1f.3.analog-stereo", true));
         }},
        {"media.start_microphone_meter",
         [&] {
             return drop(runtime.start_microphone_meter("alsa_input.pci-0000_00_1f.3.analog-stereo",
                                                        std::chrono::seconds(8)));
         }},
        {"media.start_mono", [&] { return drop(runtime.start_mono()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.op);
        // Assigns a whole new object, so the fault of the preceding case is gone and just this
        // operation fails.
        edit([&](Json& d) { d["faults"] = Json{{c.op, "graph busy"}}; });
        // Taken after the edit, so that planting the fault does not count as a change made by the
        // call.
        std::string before = file_bytes();
        auto r = c.call();
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), "graph busy");
        EXPECT_EQ(file_bytes(), before);
    }
}

TEST_F(MediaTest, ChannelTestAndMeter) {
    auto caps = runtime.capabilities();
    EXPECT_TRUE(caps.balance && caps.mono && caps.channel_test && caps.microphone_meter);
    edit([](Json& d) { d["audio"]["runtime_capabilities"] = Json{{"mono", false}}; });
    EXPECT_FALSE(runtime.capabilities().mono);

    auto test = runtime.start_channel_test("alsa_output.pci-0000_00_1f.3.analog-stereo", false);
    ASSERT_TRUE(test.has_value()) << test.error();
    EXPECT_TRUE((*test)->is_running());
    EXPECT_FALSE(runtime.start_channel_test("no.such.sink", true).has_value());
    // With one channel there is no left or right to tell apart, so a new test on the same output
    // is refused.
    edit([](Json& d) { d["audio"]["sinks"][0]["channels"] = 1; });
    auto mono = runtime.start_channel_test("alsa_output.pci-0000_00_1f.3.analog-stereo", true);
    ASSERT_FALSE(mono.has_value());
    EXPECT_NE(mono.error().find("stereo"), std::string::npos);

    auto meter = runtime.start_microphone_meter("alsa_input.pci-0000_00_1f.3.analog-stereo",
                                                std::chrono::milliseconds(80));
    ASSERT_TRUE(meter.has_value()) << meter.error();
    EXPECT_TRUE((*meter)->is_running());
    float level = (*meter)->level();
    EXPECT_GT(level, 0.0f);
    EXPECT_LE(level, 1.0f);
    // 120 ms is past the 80 ms the meter was given, so it has ended by itself and its level has
    // gone back to 0.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    EXPECT_FALSE((*meter)->is_running());
    EXPECT_EQ((*meter)->level(), 0.0f);
    EXPECT_FALSE(
        runtime.start_microphone_meter("no.such.source", std::chrono::seconds(8)).has_value());

    // A muted input does not stop the meter from starting; it reads exactly 0.
    edit([](Json& d) { d["audio"]["sources"][0]["muted"] = true; });
    auto muted = runtime.start_microphone_meter("alsa_input.pci-0000_00_1f.3.analog-stereo",
                                                std::chrono::seconds(1));
    ASSERT_TRUE(muted.has_value());
    EXPECT_EQ((*muted)->level(), 0.0f);
}

TEST_F(MediaTest, BalanceAndMono) {
    ASSERT_TRUE(runtime.set_balance(0.25f).has_value());
    EXPECT_FLOAT_EQ((**device::store().snapshot())["audio"]["balance"].get<float>(), 0.25f);
    EXPECT_FALSE(runtime.set_balance(1.2f).has_value());
    {
        // Mono output lasts as long as this handle: the file says true inside the block, and
        // leaving the block sets it back to false.
        auto mono = runtime.start_mono();
        ASSERT_TRUE(mono.has_value());
        EXPECT_TRUE((**device::store().snapshot())["audio"]["mono_output"].get<bool>());
    }
    EXPECT_FALSE((**device::store().snapshot())["audio"]["mono_output"].get<bool>());
}

TEST_F(MediaTest, NotificationSoundBackend) {
    using notification_sound::SoundBackend;
    // Copied into a string because the pointer from getenv may no longer be valid after setenv.
    std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    auto bin = tmp.dir() / "bin";
    std::filesystem::create_directories(bin);
    auto make_tool = [&](const char* name) {
        std::ofstream(bin / name) << "#!/bin/sh\nexit 0\n";
        ::chmod((bin / name).c_str(), 0755);
    };
    ::setenv("PATH", bin.c_str(), 1);
    // PATH now names just the empty directory, so players installed on the machine cannot change
    // the result.
    EXPECT_EQ(notification_sound::sound_backend(), SoundBackend::Unavailable);
    make_tool("pw-play");
    EXPECT_EQ(notification_sound::sound_backend(), SoundBackend::PipeWireSessionRoute);
    // Both tools are present from here on, and the sound theme player is preferred to pw-play.
    make_tool("canberra-gtk-play");
    EXPECT_EQ(notification_sound::sound_backend(), SoundBackend::SessionSoundTheme);
    // The device's own setting overrides what PATH offers: both tools are still there, yet the
    // answer is Unavailable.
    edit([](Json& d) { d["audio"]["notification_sound_backend"] = "unavailable"; });
    EXPECT_EQ(notification_sound::sound_backend(), SoundBackend::Unavailable);
    edit([](Json& d) { d["audio"]["notification_sound_backend"] = "pipewire"; });
    EXPECT_EQ(notification_sound::sound_backend(), SoundBackend::PipeWireSessionRoute);
    ::setenv("PATH", old_path.c_str(), 1);
}

}  // namespace
}  // namespace media
