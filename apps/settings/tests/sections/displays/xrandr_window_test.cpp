// The Displays section on a real X server: a private Xvfb whose one output gets more modes from
// the test's own RandR connection, which also reads back what the server runs. The whole window
// as a person uses it, and the real executable killed during the safety test and started again.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "action_host_e2e_env.h"
#include "backends/testing/private_display.hpp"
#include "device_window_env.h"
#include "sections/sound/test_env.h"
#include "settings/entry.h"
#include "vyrn_ui/testing/harness.h"
#include "vyrn_ui/widget/dropdown.h"
#include "xvfb_test_env.h"

// Last: Xlib's macros (None, Bool, Status) reach no header after it.
#include "backends/testing/randr.hpp"

namespace {

using backends::testing::RandrScreen;
using vyrn_ui::AccessibilityRole;
using vyrn_ui::testing::Window;
using Running = RandrScreen::Running;

const Running kNative{1280, 800, 0, 0, 0};
constexpr const char* kModes = "display.output.[screen].mode";

class XrandrDisplayWindow : public device_window_test::DeviceWindowEnv {
  protected:
    void SetUp() override {
        DeviceWindowEnv::SetUp();
        xvfb_ = std::make_unique<backends::testing::PrivateDisplay>();
        if (!xvfb_->started()) GTEST_SKIP() << "Xvfb could not be started";
        env_.set("DISPLAY", xvfb_->name());
        // The server, not the simulated device, serves the displays; no backlight here.
        env_.set("VYRN_DISPLAYS_BACKEND", "xrandr");
        env_.unset("WAYLAND_DISPLAY");
        env_.unset("XDG_SESSION_TYPE");
        std::filesystem::create_directories(root() / "sys" / "class" / "backlight");
        env_.set("VYRN_SYSFS_ROOT", (root() / "sys").string());
        screen_ = std::make_unique<RandrScreen>(xvfb_->name());
        ASSERT_TRUE(screen_->opened());
        ASSERT_EQ(screen_->output_name(), "screen");
        ASSERT_TRUE(screen_->add_mode(1024, 768, 60));
        ASSERT_TRUE(screen_->add_mode(1024, 768, 75));
    }
    void TearDown() override {
        screen_.reset();
        xvfb_.reset();
        DeviceWindowEnv::TearDown();
    }

    // The Displays pane once it shows the server's output.
    std::unique_ptr<Window> displays_window() {
        auto w = std::make_unique<Window>(settings::launch_descriptor(), vyrn_ui::Size{1280, 2000});
        w->settle();
        EXPECT_TRUE(w->click("Displays", AccessibilityRole::SidebarRow));
        EXPECT_TRUE(
            w->run_until([&] { return w->find(kModes, AccessibilityRole::ComboBox).has_value(); }));
        w->settle();
        return w;
    }
    bool server_runs(const Running& r, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        return xvfb_test::within(limit, [&] { return screen_->running() == r; });
    }
    // Chooses a mode and applies it: the server runs it while the safety test counts down.
    void apply_mode(Window& w, const char* label, const Running& r) {
        ASSERT_TRUE(device_window_test::choose(w, kModes, label));
        ASSERT_TRUE(
            w.run_until([&] { return w.find("Apply", AccessibilityRole::Button).has_value(); }));
        ASSERT_TRUE(w.click("Apply", AccessibilityRole::Button));
        ASSERT_TRUE(
            w.run_until([&] { return w.find("Keep", AccessibilityRole::Button).has_value(); }));
        EXPECT_TRUE(server_runs(r));
        EXPECT_TRUE(w.find("Keep this display configuration?"));
    }

    sound_test::SavedEnv env_;
    std::unique_ptr<backends::testing::PrivateDisplay> xvfb_;
    std::unique_ptr<RandrScreen> screen_;
};

TEST_F(XrandrDisplayWindow, ListsTheServersOutputAndKeepsAModeChosenInThePane) {
    auto w = displays_window();
    // The server's output under its connector name, with every mode it offers.
    EXPECT_TRUE(w->find("screen"));
    auto* modes = sound_test::widget_of<vyrn_ui::widget::Dropdown>(w->root(), kModes);
    ASSERT_TRUE(modes);
    EXPECT_EQ(modes->options(), (std::vector<std::string>{"1280 × 800", "1024 × 768 @ 60.00 Hz",
                                                          "1024 × 768 @ 75.00 Hz"}));
    // What X11 cannot do is said, not offered.
    EXPECT_TRUE(w->find("X11 cannot show HDR"));
    EXPECT_TRUE(w->find("X11 scales the whole desktop, not one display"));
    EXPECT_TRUE(w->find("Landscape · the display driver cannot rotate this display"));
    EXPECT_FALSE(w->find("display.output.[screen].transform", AccessibilityRole::ComboBox));
    EXPECT_TRUE(w->find("No built-in panel with an adjustable backlight"));

    apply_mode(*w, "1024 × 768 @ 75.00 Hz", {1024, 768, 75000, 0, 0});
    ASSERT_TRUE(w->click("Keep", AccessibilityRole::Button));
    EXPECT_TRUE(w->run_until([&] { return w->find("Display changes kept.").has_value(); }));
    EXPECT_EQ(screen_->running(), (Running{1024, 768, 75000, 0, 0}));
    // The pane now shows the kept mode as the one running.
    EXPECT_TRUE(w->run_until([&] {
        auto* m = sound_test::widget_of<vyrn_ui::widget::Dropdown>(w->root(), kModes);
        return m && m->selected() == "1024 × 768 @ 75.00 Hz";
    }));
}

// Another program changes the mode: the pane, which looks at the server only when it has news,
// shows the new mode at once.
TEST_F(XrandrDisplayWindow, AModeAnotherProgramSetsIsShownAtOnce) {
    auto w = displays_window();
    auto* modes = sound_test::widget_of<vyrn_ui::widget::Dropdown>(w->root(), kModes);
    ASSERT_TRUE(modes);
    EXPECT_EQ(modes->selected(), "1280 × 800");
    ASSERT_TRUE(screen_->set_mode(1024, 768, 75));
    EXPECT_TRUE(w->run_until(
        [&] {
            auto* m = sound_test::widget_of<vyrn_ui::widget::Dropdown>(w->root(), kModes);
            return m && m->selected() == "1024 × 768 @ 75.00 Hz";
        },
        std::chrono::seconds(10)));
}

// Both ways an unkept layout goes: the person reverts it, or the safety test runs out.
TEST_F(XrandrDisplayWindow, AnUnkeptModeGivesWayToTheOldOne) {
    auto w = displays_window();
    struct Case {
        const char* what;
        bool press_revert;
    };
    for (const Case c : {Case{"Revert now", true}, Case{"the countdown's end", false}}) {
        SCOPED_TRACE(c.what);
        apply_mode(*w, "1024 × 768 @ 60.00 Hz", {1024, 768, 60000, 0, 0});
        if (c.press_revert) {
            ASSERT_TRUE(w->click("Revert now", AccessibilityRole::Button));
        }
        EXPECT_TRUE(w->run_until([&] { return w->find("Display changes reverted.").has_value(); },
                                 std::chrono::seconds(25)));
        EXPECT_TRUE(server_runs(kNative));
        EXPECT_TRUE(w->find("No unapplied display changes."));
    }
}

TEST_F(XrandrDisplayWindow, NightLightTintsTheScreenAndTurningItOffPutsItBack) {
    ASSERT_TRUE(screen_->set_linear_ramps());
    const auto before = screen_->ramps();
    const std::size_t n = before.size() / 3;
    auto w = displays_window();
    ASSERT_TRUE(w->click("Night light", AccessibilityRole::Toggle));
    // Blue drops at the top of its ramp; red stays.
    EXPECT_TRUE(xvfb_test::within(std::chrono::seconds(5), [&] {
        const auto now = screen_->ramps();
        return now.size() == before.size() && now[3 * n - 1] < before[3 * n - 1] * 0.8 &&
               now[n - 1] == before[n - 1];
    }));
    ASSERT_TRUE(w->click("Night light", AccessibilityRole::Toggle));
    EXPECT_TRUE(
        xvfb_test::within(std::chrono::seconds(5), [&] { return screen_->ramps() == before; }));
}

// The real program, killed while a layout it applied is under test, puts the old layout back
// when it starts again: at the deadline the killed run had set.
class XrandrSafetyTestAcrossRuns : public settings_e2e::ActionHostEndToEnd {
  protected:
    void SetUp() override {
        ActionHostEndToEnd::SetUp();
        if (IsSkipped()) return;
        xvfb_ = std::make_unique<backends::testing::PrivateDisplay>();
        if (!xvfb_->started()) GTEST_SKIP() << "Xvfb could not be started";
        screen_ = std::make_unique<RandrScreen>(xvfb_->name());
        ASSERT_TRUE(screen_->opened());
        ASSERT_TRUE(screen_->add_mode(1024, 768, 60));
        // The other components stay on the simulated device; the displays are the server's.
        std::filesystem::create_directories(root_ / "sys");
        extra_env_ = {"DISPLAY=" + xvfb_->name(), "VYRN_DISPLAYS_BACKEND=xrandr",
                      "VYRN_SYSFS_ROOT=" + (root_ / "sys").string()};
    }
    void TearDown() override {
        ActionHostEndToEnd::TearDown();
        screen_.reset();
        xvfb_.reset();
    }
    std::unique_ptr<backends::testing::PrivateDisplay> xvfb_;
    std::unique_ptr<RandrScreen> screen_;
};

TEST_F(XrandrSafetyTestAcrossRuns, AKillDuringTheCountdownThenAStartPutsTheOldModeBack) {
    start_serving();
    // The output is published once the program's display worker has read the server.
    ASSERT_TRUE(settings_e2e::eventually([&] {
        return tool({"list"}).out.find("settings.display-output:screen") != std::string::npos;
    }));
    auto staged = tool(
        {"operation", "settings.display-operation",
         R"({"SetMode":{"connector":"screen","mode":{"width":1024,"height":768,"refresh_mhz":60000}}})"});
    ASSERT_EQ(staged.status, 0) << staged.output;
    auto applied = tool({"operation", "settings.display-operation", R"("Apply")"});
    ASSERT_EQ(applied.status, 0) << applied.output;
    ASSERT_TRUE(xvfb_test::within(std::chrono::seconds(10), [&] {
        return screen_->running() == Running{1024, 768, 60000, 0, 0};
    }));
    const auto applied_at = std::chrono::steady_clock::now();

    ::kill(app_.pid, SIGKILL);
    settings_e2e::wait_for(app_, std::chrono::seconds(10));
    app_.pid = -1;
    // Nothing of the killed run put it back.
    EXPECT_EQ(screen_->running(), (Running{1024, 768, 60000, 0, 0}));

    start_serving();
    EXPECT_TRUE(xvfb_test::within(std::chrono::seconds(30), [&] {
        return screen_->running() == kNative;
    })) << settings_e2e::read_all(root_ / "settings.log");
    // Not before the deadline the first run set (15 s from the change).
    EXPECT_GE(std::chrono::steady_clock::now() - applied_at, std::chrono::seconds(13));
    // The record says so once the old mode is back: the server is changed first.
    const std::filesystem::path record = root_ / "state" / "vyrn" / "display-layout-test.json";
    EXPECT_TRUE(settings_e2e::eventually([&] {
        return settings_e2e::read_json(record).value("state", -1) == 5;
    })) << settings_e2e::read_all(record);
}

}  // namespace
