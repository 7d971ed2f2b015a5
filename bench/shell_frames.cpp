// bench-deps: settings vyrn_ui
// The shell's frame costs: start to the first settled frame, switching section, an idle frame,
// a full redraw and a search keystroke, at 1280 x 800.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "settings/settings_app.h"
#include "vyrn_ui/testing/harness.h"

using settings::Section;
using settings::SettingsApp;
using vyrn_ui::testing::Harness;

namespace {

// Run against an empty home so no real account store or settings document is read.
void isolate_home() {
    static bool done = false;
    if (done) return;
    done = true;
    char tmpl[] = "/tmp/settings-bench-XXXXXX";
    std::filesystem::path root = ::mkdtemp(tmpl);
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
}

SettingsApp& app(Harness& h) { return static_cast<SettingsApp&>(h.root()); }

void BM_StartToFirstSettledFrame(benchmark::State& state) {
    isolate_home();
    for (auto _ : state) {
        Harness h(std::make_unique<SettingsApp>(), {1280, 800});
        h.settle();
        benchmark::DoNotOptimize(h.surface().pixels());
    }
}
BENCHMARK(BM_StartToFirstSettledFrame)->Unit(benchmark::kMillisecond);

void BM_SwitchSection(benchmark::State& state) {
    isolate_home();
    Harness h(std::make_unique<SettingsApp>(), {1280, 800});
    h.settle();
    size_t i = 0;
    for (auto _ : state) {
        Section s = Section::SIDEBAR_ORDER[++i % Section::COUNT];
        app(h).section_request().publish(s.value());
        h.settle();
    }
}
BENCHMARK(BM_SwitchSection)->Unit(benchmark::kMillisecond);

void BM_SwitchToEachSection(benchmark::State& state) {
    isolate_home();
    Harness h(std::make_unique<SettingsApp>(), {1280, 800});
    h.settle();
    Section target = Section::SIDEBAR_ORDER[size_t(state.range(0))];
    Section other = target == Section::Network ? Section::About : Section::Network;
    for (auto _ : state) {
        state.PauseTiming();
        app(h).section_request().publish(other.value());
        h.settle();
        state.ResumeTiming();
        app(h).section_request().publish(target.value());
        h.settle();
    }
    state.SetLabel(std::string(target.id()));
}
BENCHMARK(BM_SwitchToEachSection)->DenseRange(0, 21)->Unit(benchmark::kMillisecond);

void BM_IdleFrame(benchmark::State& state) {
    isolate_home();
    Harness h(std::make_unique<SettingsApp>(), {1280, 800});
    h.settle();
    for (auto _ : state) benchmark::DoNotOptimize(h.frame());
}
BENCHMARK(BM_IdleFrame)->Unit(benchmark::kMicrosecond);

void BM_FullRedraw(benchmark::State& state) {
    isolate_home();
    Harness h(std::make_unique<SettingsApp>(), {1280, 800});
    h.settle();
    for (auto _ : state) benchmark::DoNotOptimize(h.frame(true));
}
BENCHMARK(BM_FullRedraw)->Unit(benchmark::kMillisecond);

void BM_SearchKeystroke(benchmark::State& state) {
    isolate_home();
    Harness h(std::make_unique<SettingsApp>(), {1280, 800});
    h.settle();
    auto field = h.find("settings.search");
    h.click(h.centre_of(*field));
    h.settle();
    // Type a word a letter at a time, then delete it again, so the query stays the length people
    // type and moves between many matches, few and none.
    const std::string word = "display";
    size_t i = 0;
    for (auto _ : state) {
        size_t step = i % (2 * word.size());
        if (step < word.size()) {
            h.type(std::string(1, word[step]));
        } else {
            h.key(vyrn_ui::Key::Backspace);
        }
        ++i;
        h.settle();
    }
}
BENCHMARK(BM_SearchKeystroke)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
