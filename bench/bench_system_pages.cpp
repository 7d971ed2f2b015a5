// bench-deps: settings vyrn_ui
// The Storage, About and Device Privacy & Security pages to their first settled frame
// (1280 x 800) on the simulated device, in a home of their own. Privacy also with probe
// commands that take 4 s each: they run on workers, so its first frame must not wait for them.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_home.h"
#include "sections/about/about.h"
#include "sections/privacy/pane.h"
#include "sections/storage/pane.h"
#include "vyrn_ui/testing/harness.h"
#include "vyrn_ui/widget/containers.h"

using vyrn_ui::testing::Harness;
namespace fs = std::filesystem;

namespace {

fs::path home() {
    bench_home::isolate("system-pages-bench");
    fs::path root = std::getenv("HOME");
    static bool done = false;
    if (!done) {
        done = true;
        ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
        ::setenv("VYRN_FS_STORAGE_SOCK", (root / "absent.sock").c_str(), 1);
        ::setenv("VYRN_SIGNKEYS_DIR", (root / "identities").c_str(), 1);
        // A small cache to preview.
        for (int i = 0; i < 10; ++i) {
            fs::create_directories(root / "cache" / ("item-" + std::to_string(i)));
            std::ofstream(root / "cache" / ("item-" + std::to_string(i)) / "blob")
                << std::string(4096, 'x');
        }
    }
    return root;
}

// PATH with findmnt, lsblk, firewall-cmd and nft that answer at once or after `sleep` seconds.
void probe_commands(int sleep) {
    const fs::path bin = home() / ("bin-" + std::to_string(sleep));
    fs::create_directories(bin);
    for (const char* name : {"findmnt", "lsblk", "firewall-cmd", "nft"}) {
        std::ofstream(bin / name) << "#!/bin/sh\n/bin/sleep " << sleep << "\necho disk\n";
        fs::permissions(bin / name, fs::perms::owner_all);
    }
    ::setenv("PATH", bin.c_str(), 1);
}

template <class Make>
void first_frame(benchmark::State& state, Make make) {
    double frames = 0;
    for (auto _ : state) {
        Harness h(make(), {1280, 800});
        frames += h.settle();
    }
    state.counters["frames"] = benchmark::Counter(frames, benchmark::Counter::kAvgIterations);
}

void BM_StorageFirstFrame(benchmark::State& state) {
    home();
    first_frame(state, [] { return settings::sections::storage::StoragePane::new_(); });
}
BENCHMARK(BM_StorageFirstFrame)->Unit(benchmark::kMillisecond);

void BM_AboutFirstFrame(benchmark::State& state) {
    home();
    first_frame(state, [] {
        auto column = vyrn_ui::widget::Column::new_();
        column->push(settings::sections::about::build_about_section());
        return column;
    });
}
BENCHMARK(BM_AboutFirstFrame)->Unit(benchmark::kMillisecond);

void BM_PrivacyFirstFrame(benchmark::State& state) {
    home();
    probe_commands(int(state.range(0)));
    first_frame(state, [] { return settings::sections::privacy::build_privacy_section(); });
}
// Each slow iteration leaves its probes running for 4 s: a few iterations are enough.
BENCHMARK(BM_PrivacyFirstFrame)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrivacyFirstFrame)->Arg(4)->Iterations(15)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
