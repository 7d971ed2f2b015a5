// bench-deps: settings
// The settings document and the keyboard layout catalogue.
// Goals: load and parse a full document < 0.3 ms; a save (merge + atomic write) on
// tmpfs < 2 ms; the layout catalogue from evdev.xml < 30 ms.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "settings/prefs/keyboard_layouts.h"
#include "settings/prefs/prefs.h"

namespace {

namespace fs = std::filesystem;

// A document with every section filled in, a few per-application rules and the
// members other components keep in the same file.
settings::Prefs full_prefs() {
    settings::Prefs p;
    p.audio.output_device = "alsa_output.pci-0000_00_1f.3.analog-stereo";
    p.input.keyboard_layouts = {"us", "de", "fr:bepo"};
    for (int i = 0; i < 12; ++i)
        p.notifications.per_app["org.example.app" + std::to_string(i)].muted_until = 1700000000 + i;
    return p;
}

struct TmpConfig {
    fs::path dir;
    TmpConfig() {
        fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        dir = base / ("vyrn-bench-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    }
    ~TmpConfig() { fs::remove_all(dir); }
};

void BM_ParseFullDocument(benchmark::State& state) {
    auto text = settings::Prefs::to_document_text(
        R"({"locale": {"currency": "EUR"}, "continuity": {"share_clipboard": true}, "text_assistance": {"spell_check": true}})",
        full_prefs());
    for (auto _ : state) benchmark::DoNotOptimize(settings::Prefs::parse(*text));
}
BENCHMARK(BM_ParseFullDocument)->Unit(benchmark::kMicrosecond);

void BM_LoadFullDocument(benchmark::State& state) {
    TmpConfig cfg;
    if (!full_prefs().save()) state.SkipWithError("save failed");
    for (auto _ : state) benchmark::DoNotOptimize(settings::Prefs::load());
}
BENCHMARK(BM_LoadFullDocument)->Unit(benchmark::kMicrosecond);

void BM_SaveOnTmpfs(benchmark::State& state) {
    TmpConfig cfg;
    auto p = full_prefs();
    for (auto _ : state) {
        p.audio.balance = p.audio.balance > 0.5f ? 0.25f : 0.75f;
        if (!p.save()) state.SkipWithError("save failed");
    }
}
BENCHMARK(BM_SaveOnTmpfs)->Unit(benchmark::kMicrosecond);

void BM_LayoutCatalogue(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(settings::load_keyboard_layout_catalog());
}
BENCHMARK(BM_LayoutCatalogue)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
