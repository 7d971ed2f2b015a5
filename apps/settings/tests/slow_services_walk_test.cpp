// The window keeps its pace while the services it talks to are slow or hang. Every service
// stand-in (the D-Bus mocks, PipeWire's tools, the print scheduler) answers late or not at all;
// a person opens all 22 sections and changes a control in each while another program lists
// the tree, shows every section and starts one operation of every type through the window's
// action host. The watchdog times every turn of the window's loop: a turn longer than its limit
// stops the test program with the report of what ran (VYRN_WATCHDOG=fail in the suite), so the
// walk passes only if no turn waited for a service. Each request still gets its answer: the
// service's, or what is missing once its time is up.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "action_host_e2e_env.h"
#include "backends/testing/private_bus.hpp"
#include "media/testing/pipewire_server.hpp"
#include "settings/entry.h"
#include "settings/sections.h"
#include "sysbridge/testing/accountsservice_mock.hpp"
#include "sysbridge/testing/bluez_mock.hpp"
#include "sysbridge/testing/fwupd_mock.hpp"
#include "sysbridge/testing/networkmanager_mock.hpp"
#include "sysbridge/testing/private_cups.hpp"
#include "vyrn_rt/watchdog.h"
#include "vyrn_ui/action_host_bridge.h"
#include "vyrn_ui/driver.h"
#include "vyrn_ui/event_loop.h"
#include "vyrn_ui/wake.h"
#include "window_test_env.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using backends::testing::PrivateBus;
using vyrn_ui::AccessibilityRole;

// How late a slow service answers.
constexpr auto kWalkDelay =
    std::chrono::duration_cast<std::chrono::milliseconds>(5 * vyrn_rt::watchdog::kLongTurn);

// Every service of the machine as a private stand-in: one bus with the system's services,
// PipeWire, and a print scheduler (behind a proxy that can make it slow).
struct WalkStandIns {
    PrivateBus bus;
    std::unique_ptr<media::testing::PipeWireServer> pipewire;
    std::unique_ptr<sysbridge::testing::PrivateCups> cups;
    std::string why_not;

    explicit WalkStandIns(const fs::path& dir) {
        if (!bus.available()) {
            why_not = bus.reason();
            return;
        }
        if (auto why = PrivateBus::dbusmock_unavailable(); !why.empty()) {
            why_not = why;
            return;
        }
        auto step = [&](std::string why) {
            if (why_not.empty() && !why.empty()) why_not = std::move(why);
        };
        step(bus.start_template("upower", "org.freedesktop.UPower"));
        step(bus.start_template("power_profiles_daemon", "net.hadess.PowerProfiles"));
        step(bus.start_template("timedated", "org.freedesktop.timedate1"));
        step(sysbridge::testing::start_networkmanager_mock(bus));
        step(sysbridge::testing::start_bluez_mock(bus));
        // The firmware archive the mock would install: never installed here.
        std::ofstream(dir / "firmware.cab") << "archive";
        step(sysbridge::testing::start_fwupd_mock(bus, dir / "firmware.cab"));
        step(sysbridge::testing::start_accountsservice_mock(bus));
        if (!why_not.empty()) return;
        auto battery =
            bus.call("org.freedesktop.UPower", "/org/freedesktop/UPower",
                     "org.freedesktop.DBus.Mock.AddDischargingBattery",
                     {"string:mock_BAT0", "string:Test battery", "double:64.0", "int64:3600"});
        if (!battery.ok()) {
            why_not = "the UPower mock has no battery: " + battery.err;
            return;
        }
        pipewire = std::make_unique<media::testing::PipeWireServer>();
        if (!pipewire->available()) {
            why_not = pipewire->reason();
            return;
        }
        cups = std::make_unique<sysbridge::testing::PrivateCups>(
            sysbridge::testing::PrivateCups::Options{.slow_answers = true});
        if (!cups->ok()) why_not = cups->skip_reason();
    }

    // Every answer of every service comes `delay` late.
    void slow(std::chrono::milliseconds delay) const {
        bus.set_answer_delay(delay);
        if (pipewire) pipewire->set_tool_delay(delay);
        if (cups) cups->set_answer_delay(delay);
    }
    // No service answers at all.
    void silence(bool silent) const {
        bus.silence_mocks(silent);
        if (pipewire) pipewire->silence(silent);
        if (cups) cups->silence(silent);
    }
};

// The program as it runs, in this process: the application, its root widget and the loop
// turn that serves input, the action host and the frame.
class WalkProgram {
  public:
    WalkProgram() {
        const auto d = settings::launch_descriptor();
        if (d.configure) d.configure(app_);
        driver_ = std::make_unique<vyrn_ui::FrameDriver>(d.root_factory(),
                                                         vyrn_ui::Size{1280, 1600}, 1.0);
        driver_->set_app(&app_);
        driver_->set_document(&document_);
        host_ = vyrn_ui::ActionHostBridge::start_for(d.app_id, app_, &document_, true);
        loop_ = std::make_unique<vyrn_ui::EventLoop>(*driver_, host_.get());
    }
    bool serving() const { return host_ != nullptr; }

    void turn() {
        vyrn_ui::wake_loop::take_pending_wakes();
        loop_->turn();
    }
    // Turns, sleeping briefly between them, until `done` or `limit`.
    bool turn_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (true) {
            turn();
            if (done()) return true;
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(5ms);
        }
    }
    std::optional<vyrn_ui::AccessibilityEntry> find(std::string_view label,
                                                    std::optional<AccessibilityRole> role = {}) {
        for (auto& e : driver_->accessibility_tree())
            if (e.node.label == label && (!role || e.node.role == *role) && e.rect.x1 > e.rect.x0 &&
                e.rect.y1 > e.rect.y0)
                return e;
        return std::nullopt;
    }
    std::vector<vyrn_ui::AccessibilityEntry> entries() { return driver_->accessibility_tree(); }
    void click(const vyrn_ui::AccessibilityEntry& e) {
        const vyrn_ui::Point at{(e.rect.x0 + e.rect.x1) / 2, (e.rect.y0 + e.rect.y1) / 2};
        for (auto kind : {vyrn_ui::Event::Kind::PointerMove, vyrn_ui::Event::Kind::PointerDown,
                          vyrn_ui::Event::Kind::PointerUp}) {
            vyrn_ui::Event ev;
            ev.kind = kind;
            ev.position = at;
            ev.button = 1;
            loop_->deliver(ev);
        }
        turn();
    }

    void key_escape() {
        for (auto kind : {vyrn_ui::Event::Kind::KeyDown, vyrn_ui::Event::Kind::KeyUp}) {
            vyrn_ui::Event ev;
            ev.kind = kind;
            ev.key = vyrn_ui::Key::Escape;
            loop_->deliver(ev);
        }
        turn();
    }

  private:
    vyrn_ui::app::App app_;
    crdt::Document document_;
    std::unique_ptr<vyrn_ui::FrameDriver> driver_;
    std::unique_ptr<vyrn_ui::ActionHostBridge> host_;
    std::unique_ptr<vyrn_ui::EventLoop> loop_;
};

// What another program asks, each request from its own vyrn-actions run.
std::vector<std::vector<std::string>> walk_outside_requests() {
    std::vector<std::vector<std::string>> r{{"--json", "list"}};
    for (settings::Section s : settings::Section::SIDEBAR_ORDER)
        r.push_back({"--json", "show", "settings.section:" + std::string(s.id())});
    const std::vector<std::pair<std::string, std::string>> operations{
        {"audio", R"({"SetOutputVolume":{"value":0.3}})"},
        {"display", R"({"SetOutputScale":{"connector":"eDP-1","label":"100%"}})"},
        {"power", R"({"SetChargeLimit":{"percent":80}})"},
        {"network", R"({"SetWiredEnabled":{"enabled":true}})"},
        {"bluetooth", R"("StartScan")"},
        {"printer", R"("Discover")"},
        {"input", R"({"SetTapToClick":{"enabled":true}})"},
        {"keyboard-source", R"({"MoveUp":{"index":1}})"},
        {"time-date", R"({"SetTimezone":{"timezone":"Asia/Tokyo"}})"},
        {"update", R"("RefreshFirmware")"},
        {"storage", R"("CleanupCaches")"},
        {"user", R"({"Promote":{"username":"nobody-here"}})"},
        {"device-mesh", R"({"SetRole":7})"},
        {"agent-model", R"({"Start":{"id":"gone"}})"},
        {"account", R"("SubmitForm")"},
        {"agent-provider", R"({"Remove":{"id":"p1"}})"},
    };
    for (const auto& [type, payload] : operations)
        r.push_back({"operation", "settings." + type + "-operation", payload});
    return r;
}

int walk_rank(const vyrn_ui::AccessibilityEntry& e) {
    switch (e.node.role) {
        case AccessibilityRole::Toggle:
            return 0;
        case AccessibilityRole::Slider:
            return 1;
        default:
            return 2;
    }
}

bool walk_changes_something(const vyrn_ui::AccessibilityEntry& e) {
    switch (e.node.role) {
        case AccessibilityRole::Toggle:
        case AccessibilityRole::Slider:
        case AccessibilityRole::ComboBox:
            return !e.node.disabled;
        default:
            return false;
    }
}

class SlowServicesWalk : public window_test::WindowEnv {
  protected:
    void SetUp() override {
        WindowEnv::SetUp();
        tool_ = settings_e2e::self_dir() / ".." / ".." / "sdk" / "actions" / "vyrn-actions";
        if (!fs::exists(tool_)) GTEST_SKIP() << "vyrn-actions is not built";
        services_ = std::make_unique<WalkStandIns>(root());
        if (!services_->why_not.empty()) GTEST_SKIP() << services_->why_not;
        unset("VYRN_DEVICE_STATE");
        unset("DISPLAY");
        unset("WAYLAND_DISPLAY");
        set("DBUS_SYSTEM_BUS_ADDRESS", services_->bus.address());
        pipewire_env_ = std::make_unique<backends::testing::ScopedEnv>(services_->pipewire->use());
        for (const auto& e : services_->cups->environment())
            set(e.substr(0, e.find('=')), e.substr(e.find('=') + 1));
        set("VYRN_ACTIONS_TRUST_CALLERS", "1");
    }
    void TearDown() override {
        if (services_) services_->silence(false);
        pipewire_env_.reset();
        services_.reset();
        WindowEnv::TearDown();
    }

    // The walk: the person's clicks in the window while the outside requests run. Answers the
    // outside requests' results by request.
    void walk() {
        WalkProgram program;
        ASSERT_TRUE(program.serving());
        program.turn_until([] { return false; }, 200ms);

        // Another program: every request at once, each from its own client.
        const auto requests = walk_outside_requests();
        std::vector<settings_e2e::Child> children;
        // Under the runtime directory the program sees (PipeWire's, in this test).
        const fs::path socket =
            fs::path(std::getenv("XDG_RUNTIME_DIR")) / "vyrn" / "actions" / "so.vyrn.settings.sock";
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        for (std::size_t i = 0; i < requests.size(); ++i) {
            std::vector<std::string> argv{tool_.string(), "--socket", socket.string()};
            argv.insert(argv.end(), requests[i].begin(), requests[i].end());
            children.push_back(settings_e2e::spawn(argv, env, root() / ("out-" + std::to_string(i)),
                                                   root() / ("err-" + std::to_string(i))));
            ASSERT_GT(children.back().pid, 0);
        }
        std::vector<int> status(children.size(), -2);
        auto all_answered = [&] {
            bool all = true;
            for (std::size_t i = 0; i < children.size(); ++i) {
                if (status[i] != -2) continue;
                int st = 0;
                if (::waitpid(children[i].pid, &st, WNOHANG) == children[i].pid)
                    status[i] = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
                else
                    all = false;
            }
            return all;
        };

        // The person: every section, and a control in each.
        std::set<std::string> changed;
        for (settings::Section s : settings::Section::SIDEBAR_ORDER) {
            const std::string title(s.title());
            SCOPED_TRACE(title);
            auto row = program.find(title, AccessibilityRole::SidebarRow);
            ASSERT_TRUE(row) << title;
            program.click(*row);
            program.turn_until([] { return false; }, 150ms);
            double pane_left = 0;
            for (const auto& e : program.entries())
                if (e.node.role == AccessibilityRole::SidebarRow)
                    pane_left = std::max(pane_left, e.rect.x1);
            // A switch first, else a slider, else a list (closed again with Escape).
            std::optional<vyrn_ui::AccessibilityEntry> control;
            for (const auto& e : program.entries()) {
                if (!walk_changes_something(e) || e.rect.x0 < pane_left) continue;
                if (!control || walk_rank(e) < walk_rank(*control)) control = e;
            }
            if (control) {
                program.click(*control);
                if (control->node.role == AccessibilityRole::ComboBox) program.key_escape();
                changed.insert(title);
            }
            program.turn_until([] { return false; }, 100ms);
        }
        EXPECT_GE(changed.size(), 10u) << "too few sections had a control to change";

        // Each request answers: with the service's answer, or what is missing once its time is
        // up; the tool's own bound is never reached.
        ASSERT_TRUE(program.turn_until(all_answered, 60s));
        for (std::size_t i = 0; i < requests.size(); ++i) {
            const std::string what =
                requests[i][0] + " " + requests[i][1] + " " + requests[i].back();
            const std::string out = settings_e2e::read_all(root() / ("out-" + std::to_string(i)));
            const std::string err = settings_e2e::read_all(root() / ("err-" + std::to_string(i)));
            EXPECT_TRUE(status[i] == 0 || status[i] == 1) << what << ": " << out << err;
            EXPECT_FALSE(out.empty() && err.empty()) << what << " answered nothing";
            if (requests[i][0] == "--json") {
                EXPECT_EQ(status[i], 0) << what << ": " << err;
            }
        }
    }

    fs::path tool_;
    std::unique_ptr<WalkStandIns> services_;
    std::unique_ptr<backends::testing::ScopedEnv> pipewire_env_;
};

// How the services behave during a walk.
enum class ServiceMode { Slow, Stopped };

struct WalkCase {
    const char* name;
    ServiceMode mode;
};

// Slow: each answer several times the watchdog's limit late, so any turn that waited for one
// is caught. Stopped: nothing answers; each request answers with its time-out or what is
// missing. Either way the turns stay short because nothing on the window's thread waits.
class SlowServicesWalkModes : public SlowServicesWalk,
                              public ::testing::WithParamInterface<WalkCase> {};

TEST_P(SlowServicesWalkModes, EverySectionKeepsItsPace) {
    switch (GetParam().mode) {
        case ServiceMode::Slow:
            services_->slow(kWalkDelay);
            break;
        case ServiceMode::Stopped:
            services_->silence(true);
            break;
    }
    walk();
}

INSTANTIATE_TEST_SUITE_P(Services, SlowServicesWalkModes,
                         ::testing::Values(WalkCase{"Slow", ServiceMode::Slow},
                                           WalkCase{"Stopped", ServiceMode::Stopped}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
