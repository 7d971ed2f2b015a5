// bench-deps: settings vyrn_ui sysbridge backends
// Opening the Network pane (1280 x 800) to its first settled frame that shows the loaded cards:
// on the simulated device, and on python3-dbusmock's NetworkManager on a private bus when one
// can be started here. Every service call runs on the pane's workers; the UI thread only
// waits for the frames.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

#include "backends/testing/private_bus.hpp"
#include "bench_home.h"
#include "sections/network/pane.h"
#include "sysbridge/testing/networkmanager_mock.hpp"
#include "vyrn_ui/testing/harness.h"
#include "vyrn_ui/widget/control.h"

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

// The hotspot card with its QR code: showing the code (the pane's tree is built again with the
// code encoded, laid out and drawn) until the frame has settled; and one full frame with it on
// screen. Goal: under 30 ms.
void BM_ShowHotspotQrCode(benchmark::State& state) {
    isolate();
    auto owned = NetworkPane::new_();
    NetworkPane* p = owned.get();
    Harness h(std::move(owned), {1280, 3200});
    while (!p->model().loaded()) h.frame();
    h.settle();
    {
        std::lock_guard lock(p->model().hotspot_password()->mutex);
        p->model().hotspot_password()->text = "harbor-light-7";
    }
    namespace control = settings::sections::network::control;
    for (auto _ : state) {
        vyrn_ui::widget::control_doc::write_bool(p->own_document(), control::kHotspotQr, true);
        h.settle();
        state.PauseTiming();
        if (!p->model().qr_shown()) state.SkipWithError("the QR code was not shown");
        vyrn_ui::widget::control_doc::write_bool(p->own_document(), control::kHotspotQr, true);
        h.settle();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ShowHotspotQrCode)->Unit(benchmark::kMillisecond);

void BM_FrameWithHotspotQrCode(benchmark::State& state) {
    isolate();
    auto owned = NetworkPane::new_();
    NetworkPane* p = owned.get();
    Harness h(std::move(owned), {1280, 3200});
    while (!p->model().loaded()) h.frame();
    {
        std::lock_guard lock(p->model().hotspot_password()->mutex);
        p->model().hotspot_password()->text = "harbor-light-7";
    }
    vyrn_ui::widget::control_doc::write_bool(
        p->own_document(), settings::sections::network::control::kHotspotQr, true);
    h.settle();
    if (!p->model().qr_shown()) state.SkipWithError("the QR code was not shown");
    for (auto _ : state) benchmark::DoNotOptimize(h.frame(true));
}
BENCHMARK(BM_FrameWithHotspotQrCode)->Unit(benchmark::kMillisecond);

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
