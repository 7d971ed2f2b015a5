// bench-deps: settings vyrn_ui
// Opening the Updates section to its first settled frame (1280 x 800) in the whole window,
// switched to from another section, with systemctl, bootc and journalctl first on PATH: once
// answering at once, once each sleeping 5 s (goal for both: under 30 ms; the window must not
// wait for the system). Then the pane alone until it has read the system and settled, with
// the quick programs.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_home.h"
#include "pane_frames.h"
#include "sections/updates/pane.h"
#include "settings/settings_app.h"
#include "vyrn_ui/testing/harness.h"

using settings::Section;
using settings::SettingsApp;
using settings::sections::updates::UpdatesPane;
using vyrn_ui::testing::Harness;

namespace {

namespace fs = std::filesystem;

// A folder of fake programs that sleep `seconds` before answering; first on PATH.
void fake_programs(int seconds) {
    bench_home::isolate("updates-bench");
    const fs::path dir = fs::path(std::getenv("HOME")) / ("bin-" + std::to_string(seconds));
    fs::create_directories(dir);
    for (const char* name : {"systemctl", "bootc", "journalctl"}) {
        std::ofstream(dir / name) << "#!/bin/sh\nsleep " << seconds << "\necho enabled\n";
        fs::permissions(dir / name, fs::perms::owner_all);
    }
    ::setenv("PATH", (dir.string() + ":/usr/bin:/bin").c_str(), 1);
}

SettingsApp& app(Harness& h) { return dynamic_cast<SettingsApp&>(h.root()); }

void open_section(benchmark::State& state, int seconds) {
    fake_programs(seconds);
    Harness h(std::make_unique<SettingsApp>(), {1280, 800});
    h.settle();
    for (auto _ : state) {
        state.PauseTiming();
        app(h).section_request().publish(Section(Section::About).value());
        h.settle();
        state.ResumeTiming();
        app(h).section_request().publish(Section(Section::Updates).value());
        h.settle();
    }
}

void BM_OpenUpdatesSection(benchmark::State& state) { open_section(state, 0); }
BENCHMARK(BM_OpenUpdatesSection)->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_OpenUpdatesSectionWithSleepingCommands(benchmark::State& state) { open_section(state, 5); }
BENCHMARK(BM_OpenUpdatesSectionWithSleepingCommands)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_OpenUpdatesPaneUntilRead(benchmark::State& state) {
    fake_programs(0);
    for (auto _ : state) {
        auto pane = UpdatesPane::new_();
        auto* p = pane.get();
        Harness h(std::move(pane));
        benchmark::DoNotOptimize(
            bench_pane::frame_until_read(h, [&] { return p->model().loaded(); }));
    }
}
BENCHMARK(BM_OpenUpdatesPaneUntilRead)->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace

BENCHMARK_MAIN();
