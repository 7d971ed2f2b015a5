// Running the built vyrn-settings from a benchmark: where it is, a private environment for it,
// starting it with its standard error read through a pipe, and ending it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "backends/testing/private_bus.hpp"
#include "backends/testing/private_display.hpp"

extern char** environ;

namespace bench_program {

namespace fs = std::filesystem;

// $VYRN_SETTINGS_BIN, else the program next to this benchmark's build directory.
inline std::string program_path() {
    if (const char* p = std::getenv("VYRN_SETTINGS_BIN"); p && *p) return p;
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return (self.parent_path().parent_path() / "apps" / "settings" / "vyrn-settings").string();
}

// An empty home, state and runtime directory (one per benchmark process), so no real account or
// settings file is read and the action host's socket does not meet a running instance.
// Headless, or on `display` with `session_bus` as the session's bus. `extra` is added last.
inline std::vector<std::string> isolated_environment(const std::string& display = {},
                                                     const std::string& session_bus = {},
                                                     const std::vector<std::string>& extra = {}) {
    static std::string root = [] {
        char tmpl[] = "/tmp/vyrn-program-bench-XXXXXX";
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
    for (const auto& e : extra) env.push_back(e);
    return env;
}

// A started program whose standard error is read here.
struct Child {
    pid_t pid = -1;
    int err_fd = -1;
    std::chrono::steady_clock::time_point started;
    std::string seen;  // what it wrote on standard error so far
};

inline std::optional<Child> spawn(const std::string& program, const std::vector<std::string>& env,
                                  std::string& error, const std::vector<std::string>& args = {}) {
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
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    Child c;
    c.started = std::chrono::steady_clock::now();
    int rc = ::posix_spawn(&c.pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fd[1]);
    if (rc != 0) {
        ::close(pipe_fd[0]);
        error = "cannot start " + program;
        return std::nullopt;
    }
    c.err_fd = pipe_fd[0];
    return c;
}

// Reads the child's standard error until a whole line holding `marker` came; the offset of the
// marker in `child.seen`, or nothing (with `error` set) when `bound` passed or the child ended.
inline std::optional<size_t> wait_for_line(Child& child, std::string_view marker,
                                           std::chrono::milliseconds bound, std::string& error) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (true) {
        size_t at = child.seen.find(marker);
        if (at != std::string::npos && child.seen.find('\n', at) != std::string::npos) return at;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            error = "no line \"" + std::string(marker) + "\" in time";
            return std::nullopt;
        }
        pollfd p{child.err_fd, POLLIN, 0};
        if (::poll(&p, 1, int(left.count())) <= 0) continue;
        char buf[4096];
        ssize_t n = ::read(child.err_fd, buf, sizeof buf);
        if (n <= 0) {
            error = "the program ended: " + child.seen.substr(0, 400);
            return std::nullopt;
        }
        child.seen.append(buf, size_t(n));
    }
}

// The line the program writes once its first frame has settled (with VYRN_UI_TIMING).
inline constexpr std::string_view kSettledLine = "first settled frame after ";

// Ends a child: SIGTERM, then SIGKILL when it has not ended within 5 s. Its resource use.
inline rusage end_child(Child& child) {
    rusage use{};
    int status = 0;
    ::kill(child.pid, SIGTERM);
    bool ended = false;
    for (int i = 0; i < 1000 && !ended; ++i) {
        ended = ::wait4(child.pid, &status, WNOHANG, &use) == child.pid;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!ended) {
        ::kill(child.pid, SIGKILL);
        ::wait4(child.pid, &status, 0, &use);
    }
    if (child.err_fd >= 0) ::close(child.err_fd);
    child.err_fd = -1;
    return use;
}

// A start of the program that reached its first settled frame.
struct Settled {
    Child child;
    // Where the settled line begins in `child.seen`.
    size_t line = 0;
};

// Starts `program` with `env` and waits (at most `bound`) for its first settled frame; nothing,
// with `error` set and the program ended, when it did not start or settle in time.
inline std::optional<Settled> start_until_settled(const std::string& program,
                                                  const std::vector<std::string>& env,
                                                  std::chrono::milliseconds bound,
                                                  std::string& error,
                                                  const std::vector<std::string>& args = {}) {
    auto child = spawn(program, env, error, args);
    if (!child) return std::nullopt;
    auto at = wait_for_line(*child, kSettledLine, bound, error);
    if (!at) {
        end_child(*child);
        return std::nullopt;
    }
    return Settled{std::move(*child), *at};
}

// A private Xvfb and session bus for a windowed run (a desktop session has a session bus, which
// SDL joins for input methods; without one, libdbus would start a bus on the X display).
struct WindowSession {
    std::unique_ptr<backends::testing::PrivateDisplay> display;
    std::unique_ptr<backends::testing::PrivateBus> bus;

    std::vector<std::string> environment() const {
        return isolated_environment(display->name(), bus->address());
    }
};

// The session, or nothing with `why` set when this machine cannot give one.
inline std::optional<WindowSession> window_session(std::string& why) {
    if (!backends::testing::on_path("Xvfb")) {
        why = "Xvfb is needed for a windowed run (Debian: xvfb)";
        return std::nullopt;
    }
    WindowSession s;
    s.display = std::make_unique<backends::testing::PrivateDisplay>();
    if (!s.display->started()) {
        why = "Xvfb did not start a display";
        return std::nullopt;
    }
    s.bus = std::make_unique<backends::testing::PrivateBus>();
    if (!s.bus->available()) {
        why = s.bus->reason();
        return std::nullopt;
    }
    return s;
}

}  // namespace bench_program
