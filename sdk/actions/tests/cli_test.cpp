// The vyrn-actions tool against a host whose stand-in UI loop records requests and gives
// canned answers: argument parsing, readable and JSON output, exit status and stderr.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "vyrn_actions/host.h"

#ifndef VYRN_ACTIONS_CLI
#error "VYRN_ACTIONS_CLI names the vyrn-actions executable"
#endif

namespace vyrn_actions::host {
namespace {

namespace fs = std::filesystem;

// A status of -1 means the tool did not exit by itself: a signal ended it or the pipes could not
// be made. The tests expect 0, 1 or 2, so a default Run fails their status checks.
struct Run {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the tool with an argument vector (no shell), at most 10 s.
Run run_cli(const std::vector<std::string>& args) {
    int out_pipe[2], err_pipe[2];
    if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) return {};
    // Built before fork: the child of a threaded process only dups and execs.
    std::string exe = VYRN_ACTIONS_CLI;
    // execv takes pointers to writable chars while `args` is const, so these copies own the bytes
    // argv points into. They must stay unmoved until the fork.
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    argv.push_back(exe.data());
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    // The child leaves through exec or `_exit`, never by returning into the test framework. 127
    // says exec failed and cannot be mistaken for the statuses the tests expect.
    if (pid == 0) {
        ::dup2(out_pipe[1], 1);
        ::dup2(err_pipe[1], 2);
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        ::execv(exe.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    Run r;
    // Both pipes are drained in one loop. Reading stdout to its end first could hang: the tool
    // would block on a full stderr pipe and never close stdout.
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int open = 2;
    while (open > 0 && std::chrono::steady_clock::now() < end) {
        // The 100 ms limit brings a silent tool back to the deadline check. An interrupted poll
        // also just goes round again.
        if (::poll(fds, 2, 100) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            // A pipe whose writer has gone and which holds no data may report POLLHUP without
            // POLLIN. Skipping that would leave the end of file unread and `open` above zero until
            // the deadline.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buf[4096];
            ssize_t n = ::read(fds[i].fd, buf, sizeof(buf));
            // End of file can show up here because the parent closed its own copies of the write
            // ends before the loop.
            if (n <= 0) {
                ::close(fds[i].fd);
                // poll ignores a negative descriptor, so the slot stays in place and index 0 still
                // means stdout, 1 stderr.
                fds[i].fd = -1;
                --open;
            } else {
                (i == 0 ? r.out : r.err).append(buf, size_t(n));
            }
        }
    }
    // A pipe still open here means the 10 s ran out. Without the kill, waitpid below could block
    // for as long as the tool hangs.
    if (open > 0) ::kill(pid, SIGKILL);
    for (auto& f : fds) {
        if (f.fd >= 0) ::close(f.fd);
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// Starts a real host on a socket in a temporary directory, with `loop_` playing the UI thread. The
// tool runs as a separate process, so a test sees its effect through the Run it returns and
// through `seen_`, which the loop fills and the test thread reads.
class CliTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char tmpl[] = "/tmp/vyrn-cli-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        auto p = prepare_socket_path(dir_.string(), "so.vyrn.settings", ::geteuid());
        ASSERT_TRUE(p.has_value());
        ActionHost::Options o;
        o.socket_path = *p;
        socket_ = *p;
        auto h = ActionHost::start(o);
        ASSERT_TRUE(h.has_value()) << h.error();
        host_ = std::move(*h);
        // Started last, because the loop uses `host_` without a lock and must find it set.
        loop_ = std::thread([this] {
            while (!stop_.load()) {
                for (auto& r : host_->take()) {
                    Json a;
                    {
                        // The request is recorded before it is answered, so once the tool has its
                        // answer and run_cli returns, last_request() already shows it. The lock
                        // also covers canned(), which reads `seen_`.
                        std::lock_guard lock(m_);
                        seen_.push_back(r.body);
                        a = canned(r.body);
                    }
                    host_->answer(r, std::move(a));
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    void TearDown() override {
        stop_.store(true);
        // The loop must have ended before `host_` is reset, since it calls take and answer on it.
        // When SetUp failed early there is no thread to join.
        if (loop_.joinable()) loop_.join();
        host_.reset();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // Called with m_ held.
    Json canned(const Json& body) const {
        // The host refuses a line without a text "op" before queueing it, so the member can be
        // read here unchecked.
        std::string op = body["op"];
        if (op == "list") {
            return Json::parse(R"({"ok":true,"resources":[
                {"id":"settings.root","kind":"settings.root","title":"Settings","parent":null,"depth":0,"actions":0},
                {"id":"settings.section:sound","kind":"settings.section","title":"Sound","parent":"settings.root","depth":1,"actions":2}]})");
        }
        if (op == "show") {
            return Json::parse(
                R"({"ok":true,"resource":{"id":"settings.section:sound","kind":"settings.section",
                "title":"Sound","parent":"settings.root","children":[],"actions":[{"id":"volume","title":"Set output volume",
                "description":"Output volume","operation_type":"settings.audio-operation","effect":1,"destructive":false,
                "privileged":false,"contract":null,"input":{"type":"object","properties":{"value":{"type":"number",
                "minimum":0.0,"maximum":1.0}},"required":["value"]}}]}})");
        }
        // Busy for the first two asks, as a host with every place taken is for a while.
        if (op == "invoke" && body["action"] == "crowded" &&
            std::count(seen_.begin(), seen_.end(), body) <= 2) {
            // The request being answered is already in `seen_`, so equal bodies count 1, 2, 3 over
            // three asks: two get busy and the third falls through to the completed answer. A
            // repeat that differed in any member would count from 1 again.
            return Json::parse(
                R"({"ok":false,"code":"busy","error":"busy: the settings serve as many programs as they can; try again shortly"})");
        }
        // Has to stand before the general invoke case below, which would otherwise report it
        // completed.
        if (op == "invoke" && body["action"] == "wipe") {
            return Json::parse(
                R"({"ok":false,"code":"refused","error":"refused: `wipe` needs the person's confirmation"})");
        }
        if (op == "invoke") {
            return Json::parse(
                R"({"ok":true,"kind":"operation","operation":"00112233445566778899aabbccddeeff",
                "outcome":{"kind":"completed","message":"output volume updated","outputs":[],"value":null}})");
        }
        // "ok" is true although the outcome failed: the request was served, the operation was not.
        // The tool therefore has to look at the outcome's kind to choose its exit status.
        if (op == "operation") {
            return Json::parse(
                R"({"ok":true,"kind":"operation","operation":"00112233445566778899aabbccddeeff",
                "outcome":{"kind":"failed","code":"device_local_operation_failed","message":"device busy","outputs":[],"value":null}})");
        }
        return Json::parse(
            R"({"ok":true,"provider":"Personal Settings","hits":[{"group":"Sound","title":"Output volume",
            "address":"settings.section:sound#volume","icon":0}]})");
    }
    // Gives a null value when no request has arrived, which is how tests show that a call stopped
    // before the loop. Returns a copy, so the caller needs no lock.
    Json last_request() {
        std::lock_guard lock(m_);
        return seen_.empty() ? Json() : seen_.back();
    }

    fs::path dir_;
    fs::path socket_;
    std::unique_ptr<ActionHost> host_;
    std::thread loop_;
    std::atomic<bool> stop_{false};
    std::mutex m_;
    // Guarded by `m_`, in order of arrival. Each test has its own fixture object and so starts
    // with none.
    std::vector<Json> seen_;
};

TEST_F(CliTest, InvokeArgumentsAreJsonWhenTheyParseAndTextOtherwise) {
    auto r = run_cli({"--socket", socket_.string(), "invoke", "settings.section:sound", "volume",
                      "value=0.4", "name=Living room", "flag=true", "list=[1,2]", "quoted=\"7\"",
                      "empty="});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("completed: output volume updated"), std::string::npos) << r.out;
    Json req = last_request();
    EXPECT_EQ(req["op"], "invoke");
    EXPECT_EQ(req["resource"], "settings.section:sound");
    EXPECT_EQ(req["action"], "volume");
    // `Living room` and the empty text are not JSON and go out as strings. `"7"` keeps its quotes,
    // as no shell strips them, and so parses to the string 7 rather than the number.
    EXPECT_EQ(
        req["args"],
        Json::parse(
            R"({"value":0.4,"name":"Living room","flag":true,"list":[1,2],"quoted":"7","empty":""})"));
}

TEST_F(CliTest, TheCallersTextIsSentUnchangedSoRepeatedFieldsAreRefused) {
    struct Case {
        std::vector<std::string> words;
        std::string code;
    };
    // A tool that parsed and rewrote these would hide the repeat: the JSON library keeps one value
    // per key, so 0.2 and 0.9 would go out as a single brightness. The code differs by request:
    // operation payloads give operation_refused, invoke arguments invalid_arguments.
    const Case cases[] = {
        {{"operation", "settings.display-operation",
          R"({"SetBrightness":{"value":0.2,"value":0.9}})"},
         "operation_refused"},
        {{"invoke", "settings.section:displays", "brightness", "value=0.2", "value=0.9"},
         "invalid_arguments"},
        {{"invoke", "settings.section:displays", "move", R"(to={"x":1,"x":2})"},
         "invalid_arguments"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"--json", "--socket", socket_.string()};
        args.insert(args.end(), c.words.begin(), c.words.end());
        auto r = run_cli(args);
        // The third word labels a failure, so every case needs at least three words.
        EXPECT_EQ(r.status, 1) << c.words[2];
        // With exceptions off, bad output gives a discarded value, and the next check can print
        // the raw text instead of the test ending in a throw.
        Json printed = Json::parse(r.out, nullptr, false);
        ASSERT_FALSE(printed.is_discarded()) << r.out;
        EXPECT_EQ(printed["code"], c.code) << c.words[2];
        EXPECT_NE(printed.value("error", "").find("duplicate field `"), std::string::npos)
            << printed.dump();
    }
    // Refused by the host before any request reached the window's loop.
    EXPECT_TRUE(last_request().is_null()) << last_request().dump();

    // A payload written over several lines still goes out as one request, as written.
    auto spread = run_cli({"--socket", socket_.string(), "operation", "settings.audio-operation",
                           "{\"SetOutputVolume\":\n  {\"value\": 0.5}\n}"});
    EXPECT_EQ(spread.status, 1) << spread.err;  // the stand-in answers every operation failed
    // A newline ends a request on the socket, so the line breaks in the payload cannot be sent
    // raw. The comparison is by value and ignores spacing.
    EXPECT_EQ(last_request()["payload"], Json::parse(R"({"SetOutputVolume":{"value":0.5}})"));
}

TEST_F(CliTest, RefusalAndFailedOutcomeExitNonZeroWithTheTextOnStderr) {
    auto refused =
        run_cli({"--socket", socket_.string(), "invoke", "settings.section:sound", "wipe"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("refused: `wipe` needs the person's confirmation"),
              std::string::npos)
        << refused.err;
    EXPECT_TRUE(refused.out.empty()) << refused.out;

    auto failed = run_cli({"--socket", socket_.string(), "operation", "settings.audio-operation",
                           R"({"SetOutputVolume":{"value":0.4}})"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.err.find("failed: device busy"), std::string::npos) << failed.err;
    EXPECT_EQ(last_request()["payload"], Json::parse(R"({"SetOutputVolume":{"value":0.4}})"));

    // --json still prints the answer for scripts, and still exits non-zero.
    auto json = run_cli(
        {"--json", "--socket", socket_.string(), "invoke", "settings.section:sound", "wipe"});
    EXPECT_EQ(json.status, 1);
    Json printed = Json::parse(json.out, nullptr, false);
    ASSERT_FALSE(printed.is_discarded()) << json.out;
    EXPECT_EQ(printed["code"], "refused");
}

// "busy" means nothing was done: the tool asks again for a few seconds before it gives up.
TEST_F(CliTest, ABusyAnswerIsAskedAgain) {
    auto r = run_cli({"--socket", socket_.string(), "invoke", "settings.section:sound", "crowded"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("completed"), std::string::npos) << r.out;
    // The loop thread is still running, so reading `seen_` directly needs the lock.
    std::lock_guard lock(m_);
    // Two busy answers and the completed one make three. A fourth would mean an action was sent
    // again after it had been done.
    EXPECT_EQ(std::count_if(seen_.begin(), seen_.end(),
                            [](const Json& b) { return b.value("action", "") == "crowded"; }),
              3);
}

TEST_F(CliTest, ReadableOutputOfListShowAndSearch) {
    auto list = run_cli({"--socket", socket_.string(), "list"});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_NE(list.out.find("settings.root  Settings"), std::string::npos) << list.out;
    // The line break and two spaces pin the indentation: depth 1 is set in by two spaces under the
    // root at depth 0.
    EXPECT_NE(list.out.find("\n  settings.section:sound  Sound  [settings.section]  2 actions"),
              std::string::npos)
        << list.out;

    auto show = run_cli({"--socket", socket_.string(), "show", "settings.section:sound"});
    EXPECT_EQ(show.status, 0) << show.err;
    EXPECT_NE(show.out.find("volume  Set output volume  (operation settings.audio-operation)"),
              std::string::npos)
        << show.out;
    // The range comes from the minimum and maximum in the action's input schema.
    EXPECT_NE(show.out.find("value=number 0.0..1.0"), std::string::npos) << show.out;

    auto search = run_cli({"--socket", socket_.string(), "search", "output", "volume"});
    EXPECT_EQ(search.status, 0) << search.err;
    // Separate words on the command line become one query, joined by a space.
    EXPECT_EQ(last_request()["query"], "output volume");
    EXPECT_NE(search.out.find("Output volume  (Sound)  settings.section:sound#volume"),
              std::string::npos)
        << search.out;

    // Here --json follows the command, while other tests put it first; both places must work.
    auto json = run_cli({"--socket", socket_.string(), "list", "--json"});
    Json printed = Json::parse(json.out, nullptr, false);
    ASSERT_FALSE(printed.is_discarded()) << json.out;
    EXPECT_EQ(printed["resources"].size(), 2u);
}

TEST_F(CliTest, UsageErrorsExitTwoWithoutCallingTheHost) {
    // `novalue` lacks the equals sign and `=1` lacks a name. Broken JSON in a payload is caught by
    // the tool itself, unlike repeated fields, which it leaves to the host.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"invoke", "settings.section:sound"},
        {"invoke", "settings.section:sound", "volume", "novalue"},
        {"invoke", "settings.section:sound", "volume", "=1"},
        {"operation", "settings.audio-operation", "{not json"},
        {"frobnicate"},
        {"--timeout", "soon", "list"},
        {"--colour", "list"},
    };
    for (auto args : cases) {
        // The socket given is a live one, so status 2 cannot come from an unreachable host. The
        // empty case becomes a command line with options but no command.
        args.insert(args.begin(), {"--socket", socket_.string()});
        auto r = run_cli(args);
        EXPECT_EQ(r.status, 2) << fmt::format("{}", fmt::join(args, " "));
        EXPECT_FALSE(r.err.empty());
    }
    EXPECT_TRUE(last_request().is_null());
}

TEST_F(CliTest, MissingProgramIsReportedOnStderr) {
    // The directory exists but holds no such socket. The command line is well formed, so the
    // status is 1 and not the 2 of a usage error.
    auto r = run_cli({"--socket", (dir_ / "nobody.sock").string(), "list"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot reach the settings"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace vyrn_actions::host
