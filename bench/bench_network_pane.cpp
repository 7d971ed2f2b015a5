// bench-deps: settings vyrn_ui sysbridge backends
// Opening the Network pane (1280 x 800) to its first settled frame that shows the loaded cards:
// on the simulated device, and on python3-dbusmock's NetworkManager on a private bus when one
// can be started here. Every service call runs on the pane's job slots; the UI thread only
// waits for the frames.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

#include "backends/testing/private_bus.hpp"
#include "bench_home.h"
#include "settings/sections/network/pane.h"
#include "sysbridge/testing/networkmanager_mock.hpp"
#include "vyrn_ui/testing/harness.h"

using settings::sections::network::NetworkPane;
using vyrn_ui::testing::Harness;

namespace {

void isolate() { bench_home::isolate("network-bench"); }

// Frames until the first snapshot is shown and the frame has settled.
void open_loaded(benchmark::State& state) {
    for (auto _ : state) {
        auto pane = NetworkPane::new_();
        NetworkPane* p = pane.get();
        Harness h(std::move(pane));
        while (!p->model().loaded()) h.frame();
        benchmark::DoNotOptimize(h.settle());
    }
}

void BM_OpenNetworkPaneSimulated(benchmark::State& state) {
    isolate();
    open_loaded(state);
}
BENCHMARK(BM_OpenNetworkPaneSimulated)->Unit(benchmark::kMillisecond);

// One snapshot's service calls alone (they run on the snapshot job).
void BM_ReadSnapshotSimulated(benchmark::State& state) {
    isolate();
    const auto platform = settings::sections::network::NetworkPlatform::real();
    for (auto _ : state)
        benchmark::DoNotOptimize(settings::sections::network::read_snapshot(platform, true));
}
BENCHMARK(BM_ReadSnapshotSimulated)->Unit(benchmark::kMillisecond);

void BM_OpenNetworkPaneNetworkManager(benchmark::State& state) {
    isolate();
    static backends::testing::PrivateBus bus;
    static std::string why = [] {
        if (!bus.available()) return bus.reason();
        if (auto d = backends::testing::PrivateBus::dbusmock_unavailable(); !d.empty()) return d;
        return sysbridge::testing::start_networkmanager_mock(bus);
    }();
    if (!why.empty()) {
        state.SkipWithError(why.c_str());
        return;
    }
    auto env = bus.use();
    ::setenv("VYRN_NETWORK_BACKEND", "networkmanager", 1);
    open_loaded(state);
    ::unsetenv("VYRN_NETWORK_BACKEND");
}
BENCHMARK(BM_OpenNetworkPaneNetworkManager)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
