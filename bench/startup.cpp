// bench-deps: backends
// Start of the real program to its first settled frame: spawns the built vyrn-settings with
// VYRN_UI_TIMING=1 and reads the line it prints once the first frame has settled. Headless (no
// window, no screenshot, so no PNG encoding), and windowed at 1280 x 800 on a private Xvfb
// started by the benchmark (skipped with the reason when Xvfb is missing). Build vyrn-settings
// first; the program is looked for next to this benchmark's build directory
// (../apps/settings/vyrn-settings) or at $VYRN_SETTINGS_BIN.
//
// Reported per run: the wall time from just before the spawn to the line arriving (the
// iteration time), and as counters the medians of that time and of the program's own figure
// (measured from its start as the kernel records it, to one clock tick), of the processor
// time it had used by then, all threads (steadier on a busy machine), and of its peak resident
// memory over the run (the kernel's maximum resident set when it ended, stopped right after the
// line). The section switch and the search keystroke to the next settled frame are in
// bench_shell_frames.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backends/testing/private_bus.hpp"
#include "backends/testing/private_display.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string program_path() {
    if (const char* p = std::getenv("VYRN_SETTINGS_BIN"); p && *p) return p;
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return (self.parent_path().parent_path() / "apps" / "settings" / "vyrn-settings").string();
}

// An empty home, state and runtime directory, so no real account or settings file is read and
// the action host's socket does not meet a running instance. Headless, or on `display` with
// `session_bus` as the session's bus.
std::vector<std::string> isolated_environment(const std::string& display = {},
                                              const std::string& session_bus = {}) {
    static std::string root = [] {
        char tmpl[] = "/tmp/vyrn-startup-bench-XXXXXX";
        const char* made = ::mkdtemp(tmpl);
        return std::string(made ? made : "/tmp");
    }();
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string_view v(*e);
        bool replaced = false;
        for (const char* k : {"HOME=", "XDG_CONFIG_HOME=", "XDG_DATA_HOME=", "XDG_STATE_HOME=",
                              "XDG_CACHE_HOME=", "XDG_RUNTIME_DIR=", "VYRN_UI_",
                              "DISPLAY=", "WAYLAND_DISPLAY=", "DBUS_SESSION_BUS_ADDRESS="})
            replaced = replaced || v.starts_with(k);
        if (!replaced) env.emplace_back(v);
    }
    fs::create_directories(root + "/run");
    fs::permissions(root + "/run", fs::perms::owner_all, fs::perm_options::replace);
    env.push_back("HOME=" + root);
    env.push_back("XDG_CONFIG_HOME=" + root + "/config");
    env.push_back("XDG_DATA_HOME=" + root + "/data");
    env.push_back("XDG_STATE_HOME=" + root + "/state");
    env.push_back("XDG_RUNTIME_DIR=" + root + "/run");
    if (display.empty()) {
        env.push_back("VYRN_UI_HEADLESS=1");
    } else {
        env.push_back("DISPLAY=" + display);
    }
    if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS"); display.empty() && bus)
        env.push_back(std::string("DBUS_SESSION_BUS_ADDRESS=") + bus);
    if (!session_bus.empty()) env.push_back("DBUS_SESSION_BUS_ADDRESS=" + session_bus);
    env.push_back("VYRN_UI_TIMING=1");
    return env;
}

// Ends a child: SIGTERM, then SIGKILL when it has not ended within 5 s. Its resource use.
rusage end_child(pid_t pid) {
    rusage use{};
    int status = 0;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 1000; ++i) {
        if (::wait4(pid, &status, WNOHANG, &use) == pid) return use;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(pid, SIGKILL);
    ::wait4(pid, &status, 0, &use);
    return use;
}

struct Run {
    double wall_ms = 0;     // spawn to the line
    double program_ms = 0;  // the program's own figure from its start
    double cpu_ms = 0;      // processor time the program used until then, all threads
    double peak_mb = 0;     // the most memory it held resident, to its end
};

// One start of the program; nullopt when it did not report a settled frame within 10 s.
std::optional<Run> start_once(const std::string& program, const std::vector<std::string>& env,
                              std::string& error) {
    int pipe_fd[2];
    if (::pipe2(pipe_fd, O_CLOEXEC) != 0) {
        error = "pipe failed";
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fd[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};

    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fd[1]);
    if (rc != 0) {
        ::close(pipe_fd[0]);
        error = "cannot start " + program;
        return std::nullopt;
    }

    std::optional<Run> run;
    std::string seen;
    const std::string marker = "first settled frame after ";
    auto deadline = t0 + std::chrono::seconds(10);
    while (!run) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            error = "no settled frame within 10 s";
            break;
        }
        pollfd p{pipe_fd[0], POLLIN, 0};
        if (::poll(&p, 1, int(left.count())) <= 0) continue;
        char buf[4096];
        ssize_t n = ::read(pipe_fd[0], buf, sizeof buf);
        if (n <= 0) {
            error = "the program ended without a settled frame: " + seen.substr(0, 400);
            break;
        }
        seen.append(buf, size_t(n));
        size_t at = seen.find(marker);
        if (at == std::string::npos || seen.find('\n', at) == std::string::npos) continue;
        auto t1 = std::chrono::steady_clock::now();
        run = Run{std::chrono::duration<double, std::milli>(t1 - t0).count(),
                  std::strtod(seen.c_str() + at + marker.size(), nullptr), -1.0};
        if (size_t cpu = seen.find("cpu ", at); cpu != std::string::npos)
            run->cpu_ms = std::strtod(seen.c_str() + cpu + 4, nullptr);
    }
    rusage use = end_child(pid);
    ::close(pipe_fd[0]);
    if (run) run->peak_mb = double(use.ru_maxrss) / 1024.0;
    return run;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2.0;
}

// Starts the program `state.iterations()` times with `env` and reports the medians.
void start_runs(benchmark::State& state, const std::string& program,
                const std::vector<std::string>& env) {
    std::vector<double> wall, own, cpu, peak;
    for (auto _ : state) {
        std::string error;
        auto run = start_once(program, env, error);
        if (!run) {
            state.SkipWithError(error.c_str());
            return;
        }
        wall.push_back(run->wall_ms);
        own.push_back(run->program_ms);
        cpu.push_back(run->cpu_ms);
        peak.push_back(run->peak_mb);
        state.SetIterationTime(run->wall_ms / 1000.0);
    }
    state.counters["median_wall_ms"] = median(wall);
    state.counters["median_program_ms"] = median(own);
    state.counters["median_cpu_ms"] = median(cpu);
    state.counters["median_peak_mb"] = median(peak);
    double load[1] = {0};
    if (::getloadavg(load, 1) == 1) state.counters["load_1min"] = load[0];
}

// The program, or nothing with the benchmark skipped.
std::optional<std::string> built_program(benchmark::State& state) {
    std::string program = program_path();
    if (::access(program.c_str(), X_OK) == 0) return program;
    state.SkipWithError(("build vyrn-settings first (not found: " + program + ")").c_str());
    return std::nullopt;
}

void BM_StartToFirstSettledFrame(benchmark::State& state) {
    if (auto program = built_program(state)) start_runs(state, *program, isolated_environment());
}
BENCHMARK(BM_StartToFirstSettledFrame)
    ->Iterations(15)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The same with a window on a private Xvfb: to the first settled frame shown in the window.
// A desktop session has a session bus, which SDL joins for input methods; a private one stands
// in for it (without one, libdbus would start a bus on the X display for the first run).
void BM_WindowedStartToFirstSettledFrame(benchmark::State& state) {
    auto program = built_program(state);
    if (!program) return;
    if (!backends::testing::on_path("Xvfb")) {
        state.SkipWithError("Xvfb is needed for the windowed start (Debian: xvfb)");
        return;
    }
    backends::testing::PrivateDisplay display;
    if (!display.started()) {
        state.SkipWithError("Xvfb did not start a display");
        return;
    }
    backends::testing::PrivateBus bus;
    if (!bus.available()) {
        state.SkipWithError(bus.reason().c_str());
        return;
    }
    start_runs(state, *program, isolated_environment(display.name(), bus.address()));
}
BENCHMARK(BM_WindowedStartToFirstSettledFrame)
    ->Iterations(15)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
