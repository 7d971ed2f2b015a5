// bench-deps: settings vyrn_ui
// Opening the Agent Models pane to its first settled frame (1280 x 800) over a stand-in model
// manager on PATH: one that answers at once, and one that takes 2 s to answer (the frame must
// not wait for it). And the Agent Models section of the whole window.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench_home.h"
#include "sections/agent_models/pane.h"
#include "settings/settings_app.h"
#include "vyrn_ui/testing/harness.h"

using settings::Section;
using settings::SettingsApp;
using settings::sections::agent_models::AgentModelsPane;
using vyrn_ui::testing::Harness;

namespace {

namespace fs = std::filesystem;

// A stand-in model manager printing a snapshot with a recommendation, two installed models and
// an accelerator, after `delay` seconds.
void model_manager(int delay) {
    bench_home::isolate("agent-models-bench");
    const fs::path bin = fs::path(std::getenv("HOME")) / "bin";
    fs::create_directories(bin);
    const std::string package =
        R"({"id":"org/qwen-7b","name":"Qwen 7B","description":"d","source":"s","revision":"r1",)"
        R"("license":"Apache-2.0","license_url":"https://x","download_bytes":4294967296,)"
        R"("installed_bytes":1610612736})";
    std::ofstream(bin / "vyrn-model-manager")
        << "#!/bin/sh\n[ \"$1\" = snapshot ] || exit 0\nsleep " << delay << "\ncat <<'JSON'\n"
        << R"({"hardware":{"fit":"good","memory_gib":16,"accelerator":"GPU","reason":"r"},)"
        << R"("recommendation":)" << package << R"(,"models":[{"package":)" << package
        << R"(,"phase":{"state":"ready","running":true}},{"package":)" << package
        << R"(,"phase":{"state":"downloading","downloaded_bytes":1,"total_bytes":4}}],)"
        << R"("accelerator_setup":{"boot_pack_id":"p","status":{"state":"active"}}})"
        << "\nJSON\n";
    fs::permissions(bin / "vyrn-model-manager", fs::perms::owner_all);
    ::setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
}

void BM_OpenAgentModelsPane(benchmark::State& state) {
    model_manager(0);
    for (auto _ : state) {
        Harness h(AgentModelsPane::new_());
        benchmark::DoNotOptimize(h.settle());
    }
}
BENCHMARK(BM_OpenAgentModelsPane)->Unit(benchmark::kMillisecond);

void BM_OpenAgentModelsPaneSlowService(benchmark::State& state) {
    model_manager(2);
    for (auto _ : state) {
        Harness h(AgentModelsPane::new_());
        benchmark::DoNotOptimize(h.settle());
    }
}
BENCHMARK(BM_OpenAgentModelsPaneSlowService)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_OpenAgentModelsSection(benchmark::State& state) {
    model_manager(0);
    for (auto _ : state) {
        auto app = SettingsApp::new_();
        app->select_section(Section::AgentModels);
        Harness h(std::move(app));
        benchmark::DoNotOptimize(h.settle());
    }
}
BENCHMARK(BM_OpenAgentModelsSection)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
