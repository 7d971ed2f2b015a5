// bench-deps: backends
// How often the program wakes while nobody uses it: starts the built vyrn-settings (windowed at
// 1280 x 800 on a private Xvfb with a private session bus, and headless), waits for its first
// settled frame and a short grace for the start's own work to end, then counts the wake-ups of
// all its threads over the idle span (default 60 s; VYRN_IDLE_SECONDS sets another).
//
// A wake-up is a voluntary context switch: a thread that went to sleep and was woken. Each
// thread's count is read from /proc/<pid>/task/<tid>/status once a second (reading it does not
// wake the program); a thread that ends during the span counts its last reading and one more
// (its exit), a thread that starts counts from zero. The threads that woke are printed with
// their names and counts on standard error.
//
// BM_IdleSectionWakeups/<n>: the window left open on each section in turn (started with the
// section's id), n in sidebar order, over a shorter span (default 15 s;
// VYRN_IDLE_SECTION_SECONDS sets another); compare wakeups_per_minute.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>

#include "program_runs.h"

namespace {

namespace fs = std::filesystem;

struct ThreadCount {
    std::string name;
    long long at_start = 0;  // voluntary switches when the span began (0 for a thread born in it)
    long long last = 0;
    bool alive = true;
};

std::map<int, std::pair<std::string, long long>> read_threads(pid_t pid) {
    std::map<int, std::pair<std::string, long long>> out;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        int tid = std::atoi(task.path().filename().c_str());
        std::ifstream status(task.path() / "status");
        std::string line, name;
        long long voluntary = -1;
        while (std::getline(status, line)) {
            if (line.rfind("Name:", 0) == 0) name = line.substr(line.find_first_not_of(" \t", 5));
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                voluntary = std::atoll(line.c_str() + 24);
        }
        if (voluntary >= 0) out[tid] = {name, voluntary};
    }
    return out;
}

void count_idle_wakeups(benchmark::State& state, const std::string& what,
                        const std::vector<std::string>& env,
                        const std::vector<std::string>& args = {}, int default_seconds = 60,
                        const char* seconds_variable = "VYRN_IDLE_SECONDS") {
    const std::string program = bench_program::program_path();
    if (::access(program.c_str(), X_OK) != 0) {
        state.SkipWithError(("build vyrn-settings first (not found: " + program + ")").c_str());
        return;
    }
    int seconds = default_seconds;
    if (const char* s = std::getenv(seconds_variable); s && std::atoi(s) > 0)
        seconds = std::atoi(s);
    for (auto _ : state) {
        std::string error;
        auto started =
            bench_program::start_until_settled(program, env, std::chrono::seconds(20), error, args);
        if (!started) {
            state.SkipWithError(error.c_str());
            return;
        }
        auto& child = started->child;
        // The start's reads on the side end within a moment.
        std::this_thread::sleep_for(std::chrono::seconds(3));

        std::map<int, ThreadCount> threads;
        for (const auto& [tid, t] : read_threads(child.pid))
            threads[tid] = ThreadCount{t.first, t.second, t.second, true};
        const auto begin = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - begin < std::chrono::seconds(seconds)) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            auto now = read_threads(child.pid);
            for (auto& [tid, t] : threads)
                if (t.alive && !now.contains(tid)) t.alive = false;
            for (const auto& [tid, n] : now) {
                auto [it, fresh] = threads.try_emplace(tid, ThreadCount{n.first, 0, 0, true});
                it->second.last = n.second;
            }
        }
        const double span =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        long long total = 0;
        std::string who;
        for (const auto& [tid, t] : threads) {
            long long woke = t.last - t.at_start + (t.alive ? 0 : 1);
            total += woke;
            if (woke > 0)
                who += " " + t.name + "(" + std::to_string(tid) + ")=" + std::to_string(woke) +
                       (t.alive ? "" : " ended");
        }
        bench_program::end_child(child);
        std::fprintf(stderr, "%s: %lld wake-ups in %.0f s:%s\n", what.c_str(), total, span,
                     who.empty() ? " none" : who.c_str());
        state.SetIterationTime(span);
        state.counters["wakeups"] = double(total);
        state.counters["wakeups_per_minute"] = double(total) * 60.0 / span;
        state.counters["threads"] = double(threads.size());
    }
    double load[1] = {0};
    if (::getloadavg(load, 1) == 1) state.counters["load_1min"] = load[0];
}

void BM_IdleWindowWakeups(benchmark::State& state) {
    std::string why;
    auto session = bench_program::window_session(why);
    if (!session) {
        state.SkipWithError(why.c_str());
        return;
    }
    count_idle_wakeups(state, "window", session->environment());
}
BENCHMARK(BM_IdleWindowWakeups)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The sections' ids in sidebar order.
constexpr const char* kSections[] = {"network",
                                     "bluetooth",
                                     "devices_sync",
                                     "sound",
                                     "displays",
                                     "mouse_keyboard",
                                     "keyboard_shortcuts",
                                     "printers",
                                     "appearance",
                                     "accessibility",
                                     "notifications",
                                     "default-apps",
                                     "storage",
                                     "power",
                                     "time_date",
                                     "users",
                                     "region_formats",
                                     "external_accounts",
                                     "agent_models",
                                     "permissions",
                                     "updates",
                                     "about"};

void BM_IdleSectionWakeups(benchmark::State& state) {
    const char* section = kSections[state.range(0)];
    state.SetLabel(section);
    std::string why;
    auto session = bench_program::window_session(why);
    if (!session) {
        state.SkipWithError(why.c_str());
        return;
    }
    count_idle_wakeups(state, section, session->environment(), {section}, 15,
                       "VYRN_IDLE_SECTION_SECONDS");
}
BENCHMARK(BM_IdleSectionWakeups)
    ->DenseRange(0, std::size(kSections) - 1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

void BM_IdleHeadlessWakeups(benchmark::State& state) {
    count_idle_wakeups(state, "headless", bench_program::isolated_environment());
}
BENCHMARK(BM_IdleHeadlessWakeups)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
