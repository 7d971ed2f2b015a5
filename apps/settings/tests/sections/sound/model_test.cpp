// The Sound model without a window: the wpctl adapter, construction, the rules, handed-over
// operations and their outcomes, and calls that hang or answer late.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sections/sound/test_env.h"
#include "vyrn_ui/widget/control.h"

namespace {

using namespace sound_test;
using vyrn_ui::widget::control_doc::write_bool;
using vyrn_ui::widget::control_doc::write_f64;
using vyrn_ui::widget::control_doc::write_string;

class SoundModel : public SoundFakes {};

// ---- wpctl status ------------------------------------------------------------------------------

TEST(WpctlStatus, ParsesCapturedListings) {
    struct Case {
        const char* file;
        std::vector<AudioDeviceEntry> sinks;
        std::vector<AudioDeviceEntry> sources;
    };
    const Case cases[] = {
        {"wpctl_status_null_devices.txt", {{"Test Sink", 36, true}}, {{"Test Source", 41, true}}},
        // Before the session manager picked defaults, nothing is marked.
        {"wpctl_status_no_session_manager.txt",
         {{"Test Sink", 31, false}},
         {{"Test Source", 32, false}}},
        // Volume notes (also "MUTED") are cut; a non-default device between defaults keeps its
        // order.
        {"wpctl_status_three_sinks.txt",
         {{"Built-in Audio Analog Stereo", 36, false},
          {"HDMI / DisplayPort 1 Output", 41, true},
          {"USB Headset Mono", 51, false}},
         {{"Built-in Audio Analog Stereo", 46, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string text = fixture(c.file);
        ASSERT_FALSE(text.empty());
        const auto dir = parse_wpctl_status(text);
        EXPECT_EQ(dir.sinks, c.sinks);
        EXPECT_EQ(dir.sources, c.sources);
    }
}

TEST(WpctlStatus, BlocksEndAtHeadingsAndOddLinesAreSkipped) {
    const std::string text =
        "Audio\n"
        " ├─ Sinks:\n"
        " │  *   47. Built-in Audio Analog Stereo        [vol: 0.40]\n"
        " │      x1. Not a number                        [vol: 1.00]\n"
        " │      no dot here\n"
        " │      48. Second [HDMI] Output                [vol: 1.00]\n"
        " │  \n"
        " ├─ Sink endpoints:\n"
        " │      49. An endpoint, not a sink\n"
        " ├─ Sources:\n"
        " │  *   50. Microphone\n"
        " └─ Streams:\n"
        "        51. Firefox\n"
        "Video\n"
        " ├─ Sources:\n"
        " │  *   61. Integrated Camera (V4L2)\n"
        "Settings\n"
        " └─ Default Configured Node Names:\n"
        "         0. Audio/Sink    alsa_output.pci-0000_00_1f.3.analog-stereo\n";
    const auto dir = parse_wpctl_status(text);
    EXPECT_EQ(dir.sinks, (std::vector<AudioDeviceEntry>{{"Built-in Audio Analog Stereo", 47, true},
                                                        {"Second [HDMI] Output", 48, false}}));
    // The camera of the Video section is no audio input.
    EXPECT_EQ(dir.sources, (std::vector<AudioDeviceEntry>{{"Microphone", 50, true}}));
    EXPECT_EQ(dir.default_output_label(), "Built-in Audio Analog Stereo");
    EXPECT_EQ(parse_wpctl_status("").sinks.size(), 0u);
}

TEST(WpctlAdapter, LevelTextsBothWays) {
    struct Out {
        float percent;
        const char* text;
    };
    for (auto [p, t] : {Out{150.0f, "1.00"}, Out{45.678f, "0.46"}, Out{45.0f, "0.45"},
                        Out{-3.0f, "0.00"}, Out{100.0f, "1.00"}})
        EXPECT_EQ(wpctl_level_argument(p), t) << p;
    struct In {
        const char* output;
        float level;
    };
    for (auto [o, l] : {In{"Volume: 1.40\n", 1.0f}, In{"Volume: 0.35 [MUTED]\n", 0.35f},
                        In{"Volume: loud\n", 0.75f}, In{"", 0.75f}, In{"no colon at all\n", 0.75f},
                        In{"Volume:\n", 0.75f}, In{"Volume: 0.20\nVolume: 0.90\n", 0.2f}})
        EXPECT_FLOAT_EQ(parse_input_level(o), l) << o;
}

// A wpctl of our own on PATH: it writes its arguments to a file and behaves as WPCTL_MODE says.
class WpctlCommand : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/sound-wpctl-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        const char* path = std::getenv("PATH");
        saved_path_ = path ? path : "";
        ::setenv("PATH", (dir_.string() + ":/usr/bin:/bin").c_str(), 1);
    }
    void TearDown() override {
        ::setenv("PATH", saved_path_.c_str(), 1);
        fs::remove_all(dir_);
    }
    void script(const std::string& body) {
        const fs::path p = dir_ / "wpctl";
        std::ofstream(p) << "#!/bin/sh\necho \"$@\" > " << (dir_ / "args").string() << "\n"
                         << body << "\n";
        fs::permissions(p, fs::perms::owner_all);
    }
    std::string args() {
        std::ifstream in(dir_ / "args");
        std::string line;
        std::getline(in, line);
        return line;
    }
    fs::path dir_;
    std::string saved_path_;
};

TEST_F(WpctlCommand, ArgumentsExitStatusesAndACommandThatHangs) {
    script("exit 0");
    EXPECT_TRUE(WpctlInputLevel().set_input_level(45.678f).has_value());
    EXPECT_EQ(args(), "set-volume @DEFAULT_AUDIO_SOURCE@ 0.46");
    EXPECT_TRUE(WpctlDefaultDevice().set_default(47).has_value());
    EXPECT_EQ(args(), "set-default 47");

    script("exit 1");
    auto r = run_wpctl({"set-default", "1"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "");

    script("printf '  Object not found \\n' >&2; exit 2");
    r = run_wpctl({"set-default", "9"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Object not found");

    script("printf 'Volume: 0.62\\n'");
    EXPECT_FLOAT_EQ(read_default_input_level(), 0.62f);
    EXPECT_EQ(args(), "get-volume @DEFAULT_AUDIO_SOURCE@");
    EXPECT_EQ(query_wpctl({"status"}), "Volume: 0.62\n");

    script("exec sleep 30");
    r = run_wpctl({"set-default", "1"}, 1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "wpctl control failed: timed out after 1 s; the command was stopped");
    EXPECT_FLOAT_EQ(read_default_input_level(1), kFallbackInputLevel);

    fs::remove(dir_ / "wpctl");
    ::setenv("PATH", dir_.c_str(), 1);
    r = run_wpctl({"status"});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("wpctl control failed: ")) << r.error();
}

// ---- Construction
// --------------------------------------------------------------------------------

TEST_F(SoundModel, ConstructionReadsStateSettingsAndPreferredDevices) {
    // A preferred output that is not present changes nothing.
    write_settings(audio_settings(R"("output_device":"Gone Speaker","balance":1.7)"));
    {
        auto m = model();
        EXPECT_EQ(m->current_output_label(), "Speakers");
        EXPECT_EQ(m->current_input_label(), "Internal Microphone");
        EXPECT_FLOAT_EQ(m->applied_balance(), 1.0f);
        EXPECT_FLOAT_EQ(m->applied_volume(), 0.3f);
        EXPECT_FLOAT_EQ(m->applied_input_level(), 0.35f);
        EXPECT_EQ(log->take(), std::vector<std::string>{});
    }
    // A present one is made the default, and the snapshot marks it.
    write_settings(audio_settings(R"("output_device":"HDMI","input_device":"Yeti")"));
    {
        auto m = model();
        EXPECT_EQ(log->take(), (std::vector<std::string>{"default_sink 53", "default_source 61"}));
        EXPECT_EQ(m->current_output_label(), "HDMI");
        EXPECT_EQ(m->current_input_label(), "Yeti");
        EXPECT_EQ(m->graph().default_sink()->id, 53u);
    }
    // The input level probe: clamped, or 0.75 when unreadable.
    for (auto [out, level] : {std::pair<std::optional<std::string>, float>{"Volume: 1.40", 1.0f},
                              {"Volume: loud", 0.75f},
                              {std::nullopt, 0.75f}}) {
        get_volume_output = out;
        EXPECT_FLOAT_EQ(model()->applied_input_level(), level);
    }
}

TEST_F(SoundModel, EmptyGraphFallsBackToTheWpctlListing) {
    enumerator->set(AudioGraph{});
    status_output = fixture("wpctl_status_three_sinks.txt");
    auto m = model();
    ASSERT_EQ(m->directory().sinks.size(), 3u);
    EXPECT_EQ(m->current_output_label(), "HDMI / DisplayPort 1 Output");
}

TEST_F(SoundModel, WithoutWpctlTheGraphSetsLevelAndDefaults) {
    get_volume_output.reset();
    auto p = platform();
    p.input_level.reset();
    p.default_device.reset();
    auto m = model(std::move(p));
    write_f64(controls, "audio.input_volume", 0.75);
    sync(*m);  // initial values first
    write_f64(controls, "audio.input_volume", 0.5);
    write_string(controls, "audio.output_device", "HDMI");
    sync(*m);
    // The level goes to the default source's volume; the default to the sink with that id.
    EXPECT_EQ(log->take(), (std::vector<std::string>{"volume 60 0.5", "default_sink 53"}));
    EXPECT_EQ(m->current_output_label(), "HDMI");
}

// ---- Synchronisation rules
// --------------------------------------------------------------------------

TEST_F(SoundModel, VolumeRuleThresholdRoundingAndHandOver) {
    struct Case {
        const char* name;
        double value;
        std::vector<std::string> calls;
        const char* outcome;
    };
    const Case cases[] = {
        {"half", 0.5, {"set_volume 50"}, "Succeeded: Output volume set to 50%."},
        {"rounds half away from zero",
         0.125,
         {"set_volume 12.5"},
         "Succeeded: Output volume set to 13%."},
        {"rounds down", 0.124, {"set_volume 12.4"}, "Succeeded: Output volume set to 12%."},
        {"within the threshold", 0.3005, {}, "Succeeded: Output volume is already 30%."},
        {"just beyond it", 0.302, {"set_volume 30.2"}, "Succeeded: Output volume set to 30%."},
        {"not exact in 32 bits", 0.1, {"set_volume 10"}, "Succeeded: Output volume set to 10%."},
        {"top", 1.0, {"set_volume 100"}, "Succeeded: Output volume set to 100%."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        status.publish(DeviceLocalStatus{DeviceLocalStatus::Idle{}});
        controls = crdt::Document();
        auto m = attached();
        sync(*m);
        log->take();
        const A op = A::SetOutputVolume{c.value};
        const auto s = hand(*m, op);
        EXPECT_EQ(log->take(), c.calls);
        EXPECT_EQ(outcome_text(s), c.outcome);
        // Reported under the key the shell runs it under, not one rebuilt from the 32-bit reading.
        EXPECT_EQ(outcome_key(s), operation_status_key("settings.audio-operation", op));
        EXPECT_FALSE(inbox.get().has_value());  // taken
    }
    // Why the handed-over operation itself must be matched: 0.1 re-read as a 32-bit float writes
    // another key than the one the shell published.
    EXPECT_NE(
        operation_status_key("settings.audio-operation", A(A::SetOutputVolume{double(float(0.1))})),
        operation_status_key("settings.audio-operation", A(A::SetOutputVolume{0.1})));
}

TEST_F(SoundModel, PaneWithoutCellsAppliesChangesBeyondTheThreshold) {
    auto m = model();
    sync(*m);
    log->take();
    write_f64(controls, "audio.volume", 0.3005);
    sync(*m);
    EXPECT_EQ(log->take(), std::vector<std::string>{});
    write_f64(controls, "audio.volume", 0.302);
    sync(*m);
    EXPECT_EQ(log->take(), std::vector<std::string>{"set_volume 30.2"});
    EXPECT_FLOAT_EQ(m->applied_volume(), 0.302f);
    // Its own cell stays Idle: nothing is reported anywhere.
    EXPECT_EQ(outcome_text(status.get()), "Idle");
}

TEST_F(SoundModel, LevelRulesShareTheThresholdAndThePercentage) {
    struct Case {
        std::string control;
        float applied;
        std::vector<std::string> call;  // for a change of 0.002
        std::string text;               // the report of a change to 0.125
    };
    const std::vector<Case> cases = {
        {"audio.volume", 0.3f, {"set_volume 30.2"}, "Output volume set to 13%."},
        {"audio.input_volume", 0.35f, {"input 35.2"}, "Input level set to 13%."},
        {"audio.balance", 0.5f, {}, "Output balance set to 13%."},
        {stream_volume_control_id(80), 0.9f, {"volume 80 0.902"}, "Audio stream volume changed."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.control);
        controls = crdt::Document();
        auto m = model();
        m->attach_status(status);
        sync(*m);
        log->take();
        // Within 0.001 of the applied value: nothing happens.
        write_f64(controls, c.control, double(c.applied) + 0.0005);
        sync(*m);
        EXPECT_EQ(log->take(), std::vector<std::string>{});
        // Beyond it: applied without any operation, and nothing is reported.
        write_f64(controls, c.control, double(c.applied) + 0.002);
        sync(*m);
        EXPECT_EQ(log->take(), c.call);
        EXPECT_EQ(outcome_text(status.get()), "Idle");
        // As an operation's change, with the percentage rounded half away from zero.
        m->attach_inbox(inbox);
        const AudioOperation op = c.control == "audio.volume"         ? A(A::SetOutputVolume{0.125})
                                  : c.control == "audio.input_volume" ? A(A::SetInputVolume{0.125})
                                  : c.control == "audio.balance"      ? A(A::SetBalance{0.125})
                                                                 : A(A::SetStreamVolume{80, 0.125});
        EXPECT_EQ(outcome_text(hand(*m, op)), "Succeeded: " + c.text);
        status.publish(DeviceLocalStatus{DeviceLocalStatus::Idle{}});
    }
}

TEST_F(SoundModel, APersonsChangeAppliesWithoutAnOperationButATriggerDoesNot) {
    // Status attached, no inbox: the changes come from the controls alone.
    auto m = model();
    m->attach_status(status);
    sync(*m);
    log->take();
    // Nothing runs: the change applies and stays; nobody waits for an outcome.
    write_f64(controls, "audio.volume", 0.8);
    sync(*m);
    EXPECT_EQ(log->take(), std::vector<std::string>{"set_volume 80"});
    EXPECT_FLOAT_EQ(m->applied_volume(), 0.8f);
    EXPECT_DOUBLE_EQ(*doc_f64(controls, crdt::ROOT, "audio.volume"), 0.8);
    EXPECT_EQ(outcome_text(status.get()), "Idle");

    // The operation of exactly this change runs: it gets the outcome.
    write_bool(controls, "audio.muted", true);
    const std::string key =
        operation_status_key("settings.audio-operation", A(A::SetOutputMuted{true}));
    status.publish(DeviceLocalStatus{DeviceLocalStatus::Running{key}});
    sync(*m);
    EXPECT_EQ(log->take(), std::vector<std::string>{"set_mute true"});
    EXPECT_EQ(outcome_text(status.get()), "Succeeded: Output muted.");

    // Another operation runs: the change applies, that operation's outcome is left alone.
    const DeviceLocalStatus other{
        DeviceLocalStatus::Running{"settings.audio-operation:\"ToggleDiagnostics\""}};
    status.publish(other);
    write_f64(controls, stream_volume_control_id(80), 0.2);
    sync(*m);
    EXPECT_EQ(log->take(), std::vector<std::string>{"volume 80 0.2"});
    EXPECT_EQ(m->applied_stream_volume(80), 0.2);
    EXPECT_EQ(status.get(), other);

    // A trigger acts only as an operation: the press that wrote it started one of its own.
    status.publish(DeviceLocalStatus{DeviceLocalStatus::Idle{}});
    write_bool(controls, "audio.advanced", true);
    sync(*m);
    EXPECT_FALSE(m->diagnostics_shown());
    EXPECT_EQ(doc_bool(controls, crdt::ROOT, "audio.advanced"), false);
}

// ---- Handed-over operations
// ---------------------------------------------------------------------------

TEST_F(SoundModel, EveryOperationEndsWithItsOutcome) {
    struct Case {
        AudioOperation op;
        std::vector<std::string> calls;
        std::string outcome;
    };
    const std::vector<Case> cases = {
        {A::SetOutputVolume{0.5}, {"set_volume 50"}, "Succeeded: Output volume set to 50%."},
        {A::SetOutputVolume{0.3}, {}, "Succeeded: Output volume is already 30%."},
        {A::SetOutputMuted{true}, {"set_mute true"}, "Succeeded: Output muted."},
        {A::SetOutputMuted{false}, {}, "Succeeded: Output is already unmuted."},
        {A::SetInputVolume{0.45}, {"input 45"}, "Succeeded: Input level set to 45%."},
        {A::SetInputVolume{0.35}, {}, "Succeeded: Input level is already 35%."},
        {A::SetBalance{0.25}, {}, "Succeeded: Output balance set to 25%."},
        {A::SetBalance{0.5}, {}, "Succeeded: Output balance is already 50%."},
        {A::SetMono{true}, {}, "Succeeded: Mono output enabled."},
        {A::SetMono{false}, {}, "Succeeded: Mono output is already disabled."},
        {A::SetDeviceProfile{40, 2}, {"profile 40 2"}, "Succeeded: Audio device profile changed."},
        {A::SetDeviceProfile{40, 1},
         {},
         "Succeeded: Audio device profile is already Analog Stereo Duplex."},
        // The stored graph marks it unavailable; the sound service has the last word.
        {A::SetDeviceProfile{40, 3}, {"profile 40 3"}, "Succeeded: Audio device profile changed."},
        {A::SetDeviceProfile{99, 0},
         {},
         "Failed: Audio device profile could not be changed: audio hardware is no longer "
         "available"},
        {A::RouteStream{80, true, 53}, {"route 80 2"}, "Succeeded: Audio stream route changed."},
        {A::RouteStream{81, true, std::nullopt},
         {"unroute 81"},
         "Succeeded: Audio stream route changed."},
        // Held on the default device, yet pinned there: following the default is a change.
        {A::RouteStream{80, true, std::nullopt},
         {"unroute 80"},
         "Succeeded: Audio stream route changed."},
        {A::RouteStream{99, true, 53},
         {},
         "Failed: Audio stream route could not be changed: audio stream is no longer available"},
        {A::RouteStream{80, true, 77},
         {},
         "Failed: Audio stream route could not be changed: audio route is no longer available"},
        {A::SetStreamVolume{80, 0.5}, {"volume 80 0.5"}, "Succeeded: Audio stream volume changed."},
        {A::SetStreamVolume{80, 0.9}, {}, "Succeeded: Audio stream volume is already 90%."},
        {A::SetStreamVolume{99, 0.5},
         {},
         "Failed: Audio stream volume could not be changed: audio stream is no longer available"},
        {A::SetStreamMuted{82, true}, {"mute 82 true"}, "Succeeded: Audio stream mute changed."},
        {A::SetStreamMuted{82, false}, {}, "Succeeded: Audio stream is already unmuted."},
        {A::ToggleDiagnostics{}, {}, "Succeeded: Speaker diagnostics shown."},
        {A::TestChannel{false},
         {"channel_test speakers-node right"},
         "Succeeded: right speaker test started."},
        {A::TestChannel{true},
         {"channel_test speakers-node left"},
         "Succeeded: left speaker test started."},
        {A::ToggleMicrophoneMeter{},
         {"meter mic-node 8000"},
         "Succeeded: Microphone level test started for eight seconds."},
        {A::SelectOutput{53}, {"default 53"}, "Succeeded: Audio output device changed."},
        {A::SelectOutput{52}, {}, "Succeeded: Audio output device is already Speakers."},
        {A::SelectOutput{99},
         {},
         "Failed: Output device could not be changed: audio output device is no longer available"},
        {A::SelectInput{61}, {"default 61"}, "Succeeded: Audio input device changed."},
        {A::SelectInput{90},
         {},
         "Failed: Input device could not be changed: audio input device is no longer available"},
        {A::RoutePlayback{80, 54}, {"route 80 4"}, "Succeeded: Audio stream route changed."},
        {A::RoutePlayback{81, 53}, {}, "Succeeded: Audio stream route is already HDMI."},
        {A::RouteRecording{82, 61}, {"route 82 3"}, "Succeeded: Audio stream route changed."},
        {A::RouteRecording{82, 99},
         {},
         "Failed: Audio stream route could not be changed: audio input device is no longer "
         "available"},
    };
    for (const auto& c : cases) {
        const std::string key = operation_status_key("settings.audio-operation", c.op);
        SCOPED_TRACE(key);
        status.publish(DeviceLocalStatus{DeviceLocalStatus::Idle{}});
        fs::remove(doc());  // every case starts from the default settings
        controls = crdt::Document();
        auto m = attached();
        sync(*m);
        log->take();
        const auto s = hand(*m, c.op);
        EXPECT_EQ(log->take(), c.calls);
        EXPECT_EQ(outcome_text(s), c.outcome);
        EXPECT_EQ(outcome_key(s), key);
    }
}

TEST_F(SoundModel, BalanceMonoAndDeviceChoicesAreSaved) {
    auto m = attached();
    sync(*m);
    for (const AudioOperation& op : {A(A::SetBalance{0.25}), A(A::SetMono{true}),
                                     A(A::SelectOutput{53}), A(A::SelectInput{61})})
        EXPECT_TRUE(outcome_text(hand(*m, op)).starts_with("Succeeded"))
            << operation_status_key("t", op);
    const Prefs saved = Prefs::load();
    EXPECT_FLOAT_EQ(saved.audio.balance, 0.25f);
    EXPECT_TRUE(saved.audio.mono_output);
    EXPECT_EQ(saved.audio.output_device, "HDMI");
    EXPECT_EQ(saved.audio.input_device, "Yeti");
    EXPECT_EQ(m->status_line(), "Mono output is active for this desktop session.");
    // A new pane makes the saved devices the defaults again.
    log->take();
    auto next = attached();
    EXPECT_EQ(log->take(), (std::vector<std::string>{"default_sink 53", "default_source 61"}));
    EXPECT_EQ(next->current_output_label(), "HDMI");
}

TEST_F(SoundModel, OtherPanesOperationsStayInTheInbox) {
    auto m = attached();
    sync(*m);
    const PaneOperation display{
        sections::displays::DisplayOperation{sections::displays::DisplayOperation::Apply{}}};
    inbox.publish(display);
    sync(*m);
    EXPECT_EQ(inbox.get(), std::optional<PaneOperation>(display));
}

TEST_F(SoundModel, ANewStreamTheStoredGraphDoesNotListYetIsLookedUpAgain) {
    auto m = attached();
    sync(*m);
    AudioGraph g = laptop_graph();
    g.playback_streams.push_back(stream("Music", 90, std::nullopt, std::nullopt, true));
    enumerator->set(g);
    log->take();
    const auto s = hand(*m, A::SetStreamVolume{90, 0.4});
    EXPECT_EQ(log->take(), std::vector<std::string>{"volume 90 0.4"});
    EXPECT_EQ(outcome_text(s), "Succeeded: Audio stream volume changed.");
}

TEST_F(SoundModel, FailuresWriteBackSetTheStatusLineAndReport) {
    faults->by_op = {{"set_volume", "device busy"},   {"set_mute", "no mixer"},
                     {"default", "Object not found"}, {"profile", "card gone"},
                     {"node_volume", "stream gone"},  {"input", "wpctl control failed: x"}};
    struct Case {
        AudioOperation op;
        std::string control;
        std::string outcome;
        std::optional<std::string> status_line;
    };
    const std::vector<Case> cases = {
        {A::SetOutputVolume{0.5}, "audio.volume",
         "Failed: Output volume could not be changed: device busy",
         "Volume could not be changed: device busy"},
        {A::SetOutputMuted{true}, "audio.muted",
         "Failed: Output mute could not be changed: no mixer",
         "Mute could not be changed: no mixer"},
        {A::SetInputVolume{0.9}, "audio.input_volume",
         "Failed: Input level could not be changed: wpctl control failed: x",
         "Input level could not be changed: wpctl control failed: x"},
        {A::SelectOutput{54}, "audio.output_device",
         "Failed: Output device could not be changed: Object not found",
         "Output device could not be changed: Object not found"},
        {A::SetDeviceProfile{40, 0}, device_profile_control_id(40),
         "Failed: Audio device profile could not be changed: card gone",
         "Device profile could not be changed: card gone"},
        {A::SetStreamVolume{81, 0.2}, stream_volume_control_id(81),
         "Failed: Audio stream volume could not be changed: stream gone", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.control);
        status.publish(DeviceLocalStatus{DeviceLocalStatus::Idle{}});
        controls = crdt::Document();
        auto m = attached();
        sync(*m);
        const auto before = doc_scalar(controls, crdt::ROOT, c.control);
        const auto s = hand(*m, c.op);
        EXPECT_EQ(outcome_text(s), c.outcome);
        EXPECT_EQ(m->status_line(), c.status_line);
        // The control shows the applied value again.
        EXPECT_EQ(doc_scalar(controls, crdt::ROOT, c.control), before);
    }
}

TEST_F(SoundModel, SpeakerAndMicrophoneTests) {
    // A one-channel default sink cannot play a per-channel tone.
    AudioGraph mono = laptop_graph();
    mono.sinks[0].channels = 1;
    enumerator->set(mono);
    {
        auto m = attached();
        sync(*m);
        EXPECT_EQ(outcome_text(hand(*m, A::TestChannel{true})),
                  "Failed: Could not test the left speaker: The speaker test needs a stereo "
                  "output");
        EXPECT_EQ(m->status_line(),
                  "Could not test the left speaker: The speaker test needs a stereo output");
    }
    enumerator->set(laptop_graph());
    auto m = attached();
    sync(*m);
    EXPECT_EQ(outcome_text(hand(*m, A::ToggleDiagnostics{})),
              "Succeeded: Speaker diagnostics shown.");
    EXPECT_EQ(outcome_text(hand(*m, A::TestChannel{true})),
              "Succeeded: left speaker test started.");
    EXPECT_EQ(m->status_line(), "Playing a short left-channel tone…");
    // Hiding the diagnostics ends the running test.
    EXPECT_EQ(outcome_text(hand(*m, A::ToggleDiagnostics{})),
              "Succeeded: Speaker diagnostics hidden.");
    EXPECT_FALSE(m->speaker_test_running());
    // A test that ends by itself says so.
    hand(*m, A::TestChannel{false});
    runtime->test->running = false;
    sync(*m);
    EXPECT_EQ(m->status_line(), "Speaker test finished.");

    // The microphone meter: moves of 0.02 or more are shown; a second press stops it.
    EXPECT_EQ(outcome_text(hand(*m, A::ToggleMicrophoneMeter{})),
              "Succeeded: Microphone level test started for eight seconds.");
    runtime->meter->level = 0.01f;
    sync(*m);
    EXPECT_FLOAT_EQ(m->microphone_level(), 0.0f);
    runtime->meter->level = 0.426f;
    sync(*m);
    EXPECT_FLOAT_EQ(m->microphone_level(), 0.426f);
    EXPECT_EQ(outcome_text(hand(*m, A::ToggleMicrophoneMeter{})),
              "Succeeded: Microphone test stopped; no audio was saved.");
    EXPECT_FALSE(m->microphone_meter_running());
    hand(*m, A::ToggleMicrophoneMeter{});
    runtime->meter->running = false;
    sync(*m);
    // The microphone's outcomes are the Input card's; the speaker's line keeps its own.
    EXPECT_EQ(m->input_status_line(), "Microphone test finished; no audio was saved.");
    EXPECT_EQ(m->status_line(), "Speaker test finished.");
}

TEST_F(SoundModel, RefreshReplacesTheGraphOnlyWhenTheTopologyChanges) {
    auto p = platform();
    p.refresh_interval = std::chrono::milliseconds(0);
    auto m = attached(std::move(p));
    sync(*m);
    hand(*m, A::TestChannel{true});
    ASSERT_TRUE(m->speaker_test_running());
    const std::string shape = m->structure_key();

    // Same topology (only a volume moved): the stored graph stays, and so does the shape.
    AudioGraph g = laptop_graph();
    g.playback_streams[0].volume = 0.1f;
    enumerator->set(g);
    for (int i = 0; i < 10; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        sync(*m);
    }
    EXPECT_EQ(m->graph().playback_streams[0].volume, 0.9f);
    EXPECT_TRUE(m->speaker_test_running());
    EXPECT_EQ(m->structure_key(), shape);

    // A stream left and one came: the test stops without a word, the gone stream is forgotten
    // and the new one seeded (no volume reported: 1.0), and the shape changes.
    const auto line = m->status_line();
    g.playback_streams.erase(g.playback_streams.begin() + 1);
    g.playback_streams.push_back(stream("Music", 90, std::nullopt, std::nullopt, true));
    enumerator->set(g);
    ASSERT_TRUE(sync_until(*m, [&] {
        return doc_f64(controls, crdt::ROOT, stream_volume_control_id(90)).has_value();
    }));
    EXPECT_FALSE(m->speaker_test_running());
    EXPECT_EQ(m->status_line(), line);
    EXPECT_EQ(doc_f64(controls, crdt::ROOT, stream_volume_control_id(90)), 1.0);
    EXPECT_EQ(doc_text(controls, crdt::ROOT, stream_route_control_id(90)), "Default");
    EXPECT_FALSE(m->applied_stream_volume(81).has_value());
    EXPECT_NE(m->structure_key(), shape);
}

TEST_F(SoundModel, SeedingShowsDefaultForStreamsOnTheDefaultDevice) {
    auto m = attached();
    sync(*m);
    const auto& d = controls;
    EXPECT_EQ(doc_text(d, crdt::ROOT, stream_route_control_id(80)),
              "Default");  // explicitly on the default sink
    EXPECT_EQ(doc_text(d, crdt::ROOT, stream_route_control_id(81)), "HDMI");
    EXPECT_EQ(doc_f64(d, crdt::ROOT, stream_volume_control_id(81)), 1.0);
    EXPECT_EQ(doc_text(d, crdt::ROOT, stream_route_control_id(82)), "Default");
    EXPECT_EQ(doc_text(d, crdt::ROOT, device_profile_control_id(40)), "Analog Stereo Duplex");
    EXPECT_EQ(doc_text(d, crdt::ROOT, "audio.output_device"), "Speakers");
    EXPECT_EQ(doc_bool(d, crdt::ROOT, "audio.advanced"), false);
}

TEST_F(SoundModel, ProfileLabelOfAnUnavailableProfileIsIgnored) {
    auto m = model();
    sync(*m);
    log->take();
    write_string(controls, device_profile_control_id(40), "Analog Surround 5.1 Output");
    write_string(controls, "audio.output_device", "Nowhere");
    sync(*m);
    EXPECT_EQ(log->take(), std::vector<std::string>{});
    EXPECT_EQ(doc_text(controls, crdt::ROOT, device_profile_control_id(40)),
              "Analog Surround 5.1 Output");
    EXPECT_EQ(doc_text(controls, crdt::ROOT, "audio.output_device"), "Nowhere");
}

// ---- Calls that hang
// -----------------------------------------------------------------------------------

TEST_F(SoundModel, AGivenUpCallThatAnswersLateIsReadBack) {
    struct Case {
        const char* name;
        std::optional<std::string> fault;
        float device_after;  // what the device holds once the call answered
        std::string line;
    };
    const Case cases[] = {
        {"took effect", std::nullopt, 0.6f,
         "Output volume changed after all: the sound service answered late."},
        {"failed", "device gone", 0.3f,
         "Output volume could not be changed: the sound service answered late: device gone"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        controls = crdt::Document();
        status.publish(DeviceLocalStatus{DeviceLocalStatus::Idle{}});
        faults->gate = std::make_shared<Gate>();
        faults->by_op.clear();
        if (c.fault) faults->by_op["set_volume"] = *c.fault;
        auto device = std::make_shared<std::atomic<float>>(0.3f);
        auto p = platform();
        p.call_wait = std::chrono::milliseconds(10);
        p.call_limit = std::chrono::milliseconds(300);
        p.volume_state = [device]() -> std::expected<sysbridge::audio::VolumeState, std::string> {
            return sysbridge::audio::VolumeState{device->load(), false};
        };
        auto m = attached(std::move(p));
        sync(*m);
        const auto s = hand_once(*m, A::SetOutputVolume{0.6});
        // sync came back while set_volume is still inside the sound service.
        {
            std::lock_guard l(faults->gate->mutex);
            EXPECT_FALSE(faults->gate->returned);
        }
        EXPECT_EQ(outcome_text(s), "Running");
        EXPECT_EQ(m->calls_in_flight(), 1u);
        // Until the limit, further syncs leave it running; then it is given up and reported.
        std::this_thread::sleep_for(std::chrono::milliseconds(350));
        sync(*m);
        EXPECT_EQ(outcome_text(status.get()),
                  "Failed: Output volume could not be changed: the sound service did not answer "
                  "within 0.3 s");
        EXPECT_EQ(m->status_line(),
                  "Volume could not be changed: the sound service did not answer within 0.3 s");
        EXPECT_NEAR(*doc_f64(controls, crdt::ROOT, "audio.volume"), 0.3, 1e-6);
        EXPECT_EQ(m->calls_in_flight(), 0u);
        EXPECT_EQ(m->calls_given_up(), 1u);

        // It answers after all: the real state is read back and shown, and the line says so.
        device->store(c.device_after);
        faults->gate->release();
        ASSERT_TRUE(sync_until(*m, [&] { return m->status_line() == c.line; }));
        EXPECT_FLOAT_EQ(m->applied_volume(), c.device_after);
        EXPECT_NEAR(*doc_f64(controls, crdt::ROOT, "audio.volume"), c.device_after, 1e-6);
        EXPECT_EQ(m->calls_given_up(), 0u);
    }
}

TEST_F(SoundModel, AnOperationWaitsForTheCallOutOnItsControl) {
    struct Case {
        double handed;
        std::vector<std::string> calls;
        std::string outcome;
    };
    // The person's drag sent 0.5, which hangs; the road's retried operation arrives meanwhile
    // with the same, last value, or with a newer one.
    const Case cases[] = {
        {0.5, {"set_volume 50"}, "Succeeded: Output volume is already 50%."},
        {0.7, {"set_volume 50", "set_volume 70"}, "Succeeded: Output volume set to 70%."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.handed);
        controls = crdt::Document();
        status.publish(DeviceLocalStatus{DeviceLocalStatus::Idle{}});
        faults->gate = std::make_shared<Gate>();
        auto p = platform();
        p.call_wait = std::chrono::milliseconds(10);
        auto m = attached(std::move(p));
        sync(*m);
        log->take();
        write_f64(controls, "audio.volume", 0.5);
        sync(*m);
        ASSERT_EQ(m->calls_in_flight(), 1u);
        EXPECT_EQ(outcome_text(hand_once(*m, A::SetOutputVolume{c.handed})), "Running");
        faults->gate->release();
        ASSERT_TRUE(sync_until(*m, [&] { return outcome_text(status.get()) != "Running"; }));
        EXPECT_EQ(outcome_text(status.get()), c.outcome);
        EXPECT_EQ(log->take(), c.calls);
        EXPECT_FLOAT_EQ(m->applied_volume(), float(c.handed));
    }
}

TEST_F(SoundModel, ProbesThatAnswerLateAreTakenWithoutHoldingConstruction) {
    auto gate = std::make_shared<Gate>();
    auto p = platform();
    p.probe_wait = std::chrono::milliseconds(30);
    p.wpctl_query = [gate](const std::vector<std::string>& args) -> std::optional<std::string> {
        gate->wait();
        if (args[0] == "status") return std::nullopt;
        return "Volume: 0.62";
    };
    auto m = attached(std::move(p));
    // Built with the stand-in level while wpctl still hangs.
    EXPECT_FLOAT_EQ(m->applied_input_level(), kFallbackInputLevel);
    sync(*m);
    EXPECT_NEAR(*doc_f64(controls, crdt::ROOT, "audio.input_volume"), 0.75, 1e-6);
    gate->release();
    for (int i = 0; i < 200 && m->applied_input_level() == kFallbackInputLevel; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        sync(*m);
    }
    EXPECT_FLOAT_EQ(m->applied_input_level(), 0.62f);
    EXPECT_NEAR(*doc_f64(controls, crdt::ROOT, "audio.input_volume"), 0.62, 1e-6);
}

TEST_F(SoundModel, ALateVolumeReadingNeverUndoesAnAppliedChange) {
    auto gate = std::make_shared<Gate>();
    auto p = platform();
    p.probe_wait = std::chrono::milliseconds(30);
    p.volume_state = [gate]() -> std::expected<sysbridge::audio::VolumeState, std::string> {
        gate->wait();
        return sysbridge::audio::VolumeState{0.62f, true};
    };
    auto m = attached(std::move(p));
    ASSERT_TRUE(m->probes_pending());
    sync(*m);
    // The person sets the volume while the reading is still out; mute stays as it was shown.
    write_f64(controls, "audio.volume", 0.42);
    sync(*m);
    EXPECT_FLOAT_EQ(m->applied_volume(), 0.42f);
    gate->release();
    ASSERT_TRUE(sync_until(*m, [&] { return !m->probes_pending(); }));
    EXPECT_FLOAT_EQ(m->applied_volume(), 0.42f);
    EXPECT_NEAR(*doc_f64(controls, crdt::ROOT, "audio.volume"), 0.42, 1e-6);
    // The mute reading was still the stand-in's to replace.
    EXPECT_TRUE(m->output_muted());
    EXPECT_EQ(doc_bool(controls, crdt::ROOT, "audio.muted"), true);
}

// An operation that arrives while construction's reading is still out (a pane built anew for
// it on a busy machine) is not answered from the stand-in the controls show meanwhile (50 %,
// unmuted, 75 % input): "already" only once the reading shows the asked value, else a call.
TEST_F(SoundModel, AnOperationBeforeTheFirstReadingWaitsForItOrCalls) {
    struct Case {
        const char* name;
        AudioOperation op;
        // What the system holds; nothing: its reading fails.
        std::optional<sysbridge::audio::VolumeState> device;
        std::optional<std::string> input;
        std::string outcome;
        std::vector<std::string> calls;
    };
    using Volume = std::expected<sysbridge::audio::VolumeState, std::string>;
    const sysbridge::audio::VolumeState at45{0.45f, true};
    const sysbridge::audio::VolumeState at50{0.5f, false};
    const Case cases[] = {
        {"volume differs",
         A::SetOutputVolume{0.5},
         at45,
         "Volume: 0.40",
         "Succeeded: Output volume set to 50%.",
         {"set_volume 50"}},
        {"volume as asked",
         A::SetOutputVolume{0.5},
         at50,
         "Volume: 0.40",
         "Succeeded: Output volume is already 50%.",
         {}},
        {"volume unreadable",
         A::SetOutputVolume{0.5},
         std::nullopt,
         std::nullopt,
         "Succeeded: Output volume set to 50%.",
         {"set_volume 50"}},
        {"mute differs",
         A::SetOutputMuted{false},
         at45,
         "Volume: 0.40",
         "Succeeded: Output unmuted.",
         {"set_mute false"}},
        {"mute as asked",
         A::SetOutputMuted{false},
         at50,
         "Volume: 0.40",
         "Succeeded: Output is already unmuted.",
         {}},
        {"input differs",
         A::SetInputVolume{0.75},
         at50,
         "Volume: 0.40",
         "Succeeded: Input level set to 75%.",
         {"input 75"}},
        {"input as asked",
         A::SetInputVolume{0.75},
         at50,
         "Volume: 0.75",
         "Succeeded: Input level is already 75%.",
         {}},
        {"input unreadable",
         A::SetInputVolume{0.75},
         at50,
         std::nullopt,
         "Succeeded: Input level set to 75%.",
         {"input 75"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        controls = crdt::Document();
        status.publish(DeviceLocalStatus{DeviceLocalStatus::Idle{}});
        auto gate = std::make_shared<Gate>();
        auto p = platform();
        p.probe_wait = std::chrono::milliseconds(30);
        p.volume_state = [gate, d = c.device]() -> Volume {
            gate->wait();
            if (!d) return std::unexpected(std::string("no answer"));
            return *d;
        };
        p.wpctl_query = [gate, in = c.input](const std::vector<std::string>& args) {
            gate->wait();
            return args[0] == "status" ? std::nullopt : in;
        };
        auto m = attached(std::move(p));
        ASSERT_TRUE(m->probes_pending());
        sync(*m);
        log->take();
        EXPECT_EQ(outcome_text(hand_once(*m, c.op)), "Running");
        gate->release();
        ASSERT_TRUE(sync_until(*m, [&] { return outcome_text(status.get()) != "Running"; }));
        EXPECT_EQ(outcome_text(status.get()), c.outcome);
        EXPECT_EQ(log->take(), c.calls);
    }
}

// A reading that a person's change crossed (it began before the change's call answered) holds
// the value from before it: the change stays applied and shown.
TEST_F(SoundModel, AReadingACallCrossedDoesNotUndoIt) {
    faults->gate = std::make_shared<Gate>();
    auto reading = std::make_shared<Gate>();
    auto hold = std::make_shared<std::atomic<bool>>(false);
    auto device = std::make_shared<std::atomic<float>>(0.3f);
    auto muted = std::make_shared<std::atomic<bool>>(false);
    auto p = platform();
    p.call_wait = std::chrono::milliseconds(10);
    p.call_limit = std::chrono::milliseconds(300);
    p.volume_state = [=]() -> std::expected<sysbridge::audio::VolumeState, std::string> {
        const sysbridge::audio::VolumeState held{device->load(), muted->load()};
        if (hold->load()) reading->wait();
        return held;
    };
    auto m = attached(std::move(p));
    sync(*m);
    // A change to 60 % is given up, then answers: the read-back begins and takes its time.
    write_f64(controls, "audio.volume", 0.6);
    sync(*m);
    ASSERT_TRUE(sync_until(*m, [&] { return m->calls_given_up() == 1; }));
    device->store(0.6f);
    muted->store(true);
    hold->store(true);
    faults->gate->release();
    ASSERT_TRUE(sync_until(*m, [&] { return m->readings_in_flight() == 1; }));
    // Meanwhile the person sets 70 %, which the sound service takes at once.
    write_f64(controls, "audio.volume", 0.7);
    sync(*m);
    ASSERT_TRUE(sync_until(*m, [&] { return m->calls_in_flight() == 0; }));
    EXPECT_FLOAT_EQ(m->applied_volume(), 0.7f);
    reading->release();
    ASSERT_TRUE(sync_until(*m, [&] { return m->readings_in_flight() == 0; }));
    EXPECT_FLOAT_EQ(m->applied_volume(), 0.7f);
    EXPECT_NEAR(*doc_f64(controls, crdt::ROOT, "audio.volume"), 0.7, 1e-6);
    // The reading's mute crossed no call.
    EXPECT_TRUE(m->output_muted());
    EXPECT_EQ(m->status_line(),
              "Output volume changed after all: the sound service answered late.");
}

// An enumerator whose reading takes what the service holds when it is asked, then waits: the
// next `holds` readings at `first`, every later one at `later` once `hold_later` is set.
struct HeldEnumerator final : media::audio::AudioEnumerator {
    std::shared_ptr<FakeEnumerator> inner;
    Gate first, later;
    std::atomic<int> holds{0};
    std::atomic<bool> hold_later{false};
    std::atomic<bool> entered{false};
    media::audio::AudioGraph enumerate() override {
        auto g = inner->enumerate();
        if (holds.fetch_sub(1) > 0) {
            entered = true;
            first.wait();
        } else if (hold_later) {
            later.wait();
        }
        return g;
    }
};

// A reading of the whole graph that began before a route's call answered still says where the
// stream was: the stream stays where the call put it, and routing it back is a change made with
// a call, never "already". Both readings: the one a followed service's news brings, and an
// unfollowed service's periodic one (which replaces the graph when its topology changed).
TEST_F(SoundModel, AGraphReadingARouteCallCrossedDoesNotPutTheStreamBack) {
    for (const bool followed : {true, false}) {
        SCOPED_TRACE(followed ? "followed" : "periodic");
        enumerator->set(laptop_graph());
        auto held = std::make_shared<HeldEnumerator>();
        held->inner = enumerator;
        auto heard = std::make_shared<std::function<void()>>();
        auto p = platform();
        p.enumerator = held;
        if (followed) {
            p.follow = [heard](std::function<void()> said) -> std::shared_ptr<void> {
                *heard = std::move(said);
                return std::make_shared<int>(0);
            };
        } else {
            p.refresh_interval = std::chrono::milliseconds(0);
        }
        auto m = attached(std::move(p));
        sync(*m);
        // The reading asks while Firefox is on the speakers (and, for the periodic one, while
        // a new stream plays), then takes its time.
        auto seen = laptop_graph();
        if (!followed) seen.playback_streams.push_back(stream("Music", 90, 52, 1.0f, true));
        enumerator->set(seen);
        held->holds = 1;
        if (followed) (*heard)();
        ASSERT_TRUE(sync_until(*m, [&] { return held->entered.load(); }));
        // Meanwhile Firefox goes to HDMI, which the service takes at once.
        auto routed = laptop_graph();
        routed.playback_streams[0].target = 53;
        enumerator->set(routed);
        log->take();
        EXPECT_EQ(outcome_text(hand(*m, A::RoutePlayback{80, 53})),
                  "Succeeded: Audio stream route changed.");
        // The call's own reading back has answered; the late one is still out.
        const std::size_t late = followed ? 1 : 0;
        ASSERT_TRUE(sync_until(*m, [&] { return m->readings_in_flight() == late; }));
        EXPECT_EQ(log->take(), (std::vector<std::string>{"route 80 2"}));
        // The late reading is taken; the ones after it wait, so it is what the graph holds.
        held->hold_later = true;
        held->first.release();
        ASSERT_TRUE(sync_until(*m, [&] {
            return m->readings_in_flight() == 0 &&
                   m->graph().playback_streams.size() == seen.playback_streams.size();
        }));

        EXPECT_EQ(outcome_text(hand(*m, A::RoutePlayback{80, 52})),
                  "Succeeded: Audio stream route changed.");
        EXPECT_EQ(log->take(), (std::vector<std::string>{"route 80 1"}));
        held->later.release();
    }
}

// A followed sound service is read again when it says something changed, all of what the pane
// shows at once, and never on a timer; a burst of news makes one reading, not one each.
TEST_F(SoundModel, AFollowedServiceIsReadWhenItSpeaksAndNotOnATimer) {
    struct Counting final : media::audio::AudioEnumerator {
        std::shared_ptr<FakeEnumerator> inner;
        std::atomic<int> reads{0};
        media::audio::AudioGraph enumerate() override {
            ++reads;
            return inner->enumerate();
        }
    };
    auto counting = std::make_shared<Counting>();
    counting->inner = enumerator;
    auto device = std::make_shared<std::atomic<float>>(0.3f);
    auto heard = std::make_shared<std::function<void()>>();
    auto followed = std::make_shared<std::atomic<bool>>(false);
    auto p = platform();
    p.enumerator = counting;
    // Without following, this would read the graph on every sync.
    p.refresh_interval = std::chrono::milliseconds(0);
    p.volume_state = [device]() -> std::expected<sysbridge::audio::VolumeState, std::string> {
        return sysbridge::audio::VolumeState{device->load(), false};
    };
    p.follow = [heard, followed](std::function<void()> said) -> std::shared_ptr<void> {
        *heard = std::move(said);
        *followed = true;
        // Following ends with the handle.
        return std::shared_ptr<void>(new int(0), [followed](void* handle) {
            delete static_cast<int*>(handle);
            *followed = false;
        });
    };
    auto m = attached(std::move(p));
    ASSERT_TRUE(*followed);
    const int at_start = counting->reads;
    for (int i = 0; i < 20; ++i) {
        sync(*m);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(counting->reads, at_start);
    EXPECT_EQ(m->next_poll(), std::nullopt) << "nothing to wake for while nothing is said";

    // Another program adds an output and turns the volume up; the service says so, often.
    auto g = laptop_graph();
    g.sinks.push_back(node("dac-node", "USB DAC", 55, 5, false));
    enumerator->set(g);
    device->store(0.8f);
    for (int i = 0; i < 10; ++i) (*heard)();
    ASSERT_TRUE(sync_until(*m, [&] {
        return m->applied_volume() == 0.8 && m->directory().sinks.size() == 4 &&
               m->readings_in_flight() == 0;
    }));
    EXPECT_NEAR(*doc_f64(controls, crdt::ROOT, "audio.volume"), 0.8, 1e-6);
    EXPECT_EQ(counting->reads, at_start + 1);

    m.reset();
    EXPECT_FALSE(*followed);
}

// A reading that answers just after the person moved a control, before the rule sent the new
// value, does not put the old value back: the person's value is sent, against the reading.
TEST_F(SoundModel, AReadingNeverReplacesAValueThePersonHasNotSentYet) {
    auto heard = std::make_shared<std::function<void()>>();
    auto p = platform();
    p.follow = [heard](std::function<void()> said) -> std::shared_ptr<void> {
        *heard = std::move(said);
        return std::make_shared<int>(0);
    };
    auto m = attached(std::move(p));
    sync(*m);
    log->take();
    (*heard)();
    sync(*m);
    ASSERT_EQ(m->readings_in_flight(), 1u);
    for (int i = 0; i < 1000 && m->readings_answered() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(m->readings_answered(), 1u);
    // The answer waits for the next sync; the person moves both levels and mutes meanwhile.
    write_f64(controls, "audio.volume", 0.8);
    write_f64(controls, "audio.input_volume", 0.25);
    write_bool(controls, "audio.muted", true);
    sync(*m);
    ASSERT_TRUE(sync_until(*m, [&] { return m->calls_in_flight() == 0; }));
    EXPECT_EQ(log->take(),
              (std::vector<std::string>{"set_volume 80", "input 25", "set_mute true"}));
    EXPECT_NEAR(*doc_f64(controls, crdt::ROOT, "audio.volume"), 0.8, 1e-6);
    EXPECT_NEAR(*doc_f64(controls, crdt::ROOT, "audio.input_volume"), 0.25, 1e-6);
    EXPECT_FLOAT_EQ(m->applied_input_level(), 0.25f);
    EXPECT_TRUE(m->output_muted());
}

TEST_F(SoundModel, ASlowCallFinishesOnALaterSync) {
    faults->gate = std::make_shared<Gate>();
    auto p = platform();
    p.call_wait = std::chrono::milliseconds(10);
    auto m = attached(std::move(p));
    sync(*m);
    EXPECT_EQ(outcome_text(hand_once(*m, A::SetOutputVolume{0.6})), "Running");
    faults->gate->release();
    for (int i = 0; i < 200 && m->calls_in_flight() > 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        sync(*m);
    }
    EXPECT_EQ(outcome_text(status.get()), "Succeeded: Output volume set to 60%.");
    EXPECT_FLOAT_EQ(m->applied_volume(), 0.6f);
}

}  // namespace
