/*
 * Starts a child with its standard streams on pipes or /dev/null, then watches it in one poll loop
 * that feeds its input, takes its output and enforces the time bound. run does both on the calling
 * thread. The two spawn functions also start the child there, so a failed start is reported at
 * once, but leave the loop to a detached thread. That thread and the AsyncCommand meet in Shared,
 * whose mutex guards the result and the reaping mark. Reaping comes after the last signal to the
 * group, because the unreaped child keeps its id from being reused.
 */
#include "timedexec/timedexec.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vyrn_rt/log.h>
#include <vyrn_rt/watchdog.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

extern char** environ;

namespace timedexec {

// What an AsyncCommand and its supervising thread share.
struct AsyncCommand::Shared {
    std::mutex mutex;
    std::condition_variable ended;
    // Empty until the supervising thread stores the outcome, and empty again once handed out;
    // `taken` tells those two cases apart.
    std::optional<std::expected<CommandOutput, Error>> result;
    bool taken = false;
    // Set under the mutex before the child is reaped: from then on its id may be reused, so
    // stop() must not signal it any more.
    bool reaping = false;
    // Atomic because supervise reads it without the mutex. stop() sets it under the mutex, so
    // repeated calls send one SIGTERM.
    std::atomic<bool> stop_requested = false;
    // Set before the supervising thread starts and not changed afterwards, so it is read without
    // the mutex.
    int pid = -1;
};

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// After the direct child has exited, output still in flight is read for this long; a
// grandchild that keeps the pipes open does not hold the caller beyond it.
constexpr milliseconds kDrainAfterExit{250};
// Poll slice when the kernel gives no pidfd to wait on.
constexpr milliseconds kFallbackSlice{20};

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// Sole owner of a descriptor; -1 means none. Declaring the moves removes the copies, so two
// objects cannot close the same number.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        // Without this check a self-move would close the descriptor and lose it.
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    bool open() const { return fd_ >= 0; }
    // May be called repeatedly. supervise uses it to retire a stream: a closed Fd is left out of
    // the next poll set.
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

struct Pipe {
    Fd read;
    Fd write;
};

// On failure the error is the errno value. O_CLOEXEC keeps a program started by another thread at
// the same moment from inheriting an end; a stray write end would delay end of file.
std::expected<Pipe, int> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
    return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// Applied to our ends only. The two ends of a pipe carry separate flags, so the child still sees
// ordinary blocking streams.
void set_nonblocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

struct Child {
    pid_t pid = -1;
    std::string program;
    Fd out;
    Fd err;
    Fd in;  // open only when standard input bytes are to be written
};

Error start_error(std::string_view program, std::string_view reason) {
    return Error{fmt::format("could not start {}: {}", program, reason)};
}

// Returns the parent's pipe ends in a Child. The child's ends stay in the local Pipes and close on
// return; if our copies of the write ends stayed open, reading would never reach end of file.
std::expected<Child, Error> start(const std::string& program, std::span<const std::string> args,
                                  bool with_stdin) {
    if (program.empty()) return std::unexpected(start_error(program, "no program given"));
    // The kernel takes C strings, so a NUL would silently cut the name or argument and run
    // something other than what was asked.
    if (program.find('\0') != std::string::npos)
        return std::unexpected(start_error("<invalid name>", "program name contains NUL"));
    for (const auto& a : args)
        if (a.find('\0') != std::string::npos)
            return std::unexpected(start_error(program, "an argument contains NUL"));

    auto out = make_pipe();
    // Once one pipe fails the later ones are not tried, and the first errno is carried along for
    // the message.
    auto err = out ? make_pipe() : std::expected<Pipe, int>(std::unexpected(out.error()));
    // An empty Pipe counts as success, so a command without input passes the check below with no
    // pipe made.
    std::expected<Pipe, int> in = Pipe{};
    if (err && with_stdin) in = make_pipe();
    if (!out || !err || !in) {
        int e = !out ? out.error() : !err ? err.error() : in.error();
        return std::unexpected(start_error(program, errno_text(e)));
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    if (with_stdin)
        posix_spawn_file_actions_adddup2(&actions, in->read.get(), STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out->write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err->write.get(), STDERR_FILENO);
    // Must follow the dup2 actions, since it closes the pipe ends they copy from, along with other
    // inherited descriptors from 3 up.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    // Own session, hence own process group: the whole tree can be signalled on overrun.
    // Signal mask and dispositions are reset so the child does not inherit ours.
    sigset_t empty, defaults;
    sigemptyset(&empty);
    sigemptyset(&defaults);
    // Caught signals return to their default on exec, but ignored ones stay ignored, so a SIGPIPE
    // ignored here would otherwise be ignored in the child too.
    for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGCHLD, SIGALRM, SIGUSR1, SIGUSR2})
        sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attr, &empty);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    // Two extra slots hold the program name and the closing null: three arguments make five
    // entries. The pointers borrow from `program` and `args`, which outlive the spawn call.
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    // The failure comes back as the return value, so rc rather than errno goes into the message.
    int rc = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return std::unexpected(start_error(program, errno_text(rc)));

    Child child;
    child.pid = pid;
    child.program = program;
    child.out = std::move(out->read);
    child.err = std::move(err->read);
    set_nonblocking(child.out.get());
    set_nonblocking(child.err.get());
    if (with_stdin) {
        child.in = std::move(in->write);
        set_nonblocking(child.in.get());
    }
    return child;
}

// Blocks SIGPIPE for the current thread while it writes to a child's stdin, so a child that
// closes its input early yields EPIPE instead of ending this process.
class SigpipeGuard {
  public:
    SigpipeGuard() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &set, &old_);
    }
    ~SigpipeGuard() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        // A SIGPIPE raised by our write is still pending here, and restoring the mask would
        // deliver it. It is consumed first, with a zero timeout so nothing blocks. If the caller
        // already had SIGPIPE blocked, a pending one is left for it.
        if (sigismember(&pending, SIGPIPE) && !sigismember(&old_, SIGPIPE)) {
            timespec zero{0, 0};
            while (sigtimedwait(&set, nullptr, &zero) == SIGPIPE) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }

  private:
    sigset_t old_;
};

// The descriptor becomes readable when the child ends, which wakes poll. -1 makes supervise fall
// back to short poll slices.
int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

// True when the child has exited; it stays a zombie (unreaped) so its pid, and with it the
// process-group id, cannot be reused while we may still signal the group.
bool child_exited(pid_t pid) {
    // Zeroed because waitid with WNOHANG also returns 0 when the child is still running; si_pid
    // then stays 0 and the comparison below is false.
    siginfo_t info{};
    // ECHILD means there is no such child left to wait for, so it counts as exited and the loop
    // can end.
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return errno == ECHILD;
    return info.si_pid == pid;
}

// Blocks until the child has ended and releases its id, so no signal may go to the group
// afterwards. If waitpid fails, both fields stay empty and success() is false.
ExitStatus reap(pid_t pid) {
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    ExitStatus out;
    if (r == pid) {
        if (WIFEXITED(status)) out.code = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) out.signal = WTERMSIG(status);
    }
    return out;
}

// Reads what the pipe holds now and hands it to `consume`; closes the pipe at its end.
template <class Consume>
void drain(Fd& fd, Consume&& consume) {
    char buf[65536];
    // Reads until the pipe is empty, which needs a non-blocking descriptor: the read after the
    // last piece must fail with EAGAIN rather than wait. That case leaves the pipe open for the
    // next poll.
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n > 0) {
            consume(std::string_view(buf, static_cast<std::size_t>(n)));
            continue;
        }
        if (n == 0) {
            fd.reset();
        } else if (errno == EINTR) {
            continue;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
            fd.reset();
        }
        return;
    }
}

// Keeps reading past the cap so the child does not stall on a full pipe. With cap 100, 90 bytes
// held and a piece of 30, 10 are kept, 20 dropped and the flag set; filling the cap exactly does
// not set it.
void read_into(Fd& fd, std::string& sink, bool& truncated, std::size_t cap) {
    drain(fd, [&](std::string_view piece) {
        std::size_t room = cap > sink.size() ? cap - sink.size() : 0;
        std::size_t take = std::min(room, piece.size());
        sink.append(piece.substr(0, take));
        if (take < piece.size()) truncated = true;  // the rest is dropped
    });
}

// Exceptions are caught per piece, so later pieces are still delivered and supervise goes on to
// reap the child.
void hand_out(Fd& fd, const OutputSink& sink, const std::string& program) {
    drain(fd, [&](std::string_view piece) {
        try {
            sink(piece);
        } catch (const std::exception& e) {
            vyrn_rt::log::warn("vyrn::timedexec", "output handler failed",
                               {{"program", program}, {"error", e.what()}});
        } catch (...) {
            vyrn_rt::log::warn("vyrn::timedexec", "output handler failed", {{"program", program}});
        }
    });
}

// `shared` is set for an AsyncCommand (stop requests, reap marking); `on_stdout` takes the
// standard output instead of the result when set.
std::expected<CommandOutput, Error> supervise(Child child, std::optional<std::string> stdin_bytes,
                                              std::size_t cap, std::uint64_t bound_secs,
                                              AsyncCommand::Shared* shared = nullptr,
                                              const OutputSink* on_stdout = nullptr) {
    // Lives for the whole call, early returns included. In run this is the caller's own thread,
    // whose mask is restored at the end.
    SigpipeGuard sigpipe_guard;
    const auto started = Clock::now();
    // Bounds beyond a century are treated as a century; the arithmetic must not overflow.
    const std::uint64_t bound = std::min<std::uint64_t>(bound_secs, 100ULL * 365 * 24 * 3600);
    const auto deadline = started + std::chrono::seconds(bound);
    Fd pidfd(open_pidfd(child.pid));

    CommandOutput output;
    std::string input = stdin_bytes.value_or(std::string{});
    std::size_t written = 0;
    // Input that was given but is empty: closing the pipe at once lets the child read end of file.
    if (child.in.open() && input.empty()) child.in.reset();

    // Means the exit was seen, not that the child was reaped; it remains a zombie until
    // reap_child.
    bool exited = false;
    Clock::time_point exited_at{};
    bool timed_out = false;
    bool ending = false;  // SIGTERM sent, on overrun or on request
    bool kill_sent = false;
    Clock::time_point kill_at{};
    // Taking the mutex orders this against stop(): either its signal goes out before the reap, or
    // it sees the mark and sends nothing.
    auto reap_child = [&] {
        if (shared) {
            std::lock_guard lock(shared->mutex);
            shared->reaping = true;
        }
        return reap(child.pid);
    };

    // Each pass first acts on exit and time, then works out how long to sleep, then moves bytes.
    // Acting on the clock before poll means a timeout needs no handling of its own beyond another
    // pass.
    for (;;) {
        auto now = Clock::now();
        if (!exited && child_exited(child.pid)) {
            exited = true;
            exited_at = now;
        }
        // Normally ends once both outputs are closed. If the child exits at 1.00 s but a
        // background process holds a pipe, the loop gives up at about 1.25 s.
        if (exited &&
            ((!child.out.open() && !child.err.open()) || now - exited_at >= kDrainAfterExit))
            break;
        // Leaves timed_out false, so a stopped command yields its output and status rather than an
        // error. The grace counts from when the loop notices the request.
        if (!exited && !ending && shared && shared->stop_requested) {
            ending = true;  // stop() has sent SIGTERM already
            kill_at = now + milliseconds(kKillGraceMillis);
        }
        // The negative id addresses the whole group. With a bound of 5 s, SIGTERM goes out at
        // about 5 s and SIGKILL at about 7 s if the child is still there.
        if (!exited && !ending && now >= deadline) {
            timed_out = ending = true;
            ::kill(-child.pid, SIGTERM);
            kill_at = now + milliseconds(kKillGraceMillis);
        }
        if (ending && !kill_sent && !exited && now >= kill_at) {
            ::kill(-child.pid, SIGKILL);
            kill_sent = true;
        }

        // Next moment something must happen without any file becoming ready.
        Clock::time_point wake = exited   ? exited_at + kDrainAfterExit
                                 : ending ? (kill_sent ? now + kFallbackSlice : kill_at)
                                          : deadline;
        // Without a pidfd the exit itself wakes nothing, so it is looked for every 20 ms.
        if (!pidfd.open() && !exited) wake = std::min(wake, now + kFallbackSlice);

        // Rebuilt on each pass from what is still open. An index of -1 marks a stream that is not
        // polled, so the checks after poll skip it.
        pollfd fds[4];
        int n = 0;
        int out_i = -1, err_i = -1, in_i = -1, pid_i = -1;
        if (child.out.open()) fds[out_i = n++] = pollfd{child.out.get(), POLLIN, 0};
        if (child.err.open()) fds[err_i = n++] = pollfd{child.err.get(), POLLIN, 0};
        if (child.in.open()) fds[in_i = n++] = pollfd{child.in.get(), POLLOUT, 0};
        if (pidfd.open() && !exited) fds[pid_i = n++] = pollfd{pidfd.get(), POLLIN, 0};

        // Rounded up, since 0.4 ms cut to 0 would spin until the moment came. The clamp avoids a
        // negative timeout, which poll takes as endless, and the one-second ceiling lets a stop
        // request be noticed even when no file is ready.
        auto wait = std::chrono::ceil<milliseconds>(wake - now).count();
        int timeout_ms = static_cast<int>(std::clamp<long long>(wait, 0, 1000));
        int ready = ::poll(fds, static_cast<nfds_t>(n), timeout_ms);
        // Without poll the child cannot be supervised, so the group is killed and the child reaped
        // before the error is returned.
        if (ready < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::kill(-child.pid, SIGKILL);
            reap_child();
            return std::unexpected(
                Error{fmt::format("could not watch {}: {}", child.program, errno_text(e))});
        }
        if (ready == 0) continue;
        // Tests for any event, not just POLLIN: a hang-up also needs a read, which takes what is
        // left and then finds the end.
        if (out_i >= 0 && fds[out_i].revents) {
            if (on_stdout)
                hand_out(child.out, *on_stdout, child.program);
            else
                read_into(child.out, output.stdout, output.stdout_truncated, cap);
        }
        if (err_i >= 0 && fds[err_i].revents)
            read_into(child.err, output.stderr, output.stderr_truncated, cap);
        if (in_i >= 0 && fds[in_i].revents) {
            if (fds[in_i].revents & (POLLERR | POLLHUP)) {
                child.in.reset();
            } else {
                // The pipe may accept only part. Of 100000 bytes a write may take 65536; `written`
                // then makes a later pass continue with the other 34464.
                ssize_t w = ::write(child.in.get(), input.data() + written, input.size() - written);
                if (w > 0)
                    written += static_cast<std::size_t>(w);
                else if (w < 0 && errno != EAGAIN && errno != EINTR)
                    child.in.reset();  // EPIPE
                // Closing after the last byte gives the child end of file; one that reads to the
                // end would otherwise keep waiting.
                if (written >= input.size()) child.in.reset();
            }
        }
    }

    // The child is still unreaped, so the group id is still ours: after an overrun or a stop,
    // finish off anything in the group that ignored SIGTERM.
    if (ending) ::kill(-child.pid, SIGKILL);
    // An overrun is reported as an error even if the child exited cleanly during the grace, and
    // the output collected so far is dropped.
    if (timed_out) {
        reap_child();
        vyrn_rt::log::warn("vyrn::timedexec", "overran its bound and was stopped",
                           {{"program", child.program}, {"bound_s", bound_secs}});
        return std::unexpected(Error{fmt::format("timed out after {} s", bound_secs)});
    }
    output.status = reap_child();
    if (output.stdout_truncated || output.stderr_truncated)
        vyrn_rt::log::warn("vyrn::timedexec", "output exceeded its cap and was cut",
                           {{"program", child.program}, {"cap", cap}});
    return output;
}

}  // namespace

std::expected<CommandOutput, Error> run(std::string_view program, std::span<const std::string> args,
                                        std::optional<std::string> stdin_bytes,
                                        std::size_t output_cap, std::uint64_t bound_secs) {
    vyrn_rt::ServiceCall marker("program", program);
    // Absent input gives the child /dev/null, while present but empty input gives it a pipe that
    // is closed at once.
    auto child = start(std::string(program), args, stdin_bytes.has_value());
    if (!child) return std::unexpected(child.error());
    return supervise(std::move(*child), std::move(stdin_bytes), output_cap, bound_secs);
}

AsyncCommand::AsyncCommand(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
AsyncCommand::AsyncCommand(AsyncCommand&&) noexcept = default;
AsyncCommand& AsyncCommand::operator=(AsyncCommand&&) noexcept = default;
// The worker thread owns its own reference and goes on supervising and reaping the child.
AsyncCommand::~AsyncCommand() = default;

int AsyncCommand::pid() const { return shared_ ? shared_->pid : -1; }

// A zero bound checks for the result once without sleeping.
AsyncCommand::Poll AsyncCommand::try_wait() { return wait_for(milliseconds::zero()); }

AsyncCommand::Poll AsyncCommand::wait_for(milliseconds bound) {
    if (!shared_) return Error{"command is no longer held"};
    std::unique_lock lock(shared_->mutex);
    if (shared_->taken) return Error{"command result was already taken"};
    // The predicate covers a result stored before the call as well as spurious wakeups. Negative
    // bounds count as zero.
    if (!shared_->ended.wait_for(lock, std::max(bound, milliseconds::zero()),
                                 [&] { return shared_->result.has_value(); }))
        return StillRunning{};
    // Set under the same lock that found the result, so of several callers only one receives it.
    shared_->taken = true;
    auto result = std::move(*shared_->result);
    shared_->result.reset();
    if (result) return std::move(*result);
    return std::move(result.error());
}

void AsyncCommand::stop() {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    // The lock is held through the kill below, so reap_child cannot mark and reap the child
    // between this check and the signal.
    if (shared_->reaping || shared_->stop_requested) return;
    shared_->stop_requested = true;
    ::kill(-shared_->pid, SIGTERM);
}

namespace {

// The started command's shared state, its supervising thread running.
std::expected<std::shared_ptr<AsyncCommand::Shared>, Error> spawn_async(
    ProcessCommand command, std::optional<std::string> stdin_bytes,
    std::optional<OutputSink> on_stdout, std::size_t output_cap, std::uint64_t bound_secs) {
    auto child = start(command.program, command.args, stdin_bytes.has_value());
    if (!child) return std::unexpected(child.error());
    auto shared = std::make_shared<AsyncCommand::Shared>();
    shared->pid = child->pid;
    // Copied because `child` is moved into the thread's closure, yet the handler below still needs
    // the id.
    const pid_t pid = child->pid;
    // The child is already running when the thread is created. If that throws, nobody would
    // supervise it, so the handler kills the group and reaps the child.
    try {
        // The closure holds its own reference to `shared`, so the state outlives a dropped
        // AsyncCommand.
        std::thread([shared, c = std::move(*child), in = std::move(stdin_bytes),
                     sink = std::move(on_stdout), output_cap, bound_secs]() mutable {
            // Runs without the mutex, so try_wait and stop() stay usable meanwhile; the lock is
            // taken only to publish the result.
            auto result = supervise(std::move(c), std::move(in), output_cap, bound_secs,
                                    shared.get(), sink ? &*sink : nullptr);
            std::lock_guard lock(shared->mutex);
            shared->result = std::move(result);
            shared->ended.notify_all();
        }).detach();
    } catch (const std::system_error& e) {
        ::kill(-pid, SIGKILL);
        reap(pid);
        return std::unexpected(start_error(command.program, e.what()));
    }
    return shared;
}

}  // namespace

std::expected<AsyncCommand, Error> spawn_prepared(ProcessCommand command,
                                                  std::optional<std::string> stdin_bytes,
                                                  std::size_t output_cap,
                                                  std::uint64_t bound_secs) {
    // No sink, so standard output is collected up to the same cap as standard error.
    auto shared = spawn_async(std::move(command), std::move(stdin_bytes), std::nullopt, output_cap,
                              bound_secs);
    if (!shared) return std::unexpected(shared.error());
    return AsyncCommand(std::move(*shared));
}

std::expected<AsyncCommand, Error> spawn_streaming(ProcessCommand command,
                                                   std::optional<std::string> stdin_bytes,
                                                   OutputSink on_stdout, std::size_t stderr_cap,
                                                   std::uint64_t bound_secs) {
    // The cap reaches only standard error here, because pieces given to the sink bypass read_into.
    auto shared = spawn_async(std::move(command), std::move(stdin_bytes), std::move(on_stdout),
                              stderr_cap, bound_secs);
    if (!shared) return std::unexpected(shared.error());
    return AsyncCommand(std::move(*shared));
}

}  // namespace timedexec
