// bench-deps: settings vyrn_ui
// Opening each section as the program's loop runs it: the sidebar row is clicked, then the loop
// turns at once while it says a turn is due, and otherwise sleeps until a wake or its next
// deadline, until it has slept 500 ms with nothing to do. Reported per section (the label) and
// as the worst over all sections: the time from the click to the first frame drawn, and from
// that frame to the last one drawn by turns that followed at once ("settle_ms", the window
// finishing what the click changed), and to the last one drawn at all ("final_ms", including
// frames for answers of workers reading the simulated device). Over a private home with the
// simulated device.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "settings/entry.h"
#include "settings/sections.h"
#include "vyrn_ui/testing/harness.h"
#include "vyrn_ui/wake.h"

using settings::Section;
using Clock = std::chrono::steady_clock;

namespace {

void isolate_home() {
    static bool done = false;
    if (done) return;
    done = true;
    char tmpl[] = "/tmp/settings-settle-bench-XXXXXX";
    std::filesystem::path root = ::mkdtemp(tmpl);
    for (const char* d : {"config", "data", "state", "cache", "run"})
        std::filesystem::create_directories(root / d);
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (root / "nothing").c_str(), 1);
    ::setenv("VYRN_DEVICE_STATE", (root / "device.json").c_str(), 1);
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A press and release on the sidebar row, delivered without a turn (the loop runs next).
bool press_row(vyrn_ui::testing::Window& w, Section s) {
    auto row = w.find(s.title());
    if (!row) return false;
    vyrn_ui::Event e;
    e.position = vyrn_ui::testing::Window::centre_of(*row);
    for (auto kind : {vyrn_ui::Event::Kind::PointerMove, vyrn_ui::Event::Kind::PointerDown,
                      vyrn_ui::Event::Kind::PointerUp}) {
        e.kind = kind;
        e.button = 1;
        e.clicks = 1;
        w.loop().deliver(e);
    }
    return true;
}

struct Frames {
    double first_ms = -1;  // click to the first frame drawn
    double settle_ms = 0;  // first frame to the last one of turns that followed at once
    double final_ms = 0;   // first frame to the last one drawn
};

// Runs the loop as the program does after input until it has slept `quiet` with nothing due.
Frames run_like_the_program(vyrn_ui::testing::Window& w, Clock::time_point input,
                            std::chrono::milliseconds quiet) {
    Frames f;
    std::optional<Clock::time_point> first;
    bool at_once = true;  // this turn followed the last one (or the input) at once
    while (true) {
        vyrn_ui::wake_loop::take_pending_wakes();
        auto t = w.turn();
        const auto now = Clock::now();
        if (t.stats.drawn) {
            if (!first) {
                first = now;
                f.first_ms = ms(now - input);
            }
            if (at_once) f.settle_ms = ms(now - *first);
            f.final_ms = ms(now - *first);
        }
        auto wait = w.loop().wait_time();
        if (wait && *wait == std::chrono::milliseconds(0)) continue;
        at_once = false;
        const auto due = wait ? now + *wait : Clock::time_point::max();
        const auto give_up = now + quiet;
        while (true) {
            const auto n = Clock::now();
            if (vyrn_ui::wake_loop::take_pending_wakes() > 0 || n >= due) break;
            if (n >= give_up) return f;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
}

void BM_OpenSectionToItsFinalFrame(benchmark::State& state) {
    isolate_home();
    const Section target = Section::SIDEBAR_ORDER[size_t(state.range(0))];
    const Section other = target == Section::About ? Section::Network : Section::About;
    vyrn_ui::testing::Window w(settings::launch_descriptor());
    run_like_the_program(w, Clock::now(), std::chrono::milliseconds(500));
    double worst_settle = 0, worst_final = 0, worst_first = 0;
    for (auto _ : state) {
        state.PauseTiming();
        press_row(w, other);
        run_like_the_program(w, Clock::now(), std::chrono::milliseconds(500));
        state.ResumeTiming();
        const auto input = Clock::now();
        if (!press_row(w, target)) {
            state.SkipWithError("no sidebar row for the section");
            return;
        }
        Frames f = run_like_the_program(w, input, std::chrono::milliseconds(500));
        worst_first = std::max(worst_first, f.first_ms);
        worst_settle = std::max(worst_settle, f.settle_ms);
        worst_final = std::max(worst_final, f.final_ms);
    }
    state.SetLabel(std::string(target.id()));
    state.counters["first_ms"] = worst_first;
    state.counters["settle_ms"] = worst_settle;
    state.counters["final_ms"] = worst_final;
}
BENCHMARK(BM_OpenSectionToItsFinalFrame)
    ->DenseRange(0, int(Section::COUNT) - 1)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
