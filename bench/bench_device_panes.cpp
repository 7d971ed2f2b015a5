// bench-deps: settings vyrn_ui
// Opening the Bluetooth and Printers panes to their first settled frame (1280 x 800): the pane
// alone, its lists read (the reads run on workers; the frame is settled once they are shown).
// On the simulated device, and on the real services' stand-ins: BlueZ as python3-dbusmock's
// "bluez5" template on a private bus, CUPS as a private scheduler with one driverless queue and
// two held jobs. A stand-in that cannot start here skips its benchmark with the reason.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "backends/testing/private_bus.hpp"
#include "bench_home.h"
#include "settings/sections/bluetooth/pane.h"
#include "settings/sections/printers/pane.h"
#include "sysbridge/testing/bluez_mock.hpp"
#include "sysbridge/testing/private_cups.hpp"
#include "vyrn_ui/testing/harness.h"

using vyrn_ui::testing::Harness;

namespace {

// Frames until the model has read the system, then until the frame settles.
template <class Pane>
void open_pane(benchmark::State& state) {
    bench_home::isolate("device-pane-bench");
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

void BM_OpenBluetoothPaneOnBlueZMock(benchmark::State& state) {
    using backends::testing::PrivateBus;
    bench_home::isolate("device-pane-bench");
    PrivateBus bus;
    std::string why = bus.available() ? PrivateBus::dbusmock_unavailable() : bus.reason();
    if (why.empty()) why = sysbridge::testing::start_bluez_mock(bus);
    if (!why.empty()) {
        state.SkipWithError(why.c_str());
        return;
    }
    auto env = bus.use(PrivateBus::As::System);
    env.set("VYRN_BLUETOOTH_BACKEND", "bluez");
    open_pane<settings::sections::bluetooth::BluetoothPane>(state);
}
BENCHMARK(BM_OpenBluetoothPaneOnBlueZMock)->Unit(benchmark::kMillisecond);

void BM_OpenPrintersPaneOnCups(benchmark::State& state) {
    bench_home::isolate("device-pane-bench");
    sysbridge::testing::PrivateCups cups;
    if (!cups.ok()) {
        state.SkipWithError(cups.skip_reason().c_str());
        return;
    }
    std::string failed = cups.add_queue("Bench");
    for (int i = 0; i < 2 && failed.empty(); ++i)
        if (auto job = cups.hold_raw_job("Bench"); !job) failed = job.error();
    if (!failed.empty()) {
        state.SkipWithError(failed.c_str());
        return;
    }
    backends::testing::ScopedEnv env;
    env.set("VYRN_PRINTING_BACKEND", "cups").set("CUPS_SERVER", cups.server());
    open_pane<settings::sections::printers::PrintersPane>(state);
}
BENCHMARK(BM_OpenPrintersPaneOnCups)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
