// bench-deps: settings vyrn_ui
// Opening the Bluetooth and Printers sections in the whole window (1280 x 800): the frame that
// first shows the pane, and the frame settled once every read the pane started has answered
// (the reads run on workers that wake the loop; goal for the first frame: under 30 ms).
// On the simulated device, and on the real services' stand-ins: BlueZ as python3-dbusmock's
// "bluez5" template on a private bus, CUPS as a private scheduler with one driverless queue and
// two held jobs. A stand-in that cannot start here skips its benchmark with the reason.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "backends/testing/private_bus.hpp"
#include "bench_home.h"
#include "sections/bluetooth/pane.h"
#include "sections/printers/pane.h"
#include "settings/settings_app.h"
#include "sysbridge/testing/bluez_mock.hpp"
#include "sysbridge/testing/private_cups.hpp"
#include "vyrn_ui/testing/harness.h"
#include "vyrn_ui/wake.h"

using settings::Section;
using settings::SettingsApp;
using vyrn_ui::testing::Harness;

namespace {

// The calling thread's CPU time, in ms.
double thread_cpu_ms() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Stands in for the program's event loop: a worker that answers wakes it.
struct Wakes {
    std::mutex mutex;
    std::condition_variable cv;
    bool woken = false;

    Wakes() {
        vyrn_ui::wake_loop::attach([this] {
            {
                std::lock_guard lock(mutex);
                woken = true;
            }
            cv.notify_all();
        });
    }
    ~Wakes() { vyrn_ui::wake_loop::reset_for_tests(); }
    // Until a wake or the widgets' own deadline.
    void wait(std::optional<vyrn_ui::Deadline> deadline) {
        std::unique_lock lock(mutex);
        const auto ms = deadline ? std::max<int64_t>(0, deadline->millis_from_now()) : 5000;
        cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return woken; });
        woken = false;
        vyrn_ui::wake_loop::take_pending_wakes();
    }
};

// Every read the pane started on opening has answered.
template <class Pane>
bool all_read(const Pane& p) {
    if constexpr (requires(const Pane& q) { q.model().looking_for_scanners(); })
        return p.model().loaded() && !p.model().refreshing() && !p.model().scanning();
    else
        return p.model().loaded();
}

template <class P>
P* pane_of(vyrn_ui::Widget& w) {
    if (auto* p = dynamic_cast<P*>(&w)) return p;
    for (auto* c : w.children_mut())
        if (auto* p = pane_of<P>(*c)) return p;
    return nullptr;
}

// The section opened in the whole window (1280 x 800), switched to from another section: the
// frame that first shows the pane, then turns as the program's loop takes them, woken by the
// workers or the widgets' own deadlines, until every read the pane started has answered and
// the frame has settled. CPU times are the UI thread's.
template <class Pane>
void open_section(benchmark::State& state, Section::Value which) {
    bench_home::isolate("device-pane-bench");
    Wakes wakes;
    Harness h(std::make_unique<SettingsApp>(), {1280, 800});
    h.settle();
    auto& app = dynamic_cast<SettingsApp&>(h.root());
    double frames = 0, drawn = 0, builds = 0, first_ms = 0, first_cpu = 0, settled_ms = 0,
           settled_cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        app.section_request().publish(Section(Section::About).value());
        h.settle();
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = thread_cpu_ms();
        app.section_request().publish(Section(which).value());
        Pane* p = nullptr;
        for (int i = 0; i < 10 && !p; ++i) {
            const bool shown = h.frame().drawn;
            drawn += shown;
            ++frames;
            if (shown) p = pane_of<Pane>(h.root());
        }
        if (!p) {
            state.SkipWithError("the section did not show its pane");
            return;
        }
        first_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                        .count();
        first_cpu += thread_cpu_ms() - c0;
        while (!all_read(*p)) {
            wakes.wait(h.driver().next_deadline());
            drawn += h.frame().drawn;
            ++frames;
        }
        frames += h.settle();
        settled_ms +=
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count();
        settled_cpu += thread_cpu_ms() - c0;
        builds += double(p->tree_builds());
    }
    auto avg = [](double v) { return benchmark::Counter(v, benchmark::Counter::kAvgIterations); };
    state.counters["frames"] = avg(frames);
    state.counters["drawn"] = avg(drawn);
    state.counters["builds"] = avg(builds);
    state.counters["first_ms"] = avg(first_ms);
    state.counters["first_cpu_ms"] = avg(first_cpu);
    state.counters["settled_ms"] = avg(settled_ms);
    state.counters["settled_cpu_ms"] = avg(settled_cpu);
}

void BM_OpenBluetoothPane(benchmark::State& state) {
    open_section<settings::sections::bluetooth::BluetoothPane>(state, Section::Bluetooth);
}
BENCHMARK(BM_OpenBluetoothPane)->Unit(benchmark::kMillisecond);

void BM_OpenPrintersPane(benchmark::State& state) {
    open_section<settings::sections::printers::PrintersPane>(state, Section::Printers);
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
    open_section<settings::sections::bluetooth::BluetoothPane>(state, Section::Bluetooth);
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
    cups.use(env);
    open_section<settings::sections::printers::PrintersPane>(state, Section::Printers);
}
BENCHMARK(BM_OpenPrintersPaneOnCups)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
