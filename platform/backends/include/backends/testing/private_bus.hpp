#pragma once
// For tests: a private D-Bus bus, and python3-dbusmock templates serving on it.
//
//   backends::testing::PrivateBus bus;
//   if (!bus.available()) GTEST_SKIP() << bus.reason();
//   if (auto why = PrivateBus::dbusmock_unavailable(); !why.empty()) GTEST_SKIP() << why;
//   ASSERT_EQ(bus.start_template("timedated", "org.freedesktop.timedate1"), "");
//   auto env = bus.use();   // the code under test now reaches the private bus as its session
//                           // and its system bus, until `env` is dropped
//
// The bus is a dbus-daemon run with a configuration written by the fixture into a fresh 0700
// directory: a session-type bus listening on a socket in that directory, allowing this user,
// with no service directories and no include of the system's configuration, so nothing can be
// activated on it and none of the machine's own services (a desktop portal, a file system in
// the home) ever starts. Everything it starts gets an environment with both bus addresses
// pointing at the private bus. The destructor stops the mocks and the bus and removes the
// directory.
//
// A mock runs with Debian's /usr/bin/python3 (the first python3 on PATH may be another one
// that lacks the module).
//
// A test can make the mocks slow (every method call answered after a delay, without holding
// up the mock's other calls) or silent (stopped: the name stays owned and nothing answers), to
// show that a program keeps its pace while a service is slow or hangs.

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "backends/testing/process.hpp"

namespace backends::testing {

class PrivateBus {
  public:
    static constexpr const char* kPython = "/usr/bin/python3";
    // How a client finds a bus; none of the session's reaches a child of the fixture.
    static constexpr std::array<std::string_view, 4> kBusVariables = {
        "DBUS_SESSION_BUS_ADDRESS", "DBUS_SYSTEM_BUS_ADDRESS", "DBUS_STARTER_ADDRESS",
        "DBUS_STARTER_BUS_TYPE"};

    struct Options {
        // Other users let in too (by name): a service's helper that runs as one, as the print
        // scheduler's notifier does. Their way to the socket is opened (the directory can be
        // passed through, not read).
        std::vector<std::string> also_users;
    };
    PrivateBus() : PrivateBus(Options{}) {}
    explicit PrivateBus(Options options) : also_users_(std::move(options.also_users)) {
        if (auto why = start(); !why.empty()) {
            reason_ = "a private D-Bus bus cannot run here: " + why;
            stop_all();
        }
    }
    ~PrivateBus() {
        stop_all();
        if (!dir_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
        }
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool available() const { return reason_.empty(); }
    // Why the bus is unavailable (empty when it is available).
    const std::string& reason() const { return reason_; }
    // The address clients connect to ("unix:path=...,guid=...").
    const std::string& address() const { return address_; }
    // The private directory: the configuration, the socket and the logs.
    const std::filesystem::path& dir() const { return dir_; }
    std::filesystem::path socket_path() const { return dir_ / "bus"; }
    std::filesystem::path config_path() const { return dir_ / "bus.conf"; }

    // Empty when python3-dbusmock can run; otherwise why not (for a skip).
    static std::string dbusmock_unavailable() {
        if (::access(kPython, X_OK) != 0) return std::string(kPython) + " is not installed";
        ToolResult r = run_bounded(environment_without({}), {kPython, "-c", "import dbusmock"},
                                   std::chrono::seconds(10));
        if (!r.ok())
            return "python3-dbusmock is not installed (no dbusmock module for " +
                   std::string(kPython) + ")";
        return {};
    }

    // The environment a child gets: this process's, without the variables in `dropped` and
    // the session's ways of finding a bus, with both bus addresses set to the private bus;
    // then `extra`.
    Environment child_env(const Environment& extra = {},
                          std::vector<std::string_view> dropped = {}) const {
        Environment add{"DBUS_SESSION_BUS_ADDRESS=" + address_,
                        "DBUS_SYSTEM_BUS_ADDRESS=" + address_};
        add.insert(add.end(), extra.begin(), extra.end());
        dropped.insert(dropped.end(), kBusVariables.begin(), kBusVariables.end());
        return environment_without(dropped, add);
    }

    // Runs a tool (dbus-send, busctl, ...) with child_env(), stopped after `bound`.
    ToolResult run(const std::vector<std::string>& argv,
                   std::chrono::milliseconds bound = std::chrono::seconds(5)) const {
        return run_bounded(child_env(), argv, bound);
    }

    // A method call on the bus with `dbus-send --print-reply`.
    ToolResult call(const std::string& destination, const std::string& path,
                    const std::string& method, const std::vector<std::string>& args = {}) const {
        std::vector<std::string> argv{"dbus-send",
                                      "--bus=" + address_,
                                      "--print-reply",
                                      "--reply-timeout=5000",
                                      "--dest=" + destination,
                                      path,
                                      method};
        argv.insert(argv.end(), args.begin(), args.end());
        return run(argv);
    }

    // Whether a name has an owner on the bus.
    bool name_has_owner(const std::string& name) const {
        ToolResult r = call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                            "org.freedesktop.DBus.NameHasOwner", {"string:" + name});
        return r.ok() && r.out.find("boolean true") != std::string::npos;
    }

    // Which bus the code under test should find here.
    enum class As { Session, System, Both };
    // Points this process at the private bus while the handle lives.
    [[nodiscard]] ScopedEnv use(As as = As::Both) const {
        ScopedEnv env;
        if (as != As::System) env.set("DBUS_SESSION_BUS_ADDRESS", address_);
        if (as != As::Session) env.set("DBUS_SYSTEM_BUS_ADDRESS", address_);
        env.set("DBUS_STARTER_ADDRESS", std::nullopt).set("DBUS_STARTER_BUS_TYPE", std::nullopt);
        return env;
    }

    // Starts `/usr/bin/python3 -m dbusmock --template <name>` (with `-p <parameters_json>`
    // when given) on the private bus (on the bus the template chooses: both addresses lead
    // here), and waits up to 10 s until `bus_name` has an owner. Empty on success, otherwise
    // what went wrong.
    std::string start_template(const std::string& template_name, const std::string& bus_name,
                               const std::string& parameters_json = {}) {
        std::vector<std::string> argv{kPython, "-m", "dbusmock", "--template", template_name};
        if (!parameters_json.empty()) {
            argv.push_back("--parameters");
            argv.push_back(parameters_json);
        }
        return start_mock_process(std::move(argv), template_name, bus_name);
    }

    // Starts a bare mock (`python3 -m dbusmock <bus_name> <path> <interface>`) with one object
    // and nothing on it yet, to be filled with AddMethod and AddProperty; waits as above.
    std::string start_plain_mock(const std::string& bus_name, const std::string& path,
                                 const std::string& interface) {
        return start_mock_process({kPython, "-m", "dbusmock", bus_name, path, interface}, interface,
                                  bus_name);
    }

    // Every method call of every mock, running or started later, is answered after `delay`
    // (zero: at once). Calls wait side by side: a slow mock still answers many callers.
    void set_answer_delay(std::chrono::milliseconds delay) const {
        std::ofstream(delay_path(), std::ios::trunc) << delay.count() << '\n';
    }
    // Stops or continues every mock running: a silent mock keeps its name and answers nothing.
    void silence_mocks(bool silent) const {
        for (pid_t pid : mocks_) ::kill(-pid, silent ? SIGSTOP : SIGCONT);
    }

    // Process ids of the mocks running (each leads its own process group).
    const std::vector<pid_t>& mock_pids() const { return mocks_; }

    // Stops every mock started so far (the bus stays), so a test can see a service go away.
    void stop_mocks() {
        for (auto it = mocks_.rbegin(); it != mocks_.rend(); ++it) stop_group(*it);
        mocks_.clear();
    }

  private:
    std::string start_mock_process(std::vector<std::string> argv, const std::string& what,
                                   const std::string& bus_name) {
        if (!available()) return reason_;
        // `python3 -m dbusmock ...` runs through the fixture's script, which can delay answers.
        if (argv.size() >= 3 && argv[1] == "-m" && argv[2] == "dbusmock") {
            argv.erase(argv.begin() + 1, argv.begin() + 3);
            argv.insert(argv.begin() + 1,
                        {(dir_ / "slow_mock.py").string(), delay_path().string()});
        }
        const std::string template_name = what;
        const auto log = dir_ / ("mock-" + std::to_string(mocks_.size()) + ".log");
        pid_t pid = spawn_logged(argv, child_env(), log);
        if (pid <= 0) return "could not start " + std::string(kPython);
        mocks_.push_back(pid);
        bool owned = poll_until(std::chrono::seconds(10),
                                [&] { return !alive(pid) || name_has_owner(bus_name); });
        if (!owned || !name_has_owner(bus_name)) {
            stop_group(pid);
            return "the dbusmock mock \"" + template_name + "\" did not take " + bus_name + ": " +
                   tail_of(log);
        }
        return {};
    }

    static std::string xml_escaped(std::string_view text) {
        std::string out;
        for (char c : text) {
            switch (c) {
                case '&':
                    out += "&amp;";
                    break;
                case '<':
                    out += "&lt;";
                    break;
                case '>':
                    out += "&gt;";
                    break;
                case '"':
                    out += "&quot;";
                    break;
                case '\'':
                    out += "&apos;";
                    break;
                default:
                    out.push_back(c);
            }
        }
        return out;
    }

    std::filesystem::path delay_path() const { return dir_ / "answer-delay-ms"; }

    // Runs dbusmock's main with each method call handed to the mock after the delay read from
    // the file named first, from a GLib timeout, so the mock's loop goes on meanwhile.
    static constexpr const char* kSlowMockScript = R"(import runpy
import sys

import dbus.service
from gi.repository import GLib

delay_file = sys.argv.pop(1)
answer = dbus.service.Object._message_cb


def delay_ms():
    try:
        with open(delay_file) as f:
            return int(f.read().strip() or 0)
    except (OSError, ValueError):
        return 0


def answer_later(self, connection, message):
    ms = delay_ms()
    if ms <= 0:
        return answer(self, connection, message)

    def now():
        answer(self, connection, message)
        return False

    GLib.timeout_add(ms, now)


dbus.service.Object._message_cb = answer_later
sys.argv[0] = "dbusmock"
runpy.run_module("dbusmock", run_name="__main__", alter_sys=True)
)";

    // A session-type bus for this user alone: no <servicedir>, no
    // <standard_session_servicedirs/>, no <include>, so no name can ever be activated.
    std::string configuration() const {
        return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
               "1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n"
               "  <type>session</type>\n"
               "  <listen>unix:path=" +
               xml_escaped(socket_path().string()) +
               "</listen>\n"
               "  <auth>EXTERNAL</auth>\n"
               "  <policy context=\"default\">\n"
               "    <allow user=\"" +
               std::to_string(::getuid()) + "\"/>\n" + also_allowed() +
               "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
               "    <allow eavesdrop=\"true\"/>\n"
               "    <allow own=\"*\"/>\n"
               "  </policy>\n"
               "</busconfig>\n";
    }

    std::string also_allowed() const {
        std::string out;
        for (const auto& user : also_users_)
            out += "    <allow user=\"" + xml_escaped(user) + "\"/>\n";
        return out;
    }

    std::string start() {
        if (!on_path("dbus-daemon")) return "dbus-daemon is not installed";
        if (!on_path("dbus-send")) return "dbus-send is not installed";
        auto dir = make_private_dir("vyrn-bus");
        if (!dir) return std::string("no temporary directory: ") + std::strerror(errno);
        dir_ = *dir;
        if (!also_users_.empty()) ::chmod(dir_.c_str(), 0711);
        {
            std::ofstream script(dir_ / "slow_mock.py");
            script << kSlowMockScript;
            if (!script.flush()) return "could not write " + (dir_ / "slow_mock.py").string();
        }
        {
            std::ofstream conf(config_path());
            conf << configuration();
            if (!conf.flush()) return "could not write " + config_path().string();
        }

        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return std::string("no pipe: ") + std::strerror(errno);
        daemon_ = spawn_session({"dbus-daemon", "--config-file=" + config_path().string(),
                                 "--nofork", "--nopidfile", "--print-address=1"},
                                environment_without({kBusVariables.begin(), kBusVariables.end()}),
                                fds[1], open_log(dir_ / "dbus.log"));
        ::close(fds[1]);
        if (daemon_ <= 0) {
            ::close(fds[0]);
            return "could not start dbus-daemon";
        }
        std::string line;
        auto end = Clock::now() + std::chrono::seconds(5);
        while (line.find('\n') == std::string::npos && Clock::now() < end) {
            pollfd p{fds[0], POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buf[512];
            ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            line.append(buf, static_cast<std::size_t>(n));
        }
        ::close(fds[0]);
        auto nl = line.find('\n');
        if (nl == std::string::npos)
            return "dbus-daemon gave no address: " + tail_of(dir_ / "dbus.log");
        address_ = line.substr(0, nl);
        return {};
    }

    void stop_all() {
        stop_mocks();
        stop_group(daemon_);
        daemon_ = -1;
    }

    std::vector<std::string> also_users_;
    std::filesystem::path dir_;
    std::string address_;
    std::string reason_;
    pid_t daemon_ = -1;
    std::vector<pid_t> mocks_;
};

}  // namespace backends::testing
