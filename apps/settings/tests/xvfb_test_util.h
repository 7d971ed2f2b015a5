#pragma once
// Running the real executable on a private Xvfb display: finding the tools, child processes in
// their own process group, and a free display number.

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
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
          const std::string& log = "/dev/null") {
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
inline std::optional<int> free_display() {
    for (int n = 91; n < 200; ++n) {
        if (!fs::exists("/tmp/.X" + std::to_string(n) + "-lock") &&
            !fs::exists("/tmp/.X11-unix/X" + std::to_string(n)))
            return n;
    }
    return std::nullopt;
}

// Why the real executable cannot be run on Xvfb here, or nothing when it can.
inline std::optional<std::string> why_not_runnable() {
    if (!on_path("Xvfb") || !on_path("xdotool"))
        return "Xvfb and xdotool are needed (Debian: xvfb, xdotool)";
    if (!fs::exists(fs::read_symlink("/proc/self/exe").parent_path() / "vyrn-settings"))
        return "vyrn-settings is not built beside the tests";
    if (!free_display()) return "no free X display number";
    return std::nullopt;
}

struct ClickRun {
    std::optional<std::string> skipped;  // why it could not run
    bool mapped = false;                 // the window appeared
    bool done = false;                   // `done` answered true in time
    std::string log;                     // what the program said
};

// Runs vyrn-settings (beside the test program) on a private Xvfb display with this process's
// home, XDG and device variables, clicks `open` (a sidebar row) with xdotool, and a second
// later `then`, until `done` answers true; a click that came before the pane was drawn is
// tried once more. The program's output is kept in `log_dir`.
inline ClickRun click_executable(const fs::path& log_dir, vyrn_ui::Point open, vyrn_ui::Point then,
                                 const std::function<bool()>& done) {
    ClickRun run;
    if ((run.skipped = why_not_runnable())) return run;
    const std::string xdotool = *on_path("xdotool");
    const int display = *free_display();
    const std::string name = ":" + std::to_string(display);
    Child server({*on_path("Xvfb"), name, "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
                 {"PATH=/usr/bin:/bin"});
    const fs::path socket = "/tmp/.X11-unix/X" + std::to_string(display);
    for (int i = 0; i < 250 && !fs::exists(socket) && server.running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!server.started() || !fs::exists(socket)) {
        run.skipped = "Xvfb did not start on " + name;
        return run;
    }

    // VYRN_UI_TIMING: the program says when its first frame has settled, and takes clicks.
    std::vector<std::string> env = {"DISPLAY=" + name, "PATH=/usr/bin:/bin",
                                    "VYRN_AUDIO_BACKEND=simulated", "VYRN_UI_TIMING=1"};
    for (const char* var :
         {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_STATE_HOME",
          "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "VYRN_DEVICE_STATE", "VYRN_DEVICE_FAST"})
        if (const char* v = std::getenv(var)) env.push_back(std::string(var) + "=" + v);
    const fs::path log = log_dir / "vyrn-settings.log";
    const fs::path exe = fs::read_symlink("/proc/self/exe").parent_path() / "vyrn-settings";
    Child app({exe.string()}, env, log.string());

    const char* old_display = std::getenv("DISPLAY");
    const std::optional<std::string> saved =
        old_display ? std::optional<std::string>(old_display) : std::nullopt;
    ::setenv("DISPLAY", name.c_str(), 1);
    auto xdo = [&](std::vector<std::string> args) {
        auto r = timedexec::run(xdotool, args, std::nullopt, 65536, 10);
        return r && r->success() ? std::optional<std::string>(r->stdout) : std::nullopt;
    };
    // The window is mapped: its id and where it sits on the screen.
    auto id = xdo({"search", "--sync", "--onlyvisible", "--name", "Settings"});
    for (int i = 0; i < 300 && text_of(log).find("first settled frame") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    double x0 = 0, y0 = 0;
    if (id) {
        const std::string wid = id->substr(0, id->find('\n'));
        if (auto geometry = xdo({"getwindowgeometry", "--shell", wid})) {
            auto field = [&](const std::string& key) {
                auto at = geometry->find(key + "=");
                return at == std::string::npos ? 0.0
                                               : std::stod(geometry->substr(at + key.size() + 1));
            };
            x0 = field("X");
            y0 = field("Y");
        }
    }
    auto click = [&](vyrn_ui::Point p) {
        return xdo({"mousemove", std::to_string(int(x0 + p.x)), std::to_string(int(y0 + p.y)),
                    "click", "1"})
            .has_value();
    };
    auto done_within = [&](std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return done();
    };
    run.mapped = id.has_value();
    if (id && click(open)) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        run.done = click(then) && done_within(std::chrono::seconds(4));
        if (!run.done) run.done = click(then) && done_within(std::chrono::seconds(6));
    }
    app.stop();
    server.stop();
    if (saved)
        ::setenv("DISPLAY", saved->c_str(), 1);
    else
        ::unsetenv("DISPLAY");
    run.log = text_of(log);
    return run;
}

}  // namespace xvfb_test
