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
// line). BM_WindowedStartThreads counts the threads a windowed start makes. The section switch
// and the search keystroke to the next settled frame are in bench_shell_frames.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "program_runs.h"

namespace {

using bench_program::isolated_environment;
using bench_program::program_path;

struct Run {
    double wall_ms = 0;     // spawn to the line
    double program_ms = 0;  // the program's own figure from its start
    double cpu_ms = 0;      // processor time the program used until then, all threads
    double peak_mb = 0;     // the most memory it held resident, to its end
};

// One start of the program; nullopt when it did not report a settled frame within 10 s.
std::optional<Run> start_once(const std::string& program, const std::vector<std::string>& env,
                              std::string& error) {
    auto started =
        bench_program::start_until_settled(program, env, std::chrono::seconds(10), error);
    if (!started) return std::nullopt;
    auto t1 = std::chrono::steady_clock::now();
    const std::string& seen = started->child.seen;
    const size_t at = started->line;
    Run run{std::chrono::duration<double, std::milli>(t1 - started->child.started).count(),
            std::strtod(seen.c_str() + at + bench_program::kSettledLine.size(), nullptr), -1.0};
    if (size_t cpu = seen.find("cpu ", at); cpu != std::string::npos)
        run.cpu_ms = std::strtod(seen.c_str() + cpu + 4, nullptr);
    rusage use = bench_program::end_child(started->child);
    run.peak_mb = double(use.ru_maxrss) / 1024.0;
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

// The program and a private Xvfb with its session bus to start it on, or nothing with the
// benchmark skipped.
struct Windowed {
    std::string program;
    bench_program::WindowSession session;
};
std::optional<Windowed> windowed(benchmark::State& state) {
    auto program = built_program(state);
    if (!program) return std::nullopt;
    std::string why;
    auto session = bench_program::window_session(why);
    if (!session) {
        state.SkipWithError(why.c_str());
        return std::nullopt;
    }
    return Windowed{std::move(*program), std::move(*session)};
}

// The same with a window on a private Xvfb: to the first settled frame shown in the window.
void BM_WindowedStartToFirstSettledFrame(benchmark::State& state) {
    if (auto w = windowed(state)) start_runs(state, w->program, w->session.environment());
}
BENCHMARK(BM_WindowedStartToFirstSettledFrame)
    ->Iterations(15)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

#ifdef VYRN_THREAD_COUNT_SHIM
// The threads a windowed start makes, counted as each is made (the font library's matching
// threads and the short start helpers end soon after): to the first settled frame, and in the
// first 5 s. The program runs with a small library preloaded that counts them
// (bench/shims/thread_count.cpp); its times are not read in this case.
long made_threads(const std::string& count_file) {
    std::ifstream in(count_file);
    long n = -1;
    in >> n;
    return n;
}

void BM_WindowedStartThreads(benchmark::State& state) {
    auto w = windowed(state);
    if (!w) return;
    char tmpl[] = "/tmp/vyrn-thread-count-XXXXXX";
    const int fd = ::mkstemp(tmpl);
    if (fd < 0) {
        state.SkipWithError("cannot make the count file");
        return;
    }
    ::close(fd);
    const std::string count_file = tmpl;
    auto env = w->session.environment();
    std::erase_if(env, [](const std::string& e) { return e.starts_with("LD_PRELOAD="); });
    env.push_back(std::string("LD_PRELOAD=") + VYRN_THREAD_COUNT_SHIM);
    env.push_back("VYRN_THREAD_COUNT_FILE=" + count_file);
    std::vector<double> to_settled, first_5s;
    for (auto _ : state) {
        std::string error;
        auto started =
            bench_program::start_until_settled(w->program, env, std::chrono::seconds(10), error);
        if (!started) {
            state.SkipWithError(error.c_str());
            break;
        }
        to_settled.push_back(double(made_threads(count_file)));
        std::this_thread::sleep_until(started->child.started + std::chrono::seconds(5));
        first_5s.push_back(double(made_threads(count_file)));
        bench_program::end_child(started->child);
    }
    ::unlink(count_file.c_str());
    state.counters["median_threads_to_settled"] = median(to_settled);
    state.counters["median_threads_first_5s"] = median(first_5s);
}
BENCHMARK(BM_WindowedStartThreads)->Iterations(3)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
