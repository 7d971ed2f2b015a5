// bench-deps: settings vyrn_ui sysbridge backends
// Opening the Users pane to its first settled frame (1280 x 800) on the simulated device with
// 50 login accounts and 5 signing identities: the accounts and identities are read on a worker;
// the frame is settled once they are shown. Goal: under 30 ms with 50 accounts. The pane alone
// in a new harness pays for the harness's fonts and surface too; switching to it in a window
// that is already shown does not. On AccountsService (our template of it on a private bus),
// the same opening with the accounts listed by the service.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_home.h"
#include "device/store.hpp"
#include "pane_frames.h"
#include "sections/users/pane.h"
#include "settings/entry.h"
#include "signkeys/signkeys.h"
#include "sysbridge/testing/accountsservice_mock.hpp"
#include "vyrn_ui/testing/harness.h"

using vyrn_ui::testing::Harness;
using vyrn_ui::testing::Window;

namespace {

// `count` accounts and five identities.
void seed(int count) {
    static bool identities_made = false;
    bench_home::isolate("users-pane-bench");
    const std::filesystem::path identities =
        std::filesystem::path(std::getenv("HOME")) / "identities";
    ::setenv("VYRN_SIGNKEYS_DIR", identities.c_str(), 1);
    if (!identities_made)
        for (int i = 0; i < 5; ++i)
            (void)signkeys::create_identity(identities, "id" + std::to_string(i),
                                            "Identity " + std::to_string(i));
    identities_made = true;
    (void)device::store().update([count](device::Json& d) {
        device::Json accounts = device::Json::array();
        for (int i = 0; i < count; ++i)
            accounts.push_back({{"login", "user" + std::to_string(i)},
                                {"full_name", "User Number " + std::to_string(i)},
                                {"uid", 1000 + i},
                                {"admin", i % 7 == 0}});
        d["users"]["accounts"] = accounts;
        d["users"]["automatic_login"] = device::Json::array({"user3"});
    });
}

void BM_OpenUsersPane(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    seed(count);
    double frames = 0, build = 0, load = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        auto pane = settings::sections::users::UsersPane::new_();
        auto* p = pane.get();
        auto t1 = std::chrono::steady_clock::now();
        Harness h(std::move(pane));
        frames += bench_pane::frame_until_read(h, [&] { return p->model().loaded(); });
        auto t2 = std::chrono::steady_clock::now();
        if (p->model().users().size() != std::size_t(count) || p->model().identities().size() != 5)
            state.SkipWithError("the accounts or identities were not all listed");
        build += std::chrono::duration<double, std::milli>(t1 - t0).count();
        load += std::chrono::duration<double, std::milli>(t2 - t1).count();
    }
    state.counters["frames"] = benchmark::Counter(frames, benchmark::Counter::kAvgIterations);
    state.counters["build_ms"] = benchmark::Counter(build, benchmark::Counter::kAvgIterations);
    state.counters["load_ms"] = benchmark::Counter(load, benchmark::Counter::kAvgIterations);
}
// 50 accounts is the goal's case; none shows what the rest of the pane costs.
BENCHMARK(BM_OpenUsersPane)->Arg(50)->Arg(0)->Unit(benchmark::kMillisecond);

// As a person opens it: the whole window already shown (its fonts and surface set up), the
// Users row clicked, until the accounts are shown and the frame has settled. Between runs
// another section is shown, outside the timing.
void BM_SwitchToUsersPane(benchmark::State& state) {
    seed(50);
    Window w(settings::launch_descriptor(), vyrn_ui::Size{1280, 900});
    w.settle();
    for (auto _ : state) {
        state.PauseTiming();
        w.click("Storage", vyrn_ui::AccessibilityRole::SidebarRow);
        w.settle();
        state.ResumeTiming();
        w.click("Users", vyrn_ui::AccessibilityRole::SidebarRow);
        w.run_until([&] { return w.find("User Number 49").has_value(); });
        benchmark::DoNotOptimize(w.settle());
    }
    if (!w.find("User Number 49")) state.SkipWithError("the accounts were not shown");
}
BENCHMARK(BM_SwitchToUsersPane)->Unit(benchmark::kMillisecond);

// The pane on AccountsService: the listing asks the service for its accounts and each one's
// properties over the system bus.
void BM_OpenUsersPaneAccountsService(benchmark::State& state) {
    seed(0);
    static auto* bus = new backends::testing::PrivateBus;
    static const std::string started = [] {
        if (!bus->available()) return bus->reason();
        if (auto why = backends::testing::PrivateBus::dbusmock_unavailable(); !why.empty())
            return why;
        return sysbridge::testing::start_accountsservice_mock(*bus);
    }();
    if (!started.empty()) {
        state.SkipWithError(started.c_str());
        return;
    }
    auto env = bus->use(backends::testing::PrivateBus::As::System);
    env.set("VYRN_USERS_BACKEND", std::string("accountsservice"));
    for (auto _ : state) {
        auto pane = settings::sections::users::UsersPane::new_();
        auto* p = pane.get();
        Harness h(std::move(pane));
        benchmark::DoNotOptimize(
            bench_pane::frame_until_read(h, [&] { return p->model().loaded(); }));
        if (p->model().users().size() != 2) state.SkipWithError("the accounts were not listed");
    }
}
BENCHMARK(BM_OpenUsersPaneAccountsService)->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace

BENCHMARK_MAIN();
