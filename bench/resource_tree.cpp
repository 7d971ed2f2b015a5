// bench-deps: settings device
// The published resource tree against a seeded simulated device on tmpfs: the whole tree (all
// 22 sections), a lookup of a section by id, and a lookup of an item by id. Goals: the whole
// tree under 5 ms, a lookup under 1 ms.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <device/store.hpp>
#include <filesystem>
#include <string>

#include "settings/prefs/prefs.h"
#include "settings/resources/tree.h"

namespace {

struct DeviceOnTmpfs {
    DeviceOnTmpfs() {
        const std::filesystem::path base = std::filesystem::exists("/dev/shm")
                                               ? "/dev/shm"
                                               : std::filesystem::temp_directory_path();
        dir = base / ("vyrn-bench-tree-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        setenv("VYRN_DEVICE_STATE", (dir / "device.json").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        setenv("VYRN_DEVICE_FAST", "1", 1);
        (void)device::store().snapshot();  // seed
        settings::Prefs prefs = settings::Prefs::defaults();
        prefs.input.keyboard_layouts = {"us", "de"};
        (void)prefs.save();
    }
    ~DeviceOnTmpfs() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::filesystem::path dir;
};

DeviceOnTmpfs& device_env() {
    static DeviceOnTmpfs env;
    return env;
}

void BM_WholeTree(benchmark::State& state) {
    device_env();
    for (auto _ : state) {
        auto tree = settings::resources::settings_root_resource(nullptr, {});
        benchmark::DoNotOptimize(tree);
    }
}
BENCHMARK(BM_WholeTree)->Unit(benchmark::kMillisecond);

void BM_LookupSection(benchmark::State& state) {
    device_env();
    for (auto _ : state) {
        auto r =
            settings::resources::resource_by_id_lookup("settings.section:appearance", nullptr, {});
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_LookupSection)->Unit(benchmark::kMicrosecond);

void BM_LookupInputSource(benchmark::State& state) {
    device_env();
    for (auto _ : state) {
        auto r =
            settings::resources::resource_by_id_lookup("settings.input-source:de", nullptr, {});
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_LookupInputSource)->Unit(benchmark::kMicrosecond);

void BM_LookupRoot(benchmark::State& state) {
    for (auto _ : state) {
        auto r = settings::resources::resource_by_id_lookup("settings.root", nullptr, {});
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_LookupRoot)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
