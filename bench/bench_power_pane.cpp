// bench-deps: settings vyrn_ui sysbridge
// Opening the Power pane to its first settled frame (1280 x 800): the pane alone and the Power
// section of the whole window on the simulated device (goal: under 30 ms), and the pane alone
// on the power-profile daemon and UPower as dbusmock templates on a private bus, when they can
// be started here. Then, in the whole window, a profile chosen in its list to the device's
// change and the settled frame; and UPower's battery changing behind the open window to the
// window showing it (goal: well under a second; the dbus-send that changes it is counted).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

#include "bench_home.h"
#include "device/json.hpp"
#include "device/store.hpp"
#include "sections/power/pane.h"
#include "settings/entry.h"
#include "settings/settings_app.h"
#include "sysbridge/testing/power_services.hpp"
#include "vyrn_ui/testing/harness.h"

using settings::Section;
using settings::SettingsApp;
using settings::sections::power::PowerPane;
using vyrn_ui::testing::Harness;
using vyrn_ui::testing::Window;

namespace {

void isolate() { bench_home::isolate("power-bench"); }

void BM_OpenPowerPane(benchmark::State& state) {
    isolate();
    for (auto _ : state) {
        Harness h(PowerPane::new_());
        benchmark::DoNotOptimize(h.settle());
    }
}
BENCHMARK(BM_OpenPowerPane)->Unit(benchmark::kMillisecond);

void BM_OpenPowerSection(benchmark::State& state) {
    isolate();
    for (auto _ : state) {
        auto app = SettingsApp::new_();
        app->select_section(Section::Power);
        Harness h(std::move(app));
        benchmark::DoNotOptimize(h.settle());
    }
}
BENCHMARK(BM_OpenPowerSection)->Unit(benchmark::kMillisecond);

std::string device_profile() {
    auto p = device::store().read(
        [](const device::Json& d) { return d["power"].value("profile", std::string()); });
    return p ? *p : std::string();
}

// A profile chosen in the open list: the operation it starts, the device's change and the
// settled frame (the list is opened outside the timing).
void BM_ChooseProfileToTheDevice(benchmark::State& state) {
    isolate();
    auto w = std::make_unique<Window>(settings::launch_descriptor(), vyrn_ui::Size{1280, 2000});
    w->settle();
    w->click("Power", vyrn_ui::AccessibilityRole::SidebarRow);
    w->run_until([&] { return w->find("Power profile").has_value(); });
    w->settle();
    bool performance = false;
    for (auto _ : state) {
        state.PauseTiming();
        performance = !performance;
        const char* want = performance ? "Performance" : "Balanced";
        w->click("Power profile", vyrn_ui::AccessibilityRole::ComboBox);
        w->settle();
        auto item = w->find(want, vyrn_ui::AccessibilityRole::ListItem);
        if (!item) {
            state.SkipWithError("no profile list");
            return;
        }
        state.ResumeTiming();
        w->click_at(Window::centre_of(*item));
        const std::string id = performance ? "performance" : "balanced";
        if (!w->run_until([&] { return device_profile() == id; })) {
            state.SkipWithError("the device did not change");
            return;
        }
        w->settle();
    }
}
BENCHMARK(BM_ChooseProfileToTheDevice)->Unit(benchmark::kMillisecond);

void BM_OpenPowerPaneOnTheServices(benchmark::State& state) {
    static std::unique_ptr<sysbridge::testing::PowerServices> services;
    if (!services) services = std::make_unique<sysbridge::testing::PowerServices>();
    if (!services->ready()) {
        state.SkipWithError(services->reason().c_str());
        return;
    }
    auto env = services->use();
    for (auto _ : state) {
        Harness h(PowerPane::new_());
        benchmark::DoNotOptimize(h.settle());
    }
}
BENCHMARK(BM_OpenPowerPaneOnTheServices)->Unit(benchmark::kMillisecond)->Iterations(20);

// The battery's charge changed by UPower (the stand-in's own PropertiesChanged) while the
// Power section is open, to the frame that shows it.
void BM_BatteryChangeToTheWindow(benchmark::State& state) {
    static std::unique_ptr<sysbridge::testing::PowerServices> services;
    if (!services) services = std::make_unique<sysbridge::testing::PowerServices>();
    if (!services->ready()) {
        state.SkipWithError(services->reason().c_str());
        return;
    }
    auto env = services->use();
    auto w = std::make_unique<Window>(settings::launch_descriptor(), vyrn_ui::Size{1280, 2000});
    w->settle();
    w->click("Power", vyrn_ui::AccessibilityRole::SidebarRow);
    if (!w->run_until([&] { return w->find("Discharging · 64%").has_value(); })) {
        state.SkipWithError("the battery was not shown");
        return;
    }
    w->settle();
    int percent = 64;
    for (auto _ : state) {
        percent = percent == 64 ? 41 : 64;
        if (!services->set_battery("Percentage", "double:" + std::to_string(percent))) {
            state.SkipWithError("UPower's stand-in refused the change");
            return;
        }
        const std::string want = "Discharging · " + std::to_string(percent) + "%";
        if (!w->run_until([&] { return w->find(want).has_value(); })) {
            state.SkipWithError("the window did not follow");
            return;
        }
    }
}
BENCHMARK(BM_BatteryChangeToTheWindow)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
