// bench-deps: settings vyrn_ui
// Opening the Notifications and the Apps & Files panes to their first settled frame
// (1280 x 800), the pane alone and in the whole window's root widget, on the simulated device: over
// two test applications from desktop entries (argument 0) and over the machine's own desktop
// entries (argument 1), since the registry walk runs on the UI thread.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "sections/default_apps/pane.h"
#include "sections/notifications/pane.h"
#include "settings/settings_app.h"
#include "vyrn_ui/testing/harness.h"

using settings::Section;
using settings::SettingsApp;
using vyrn_ui::testing::Harness;

namespace {

std::filesystem::path g_root;

// An empty home and a simulated device of our own; the data directories are the test's
// (two applications) or the machine's.
void isolate(bool machine_entries) {
    if (g_root.empty()) {
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "personal-bench-XXXXXX").string();
        g_root = ::mkdtemp(tmpl.data());
        ::setenv("HOME", g_root.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (g_root / "config").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (g_root / "state").c_str(), 1);
        ::setenv("VYRN_DEVICE_STATE", (g_root / "device.json").c_str(), 1);
        ::setenv("VYRN_DEVICE_FAST", "1", 1);
        const auto apps = g_root / "data" / "applications";
        std::filesystem::create_directories(apps);
        std::ofstream(apps / "web-one.desktop")
            << "[Desktop Entry]\nType=Application\nName=Firefly\nExec=firefly %u\n"
               "MimeType=text/html;x-scheme-handler/irc;\n";
        std::ofstream(apps / "web-two.desktop")
            << "[Desktop Entry]\nType=Application\nName=Lynxie\nExec=lynxie %u\n"
               "MimeType=text/html;\n";
    }
    if (machine_entries) {
        ::setenv("XDG_DATA_HOME", (g_root / "nothing").c_str(), 1);
        ::unsetenv("XDG_DATA_DIRS");
    } else {
        ::setenv("XDG_DATA_HOME", (g_root / "data").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", (g_root / "nothing").c_str(), 1);
    }
}

template <class Pane>
void open_pane(benchmark::State& state) {
    isolate(state.range(0) != 0);
    for (auto _ : state) {
        Harness h(Pane::new_());
        benchmark::DoNotOptimize(h.settle());
    }
}

void BM_OpenNotificationsPane(benchmark::State& state) {
    open_pane<settings::sections::notifications::NotificationsPane>(state);
}
BENCHMARK(BM_OpenNotificationsPane)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_OpenAppsFilesPane(benchmark::State& state) {
    open_pane<settings::sections::default_apps::PersonalAppsPane>(state);
}
BENCHMARK(BM_OpenAppsFilesPane)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The sections in the whole window's root widget (sidebar and all).
void open_section(benchmark::State& state, Section section) {
    isolate(state.range(0) != 0);
    for (auto _ : state) {
        auto app = SettingsApp::new_();
        app->select_section(section);
        Harness h(std::move(app));
        benchmark::DoNotOptimize(h.settle());
    }
}

void BM_OpenNotificationsSection(benchmark::State& state) {
    open_section(state, Section::Notifications);
}
BENCHMARK(BM_OpenNotificationsSection)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_OpenAppsFilesSection(benchmark::State& state) { open_section(state, Section::DefaultApps); }
BENCHMARK(BM_OpenAppsFilesSection)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The window with the About section, for what the sections add.
void BM_OpenAboutSection(benchmark::State& state) { open_section(state, Section::About); }
BENCHMARK(BM_OpenAboutSection)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
