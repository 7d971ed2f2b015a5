// bench-deps: settings vyrn_ui
// Opening the Accessibility, Region & Formats and Appearance panes to their first settled frame
// (1280 x 800) on the simulated device: each pane alone, and its section in the whole window.
// Goal: under 30 ms each.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "bench_home.h"
#include "sections/accessibility/pane.h"
#include "sections/appearance/pane.h"
#include "sections/region_formats/pane.h"
#include "settings/settings_app.h"
#include "vyrn_ui/testing/harness.h"

using settings::Section;
using settings::SettingsApp;
using vyrn_ui::testing::Harness;

namespace {

void isolate() { bench_home::isolate("personal-bench"); }

template <class Make>
void open_pane(benchmark::State& state, Make make) {
    isolate();
    for (auto _ : state) {
        Harness h(make());
        benchmark::DoNotOptimize(h.settle());
    }
}

void BM_OpenAccessibilityPane(benchmark::State& state) {
    open_pane(state, [] { return settings::sections::accessibility::AccessibilityPane::new_(); });
}
BENCHMARK(BM_OpenAccessibilityPane)->Unit(benchmark::kMillisecond);

// Construction alone: the probes of what the device offers and the resource the controls bind to.
void BM_BuildAccessibilityPane(benchmark::State& state) {
    isolate();
    for (auto _ : state)
        benchmark::DoNotOptimize(settings::sections::accessibility::AccessibilityPane::new_());
}
BENCHMARK(BM_BuildAccessibilityPane)->Unit(benchmark::kMillisecond);

void BM_OpenRegionPane(benchmark::State& state) {
    open_pane(state, [] { return settings::sections::region_formats::RegionPane::new_(); });
}
BENCHMARK(BM_OpenRegionPane)->Unit(benchmark::kMillisecond);

void BM_OpenAppearancePane(benchmark::State& state) {
    open_pane(state, [] { return settings::sections::appearance::AppearancePane::new_(); });
}
BENCHMARK(BM_OpenAppearancePane)->Unit(benchmark::kMillisecond);

void open_section(benchmark::State& state, Section section) {
    isolate();
    for (auto _ : state) {
        auto app = SettingsApp::new_();
        app->select_section(section);
        Harness h(std::move(app));
        benchmark::DoNotOptimize(h.settle());
    }
}

void BM_OpenAccessibilitySection(benchmark::State& state) {
    open_section(state, Section::Accessibility);
}
BENCHMARK(BM_OpenAccessibilitySection)->Unit(benchmark::kMillisecond);

void BM_OpenRegionSection(benchmark::State& state) { open_section(state, Section::RegionFormats); }
BENCHMARK(BM_OpenRegionSection)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
