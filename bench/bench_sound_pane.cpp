// bench-deps: settings vyrn_ui media
// Opening the Sound pane to its first settled frame (1280 x 800): the pane alone and the
// Sound section of the whole window, on the simulated device; and the pane alone on a private
// PipeWire server when one can be started here. Then, in the whole window as the program runs
// it, a click on Mute to the device's change and the settled frame, the output choice's list
// opening to its settled frame, and another program's volume change on the private server to
// the frame that shows it.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "bench_home.h"
#include "device/json.hpp"
#include "device/store.hpp"
#include "media/testing/pipewire_server.hpp"
#include "sections/sound/pane.h"
#include "settings/entry.h"
#include "settings/settings_app.h"
#include "vyrn_ui/testing/harness.h"

using settings::Section;
using settings::SettingsApp;
using settings::sections::sound::AudioPane;
using vyrn_ui::testing::Harness;
using vyrn_ui::testing::Window;

namespace {

void isolate() { bench_home::isolate("sound-bench"); }

void BM_OpenSoundPane(benchmark::State& state) {
    isolate();
    for (auto _ : state) {
        Harness h(AudioPane::new_());
        benchmark::DoNotOptimize(h.settle());
    }
}
BENCHMARK(BM_OpenSoundPane)->Unit(benchmark::kMillisecond);

// Construction alone: the probes, run side by side, and the settings read.
void BM_BuildSoundPane(benchmark::State& state) {
    isolate();
    for (auto _ : state) benchmark::DoNotOptimize(AudioPane::new_());
}
BENCHMARK(BM_BuildSoundPane)->Unit(benchmark::kMillisecond);

void BM_OpenSoundSection(benchmark::State& state) {
    isolate();
    for (auto _ : state) {
        auto app = SettingsApp::new_();
        app->select_section(Section::Sound);
        Harness h(std::move(app));
        benchmark::DoNotOptimize(h.settle());
    }
}
BENCHMARK(BM_OpenSoundSection)->Unit(benchmark::kMillisecond);

// The whole window with the Sound section open.
std::unique_ptr<Window> sound_window() {
    auto w = std::make_unique<Window>(settings::launch_descriptor());
    w->settle();
    w->click("Sound", vyrn_ui::AccessibilityRole::SidebarRow);
    w->run_until([&] { return w->find("Mute output").has_value(); });
    w->settle();
    return w;
}

bool output_muted() {
    auto m = device::store().read([](const device::Json& d) {
        for (const auto& n : d["audio"]["sinks"])
            if (n["id"] == d["audio"]["default_sink"]) return n["muted"].get<bool>();
        return false;
    });
    return m && *m;
}

// A click on the bound Mute toggle: the operation it starts, the device's change and the
// settled frame.
void BM_ClickMuteToTheDevice(benchmark::State& state) {
    isolate();
    auto w = sound_window();
    auto mute = w->find("Mute output", vyrn_ui::AccessibilityRole::Toggle);
    if (!mute) {
        state.SkipWithError("no Mute toggle");
        return;
    }
    const vyrn_ui::Point at = Window::centre_of(*mute);
    for (auto _ : state) {
        const bool before = output_muted();
        w->click_at(at);
        // Bounded by time, not turns: on a busy machine the device write can outlast many turns.
        if (!w->run_until([&] { return output_muted() != before; })) {
            state.SkipWithError("the device did not change");
            return;
        }
        w->settle();
    }
}
BENCHMARK(BM_ClickMuteToTheDevice)->Unit(benchmark::kMillisecond);

// The output choice's list opening, to its settled frame (closed again outside the timing).
void BM_OpenOutputChoice(benchmark::State& state) {
    isolate();
    auto w = sound_window();
    auto choice = w->find("audio.output_device", vyrn_ui::AccessibilityRole::ComboBox);
    if (!choice) {
        state.SkipWithError("no output choice");
        return;
    }
    const vyrn_ui::Point at = Window::centre_of(*choice);
    for (auto _ : state) {
        w->click_at(at);
        w->settle();
        state.PauseTiming();
        w->key(vyrn_ui::Key::Escape);
        w->settle();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenOutputChoice)->Unit(benchmark::kMillisecond);

// Runs `body(pw)` with this process pointed at one private PipeWire server for the whole
// program (the simulated device set aside meanwhile); the benchmark is skipped when none can
// be started here.
template <class Body>
void on_pipewire(benchmark::State& state, Body body) {
    static std::unique_ptr<media::testing::PipeWireServer> pw;
    if (!pw) pw = std::make_unique<media::testing::PipeWireServer>();
    if (!pw->available()) {
        state.SkipWithError(pw->reason().c_str());
        return;
    }
    const char* device = std::getenv("VYRN_DEVICE_STATE");
    std::optional<std::string> saved = device ? std::optional<std::string>(device) : std::nullopt;
    ::unsetenv("VYRN_DEVICE_STATE");
    {
        auto env = pw->use();
        body(*pw);
    }
    if (saved) ::setenv("VYRN_DEVICE_STATE", saved->c_str(), 1);
}

void BM_OpenSoundPanePipeWire(benchmark::State& state) {
    on_pipewire(state, [&](media::testing::PipeWireServer&) {
        for (auto _ : state) {
            Harness h(AudioPane::new_());
            benchmark::DoNotOptimize(h.settle());
        }
    });
}
BENCHMARK(BM_OpenSoundPanePipeWire)->Unit(benchmark::kMillisecond)->Iterations(10);

// Another program sets the output volume on a private PipeWire server (wpctl) while the Sound
// section is open, to the frame that shows it: the pane's monitor hears it, the pane reads.
void BM_OutsideVolumeChangeToTheWindow(benchmark::State& state) {
    on_pipewire(state, [&](media::testing::PipeWireServer& pw) {
        auto w = std::make_unique<Window>(settings::launch_descriptor(), vyrn_ui::Size{1280, 1600});
        w->settle();
        w->click("Sound", vyrn_ui::AccessibilityRole::SidebarRow);
        auto shown = [&] {
            auto v = w->find("Output volume", vyrn_ui::AccessibilityRole::Slider);
            return v ? v->node.value.value_or("") : std::string();
        };
        if (!w->run_until([&] { return !shown().empty(); })) {
            state.SkipWithError("the Sound section did not open");
            return;
        }
        w->settle();
        int percent = 30;
        for (auto _ : state) {
            percent = percent == 30 ? 70 : 30;
            const std::string level = percent == 30 ? "0.30" : "0.70";
            // The tool's own run is not the window's time; the window turns only below.
            state.PauseTiming();
            const bool set =
                pw.run({"wpctl", "set-volume", std::to_string(pw.sink_id()), level}).ok();
            state.ResumeTiming();
            if (!set) {
                state.SkipWithError("wpctl refused the change");
                return;
            }
            const std::string want = std::to_string(percent) + "%";
            if (!w->run_until([&] { return shown() == want; })) {
                state.SkipWithError("the window did not follow");
                return;
            }
        }
    });
}
BENCHMARK(BM_OutsideVolumeChangeToTheWindow)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
