// bench-deps: settings vyrn_ui
// Opening the Displays pane to its first settled frame (1280 x 800) on the simulated device:
// the pane alone and the Displays section of the whole window; and on a private Xvfb through
// XRandR, until the server's output is shown. Then the frames while the brightness slider is
// dragged (each motion, its sync, the brightness sent, layout and draw).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

#include "backends/testing/private_display.hpp"
#include "bench_home.h"
#include "sections/displays/pane.h"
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

// The pane on a real X server: the display worker is running (it starts with the program), so
// this is what a person waits for when opening Displays.
void BM_OpenDisplaysOnXrandr(benchmark::State& state) {
    isolate();
    backends::testing::PrivateDisplay xvfb;
    if (!xvfb.started()) {
        state.SkipWithError("Xvfb could not be started");
        return;
    }
    const auto sys = std::filesystem::temp_directory_path() / "display-bench-sys";
    std::filesystem::create_directories(sys / "class" / "backlight");
    ::setenv("DISPLAY", xvfb.name().c_str(), 1);
    ::setenv("VYRN_DISPLAYS_BACKEND", "xrandr", 1);
    ::setenv("VYRN_SYSFS_ROOT", sys.c_str(), 1);
    auto shown = [](Harness& h) {
        for (const auto& e : h.accessibility())
            if (e.node.label == "display.output.[screen].mode" ||
                e.node.identifier == "display.output.[screen].mode")
                return true;
        return false;
    };
    {
        // The worker's first connection is not what is measured.
        Harness h(DisplayPane::new_());
        for (int i = 0; i < 200 && !shown(h); ++i) h.settle();
    }
    for (auto _ : state) {
        Harness h(DisplayPane::new_());
        h.settle();
        while (!shown(h)) h.settle();
    }
    ::unsetenv("DISPLAY");
    ::unsetenv("VYRN_DISPLAYS_BACKEND");
}
BENCHMARK(BM_OpenDisplaysOnXrandr)->Unit(benchmark::kMillisecond);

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
