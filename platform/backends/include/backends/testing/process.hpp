#pragma once
// For tests that start private instances of real services (a D-Bus bus, PipeWire, mock
// services): children started in their own session with an environment given explicitly,
// short tool runs with a bound, stopping a whole process group, and this process's
// environment changed for a scope only.
//
// Header-only, so any test program (and a benchmark) can use it without linking more.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace backends::testing {

using Clock = std::chrono::steady_clock;
// "NAME=value" entries, as a child gets them.
using Environment = std::vector<std::string>;

// The outcome of one short tool run.
struct ToolResult {
    int code = -1;  // exit code; -1 when it did not start, was killed or timed out
    std::string out;
    std::string err;
    bool timed_out = false;
    bool ok() const { return !timed_out && code == 0; }
};

// How many times slower than the plain build this one runs: VYRN_TEST_SLOWNESS when set (the
// sanitized run sets it), else 1. Bounds on waits for what a test checks are multiplied by it,
// so a slow build waits longer for the same thing and the plain build no longer than before.
inline double slowness() {
    static const double factor = [] {
        const char* v = std::getenv("VYRN_TEST_SLOWNESS");
        const double d = v ? std::strtod(v, nullptr) : 1.0;
        return d >= 1.0 && d <= 100.0 ? d : 1.0;
    }();
    return factor;
}

// `bound` times slowness().
inline std::chrono::milliseconds scaled(std::chrono::milliseconds bound) {
    return std::chrono::milliseconds(
        static_cast<std::chrono::milliseconds::rep>(double(bound.count()) * slowness()));
}

// What a test hands on to the programs it starts so they run as the test program does: their
// sanitizers report (and suppress) alike, they wait as long, and a watchdog told only to warn
// does not stop them either (otherwise the program keeps its own default).
inline std::vector<std::string> handed_on_environment() {
    std::vector<std::string> env;
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "VYRN_TEST_SLOWNESS"})
        if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
    if (const char* v = std::getenv("VYRN_WATCHDOG"); v && std::string_view(v) == "warn")
        env.emplace_back("VYRN_WATCHDOG=warn");
    return env;
}

// Polls `ready` every 50 ms until it holds or `bound` (scaled) has passed; whether it held.
template <class F>
bool poll_until(std::chrono::milliseconds bound, F&& ready) {
    auto end = Clock::now() + scaled(bound);
    while (true) {
        if (ready()) return true;
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// The last 400 bytes of a log file, for a skip or failure reason.
inline std::string tail_of(const std::filesystem::path& log) {
    std::ifstream in(log);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string s = ss.str();
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    if (s.size() > 400) s = "..." + s.substr(s.size() - 400);
    return s.empty() ? "no output" : s;
}

inline bool on_path(std::string_view program) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "/usr/bin:/bin";
    while (true) {
        auto colon = rest.find(':');
        std::string dir(rest.substr(0, colon));
        if (!dir.empty() && ::access((dir + "/" + std::string(program)).c_str(), X_OK) == 0)
            return true;
        if (colon == std::string_view::npos) return false;
        rest.remove_prefix(colon + 1);
    }
}

// Whether a program's log holds a report its sanitizer wrote (a sanitized build's children
// report there, and nothing else reads their logs).
inline bool has_sanitizer_report(std::string_view log) {
    for (std::string_view mark :
         {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"})
        if (log.find(mark) != std::string_view::npos) return true;
    return false;
}

// A fresh 0700 directory under the temporary directory; nothing when it cannot be made.
inline std::optional<std::filesystem::path> make_private_dir(std::string_view prefix) {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (!::mkdtemp(tmpl.data())) return std::nullopt;  // mkdtemp makes it 0700
    return std::filesystem::path(tmpl);
}

// This process's environment without the variables named (by name, not prefix), followed by
// `extra`.
inline Environment environment_without(const std::vector<std::string_view>& dropped,
                                       const Environment& extra = {}) {
    Environment env;
    for (char** e = environ; e && *e; ++e) {
        std::string_view kv = *e;
        auto eq = kv.find('=');
        std::string_view name = kv.substr(0, eq);
        bool drop = false;
        for (std::string_view d : dropped) drop = drop || name == d;
        if (!drop) env.emplace_back(kv);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

inline int open_log(const std::filesystem::path& log) {
    return ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
}

// Starts argv (looked up on PATH) in its own session, so its whole group can be stopped, with
// this environment; standard input is /dev/null, output goes to the descriptors given (or
// /dev/null for -1), and `fd3`, when given, becomes the child's descriptor 3 (a server that
// writes where it listens there). Closes `err_fd` when it differs from `out_fd`. The process
// id, or -1.
inline pid_t spawn_session(const std::vector<std::string>& argv, const Environment& env, int out_fd,
                           int err_fd, int fd3 = -1) {
    // Everything the child needs is made before the fork: after it only async-signal-safe
    // calls are allowed, the test program having threads.
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid == 0) {
        // A server of a test never outlives the test program, even one that aborts before its
        // fixture could stop it: the child is killed when the program ends.
        ::setsid();
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        sigset_t none;
        sigemptyset(&none);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        for (int sig = 1; sig < NSIG; ++sig) {
            if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
        }
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        int devnull_in = ::open("/dev/null", O_RDONLY);
        if (devnull_in >= 0) ::dup2(devnull_in, 0);
        int devnull_out = ::open("/dev/null", O_WRONLY);
        ::dup2(out_fd >= 0 ? out_fd : devnull_out, 1);
        ::dup2(err_fd >= 0 ? err_fd : devnull_out, 2);
        if (fd3 == 3)
            ::fcntl(3, F_SETFD, 0);
        else if (fd3 >= 0)
            ::dup2(fd3, 3);
        ::execvpe(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    if (err_fd >= 0 && err_fd != out_fd) ::close(err_fd);
    return pid > 0 ? pid : -1;
}

// As spawn_session, with standard output and error going to `log`.
inline pid_t spawn_logged(const std::vector<std::string>& argv, const Environment& env,
                          const std::filesystem::path& log, int fd3 = -1) {
    int fd = open_log(log);
    pid_t pid = spawn_session(argv, env, fd, fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1, fd3);
    if (fd >= 0) ::close(fd);
    return pid;
}

// Runs argv with this environment, collecting its output (up to 8 MiB each); the whole group
// is killed when it overruns `bound`.
inline ToolResult run_bounded(const Environment& env, const std::vector<std::string>& argv,
                              std::chrono::milliseconds bound) {
    ToolResult r;
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return r;
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return r;
    }
    pid_t pid = spawn_session(argv, env, out[1], err[1]);  // closes err[1]
    ::close(out[1]);
    if (pid <= 0) {
        ::close(out[0]);
        ::close(err[0]);
        r.err = "could not start " + argv.front();
        return r;
    }
    auto end = Clock::now() + bound;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&r.out, &r.err};
    int open_fds = 2;
    while (open_fds > 0) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) {
            r.timed_out = true;
            break;
        }
        if (::poll(fds, 2, static_cast<int>(left)) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[65536];
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                if (sinks[i]->size() < (8u << 20))
                    sinks[i]->append(buf, static_cast<std::size_t>(n));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) ::close(f.fd);
    if (r.timed_out) ::kill(-pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!r.timed_out && WIFEXITED(status)) r.code = WEXITSTATUS(status);
    return r;
}

// Whether a child of this process is still running (it is reaped when it has ended).
inline bool alive(pid_t pid) {
    if (pid <= 0) return false;
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == 0;
}

// SIGTERM to the child's group, SIGKILL after two seconds, then reaped. A child already
// reaped (by alive()) is left alone: its id may belong to another process by now. One that
// ended but is not reaped still holds its id, so the rest of its group is stopped too.
inline void stop_group(pid_t pid) {
    if (pid <= 0) return;
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return;
    int status = 0;
    ::kill(-pid, SIGTERM);
    // A group a test silenced (stopped) takes the signal once it runs again.
    ::kill(-pid, SIGCONT);
    bool gone =
        poll_until(std::chrono::seconds(2), [&] { return ::waitpid(pid, &status, WNOHANG) != 0; });
    if (!gone) {
        ::kill(-pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

// A loopback port nothing listens on now (0 when none could be found).
inline int free_loopback_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

// Whether something accepts TCP connections on 127.0.0.1 at `port`.
inline bool accepts_on_loopback(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// Sets or removes environment variables of this process until it is dropped; the earlier
// values come back then, in reverse order.
class ScopedEnv {
  public:
    ScopedEnv() = default;
    ScopedEnv(ScopedEnv&& other) noexcept : saved_(std::move(other.saved_)) {
        other.saved_.clear();
    }
    ScopedEnv& operator=(ScopedEnv&&) = delete;
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
    }

    // `value` none removes the variable.
    ScopedEnv& set(const std::string& name, const std::optional<std::string>& value) {
        const char* old = std::getenv(name.c_str());
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
        return *this;
    }

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace backends::testing
