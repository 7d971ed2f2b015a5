// bench-deps: settings vyrn_ui sysbridge backends
// Opening the Time & Date pane to its first settled frame with the reads answered (1280 x 800),
// on the simulated device and on systemd-timedated (python3-dbusmock on a private bus) when that
// can run here; a frame of the whole window with the map drawn again (this machine's tzdata);
// and the zone list's find as a person types.
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <thread>

#include "bench_home.h"
#include "sections/time_date/pane.h"
#include "settings/entry.h"
#include "sysbridge/testing/time_services.hpp"
#include "vyrn_ui/testing/harness.h"

using settings::sections::time_date::TimeDatePane;
using vyrn_ui::testing::Harness;
using vyrn_ui::testing::Window;

namespace {

void isolate() { bench_home::isolate("time-bench"); }

// Frames until the pane's reads answered, then until it settles.
bool open_pane() {
    auto pane = TimeDatePane::new_();
    TimeDatePane* p = pane.get();
    Harness h(std::move(pane));
    for (int i = 0; i < 100000 && p->model().loading(); ++i) {
        h.frame();
        if (p->model().loading()) std::this_thread::yield();
    }
    benchmark::DoNotOptimize(h.settle());
    return !p->model().loading();
}

void BM_OpenTimeDatePane(benchmark::State& state) {
    isolate();
    for (auto _ : state) {
        if (!open_pane()) {
            state.SkipWithError("the reads never answered");
            return;
        }
    }
}
BENCHMARK(BM_OpenTimeDatePane)->Unit(benchmark::kMillisecond);

void BM_OpenTimeDatePaneTimedated(benchmark::State& state) {
    isolate();
    static std::unique_ptr<sysbridge::testing::TimeServices> services;
    if (!services) services = std::make_unique<sysbridge::testing::TimeServices>("Europe/Berlin");
    if (!services->ready()) {
        state.SkipWithError(services->reason().c_str());
        return;
    }
    auto env = services->use();
    for (auto _ : state) {
        if (!open_pane()) {
            state.SkipWithError("the reads never answered");
            return;
        }
    }
}
BENCHMARK(BM_OpenTimeDatePaneTimedated)->Unit(benchmark::kMillisecond)->Iterations(20);

// The reads alone, as the pane's worker makes them.
void BM_ReadTimeDate(benchmark::State& state) {
    isolate();
    for (auto _ : state) benchmark::DoNotOptimize(settings::sections::time_date::read_time_date());
}
BENCHMARK(BM_ReadTimeDate)->Unit(benchmark::kMillisecond);

std::unique_ptr<Window> time_window() {
    auto w = std::make_unique<Window>(settings::launch_descriptor());
    w->settle();
    // Found by searching: in an 800-high window its sidebar row is further down.
    if (auto search = w->find("Search settings")) w->click_at(Window::centre_of(*search));
    w->type("zone");
    w->key(vyrn_ui::Key::Enter);
    w->run_until(
        [&] { return w->find("Time-zone map", vyrn_ui::AccessibilityRole::Map).has_value(); });
    w->settle();
    return w;
}

// One frame of the whole window drawn again, with the map and its dots.
void BM_FrameWithTheMap(benchmark::State& state) {
    isolate();
    auto w = time_window();
    if (!w->find("Time-zone map", vyrn_ui::AccessibilityRole::Map)) {
        state.SkipWithError("no map");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(w->turn(true));
}
BENCHMARK(BM_FrameWithTheMap)->Unit(benchmark::kMillisecond);

// A key typed into the open zone list, to the settled frame (the list closed again outside the
// timing).
void BM_TypeToFindAZone(benchmark::State& state) {
    isolate();
    auto w = time_window();
    auto choice = w->find("Time zone", vyrn_ui::AccessibilityRole::ComboBox);
    if (!choice) {
        state.SkipWithError("no zone choice");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        w->click_at(Window::centre_of(*choice));
        w->settle();
        state.ResumeTiming();
        w->type("b");
        w->settle();
        state.PauseTiming();
        w->key(vyrn_ui::Key::Escape);
        w->key(vyrn_ui::Key::Escape);
        w->settle();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_TypeToFindAZone)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
