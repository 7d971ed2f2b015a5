/*
 * Starts real child processes through timedexec and checks what comes back: captured output, exit
 * status, time limits, stop signals, streaming and program lookup. The fixture gives each test a
 * fresh directory for its scripts and for the files those scripts write. Scripts that leave a
 * background process record its pid there, so that the test can follow that process through /proc
 * after the command has ended. Where the moment of an event is up to the scheduler, tests poll in
 * 20 ms steps with a bounded count. The two PATH tests change the environment of the whole test
 * process and put the old value back as their last step.
 */
#include "timedexec/timedexec.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// 1 MiB (1024 * 1024), well above what the scripts run with it print, so truncation cannot blur
// those tests; tests about the cap pass their own small value.
constexpr std::size_t kCap = 1'048'576;

class TimedExec : public ::testing::Test {
  protected:
    void SetUp() override {
        // The pid keeps test processes running side by side apart, and the counter keeps tests
        // within one process apart: pid 4321 gives timedexec-4321-0, then timedexec-4321-1.
        dir_ = fs::temp_directory_path() /
               ("timedexec-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
        fs::create_directories(dir_);
    }
    // GoogleTest also calls this after a failed ASSERT has left the test early, so the directory
    // goes either way.
    void TearDown() override { fs::remove_all(dir_); }

    // Writes an executable /bin/sh script and returns its absolute path.
    std::string script(const std::string& name, const std::string& body) {
        auto path = dir_ / name;
        // The stream is a temporary, so the file is closed at the end of this statement. Linux
        // refuses to execute a file that is still open for writing ("Text file busy").
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(path, fs::perms::owner_all);
        return path.string();
    }
    // A file that does not exist yet reads as an empty string, which lets callers poll for content
    // without checking for existence first.
    std::string read(const fs::path& p) {
        std::ifstream in(p);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path dir_;
    // Static because GoogleTest builds a new fixture object for each test; an ordinary member
    // would start at 0 every time.
    static inline int counter_ = 0;
};

// A process that is gone or only a zombie waiting for an adoptive parent counts as dead.
bool process_alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return false;
    std::string line;
    std::getline(stat, line);
    // The command name stands in parentheses and may itself contain spaces or ')', so the last ')'
    // is the one that ends it. The state letter is two characters on: in "42 (sh) S 1" the ')' is
    // at index 6 and the 'S' at index 8.
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

TEST_F(TimedExec, CapturesBothStreamsAndNonZeroExitIsNotAnError) {
    auto s = script("both.sh", "printf 'out\\n'; printf 'err' >&2; exit 3");
    auto r = timedexec::run(s, {}, std::nullopt, kCap, 5);
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(r->stdout, "out\n");
    EXPECT_EQ(r->stderr, "err");
    // The expected's error side is for commands that could not be started or ran too long. Exit
    // code 3 is an ordinary result in which only success() turns false.
    ASSERT_TRUE(r->status.code.has_value());
    EXPECT_EQ(*r->status.code, 3);
    EXPECT_FALSE(r->success());
    EXPECT_FALSE(r->stdout_truncated);
}

TEST_F(TimedExec, ArgumentsReachTheChildVerbatimWithoutAShell) {
    auto s = script("args.sh", "for a in \"$@\"; do printf '[%s]' \"$a\"; done");
    // Each of these would change if a shell parsed it: command substitution, globbing, word
    // splitting, a dropped empty word and a command separator. The script brackets every argument
    // it gets, so the boundaries show and the empty one appears as [].
    std::vector<std::string> args{"$(touch pwned)", "*", "a b", "", "; rm -rf x"};
    auto r = timedexec::run(s, args, std::nullopt, kCap, 5);
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(r->stdout, "[$(touch pwned)][*][a b][][; rm -rf x]");
    EXPECT_TRUE(r->success());
    // Had the substitution run, touch would have left this file in the working directory.
    EXPECT_FALSE(fs::exists("pwned"));
}

TEST_F(TimedExec, ProgramIsFoundOnPath) {
    auto r = timedexec::run("sh", std::vector<std::string>{"-c", "echo ok"}, std::nullopt, kCap, 5);
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(r->stdout, "ok\n");
}

TEST_F(TimedExec, FindProgramLooksWhereACommandWouldBeFound) {
    auto tool = script("vyrn-tool", "true");
    fs::create_directories(dir_ / "first");
    fs::create_directories(dir_ / "vyrn-dir-tool");  // a directory is not a program
    // A plainly created file has no execute bit, so this one comes first in the search order but
    // must not win over the real tool in dir_.
    std::ofstream(dir_ / "first" / "vyrn-tool") << "not executable";
    const char* old = std::getenv("PATH");
    // Copied before the first setenv, since the pointer from getenv may no longer be valid once
    // the variable is changed.
    std::string saved = old ? old : "";
    auto with_path = [](const std::string& path) { ::setenv("PATH", path.c_str(), 1); };

    // Empty entries are skipped (never the working directory); unusable files are passed over.
    with_path("::" + (dir_ / "first").string() + ":" + dir_.string());
    EXPECT_EQ(timedexec::find_program("vyrn-tool"), fs::path(tool));
    EXPECT_EQ(timedexec::find_program("vyrn-dir-tool"), std::nullopt);
    EXPECT_EQ(timedexec::find_program("vyrn-no-such-program-xyz"), std::nullopt);
    EXPECT_EQ(timedexec::find_program(""), std::nullopt);
    // A name with a slash is that file, wherever PATH points.
    with_path("/nonexistent");
    EXPECT_EQ(timedexec::find_program(tool), fs::path(tool));
    // Naming the file directly does not lift the requirement that it be executable.
    EXPECT_EQ(timedexec::find_program((dir_ / "first" / "vyrn-tool").string()), std::nullopt);
    EXPECT_EQ(timedexec::find_program("vyrn-tool"), std::nullopt);
    ::unsetenv("PATH");
    // With PATH unset a default search must still find sh. Only the file name is compared because
    // its folder differs between systems, and value_or turns a miss into a failed comparison
    // instead of an exception.
    EXPECT_EQ(timedexec::find_program("sh").value_or("").filename(), "sh");
    with_path(saved);
}

// The answer is kept while PATH and what it looked at stand: each change of where the program
// is (its folders aged each time, so the kept answer is trusted) is in the next answer, also
// under a pin taken after the change.
TEST_F(TimedExec, FindProgramFollowsEachChangeOfWhereTheProgramIs) {
    const fs::path first = dir_ / "first", second = dir_ / "second";
    fs::create_directories(first);
    fs::create_directories(second);
    const char* old = std::getenv("PATH");
    const std::string saved = old ? old : "";
    const std::string both = first.string() + ":" + second.string();
    ::setenv("PATH", both.c_str(), 1);
    // Times start two hours back and move on one second per call, so every aged file or folder
    // gets a modification time that is new to it and yet well in the past.
    auto at = fs::file_time_type::clock::now() - std::chrono::hours(2);
    auto age = [&](const fs::path& p) {
        at += std::chrono::seconds(1);
        fs::last_write_time(p, at);
    };
    // The folder is aged last: creating the file updates the folder's own modification time and
    // would overwrite a value set earlier.
    auto install = [&](const fs::path& folder) {
        std::ofstream(folder / "vyrn-kept-tool") << "#!/bin/sh\n";
        fs::permissions(folder / "vyrn-kept-tool", fs::perms::owner_all);
        age(folder / "vyrn-kept-tool");
        age(folder);
    };
    age(first);
    age(second);
    // Asks once before anything is installed, so the first step also shows that a remembered miss
    // gives way to a later install.
    EXPECT_EQ(timedexec::find_program("vyrn-kept-tool"), std::nullopt);
    struct Step {
        std::string change;
        std::function<void()> make;
        std::optional<fs::path> found;
    };
    // The steps build on each other and must run in this order. With the tool in both folders the
    // first one wins; removing it there uncovers the copy in the second, which the later PATH
    // changes hide and show again.
    const Step steps[] = {
        {"installed in the second folder", [&] { install(second); }, second / "vyrn-kept-tool"},
        {"installed earlier on PATH", [&] { install(first); }, first / "vyrn-kept-tool"},
        {"taken out of the first folder",
         [&] {
             fs::remove(first / "vyrn-kept-tool");
             age(first);
         },
         second / "vyrn-kept-tool"},
        {"PATH without the second folder", [&] { ::setenv("PATH", first.string().c_str(), 1); },
         std::nullopt},
        {"PATH with both again", [&] { ::setenv("PATH", both.c_str(), 1); },
         second / "vyrn-kept-tool"},
        {"the second folder taken away", [&] { fs::remove_all(second); }, std::nullopt},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.change);
        std::this_thread::sleep_for(20ms);
        step.make();
        EXPECT_EQ(timedexec::find_program("vyrn-kept-tool"), step.found);
        // Lives until the end of the loop body, so it is gone before the next step makes its
        // change.
        const timedexec::PathPin pin;
        EXPECT_EQ(timedexec::find_program("vyrn-kept-tool"), step.found) << "under a pin";
        EXPECT_EQ(timedexec::find_program("vyrn-no-such-program-xyz"), std::nullopt);
    }
    ::setenv("PATH", saved.c_str(), 1);
}

TEST_F(TimedExec, MissingProgramIsReportedAsSuch) {
    // Covers a bare name searched on PATH and an absolute path. Both must give the same text,
    // whether started by run or by spawn_prepared.
    for (std::string program :
         {std::string("vyrn-no-such-program-xyz"), (dir_ / "absent").string()}) {
        auto r = timedexec::run(program, {}, std::nullopt, kCap, 5);
        ASSERT_FALSE(r.has_value()) << program;
        EXPECT_EQ(r.error().text(), "could not start " + program + ": No such file or directory");
        auto a = timedexec::spawn_prepared({program, {}}, std::nullopt, kCap, 5);
        ASSERT_FALSE(a.has_value());
        EXPECT_EQ(a.error().text(), r.error().text());
    }
    auto empty = timedexec::run("", {}, std::nullopt, kCap, 5);
    ASSERT_FALSE(empty.has_value());
    // Only the beginning of the message is fixed for an empty program name, not the reason after
    // it.
    EXPECT_NE(empty.error().text().find("could not start"), std::string::npos);
}

TEST_F(TimedExec, OverrunKillsTheChildAndItsChildren) {
    auto pidfile = dir_ / "grandchild.pid";
    // The first sleep runs in the background and its pid goes to the file; the second keeps the
    // shell itself busy past the 1 s limit.
    auto s = script("slow.sh", "sleep 60 &\necho $! > '" + pidfile.string() + "'\nsleep 60\n");
    auto t0 = std::chrono::steady_clock::now();
    auto r = timedexec::run(s, {}, std::nullopt, kCap, 1);
    auto took = std::chrono::steady_clock::now() - t0;
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "timed out after 1 s");
    // Far below the 60 s of either sleep, so the call cannot have waited for them to finish.
    EXPECT_LT(took, 4s);
    pid_t grandchild = std::stoi(read(pidfile));
    // The grandchild is not the test's own child and cannot be waited for, so it is polled for up
    // to 100 * 20 ms = 2 s.
    for (int i = 0; i < 100 && process_alive(grandchild); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(process_alive(grandchild));
}

TEST_F(TimedExec, ChildIgnoringTermIsKilledAfterGrace) {
    auto pidfile = dir_ / "stubborn.pid";
    // An ignored signal stays ignored across fork and exec, so the sleeps started here are deaf to
    // TERM as well and only KILL ends them.
    auto s = script("stubborn.sh", "trap '' TERM\n(trap '' TERM; sleep 60) &\necho $! > '" +
                                       pidfile.string() + "'\nwhile :; do sleep 1; done\n");
    auto t0 = std::chrono::steady_clock::now();
    auto r = timedexec::run(s, {}, std::nullopt, kCap, 1);
    auto took = std::chrono::steady_clock::now() - t0;
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "timed out after 1 s");
    // The 1 s limit plus the grace period must have passed, less 100 ms of tolerance. An earlier
    // return would mean that KILL was sent without giving TERM its time.
    EXPECT_GE(took, 1s + std::chrono::milliseconds(timedexec::kKillGraceMillis) - 100ms);
    EXPECT_LT(took, 6s);
    pid_t sub = std::stoi(read(pidfile));
    for (int i = 0; i < 100 && process_alive(sub); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(process_alive(sub));
}

TEST_F(TimedExec, OutputOverTheCapIsCutAndReported) {
    // Far more than a pipe buffer: the child must not block on a full pipe.
    auto s = script("loud.sh", "head -c 3000000 /dev/zero | tr '\\0' a; head -c 50 /dev/zero >&2");
    // The cap counts for each stream by itself: 3,000,000 bytes of stdout are cut to 1000, while
    // the 50 bytes of stderr fit whole.
    auto r = timedexec::run(s, {}, std::nullopt, 1000, 10);
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(r->stdout, std::string(1000, 'a'));
    EXPECT_TRUE(r->stdout_truncated);
    EXPECT_EQ(r->stderr.size(), 50u);
    EXPECT_FALSE(r->stderr_truncated);
    EXPECT_TRUE(r->success());
}

TEST_F(TimedExec, OutputExactlyAtTheCapIsNotTruncated) {
    auto s = script("exact.sh", "printf 'abcd'");
    // Four bytes against a cap of four: the truncation flag needs at least one byte beyond the
    // cap.
    auto r = timedexec::run(s, {}, std::nullopt, 4, 5);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->stdout, "abcd");
    EXPECT_FALSE(r->stdout_truncated);
}

TEST_F(TimedExec, StdinBytesAreDeliveredIncludingLargeInput) {
    // Larger than a pipe buffer in both directions, so input must be fed while output is drained,
    // or cat and the caller would block each other. The fixed seed makes a failing run repeatable,
    // and the 4,000,000 byte cap leaves room for the whole echo.
    std::string big(2'000'000, '\0');
    std::mt19937 rng(7);
    for (auto& c : big) c = static_cast<char>(rng());
    auto a = timedexec::spawn_prepared({"cat", {}}, big, 4'000'000, 10);
    ASSERT_TRUE(a.has_value()) << a.error().text();
    timedexec::AsyncCommand::Poll p = timedexec::StillRunning{};
    for (int i = 0; i < 500 && std::holds_alternative<timedexec::StillRunning>(p); ++i) {
        std::this_thread::sleep_for(20ms);
        p = a->try_wait();
    }
    ASSERT_TRUE(std::holds_alternative<timedexec::CommandOutput>(p));
    auto& out = std::get<timedexec::CommandOutput>(p);
    // Compared with == inside EXPECT_TRUE so that a failure does not print two megabytes of binary
    // data.
    EXPECT_TRUE(out.stdout == big);
    EXPECT_TRUE(out.success());
    // The result is handed out once.
    EXPECT_TRUE(std::holds_alternative<timedexec::Error>(a->try_wait()));
}

TEST_F(TimedExec, ChildThatClosesStdinEarlyDoesNotHurtTheCaller) {
    auto s = script("noread.sh", "exec 0<&-; echo done");
    // The script closes its stdin, so writing 4,000,000 bytes ends in a broken pipe. Left at its
    // default action, SIGPIPE would kill the whole test process.
    auto r = timedexec::run(s, {}, std::string(4'000'000, 'x'), kCap, 5);
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(r->stdout, "done\n");
}

TEST_F(TimedExec, TryWaitReportsStillRunningThenFinished) {
    auto s = script("brief.sh", "sleep 0.5; echo finished");
    auto a = timedexec::spawn_prepared({s, {}}, std::nullopt, kCap, 5);
    ASSERT_TRUE(a.has_value());
    // Polled right after the start, while the script is still in its half-second sleep; the call
    // has to return without waiting for it.
    EXPECT_TRUE(std::holds_alternative<timedexec::StillRunning>(a->try_wait()));
    timedexec::AsyncCommand::Poll p = timedexec::StillRunning{};
    for (int i = 0; i < 200 && std::holds_alternative<timedexec::StillRunning>(p); ++i) {
        std::this_thread::sleep_for(20ms);
        p = a->try_wait();
    }
    ASSERT_TRUE(std::holds_alternative<timedexec::CommandOutput>(p));
    EXPECT_EQ(std::get<timedexec::CommandOutput>(p).stdout, "finished\n");
}

TEST_F(TimedExec, AsyncOverrunIsReportedAsFailure) {
    auto s = script("hang.sh", "sleep 60");
    auto a = timedexec::spawn_prepared({s, {}}, std::nullopt, kCap, 1);
    ASSERT_TRUE(a.has_value());
    pid_t pid = a->pid();
    timedexec::AsyncCommand::Poll p = timedexec::StillRunning{};
    for (int i = 0; i < 250 && std::holds_alternative<timedexec::StillRunning>(p); ++i) {
        std::this_thread::sleep_for(20ms);
        p = a->try_wait();
    }
    ASSERT_TRUE(std::holds_alternative<timedexec::Error>(p));
    EXPECT_EQ(std::get<timedexec::Error>(p).text(), "timed out after 1 s");
    // Checked without polling: once the timeout is reported, the direct child must already be
    // dead.
    EXPECT_FALSE(process_alive(pid));
}

TEST_F(TimedExec, DroppedCommandKeepsRunningAndIsReaped) {
    auto marker = dir_ / "marker";
    auto s = script("late.sh", "sleep 0.3; echo written > '" + marker.string() + "'");
    pid_t pid;
    {
        // The handle is destroyed at the end of this block, while the script is still sleeping and
        // before it writes the marker.
        auto a = timedexec::spawn_prepared({s, {}}, std::nullopt, kCap, 10);
        ASSERT_TRUE(a.has_value());
        pid = a->pid();
    }
    // The shell creates the file before it writes the line: wait for the line.
    for (int i = 0; i < 150 && read(marker) != "written\n"; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(read(marker), "written\n");
    // Reaped in the background: no zombie is left behind.
    bool gone = false;
    for (int i = 0; i < 150 && !gone; ++i) {
        // Looks for the /proc entry itself, because process_alive also answers false for a zombie,
        // which is just what must not remain.
        gone = !fs::exists("/proc/" + std::to_string(pid));
        if (!gone) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(gone);
}

// What a streaming command's output handler received, read from the test's thread.
struct Received {
    // Guards bytes and pieces, which the handler changes while the test's thread may be reading.
    std::mutex mu;
    std::condition_variable cv;
    std::string bytes;
    std::size_t pieces = 0;
    timedexec::OutputSink sink() {
        // The handler keeps a pointer to this object, so the object must outlive the command. The
        // tests declare it before the command, which makes it the later of the two to be
        // destroyed.
        return [this](std::string_view piece) {
            {
                std::lock_guard lock(mu);
                bytes.append(piece);
                ++pieces;
            }
            cv.notify_all();
        };
    }
    std::string text() {
        std::lock_guard lock(mu);
        return bytes;
    }
    // Waits until `want` has arrived whole (or `limit` passes); answers what has arrived.
    std::string wait_for(std::string_view want, std::chrono::seconds limit) {
        std::unique_lock lock(mu);
        // Only the length is compared: for "first" any five bytes end the wait, so the caller has
        // to compare the returned text itself.
        cv.wait_for(lock, limit, [&] { return bytes.size() >= want.size(); });
        return bytes;
    }
};

TEST_F(TimedExec, StreamedOutputArrivesWhileRunningAndStopEndsTheGroup) {
    auto pidfile = dir_ / "sub.pid";
    // Everything checked after the stop is written before the line the test waits for, so a
    // stop that comes at once after it still finds it.
    auto s = script("stream.sh", "sleep 60 &\necho $! > '" + pidfile.string() +
                                     "'\nprintf 'oops' >&2\nprintf 'first'\nsleep 60\n");
    Received got;
    auto a = timedexec::spawn_streaming({s, {}}, std::nullopt, got.sink(), kCap, 60);
    ASSERT_TRUE(a.has_value()) << a.error().text();
    EXPECT_EQ(got.wait_for("first", 30s), "first");
    EXPECT_TRUE(std::holds_alternative<timedexec::StillRunning>(a->try_wait()));

    a->stop();
    auto p = a->wait_for(30s);
    ASSERT_TRUE(std::holds_alternative<timedexec::CommandOutput>(p));
    const auto& out = std::get<timedexec::CommandOutput>(p);
    // A requested stop is not an error like a timeout: the result is ordinary output whose status
    // names the signal.
    EXPECT_EQ(out.status.signal, SIGTERM);
    EXPECT_TRUE(out.stdout.empty());  // handed out, not collected
    EXPECT_EQ(out.stderr, "oops");
    EXPECT_FALSE(process_alive(a->pid()));
    pid_t sub = std::stoi(read(pidfile));
    // The group was signalled; the shell's background child goes as soon as it is scheduled.
    for (int i = 0; i < 1500 && process_alive(sub); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(process_alive(sub));
    a->stop();  // after the end: nothing to signal
    EXPECT_TRUE(std::holds_alternative<timedexec::Error>(a->try_wait()));  // already taken
}

TEST_F(TimedExec, StreamedOutputIsNotCappedAndInputStillFlows) {
    // Far more than the cap and a pipe buffer; the input is echoed back through the stream.
    auto s = script("cat.sh", "cat; head -c 3000000 /dev/zero");
    Received got;
    // The cap of 16 does not limit streamed stdout: 200,000 echoed bytes plus 3,000,000 zero bytes
    // make the 3,200,000 expected below.
    auto a = timedexec::spawn_streaming({s, {}}, std::string(200'000, 'x'), got.sink(), 16, 10);
    ASSERT_TRUE(a.has_value());
    auto p = a->wait_for(10s);
    ASSERT_TRUE(std::holds_alternative<timedexec::CommandOutput>(p));
    const auto& out = std::get<timedexec::CommandOutput>(p);
    EXPECT_TRUE(out.success());
    EXPECT_FALSE(out.stdout_truncated);
    std::string all = got.text();
    ASSERT_EQ(all.size(), 3'200'000u);
    // The first byte that is not 'x' sits exactly where the echo ends, and only zero bytes follow,
    // so nothing was lost, doubled or reordered between the two parts.
    EXPECT_EQ(all.find_first_not_of('x'), 200'000u);
    EXPECT_EQ(all.find_first_not_of('\0', 200'000), std::string::npos);
    EXPECT_GT(got.pieces, 1u);
}

TEST_F(TimedExec, FailingOutputHandlerDoesNotEndTheCommand) {
    auto marker = dir_ / "marker";
    auto s = script("after.sh", "echo one; echo two; echo done > '" + marker.string() + "'");
    auto a = timedexec::spawn_streaming(
        {s, {}}, std::nullopt, [](std::string_view) { throw std::runtime_error("full"); }, kCap, 5);
    ASSERT_TRUE(a.has_value());
    auto p = a->wait_for(5s);
    ASSERT_TRUE(std::holds_alternative<timedexec::CommandOutput>(p));
    EXPECT_TRUE(std::get<timedexec::CommandOutput>(p).success());
    // The marker is written after both echoes, so its presence shows that the script got past them
    // although the handler throws each time it is called.
    EXPECT_EQ(read(marker), "done\n");
}

TEST_F(TimedExec, StopEscalatesToKillWhenTermIsIgnored) {
    auto s = script("deaf.sh", "trap '' TERM\nwhile :; do sleep 1; done\n");
    auto a = timedexec::spawn_prepared({s, {}}, std::nullopt, kCap, 60);
    ASSERT_TRUE(a.has_value());
    std::this_thread::sleep_for(200ms);  // let the shell install its trap
    a->stop();
    // TERM has been sent but is ignored, and this wait ends before the KILL follows. A wait that
    // runs out does not use up the result, so the next one can still collect it.
    EXPECT_TRUE(std::holds_alternative<timedexec::StillRunning>(a->wait_for(500ms)));
    auto p = a->wait_for(10s);
    ASSERT_TRUE(std::holds_alternative<timedexec::CommandOutput>(p));
    EXPECT_EQ(std::get<timedexec::CommandOutput>(p).status.signal, SIGKILL);
}

TEST_F(TimedExec, GrandchildHoldingThePipesDoesNotHoldTheCaller) {
    auto pidfile = dir_ / "daemon.pid";
    // The background sleep inherits the shell's stdout and stderr, so those pipes stay open for 30
    // s after the shell exits. The result has to follow the child's exit, not the end of the
    // pipes.
    auto s = script("daemonish.sh", "sleep 30 &\necho $! > '" + pidfile.string() + "'\necho hi");
    auto t0 = std::chrono::steady_clock::now();
    auto r = timedexec::run(s, {}, std::nullopt, kCap, 20);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(r->stdout, "hi\n");
    EXPECT_TRUE(r->success());
    ::kill(std::stoi(read(pidfile)), SIGKILL);
}

TEST_F(TimedExec, ChildRunsInItsOwnProcessGroup) {
    // $$ is the pid of the script's shell, so ps prints the group that this shell runs in.
    auto s = script("pgid.sh", "ps -o pgid= -p $$");
    auto r = timedexec::run(s, {}, std::nullopt, kCap, 5);
    ASSERT_TRUE(r.has_value());
    if (!r->success()) GTEST_SKIP() << "ps not available";
    // A group of its own lets a signal reach the command and its children without hitting the test
    // process. stoi skips the blanks that ps may pad the number with.
    EXPECT_NE(std::stoi(r->stdout), ::getpgrp());
}

}  // namespace
