#pragma once
// Runs external programs with a bound on run time and on captured output.
//
// A command is always an argument vector handed to the kernel: no shell ever interprets it.
// Each child gets its own session and process group, so a command that overruns its bound is
// stopped together with everything it started (SIGTERM to the group, SIGKILL two seconds later).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace timedexec {

// Why a command did not produce a CommandOutput. Callers only show the text.
struct Error {
    std::string message;
    const std::string& text() const { return message; }
};

// How the child ended: an exit code, or the signal that ended it.
struct ExitStatus {
    std::optional<int> code;    // set when the child exited
    std::optional<int> signal;  // set when a signal ended it
    bool success() const { return code.has_value() && *code == 0; }
};

// Captured output. `stdout` and `stderr` hold raw bytes (possibly not UTF-8), each cut at the
// output cap; the *_truncated flags say that more was produced and dropped.
struct CommandOutput {
    std::string stdout;
    std::string stderr;
    ExitStatus status;
    bool stdout_truncated = false;
    bool stderr_truncated = false;
    bool success() const { return status.success(); }
};

// A program (a name looked up on PATH, or an absolute path) and its arguments.
struct ProcessCommand {
    std::string program;
    std::vector<std::string> args;
};

// The executable file a program name stands for, as a command would find it: a name with a
// '/' names that file itself; any other name is looked up in each directory of PATH in turn
// (empty entries skipped; without PATH, /usr/local/bin:/usr/bin:/bin). Only a regular file this
// process may execute counts.
// The answer is kept while PATH, the stamps of its directories and those of the entries named
// like the program stand (a directory or entry changed within two seconds is looked at again).
std::optional<std::filesystem::path> find_program(std::string_view program);

// While one lives, find_program on its thread stamps PATH's directories once for all the
// programs it looks up (a caller that asks for several at one moment: the resource tree). An
// inner pin goes with the outermost one.
class PathPin {
  public:
    PathPin();
    ~PathPin();
    PathPin(const PathPin&) = delete;
    PathPin& operator=(const PathPin&) = delete;

  private:
    friend std::optional<std::filesystem::path> find_program(std::string_view program);
    PathPin* outer_;
    std::uint64_t generation_ = 0;
};

// Grace between SIGTERM and SIGKILL on an overrun.
inline constexpr int kKillGraceMillis = 2000;

// Runs the command, blocking the calling thread until it ends or overruns `bound_secs`.
// A non-zero exit is not an error. Errors: "could not start <program>: <reason>",
// "timed out after <N> s", or an I/O failure while collecting output.
std::expected<CommandOutput, Error> run(std::string_view program, std::span<const std::string> args,
                                        std::optional<std::string> stdin_bytes,
                                        std::size_t output_cap, std::uint64_t bound_secs);

struct StillRunning {};

class AsyncCommand;

// Starts the command and returns at once; the command is supervised on a worker thread.
std::expected<AsyncCommand, Error> spawn_prepared(ProcessCommand command,
                                                  std::optional<std::string> stdin_bytes,
                                                  std::size_t output_cap, std::uint64_t bound_secs);

// Receives a command's standard output piece by piece as it arrives, on the thread that
// supervises the command. It should not block; an exception it throws is logged and dropped.
using OutputSink = std::function<void(std::string_view)>;

// As spawn_prepared, but standard output is handed to `on_stdout` as it comes instead of being
// collected, so a command may stream for as long as its bound allows while the caller keeps
// only what it needs; the result's stdout stays empty. Standard error is still collected up to
// `stderr_cap`.
std::expected<AsyncCommand, Error> spawn_streaming(ProcessCommand command,
                                                   std::optional<std::string> stdin_bytes,
                                                   OutputSink on_stdout, std::size_t stderr_cap,
                                                   std::uint64_t bound_secs);

// A started command. It may be dropped at any time: a running command is then not killed
// (it may be a privileged helper in the middle of its work) but its time bound still holds
// and it is reaped in the background.
class AsyncCommand {
  public:
    using Poll = std::variant<CommandOutput, Error, StillRunning>;

    AsyncCommand(AsyncCommand&&) noexcept;
    AsyncCommand& operator=(AsyncCommand&&) noexcept;
    AsyncCommand(const AsyncCommand&) = delete;
    AsyncCommand& operator=(const AsyncCommand&) = delete;
    ~AsyncCommand();

    // Finished (CommandOutput), Failed (Error) or StillRunning. The result is handed out once;
    // a later call answers an Error saying it was already taken.
    Poll try_wait();

    // As try_wait, but waits up to `bound` for the command to end.
    Poll wait_for(std::chrono::milliseconds bound);

    // Asks the command to end now: SIGTERM to its process group, SIGKILL after kKillGraceMillis
    // when it is still there. Unlike signalling pid() directly this never reaches a process
    // that merely reuses the id after the command was reaped. Its result is then a
    // CommandOutput with the signal that ended it. Nothing happens once it has ended.
    void stop();

    // Process id of the child (also its process-group id).
    int pid() const;

    struct Shared;

  private:
    explicit AsyncCommand(std::shared_ptr<Shared> shared);
    friend std::expected<AsyncCommand, Error> spawn_prepared(ProcessCommand,
                                                             std::optional<std::string>,
                                                             std::size_t, std::uint64_t);
    friend std::expected<AsyncCommand, Error> spawn_streaming(ProcessCommand,
                                                              std::optional<std::string>,
                                                              OutputSink, std::size_t,
                                                              std::uint64_t);
    std::shared_ptr<Shared> shared_;
};

}  // namespace timedexec
