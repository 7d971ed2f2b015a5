// bench-deps: settings vyrn_ui
// Opening the Displays pane to its first settled frame (1280 x 800) on the simulated device:
// the pane alone and the Displays section of the whole window. Then the frames while the
// brightness slider is dragged (each motion, its sync, the brightness sent, layout and draw).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

#include "bench_home.h"
#include "settings/sections/displays/pane.h"
#include "settings/settings_app.h"
#include "vyrn_ui/testing/harness.h"

using settings::Section;
using settings::SettingsApp;
using settings::sections::displays::DisplayPane;
using vyrn_ui::testing::Harness;

namespace {

void isolate() { bench_home::isolate("display-bench"); }

void BM_OpenDisplayPane(benchmark::State& state) {
    isolate();
    for (auto _ : state) {
        Harness h(DisplayPane::new_());
        benchmark::DoNotOptimize(h.settle());
    }
}
BENCHMARK(BM_OpenDisplayPane)->Unit(benchmark::kMillisecond);

void BM_OpenDisplaysSection(benchmark::State& state) {
    isolate();
    for (auto _ : state) {
        auto app = SettingsApp::new_();
        app->select_section(Section::Displays);
        Harness h(std::move(app));
        benchmark::DoNotOptimize(h.settle());
    }
}
BENCHMARK(BM_OpenDisplaysSection)->Unit(benchmark::kMillisecond);

// One frame per motion of a brightness drag, back and forth over the slider.
void BM_DragBrightnessFrame(benchmark::State& state) {
    isolate();
    Harness h(DisplayPane::new_());
    h.settle();
    std::optional<vyrn_ui::AccessibilityEntry> slider;
    for (const auto& e : h.accessibility())
        if (e.node.role == vyrn_ui::AccessibilityRole::Slider) slider = e;
    if (!slider) {
        state.SkipWithError("no brightness slider");
        return;
    }
    const double y = (slider->rect.y0 + slider->rect.y1) / 2;
    const double x0 = slider->rect.x0 + 12, x1 = slider->rect.x1 - 12;
    h.press({x0, y});
    h.frame();
    double x = x0, step = 3;
    for (auto _ : state) {
        x += step;
        if (x > x1 || x < x0) step = -step;
        h.move({x, y});
        benchmark::DoNotOptimize(h.frame());
    }
    h.release({x, y});
    h.settle();
}
BENCHMARK(BM_DragBrightnessFrame)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
