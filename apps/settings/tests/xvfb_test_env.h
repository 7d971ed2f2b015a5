#pragma once
// The real vyrn-settings on a private Xvfb display, driven with real X events by xdotool: the
// helpers every pane's check of the executable shares. Processes are started with an argument
// vector and an explicit environment, in their own process group, and stopped when dropped.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "timedexec/timedexec.hpp"
#include "vyrn_ui/geometry.h"

namespace xvfb_test {

namespace fs = std::filesystem;

inline std::optional<std::string> on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (const std::string& d : {std::string("/usr/bin"), std::string("/bin")}) dirs += ":" + d;
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        fs::path p = fs::path(dirs.substr(start, end - start)) / name;
        if (!p.parent_path().empty() && ::access(p.c_str(), X_OK) == 0) return p.string();
        start = end + 1;
    }
    return std::nullopt;
}

// A child process with its own environment and process group, stopped when dropped.
class Child {
  public:
    // Standard output and error go to `log` when given, else nowhere.
    // `pass_fd`, when given, is the child's descriptor 3.
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
          const std::string& log = "/dev/null", int pass_fd = -1) {
        std::vector<char*> a, e;
        for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        for (const auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
        e.push_back(nullptr);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_adddup2(&files, 1, 2);
        if (pass_fd >= 0) posix_spawn_file_actions_adddup2(&files, pass_fd, 3);
        if (posix_spawn(&pid_, a[0], &files, &attr, a.data(), e.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&files);
        posix_spawnattr_destroy(&attr);
    }
    ~Child() { stop(); }
    bool started() const { return pid_ > 0; }
    bool running() {
        if (pid_ <= 0) return false;
        return ::waitpid(pid_, nullptr, WNOHANG) == 0;
    }
    void stop() {
        if (pid_ <= 0) return;
        ::kill(-pid_, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) != 0) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
};

inline std::string text_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A display number no server holds.
// Test programs run side by side: each starts its search at its own place.
inline std::optional<int> free_display() {
    const int first = 91 + int(::getpid() % 100);
    for (int i = 0; i < 200; ++i) {
        const int n = first + i;
        if (!fs::exists("/tmp/.X" + std::to_string(n) + "-lock") &&
            !fs::exists("/tmp/.X11-unix/X" + std::to_string(n)))
            return n;
    }
    return std::nullopt;
}

// The executable beside the tests on its own Xvfb display, with the test's home and XDG folders
// (and device file). `skip_reason` says why it could not run here.
class XvfbApp {
  public:
    XvfbApp() {
        xvfb_ = on_path("Xvfb");
        xdotool_ = on_path("xdotool");
        exe_ = fs::read_symlink("/proc/self/exe").parent_path() / "vyrn-settings";
    }
    ~XvfbApp() { stop(); }

    std::optional<std::string> unavailable() const {
        if (!xvfb_ || !xdotool_) return "Xvfb and xdotool are needed (Debian: xvfb, xdotool)";
        if (!fs::exists(exe_)) return "vyrn-settings is not built beside the tests";
        return std::nullopt;
    }

    // Starts the display and the program; false (with `skip_reason`) when the display did not
    // start, the window never mapped or its first frame never settled.
    bool start(const fs::path& log) {
        log_ = log;
        // The server picks a free display and writes its number to the pipe: no other test's
        // server can be taken for ours.
        int fds[2];
        if (::pipe(fds) != 0) return fail("no pipe for Xvfb's display number");
        server_.emplace(std::vector<std::string>{*xvfb_, "-displayfd", "3", "-screen", "0",
                                                 "1280x800x24", "-nolisten", "tcp"},
                        std::vector<std::string>{"PATH=/usr/bin:/bin"}, "/dev/null", fds[1]);
        ::close(fds[1]);
        std::string number;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
        while (std::chrono::steady_clock::now() < end && number.find('\n') == std::string::npos) {
            char buf[16];
            ssize_t got = ::read(fds[0], buf, sizeof buf);
            if (got > 0) {
                number.append(buf, size_t(got));
            } else if (got == 0 || !server_->running()) {
                break;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        ::close(fds[0]);
        if (number.empty() || number.find('\n') == std::string::npos)
            return fail("Xvfb did not start");
        name_ = ":" + number.substr(0, number.find('\n'));
        // VYRN_UI_TIMING: the program says when its first frame has settled.
        std::vector<std::string> env = {"DISPLAY=" + name_, "PATH=/usr/bin:/bin",
                                        "VYRN_UI_TIMING=1"};
        for (const char* var :
             {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_STATE_HOME",
              "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "VYRN_DEVICE_STATE", "VYRN_DEVICE_FAST"})
            if (const char* v = std::getenv(var)) env.push_back(std::string(var) + "=" + v);
        app_.emplace(std::vector<std::string>{exe_.string()}, env, log.string());
        auto id = xdo({"search", "--sync", "--onlyvisible", "--name", "Settings"});
        if (!id) return fail("the Settings window never mapped on " + name_);
        for (int i = 0; i < 300 && text_of(log).find("first settled frame") == std::string::npos;
             ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        auto geometry = xdo({"getwindowgeometry", "--shell", id->substr(0, id->find('\n'))});
        if (geometry) {
            auto field = [&](const std::string& key) {
                auto at = geometry->find(key + "=");
                return at == std::string::npos ? 0.0
                                               : std::stod(geometry->substr(at + key.size() + 1));
            };
            x0_ = field("X");
            y0_ = field("Y");
        }
        return true;
    }

    // A real click at a point of the window (logical coordinates at scale 1).
    bool click(vyrn_ui::Point p) {
        return xdo({"mousemove", std::to_string(int(x0_ + p.x)), std::to_string(int(y0_ + p.y)),
                    "click", "1"})
            .has_value();
    }

    void stop() {
        if (app_) app_->stop();
        if (server_) server_->stop();
    }
    const std::string& skip_reason() const { return reason_; }

  private:
    bool fail(std::string reason) {
        reason_ = std::move(reason);
        return false;
    }
    std::optional<std::string> xdo(std::vector<std::string> args) {
        // xdotool finds the display through the environment it inherits.
        const char* old = std::getenv("DISPLAY");
        std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv("DISPLAY", name_.c_str(), 1);
        auto r = timedexec::run(*xdotool_, args, std::nullopt, 65536, 10);
        if (saved)
            ::setenv("DISPLAY", saved->c_str(), 1);
        else
            ::unsetenv("DISPLAY");
        return r && r->success() ? std::optional<std::string>(r->stdout) : std::nullopt;
    }

    std::optional<std::string> xvfb_, xdotool_;
    fs::path exe_, log_;
    std::string name_, reason_;
    std::optional<Child> server_, app_;
    double x0_ = 0, y0_ = 0;
};

// Polls `done` every 50 ms until it holds or `limit` passes.
inline bool within(std::chrono::milliseconds limit, const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

}  // namespace xvfb_test
