// bench-deps: settings vyrn_ui
// Opening the Bluetooth and Printers panes to their first settled frame (1280 x 800) on the
// simulated device: the pane alone, its lists read (the reads run on workers; the frame is
// settled once they are shown).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "settings/sections/bluetooth/pane.h"
#include "settings/sections/printers/pane.h"
#include "vyrn_ui/testing/harness.h"

using vyrn_ui::testing::Harness;

namespace {

// An empty home and a simulated device of our own.
void isolate() {
    static bool done = false;
    if (done) return;
    done = true;
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "device-pane-bench-XXXXXX").string();
    std::filesystem::path root = ::mkdtemp(tmpl.data());
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("VYRN_DEVICE_STATE", (root / "device.json").c_str(), 1);
    ::setenv("VYRN_DEVICE_FAST", "1", 1);
}

// Frames until the model has read the system, then until the frame settles.
template <class Pane>
void open_pane(benchmark::State& state) {
    isolate();
    double frames = 0, build = 0, load = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        auto pane = Pane::new_();
        auto* p = pane.get();
        auto t1 = std::chrono::steady_clock::now();
        Harness h(std::move(pane));
        while (!p->model().loaded()) {
            h.frame();
            ++frames;
            if (!p->model().loaded()) std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        auto t2 = std::chrono::steady_clock::now();
        frames += h.settle();
        build += std::chrono::duration<double, std::milli>(t1 - t0).count();
        load += std::chrono::duration<double, std::milli>(t2 - t1).count();
    }
    state.counters["frames"] = benchmark::Counter(frames, benchmark::Counter::kAvgIterations);
    state.counters["build_ms"] = benchmark::Counter(build, benchmark::Counter::kAvgIterations);
    state.counters["load_ms"] = benchmark::Counter(load, benchmark::Counter::kAvgIterations);
}

void BM_OpenBluetoothPane(benchmark::State& state) {
    open_pane<settings::sections::bluetooth::BluetoothPane>(state);
}
BENCHMARK(BM_OpenBluetoothPane)->Unit(benchmark::kMillisecond);

void BM_OpenPrintersPane(benchmark::State& state) {
    open_pane<settings::sections::printers::PrintersPane>(state);
}
BENCHMARK(BM_OpenPrintersPane)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
