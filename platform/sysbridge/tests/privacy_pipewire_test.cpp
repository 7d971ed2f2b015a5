// Camera and microphone use read from PipeWire: the graph's reading from pw-dump output, the
// kernel's list of video devices, and a private PipeWire server where a recording comes and
// goes.

#include <gtest/gtest.h>

#include <backends/testing/process.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <media/testing/pipewire_server.hpp>
#include <string>
#include <sysbridge/privacy.hpp>
#include <thread>

namespace {
namespace privacy_pipewire_test {

namespace fs = std::filesystem;
using sysbridge::privacy::PrivacyUse;

// A node as pw-dump lists it.
std::string node(int id, const std::string& props, const std::string& params = "{}") {
    // The props and params are pasted in as they are, so callers must pass valid JSON objects.
    return R"({"id":)" + std::to_string(id) +
           R"(,"type":"PipeWire:Interface:Node","info":{"props":)" + props + R"(,"params":)" +
           params + "}}";
}

// The output holds only the bracket before the first object, so a size above 1 means that a comma
// is due. Two objects give [a,b] and an empty list gives [].
std::string dump(const std::vector<std::string>& objects) {
    std::string out = "[";
    for (const auto& o : objects) out += (out.size() > 1 ? "," : "") + o;
    return out + "]";
}

// Two defaults that disagree: the configured source is usb, the running one builtin. The running
// one's value is a string that itself contains JSON, so it has to be parsed a second time to get
// the name.
const std::string kDefaultIsBuiltin =
    R"({"id":40,"type":"PipeWire:Interface:Metadata","props":{"metadata.name":"default"},)"
    R"("metadata":[{"subject":0,"key":"default.configured.audio.source","value":{"name":"usb"}},)"
    R"({"subject":0,"key":"default.audio.source","type":"Spa:String:JSON",)"
    R"("value":"{\"name\":\"builtin\"}"}]})";

TEST(PrivacyFromPipeWire, TheGraphsSourcesCamerasAndCaptureStreams) {
    const std::string usb = node(50, R"({"media.class":"Audio/Source","node.name":"usb"})",
                                 R"({"Props":[{"mute":false}]})");
    // The mute flag sits in the second Props entry, after one with only a volume, so reading just
    // the first entry would miss it.
    const std::string builtin = node(51, R"({"media.class":"Audio/Source","node.name":"builtin"})",
                                     R"({"Props":[{"volume":1.0},{"mute":true}]})");
    const std::string virtual_source =
        node(52, R"({"media.class":"Audio/Source/Virtual","node.name":"loop"})");
    const std::string camera = node(53, R"({"media.class":"Video/Source","node.name":"cam"})");
    const std::string call =
        node(60, R"({"media.class":"Stream/Input/Audio","application.name":"Meeting Room"})");
    const std::string call_again =
        node(61, R"({"media.class":"Stream/Input/Audio","application.name":"Meeting Room"})");
    const std::string video_call =
        node(62, R"({"media.class":"Stream/Input/Video","application.name":"Meeting Room"})");
    // This stream captures audio like the calls do; only its stream.monitor property tells it
    // apart.
    const std::string meter = node(
        63,
        R"({"media.class":"Stream/Input/Audio","application.name":"Mixer","stream.monitor":"true"})");
    // Without an application.name the use is listed under the process binary, here arecord.
    const std::string unnamed =
        node(64, R"({"media.class":"Stream/Input/Audio","application.process.binary":"arecord"})");
    const std::string playback =
        node(65, R"({"media.class":"Stream/Output/Audio","application.name":"Player"})");

    // For mute, 0 is on, 1 is muted and 2 means there is no microphone to report. In a use, kind 0
    // is the microphone and 1 the camera.
    struct Case {
        const char* what;
        std::vector<std::string> objects;
        bool camera;
        std::uint8_t mute;
        std::vector<PrivacyUse> uses;
    };
    // In the default-source case usb is both listed first and configured, yet unmuted. Only
    // following the running default to builtin gives 1; either wrong choice would give 0. In the
    // last case two audio streams of Meeting Room merge into one use, while its video stream stays
    // separate.
    const std::vector<Case> cases = {
        {"an empty graph", {}, false, 2, {}},
        {"a virtual source is no microphone", {virtual_source, playback}, false, 2, {}},
        {"the default source's mute, the running default over the configured one",
         {kDefaultIsBuiltin, usb, builtin},
         false,
         1,
         {}},
        {"without a default, the first source", {usb, builtin}, false, 0, {}},
        {"uses once per application and kind; a speaker monitor is no microphone use",
         {usb, camera, call, call_again, video_call, meter, unnamed, playback},
         true,
         0,
         {{"Meeting Room", 0}, {"Meeting Room", 1}, {"arecord", 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto s = sysbridge::privacy::status_from_dump(dump(c.objects));
        ASSERT_TRUE(s.has_value()) << s.error();
        EXPECT_EQ(s->camera_present, c.camera);
        EXPECT_EQ(s->microphone_mute, c.mute);
        EXPECT_EQ(s->active_uses, c.uses);
        // These dumps say nothing about hardware switches, so both stay at 0 in every case.
        EXPECT_EQ(s->camera_switch, 0);
        EXPECT_EQ(s->microphone_switch, 0);
        EXPECT_FALSE(s->unavailable);
    }
    // Truncated text fails, and so does {}, which is valid JSON but not the list that a dump has
    // to be.
    for (const char* bad : {"", "{}", "[1,", "not json"})
        EXPECT_FALSE(sysbridge::privacy::status_from_dump(bad).has_value()) << bad;
}

TEST(PrivacyFromPipeWire, ACaptureDeviceIsTheFirstNodeOfAVideoDevice) {
    auto dir = backends::testing::make_private_dir("vyrn-v4l");
    ASSERT_TRUE(dir);
    // Builds one device folder the way the kernel lays it out: a directory named after the node,
    // with its number in an index file.
    auto entry = [&](const std::string& name, const std::string& index) {
        fs::create_directories(*dir / name);
        std::ofstream(*dir / name / "index") << index << "\n";
    };
    EXPECT_FALSE(sysbridge::privacy::video_capture_device(*dir / "absent"));
    EXPECT_FALSE(sysbridge::privacy::video_capture_device(*dir));
    entry("video1", "1");  // a camera's metadata node
    entry("v4l-subdev0", "0");
    // Neither entry is enough: video1 has the right name but index 1, and v4l-subdev0 has index 0
    // but the wrong name. Both conditions must hold for the same entry, as with video0 below.
    EXPECT_FALSE(sysbridge::privacy::video_capture_device(*dir));
    entry("video0", "0");
    EXPECT_TRUE(sysbridge::privacy::video_capture_device(*dir));
    fs::remove_all(*dir);
}

// The first status that satisfies `ok`, read again until it does (or 10 s passed).
template <class Ok>
sysbridge::privacy::PrivacyStatus status_until(const fs::path& no_video, Ok ok) {
    // One read always happens before the clock is consulted. On a timeout the last status is
    // returned as it is, so the caller's own expectation fails and shows what was there.
    auto s = sysbridge::privacy::get_privacy_status(no_video);
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         !ok(s) && std::chrono::steady_clock::now() < end;
         s = sysbridge::privacy::get_privacy_status(no_video))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return s;
}

TEST(PrivacyFromPipeWire, ARecordingOnTheServerIsAnActiveUseUntilItEnds) {
    // Declared before env and therefore destroyed after it, so the server outlives the environment
    // that refers to it.
    media::testing::PipeWireServer pw;
    if (!pw.available()) GTEST_SKIP() << pw.reason();
    auto env = pw.use();
    // Both variables are given no value, so that settings from the surrounding shell do not carry
    // over into this test.
    env.set("VYRN_PRIVACY_BACKEND", std::nullopt).set("VYRN_DEVICE_STATE", std::nullopt);
    // Nothing creates this path, so a real camera on the machine running the test cannot change
    // the result.
    const fs::path no_video = pw.runtime_dir() / "no-video";

    auto s = sysbridge::privacy::get_privacy_status(no_video);
    ASSERT_FALSE(s.unavailable) << *s.unavailable;
    EXPECT_EQ(s.microphone_mute, 0);  // the server's null source is a microphone, not muted
    EXPECT_FALSE(s.camera_present);
    EXPECT_TRUE(s.active_uses.empty());

    ASSERT_TRUE(pw.start_recording_stream("vyrn-privacy-rec", "Voice Memo"));
    const PrivacyUse memo{"Voice Memo", 0};
    // The stream may show up in the graph some time after the start call returns, so the status is
    // polled; the same goes for its removal below.
    s = status_until(no_video, [&](const auto& st) { return !st.active_uses.empty(); });
    EXPECT_EQ(s.active_uses, std::vector<PrivacyUse>{memo});

    ASSERT_TRUE(pw.stop_recording_stream("vyrn-privacy-rec"));
    s = status_until(no_video, [&](const auto& st) { return st.active_uses.empty(); });
    EXPECT_TRUE(s.active_uses.empty());
    EXPECT_FALSE(s.unavailable);
}

}  // namespace privacy_pipewire_test
}  // namespace
