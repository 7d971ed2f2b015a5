// The real vyrn-settings executable on a private Xvfb display, clicked with xdotool: real X
// events through the program's own event loop. Tests skip with the reason when Xvfb, xdotool or
// the executable are missing, or no display can be started.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "backends/testing/private_display.hpp"
#include "backends/testing/process.hpp"
#include "timedexec/timedexec.hpp"
#include "vyrn_ui/geometry.h"
#include "vyrn_ui/testing/harness.h"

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

// A child process with its own environment and process group, stopped when dropped; it dies
// with the test program even when the program aborts before it could stop it.
class Child {
  public:
    // Standard output and error go to `log` when given, else nowhere.
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
          const std::string& log = "/dev/null")
        : pid_(backends::testing::spawn_logged(argv, env, log)) {}
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { stop(); }
    void stop() {
        backends::testing::stop_group(pid_);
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

// The executable built beside the running test binary.
inline fs::path settings_executable() {
    return fs::read_symlink("/proc/self/exe").parent_path() / "vyrn-settings";
}

// How far apart two colours are: the largest difference of a channel, 0 to 255.
inline int colour_distance(const vyrn_ui::Color& a, const vyrn_ui::Color& b) {
    const double d = std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
    return int(d * 255.0 + 0.5);
}

// Why the program cannot be run under Xvfb here, or nothing.
inline std::optional<std::string> missing() {
    if (!on_path("Xvfb") || !on_path("xdotool"))
        return "Xvfb and xdotool are needed (Debian: xvfb, xdotool)";
    if (!fs::exists(settings_executable())) return "vyrn-settings is not built beside the tests";
    return std::nullopt;
}

// Polls `done` every 50 ms until it holds or `limit` (scaled to the build's speed) passes.
inline bool within(std::chrono::milliseconds limit, const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + backends::testing::scaled(limit);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

// `env` with each NAME=value entry of `changes` in place of the entry of that name (a
// variable given twice would be read at its first entry only).
inline std::vector<std::string> with_changes(std::vector<std::string> env,
                                             const std::vector<std::string>& changes) {
    for (const auto& e : changes) {
        const std::string name = e.substr(0, e.find('=') + 1);
        std::erase_if(env, [&](const std::string& v) { return v.starts_with(name); });
        env.push_back(e);
    }
    return env;
}

// Xvfb at 1280 x 800 and the program on it, over the test's private home (its HOME, XDG and
// device variables are handed on), with `extra` NAME=value entries. Both stop when dropped.
class Program {
  public:
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    ~Program() { stop(); }
    Program(const fs::path& log, const std::vector<std::string>& extra = {},
            const std::vector<std::string>& args = {})
        : log_(log) {
        xdotool_ = on_path("xdotool").value_or("");
        display_ =
            std::make_unique<backends::testing::PrivateDisplay>(on_path("Xvfb").value_or("Xvfb"));
        if (!display_->started()) return;
        name_ = display_->name();
        started_ = true;
        // VYRN_UI_TIMING: the program says when its first frame has settled, and takes clicks.
        // No session bus unless a test gives one: with a display and no bus address, libdbus
        // (under SDL) would launch a session bus of its own that outlives the test.
        std::vector<std::string> env = {"DISPLAY=" + name_, "PATH=/usr/bin:/bin",
                                        "VYRN_UI_TIMING=1", "DBUS_SESSION_BUS_ADDRESS=disabled:"};
        env = with_changes(std::move(env), extra);
        for (const char* var :
             {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_STATE_HOME",
              "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "VYRN_DEVICE_STATE", "VYRN_DEVICE_FAST"})
            if (const char* v = std::getenv(var)) env.push_back(std::string(var) + "=" + v);
        // A sanitizer build's program reports (and suppresses) as the test program does.
        for (auto& e : backends::testing::handed_on_environment()) env.push_back(std::move(e));
        env_ = env;
        std::vector<std::string> argv{settings_executable().string()};
        argv.insert(argv.end(), args.begin(), args.end());
        app_ = std::make_unique<Child>(argv, env, log_.string());
        find_window();
    }

    // The program started once more on this display, with its environment and `args`; it is
    // to end within `limit` (its output and status).
    backends::testing::ToolResult start_again(const std::vector<std::string>& args,
                                              std::chrono::milliseconds limit) const {
        std::vector<std::string> argv{settings_executable().string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return backends::testing::run_bounded(env_, argv, backends::testing::scaled(limit));
    }
    // The program started once more, left running beside this one (stopped when dropped), with
    // `changed` NAME=value entries in place of its own, its output in `log`.
    std::unique_ptr<Child> start_beside(const std::vector<std::string>& changed,
                                        const fs::path& log) const {
        return std::make_unique<Child>(std::vector<std::string>{settings_executable().string()},
                                       with_changes(env_, changed), log.string());
    }
    // This program's window, as X names it.
    const std::string& window() const { return window_; }
    // The visible Settings windows on the display, from the bottom of the stack to the top.
    std::vector<std::string> windows() {
        std::vector<std::string> out;
        std::istringstream lines(
            xdo({"search", "--onlyvisible", "--name", "Settings"}).value_or(""));
        for (std::string line; std::getline(lines, line);)
            if (!line.empty()) out.push_back(line);
        return out;
    }

    // Whether Xvfb answered on its display.
    bool started() const { return started_; }
    const std::string& display() const { return name_; }
    // Whether the Settings window was mapped and has settled its first frame.
    bool mapped() const { return mapped_; }
    // A left click at a point of the window (logical pixels from its top left).
    bool click(vyrn_ui::Point p) {
        return xdo({"mousemove", std::to_string(int(x0_ + p.x)), std::to_string(int(y0_ + p.y)),
                    "click", "1"})
            .has_value();
    }
    // Opens a section by its sidebar row, then clicks `target` until `done` holds. The pane
    // opens on the next frames, later on a busy machine: a click that came before it was drawn
    // is tried again.
    bool open_and_click(vyrn_ui::Point row, vyrn_ui::Point target,
                        const std::function<bool()>& done, int attempts = 3) {
        if (!mapped_ || !click(row)) return false;
        for (int i = 0; i < attempts; ++i) {
            std::this_thread::sleep_for(backends::testing::scaled(std::chrono::seconds(1)));
            if (click(target) && within(std::chrono::seconds(4), done)) return true;
        }
        return false;
    }
    // Text typed and keys pressed (X key names: "Return", "Down") at the focused window.
    bool type(const std::string& text) { return xdo({"type", "--delay", "20", text}).has_value(); }
    bool keys(const std::vector<std::string>& names) {
        std::vector<std::string> args{"key", "--delay", "40"};
        args.insert(args.end(), names.begin(), names.end());
        return xdo(args).has_value();
    }
    // The colour on screen at a point of the window (logical pixels from its top left), read
    // from an xwd dump of the display (32 bits a pixel, as Xvfb at depth 24 gives).
    std::optional<vyrn_ui::Color> pixel(vyrn_ui::Point p) const {
        const auto dump = screen();
        if (!dump) return std::nullopt;
        const std::string& d = *dump;
        auto field = [&](size_t i) -> uint32_t {
            if (d.size() < (i + 1) * 4) return 0;
            uint32_t v = 0;
            for (size_t k = 0; k < 4; ++k) v = v << 8 | uint8_t(d[i * 4 + k]);  // big-endian
            return v;
        };
        const uint32_t header = field(0), width = field(4), height = field(5),
                       lsb_first = field(7) == 0, bits = field(11), line = field(12),
                       masks[3] = {field(14), field(15), field(16)}, colours = field(19);
        const auto x = uint32_t(x0_ + p.x), y = uint32_t(y0_ + p.y);
        const size_t at = size_t(header) + size_t(colours) * 12 + size_t(y) * line + size_t(x) * 4;
        if (bits != 32 || x >= width || y >= height || at + 4 > d.size()) return std::nullopt;
        uint32_t v = 0;
        for (size_t k = 0; k < 4; ++k)
            v |= uint32_t(uint8_t(d[at + k])) << (lsb_first ? 8 * k : 8 * (3 - k));
        double c[3];
        for (int i = 0; i < 3; ++i) {
            const uint32_t m = masks[i];
            if (m == 0) return std::nullopt;
            const int shift = __builtin_ctz(m);
            c[i] = double((v & m) >> shift) / double(m >> shift);
        }
        return vyrn_ui::Color{c[0], c[1], c[2], 1.0};
    }
    // The whole display as an xwd dump.
    std::optional<std::string> screen() const {
        const auto xwd = on_path("xwd");
        if (!xwd || !started_) return std::nullopt;
        const std::vector<std::string> args{"-root", "-silent", "-display", name_};
        auto r = timedexec::run(*xwd, args, std::nullopt, 32 << 20, 10);
        if (!r || !r->success()) return std::nullopt;
        return std::move(r->stdout);
    }
    // Waits until the display differs from `before` and two reads in a row agree: the window
    // has drawn what the last input asked for and gone still.
    bool drawn_since(const std::string& before, std::chrono::milliseconds limit) const {
        std::optional<std::string> last;
        return within(limit, [&] {
            auto now = screen();
            if (!now || *now == before) return false;
            const bool still = last && *last == *now;
            last = std::move(now);
            return still;
        });
    }
    // What the program printed.
    std::string log() const { return text_of(log_); }
    vyrn_ui::Point origin() const { return {x0_, y0_}; }
    // Stops the program (it ends as it does on a person's SIGTERM) and the server. A report
    // the program's sanitizer wrote on its way out fails the test: nothing else reads its log.
    void stop() {
        if (!app_ && !display_) return;
        app_.reset();
        display_.reset();
        const std::string text = log();
        EXPECT_FALSE(backends::testing::has_sanitizer_report(text)) << text;
    }

  private:
    std::optional<std::string> xdo(std::vector<std::string> args) {
        // xdotool finds the display in the environment: only for its own run.
        const char* old = std::getenv("DISPLAY");
        const std::optional<std::string> saved =
            old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv("DISPLAY", name_.c_str(), 1);
        // `search --sync` waits for the window, which a slower build maps later.
        const auto bound = std::uint64_t(std::ceil(10 * backends::testing::slowness()));
        auto r = timedexec::run(xdotool_, args, std::nullopt, 65536, bound);
        if (saved)
            ::setenv("DISPLAY", saved->c_str(), 1);
        else
            ::unsetenv("DISPLAY");
        return r && r->success() ? std::optional<std::string>(r->stdout) : std::nullopt;
    }
    // The window is mapped: its id and where it sits on the screen.
    void find_window() {
        auto id = xdo({"search", "--sync", "--onlyvisible", "--name", "Settings"});
        within(std::chrono::seconds(15),
               [&] { return log().find("first settled frame") != std::string::npos; });
        if (!id) return;
        mapped_ = true;
        window_ = id->substr(0, id->find('\n'));
        auto geometry = xdo({"getwindowgeometry", "--shell", window_});
        if (!geometry) return;
        auto field = [&](const std::string& key) {
            auto at = geometry->find(key + "=");
            return at == std::string::npos ? 0.0 : std::stod(geometry->substr(at + key.size() + 1));
        };
        x0_ = field("X");
        y0_ = field("Y");
    }

    fs::path log_;
    std::string xdotool_, name_, window_;
    std::vector<std::string> env_;
    std::unique_ptr<backends::testing::PrivateDisplay> display_;
    std::unique_ptr<Child> app_;
    bool started_ = false, mapped_ = false;
    double x0_ = 0, y0_ = 0;
};

// Opens a section in a window built in-process the way the program under Xvfb is then driven
// (for a section whose sidebar row is below the fold): a click in the search field, the text
// typed, Enter. Answers where the search field is, or nothing when the window has none.
inline std::optional<vyrn_ui::Point> open_by_search(vyrn_ui::testing::Window& w,
                                                    std::string_view text) {
    auto search = w.find("Search settings");
    if (!search) return std::nullopt;
    const vyrn_ui::Point at = vyrn_ui::testing::Window::centre_of(*search);
    w.click_at(at);
    w.type(text);
    w.key(vyrn_ui::Key::Enter);
    w.settle();
    return at;
}

}  // namespace xvfb_test
