// The Sound section used as a person uses it: the whole window built from the program's own
// launch descriptor, driven through the same loop turn as the executable, with pointer and key
// events aimed at the controls by name; over the simulated device, over a private PipeWire
// server, and once as the real executable under Xvfb with real X events.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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
#include "media/audio.hpp"
#include "media/testing/pipewire_server.hpp"
#include "resources_device_test_env.h"
#include "settings/entry.h"
#include "sound_test_env.h"
#include "timedexec/timedexec.hpp"
#include "vyrn_ui/testing/harness.h"
#include "vyrn_ui/widget/dropdown.h"
#include "vyrn_ui/widget/slider.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using sound_test::SavedEnv;
using sound_test::widget_of;
using vyrn_ui::AccessibilityRole;
using vyrn_ui::Key;
using vyrn_ui::testing::Window;

constexpr auto kSidebarRow = AccessibilityRole::SidebarRow;

// Where to press on a slider's node for `value`: the track runs between the knob's centres at
// its two ends (one knob radius in from each edge).
double slider_fraction(const vyrn_ui::AccessibilityEntry& e, double value) {
    constexpr double kKnob = 9.0;
    const double w = e.rect.width();
    return (kKnob + value * (w - 2 * kKnob)) / w;
}

// The window over the simulated device, with private runtime and state folders.
class SoundWindow : public device_pane_test::DevicePaneWindow {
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

// ---- The real executable under Xvfb ------------------------------------------------------------

std::optional<std::string> on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (const std::string& d : {std::string("/usr/bin"), std::string("/bin")}) dirs += ":" + d;
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        fs::path p = fs::path(dirs.substr(start, end - start)) / name;
        if (!p.parent_path().empty() && ::access(p.c_str(), X_OK) == 0) return p.string();
        start = end + 1;
    }
    return std::nullopt;
}

// A child process with its own environment and process group, stopped when dropped.
class Child {
  public:
    // Standard output and error go to `log` when given, else nowhere.
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
          const std::string& log = "/dev/null") {
        std::vector<char*> a, e;
        for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        for (const auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
        e.push_back(nullptr);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_adddup2(&files, 1, 2);
        if (posix_spawn(&pid_, a[0], &files, &attr, a.data(), e.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&files);
        posix_spawnattr_destroy(&attr);
    }
    ~Child() { stop(); }
    bool started() const { return pid_ > 0; }
    bool running() {
        if (pid_ <= 0) return false;
        return ::waitpid(pid_, nullptr, WNOHANG) == 0;
    }
    void stop() {
        if (pid_ <= 0) return;
        ::kill(-pid_, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) != 0) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
};

std::string text_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A display number no server holds.
std::optional<int> free_display() {
    for (int n = 91; n < 200; ++n) {
        if (!fs::exists("/tmp/.X" + std::to_string(n) + "-lock") &&
            !fs::exists("/tmp/.X11-unix/X" + std::to_string(n)))
            return n;
    }
    return std::nullopt;
}

TEST_F(SoundWindow, TheExecutableUnderXvfbMutesOnARealClick) {
    auto xvfb = on_path("Xvfb");
    auto xdotool = on_path("xdotool");
    if (!xvfb || !xdotool) GTEST_SKIP() << "Xvfb and xdotool are needed (Debian: xvfb, xdotool)";
    const fs::path exe = fs::read_symlink("/proc/self/exe").parent_path() / "vyrn-settings";
    if (!fs::exists(exe)) GTEST_SKIP() << "vyrn-settings is not built beside the tests";
    auto display = free_display();
    if (!display) GTEST_SKIP() << "no free X display number";
    const std::string name = ":" + std::to_string(*display);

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

    Child server({*xvfb, name, "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
                 {"PATH=/usr/bin:/bin"});
    ASSERT_TRUE(server.started());
    const fs::path socket = "/tmp/.X11-unix/X" + std::to_string(*display);
    for (int i = 0; i < 250 && !fs::exists(socket) && server.running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!fs::exists(socket)) GTEST_SKIP() << "Xvfb did not start on " << name;

    // VYRN_UI_TIMING: the program says when its first frame has settled, and takes clicks.
    std::vector<std::string> env = {"DISPLAY=" + name, "PATH=/usr/bin:/bin",
                                    "VYRN_AUDIO_BACKEND=simulated", "VYRN_UI_TIMING=1"};
    for (const char* var :
         {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_STATE_HOME",
          "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "VYRN_DEVICE_STATE", "VYRN_DEVICE_FAST"})
        if (const char* v = std::getenv(var)) env.push_back(std::string(var) + "=" + v);
    const fs::path log = root() / "vyrn-settings.log";
    Child app({exe.string()}, env, log.string());
    ASSERT_TRUE(app.started());

    SavedEnv x_env;
    x_env.set("DISPLAY", name);
    auto xdo = [&](std::vector<std::string> args) {
        auto r = timedexec::run(*xdotool, args, std::nullopt, 65536, 10);
        return r && r->success() ? std::optional<std::string>(r->stdout) : std::nullopt;
    };
    // The window is mapped: its id and where it sits on the screen.
    auto id = xdo({"search", "--sync", "--onlyvisible", "--name", "Settings"});
    for (int i = 0; i < 300 && text_of(log).find("first settled frame") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::optional<std::string> geometry;
    if (id) {
        const std::string wid = id->substr(0, id->find('\n'));
        geometry = xdo({"getwindowgeometry", "--shell", wid});
    }
    double x0 = 0, y0 = 0;
    if (geometry) {
        auto field = [&](const std::string& key) {
            auto at = geometry->find(key + "=");
            return at == std::string::npos ? 0.0 : std::stod(geometry->substr(at + key.size() + 1));
        };
        x0 = field("X");
        y0 = field("Y");
    }
    auto click = [&](vyrn_ui::Point p) {
        return xdo({"mousemove", std::to_string(int(x0 + p.x)), std::to_string(int(y0 + p.y)),
                    "click", "1"})
            .has_value();
    };
    auto muted_within = [&](std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (sink_muted(52)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return sink_muted(52);
    };
    bool muted = false;
    if (id && click(sound_at)) {
        // The pane opens on the next frames; a click that came before it was drawn is tried
        // once more.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        muted = click(mute_at) && muted_within(std::chrono::seconds(4));
        if (!muted) muted = click(mute_at) && muted_within(std::chrono::seconds(6));
    }
    app.stop();
    server.stop();
    ASSERT_TRUE(id) << "the Settings window never mapped on " << name;
    EXPECT_TRUE(muted) << "Sound row at " << sound_at.x << "," << sound_at.y << ", Mute at "
                       << mute_at.x << "," << mute_at.y << ", window at " << x0 << "," << y0
                       << "; the program said:\n"
                       << text_of(log);
}

}  // namespace
