/*
 * Tests the PipeWire backend in layers. Recorded and hand-made pw-dump texts check how a dump
 * becomes an audio graph; shell scripts placed first on PATH check how failing, broken or hanging
 * tools turn into error texts; pure functions check the test tone and the meter's level. A further
 * part checks which backend the environment selects. The last part runs the same calls against a
 * private server, skips where there is none, and polls for results because the server and session
 * manager apply changes a little later.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <device/testing.hpp>
#include <filesystem>
#include <fstream>
#include <functional>
#include <media/audio.hpp>
#include <media/audio_runtime.hpp>
#include <media/pipewire.hpp>
#include <media/testing/pipewire_server.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pipewire_runtime.hpp"

namespace media {
namespace {

// The error of a result, or empty when it succeeded.
template <class T>
std::string failure_of(const std::expected<T, std::string>& r) {
    // Empty on success, so comparing it with an expected text also fails when the call wrongly
    // succeeds.
    return r ? std::string() : r.error();
}

using audio::AudioGraph;
using testing::PipeWireServer;

// A file that cannot be opened yields an empty string, which parse_dump refuses, so a missing
// fixture shows as a parse error.
std::string fixture(const char* name) {
    std::ifstream in(std::filesystem::path(MEDIA_FIXTURES_DIR) / name);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// On failure the test is marked failed and goes on with an empty graph, so the caller's size
// checks still have something to read.
AudioGraph parse_ok(std::string_view json) {
    auto g = pipewire::parse_dump(json);
    EXPECT_TRUE(g.has_value()) << g.error();
    return g.value_or(AudioGraph{});
}

// The pointer leads into the vector passed in, so the graph that owns it must be kept in a
// variable for as long as the node is used.
const audio::AudioNode* node_named(const std::vector<audio::AudioNode>& nodes,
                                   std::string_view name) {
    for (const auto& n : nodes)
        if (n.name == name) return &n;
    return nullptr;
}

using backends::testing::ScopedEnv;

// Polls until `ok` holds (the session manager applies some changes a moment later).
bool eventually(const std::function<bool()>& ok,
                std::chrono::milliseconds bound = std::chrono::seconds(5)) {
    auto end = std::chrono::steady_clock::now() + bound;
    // The condition is tried before the clock is read, so it runs at least once, and once more
    // after the last pause even if the bound has passed meanwhile.
    while (!ok()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// pw-dump parsing

TEST(PipeWireDump, FreshServerWithNullNodes) {
    AudioGraph g = parse_ok(fixture("pw_dump_null_nodes.json"));
    ASSERT_EQ(g.sinks.size(), 1u);
    ASSERT_EQ(g.sources.size(), 1u);
    EXPECT_TRUE(g.playback_streams.empty() && g.recording_streams.empty() && g.cards.empty());
    const auto& sink = g.sinks[0];
    EXPECT_EQ(sink.name, "vyrn-test-sink");
    EXPECT_EQ(sink.label, "vyrn-test-sink");  // no description: the node name is shown
    EXPECT_EQ(sink.id, 36u);
    EXPECT_EQ(sink.routing, 38u);  // object.serial, not the id
    EXPECT_EQ(sink.channels, 2u);
    EXPECT_FALSE(sink.codec.has_value());
    ASSERT_NE(g.default_sink(), nullptr);
    EXPECT_EQ(g.default_sink()->id, 36u);
    ASSERT_NE(g.default_source(), nullptr);
    EXPECT_EQ(g.default_source()->name, "vyrn-test-source");
}

// Objects that change or go away while pw-dump runs come as further arrays, before or after the
// snapshot; a removal printed first (a client that just left) once hid every device.
TEST(PipeWireDump, ArraysAroundTheSnapshotAreAppliedInOrder) {
    // Sink 36 is the one output in this snapshot, so removing it shows at once in the number of
    // sinks.
    const std::string snapshot = fixture("pw_dump_null_nodes.json");
    // pw-dump reports a removal as an object with its id and null info, in a list of its own.
    const std::string removed_36 = "[\n  { \"id\": 36, \"info\": null }\n]\n";
    const std::string removed_99 = "[\n  { \"id\": 99, \"info\": null }\n]\n";

    // Id 99 is not in the snapshot: removing something unknown must neither fail nor hide the
    // nodes that follow.
    AudioGraph before = parse_ok(removed_99 + snapshot);
    ASSERT_EQ(before.sinks.size(), 1u);
    ASSERT_NE(before.default_sink(), nullptr);
    EXPECT_EQ(before.default_sink()->id, 36u);

    EXPECT_EQ(parse_ok(removed_36 + snapshot).sinks.size(), 1u);  // the snapshot is newer
    EXPECT_TRUE(parse_ok(snapshot + "\n" + removed_36).sinks.empty());

    // Text after the lists that is not a list refuses the whole dump, although the snapshot before
    // it could be read.
    auto junk = pipewire::parse_dump(snapshot + "\nsomething else");
    ASSERT_FALSE(junk.has_value());
    EXPECT_NE(junk.error().find("pw-dump"), std::string::npos) << junk.error();
}

TEST(PipeWireDump, StreamsTargetsVolumesAndCard) {
    AudioGraph g = parse_ok(fixture("pw_dump_streams_and_card.json"));
    ASSERT_EQ(g.sinks.size(), 2u);
    // Looked up by name and not by position, since the order of the two sinks is not what is
    // tested.
    const auto* phones = node_named(g.sinks, "vyrn-test-headphones");
    ASSERT_NE(phones, nullptr);
    EXPECT_EQ(phones->label, "Test Headphones");
    EXPECT_FALSE(phones->is_default);
    EXPECT_EQ(g.default_sink()->name, "vyrn-test-sink");

    ASSERT_EQ(g.playback_streams.size(), 1u);
    const auto& player = g.playback_streams[0];
    EXPECT_EQ(player.id, 47u);
    EXPECT_EQ(player.name, "Vyrn Player");
    EXPECT_EQ(player.detail, "/tmp/vyrn-pipewire-test/vyrn-test-player.wav");
    EXPECT_TRUE(player.playback);
    EXPECT_EQ(player.target, phones->id);  // target.object metadata holds the headphones' serial
    ASSERT_TRUE(player.volume.has_value());
    EXPECT_NEAR(*player.volume, 0.5f, 1e-4);  // linear 0.125 is wpctl's 0.50
    EXPECT_FALSE(player.muted);

    ASSERT_EQ(g.recording_streams.size(), 1u);
    const auto& recorder = g.recording_streams[0];
    EXPECT_FALSE(recorder.playback);
    EXPECT_EQ(recorder.name, "Vyrn Recorder");
    EXPECT_FALSE(recorder.target.has_value());  // follows the default input

    ASSERT_EQ(g.cards.size(), 1u);
    const auto& card = g.cards[0];
    EXPECT_EQ(card.id, 70u);
    EXPECT_EQ(card.name, "Built-in Audio");
    EXPECT_EQ(card.active_profile, 1u);
    ASSERT_EQ(card.profiles.size(), 4u);
    EXPECT_EQ(card.profiles[1].label, "Analog Stereo Duplex");
    EXPECT_TRUE(card.profiles[0].available);
    EXPECT_FALSE(card.profiles[2].available);  // "no"
    EXPECT_TRUE(card.profiles[3].available);   // "unknown" can still be chosen

    EXPECT_NE(g.topology_signature(),
              parse_ok(fixture("pw_dump_null_nodes.json")).topology_signature());
}

// A node object in pw-dump's layout.
std::string node_json(int id, const char* cls, const char* name,
                      const std::string& extra_props = "",
                      const std::string& props_param =
                          R"({"volume": 1.0, "mute": false, "channelVolumes": [1.0, 1.0]})") {
    // The serial is the id plus 100, so a test can tell the two apart: node 11 has serial 111.
    // `extra_props` is pasted straight after the serial and therefore has to begin with a comma.
    // `props_param` is one whole object, by default full volume and not muted; `{}` gives a node
    // without volume. Doubled braces are fmt's way of writing a single one.
    return fmt::format(
        R"({{"id": {0}, "type": "PipeWire:Interface:Node", "info": {{"props": {{"media.class": "{1}", "node.name": "{2}", "object.serial": {3}{4}}}, "params": {{"Props": [{5}]}}}}}})",
        id, cls, name, id + 100, extra_props, props_param);
}

// `entries` is pasted between the brackets as it is: one object, or several with commas between
// them. The default nodes and the streams' targets are both read from this metadata object.
std::string metadata_json(const std::string& entries) {
    return fmt::format(
        R"({{"id": 9, "type": "PipeWire:Interface:Metadata", "props": {{"metadata.name": "default"}}, "metadata": [{}]}})",
        entries);
}

TEST(PipeWireDump, ReadingRules) {
    struct Case {
        const char* name;
        std::string json;
        std::function<void(const AudioGraph&)> check;
    };
    // Node 10 with serial 110, named out-a. The second sink is node 11 with serial 111, named
    // out-b; the target cases below refer to them by these numbers and names.
    const std::string sink = node_json(10, "Audio/Sink", "out-a");
    const std::string sink_b =
        node_json(11, "Audio/Sink", "out-b",
                  R"(, "node.description": "Out B", "api.bluez5.codec": "aptx_hd")");
    // Program and media name are the same here, which is what the case about the dropped detail
    // needs.
    const std::string stream = node_json(20, "Stream/Output/Audio", "player",
                                         R"(, "application.name": "mpv", "media.name": "mpv")");
    // Whatever form a target takes, the graph gives it as a node id. "111" is the serial of out-b
    // and becomes 11; "out-a" is a name and becomes 10; target.node "11" is an id already. For the
    // recording stream, 110 is the serial of out-a, an output, so no target is set even though the
    // number matches a node.
    const Case cases[] = {
        {"empty list", "[]",
         [](const AudioGraph& g) { EXPECT_TRUE(g.sinks.empty() && g.sources.empty()); }},
        {"default given as JSON text",
         "[" + sink + "," + sink_b + "," +
             metadata_json(
                 R"({"subject": 0, "key": "default.audio.sink", "value": "{\"name\": \"out-b\"}"})") +
             "]",
         [](const AudioGraph& g) { EXPECT_EQ(g.default_sink()->name, "out-b"); }},
        {"configured default when no current one",
         "[" + sink + "," + sink_b + "," +
             metadata_json(
                 R"({"subject": 0, "key": "default.configured.audio.sink", "value": {"name": "out-a"}})") +
             "]",
         [](const AudioGraph& g) { EXPECT_EQ(g.default_sink()->name, "out-a"); }},
        {"default naming a node that is gone",
         "[" + sink + "," +
             metadata_json(
                 R"({"subject": 0, "key": "default.audio.sink", "value": {"name": "gone"}})") +
             "]",
         [](const AudioGraph& g) { EXPECT_EQ(g.default_sink(), nullptr); }},
        {"description, codec", "[" + sink_b + "]",
         [](const AudioGraph& g) {
             EXPECT_EQ(g.sinks[0].label, "Out B");
             // The codec is made readable: "aptx_hd" is shown in capitals with a space for the
             // underscore.
             EXPECT_EQ(g.sinks[0].codec, "APTX HD");
         }},
        {"duplex node is both output and input",
         "[" + node_json(12, "Audio/Duplex", "duplex") + "]",
         [](const AudioGraph& g) {
             // One node object yields two entries, one in each list.
             EXPECT_EQ(g.sinks.size(), 1u);
             EXPECT_EQ(g.sources.size(), 1u);
         }},
        {"detail equal to the name is dropped", "[" + stream + "]",
         [](const AudioGraph& g) { EXPECT_FALSE(g.playback_streams[0].detail.has_value()); }},
        {"peak meter streams are left out",
         "[" + node_json(21, "Stream/Input/Audio", "meter", R"(, "stream.monitor": true)") + "]",
         [](const AudioGraph& g) { EXPECT_TRUE(g.recording_streams.empty()); }},
        {"this process's own test streams are left out, other marked streams are kept",
         "[" + sink + "," +
             node_json(27, "Stream/Output/Audio", "vyrn-settings-speaker-test",
                       fmt::format(R"(, "vyrn.settings.runtime": {})", ::getpid())) +
             "," +
             node_json(28, "Stream/Input/Audio", "vyrn-settings-input-level",
                       fmt::format(R"(, "vyrn.settings.runtime": "{}")", ::getpid())) +
             "," +
             node_json(29, "Stream/Output/Audio", "vyrn-settings-speaker-test",
                       fmt::format(R"(, "vyrn.settings.runtime": {})", ::getpid() + 1)) +
             "]",
         [sink](const AudioGraph& g) {
             // Node 27 carries this process's id as a number and node 28 as text; both forms are
             // recognised. Node 29 has the id plus one, so it counts as another process's and
             // stays.
             ASSERT_EQ(g.playback_streams.size(), 1u);
             EXPECT_EQ(g.playback_streams[0].id, 29u);  // another process's test
             EXPECT_TRUE(g.recording_streams.empty());
             // The list compared with has just the sink and stream 29 without a mark. Equal
             // signatures show that the hidden streams leave no trace and that a foreign mark does
             // not count either.
             EXPECT_EQ(g.topology_signature(),
                       pipewire::parse_dump(
                           "[" + sink + "," +
                           node_json(29, "Stream/Output/Audio", "vyrn-settings-speaker-test") + "]")
                           ->topology_signature());
         }},
        {"target.object by serial as text",
         "[" + sink + "," + sink_b + "," + stream + "," +
             metadata_json(R"({"subject": 20, "key": "target.object", "value": "111"})") + "]",
         [](const AudioGraph& g) { EXPECT_EQ(g.playback_streams[0].target, 11u); }},
        {"target.object by node name",
         "[" + sink + "," + sink_b + "," + stream + "," +
             metadata_json(R"({"subject": 20, "key": "target.object", "value": "out-a"})") + "]",
         [](const AudioGraph& g) { EXPECT_EQ(g.playback_streams[0].target, 10u); }},
        {"target.node by id",
         "[" + sink + "," + sink_b + "," + stream + "," +
             metadata_json(R"({"subject": 20, "key": "target.node", "value": "11"})") + "]",
         [](const AudioGraph& g) { EXPECT_EQ(g.playback_streams[0].target, 11u); }},
        {"target -1 follows the default",
         "[" + sink + "," + stream + "," +
             metadata_json(R"({"subject": 20, "key": "target.object", "value": "-1"})") + "]",
         [](const AudioGraph& g) { EXPECT_FALSE(g.playback_streams[0].target.has_value()); }},
        {"target set on the stream itself",
         "[" + sink + "," + sink_b + "," +
             node_json(22, "Stream/Output/Audio", "p2", R"(, "target.object": "out-b")") + "]",
         [](const AudioGraph& g) { EXPECT_EQ(g.playback_streams[0].target, 11u); }},
        {"a stream's id never targets a node of the other direction",
         "[" + sink + "," + node_json(13, "Audio/Source", "in-a") + "," +
             node_json(23, "Stream/Input/Audio", "rec") + "," +
             metadata_json(R"({"subject": 23, "key": "target.object", "value": 110})") + "]",
         [](const AudioGraph& g) { EXPECT_FALSE(g.recording_streams[0].target.has_value()); }},
        {"uneven channels: cube root of the mean",
         "[" +
             node_json(24, "Stream/Output/Audio", "p3", "",
                       R"({"channelVolumes": [0.008, 0.064], "mute": true})") +
             "]",
         [](const AudioGraph& g) {
             // The mean of 0.008 and 0.064 is 0.036, whose cube root is about 0.3302. Taking the
             // roots first (0.2 and 0.4) would give 0.3, outside the tolerance. In the next case
             // the root of 3.375 is 1.5, which is held at 1.
             EXPECT_NEAR(*g.playback_streams[0].volume, 0.3302f, 1e-3);
             EXPECT_TRUE(g.playback_streams[0].muted);
         }},
        {"above 100 % reads as 1",
         "[" + node_json(25, "Stream/Output/Audio", "p4", "", R"({"channelVolumes": [3.375]})") +
             "]",
         [](const AudioGraph& g) { EXPECT_FLOAT_EQ(*g.playback_streams[0].volume, 1.0f); }},
        {"no Props: no volume, channels from audio.channels",
         "[" + node_json(26, "Stream/Output/Audio", "p5", R"(, "audio.channels": 6)", R"({})") +
             "," + node_json(14, "Audio/Sink", "surround", R"(, "audio.channels": 6)", R"({})") +
             "]",
         [](const AudioGraph& g) {
             // Without channelVolumes the volume is absent, not 0, so that an unknown volume is
             // not mistaken for silence.
             EXPECT_FALSE(g.playback_streams[0].volume.has_value());
             EXPECT_EQ(g.sinks[0].channels, 6u);
         }},
        {"objects without id or info are skipped",
         R"([{"type": "PipeWire:Interface:Node"}, {"id": 3, "type": "PipeWire:Interface:Node"}, 7, "text"])",
         [](const AudioGraph& g) { EXPECT_TRUE(g.sinks.empty()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto g = pipewire::parse_dump(c.json);
        // The cases are all lists that must be read; in the last one the odd entries are skipped
        // and do not refuse the list.
        ASSERT_TRUE(g.has_value()) << g.error();
        c.check(*g);
    }
}

TEST(PipeWireDump, RefusesWhatIsNotAnObjectList) {
    // An empty output, plain text, a single object in place of a list, and a list cut off before
    // its end.
    for (const char* text : {"", "not json", "{\"id\": 1}", "[1, 2"}) {
        SCOPED_TRACE(text);
        auto g = pipewire::parse_dump(text);
        ASSERT_FALSE(g.has_value());
        EXPECT_NE(g.error().find("pw-dump"), std::string::npos) << g.error();
    }
}

// ---------------------------------------------------------------------------------------------
// Fake tools on PATH: error paths without a server.

class FakeTools : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so it needs a writable string, and the path
        // is taken from that string after the call.
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "vyrn-fake-tools-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        // The scripts' directory comes first, so they win over installed tools. The system
        // directories stay behind it because the scripts themselves call cat and sleep.
        env_.set("PATH", dir_.string() + ":/usr/bin:/bin");
    }
    void TearDown() override {
        // With an error code the removal does not throw, so a failed clean-up cannot break the
        // teardown.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    // Writing a name again replaces the earlier script, which lets one test change a tool's
    // behaviour half way. The chmod is needed because a newly written file is not executable.
    void tool(const char* name, const std::string& body) {
        auto p = dir_ / name;
        std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
        ::chmod(p.c_str(), 0755);
    }
    std::filesystem::path dir_;
    ScopedEnv env_;
    pipewire::PipeWireGraphControl control_;
};

TEST_F(FakeTools, ToolFailuresBecomeErrorTexts) {
    // This wpctl fails whatever it is asked, so a case that expects "is not available" for a node
    // shows that the control turns wpctl's "not found" into its own words.
    tool("wpctl", "echo \"Object '$3' not found\" >&2; exit 3");
    // The recorded graph gives the checks known objects: playback stream 47, recording stream 55
    // and card 70, along with the outputs and inputs.
    tool("pw-dump", "cat '" + std::string(MEDIA_FIXTURES_DIR) + "/pw_dump_streams_and_card.json'");
    tool("pw-metadata", "exit 0");  // says nothing: no default metadata to write
    struct Case {
        const char* name;
        std::function<std::expected<void, std::string>()> call;
        const char* error;
    };
    // Most refusals are decided from the recorded graph. Two cases get further on purpose: stream
    // 47 and routing number 38 are both good, so what fails is the empty answer of pw-metadata;
    // profile 3 of card 70 may be chosen, so what fails is wpctl itself. Number 43 is refused as a
    // route because routing goes by serial, not by id.
    const Case cases[] = {
        {"unknown node volume", [&] { return control_.set_node_volume(7, 0.5f); },
         "audio node 7 is not available"},
        {"unknown node mute", [&] { return control_.set_node_mute(7, true); },
         "audio node 7 is not available"},
        {"volume out of range", [&] { return control_.set_node_volume(36, 1.01f); },
         "outside 0 to 1"},
        {"default sink given a source", [&] { return control_.set_default_sink(41); },
         "audio output 41 is not available"},
        {"default source given a sink", [&] { return control_.set_default_source(36); },
         "audio input 36 is not available"},
        {"route an unknown stream", [&] { return control_.route_stream(99, 51); },
         "audio stream 99 is no longer available"},
        {"route to a routing number that is an id", [&] { return control_.route_stream(47, 43); },
         "no audio output has routing number 43"},
        {"route a recording stream to an output", [&] { return control_.route_stream(55, 51); },
         "no audio input has routing number 51"},
        {"route without default metadata", [&] { return control_.route_stream(47, 38); },
         "no default metadata"},
        {"unroute an unknown stream", [&] { return control_.unroute_stream(99); },
         "no longer available"},
        {"unknown card", [&] { return control_.set_device_profile(36, 0); },
         "audio device 36 is not available"},
        {"unknown profile", [&] { return control_.set_device_profile(70, 9); },
         "audio device 70 has no profile 9"},
        {"unavailable profile", [&] { return control_.set_device_profile(70, 2); },
         "is not available"},
        {"available profile reaches wpctl", [&] { return control_.set_device_profile(70, 3); },
         "audio device 70 is not available"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = c.call();
        // Has to end the test on an unexpected success, because the next line reads error().
        ASSERT_FALSE(r.has_value());
        EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
    }
}

TEST_F(FakeTools, MissingServerAndBrokenOutput) {
    tool("pw-dump", "echo \"can't connect: Host is down\" >&2; exit 255");
    auto g = pipewire::read_graph();
    ASSERT_FALSE(g.has_value());
    // Compared whole: the tool's name, then its standard error without the line break at the end.
    EXPECT_EQ(g.error(), "pw-dump failed: can't connect: Host is down");
    EXPECT_TRUE(pipewire::server_missing().has_value());
    // Choosing a default reads the graph first, so the reason pw-dump gave reaches the caller of
    // the control.
    auto r = control_.set_default_sink(36);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().find("Host is down"), std::string::npos);

    // Here the tool exits with success but its list is cut short, so the failure must come from
    // reading the text and is worded differently.
    tool("pw-dump", "echo '[{\"id\": 0'");
    g = pipewire::read_graph();
    ASSERT_FALSE(g.has_value());
    EXPECT_NE(g.error().find("unreadable"), std::string::npos);
    EXPECT_TRUE(pipewire::server_missing().has_value());

    std::filesystem::remove(dir_ / "pw-dump");
    // Removing the script is not enough, since a real pw-dump in a system directory would then be
    // found; PATH is narrowed to the scripts' directory.
    env_.set("PATH", dir_.string());  // no pw-dump anywhere
    g = pipewire::read_graph();
    ASSERT_FALSE(g.has_value());
    EXPECT_NE(g.error().find("pw-dump"), std::string::npos);
}

TEST_F(FakeTools, HungCommandIsCutByItsBound) {
    // exec puts sleep in the place of the shell, so cutting the tool's process ends the sleep
    // itself and leaves no child behind.
    tool("pw-dump", "exec sleep 60");
    auto start = std::chrono::steady_clock::now();
    auto g = pipewire::read_graph();
    ASSERT_FALSE(g.has_value());
    EXPECT_NE(g.error().find("timed out"), std::string::npos) << g.error();
    // Bound plus the kill grace; far below the 60 s the tool wanted.
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::seconds(pipewire::kCommandBoundSecs + 5));
}

// ---------------------------------------------------------------------------------------------
// Speaker test tone and meter level

std::int16_t sample_at(const std::string& raw, std::size_t index) {
    // `index` counts samples, not frames. The bytes go through an unsigned type because a negative
    // char would fill the upper bits when widened. Bytes 00 and C0 give 0xC000, which as a signed
    // 16-bit value is -16384.
    return static_cast<std::int16_t>(static_cast<std::uint8_t>(raw[index * 2]) |
                                     (static_cast<std::uint8_t>(raw[index * 2 + 1]) << 8));
}

TEST(PipeWireRuntimeSamples, ToneIsOnOneChannelOnly) {
    for (bool left : {true, false}) {
        SCOPED_TRACE(left ? "left" : "right");
        std::string raw = pipewire::tone_samples(left, std::chrono::milliseconds(100));
        // A tenth of a second at 48000 frames a second is 4800 frames.
        const std::size_t frames = pipewire::kToneRate / 10;
        // Two channels of two bytes make 4 bytes a frame, 19200 in total; a file header would make
        // the text longer.
        ASSERT_EQ(raw.size(), frames * 4);  // bare samples: pw-cat reads them from a pipe
        int loud_peak = 0, quiet_peak = 0;
        for (std::size_t i = 0; i < frames; ++i) {
            // Left and right alternate, so frame i has its left sample at 2i and its right one at
            // 2i + 1.
            int l = std::abs(sample_at(raw, 2 * i)), r = std::abs(sample_at(raw, 2 * i + 1));
            loud_peak = std::max(loud_peak, left ? l : r);
            quiet_peak = std::max(quiet_peak, left ? r : l);
        }
        EXPECT_EQ(quiet_peak, 0);
        EXPECT_NEAR(loud_peak, 3277, 40);                         // a tenth of full scale
        EXPECT_LT(std::abs(sample_at(raw, 0)), 10);               // faded in
        // With 4800 frames there are 9600 samples, and index 9598 is the left one of the last
        // frame.
        EXPECT_LT(std::abs(sample_at(raw, 2 * frames - 2)), 10);  // and out
    }
}

// Writes the low byte first, as the meter expects. The value is made unsigned before it is split:
// -16384 becomes 0xC000 and is written as 00 C0.
std::string raw_mono(const std::vector<std::int16_t>& samples) {
    std::string bytes;
    for (auto v : samples) {
        auto u = static_cast<std::uint16_t>(v);
        bytes.push_back(static_cast<char>(u & 0xff));
        bytes.push_back(static_cast<char>(u >> 8));
    }
    return bytes;
}

TEST(PipeWireRuntimeSamples, LevelOfTheNewestSamples) {
    // 48000 / 10 is 4800 samples, the same span as kMeterWindow; the two must stay in step for the
    // expected levels to hold.
    const std::size_t per_window = pipewire::kMeterRate / 10;  // 100 ms
    std::vector<std::int16_t> half(per_window, 0);
    // One negative sample amid silence: its size over full scale is 16384 / 32768 = 0.5. An
    // average, or a peak that looked at positive values alone, would give about 0.
    half[per_window / 2] = -16384;
    std::vector<std::int16_t> loud_then_quiet(per_window * 3, 0);
    for (std::size_t i = 0; i < per_window; ++i) loud_then_quiet[i] = 30000;  // older than 100 ms
    // 3277 / 32768 is 0.1. Had any of the 30000s stayed in the window, the level would be about
    // 0.92.
    loud_then_quiet.back() = 3277;
    std::vector<std::int16_t> full_scale(10, 0);
    // The size of -32768 does not fit into 16 bits, so it has to be taken in a wider type. Ten
    // samples are also far fewer than the 480 of a 10 ms block, so the peak of an unfinished block
    // must already count.
    full_scale[3] = -32768;
    struct Case {
        const char* name;
        std::string bytes;
        float level;
    };
    const Case cases[] = {
        {"nothing yet", "", 0.0f},
        {"one negative peak", raw_mono(half), 0.5f},
        {"older samples have left the window", raw_mono(loud_then_quiet), 0.1f},
        {"full scale is 1", raw_mono(full_scale), 1.0f},
        {"a lone first byte is not a sample yet", std::string(1, '\x7f'), 0.0f},
    };
    // Pieces as a pipe may cut them: all at once, odd sizes (samples split between pieces), and
    // byte by byte.
    for (std::size_t piece : {std::size_t{0}, std::size_t{333}, std::size_t{1}}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(fmt::format("{}, pieces of {}", c.name, piece));
            // A new window for each case, because it carries blocks and perhaps half a sample from
            // one feed to the next.
            pipewire::LevelWindow w(pipewire::kMeterRate, pipewire::kMeterWindow);
            std::string_view rest = c.bytes;
            // For the empty text nothing is fed at all, so that case checks the level a new window
            // starts with.
            while (!rest.empty()) {
                auto n = piece == 0 ? rest.size() : std::min(piece, rest.size());
                w.feed(rest.substr(0, n));
                rest.remove_prefix(n);
            }
            EXPECT_NEAR(w.level(), c.level, 1e-3);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Choosing the backend

TEST(AudioBackend, ChoiceFollowsTheEnvironment) {
    device::testing::TempDevice tmp;  // VYRN_DEVICE_STATE set
    // A directory without a socket, used below as a runtime directory in which no server can be
    // found.
    std::string empty_run = (tmp.dir() / "run").string();
    std::filesystem::create_directories(empty_run);
    {
        ScopedEnv env;
        // Clears an override that the machine running the tests may have set, so that the choice
        // is left to the rules under test.
        env.set("VYRN_AUDIO_BACKEND", std::nullopt);
        EXPECT_EQ(audio::backend(),
                  audio::Backend::Simulated);  // a device file wins without asking a server
        env.set("VYRN_AUDIO_BACKEND", "pipewire");
        EXPECT_EQ(audio::backend(), audio::Backend::PipeWire);
        EXPECT_EQ(audio::backend_name(), "pipewire");
        env.set("VYRN_AUDIO_BACKEND", "simulated");
        EXPECT_EQ(audio::backend_name(), "simulated");
        env.set("VYRN_AUDIO_BACKEND", "jack");  // not a backend: ignored
        EXPECT_EQ(audio::backend(), audio::Backend::Simulated);
    }
    {
        // No device file and no server in this runtime directory: no sound, never the
        // simulated device; every call says what is missing and nothing is written.
        ScopedEnv env;
        // Every setting that could lead to a server or a device file is cleared or pointed at the
        // empty directory; one left over would let the machine's own sound server answer.
        env.set("VYRN_AUDIO_BACKEND", std::nullopt)
            .set("VYRN_DEVICE_STATE", std::nullopt)
            .set("PIPEWIRE_REMOTE", std::nullopt)
            .set("XDG_RUNTIME_DIR", empty_run)
            .set("PIPEWIRE_RUNTIME_DIR", empty_run);
        EXPECT_EQ(pipewire::socket_path(), std::filesystem::path(empty_run) / "pipewire-0");
        EXPECT_EQ(audio::backend(), audio::Backend::Unavailable);
        EXPECT_EQ(audio::backend_name(), "unavailable");
        // The same text is expected from the controls below: with no backend, a call reports this
        // reason and not an unknown node.
        EXPECT_EQ(audio::unavailable(), "PipeWire is not running");
        const AudioGraph g = audio::enumerate();
        EXPECT_TRUE(g.sinks.empty() && g.sources.empty() && g.cards.empty());
        audio::RealGraphControl control;
        EXPECT_EQ(failure_of(control.set_node_volume(52, 0.5f)), "PipeWire is not running");
        EXPECT_EQ(failure_of(control.set_default_sink(52)), "PipeWire is not running");
        // Shows that the refused calls did not fall back on the device store, which would have
        // left a file here.
        EXPECT_FALSE(std::filesystem::exists(tmp.file()));
    }
}

// ---------------------------------------------------------------------------------------------
// A real private server

class RealServer : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip in SetUp also skips the test body, so the tests need no check of their own.
        if (!pw_.available()) GTEST_SKIP() << pw_.reason();
        env_.emplace(pw_.use());
    }
    std::optional<std::string> serial_routing(std::uint32_t id) {
        for (const auto& n : audio::enumerate().sinks)
            if (n.id == id) return std::to_string(n.routing);
        return std::nullopt;
    }
    PipeWireServer pw_;
    // Optional because it can be filled only once the server is known to be available. Declared
    // after the server, it is destroyed before it, so the environment is let go while the server
    // still exists.
    std::optional<PipeWireServer::Environment> env_;
    audio::RealGraphControl control_;
};

TEST_F(RealServer, ChosenWithoutOverrideWhenItAnswers) {
    ScopedEnv env;
    // The fixture's environment names the pipewire backend outright. Both variables are cleared
    // here so that the choice has to come from finding the server.
    env.set("VYRN_AUDIO_BACKEND", std::nullopt).set("VYRN_DEVICE_STATE", std::nullopt);
    EXPECT_EQ(audio::backend(), audio::Backend::PipeWire);
    EXPECT_EQ(pipewire::server_missing(), std::nullopt);
    EXPECT_EQ(audio::unavailable(), std::nullopt);
}

TEST_F(RealServer, EnumerateSeesTheNullNodesAsDefaults) {
    ASSERT_EQ(audio::backend(), audio::Backend::PipeWire);
    AudioGraph g = audio::enumerate();
    const auto* sink = node_named(g.sinks, PipeWireServer::kSinkName);
    const auto* source = node_named(g.sources, PipeWireServer::kSourceName);
    ASSERT_NE(sink, nullptr);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(sink->id, pw_.sink_id());
    EXPECT_EQ(source->id, pw_.source_id());
    EXPECT_TRUE(sink->is_default);
    EXPECT_TRUE(source->is_default);
    EXPECT_EQ(sink->channels, 2u);
    // Both pointers lead into the sinks of the same graph, so comparing addresses shows that it is
    // one and the same entry.
    EXPECT_EQ(g.default_sink(), sink);
    EXPECT_EQ(g.sink_by_id(pw_.sink_id()), sink);
}

TEST_F(RealServer, VolumeMuteAndDefaultsReachWpctl) {
    ASSERT_TRUE(control_.set_node_volume(pw_.sink_id(), 0.4f).has_value());
    EXPECT_TRUE(eventually([&] {
        auto v = pw_.get_volume(pw_.sink_id());
        // The server's own tool confirms the value, independently of the graph reader. The margin
        // of 0.005 suits a reading with two decimals.
        return v && std::abs(v->volume - 0.4f) < 0.005f;
    })) << "wpctl get-volume never showed 0.40";
    ASSERT_TRUE(
        control_.set_node_volume(pw_.source_id(), 0.75f).has_value());  // the input level likewise
    EXPECT_TRUE(eventually([&] {
        auto v = pw_.get_volume(pw_.source_id());
        return v && std::abs(v->volume - 0.75f) < 0.005f;
    }));

    ASSERT_TRUE(control_.set_node_mute(pw_.sink_id(), true).has_value());
    EXPECT_TRUE(eventually(
        [&] { return pw_.get_volume(pw_.sink_id()).value_or(testing::VolumeReading{}).muted; }));
    ASSERT_TRUE(control_.set_node_mute(pw_.sink_id(), false).has_value());
    EXPECT_TRUE(eventually([&] {
        auto v = pw_.get_volume(pw_.sink_id());
        return v && !v->muted;
    }));
    // Already applied is still a success.
    EXPECT_TRUE(control_.set_node_mute(pw_.sink_id(), false).has_value());

    // A second output is needed, since the first one is the default already and choosing it would
    // show no change.
    auto second = pw_.add_null_node("vyrn-test-sink-2", "Audio/Sink", "Second Output");
    ASSERT_TRUE(second.has_value());
    ASSERT_TRUE(control_.set_default_sink(*second).has_value());
    EXPECT_TRUE(eventually([&] {
        const AudioGraph g = audio::enumerate();
        const auto* d = g.default_sink();
        // The pointer is checked first because there may be no default for a moment while the
        // change is applied.
        return d && d->id == *second;
    }));
    EXPECT_EQ(pw_.default_name("default.audio.sink"),
              "vyrn-test-sink-2");  // what the session manager applied
    auto src_default = control_.set_default_source(pw_.source_id());
    ASSERT_TRUE(src_default.has_value()) << src_default.error();

    // Refusals name the fault and change nothing.
    auto wrong_kind = control_.set_default_sink(pw_.source_id());
    ASSERT_FALSE(wrong_kind.has_value());
    EXPECT_NE(wrong_kind.error().find("not available"), std::string::npos);
    // No node has this id; the exact text shows that the user sees the control's wording and not
    // that of wpctl.
    auto unknown = control_.set_node_volume(999999, 0.5f);
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error(), "audio node 999999 is not available");
    EXPECT_FALSE(
        control_.set_device_profile(pw_.sink_id(), 0).has_value());  // no cards on a null server
    const AudioGraph after = audio::enumerate();
    ASSERT_NE(after.default_sink(), nullptr);
    // The refused calls above must have left the default at the second output.
    EXPECT_EQ(after.default_sink()->id, *second);
}

TEST_F(RealServer, StreamsRouteAndFollowTheDefaultAgain) {
    auto phones = pw_.add_null_node("vyrn-test-phones", "Audio/Sink", "Test Phones");
    ASSERT_TRUE(phones.has_value());
    auto player = pw_.start_playback_stream("vyrn-test-player", "Vyrn Player");
    ASSERT_TRUE(player.has_value()) << "pw-cat did not start a stream";

    AudioGraph g = audio::enumerate();
    ASSERT_EQ(g.playback_streams.size(), 1u);
    EXPECT_EQ(g.playback_streams[0].id, *player);
    EXPECT_EQ(g.playback_streams[0].name, "Vyrn Player");
    // A new stream has no target of its own and follows the default output.
    EXPECT_FALSE(g.playback_streams[0].target.has_value());
    const auto* target = g.sink_by_id(*phones);
    ASSERT_NE(target, nullptr);
    // A routing number of 0 would mean that the dump gave no serial to route by.
    EXPECT_NE(target->routing, 0u);

    // Routing goes by the sink's routing number, while the graph reports the target by node id, so
    // the check below compares with the id.
    ASSERT_TRUE(control_.route_stream(*player, target->routing).has_value());
    EXPECT_TRUE(eventually([&] {
        auto s = audio::enumerate().playback_streams;
        return !s.empty() && s[0].target == *phones;
    }));
    // WirePlumber moves the stream: its ports now feed the phones.
    EXPECT_TRUE(eventually([&] {
        // pw-link lists a port and, indented below it, the ports it is linked with; "|<-" marks
        // the one that feeds it. The text searched for covers both lines, so an unlinked phones
        // port does not match.
        auto links = pw_.run({"pw-link", "-l"});
        return links.ok() &&
               links.out.find("vyrn-test-phones:playback_FL\n  |<- vyrn-test-player") !=
                   std::string::npos;
    })) << pw_.run({"pw-link", "-l"}).out;

    ASSERT_TRUE(control_.set_node_volume(*player, 0.5f).has_value());
    EXPECT_TRUE(eventually([&] {
        auto s = audio::enumerate().playback_streams;
        // The list may be empty or the volume absent while the server is changing, so both are
        // checked before the value is read.
        return !s.empty() && s[0].volume && std::abs(*s[0].volume - 0.5f) < 0.005f;
    }));

    ASSERT_TRUE(control_.unroute_stream(*player).has_value());
    EXPECT_TRUE(eventually([&] {
        auto s = audio::enumerate().playback_streams;
        return !s.empty() && !s[0].target.has_value();
    }));
    // The number still fits into 32 bits, so it reaches the lookup unchanged and is refused
    // because no output has it.
    auto bad = control_.route_stream(*player, 4000000000u);
    ASSERT_FALSE(bad.has_value());
    EXPECT_NE(bad.error().find("routing number"), std::string::npos);
}

// Returns a pointer into the given list, or null when no stream has the name; the list must
// outlive any use of the stream.
const audio::AudioStream* stream_named(const std::vector<audio::AudioStream>& list,
                                       std::string_view name) {
    for (const auto& s : list)
        if (s.name == name) return &s;
    return nullptr;
}

// A fresh directory made this process's (and its children's) TMPDIR for a scope: whatever the
// runtime would write to a temporary file shows up in it.
class FreshTmpDir {
  public:
    FreshTmpDir() {
        // The parent directory is looked up before TMPDIR is changed, as temp_directory_path()
        // reads that variable. If mkdtemp fails, the path stays empty and made() tells the test.
        std::string tmpl = (std::filesystem::temp_directory_path() / "vyrn-tmpdir-XXXXXX").string();
        if (::mkdtemp(tmpl.data())) dir_ = tmpl;
        env_.set("TMPDIR", dir_.string());
    }
    ~FreshTmpDir() {
        std::error_code ec;
        // Runs before the members are destroyed, so the directory is emptied and removed while
        // TMPDIR still names it.
        std::filesystem::remove_all(dir_, ec);
    }
    bool made() const { return !dir_.empty(); }
    // The names in it, or "" when it is empty.
    std::string entries() const {
        std::string names;
        for (const auto& e : std::filesystem::directory_iterator(dir_))
            names += e.path().filename().string() + " ";
        return names;
    }

  private:
    std::filesystem::path dir_;
    ScopedEnv env_;
};

// The global id of the node of this node.name that carries this process's own-stream mark.
std::optional<std::uint32_t> own_stream(const PipeWireServer& pw, std::string_view node_name) {
    auto d = pw.dump();
    if (!d.is_array()) return std::nullopt;
    for (const auto& o : d) {
        // Removed objects come with null info, and some types have none; they cannot be the stream
        // looked for.
        if (!o.contains("info") || !o["info"].is_object()) continue;
        const auto& p = o["info"].value("props", nlohmann::json::object());
        if (p.value("node.name", "") != node_name) continue;
        auto mark = p.find(pipewire::kOwnStreamMark);
        // Compared as JSON text: the number 1234 is written as 1234, while a string would keep its
        // quotes and not match. The mark must therefore reach the server as a number.
        if (mark != p.end() && mark->dump() == std::to_string(::getpid()))
            return o.value("id", std::uint32_t{0});
    }
    return std::nullopt;
}

TEST_F(RealServer, SpeakerTestPlaysOnTheNamedOutputWithoutFileOrGraphChange) {
    audio_runtime::RealAudioRuntime runtime;
    auto caps = runtime.capabilities();
    EXPECT_TRUE(caps.channel_test && caps.microphone_meter);
    EXPECT_FALSE(caps.balance || caps.mono);
    EXPECT_FALSE(runtime.set_balance(0.5f).has_value());
    EXPECT_FALSE(runtime.start_mono().has_value());

    // Has to be set before the test is started, because a child process takes over the environment
    // as it is at that moment.
    FreshTmpDir tmp;
    ASSERT_TRUE(tmp.made());
    auto other = pw_.add_null_node("vyrn-test-other", "Audio/Sink");
    ASSERT_TRUE(other.has_value());
    // Read after the second output was added, so that from here on a changed signature can come
    // only from streams.
    const auto before = audio::enumerate().topology_signature();
    {
        auto test = runtime.start_channel_test("vyrn-test-other", true);  // not the default output
        ASSERT_TRUE(test.has_value()) << test.error();
        EXPECT_TRUE((*test)->is_running());
        // The tone's stream feeds the output named.
        EXPECT_TRUE(eventually([&] {
            auto links = pw_.run({"pw-link", "-l"});
            return links.ok() && links.out.find(
                                     "vyrn-test-other:playback_FL\n  |<- "
                                     "vyrn-settings-speaker-test:output_FL") != std::string::npos;
        })) << pw_.run({"pw-link", "-l"}).out;
        // The stream is shown to be on the server before the graph is read. Without this, its
        // absence below could just mean that it had not appeared yet.
        ASSERT_TRUE(own_stream(pw_, "vyrn-settings-speaker-test").has_value());
        // ... but the graph this process reads does not change: the Sound pane keeps its test.
        AudioGraph during = audio::enumerate();
        EXPECT_EQ(during.topology_signature(), before);
        EXPECT_EQ(stream_named(during.playback_streams, "Speaker test"), nullptr);
        // Another program's stream still shows.
        auto player = pw_.start_playback_stream("vyrn-test-player", "Vyrn Player");
        ASSERT_TRUE(player.has_value());
        AudioGraph with_player = audio::enumerate();
        const auto* p = stream_named(with_player.playback_streams, "Vyrn Player");
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->id, *player);
        // The counter-check: the signature still reacts to streams, so its staying the same for
        // the tone was not for lack of looking.
        EXPECT_NE(with_player.topology_signature(), before);
        EXPECT_EQ(tmp.entries(), "");
    }
    // Dropping the handle stops the tone.
    EXPECT_TRUE(eventually([&] { return !own_stream(pw_, "vyrn-settings-speaker-test"); }));

    // Left alone, the test ends by itself.
    auto test = runtime.start_channel_test("vyrn-test-other", false);
    ASSERT_TRUE(test.has_value()) << test.error();
    // The limit is the length of the tone plus 3 seconds for pw-cat to start and to finish.
    EXPECT_TRUE(eventually([&] { return !(*test)->is_running(); },
                           audio_runtime::kChannelTestDuration + std::chrono::seconds(3)));
    EXPECT_TRUE(eventually([&] { return !own_stream(pw_, "vyrn-settings-speaker-test"); }));
    EXPECT_EQ(tmp.entries(), "");

    auto unknown = runtime.start_channel_test("no.such.output", true);
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error(), "audio output no.such.output is not available");
}

TEST_F(RealServer, MicrophoneMeterReadsThroughAPipeForItsDuration) {
    audio_runtime::RealAudioRuntime runtime;
    FreshTmpDir tmp;
    ASSERT_TRUE(tmp.made());
    const auto before = audio::enumerate().topology_signature();
    const auto duration = std::chrono::milliseconds(2500);
    // The clock starts before the meter does, so the time measured at the end covers the meter's
    // whole run plus its start.
    const auto started = std::chrono::steady_clock::now();
    auto meter = runtime.start_microphone_meter(PipeWireServer::kSourceName, duration);
    ASSERT_TRUE(meter.has_value()) << meter.error();
    EXPECT_TRUE((*meter)->is_running());
    EXPECT_TRUE(
        eventually([&] { return own_stream(pw_, "vyrn-settings-input-level").has_value(); }));
    AudioGraph during = audio::enumerate();
    // The wait above found the meter's stream on the server, so an unchanged signature means that
    // the graph left it out.
    EXPECT_EQ(during.topology_signature(), before);
    EXPECT_EQ(stream_named(during.recording_streams, "Input level"), nullptr);
    auto recorder = pw_.start_recording_stream("vyrn-test-recorder", "Vyrn Recorder");
    ASSERT_TRUE(recorder.has_value());
    EXPECT_NE(stream_named(audio::enumerate().recording_streams, "Vyrn Recorder"), nullptr);
    // Just the range is checked, as nothing is played into this input.
    const float level = (*meter)->level();
    EXPECT_GE(level, 0.0f);
    EXPECT_LE(level, 1.0f);
    EXPECT_EQ(tmp.entries(), "");

    // It runs for the whole duration it was given, then ends by itself.
    EXPECT_TRUE(
        eventually([&] { return !(*meter)->is_running(); }, duration + std::chrono::seconds(3)));
    // Ending before the 2500 ms are over would mean that the recording broke off and did not run
    // its course.
    EXPECT_GE(std::chrono::steady_clock::now() - started, duration);
    EXPECT_EQ((*meter)->level(), 0.0f);
    EXPECT_TRUE(eventually([&] { return !own_stream(pw_, "vyrn-settings-input-level"); }));
    EXPECT_EQ(tmp.entries(), "");

    EXPECT_FALSE(
        runtime.start_microphone_meter("no.such.input", std::chrono::seconds(1)).has_value());
    // A meter with no time to run is refused when it is started; it does not begin and end at
    // once.
    EXPECT_FALSE(
        runtime.start_microphone_meter(PipeWireServer::kSourceName, std::chrono::milliseconds(0))
            .has_value());
}

TEST_F(RealServer, MicrophoneMeterHearsTheInputAndStopsWhenDropped) {
    audio_runtime::RealAudioRuntime runtime;
    // A virtual null input passes on what is played into it: a steady tone.
    ASSERT_TRUE(pw_.add_null_node("vyrn-test-mic", "Audio/Source/Virtual").has_value());
    // The expected peak is about 50 / 128 = 0.39, so the limit of 0.2 below leaves room for losses
    // in mixing while still being far from silence.
    ASSERT_TRUE(pw_.start_tone_into("vyrn-test-mic").has_value())
        << "could not feed a tone into the input";
    {
        // 30 s is much longer than the 5 s that eventually() waits by default, so the stream's
        // going within that time must come from dropping the handle.
        auto meter = runtime.start_microphone_meter("vyrn-test-mic", std::chrono::seconds(30));
        ASSERT_TRUE(meter.has_value()) << meter.error();
        // The tone peaks near 50/128 of full scale in the 8-bit file, mixed down to one channel.
        EXPECT_TRUE(eventually([&] { return (*meter)->level() > 0.2f; }))
            << "level stayed at " << (*meter)->level();
        EXPECT_LE((*meter)->level(), 1.0f);
        EXPECT_TRUE((*meter)->is_running());
    }
    // Dropping the handle ends pw-cat long before the 30 s it was given.
    EXPECT_TRUE(eventually([&] { return !own_stream(pw_, "vyrn-settings-input-level"); }));
}

TEST_F(RealServer, StoppedServerGivesEmptyGraphAndErrors) {
    // The environment still points to this server's directory, so the calls below look for a
    // server that has gone. Its sink id is used as one that was good until now.
    pw_.stop();
    auto start = std::chrono::steady_clock::now();
    AudioGraph g = audio::enumerate();
    EXPECT_TRUE(g.sinks.empty() && g.sources.empty() && g.playback_streams.empty());
    auto r = control_.set_node_volume(pw_.sink_id(), 0.3f);
    ASSERT_FALSE(r.has_value());
    // The error names wpctl, the tool that sets a volume.
    EXPECT_NE(r.error().find("wpctl"), std::string::npos) << r.error();
    EXPECT_FALSE(control_.set_default_sink(pw_.sink_id()).has_value());
    // The three calls together must take less than the bound of a single command, which shows that
    // a missing server is reported at once and not after a timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::seconds(pipewire::kCommandBoundSecs));
}

}  // namespace
}  // namespace media
