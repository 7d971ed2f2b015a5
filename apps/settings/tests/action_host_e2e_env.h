#pragma once
// For the end-to-end tests of the action host: the real vyrn-settings, headless, with its own
// HOME, XDG directories and simulated device file, and the real vyrn-actions tool, each started
// with an argument vector and an explicit environment, never through a shell, and always
// waited for with a time bound.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "backends/testing/process.hpp"

namespace settings_e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

inline fs::path self_dir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

inline std::string read_all(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The JSON of a file, or null when it is missing or not JSON.
inline Json read_json(const fs::path& p) {
    std::string text = read_all(p);
    Json j = Json::parse(text, nullptr, false);
    return j.is_discarded() ? Json(nullptr) : j;
}

struct Child {
    pid_t pid = -1;
};

// Starts `argv` with exactly `env`; stdout into `out`, stderr into `err` (or into `out` too
// when `err` is empty).
inline Child spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   const fs::path& out, const fs::path& err = {}) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err.empty()) {
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
    } else {
        posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    std::vector<std::string> a = argv, e = env;
    std::vector<char*> av, ev;
    for (auto& s : a) av.push_back(s.data());
    av.push_back(nullptr);
    for (auto& s : e) ev.push_back(s.data());
    ev.push_back(nullptr);
    Child c;
    if (posix_spawn(&c.pid, av[0], &fa, nullptr, av.data(), ev.data()) != 0) c.pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return c;
}

// Waits at most `limit` (scaled to the build's speed); kills the child when it overruns. The
// exit status, or -1.
inline int wait_for(Child& c, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + backends::testing::scaled(limit);
    int st = 0;
    while (std::chrono::steady_clock::now() < end) {
        pid_t r = ::waitpid(c.pid, &st, WNOHANG);
        if (r == c.pid) return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        if (r < 0 && errno != EINTR) return -1;  // already collected
        std::this_thread::sleep_for(10ms);
    }
    ::kill(c.pid, SIGKILL);
    ::waitpid(c.pid, &st, 0);
    return -1;
}

// A field in KiB of /proc/<pid>/status ("VmRSS", "VmHWM"), or nothing.
inline std::optional<long> status_kib(pid_t pid, std::string_view field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    const std::string prefix = std::string(field) + ":";
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with(prefix)) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    }
    return std::nullopt;
}

// Resident memory of a process in KiB, or nothing.
inline std::optional<long> resident_kib(pid_t pid) { return status_kib(pid, "VmRSS"); }

// Polls `done` every 20 ms until it holds or `limit` (scaled to the build's speed) passes.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    auto end = std::chrono::steady_clock::now() + backends::testing::scaled(limit);
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(20ms);
    }
}

class ActionHostEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        settings_ = self_dir() / "vyrn-settings";
        tool_ = self_dir() / ".." / ".." / "sdk" / "actions" / "vyrn-actions";
        if (!fs::exists(settings_) || !fs::exists(tool_))
            GTEST_SKIP() << "vyrn-settings or vyrn-actions not built";
        char tmpl[] = "/tmp/vyrn-e2e-XXXXXX";
        root_ = ::mkdtemp(tmpl);
        for (const char* d : {"home", "run", "config", "state", "data", "cache"})
            fs::create_directories(root_ / d);
        fs::permissions(root_ / "run", fs::perms::owner_all, fs::perm_options::replace);
        socket_ = root_ / "run" / "vyrn" / "actions" / "so.vyrn.settings.sock";
    }
    void TearDown() override {
        if (app_.pid > 0) {
            // Ended as a person's SIGTERM ends it, so a sanitized build's leak check runs; a
            // report it wrote fails the test.
            ::kill(app_.pid, SIGTERM);
            wait_for(app_, 20s);
            const std::string log = read_all(root_ / "settings.log");
            EXPECT_FALSE(backends::testing::has_sanitizer_report(log)) << log;
        }
        std::error_code ec;
        if (!root_.empty()) fs::remove_all(root_, ec);
    }

    std::vector<std::string> env(bool with_runtime_dir = true) const {
        std::vector<std::string> e = {
            "HOME=" + (root_ / "home").string(),
            "XDG_CONFIG_HOME=" + (root_ / "config").string(),
            "XDG_STATE_HOME=" + (root_ / "state").string(),
            "XDG_DATA_HOME=" + (root_ / "data").string(),
            "XDG_CACHE_HOME=" + (root_ / "cache").string(),
            // Simulated slow device calls return at once; the tests wait for outcomes, not time.
            "VYRN_DEVICE_FAST=1",
            "VYRN_UI_HEADLESS=1",
            "PATH=" + path_prefix_ + "/usr/bin:/bin",
        };
        if (simulated_device_) e.push_back("VYRN_DEVICE_STATE=" + device_file().string());
        if (with_runtime_dir) e.push_back("XDG_RUNTIME_DIR=" + (root_ / "run").string());
        // A sanitizer build's children report (and suppress) as the test program does.
        for (auto& v : backends::testing::handed_on_environment()) e.push_back(std::move(v));
        // A variable given again replaces the fixture's: a program reads only the first entry
        // of a name (PATH with fake programs in front, for one).
        for (const auto& extra : extra_env_) {
            const std::string name = extra.substr(0, extra.find('=') + 1);
            std::erase_if(e, [&](const std::string& v) { return v.starts_with(name); });
            e.push_back(extra);
        }
        return e;
    }

    fs::path device_file() const { return root_ / "device.json"; }
    fs::path settings_file() const { return root_ / "config" / "vyrn" / "settings.json"; }

    void start_settings(bool with_runtime_dir = true, std::vector<std::string> args = {}) {
        args.insert(args.begin(), settings_.string());
        args.insert(args.begin(), launcher_.begin(), launcher_.end());
        app_ = spawn(args, env(with_runtime_dir), root_ / "settings.log");
        ASSERT_GT(app_.pid, 0);
    }
    bool wait_for_socket(std::chrono::milliseconds limit = 30s) {
        return eventually([&] { return fs::exists(socket_); }, limit);
    }
    // Starts the program and waits until it serves; a failure names the program's log.
    void start_serving(std::vector<std::string> args = {}) {
        start_settings(true, std::move(args));
        ASSERT_TRUE(wait_for_socket()) << read_all(root_ / "settings.log");
    }

    struct Result {
        int status;
        std::string out;
        std::string err;
        std::string output;  // both, for messages
    };
    Result tool(std::vector<std::string> args) {
        args.insert(args.begin(), {tool_.string(), "--socket", socket_.string()});
        int n = ++tool_runs_;
        fs::path out = root_ / ("tool-" + std::to_string(n) + ".out");
        fs::path err = root_ / ("tool-" + std::to_string(n) + ".err");
        auto c = spawn(args, env(), out, err);
        int status = wait_for(c, 30s);
        Result r{status, read_all(out), read_all(err), {}};
        r.output = r.out + r.err;
        return r;
    }

    fs::path settings_, tool_, root_, socket_;
    Child app_;
    int tool_runs_ = 0;
    // More NAME=value entries for the program and the tool.
    std::vector<std::string> extra_env_;
    // The tests choose the simulated device (a device file of their own) unless they clear it.
    bool simulated_device_ = true;
    // Folders searched before the system's ("dir:"), e.g. for a stand-in program.
    std::string path_prefix_;
    // A program that starts vyrn-settings in its own process (prlimit, for one), with its
    // arguments; the settings' process id stays the one started.
    std::vector<std::string> launcher_;
};

}  // namespace settings_e2e
