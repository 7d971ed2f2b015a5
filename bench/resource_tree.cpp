// bench-deps: settings device
// The published resource tree against a seeded simulated device on tmpfs: the whole tree (all
// 22 sections) with the machine's applications, and with 0, 38 and 300 generated ones instead;
// a lookup of a section by id, and a lookup of an item by id. Goals: the whole tree under 1 ms
// with 300 applications, a lookup under 1 ms.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <device/store.hpp>
#include <filesystem>
#include <fstream>
#include <string>

#include "settings/prefs/prefs.h"
#include "settings/resources/tree.h"
#include "settings/sections.h"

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
        // One tree first: the device writes some of its files when first asked. Then all are
        // written an hour ago, as a running desktop's files are: a file changed in the last two
        // seconds is read again on every look (its stamp is not trusted yet), which would time
        // that passing moment instead of the tree.
        (void)settings::resources::settings_root_resource(nullptr, {});
        const auto past = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
            std::filesystem::last_write_time(e.path(), past);
        std::filesystem::last_write_time(dir, past);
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

// `n` applications in a data home of their own (and no system folders), each opening a few
// kinds of file, installed an hour ago.
void install_generated_applications(int n) {
    const std::filesystem::path data = device_env().dir / ("data-" + std::to_string(n));
    const std::filesystem::path apps = data / "applications";
    std::filesystem::create_directories(apps);
    const char* kinds[] = {"text/plain",      "image/png",  "text/html", "x-scheme-handler/https",
                           "application/pdf", "audio/mpeg", "video/mp4", "x-scheme-handler/mailto"};
    for (int i = 0; i < n; ++i) {
        std::ofstream(apps / ("org.example.App" + std::to_string(i) + ".desktop"))
            << "[Desktop Entry]\nType=Application\nName=Application " << i << "\nExec=/usr/bin/app"
            << i << " %U\nIcon=app" << i << "\nMimeType=" << kinds[i % 8] << ";"
            << kinds[(i + 3) % 8] << ";\nCategories=Utility;\n";
    }
    const auto past = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    std::filesystem::last_write_time(apps, past);
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    setenv("XDG_DATA_DIRS", (device_env().dir / "no-system-data").c_str(), 1);
}

void BM_WholeTreeWithApplications(benchmark::State& state) {
    device_env();
    const char* home = std::getenv("XDG_DATA_HOME");
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    const std::string saved_home = home ? home : "", saved_dirs = dirs ? dirs : "";
    install_generated_applications(int(state.range(0)));
    for (auto _ : state) {
        auto tree = settings::resources::settings_root_resource(nullptr, {});
        benchmark::DoNotOptimize(tree);
    }
    auto restore = [](const char* name, const char* was, const std::string& value) {
        if (was)
            setenv(name, value.c_str(), 1);
        else
            unsetenv(name);
    };
    restore("XDG_DATA_HOME", home, saved_home);
    restore("XDG_DATA_DIRS", dirs, saved_dirs);
}
BENCHMARK(BM_WholeTreeWithApplications)->Arg(0)->Arg(38)->Arg(300)->Unit(benchmark::kMillisecond);

// Each section's part of the tree with 300 applications (which part costs what).
void BM_SectionWith300Applications(benchmark::State& state) {
    device_env();
    install_generated_applications(300);
    const settings::Section section = settings::Section::SIDEBAR_ORDER[size_t(state.range(0))];
    const settings::Prefs prefs = settings::Prefs::load();
    for (auto _ : state) {
        auto r = settings::resources::settings_section_resources(section, nullptr, prefs, {});
        benchmark::DoNotOptimize(r);
    }
    state.SetLabel(std::string(section.id()));
}
BENCHMARK(BM_SectionWith300Applications)
    ->DenseRange(0, int(settings::Section::COUNT) - 1)
    ->Unit(benchmark::kMicrosecond);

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
