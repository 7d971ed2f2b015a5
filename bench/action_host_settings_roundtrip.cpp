// bench-deps: vyrn_actions
// One `invoke` through the socket of the real program: vyrn-settings runs headless with a
// temporary HOME, XDG directories and simulated device, and one connection invokes the
// Appearance theme action over and over (the settings action, applied to the window's control
// document between frames). Reported per round trip; the median over the repetitions is the
// figure to compare with the 2 ms budget. bench_action_host_roundtrip measures the socket and
// the bridge alone, with a stand-in root widget.
//
// The program is found next to this benchmark's build folder (../apps/settings/vyrn-settings)
// or at $VYRN_SETTINGS_BIN.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vyrn_actions/host.h"

namespace {

namespace fs = std::filesystem;
using vyrn_actions::Json;

fs::path settings_binary() {
    if (const char* p = std::getenv("VYRN_SETTINGS_BIN"); p && *p) return p;
    return fs::read_symlink("/proc/self/exe").parent_path() / ".." / "apps" / "settings" /
           "vyrn-settings";
}

// Busy loops in child processes for the length of a measurement, so the figures are taken on
// a loaded machine: VYRN_BENCH_BURNERS=N starts N of them (none by default).
class Burners {
  public:
    Burners() {
        const char* n = std::getenv("VYRN_BENCH_BURNERS");
        for (int i = 0, count = n ? std::atoi(n) : 0; i < count; ++i) {
            pid_t pid = ::fork();
            if (pid == 0) {
                volatile unsigned long spin = 0;
                for (;;) spin = spin + 1;
            }
            if (pid > 0) pids_.push_back(pid);
        }
    }
    ~Burners() {
        for (pid_t pid : pids_) ::kill(pid, SIGKILL);
        for (pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
    }
    Burners(const Burners&) = delete;
    Burners& operator=(const Burners&) = delete;

  private:
    std::vector<pid_t> pids_;
};

// The p-th fraction of the figures (0.95: the 95th percentile).
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// The 1-minute load average as /proc/loadavg tells it.
double load_average() {
    std::ifstream in("/proc/loadavg");
    double one = 0;
    in >> one;
    return one;
}

// The processor time `pid`'s threads have used so far, in seconds (the scheduler's figures, in
// nanoseconds; a thread that already ended is not counted).
double process_cpu_seconds(pid_t pid) {
    double total = 0;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "schedstat");
        unsigned long long ns = 0;
        if (in >> ns) total += double(ns) / 1e9;
    }
    return total;
}

// The processor time the calling thread has used so far, in seconds.
double thread_cpu_seconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

class HeadlessSettings {
  public:
    explicit HeadlessSettings(fs::path bin = settings_binary()) : bin_(std::move(bin)) {
        // VYRN_BENCH_TMPDIR puts the home elsewhere (a tmpfs shows the work without the
        // disk's flushes).
        const char* base = std::getenv("VYRN_BENCH_TMPDIR");
        std::string tmpl =
            std::string(base && *base ? base : "/tmp") + "/vyrn-bench-settings-XXXXXX";
        root_ = ::mkdtemp(tmpl.data());
        for (const char* d : {"home", "run", "config", "state", "data", "cache"})
            fs::create_directories(root_ / d);
        fs::permissions(root_ / "run", fs::perms::owner_all, fs::perm_options::replace);
        socket_ = root_ / "run" / "vyrn" / "actions" / "so.vyrn.settings.sock";
    }
    ~HeadlessSettings() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int st = 0;
            for (int i = 0; i < 500 && ::waitpid(pid_, &st, WNOHANG) == 0; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (::waitpid(pid_, &st, WNOHANG) == 0) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &st, 0);
            }
        }
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // Starts the program and waits (at most 20 s) for its socket; an error text otherwise.
    std::string start() {
        const fs::path& bin = bin_;
        if (!fs::exists(bin)) return "vyrn-settings is not built (" + bin.string() + ")";
        std::vector<std::string> args = {bin.string()};
        std::vector<std::string> env = {
            "HOME=" + (root_ / "home").string(),
            "XDG_CONFIG_HOME=" + (root_ / "config").string(),
            "XDG_STATE_HOME=" + (root_ / "state").string(),
            "XDG_DATA_HOME=" + (root_ / "data").string(),
            "XDG_CACHE_HOME=" + (root_ / "cache").string(),
            "XDG_RUNTIME_DIR=" + (root_ / "run").string(),
            "VYRN_DEVICE_STATE=" + (root_ / "device.json").string(),
            "VYRN_DEVICE_FAST=1",
            "VYRN_UI_HEADLESS=1",
            "PATH=/usr/bin:/bin",
        };
        std::vector<char*> av, ev;
        for (auto& s : args) av.push_back(s.data());
        av.push_back(nullptr);
        for (auto& s : env) ev.push_back(s.data());
        ev.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        fs::path log = root_ / "settings.log";
        posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        int rc = posix_spawn(&pid_, av[0], &fa, nullptr, av.data(), ev.data());
        posix_spawn_file_actions_destroy(&fa);
        if (rc != 0) {
            pid_ = -1;
            return "cannot start vyrn-settings";
        }
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!fs::exists(socket_)) {
            if (std::chrono::steady_clock::now() > end)
                return "vyrn-settings did not open its socket";
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return {};
    }
    // Starts it and sends one list first, which builds the published tree's caches.
    std::string start_warm() {
        if (auto e = start(); !e.empty()) return e;
        auto warm = vyrn_actions::host::ActionClient::connect(socket_);
        if (!warm) return warm.error();
        (void)warm->call(Json{{"op", "list"}}, 20000);
        return {};
    }
    const fs::path& socket() const { return socket_; }
    pid_t pid() const { return pid_; }

  private:
    fs::path bin_, root_, socket_;
    pid_t pid_ = -1;
};

// Starts the headless program, warms its caches with one list request, then times one request
// per iteration; `request` makes the n-th request, `answered` says whether its answer is a success.
template <class MakeRequest, class Answered>
void round_trips(benchmark::State& state, int timeout_ms, MakeRequest request, Answered answered) {
    HeadlessSettings app;
    if (auto e = app.start(); !e.empty()) {
        state.SkipWithError(e.c_str());
        return;
    }
    auto client = vyrn_actions::host::ActionClient::connect(app.socket());
    if (!client) {
        state.SkipWithError(client.error().c_str());
        return;
    }
    // The first request builds the published tree's caches; it is not measured.
    (void)client->call(Json{{"op", "list"}}, 20000);
    int n = 0;
    for (auto _ : state) {
        auto a = client->call(request(n++), timeout_ms);
        if (!a || !answered(*a)) {
            state.SkipWithError(a ? (*a).dump().c_str() : a.error().c_str());
            break;
        }
    }
}

void BM_SettingsInvokeRoundTrip(benchmark::State& state) {
    static const char* themes[] = {"Nord", "Dracula", "Light", "Dark"};
    round_trips(
        state, 5000,
        [](int n) {
            return Json{{"op", "invoke"},
                        {"resource", "settings.section:appearance"},
                        {"action", "theme"},
                        {"args", {{"choice", themes[n % 4]}}}};
        },
        [](const Json& a) { return a["ok"] == true; });
}
BENCHMARK(BM_SettingsInvokeRoundTrip)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// For comparison: one device operation (the output volume of the simulated device), started and
// waited for through the same socket. It goes through the routing, the Sound pane and a write of
// the device file, and the host first checks the published tree for destructive actions of
// that type.
void BM_SettingsVolumeOperationRoundTrip(benchmark::State& state) {
    round_trips(
        state, 20000,
        [](int n) {
            return Json{{"op", "operation"},
                        {"type", "settings.audio-operation"},
                        {"payload", {{"SetOutputVolume", {{"value", double(n % 100) / 100.0}}}}}};
        },
        [](const Json& a) { return a["ok"] == true && a["outcome"]["kind"] == "completed"; });
}
BENCHMARK(BM_SettingsVolumeOperationRoundTrip)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

// `show` of one section and of the root: the root places the one resource without building the
// whole published tree.
void BM_SettingsShowRoundTrip(benchmark::State& state) {
    static const char* ids[] = {"settings.section:sound", "settings.section:appearance",
                                "settings.root", "settings.section:power"};
    round_trips(
        state, 5000,
        [](int n) {
            return Json{{"op", "show"}, {"resource", ids[n % 4]}};
        },
        [](const Json& a) { return a["ok"] == true; });
}
BENCHMARK(BM_SettingsShowRoundTrip)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// 200 programs at once, each with its own connection, each sending `show`, `list`-free reads and
// `invoke`s back to back. Reports the 50th and 95th percentile of the answer time and the number
// of requests that got no successful answer (`lost`, which must be 0).
void BM_SettingsConcurrentClients(benchmark::State& state) {
    constexpr int kClients = 200;
    constexpr int kPerClient = 10;
    HeadlessSettings app;
    if (auto e = app.start_warm(); !e.empty()) {
        state.SkipWithError(e.c_str());
        return;
    }
    static const char* themes[] = {"Nord", "Dracula", "Light", "Dark"};
    std::vector<double> show_ms, invoke_ms;
    int lost = 0;
    for (auto _ : state) {
        std::vector<std::vector<double>> shows(kClients), invokes(kClients);
        std::vector<int> failed(kClients, 0);
        std::vector<std::thread> threads;
        threads.reserve(kClients);
        for (int c = 0; c < kClients; ++c) {
            threads.emplace_back([&, c] {
                auto client = vyrn_actions::host::ActionClient::connect(app.socket());
                if (!client) {
                    failed[c] = kPerClient;
                    return;
                }
                for (int i = 0; i < kPerClient; ++i) {
                    const bool invoke = i % 2 == 1;
                    Json req = invoke
                                   ? Json{{"op", "invoke"},
                                          {"resource", "settings.section:appearance"},
                                          {"action", "theme"},
                                          {"args", {{"choice", themes[(c + i) % 4]}}}}
                                   : Json{{"op", "show"}, {"resource", "settings.section:sound"}};
                    auto t0 = std::chrono::steady_clock::now();
                    auto a = client->call(req, 30000);
                    double ms = std::chrono::duration<double, std::milli>(
                                    std::chrono::steady_clock::now() - t0)
                                    .count();
                    if (!a || (*a)["ok"] != true) ++failed[c];
                    (invoke ? invokes[c] : shows[c]).push_back(ms);
                }
            });
        }
        for (auto& t : threads) t.join();
        for (int c = 0; c < kClients; ++c) {
            show_ms.insert(show_ms.end(), shows[c].begin(), shows[c].end());
            invoke_ms.insert(invoke_ms.end(), invokes[c].begin(), invokes[c].end());
            lost += failed[c];
        }
    }
    state.counters["show_p50_ms"] = percentile(show_ms, 0.50);
    state.counters["show_p95_ms"] = percentile(show_ms, 0.95);
    state.counters["invoke_p50_ms"] = percentile(invoke_ms, 0.50);
    state.counters["invoke_p95_ms"] = percentile(invoke_ms, 0.95);
    state.counters["lost"] = lost;
}
BENCHMARK(BM_SettingsConcurrentClients)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

// The least any server does for the same crowd: a child process whose I/O thread reads each
// line and hands it to a second thread, which sends back one fixed answer of the same size as
// the program's, with no work in between. Its throughput is what this machine gives 200 clients
// of one socket each, the ceiling the program's figure is read against.
class EmptyServer {
  public:
    EmptyServer() {
        char tmpl[] = "/tmp/vyrn-bench-empty-XXXXXX";
        if (!::mkdtemp(tmpl)) return;
        dir_ = tmpl;
        socket_ = dir_ / "empty.sock";
        int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener < 0) return;
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, socket_.c_str(), sizeof(addr.sun_path) - 1);
        if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
            ::listen(listener, 512) != 0) {
            ::close(listener);
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) serve(listener);
        ::close(listener);
    }
    ~EmptyServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }
    EmptyServer(const EmptyServer&) = delete;
    EmptyServer& operator=(const EmptyServer&) = delete;

    bool started() const { return pid_ > 0; }
    const fs::path& socket() const { return socket_; }
    pid_t pid() const { return pid_; }

  private:
    [[noreturn]] static void serve(int listener) {
        static const std::string answer =
            R"({"ok":true,"kind":"dispatched","action_type":"settings.action",)"
            R"("summary":"SetSetting { key: \"appearance.theme\", value: Text(\"Nord\") }"})"
            "\n";
        std::mutex m;
        std::condition_variable cv;
        std::deque<int> ready;
        std::thread([&] {
            for (;;) {
                std::deque<int> batch;
                {
                    std::unique_lock lock(m);
                    cv.wait(lock, [&] { return !ready.empty(); });
                    batch.swap(ready);
                }
                for (int fd : batch) (void)::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
            }
        }).detach();
        int ep = ::epoll_create1(EPOLL_CLOEXEC);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = listener;
        ::epoll_ctl(ep, EPOLL_CTL_ADD, listener, &ev);
        epoll_event events[256];
        char buf[65536];
        for (;;) {
            const int n = ::epoll_wait(ep, events, 256, -1);
            std::vector<int> lines;
            for (int i = 0; i < n; ++i) {
                const int fd = events[i].data.fd;
                if (fd == listener) {
                    epoll_event c{};
                    c.events = EPOLLIN;
                    c.data.fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                    if (c.data.fd >= 0) ::epoll_ctl(ep, EPOLL_CTL_ADD, c.data.fd, &c);
                    continue;
                }
                const ssize_t r = ::recv(fd, buf, sizeof(buf), 0);
                if (r <= 0) {
                    ::close(fd);
                    continue;
                }
                for (ssize_t k = 0; k < r; ++k)
                    if (buf[k] == '\n') lines.push_back(fd);
            }
            if (lines.empty()) continue;
            {
                std::lock_guard lock(m);
                ready.insert(ready.end(), lines.begin(), lines.end());
            }
            cv.notify_one();
        }
    }

    fs::path dir_, socket_;
    pid_t pid_ = -1;
};

// 200 programs at once, each with its own connection, each invoking the Appearance theme ten
// times back to back (the next once the last is answered). An answer comes only once the save
// that holds its change is durable; the changes that arrive while a save runs go together into
// the next one. Reports the 50th and 95th percentile of the answer time, the invokes answered
// per second over the whole crowd (`invokes_per_s`), the 1-minute load average when the crowd
// finished, the processor time per invoke of the clients and of the program (`client_cpu_us`,
// `program_cpu_us`), and the requests without a successful answer (`lost`, which must be 0). With
// VYRN_SETTINGS_BASELINE_BIN set, the same crowd also runs against that program in the same
// run (`/baseline`), for comparison; `/empty_server` runs it against a server that does no work.
void crowd(benchmark::State& state, const fs::path& socket, pid_t server) {
    constexpr int kClients = 200;
    constexpr int kPerClient = 10;
    static const char* themes[] = {"Nord", "Dracula", "Light", "Dark"};
    std::vector<double> ms_all;
    int lost = 0;
    double seconds = 0, load = 0, client_cpu = 0, program_cpu = 0;
    for (auto _ : state) {
        Burners burners;
        std::vector<double> cpu(kClients, 0.0);
        std::vector<std::vector<double>> ms(kClients);
        std::vector<int> failed(kClients, 0);
        std::vector<std::thread> threads;
        threads.reserve(kClients);
        std::promise<void> go;
        std::shared_future<void> started = go.get_future().share();
        for (int c = 0; c < kClients; ++c) {
            threads.emplace_back([&, c] {
                auto client = vyrn_actions::host::ActionClient::connect(socket);
                started.wait();
                if (!client) {
                    failed[c] = kPerClient;
                    return;
                }
                const double cpu0 = thread_cpu_seconds();
                for (int i = 0; i < kPerClient; ++i) {
                    Json req{{"op", "invoke"},
                             {"resource", "settings.section:appearance"},
                             {"action", "theme"},
                             {"args", {{"choice", themes[(c + i) % 4]}}}};
                    auto t0 = std::chrono::steady_clock::now();
                    auto a = client->call(req, 60000);
                    ms[c].push_back(std::chrono::duration<double, std::milli>(
                                        std::chrono::steady_clock::now() - t0)
                                        .count());
                    if (!a || (*a)["ok"] != true) ++failed[c];
                }
                cpu[c] = thread_cpu_seconds() - cpu0;
            });
        }
        // The clients are connected before the clock starts.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const double program0 = process_cpu_seconds(server);
        auto t0 = std::chrono::steady_clock::now();
        go.set_value();
        for (auto& t : threads) t.join();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        program_cpu += process_cpu_seconds(server) - program0;
        for (double c : cpu) client_cpu += c;
        load = load_average();
        for (int c = 0; c < kClients; ++c) {
            ms_all.insert(ms_all.end(), ms[c].begin(), ms[c].end());
            lost += failed[c];
        }
    }
    state.counters["invoke_p50_ms"] = percentile(ms_all, 0.50);
    state.counters["invoke_p95_ms"] = percentile(ms_all, 0.95);
    state.counters["invokes_per_s"] = seconds > 0 ? double(ms_all.size()) / seconds : 0;
    // Processor time per invoke: the clients' threads (sending, waiting, reading the answer)
    // and the program's, all its threads. Together with the processors at hand they bound the
    // throughput this machine can give.
    const double invokes = std::max<double>(1, double(ms_all.size()));
    state.counters["client_cpu_us"] = client_cpu * 1e6 / invokes;
    state.counters["program_cpu_us"] = program_cpu * 1e6 / invokes;
    state.counters["load_1min"] = load;
    state.counters["lost"] = lost;
}

void concurrent_invokes(benchmark::State& state, const fs::path& bin) {
    HeadlessSettings app(bin);
    if (auto e = app.start_warm(); !e.empty()) {
        state.SkipWithError(e.c_str());
        return;
    }
    crowd(state, app.socket(), app.pid());
}

void BM_SettingsConcurrentInvokes(benchmark::State& state) {
    concurrent_invokes(state, settings_binary());
}
BENCHMARK(BM_SettingsConcurrentInvokes)
    ->Name("BM_SettingsConcurrentInvokes/current")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

void BM_SettingsConcurrentInvokesBaseline(benchmark::State& state) {
    const char* bin = std::getenv("VYRN_SETTINGS_BASELINE_BIN");
    if (!bin || !*bin) {
        state.SkipWithError("VYRN_SETTINGS_BASELINE_BIN is not set");
        return;
    }
    concurrent_invokes(state, bin);
}
BENCHMARK(BM_SettingsConcurrentInvokesBaseline)
    ->Name("BM_SettingsConcurrentInvokes/baseline")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

void BM_SettingsConcurrentInvokesEmptyServer(benchmark::State& state) {
    EmptyServer server;
    if (!server.started()) {
        state.SkipWithError("cannot start the empty server");
        return;
    }
    crowd(state, server.socket(), server.pid());
}
BENCHMARK(BM_SettingsConcurrentInvokesEmptyServer)
    ->Name("BM_SettingsConcurrentInvokes/empty_server")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

BENCHMARK_MAIN();
