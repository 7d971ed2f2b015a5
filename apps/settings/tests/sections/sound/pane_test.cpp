// The Sound pane: its cards as the model's state shapes them, a tree built only when that
// shape changes, and the pane over the simulated device and a private PipeWire server.

#include "sections/sound/pane.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "device/json.hpp"
#include "device/store.hpp"
#include "media/testing/pipewire_server.hpp"
#include "resources_device_test_env.h"
#include "root_operation_util.h"
#include "sections/sound/test_env.h"
#include "settings/settings_app.h"
#include "vyrn_ui/testing/harness.h"
#include "vyrn_ui/widget/dropdown.h"

namespace sound_pane_test {

using namespace sound_test;

// Fixture for the pane over SoundFakes. A test sets up the fake graph first, then builds a pane
// around it, moves the pane into a harness and looks at what the harness shows. Operations go in
// through the inbox and their outcome is read back from the status cell.
class SoundPaneLayout : public SoundFakes {
  protected:
    // The cells are attached before the pane is moved into a harness. The test goes on publishing
    // to the same inbox and status afterwards, and that is how hand_in reaches a pane it no longer
    // owns.
    std::unique_ptr<AudioPane> attached_pane(AudioPlatform p) {
        auto pane = AudioPane::with_platform(std::move(p));
        pane->with_operation_inbox(inbox).with_operation_status(status);
        return pane;
    }
    std::unique_ptr<AudioPane> attached_pane() { return attached_pane(platform()); }
    // Handed over as the root widget does, answered by the pane's own syncs in the harness.
    DeviceLocalStatus hand_in(vyrn_ui::testing::Harness& h, const AudioOperation& op) {
        // Running has to be published before the loop below. With the status still Idle, or
        // holding the outcome of an earlier operation, the loop would end at once and that old
        // value would be returned as this operation's answer.
        status.publish(DeviceLocalStatus{
            DeviceLocalStatus::Running{operation_status_key("settings.audio-operation", op)}});
        inbox.publish(PaneOperation{op});
        // At most 200 rounds with 5 ms of sleep in each, so about a second of waiting. Running out
        // is not reported here: the status is then still Running, and the caller's own checks have
        // to notice it.
        for (int i = 0;
             i < 200 && std::holds_alternative<DeviceLocalStatus::Running>(status.get().value);
             ++i) {
            h.frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        h.settle();
        return status.get();
    }
};

// Collects the labels of the whole accessibility tree as they stand now. The list is a copy, so it
// has to be taken again after a change.
std::vector<std::string> labels(vyrn_ui::testing::Harness& h) {
    std::vector<std::string> out;
    for (const auto& e : h.accessibility()) out.push_back(e.node.label);
    return out;
}
// Matches a whole label, not a part of one: "Output device" does not satisfy a search for
// "Output", which lets the cases below tell a card's title from the rows inside it.
bool has(const std::vector<std::string>& v, std::string_view s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

// Each case starts from a new laptop graph and gets its own pane and harness, so no edit or widget
// state leaks into the next case. The first case edits nothing and is the baseline the others take
// parts away from.
TEST_F(SoundPaneLayout, LayoutFollowsTheGraphAndTheState) {
    struct Case {
        const char* name;
        std::function<void(AudioGraph&)> edit;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    // present and absent are samples, not the full list of labels: a label named in neither is not
    // checked. The one-sink case shows that a choice of one is not offered, and the one-channel
    // case that balance, mono and the speaker test go while volume and mute stay.
    const Case cases[] = {
        {"laptop",
         [](AudioGraph&) {},
         {"Output",
          "Output device",
          "Volume",
          "Mute",
          "Balance",
          "Mono audio",
          "Test speakers…",
          "Input",
          "Input device",
          "Input level",
          "Test microphone",
          "Microphone test records no audio",
          "Device capabilities",
          "Built-in Audio",
          "Device profile",
          "Headphones codec",
          "LDAC",
          "Applications",
          "Firefox",
          "Recording",
          "Meeting"},
         {"Headset", "No applications are recording."}},
        {"one sink",
         [](AudioGraph& g) { g.sinks.resize(1); },
         {"Volume"},
         {"Output device", "Headphones codec"}},
        {"one-channel default sink",
         [](AudioGraph& g) { g.sinks[0].channels = 1; },
         {"Volume", "Mute"},
         {"Balance", "Mono audio", "Test speakers…"}},
        {"nothing recording, no cards, no codecs",
         [](AudioGraph& g) {
             g.recording_streams.clear();
             g.cards.clear();
             // The third sink is the one given up here for its codec. Cutting the list to one sink
             // in the case above drops it as well, which is why "Headphones codec" is expected to
             // be absent there.
             g.sinks[2].codec.reset();
         },
         {"No applications are recording."},
         {"Device capabilities"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AudioGraph g = laptop_graph();
        c.edit(g);
        // The graph is set before the pane is built, so the first layout already comes from the
        // edited graph and no refresh has to be waited for.
        enumerator->set(g);
        vyrn_ui::testing::Harness h(attached_pane());
        h.settle();
        const auto all = labels(h);
        for (const auto& s : c.present) EXPECT_TRUE(has(all, s)) << s;
        for (const auto& s : c.absent) EXPECT_FALSE(has(all, s)) << s;
    }
}

TEST_F(SoundPaneLayout, LayoutShowsDiagnosticsAndTheRunningMeter) {
    vyrn_ui::testing::Harness h(attached_pane());
    h.settle();
    hand_in(h, A::ToggleDiagnostics{});
    hand_in(h, A::ToggleMicrophoneMeter{});
    // Set after the toggle was answered, so the settle below has a running meter to read. The
    // level is shown as a rounded percentage: 0.426 is 42.6%, shown as 43%, where cutting off the
    // fraction would give 42%.
    runtime->meter->level = 0.426f;
    h.settle();
    const auto all = labels(h);
    for (const char* s : {"Hide speaker test", "Left", "Right", "Input activity: 43%", "Stop test"})
        EXPECT_TRUE(has(all, s)) << s;
    EXPECT_FALSE(has(all, "Test speakers…"));
}

// An outcome arriving never moves a control under the pointer: each status line keeps its place
// while empty, and the microphone test's outcome shows in the Input card, beside its button.
TEST_F(SoundPaneLayout, OutcomesNeverMoveTheControlsBelowThem) {
    vyrn_ui::testing::Harness h(attached_pane());
    h.settle();
    // Returns the rectangle by value, so a baseline stays comparable after later frames. A missing
    // control fails the expectation and gives an empty rectangle, so the test goes on and reports
    // the other controls too.
    auto rect_of = [&](std::string_view name) {
        auto e = h.find(name);
        EXPECT_TRUE(e) << name;
        return e ? e->rect : vyrn_ui::Rect{};
    };
    hand_in(h, A::ToggleDiagnostics{});
    // The baselines are taken after the speaker test is opened: its Left button exists only then,
    // and opening it is a change of layout the user asked for, not an outcome arriving.
    const vyrn_ui::Rect mic = rect_of("Test microphone");
    const vyrn_ui::Rect input = rect_of("Input device");
    const vyrn_ui::Rect left = rect_of("Left");

    hand_in(h, A::TestChannel{true});
    // Ends the fake tone by hand. The pane notices during the settle and replaces the "playing"
    // line with the "finished" one.
    runtime->test->running = false;
    h.settle();
    ASSERT_TRUE(h.find("Speaker test finished."));
    EXPECT_EQ(rect_of("Test microphone"), mic);
    EXPECT_EQ(rect_of("Input device"), input);

    hand_in(h, A::ToggleMicrophoneMeter{});
    const auto started = h.find("Microphone level test started for eight seconds.");
    ASSERT_TRUE(started);
    EXPECT_GT(started->rect.y0, mic.y1) << "in the Input card, under its button";
    // The two bounds together pin the line to the Input card: below the button's bottom edge, but
    // by less than 60 units.
    EXPECT_LT(started->rect.y0, mic.y1 + 60);
    EXPECT_TRUE(h.find("Speaker test finished.")) << "the Output card's line keeps its own";
    EXPECT_EQ(rect_of("Left"), left);
    // Only the top edge is compared, because the button now carries another label and its width
    // may differ.
    EXPECT_EQ(rect_of("Stop test").y0, mic.y0);
}

// A server without an input still names a default input (an output's monitor): the pane offers
// no input level to move, and an operation setting one changes nothing and says why.
TEST_F(SoundPaneLayout, WithoutAnInputThereIsNoInputLevelToMove) {
    auto g = laptop_graph();
    g.sources.clear();
    // The recording streams go together with the sources, so the graph holds nothing that would
    // still need an input.
    g.recording_streams.clear();
    enumerator->set(g);
    vyrn_ui::testing::Harness h(attached_pane());
    h.settle();
    EXPECT_FALSE(h.find("audio.input_volume"));
    EXPECT_TRUE(h.find("No input device is connected."));
    // Discards what opening the pane logged, so that the take after the operation holds only what
    // the operation itself caused. The empty list there shows that the request was turned down
    // before it reached the platform.
    log->take();
    EXPECT_EQ(outcome_text(hand_in(h, A::SetInputVolume{0.4})),
              "Failed: Input level could not be changed: there is no input device");
    EXPECT_EQ(log->take(), std::vector<std::string>{});
}

TEST_F(SoundPaneLayout, EmptyGraphOffersTheWpctlListing) {
    // An empty graph has no sinks to list, so a combo box can only be filled from the wpctl text
    // set on the next line. Both are set before the pane is built.
    enumerator->set(AudioGraph{});
    status_output = fixture("wpctl_status_three_sinks.txt");
    vyrn_ui::testing::Harness h(attached_pane());
    h.settle();
    auto dd = h.find("audio.output_device");
    ASSERT_TRUE(dd);
    EXPECT_EQ(dd->node.role, vyrn_ui::AccessibilityRole::ComboBox);
}

TEST_F(SoundPaneLayout, TheTreeIsBuiltOnlyWhenItsShapeChanges) {
    auto p = platform();
    // With no interval between refreshes, a graph set later in the test is picked up within a few
    // frames. It also makes the check stricter, since repeated refreshes of an unchanged graph
    // must not build a tree either.
    p.refresh_interval = std::chrono::milliseconds(0);
    auto owned = attached_pane(std::move(p));
    // Moving the unique_ptr into the harness does not move the pane itself, so this reference
    // stays good for as long as the harness lives.
    AudioPane& pane = *owned;
    vyrn_ui::testing::Harness h(std::move(owned));
    h.settle();
    // A first status line goes into its reserved place: no new tree.
    const std::size_t built = pane.tree_builds();
    hand_in(h, A::TestChannel{true});
    EXPECT_EQ(pane.tree_builds(), built);

    auto dd = h.find("audio.output_device");
    ASSERT_TRUE(dd);
    h.click(h.centre_of(*dd));
    h.settle();
    // The pointer is kept to ask the very same widget later whether it is still open. It is used
    // that way only while the build count has not changed, since a new tree brings a new dropdown.
    auto* output = widget_of<vyrn_ui::widget::Dropdown>(h.root(), "audio.output_device");
    ASSERT_TRUE(output);
    ASSERT_TRUE(output->is_open());

    // Another status line and a volume from outside change what is shown, not the tree: the
    // list stays open, the percentage follows the slider.
    hand_in(h, A::TestChannel{false});
    hand_in(h, A::SetOutputVolume{0.42});
    EXPECT_EQ(pane.tree_builds(), built);
    EXPECT_TRUE(h.find("Playing a short right-channel tone…"));
    EXPECT_TRUE(h.find("42%"));
    auto volume = h.find("Output volume");
    ASSERT_TRUE(volume);
    EXPECT_EQ(volume->node.value, "42%");
    EXPECT_TRUE(output->is_open());

    // A stream came: the tree is built again, and the open list is carried over to it.
    AudioGraph g = laptop_graph();
    // One more playback stream means one more row, which is a change of shape, unlike the new
    // volume and status text above.
    g.playback_streams.push_back(stream("Music", 90, std::nullopt, std::nullopt, true));
    enumerator->set(g);
    // Waits about a second at most for the refresh to bring the new graph in. The loop stops at
    // the first new build, and the check after it wants exactly one: a single change of shape
    // costs a single build.
    for (int i = 0; i < 200 && pane.tree_builds() == built; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        h.frame();
    }
    EXPECT_EQ(pane.tree_builds(), built + 1);
    EXPECT_TRUE(h.find("Music"));
    auto* rebuilt = widget_of<vyrn_ui::widget::Dropdown>(h.root(), "audio.output_device");
    ASSERT_TRUE(rebuilt);
    EXPECT_NE(rebuilt, output);
    EXPECT_TRUE(rebuilt->is_open());
}

// Frames until the pane's platform calls are answered.
void finish_calls(vyrn_ui::testing::Harness& h, const AudioPane& pane) {
    // A click only starts a platform call, so a test has to wait here before it reads the device
    // or server. The limit is 400 rounds of 10 ms, about four seconds. On running out it returns
    // silently and the caller's next check fails instead.
    for (int i = 0; i < 400 && pane.model().calls_in_flight() > 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        h.frame();
    }
}

// "settings.audio-operation" through the root widget, as another program sends it.
std::string through_root(vyrn_ui::testing::Harness& h, SettingsApp& app, std::string_view payload,
                         uint8_t n) {
    // The answer is one line of text starting with "completed: " or "refused: ", so a test can
    // tell a rejected request from one that was carried out. Within a test, each call passes a
    // different n.
    return root_operation::through_root(h, app, "settings.audio-operation", payload, n);
}

// ---- Over the simulated device
// --------------------------------------------------------------------------

class SoundPaneDevice : public device_resources_test::DeviceEnv {
  protected:
    void SetUp() override {
        DeviceEnv::SetUp();
        // No sound server answers wpctl here: a private, empty runtime directory.
        const char* run = std::getenv("XDG_RUNTIME_DIR");
        // Copied into a string at once, because the pointer from getenv may no longer be valid
        // after setenv. An unset variable is kept apart from an empty one, so that TearDown can
        // restore either.
        saved_runtime_ = run ? std::optional<std::string>(run) : std::nullopt;
        fs::create_directories(root() / "run");
        ::setenv("XDG_RUNTIME_DIR", (root() / "run").c_str(), 1);
    }
    // Undoes SetUp in reverse: the variable is restored before the base class takes down the
    // environment that holds the private directory.
    void TearDown() override {
        if (saved_runtime_)
            ::setenv("XDG_RUNTIME_DIR", saved_runtime_->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
        DeviceEnv::TearDown();
    }
    static device::Json audio() {
        // A read that gives no value becomes a null Json, so the helpers below have one return
        // type.
        auto a = device::store().read([](const device::Json& d) { return d["audio"]; });
        return a ? *a : device::Json();
    }
    static device::Json node_of(const char* list, unsigned id) {
        // Kept in a named value on purpose: before C++23, looping over audio()[list] directly
        // would leave the loop reading from a temporary that is already destroyed.
        const device::Json a = audio();
        for (const auto& n : a[list])
            if (n["id"] == id) return n;
        // No node with this id: a null value is returned, not an error.
        return {};
    }
    std::optional<std::string> saved_runtime_;
};

TEST_F(SoundPaneDevice, SliderMuteAndInputLevelThroughTheHarness) {
    auto owned = AudioPane::new_();
    AudioPane* pane = owned.get();
    vyrn_ui::testing::Harness h(std::move(owned));
    ASSERT_TRUE(probes_in(h.root(), [&] { h.frame(); }));
    h.settle();

    auto volume = h.find("Output volume");
    ASSERT_TRUE(volume);
    EXPECT_EQ(volume->node.value, "60%");
    // A click at 80% of the track.
    const auto& r = volume->rect;
    // The track starts 9 units inside each edge of the slider. For a slider 218 wide the track is
    // 200, so 80% is 160 along it and the click lands at x0 + 169.
    const double x = r.x0 + 9 + (r.x1 - r.x0 - 18) * 0.8;
    h.click({x, (r.y0 + r.y1) / 2});
    h.settle();
    finish_calls(h, *pane);
    // A click can only hit a whole step of the slider, so the check allows a little over one
    // percent. The next line reads the same volume through sysbridge, so the store and the
    // system's own reading must agree.
    EXPECT_NEAR(node_of("sinks", 52)["volume"].get<double>(), 0.8, 0.011);
    EXPECT_NEAR(sysbridge::audio::get_volume_state()->volume, 0.8f, 0.011f);

    auto mute = h.find("Mute output");
    ASSERT_TRUE(mute);
    h.click(h.centre_of(*mute));
    h.settle();
    finish_calls(h, *pane);
    EXPECT_TRUE(node_of("sinks", 52)["muted"].get<bool>());

    auto input = h.find("audio.input_volume");
    ASSERT_TRUE(input);
    const auto& ir = input->rect;
    // The same track arithmetic at a quarter of the way. This one must reach source 60 and not the
    // output.
    h.click({ir.x0 + 9 + (ir.x1 - ir.x0 - 18) * 0.25, (ir.y0 + ir.y1) / 2});
    h.settle();
    finish_calls(h, *pane);
    EXPECT_NEAR(node_of("sources", 60)["volume"].get<double>(), 0.25, 0.011);
}

TEST_F(SoundPaneDevice, OperationThroughTheCellsChangesTheDeviceAndReports) {
    OperationStatusCell status{DeviceLocalStatus{DeviceLocalStatus::Idle{}}};
    PaneInboxCell inbox{std::nullopt};
    auto pane = AudioPane::new_();
    pane->with_operation_inbox(inbox).with_operation_status(status);
    vyrn_ui::SyncContext ctx;
    // The first sync opens the pane without an operation waiting. There is no harness here, so the
    // pane moves on only when the test calls sync.
    pane->sync(ctx);
    const A op = A::SetOutputVolume{0.35};
    status.publish(DeviceLocalStatus{
        DeviceLocalStatus::Running{operation_status_key("settings.audio-operation", op)}});
    inbox.publish(PaneOperation{op});
    // One sync is enough here: it takes the operation from the inbox, carries it out and publishes
    // the outcome, with no waiting loop.
    pane->sync(ctx);
    EXPECT_EQ(outcome_text(status.get()), "Succeeded: Output volume set to 35%.");
    // The value came in as a number and not as a click, so it must arrive almost exactly.
    EXPECT_NEAR(node_of("sinks", 52)["volume"].get<double>(), 0.35, 1e-6);

    // The sound service stopped: the failure names it and the control returns.
    edit_device([](device::Json& d) { d["audio"]["service"] = "stopped"; });
    const A again = A::SetOutputVolume{0.9};
    status.publish(DeviceLocalStatus{
        DeviceLocalStatus::Running{operation_status_key("settings.audio-operation", again)}});
    inbox.publish(PaneOperation{again});
    pane->sync(ctx);
    EXPECT_EQ(outcome_text(status.get()),
              "Failed: Output volume could not be changed: the sound service is not running");
    // The same failure is told twice in different words: the operation's outcome says "Output
    // volume", the pane's own line just "Volume". Both must name the cause.
    EXPECT_EQ(pane->model().status_line(),
              "Volume could not be changed: the sound service is not running");
}

TEST_F(SoundPaneDevice, OperationsThroughTheRootWidget) {
    auto owned = SettingsApp::new_();
    SettingsApp& app = *owned;
    app.select_section(Section::Sound);
    vyrn_ui::testing::Harness h(std::move(owned));
    ASSERT_TRUE(probes_in(h.root(), [&] { h.frame(); }));
    h.settle();
    EXPECT_EQ(through_root(h, app, R"({"SetOutputVolume":{"value":0.35}})", 1),
              "completed: Output volume set to 35%.");
    EXPECT_NEAR(node_of("sinks", 52)["volume"].get<double>(), 0.35, 1e-6);
    // The same value again is answered too.
    EXPECT_EQ(through_root(h, app, R"({"SetOutputVolume":{"value":0.35}})", 2),
              "completed: Output volume is already 35%.");
    // Out of range, so it is refused outright and never reported as completed. The slider check at
    // the end still expects 35%, which shows that this request left the volume alone.
    EXPECT_EQ(through_root(h, app, R"({"SetOutputVolume":{"value":1.5}})", 3),
              "refused: output volume must be between 0 and 1");
    EXPECT_EQ(through_root(h, app, R"({"RoutePlayback":{"stream_id":80,"device_id":54}})", 4),
              "completed: Audio stream route changed.");
    EXPECT_EQ(node_of("streams", 80)["target"], 54);
    // The slider shows the new volume.
    auto volume = h.find("Output volume");
    ASSERT_TRUE(volume);
    EXPECT_EQ(volume->node.value, "35%");
}

TEST_F(SoundPaneDevice, FactoryBuildsTheSoundPaneAndAScreenshotCanBeTaken) {
    auto app = SettingsApp::new_();
    app->select_section(Section::Sound);
    vyrn_ui::testing::Harness h(std::move(app), {1280, 900});
    ASSERT_TRUE(probes_in(h.root(), [&] { h.frame(); }));
    h.settle();
    EXPECT_TRUE(h.find("Output volume"));
    EXPECT_TRUE(h.find("Speakers"));  // the output choice shows the default device
    // Pictures are taken only when a directory for them is configured. Otherwise the test ends
    // with the checks above.
    if (auto dir = window_test::shots_dir()) {
        std::string error;
        EXPECT_TRUE(h.screenshot((*dir / "sound-pane.png").string(), &error)) << error;
        // And scrolled to the application streams.
        h.wheel({800, 500}, 2000);
        h.settle();
        EXPECT_TRUE(h.screenshot((*dir / "sound-pane-streams.png").string(), &error)) << error;
    }
}

// ---- On a real PipeWire server
// -----------------------------------------------------------------------

class SoundPanePipeWire : public prefs_test::ConfigDir {
  protected:
    // wpctl's reading of a node, waiting a little for the server to settle.
    static std::optional<media::testing::VolumeReading> reading_near(
        const media::testing::PipeWireServer& pw, std::uint32_t id, float volume, bool muted) {
        std::optional<media::testing::VolumeReading> r;
        // Polls for about two seconds. Volume and mute must match in the same reading, so an old
        // mute state with the right volume does not end the wait. The last reading is returned
        // even without a match, which lets the caller's check print the value actually found.
        for (int i = 0; i < 40; ++i) {
            r = pw.get_volume(id);
            if (r && std::fabs(r->volume - volume) <= 0.02f && r->muted == muted) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return r;
    }
    static void click_at(vyrn_ui::testing::Harness& h, const vyrn_ui::AccessibilityEntry& slider,
                         double fraction) {
        const auto& r = slider.rect;
        h.click({r.x0 + 9 + (r.x1 - r.x0 - 18) * fraction, (r.y0 + r.y1) / 2});
        h.settle();
    }
};

TEST_F(SoundPanePipeWire, ListsTheNullDevicesAndItsControlsChangeTheServer) {
    media::testing::PipeWireServer pw;
    if (!pw.available()) GTEST_SKIP() << pw.reason();
    auto env = pw.use();
    // Checked before a pane is built: on another backend the rest of the test would say nothing
    // about this server.
    ASSERT_EQ(media::audio::backend(), media::audio::Backend::PipeWire);

    auto owned = AudioPane::new_();
    AudioPane* pane = owned.get();
    // An entry counts only if it has the id and is also the default, since the pane's volume and
    // mute controls are expected to act on that device.
    auto listed = [](const std::vector<AudioDeviceEntry>& v, std::uint32_t id) {
        return std::any_of(v.begin(), v.end(),
                           [&](const auto& e) { return e.id == id && e.is_default; });
    };
    vyrn_ui::testing::Harness h(std::move(owned));
    h.settle();
    // A graph slower than the pane's opening comes on a later frame.
    for (int i = 0; i < 400 && !listed(pane->model().directory().sinks, pw.sink_id()); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        h.frame();
    }
    EXPECT_TRUE(listed(pane->model().directory().sinks, pw.sink_id()));
    EXPECT_TRUE(listed(pane->model().directory().sources, pw.source_id()));
    h.settle();
    auto volume = h.find("Output volume");
    ASSERT_TRUE(volume);
    click_at(h, *volume, 0.4);
    finish_calls(h, *pane);
    // No status line means that the pane has no failure to report. The server is then asked
    // separately, so a pane that merely believes it succeeded does not pass.
    EXPECT_EQ(pane->model().status_line(), std::nullopt);
    auto r = reading_near(pw, pw.sink_id(), 0.4f, false);
    ASSERT_TRUE(r);
    EXPECT_NEAR(r->volume, 0.4f, 0.02f);

    auto mute = h.find("Mute output");
    ASSERT_TRUE(mute);
    h.click(h.centre_of(*mute));
    h.settle();
    finish_calls(h, *pane);
    // Muting must leave the level alone: the reading has to be muted and still near 0.4.
    r = reading_near(pw, pw.sink_id(), 0.4f, true);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->muted);

    auto input = h.find("audio.input_volume");
    ASSERT_TRUE(input);
    click_at(h, *input, 0.25);
    finish_calls(h, *pane);
    r = reading_near(pw, pw.source_id(), 0.25f, false);
    ASSERT_TRUE(r);
    EXPECT_NEAR(r->volume, 0.25f, 0.02f);
    EXPECT_EQ(pane->model().status_line(), std::nullopt);
}

TEST_F(SoundPanePipeWire, SetOutputVolumeThroughTheRootWidget) {
    media::testing::PipeWireServer pw;
    if (!pw.available()) GTEST_SKIP() << pw.reason();
    auto env = pw.use();
    auto owned = SettingsApp::new_();
    SettingsApp& app = *owned;
    app.select_section(Section::Sound);
    vyrn_ui::testing::Harness h(std::move(owned));
    h.settle();
    EXPECT_EQ(through_root(h, app, R"({"SetOutputVolume":{"value":0.55}})", 1),
              "completed: Output volume set to 55%.");
    auto r = reading_near(pw, pw.sink_id(), 0.55f, false);
    ASSERT_TRUE(r);
    EXPECT_NEAR(r->volume, 0.55f, 0.02f);
    // The lower end of the range; the simulated device's test tries the upper one with 1.5.
    EXPECT_EQ(through_root(h, app, R"({"SetOutputVolume":{"value":-0.1}})", 2),
              "refused: output volume must be between 0 and 1");
}

TEST_F(SoundPanePipeWire, HandedOverVolumeReportsAndAStoppedServerIsReported) {
    media::testing::PipeWireServer pw;
    if (!pw.available()) GTEST_SKIP() << pw.reason();
    auto env = pw.use();

    OperationStatusCell status{DeviceLocalStatus{DeviceLocalStatus::Idle{}}};
    PaneInboxCell inbox{std::nullopt};
    auto pane = AudioPane::new_();
    pane->with_operation_inbox(inbox).with_operation_status(status);
    vyrn_ui::SyncContext ctx;
    pane->sync(ctx);
    // Hands over one operation and syncs by hand until it is answered. Running is published anew
    // each time, otherwise the previous outcome would end the loop after the first sync.
    auto run = [&](const AudioOperation& op) {
        status.publish(DeviceLocalStatus{
            DeviceLocalStatus::Running{operation_status_key("settings.audio-operation", op)}});
        inbox.publish(PaneOperation{op});
        // A real server may answer later than the sync that sent the request, so this allows up to
        // 200 syncs, about five seconds. If none brings an answer, the text returned is that of a
        // Running status and the comparison fails.
        for (int i = 0; i < 200; ++i) {
            pane->sync(ctx);
            if (!std::holds_alternative<DeviceLocalStatus::Running>(status.get().value)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return outcome_text(status.get());
    };
    EXPECT_EQ(run(A::SetOutputVolume{0.3}), "Succeeded: Output volume set to 30%.");
    auto r = reading_near(pw, pw.sink_id(), 0.3f, false);
    ASSERT_TRUE(r);
    EXPECT_NEAR(r->volume, 0.3f, 0.02f);
    EXPECT_EQ(run(A::SetOutputVolume{0.3}), "Succeeded: Output volume is already 30%.");

    // The server stops under a pane that has already used it, so the next operation meets a lost
    // connection and not a missing server at start.
    pw.stop();
    const std::string failed = run(A::SetOutputVolume{0.7});
    // Only the beginning is compared, because the reason after the colon depends on how the lost
    // server shows itself.
    EXPECT_TRUE(failed.starts_with("Failed: Output volume could not be changed: ")) << failed;
    ASSERT_TRUE(pane->model().status_line());
    EXPECT_TRUE(pane->model().status_line()->starts_with("Volume could not be changed: "))
        << *pane->model().status_line();
}

}  // namespace sound_pane_test
