// The display records on a real X server: a private Xvfb with RandR, checked through the test's
// own RandR connection.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <backends/testing/private_display.hpp>
#include <chrono>
#include <device/json.hpp>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "prefbase/display_config.hpp"
#include "prefbase/hardware.hpp"

// Last: Xlib's macros (None, Bool, Status) reach no header after it.
#include <backends/testing/randr.hpp>

namespace {

namespace fs = std::filesystem;
namespace hw = prefbase::hardware;
using backends::testing::RandrScreen;

bool eventually(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return done();
}

class XrandrDisplays : public ::testing::Test {
  protected:
    void SetUp() override {
        std::random_device rd;
        dir_ = fs::temp_directory_path() /
               ("prefbase-xrandr-" + std::to_string(rd()) + "-" + std::to_string(rd()));
        fs::create_directories(dir_ / "state");
        for (const char* v : {"DISPLAY", "XDG_STATE_HOME", "VYRN_DISPLAYS_BACKEND",
                              "VYRN_DEVICE_STATE", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"}) {
            const char* was = std::getenv(v);
            saved_[v] = was ? std::optional<std::string>(was) : std::nullopt;
            ::unsetenv(v);
        }
        ::setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
        start_display();
    }
    // A new server with three more modes on its output.
    void start_display() {
        screen_.reset();
        xvfb_ = std::make_unique<backends::testing::PrivateDisplay>();
        if (!xvfb_->started()) GTEST_SKIP() << "Xvfb could not be started";
        ::setenv("DISPLAY", xvfb_->name().c_str(), 1);
        screen_ = std::make_unique<RandrScreen>(xvfb_->name());
        ASSERT_TRUE(screen_->opened());
        output_ = screen_->output_name();
        ASSERT_TRUE(screen_->add_mode(1024, 768, 60));
        ASSERT_TRUE(screen_->add_mode(1024, 768, 75));
        ASSERT_TRUE(screen_->add_mode(800, 600, 60));
    }
    void TearDown() override {
        screen_.reset();
        xvfb_.reset();
        for (const auto& [k, v] : saved_)
            if (v)
                ::setenv(k.c_str(), v->c_str(), 1);
            else
                ::unsetenv(k.c_str());
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // Chooses the X server for the displays and waits for its first reading.
    void use_server() {
        ASSERT_EQ(hw::displays_unavailable(), std::nullopt);
        hw::await_display_reading(std::chrono::seconds(5));
    }

    hw::DisplayConfig with_mode(hw::OutputMode mode) {
        hw::DisplayConfig c = hw::DisplayConfig::load();
        c.outputs[output_].mode = mode;
        return c;
    }

    fs::path record_path() const { return dir_ / "state" / "vyrn" / "display-layout-test.json"; }
    device::Json record() const {
        std::ifstream in(record_path());
        std::stringstream s;
        s << in.rdbuf();
        return device::Json::parse(s.str(), nullptr, false);
    }

    fs::path dir_;
    std::map<std::string, std::optional<std::string>> saved_;
    std::unique_ptr<backends::testing::PrivateDisplay> xvfb_;
    std::unique_ptr<RandrScreen> screen_;
    std::string output_;
};

const hw::OutputMode kNative{1280, 800, 0};
const hw::OutputMode kSixty{1024, 768, 60000};
const hw::OutputMode kFast{1024, 768, 75000};

TEST_F(XrandrDisplays, ListsTheServersOutputWithItsModesAndLayout) {
    use_server();
    auto snap = hw::DisplayHardwareSnapshot::load();
    ASSERT_TRUE(snap);
    ASSERT_EQ(snap->outputs.size(), 1u);
    const hw::OutputDescriptor& o = snap->outputs[0];
    EXPECT_EQ(o.connector, output_);
    EXPECT_FALSE(o.built_in);
    for (const auto& m : {kNative, kSixty, kFast, hw::OutputMode{800, 600, 60000}})
        EXPECT_TRUE(o.has_mode(m)) << m.label();
    EXPECT_EQ(o.current_mode, kNative);
    // What X11 cannot do is said, not offered.
    EXPECT_FALSE(o.supports_hdr);
    EXPECT_TRUE(o.hdr_note);
    EXPECT_TRUE(o.scale_note);
    EXPECT_EQ(o.transforms, std::vector<hw::OutputTransform>{hw::OutputTransform::Normal});

    const hw::DisplayConfig running = hw::DisplayConfig::load();
    ASSERT_TRUE(running.outputs.contains(output_));
    const hw::OutputConfig& e = running.outputs.at(output_);
    EXPECT_TRUE(e.enabled);
    EXPECT_TRUE(e.primary);
    EXPECT_EQ(e.position, (std::pair<std::int32_t, std::int32_t>{0, 0}));
    EXPECT_EQ(e.mode, kNative);

    // Another program's change reaches the reading.
    const auto stamp = hw::display_snapshot_stamp();
    ASSERT_TRUE(screen_->set_mode(800, 600, 60));
    ASSERT_TRUE(eventually([&] { return hw::display_snapshot_stamp() != stamp; }));
    EXPECT_EQ(hw::DisplayConfig::load().outputs.at(output_).mode,
              (hw::OutputMode{800, 600, 60000}));
}

TEST_F(XrandrDisplays, AppliedLayoutIsRevertedOrKeptOnTheServer) {
    use_server();
    auto tx = hw::DisplayTransaction::request(with_mode(kFast));
    ASSERT_TRUE(tx) << tx.error();
    ASSERT_EQ(tx->state, hw::DisplayTransaction::kAwaitingUser) << tx->message.value_or("");
    EXPECT_EQ(screen_->running(), (RandrScreen::Running{1024, 768, 75000, 0, 0}));
    // The way back is on disk while the test runs.
    const device::Json rec = record();
    ASSERT_TRUE(rec.is_object());
    EXPECT_EQ(rec["state"], 1);
    EXPECT_EQ(rec["display"], xvfb_->name());
    EXPECT_EQ(rec["previous"][output_]["mode"]["width"], 1280);
    // Asked again while it runs: the same test, not a new one.
    auto again = hw::DisplayTransaction::request(with_mode(kFast));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->id, tx->id);

    ASSERT_TRUE(hw::DisplayTransaction::request_revert(*tx));
    EXPECT_EQ(screen_->running(), (RandrScreen::Running{1280, 800, 0, 0, 0}));
    EXPECT_EQ(hw::DisplayTransaction::load()->state, hw::DisplayTransaction::kReverted);
    EXPECT_EQ(hw::DisplayConfig::load().outputs.at(output_).mode, kNative);

    auto kept = hw::DisplayTransaction::request(with_mode(kSixty));
    ASSERT_TRUE(kept && kept->state == hw::DisplayTransaction::kAwaitingUser);
    EXPECT_NE(kept->id, tx->id);
    ASSERT_TRUE(hw::DisplayTransaction::request_confirmation(*kept));
    EXPECT_EQ(hw::DisplayTransaction::load()->state, hw::DisplayTransaction::kKept);
    EXPECT_EQ(record()["state"], 4);
    EXPECT_EQ(screen_->running(), (RandrScreen::Running{1024, 768, 60000, 0, 0}));
    // An old record cannot be kept or reverted any more.
    EXPECT_FALSE(hw::DisplayTransaction::request_revert(*tx));
}

TEST_F(XrandrDisplays, LayoutsTheServerCannotRunAreRejectedWithTheReason) {
    use_server();
    struct Case {
        const char* what;
        std::function<void(hw::OutputConfig&)> change;
        const char* reason;
    };
    const Case cases[] = {
        {"rotation", [](hw::OutputConfig& e) { e.transform = hw::OutputTransform::Rotate90; },
         "cannot rotate"},
        {"scale", [](hw::OutputConfig& e) { e.scale = 1.5; }, "cannot be scaled on its own"},
        {"mode",
         [](hw::OutputConfig& e) {
             e.mode = hw::OutputMode{640, 480, 60000};
         },
         "does not support the mode"},
        {"no output",
         [](hw::OutputConfig& e) {
             e.enabled = false;
             e.primary = false;
         },
         "must stay enabled"},
    };
    for (const auto& c : cases) {
        hw::DisplayConfig config = hw::DisplayConfig::load();
        c.change(config.outputs[output_]);
        auto tx = hw::DisplayTransaction::request(config);
        ASSERT_TRUE(tx) << c.what;
        EXPECT_EQ(tx->state, hw::DisplayTransaction::kRejected) << c.what;
        EXPECT_NE(tx->message.value_or("").find(c.reason), std::string::npos)
            << c.what << ": " << tx->message.value_or("");
        EXPECT_EQ(screen_->running(), (RandrScreen::Running{1280, 800, 0, 0, 0})) << c.what;
    }
}

TEST_F(XrandrDisplays, NightLightTintsTheRampsAndPutsThemBack) {
    use_server();
    ASSERT_TRUE(screen_->set_linear_ramps());
    const auto before = screen_->ramps();
    ASSERT_FALSE(before.empty());
    ASSERT_GT(before.back(), 60000);
    const std::size_t n = before.size() / 3;
    ASSERT_TRUE(hw::set_night_light(2800));
    const auto warm = screen_->ramps();
    ASSERT_EQ(warm.size(), before.size());
    // Red stays, blue drops most at the top of the ramp.
    EXPECT_EQ(warm[n - 1], before[n - 1]);
    EXPECT_LT(warm[3 * n - 1], before[3 * n - 1] * 0.7);
    EXPECT_LT(warm[2 * n - 1], before[2 * n - 1]);
    // A new warmth tints from the original ramps, not from the tinted ones.
    ASSERT_TRUE(hw::set_night_light(4500));
    const auto subtle = screen_->ramps();
    EXPECT_GT(subtle[3 * n - 1], warm[3 * n - 1]);
    ASSERT_TRUE(hw::set_night_light(std::nullopt));
    EXPECT_EQ(screen_->ramps(), before);
}

// A run of the program ended (killed) during the safety test: its record names the layout to
// come back to. The next start puts it back at the deadline, or at once when that has passed.
TEST_F(XrandrDisplays, ASafetyTestLeftByAnEndedRunIsSettledAtStart) {
    ::setenv("VYRN_DISPLAYS_BACKEND", "xrandr", 1);
    struct Case {
        const char* what;
        std::int64_t deadline_from_now_ms;
    };
    for (const Case c : {Case{"deadline in the future", 1500}, Case{"deadline passed", -1000}}) {
        SCOPED_TRACE(c.what);
        // A fresh server: as after a start, nothing of this display was read yet.
        start_display();
        ASSERT_TRUE(screen_->set_mode(1024, 768, 75));
        const hw::OutputMode running{1024, 768, 75000};
        device::Json previous = {
            {output_,
             {{"enabled", true},
              {"primary", true},
              {"position", {0, 0}},
              {"mode", {{"width", 1280}, {"height", 800}, {"refresh_mhz", 0}}}}}};
        device::Json config = previous;
        config[output_]["mode"] = {
            {"width", running.width}, {"height", running.height}, {"refresh_mhz", 75000}};
        const auto started = std::chrono::steady_clock::now();
        const device::Json rec = {
            {"version", 1},
            {"display", xvfb_->name()},
            {"id", 7},
            {"state", 1},
            {"restore_deadline_ms", std::int64_t(hw::unix_ms()) + c.deadline_from_now_ms},
            {"config", config},
            {"previous", previous}};
        fs::create_directories(record_path().parent_path());
        std::ofstream(record_path()) << rec.dump();

        hw::start_display_server();
        ASSERT_TRUE(eventually([&] {
            return screen_->running() == RandrScreen::Running{1280, 800, 0, 0, 0};
        }));
        if (c.deadline_from_now_ms > 0) {
            EXPECT_GE(std::chrono::steady_clock::now() - started,
                      std::chrono::milliseconds(c.deadline_from_now_ms - 100));
        }
        ASSERT_TRUE(eventually([&] { return record()["state"] == 5; }));
        EXPECT_EQ(record()["id"], 7);
    }
}

TEST_F(XrandrDisplays, AWaylandSessionIsNotChangedThroughItsX11Server) {
    ::setenv("WAYLAND_DISPLAY", "wayland-0", 1);
    auto why = hw::displays_unavailable();
    ASSERT_TRUE(why);
    EXPECT_NE(why->find("Wayland"), std::string::npos) << *why;
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("DISPLAY");
    EXPECT_EQ(hw::displays_unavailable(), "no display server was found");
}

}  // namespace
