// bench-deps: settings vyrn_ui
// Opening the Mouse & Keyboard and Keyboard Shortcuts panes to their first settled frame
// (1280 x 800) on the simulated device, each pane alone in the harness; and, in the whole
// window, a key on the touchpad speed slider to the stored value and the settled frame.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "sections/keyboard_shortcuts/pane.h"
#include "sections/mouse_keyboard/pane.h"
#include "settings/entry.h"
#include "vyrn_ui/testing/harness.h"
#include "vyrn_ui/widget/slider.h"

using settings::sections::keyboard_shortcuts::ShortcutPane;
using settings::sections::mouse_keyboard::MouseKeyboardPane;
using vyrn_ui::testing::Harness;
using vyrn_ui::testing::Window;

namespace {

// An empty home and a simulated device of our own.
void isolate() {
    static bool done = false;
    if (done) return;
    done = true;
    std::string tmpl = (std::filesystem::temp_directory_path() / "input-bench-XXXXXX").string();
    std::filesystem::path root = ::mkdtemp(tmpl.data());
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
    ::setenv("VYRN_DEVICE_STATE", (root / "device.json").c_str(), 1);
}

void BM_OpenMouseKeyboardPane(benchmark::State& state) {
    isolate();
    for (auto _ : state) {
        Harness h(MouseKeyboardPane::new_());
        benchmark::DoNotOptimize(h.settle());
    }
}
BENCHMARK(BM_OpenMouseKeyboardPane)->Unit(benchmark::kMillisecond);

void BM_OpenShortcutPane(benchmark::State& state) {
    isolate();
    for (auto _ : state) {
        Harness h(ShortcutPane::new_());
        benchmark::DoNotOptimize(h.settle());
    }
}
BENCHMARK(BM_OpenShortcutPane)->Unit(benchmark::kMillisecond);

// One step of the touchpad speed by key: the operation, the save, the pane reading the stored
// section again and the settled frame.
void BM_TouchpadSpeedStep(benchmark::State& state) {
    isolate();
    auto w = std::make_unique<Window>(settings::launch_descriptor());
    w->settle();
    w->click("Mouse & Keyboard", vyrn_ui::AccessibilityRole::SidebarRow);
    w->settle();
    bool up = true;
    for (auto _ : state) {
        vyrn_ui::widget::Slider* slider = nullptr;
        std::function<void(vyrn_ui::Widget&)> visit = [&](vyrn_ui::Widget& x) {
            if (auto* s = dynamic_cast<vyrn_ui::widget::Slider*>(&x);
                s && x.widget_id() == "input.touchpad_pointer_speed")
                slider = s;
            for (auto* c : x.children_mut()) visit(*c);
        };
        visit(w->root());
        if (!slider) {
            state.SkipWithError("no touchpad speed slider");
            break;
        }
        w->driver().focus(slider);
        w->key(up ? vyrn_ui::Key::Right : vyrn_ui::Key::Left);
        up = !up;
        benchmark::DoNotOptimize(w->settle());
    }
}
BENCHMARK(BM_TouchpadSpeedStep)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
