// The Sound section used as a person uses it: the whole window built from the program's own
// launch descriptor, driven through the same loop turn as the executable, with pointer and key
// events aimed at the controls by name; over the simulated device, over a private PipeWire
// server, and once as the real executable under Xvfb with real X events.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "device/json.hpp"
#include "device/store.hpp"
#include "device_pane_window_env.h"
#include "device_window_env.h"
#include "media/audio.hpp"
#include "media/pipewire.hpp"
#include "media/testing/pipewire_server.hpp"
#include "resources_device_test_env.h"
#include "sections/sound/test_env.h"
#include "settings/entry.h"
#include "settings/prefs/prefs.h"
#include "timedexec/timedexec.hpp"
#include "vyrn_ui/testing/harness.h"
#include "vyrn_ui/widget/dropdown.h"
#include "vyrn_ui/widget/slider.h"
#include "vyrn_ui/widget/toggle.h"
#include "xvfb_test_env.h"

namespace {

namespace fs = std::filesystem;
using device_window_test::slider_fraction;
using sound_test::SavedEnv;
using sound_test::widget_of;
using vyrn_ui::AccessibilityRole;
using vyrn_ui::Key;
using vyrn_ui::testing::Window;

constexpr auto kSidebarRow = AccessibilityRole::SidebarRow;

class SoundWindow : public device_window_test::DeviceWindowEnv {
  protected:
    static device::Json audio() {
        auto a = device::store().read([](const device::Json& d) { return d["audio"]; });
        return a ? *a : device::Json();
    }
    static device::Json sink(unsigned id) {
        const device::Json a = audio();
        for (const auto& n : a["sinks"])
            if (n["id"] == id) return n;
        return {};
    }
    static double sink_volume(unsigned id) { return sink(id).value("volume", -1.0); }
    static bool sink_muted(unsigned id) { return sink(id).value("muted", false); }
    static unsigned default_sink() { return audio()["default_sink"].get<unsigned>(); }

    // The window with the Sound section opened by its sidebar row.
    static std::unique_ptr<Window> sound_window(vyrn_ui::Size size = {1280, 800}) {
        auto w = std::make_unique<Window>(settings::launch_descriptor(), size);
        w->settle();
        EXPECT_TRUE(w->click("Sound", kSidebarRow));
        EXPECT_TRUE(sound_test::probes_in(w->root(), [&] { w->turn(); }));
        w->settle();
        return w;
    }
};

TEST_F(SoundWindow, DraggingVolumeAndClickingMuteChangeTheDevice) {
    auto w = sound_window();
    auto volume = w->find("Output volume", AccessibilityRole::Slider);
    ASSERT_TRUE(volume);
    EXPECT_EQ(volume->node.value, "60%");
    ASSERT_TRUE(w->drag("Output volume", slider_fraction(*volume, 0.6),
                        slider_fraction(*volume, 0.87), 6, AccessibilityRole::Slider));
    EXPECT_TRUE(w->run_until([] { return std::fabs(sink_volume(52) - 0.87) < 0.005; }))
        << sink_volume(52);
    w->settle();
    EXPECT_EQ(w->find("Output volume")->node.value, "87%");
    EXPECT_TRUE(w->find("87%"));  // the percentage beside it

    ASSERT_TRUE(w->click("Mute output", AccessibilityRole::Toggle));
    EXPECT_TRUE(w->run_until([] { return sink_muted(52); }));
    w->settle();
    EXPECT_EQ(w->find("Mute output")->node.checked, std::optional<bool>(true));
    EXPECT_NEAR(sink_volume(52), 0.87, 0.005);
}

// Another program changes the simulated device while the page is shown: the write of its file
// is news, and the page shows the change at once; meanwhile it reads nothing on a timer.
TEST_F(SoundWindow, AnotherProgramsChangeShowsAtOnceAndThePageSleepsMeanwhile) {
    auto w = sound_window();
    auto* pane = sound_test::sound_pane_of(w->root());
    ASSERT_TRUE(pane);
    EXPECT_TRUE(w->run_until([&] { return !pane->model().next_poll(); }, std::chrono::seconds(5)))
        << "the page keeps a timer";
    ASSERT_TRUE(device::store()
                    .update([](device::Json& d) {
                        for (auto& n : d["audio"]["sinks"])
                            if (n["id"] == 52) n["volume"] = 0.33;
                    })
                    .has_value());
    EXPECT_TRUE(w->run_until(
        [&] {
            auto v = w->find("Output volume", AccessibilityRole::Slider);
            return v && v->node.value == "33%";
        },
        std::chrono::seconds(3)));
}

// An audio preference the settings file cannot take: the switch goes back to what is stored
// and the pane says why, naming the file.
TEST_F(SoundWindow, AMonoChoiceThatCannotBeSavedShowsTheStoredSetting) {
    auto w = sound_window();
    auto* mono = widget_of<vyrn_ui::widget::Toggle>(w->root(), "audio.mono");
    ASSERT_NE(mono, nullptr);
    ASSERT_FALSE(mono->value());
    const fs::path file = root() / "config" / "vyrn" / "settings.json";
    fs::remove(file);
    fs::create_directories(file);  // cannot be read or replaced now
    w->driver().focus(mono);
    w->key(Key::Space);
    EXPECT_TRUE(w->run_until([&] {
        for (const auto& e : w->accessibility())
            if (e.node.label.starts_with("Audio preference could not be saved: ") &&
                e.node.label.find(file.string()) != std::string::npos)
                return true;
        return false;
    }));
    w->settle();
    mono = widget_of<vyrn_ui::widget::Toggle>(w->root(), "audio.mono");
    ASSERT_NE(mono, nullptr);
    EXPECT_FALSE(mono->value()) << "the stored setting is shown again";
}

TEST_F(SoundWindow, OutputDeviceChosenByMouseAndByKeyboard) {
    auto w = sound_window();
    auto* dd = widget_of<vyrn_ui::widget::Dropdown>(w->root(), "audio.output_device");
    ASSERT_TRUE(dd);
    ASSERT_EQ(dd->options().size(), 3u);
    EXPECT_EQ(dd->selected(), "Speakers");

    // By mouse: open, click the third option.
    ASSERT_TRUE(w->click("audio.output_device", AccessibilityRole::ComboBox));
    w->settle();
    ASSERT_TRUE(dd->is_open());
    const vyrn_ui::Rect list = dd->list_rect();
    w->click_at({list.x0 + list.width() / 2, list.y0 + list.height() * 2.5 / 3});
    EXPECT_TRUE(w->run_until([] { return default_sink() == 54; })) << default_sink();
    w->settle();
    EXPECT_FALSE(dd->is_open());
    EXPECT_EQ(dd->selected(), "WH-1000XM4");
    // The volume and mute are the new device's own.
    EXPECT_TRUE(w->run_until([&] { return w->find("Output volume")->node.value == "45%"; }));
    EXPECT_TRUE(w->find("45%"));

    // By keyboard: Tab to it; Escape closes without a change; Enter opens, Up, Enter chooses.
    for (int i = 0; i < 100 && !dd->is_focused(); ++i) w->key(Key::Tab);
    ASSERT_TRUE(dd->is_focused());
    w->key(Key::Space);
    ASSERT_TRUE(dd->is_open());
    w->key(Key::Up);
    w->key(Key::Escape);
    w->settle();
    EXPECT_FALSE(dd->is_open());
    EXPECT_EQ(dd->selected(), "WH-1000XM4");
    EXPECT_EQ(default_sink(), 54u);

    w->key(Key::Enter);
    ASSERT_TRUE(dd->is_open());
    w->key(Key::Up);
    w->key(Key::Enter);
    EXPECT_TRUE(w->run_until([] { return default_sink() == 53; })) << default_sink();
    w->settle();
    EXPECT_FALSE(dd->is_open());
    EXPECT_EQ(dd->selected(), "HDMI Dell U2720Q");
    EXPECT_EQ(w->find("audio.output_device")->node.value, "HDMI Dell U2720Q");
}

// Outcomes that come and go take the place kept for them: a control the pointer may be on
// next stays where it was, in a wide window and in a narrow one. The microphone test's outcome
// shows in the Input card, under its button.
TEST_F(SoundWindow, CaptionsThatComeAndGoMoveNothingUnderThePointer) {
    for (const vyrn_ui::Size size : {vyrn_ui::Size{1280, 1400}, vyrn_ui::Size{800, 1400}}) {
        SCOPED_TRACE(fmt::format("{}x{}", size.width, size.height));
        auto w = sound_window(size);
        auto rect_of = [&](std::string_view name) {
            auto e = w->find(name);
            EXPECT_TRUE(e) << name;
            return e ? e->rect : vyrn_ui::Rect{};
        };
        ASSERT_TRUE(w->click("Test speakers…", AccessibilityRole::Button));
        ASSERT_TRUE(w->run_until([&] { return w->find("Left").has_value(); }));
        w->settle();
        const vyrn_ui::Rect mic = rect_of("Test microphone");
        const vyrn_ui::Rect input = rect_of("Input level");
        const vyrn_ui::Rect left = rect_of("Left");

        ASSERT_TRUE(w->click("Left", AccessibilityRole::Button));
        ASSERT_TRUE(w->run_until([&] { return w->find("Speaker test finished.").has_value(); },
                                 std::chrono::seconds(10)));
        w->settle();
        EXPECT_EQ(rect_of("Test microphone"), mic);
        EXPECT_EQ(rect_of("Input level"), input);
        EXPECT_EQ(rect_of("Left"), left);

        ASSERT_TRUE(w->click("Test microphone", AccessibilityRole::Button));
        const std::string started = "Microphone level test started for eight seconds.";
        ASSERT_TRUE(w->run_until([&] { return w->find(started).has_value(); }));
        w->settle();
        const vyrn_ui::Rect line = rect_of(started);
        EXPECT_GT(line.y0, mic.y1) << "under the microphone test's button";
        EXPECT_LT(line.y0, mic.y1 + 60);
        EXPECT_EQ(rect_of("Stop test").y0, mic.y0);
        EXPECT_EQ(rect_of("Input level"), input);
        EXPECT_TRUE(w->find("Speaker test finished.")) << "the Output card keeps its own line";
    }
}

TEST_F(SoundWindow, ADragWhileAnotherOperationRunsEndsOnItsLastValue) {
    auto w = sound_window();
    auto volume = w->find("Output volume", AccessibilityRole::Slider);
    ASSERT_TRUE(volume);

    // Another program's operation has ended but was not collected yet: the window starts no
    // other device-local operation until it is.
    vyrn_ui::OperationId outside{};
    outside[0] = 0xEE;
    vyrn_ui::ResourceOperationRequest req;
    req.effect = 1;
    req.operation_type = "settings.audio-operation";
    req.payload = R"({"SetBalance":{"value":0.5}})";
    auto started = w->root().start_resource_operation_with_document(outside, req, &w->document());
    ASSERT_TRUE(std::holds_alternative<vyrn_ui::OperationOutcome>(started));
    w->settle();

    ASSERT_TRUE(w->drag("Output volume", slider_fraction(*volume, 0.6),
                        slider_fraction(*volume, 0.3), 6, AccessibilityRole::Slider));
    for (int i = 0; i < 5; ++i) w->turn();
    // The starts wait on the road; the person's value applies all the same, and stays.
    EXPECT_EQ(w->loop().road().waiting(), 1u);
    EXPECT_TRUE(w->run_until([] { return std::fabs(sink_volume(52) - 0.3) < 0.005; }))
        << sink_volume(52);
    EXPECT_EQ(w->find("Output volume")->node.value, "30%");
    EXPECT_TRUE(w->find("30%"));

    // Collected: the road's retry carries the last value, which is already applied.
    auto collected =
        w->root().poll_resource_operation(outside, false, vyrn_actions::ActionContext{});
    ASSERT_TRUE(collected);
    EXPECT_EQ(collected->kind, vyrn_actions::OperationOutcome::Kind::Completed);
    EXPECT_TRUE(w->run_until(
        [&] { return w->loop().road().waiting() == 0 && w->loop().road().running() == 0; }));
    ASSERT_TRUE(w->loop().road().last_result());
    EXPECT_EQ(w->loop().road().last_result()->message, "Output volume is already 30%.");
    w->settle();
    EXPECT_NEAR(sink_volume(52), 0.3, 0.005);
    EXPECT_EQ(w->find("Output volume")->node.value, "30%");
}

// A level another program sets is the level stored and shown: 0.37 is 0.37 on the device and in
// the saved settings, not the single-precision number nearest it.
TEST_F(SoundWindow, ALevelSetThroughTheRootIsStoredAsSet) {
    auto w = sound_window();
    EXPECT_EQ(device_pane_test::through_root(*w, "settings.audio-operation",
                                             R"({"SetOutputVolume":{"value":0.37}})"),
              "completed: Output volume set to 37%.");
    EXPECT_EQ(device_pane_test::through_root(*w, "settings.audio-operation",
                                             R"({"SetBalance":{"value":0.37}})"),
              "completed: Output balance set to 37%.");
    w->settle();
    EXPECT_EQ(sink_volume(52), 0.37);
    EXPECT_EQ(settings::Prefs::load().audio.balance, 0.37);
    EXPECT_EQ(w->find("Output volume", AccessibilityRole::Slider)->node.value, "37%");
}

// ---- On a private PipeWire server ------------------------------------------------------------

class SoundWindowPipeWire : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/sound-window-XXXXXX";
        root_ = ::mkdtemp(tmpl);
        env_.set("HOME", root_.string());
        for (const char* dir : {"config", "data", "state", "cache"})
            env_.set("XDG_" + upper(dir) + "_HOME", (root_ / dir).string());
        // The sound service is the private server, not the simulated device.
        env_.unset("VYRN_DEVICE_STATE");
    }
    void TearDown() override { fs::remove_all(root_); }
    static std::string upper(std::string s) {
        for (auto& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
        return s;
    }
    fs::path root_;
    SavedEnv env_;
};

TEST_F(SoundWindowPipeWire, DraggingVolumeAndClickingMuteChangeTheServer) {
    media::testing::PipeWireServer pw;
    if (!pw.available()) GTEST_SKIP() << pw.reason();
    auto env = pw.use();
    ASSERT_EQ(media::audio::backend(), media::audio::Backend::PipeWire);

    Window w(settings::launch_descriptor());
    w.settle();
    ASSERT_TRUE(w.click("Sound", kSidebarRow));
    ASSERT_TRUE(sound_test::probes_in(w.root(), [&] { w.turn(); }));
    w.settle();
    auto volume = w.find("Output volume", AccessibilityRole::Slider);
    ASSERT_TRUE(volume);
    ASSERT_TRUE(w.drag("Output volume", slider_fraction(*volume, 0.5),
                       slider_fraction(*volume, 0.87), 6, AccessibilityRole::Slider));
    auto reading = [&] { return pw.get_volume(pw.sink_id()); };
    EXPECT_TRUE(w.run_until(
        [&] {
            auto r = reading();
            return r && std::fabs(r->volume - 0.87f) <= 0.02f;
        },
        std::chrono::seconds(10)));

    ASSERT_TRUE(w.click("Mute output", AccessibilityRole::Toggle));
    EXPECT_TRUE(w.run_until(
        [&] {
            auto r = reading();
            return r && r->muted;
        },
        std::chrono::seconds(10)));
    w.settle();
    EXPECT_EQ(w.find("Output volume")->node.value, "87%");
}

// The clients of the server that are pw-dump runs: the pane's monitor, and the dump counting.
int dump_clients(const media::testing::PipeWireServer& pw) {
    int n = 0;
    const auto d = pw.dump();
    for (const auto& o : d.is_array() ? d : nlohmann::json::array()) {
        if (o.value("type", "") != "PipeWire:Interface:Client") continue;
        const auto& props = o["info"]["props"];
        if (props.is_object() && props.value("application.process.binary", "") == "pw-dump") ++n;
    }
    return n;
}

// Another program changes the server behind the open pane: it shows the change without a
// click or a reopening, and it listens only while it is shown.
TEST_F(SoundWindowPipeWire, ThePaneFollowsTheServerWhileShown) {
    media::testing::PipeWireServer pw;
    if (!pw.available()) GTEST_SKIP() << pw.reason();
    auto env = pw.use();
    Window w(settings::launch_descriptor(), {1280, 1600});
    w.settle();
    ASSERT_TRUE(w.click("Sound", kSidebarRow));
    ASSERT_TRUE(sound_test::probes_in(w.root(), [&] { w.turn(); }));
    w.settle();
    auto volume_shown = [&] {
        auto v = w.find("Output volume", AccessibilityRole::Slider);
        return v ? v->node.value.value_or("") : std::string();
    };
    ASSERT_NE(volume_shown(), "33%");
    ASSERT_TRUE(w.run_until([&] { return dump_clients(pw) >= 2; }, std::chrono::seconds(10)))
        << "the pane's monitor never reached the server";

    ASSERT_TRUE(pw.run({"wpctl", "set-volume", std::to_string(pw.sink_id()), "0.33"}).ok());
    EXPECT_TRUE(w.run_until([&] { return volume_shown() == "33%"; }, std::chrono::seconds(10)))
        << volume_shown();

    ASSERT_TRUE(pw.add_null_node("vyrn-follow-sink", "Audio/Sink", "Follow Speakers"));
    EXPECT_TRUE(w.run_until(
        [&] {
            auto* dd = widget_of<vyrn_ui::widget::Dropdown>(w.root(), "audio.output_device");
            if (!dd) return false;
            const auto& o = dd->options();
            return std::find(o.begin(), o.end(), "Follow Speakers") != o.end();
        },
        std::chrono::seconds(10)));

    // Another section: the pane is gone, and so is its monitor.
    ASSERT_TRUE(w.click("Appearance", kSidebarRow));
    EXPECT_TRUE(w.run_until([&] { return dump_clients(pw) == 1; }, std::chrono::seconds(10)))
        << dump_clients(pw) << " pw-dump clients";
}

// A server's socket comes a moment before the server answers: the open page, which heard the
// socket come and found no answer, looks again on its own and shows the server once it answers.
TEST_F(SoundWindowPipeWire, AServerThatAnswersAMomentAfterItsSocketCameIsShown) {
    media::testing::PipeWireServer pw;
    if (!pw.available()) GTEST_SKIP() << pw.reason();
    auto env = pw.use();
    // The window looks for the server in a folder of its own, where its socket comes later.
    const fs::path elsewhere = root_ / "run";
    fs::create_directories(elsewhere);
    fs::permissions(elsewhere, fs::perms::owner_all, fs::perm_options::replace);
    env.set("PIPEWIRE_RUNTIME_DIR", elsewhere.string()).set("VYRN_AUDIO_BACKEND", std::nullopt);

    Window w(settings::launch_descriptor());
    w.settle();
    ASSERT_TRUE(w.click("Sound", kSidebarRow));
    ASSERT_TRUE(w.run_until([&] { return w.find("Sound unavailable").has_value(); },
                            std::chrono::seconds(10)));

    // The socket comes while the server does not answer: the page's look at it finds nothing.
    pw.silence(true);
    for (const char* name : {"pipewire-0-manager", "pipewire-0"})
        if (fs::exists(pw.runtime_dir() / name))
            fs::create_symlink(pw.runtime_dir() / name, elsewhere / name);
    w.run_until([] { return false; },
                std::chrono::seconds(media::pipewire::kProbeBoundSecs) + std::chrono::seconds(2));
    EXPECT_TRUE(w.find("Sound unavailable").has_value()) << "the server does not answer yet";
    pw.silence(false);

    // Nothing announces the server again: the page finds it by looking.
    EXPECT_TRUE(
        w.run_until([&] { return w.find("Output volume", AccessibilityRole::Slider).has_value(); },
                    std::chrono::seconds(15)))
        << "the page still says the server is missing";
}

// ---- The real executable under Xvfb ------------------------------------------------------------

TEST_F(SoundWindow, TheExecutableUnderXvfbMutesOnARealClick) {
    if (auto why = xvfb_test::missing()) GTEST_SKIP() << *why;

    // Where the Sound row and the Mute toggle are, from the same window built in-process at the
    // same size over the same device file.
    vyrn_ui::Point sound_at{}, mute_at{};
    {
        Window w(settings::launch_descriptor(), {1280, 800});
        w.settle();
        auto row = w.find("Sound", kSidebarRow);
        ASSERT_TRUE(row);
        sound_at = Window::centre_of(*row);
        ASSERT_TRUE(w.click("Sound", kSidebarRow));
        ASSERT_TRUE(sound_test::probes_in(w.root(), [&] { w.turn(); }));
        w.settle();
        mute_at = Window::centre_of(*w.find("Mute output", AccessibilityRole::Toggle));
    }
    ASSERT_FALSE(sink_muted(52));

    xvfb_test::Program program(root() / "vyrn-settings.log", {"VYRN_AUDIO_BACKEND=simulated"});
    if (!program.started()) GTEST_SKIP() << "Xvfb did not start on " << program.display();
    auto muted_within = [&](std::chrono::milliseconds limit) {
        return xvfb_test::within(limit, [&] { return sink_muted(52); });
    };
    bool muted = false;
    if (program.mapped() && program.click(sound_at)) {
        // The pane opens on the next frames; a click that came before it was drawn is tried
        // once more.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        muted = program.click(mute_at) && muted_within(std::chrono::seconds(4));
        if (!muted) muted = program.click(mute_at) && muted_within(std::chrono::seconds(6));
    }
    program.stop();
    ASSERT_TRUE(program.mapped()) << "the Settings window never mapped on " << program.display();
    EXPECT_TRUE(muted) << "Sound row at " << sound_at.x << "," << sound_at.y << ", Mute at "
                       << mute_at.x << "," << mute_at.y << ", window at " << program.origin().x
                       << "," << program.origin().y << "; the program said:\n"
                       << program.log();
}

}  // namespace
