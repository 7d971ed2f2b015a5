// bench-deps: settings vyrn_ui media
// Opening the Sound pane to its first settled frame (1280 x 800): the pane alone and the
// Sound section of the whole window, on the simulated device; and the pane alone on a private
// PipeWire server when one can be started here.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

#include "media/testing/pipewire_server.hpp"
#include "settings/sections/sound/pane.h"
#include "settings/settings_app.h"
#include "vyrn_ui/testing/harness.h"

using settings::Section;
using settings::SettingsApp;
using settings::sections::sound::AudioPane;
using vyrn_ui::testing::Harness;

namespace {

// An empty home and a simulated device of our own.
void isolate() {
    static bool done = false;
    if (done) return;
    done = true;
    char tmpl[] = "/tmp/sound-bench-XXXXXX";
    std::filesystem::path root = ::mkdtemp(tmpl);
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("VYRN_DEVICE_STATE", (root / "device.json").c_str(), 1);
    ::setenv("VYRN_DEVICE_FAST", "1", 1);
}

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

void BM_OpenSoundPanePipeWire(benchmark::State& state) {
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
        for (auto _ : state) {
            Harness h(AudioPane::new_());
            benchmark::DoNotOptimize(h.settle());
        }
    }
    if (saved) ::setenv("VYRN_DEVICE_STATE", saved->c_str(), 1);
}
BENCHMARK(BM_OpenSoundPanePipeWire)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
