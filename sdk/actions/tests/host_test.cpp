// The action host endpoint on its own: paths, peer checks, framing, fairness and back-pressure.
// A small loop on the test thread stands in for the UI thread.
#include "vyrn_actions/host.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "vyrn_actions/published.h"
#include "vyrn_actions/testing/crowd.hpp"

namespace vyrn_actions::host {
namespace {

namespace fs = std::filesystem;

class TempDir {
  public:
    TempDir() {
        char tmpl[] = "/tmp/vyrn-host-XXXXXX";
        path_ = ::mkdtemp(tmpl);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

TEST(HostPeer, OnlyTheSameUserIsServed) {
    EXPECT_TRUE(check_peer({100, 1000, 1000}, 1000).has_value());
    auto other = check_peer({100, 1001, 1001}, 1000);
    ASSERT_FALSE(other.has_value());
    EXPECT_NE(other.error().find("uid 1001"), std::string::npos) << other.error();
    // Root is no exception: a root peer of a user's window is another user.
    EXPECT_FALSE(check_peer({1, 0, 0}, 1000).has_value());
}

TEST(HostPaths, SocketDirectoryIsCreatedPrivate) {
    TempDir t;
    auto p = prepare_socket_path(t.path().string(), "so.vyrn.settings", ::geteuid());
    ASSERT_TRUE(p.has_value()) << p.error();
    EXPECT_EQ(*p, t.path() / "vyrn" / "actions" / "so.vyrn.settings.sock");
    EXPECT_EQ(mode_of(t.path() / "vyrn"), 0700u);
    EXPECT_EQ(mode_of(t.path() / "vyrn" / "actions"), 0700u);

    // A directory left open by someone is closed again.
    ::chmod((t.path() / "vyrn" / "actions").c_str(), 0755);
    ASSERT_TRUE(
        prepare_socket_path(t.path().string(), "so.vyrn.settings", ::geteuid()).has_value());
    EXPECT_EQ(mode_of(t.path() / "vyrn" / "actions"), 0700u);
}

TEST(HostPaths, UnusableRuntimeDirectoriesAreRefused) {
    TempDir t;
    std::ofstream(t.path() / "file") << "x";
    struct Case {
        std::string dir;
        std::string app;
        uid_t uid;
        std::string expect;
    };
    const std::vector<Case> cases = {
        {"", "so.vyrn.settings", ::geteuid(), "XDG_RUNTIME_DIR is not set"},
        {(t.path() / "missing").string(), "so.vyrn.settings", ::geteuid(), "cannot be used"},
        {(t.path() / "file").string(), "so.vyrn.settings", ::geteuid(), "is not a directory"},
        {t.path().string(), "so.vyrn.settings", ::geteuid() + 4242, "belongs to another user"},
        {t.path().string(), "../evil", ::geteuid(), "not a plain name"},
        {t.path().string(), "", ::geteuid(), "not a plain name"},
        {t.path().string(), std::string(120, 'a'), ::geteuid(), "too long"},
    };
    for (const auto& c : cases) {
        auto p = prepare_socket_path(c.dir, c.app, c.uid);
        ASSERT_FALSE(p.has_value()) << c.dir << " " << c.app;
        EXPECT_NE(p.error().find(c.expect), std::string::npos) << p.error();
    }
    EXPECT_FALSE(fs::exists(t.path() / "missing"));
}

TEST(HostProtocol, RequestLinesAreCheckedBeforeQueueing) {
    struct Case {
        std::string line;
        std::string code;  // empty: accepted
    };
    const std::vector<Case> cases = {
        {R"({"op":"list"})", ""},
        {"{\"op\":\"show\",\"resource\":\"x\"}\r", ""},
        {"{not json", "malformed"},
        {"[1,2]", "malformed"},
        {R"({"resource":"x"})", "malformed"},
        {R"({"op":5})", "malformed"},
        {R"({"op":"delete-everything","id":7})", "unknown_request"},
        // Nested without end where the host copies the value back ("id") or hands it on
        // ("args", "payload"): refused before anything is built from it.
        {R"({"op":"list","id":)" + std::string(50000, '[') + std::string(50000, ']') + "}",
         "malformed"},
        {R"({"op":"invoke","resource":"r","action":"a","args":{"x":)" + std::string(50000, '[') +
             std::string(50000, ']') + "}}",
         "malformed"},
        {R"({"op":"operation","type":"t","payload":)" + std::string(50000, '{') + "}", "malformed"},
        // A key given twice is refused wherever it is, so no reader takes one of the two.
        {R"({"op":"show","resource":"a","resource":"b"})", "malformed"},
        {R"({"op":"invoke","resource":"r","action":"a","args":{"value":1,"value":2}})",
         "invalid_arguments"},
        {R"({"op":"operation","type":"settings.display-operation",)"
         R"("payload":{"SetBrightness":{"value":0.2,"value":0.9}}})",
         "operation_refused"},
        {R"({"op":"operation","type":"t","payload":{"A":{"x":[{"k":1},{"k":2}]}}})", ""},
    };
    for (const auto& c : cases) {
        auto r = parse_request_line(c.line);
        if (c.code.empty()) {
            EXPECT_TRUE(r.has_value()) << c.line;
        } else {
            ASSERT_FALSE(r.has_value()) << c.line;
            EXPECT_EQ(r.error()["ok"], false);
            EXPECT_EQ(r.error()["code"], c.code) << c.line;
        }
    }
    auto unknown = parse_request_line(R"({"op":"delete-everything","id":7})");
    EXPECT_EQ(unknown.error()["id"], 7);
    auto repeated = parse_request_line(
        R"({"op":"operation","id":3,"type":"t","payload":{"SetBrightness":{"value":0.2,"value":0.9}}})");
    ASSERT_FALSE(repeated);
    EXPECT_EQ(repeated.error()["error"], "duplicate field `value`");
    EXPECT_EQ(repeated.error()["id"], 3);
}

// A host in a temporary runtime directory and a stand-in UI loop that echoes each request.
class HostFixture : public ::testing::Test {
  protected:
    void start(ActionHost::Options o = {}) {
        auto p = prepare_socket_path(dir_.path().string(), "test.app", ::geteuid());
        ASSERT_TRUE(p.has_value()) << p.error();
        o.socket_path = *p;
        auto h = ActionHost::start(std::move(o));
        ASSERT_TRUE(h.has_value()) << h.error();
        host_ = std::move(*h);
    }
    // The stand-in UI thread: one `turn` every millisecond until TearDown.
    void serve(std::function<void()> turn) {
        loop_ = std::thread([this, turn = std::move(turn)] {
            while (!stop_.load()) {
                turn();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    void start_echo_loop() {
        serve([this] {
            for (auto& r : host_->take()) {
                Json a = Json::object();
                a["ok"] = true;
                a["echo"] = r.body;
                a["caller"] = r.caller;
                host_->answer(r, std::move(a));
            }
        });
    }
    // Also between the cases of one test: the next `start` and `serve` begin afresh.
    void TearDown() override {
        stop_.store(true);
        if (loop_.joinable()) loop_.join();
        stop_.store(false);
        host_.reset();
    }
    ActionClient client() {
        auto c = ActionClient::connect(host_->socket_path());
        EXPECT_TRUE(c.has_value()) << c.error();
        return std::move(*c);
    }

    TempDir dir_;
    std::unique_ptr<ActionHost> host_;
    std::thread loop_;
    std::atomic<bool> stop_{false};
    // Counted by loop_, which runs until TearDown: a counter of the test body would be gone
    // while answers for its clients are still being taken.
    std::atomic<size_t> answered_lazy_{0};
};

TEST_F(HostFixture, AnswersCarryTheRequestIdAndBadLinesDoNotEndTheConnection) {
    start();
    start_echo_loop();
    auto c = client();
    auto a = c.call_raw(R"({"op":"list","id":"first"})");
    ASSERT_TRUE(a.has_value()) << a.error();
    EXPECT_EQ((*a)["id"], "first");
    EXPECT_EQ((*a)["echo"]["op"], "list");
    EXPECT_NE((*a)["caller"].get<std::string>().find(fmt::format("uid {}", ::geteuid())),
              std::string::npos);

    auto bad = c.call_raw("{\"op\": ");
    ASSERT_TRUE(bad.has_value());
    EXPECT_EQ((*bad)["code"], "malformed");
    auto unknown = c.call_raw(R"({"op":"format-disk"})");
    EXPECT_EQ((*unknown)["code"], "unknown_request");
    EXPECT_NE((*unknown)["error"].get<std::string>().find("format-disk"), std::string::npos);

    auto again = c.call_raw(R"({"op":"search","query":"sound"})");
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ((*again)["echo"]["query"], "sound");
}

// One answer made text once and sent to several requests still carries each request's own id.
TEST_F(HostFixture, PreparedAnswerCarriesEachRequestsId) {
    start();
    struct Case {
        std::string request;
        std::string prepared;
        Json expected;
    };
    const std::vector<Case> cases = {
        {R"({"op":"show","id":"a"})", R"({"ok":true,"n":1})",
         Json{{"ok", true}, {"n", 1}, {"id", "a"}}},
        {R"({"op":"show","id":7})", R"({"ok":true,"n":1})",
         Json{{"ok", true}, {"n", 1}, {"id", 7}}},
        {R"({"op":"show","id":{"k":[1,2]}})", R"({"ok":true})",
         Json{{"ok", true}, {"id", {{"k", {1, 2}}}}}},
        {R"({"op":"show"})", R"({"ok":true,"n":1})", Json{{"ok", true}, {"n", 1}}},
        {R"({"op":"show","id":"e"})", "{}", Json{{"id", "e"}}},
    };
    auto c = client();
    for (const auto& k : cases) {
        ASSERT_TRUE(c.send_line(k.request).has_value());
        std::vector<HostRequest> taken;
        for (int i = 0; i < 5000 && taken.empty(); ++i) {
            taken = host_->take();
            if (taken.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(taken.size(), 1u) << k.request;
        host_->answer_prepared(taken[0], k.prepared);
        auto a = c.read_answer();
        ASSERT_TRUE(a.has_value()) << a.error();
        EXPECT_EQ(*a, k.expected) << k.request;
        // Member order as `answer` gives it: the id last.
        EXPECT_EQ(a->dump(), k.expected.dump()) << k.request;
    }
}

TEST_F(HostFixture, OversizedLineIsRefusedAndTheNextLineIsServed) {
    ActionHost::Options o;
    o.max_line_bytes = 4096;
    start(std::move(o));
    start_echo_loop();
    auto c = client();
    // Longer than the cap, in one line (the server sees it before its newline arrives).
    std::string huge = R"({"op":"list","pad":")" + std::string(200000, 'x') + R"("})";
    auto a = c.call_raw(huge);
    ASSERT_TRUE(a.has_value()) << a.error();
    EXPECT_EQ((*a)["code"], "too_long");
    EXPECT_NE((*a)["error"].get<std::string>().find("4096"), std::string::npos);
    auto next = c.call_raw(R"({"op":"list","id":2})");
    ASSERT_TRUE(next.has_value()) << next.error();
    EXPECT_EQ((*next)["id"], 2);
    EXPECT_EQ((*next)["ok"], true);
}

TEST_F(HostFixture, RefusedPeerGetsOneLineAndIsCounted) {
    ActionHost::Options o;
    o.peer_check = [](const PeerCredentials& p) -> std::expected<void, std::string> {
        return check_peer(p, p.uid + 1);  // as if the peer were another user
    };
    start(std::move(o));
    start_echo_loop();
    auto c = client();
    auto a = c.read_answer(2000);
    ASSERT_TRUE(a.has_value()) << a.error();
    EXPECT_EQ((*a)["code"], "refused");
    EXPECT_FALSE(c.call_raw(R"({"op":"list"})", 1000).has_value());
    EXPECT_EQ(host_->refused_peers(), 1u);
}

// One request of each client per round, whether the clients share an I/O thread or not (each
// thread queues into its own inbox, gathered by the taker).
TEST_F(HostFixture, ClientsAreTakenRoundRobin) {
    for (size_t per_thread : {size_t{16}, size_t{1}}) {
        SCOPED_TRACE(fmt::format("{} clients per I/O thread", per_thread));
        ActionHost::Options o;
        o.io_threads = 2;
        o.clients_per_io_thread = per_thread;
        start(std::move(o));
        auto busy = client();
        auto quiet = client();
        for (int i = 0; i < 8; ++i)
            ASSERT_TRUE(busy.send_line(fmt::format(R"({{"op":"list","id":{}}})", i)).has_value());
        // Let the busy client's lines queue before the quiet one's.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        std::vector<HostRequest> taken;
        while (taken.size() < 3 && std::chrono::steady_clock::now() < deadline) {
            for (auto& r : host_->take(1)) taken.push_back(std::move(r));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(quiet.send_line(R"({"op":"list","id":"quiet"})").has_value());
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
             host_->queued() < 6 && std::chrono::steady_clock::now() < until;)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(host_->queued(), 6u);
        auto round = host_->take(2);
        ASSERT_EQ(round.size(), 2u);
        EXPECT_NE(round[0].client, round[1].client) << "one request of each client per round";
        bool quiet_served = round[0].body["id"] == "quiet" || round[1].body["id"] == "quiet";
        EXPECT_TRUE(quiet_served);
        EXPECT_EQ(host_->io_threads_running(), per_thread == 1 ? 2u : 1u);
        TearDown();
    }
}

TEST_F(HostFixture, AClientWithTooManyUnansweredRequestsIsNotReadFurther) {
    ActionHost::Options o;
    o.max_in_flight_per_client = 3;
    start(std::move(o));
    auto c = client();
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(c.send_line(fmt::format(R"({{"op":"list","id":{}}})", i)).has_value());
    // Taken as they are read, none answered: the host reads three and then waits.
    std::vector<HostRequest> first;
    auto take_into = [&](std::vector<HostRequest>& into) {
        for (auto& r : host_->take(100)) into.push_back(std::move(r));
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (first.size() < 3 && std::chrono::steady_clock::now() < deadline) {
        take_into(first);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A host that read on would hand over the fourth within this time.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    take_into(first);
    EXPECT_EQ(first.size(), 3u);
    for (auto& r : first) host_->answer(r, Json{{"ok", true}});
    std::vector<HostRequest> rest;
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (rest.size() < 7 && std::chrono::steady_clock::now() < deadline) {
        for (auto& r : host_->take(100)) {
            host_->answer(r, Json{{"ok", true}});
            rest.push_back(std::move(r));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(rest.size(), 7u);
    for (int i = 0; i < 10; ++i) {
        auto a = c.read_answer(10000);
        ASSERT_TRUE(a.has_value()) << a.error();
        EXPECT_EQ((*a)["id"], i);
    }
}

// Lines that arrive in one write are taken in one go, never split by a take that runs while
// they are being queued: a caller can pipeline two requests and know they run back to back.
TEST_F(HostFixture, LinesOfOneWriteAreTakenTogether) {
    start();
    std::atomic<bool> done{false};
    std::vector<size_t> sizes;
    std::thread taker([&] {
        while (!done.load()) {
            auto got = host_->take(100);
            if (got.empty()) continue;
            sizes.push_back(got.size());
            for (auto& r : got) host_->answer(r, Json{{"ok", true}});
        }
    });
    auto c = client();
    constexpr int kBatches = 200;
    for (int b = 0; b < kBatches; ++b) {
        std::string three;
        for (int i = 0; i < 3; ++i)
            three += fmt::format(R"({{"op":"list","id":{}}})", b * 3 + i) + (i < 2 ? "\n" : "");
        ASSERT_TRUE(c.send_line(three).has_value());
        for (int i = 0; i < 3; ++i) {
            auto a = c.read_answer(5000);
            ASSERT_TRUE(a.has_value()) << a.error();
            EXPECT_EQ((*a)["id"], b * 3 + i);
        }
    }
    done.store(true);
    taker.join();
    size_t total = 0;
    for (size_t n : sizes) {
        EXPECT_EQ(n, 3u) << "a take split the lines of one write";
        total += n;
    }
    EXPECT_EQ(total, size_t(kBatches) * 3);
}

TEST_F(HostFixture, StaleSocketIsReplacedButALiveOneIsNot) {
    start();
    auto path = host_->socket_path();
    // A second host on the same path while the first serves.
    ActionHost::Options o;
    o.socket_path = path;
    auto second = ActionHost::start(o);
    ASSERT_FALSE(second.has_value());
    EXPECT_NE(second.error().find("already serves"), std::string::npos);
    host_.reset();
    EXPECT_FALSE(fs::exists(path)) << "the socket is removed when the host stops";

    // A leftover socket file of a crashed program: bound, never listening, nobody answers.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ::close(fd);
    ASSERT_TRUE(fs::exists(path));
    auto third = ActionHost::start(o);
    ASSERT_TRUE(third.has_value()) << third.error();
    host_ = std::move(*third);
    start_echo_loop();
    auto c = client();
    EXPECT_TRUE(c.call_raw(R"({"op":"list"})").has_value());
}

TEST_F(HostFixture, AnswerToAClientThatLeftIsDropped) {
    start();
    {
        auto c = client();
        ASSERT_TRUE(c.send_line(R"({"op":"list"})").has_value());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The request may or may not have been taken before the client left; either way answering
    // it must not disturb the next client.
    for (auto& r : host_->take()) host_->answer(r, Json{{"ok", true}});
    start_echo_loop();
    auto c = client();
    auto a = c.call_raw(R"({"op":"list","id":1})");
    ASSERT_TRUE(a.has_value()) << a.error();
    EXPECT_EQ((*a)["id"], 1);
}

// Whether the host closed the connection: the next read ends (or fails) instead of waiting.
bool closed_by_host(int fd) {
    char buf[4096];
    for (;;) {
        ssize_t r = ::recv(fd, buf, sizeof(buf), 0);
        if (r == 0) return true;
        if (r < 0) return errno == ECONNRESET;  // a time-out (EAGAIN) means still open
    }
}

// A raw connection that writes what it is told and never reads, as a careless or hostile
// program would.
class RawClient {
  public:
    explicit RawClient(const fs::path& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, path.c_str());
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
        timeval limit{10, 0};  // a host that never closes fails the test instead of hanging it
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    }
    ~RawClient() { ::close(fd_); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;
    bool connected() const { return connected_; }
    bool write(std::string_view bytes) {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }
    int fd() const { return fd_; }

  private:
    int fd_ = -1;
    bool connected_ = false;
};

bool eventually(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Idle connections, a line that never ends and answers never read all end in a closed
// connection once the idle time passes; a client waiting on an answer being worked on is kept.
TEST_F(HostFixture, StalledConnectionsAreClosedAndTheirMemoryGivenBack) {
    ActionHost::Options o;
    // Long enough that a test thread descheduled on a loaded machine still finishes its
    // half-line before the host judges it idle.
    o.idle_timeout = std::chrono::milliseconds(1000);
    start(std::move(o));
    RawClient idle(host_->socket_path());
    RawClient half(host_->socket_path());
    RawClient unread(host_->socket_path());
    ASSERT_TRUE(idle.connected() && half.connected() && unread.connected());
    ASSERT_TRUE(half.write(R"({"op":"list","pad":")" + std::string(500000, 'x')));
    ASSERT_TRUE(unread.write(R"({"op":"list","id":1})"
                             "\n"));
    auto waiting = client();
    ASSERT_TRUE(waiting.send_line(R"({"op":"list","id":"slow"})").has_value());
    std::vector<HostRequest> taken;
    ASSERT_TRUE(eventually([&] {
        for (auto& r : host_->take()) taken.push_back(std::move(r));
        return taken.size() == 2;
    }));
    // The answer to `unread` is large and never read; `waiting` gets its answer only later.
    const HostRequest* slow = nullptr;
    for (const auto& r : taken) {
        if (r.body["id"] == "slow") {
            slow = &r;
        } else {
            host_->answer(r, Json{{"ok", true}, {"pad", std::string(2u << 20, 'y')}});
        }
    }
    ASSERT_NE(slow, nullptr);
    EXPECT_TRUE(closed_by_host(idle.fd()));
    EXPECT_TRUE(closed_by_host(half.fd()));
    EXPECT_TRUE(eventually([&] { return host_->client_count() == 1; }));
    EXPECT_TRUE(eventually([&] { return host_->buffered_bytes() == 0; }));
    EXPECT_EQ(host_->dropped_clients(), 3u);
    host_->answer(*slow, Json{{"ok", true}});
    auto a = waiting.read_answer(5000);
    ASSERT_TRUE(a.has_value()) << a.error();
    EXPECT_EQ((*a)["id"], "slow");
}

// Answers to one connection go out in the order of its requests, whatever order the UI side
// gives them in; a line answered at once (malformed) waits for the requests before it, and
// another connection's answer does not wait for them.
TEST_F(HostFixture, AnswersToOneConnectionKeepTheOrderOfItsRequests) {
    start();
    auto c = client();
    auto other = client();
    ASSERT_TRUE(c.send_line(R"({"op":"invoke","id":1})"
                            "\n"
                            R"({"op":)"
                            "\n"
                            R"({"op":"show","id":3})"
                            "\n"
                            R"({"op":"list","id":4})")
                    .has_value());
    ASSERT_TRUE(other.send_line(R"({"op":"list","id":"other"})").has_value());
    std::vector<HostRequest> taken;
    ASSERT_TRUE(eventually([&] {
        for (auto& r : host_->take()) taken.push_back(std::move(r));
        return taken.size() == 4;
    }));
    auto by_id = [&](const Json& id) -> const HostRequest& {
        for (const auto& r : taken) {
            if (r.body["id"] == id) return r;
        }
        ADD_FAILURE() << "no request " << id.dump();
        return taken.front();
    };
    // The later requests are answered first; the other connection is served meanwhile.
    host_->answer(by_id(4), Json{{"ok", true}});
    host_->answer(by_id(3), Json{{"ok", true}});
    host_->answer(by_id("other"), Json{{"ok", true}});
    auto theirs = other.read_answer(5000);
    ASSERT_TRUE(theirs.has_value()) << theirs.error();
    EXPECT_EQ((*theirs)["id"], "other");
    host_->answer(by_id(1), Json{{"ok", true}});
    // A second answer to a request already answered is dropped.
    host_->answer(by_id(3), Json{{"ok", false}});

    std::vector<Json> got;
    for (int i = 0; i < 4; ++i) {
        auto a = c.read_answer(5000);
        ASSERT_TRUE(a.has_value()) << a.error();
        got.push_back(*a);
    }
    EXPECT_EQ(got[0]["id"], 1);
    EXPECT_EQ(got[1]["code"], "malformed");
    EXPECT_EQ(got[2]["id"], 3);
    EXPECT_EQ(got[2]["ok"], true);
    EXPECT_EQ(got[3]["id"], 4);
    // Nothing stray follows: the next answer is the next request's.
    ASSERT_TRUE(c.send_line(R"({"op":"list","id":5})").has_value());
    taken.clear();
    ASSERT_TRUE(eventually([&] {
        for (auto& r : host_->take()) taken.push_back(std::move(r));
        return !taken.empty();
    }));
    host_->answer(taken[0], Json{{"ok", true}});
    auto next = c.read_answer(5000);
    ASSERT_TRUE(next.has_value()) << next.error();
    EXPECT_EQ((*next)["id"], 5);
}

// Still open: nothing to read and no end of the connection.
bool still_open(int fd) {
    char c;
    ssize_t r = ::recv(fd, &c, 1, MSG_DONTWAIT | MSG_PEEK);
    return r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

// Whether the host closed the connection within `wait_ms`, told without reading from it (a
// client that reads its answers is no longer one that leaves them unread). Returns as soon as
// the close is seen.
bool hung_up(int fd, int wait_ms = 0) {
    pollfd p{fd, POLLRDHUP, 0};
    int n;
    do {
        n = ::poll(&p, 1, wait_ms);
    } while (n < 0 && errno == EINTR);
    return n == 1 && (p.revents & (POLLRDHUP | POLLHUP)) != 0;
}

// Past the limit (of all places, or of one program's share) a newcomer is told "busy" and
// closed; those already connected keep their places however quiet they are, and a place that
// comes free is given to the next newcomer.
TEST_F(HostFixture, PastTheLimitANewcomerIsToldBusyAndTheServedKeepTheirPlaces) {
    struct Case {
        size_t max_clients;
        size_t per_program;
        std::string said;
    };
    for (const Case& k : {Case{3, 3, "as many programs as they can"},
                          Case{8, 3, "as many connections as it may"}}) {
        SCOPED_TRACE(k.said);
        TearDown();
        ActionHost::Options o;
        o.max_clients = k.max_clients;
        o.max_clients_per_program = k.per_program;
        start(std::move(o));
        start_echo_loop();
        auto quiet = std::make_unique<RawClient>(host_->socket_path());
        ASSERT_TRUE(quiet->connected());
        ASSERT_TRUE(eventually([&] { return host_->client_count() == 1; }));
        auto second = client();
        auto third = client();
        ASSERT_TRUE(second.call_raw(R"({"op":"list"})").has_value());
        ASSERT_TRUE(third.call_raw(R"({"op":"list"})").has_value());

        auto newcomer = client();
        auto a = newcomer.call_raw(R"({"op":"list","id":"new"})");
        ASSERT_TRUE(a.has_value()) << a.error();
        EXPECT_EQ((*a)["code"], "busy") << a->dump();
        EXPECT_NE((*a)["error"].get<std::string>().find(k.said), std::string::npos) << a->dump();
        EXPECT_TRUE(still_open(quiet->fd())) << "the quiet connection keeps its place";
        auto again = second.call_raw(R"({"op":"list","id":2})");
        ASSERT_TRUE(again.has_value()) << again.error();
        EXPECT_EQ((*again)["id"], 2);
        EXPECT_EQ(host_->dropped_clients(), 0u);
        EXPECT_EQ(host_->turned_away(), 1u);

        quiet.reset();
        ASSERT_TRUE(eventually([&] { return host_->client_count() == 2; }));
        auto next = client();
        auto served = next.call_raw(R"({"op":"list","id":"next"})");
        ASSERT_TRUE(served.has_value()) << served.error();
        EXPECT_EQ((*served)["id"], "next") << served->dump();
    }
}

// A thousand clients at once, each sending three requests one after the other: each gets
// every answer, or is told "busy" when it connects and then every answer once it comes back;
// no connection is cut between two requests.
TEST_F(HostFixture, AThousandClientsGetEveryAnswerOrBusyAndNoneIsCut) {
    ActionHost::Options o;
    o.max_clients = 200;
    o.max_clients_per_program = 200;
    start(std::move(o));
    start_echo_loop();
    auto crowd = testing::run_crowd(host_->socket_path(), 1000, 3, [](int client, int n) {
        return Json{{"op", "show"}, {"id", n}, {"client", client}};
    });
    EXPECT_EQ(crowd.cut(), 0);
    EXPECT_TRUE(crowd.all_finished());
    for (size_t i = 0; i < crowd.clients.size(); ++i) {
        const auto& c = crowd.clients[i];
        ASSERT_EQ(c.answers.size(), 3u) << "client " << i;
        for (int n = 0; n < 3; ++n) {
            EXPECT_EQ(c.answers[size_t(n)]["id"], n) << "client " << i;
            EXPECT_EQ(c.answers[size_t(n)]["echo"]["client"], int(i)) << "client " << i;
        }
    }
    EXPECT_GT(crowd.busy(), 0) << "the crowd was larger than the places";
    EXPECT_EQ(host_->dropped_clients(), 0u);
}

// A program that does nothing but open connections (and keeps as many open as it can) beside
// a steady client: the steady client is served every time, on its connection and on new ones,
// and the churn writes a handful of log lines, not one per connection.
TEST_F(HostFixture, ASteadyClientBesideAConnectionChurnerIsServedEveryTime) {
    std::ostringstream log;
    auto previous = spdlog::default_logger();
    spdlog::set_default_logger(std::make_shared<spdlog::logger>(
        "capture", std::make_shared<spdlog::sinks::ostream_sink_mt>(log)));
    struct Restore {
        std::shared_ptr<spdlog::logger> logger;
        ~Restore() { spdlog::set_default_logger(logger); }
    } restore{previous};

    ActionHost::Options o;
    o.max_clients = 64;
    start(std::move(o));
    start_echo_loop();
    auto steady = client();
    ASSERT_TRUE(steady.call_raw(R"({"op":"list"})").has_value());

    // Another program, holding up to 100 connections and closing the oldest for each new one.
    testing::ConnectionChurner churner(host_->socket_path(), 100);
    ASSERT_TRUE(churner.running());
    ASSERT_TRUE(eventually([&] { return host_->turned_away() > 200; }))
        << "the churner fills its share and is turned away";

    // At least 200 requests, and on until the churner was turned away a thousand times (a
    // quick host serves the 200 before that), so the steady client is served all along.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int i = 0;
         i < 200 || (host_->turned_away() <= 1000u && std::chrono::steady_clock::now() < until);
         ++i) {
        auto a = steady.call_raw(fmt::format(R"({{"op":"list","id":{}}})", i));
        ASSERT_TRUE(a.has_value()) << "request " << i << ": " << a.error();
        ASSERT_EQ((*a)["id"], i) << a->dump();
    }
    for (int i = 0; i < 20; ++i) {
        auto fresh = client();
        auto a = fresh.call_raw(fmt::format(R"({{"op":"list","id":{}}})", i));
        ASSERT_TRUE(a.has_value()) << "new connection " << i << ": " << a.error();
        ASSERT_EQ((*a)["id"], i) << a->dump();
    }
    const uint64_t churned = host_->turned_away();
    spdlog::default_logger()->flush();
    const std::string text = log.str();
    const auto lines = std::count(text.begin(), text.end(), '\n');
    EXPECT_GT(churned, 1000u) << "the churner ran while the steady client was served";
    EXPECT_LT(lines, 40) << text.substr(0, 2000);
    EXPECT_NE(text.find("turned a caller away"), std::string::npos);
    EXPECT_NE(text.find("left out"), std::string::npos) << "the lines left out are counted";
}

// Every client's half-sent lines and unread answers together stay within the bound (give or
// take one answer per client), and a steady client beside them is read and answered at once.
// Clients that leave their answers unread while the bound is passed are closed; clients that
// only send slowly are not.
TEST_F(HostFixture, AllClientsTogetherHoldABoundedAmount) {
    constexpr size_t kBound = size_t{2} << 20;
    // Larger than the host expects at first, so the first burst passes the bound.
    constexpr size_t kAnswer = 256 << 10;
    constexpr int kGreedy = 40;
    ActionHost::Options o;
    o.max_clients = 64;
    o.max_buffered_bytes = kBound;
    start(std::move(o));
    serve([this] {
        for (auto& r : host_->take(8)) {
            host_->answer(r, Json{{"ok", true}, {"pad", std::string(kAnswer, 'z')}});
        }
    });
    // Senders of one endless line each, and readers that never read.
    std::vector<std::unique_ptr<RawClient>> greedy;
    const std::string part = R"({"op":"list","pad":")" + std::string(900 << 10, 'x');
    std::string requests;
    for (int i = 0; i < 32; ++i)
        requests += R"({"op":"list"})"
                    "\n";
    for (int i = 0; i < kGreedy; ++i) {
        greedy.push_back(std::make_unique<RawClient>(host_->socket_path()));
        ASSERT_TRUE(greedy.back()->connected());
        const std::string& bytes = i % 2 ? part : requests;
        ::send(greedy.back()->fd(), bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    auto good = client();
    for (int i = 0; i < 10; ++i) {
        auto a = good.call_raw(fmt::format(R"({{"op":"list","id":{}}})", i), 10000);
        ASSERT_TRUE(a.has_value()) << a.error();
        EXPECT_EQ((*a)["id"], i);
        EXPECT_LE(host_->buffered_bytes(), kBound + (kGreedy + 1) * (kAnswer + 64));
    }
    // The readers that never read are closed once the bound is passed; then it holds. Which of
    // them go first depends on when each last took some of its answers, so every connection is
    // looked at: those closed are as many as the host says it dropped, and none sends slowly.
    EXPECT_TRUE(eventually([&] { return host_->dropped_clients() > 0; }));
    EXPECT_TRUE(eventually([&] { return host_->buffered_bytes() <= kBound; }));
    std::vector<size_t> cut;
    ASSERT_TRUE(eventually([&] {
        cut.clear();
        for (size_t i = 0; i < greedy.size(); ++i) {
            if (hung_up(greedy[i]->fd())) cut.push_back(i);
        }
        return !cut.empty() && cut.size() == host_->dropped_clients();
    })) << cut.size()
        << " closed, " << host_->dropped_clients() << " dropped";
    for (size_t i : cut) EXPECT_EQ(i % 2, 0u) << "slow sender " << i << " was cut";
    EXPECT_TRUE(closed_by_host(greedy[cut.front()]->fd()));
    EXPECT_TRUE(still_open(greedy[1]->fd())) << "a slow sender is not cut";
    auto a = good.call_raw(R"({"op":"list","id":"after"})", 10000);
    ASSERT_TRUE(a.has_value()) << a.error();
    EXPECT_EQ((*a)["id"], "after");
}

// Reads are answered on the host's own thread from the published tree, without the UI loop;
// a read behind the same client's unanswered request, a resource the tree does not hold, and
// every read while nothing (or only an old tree) is published go to the UI thread.
TEST_F(HostFixture, ReadsAreAnsweredFromThePublishedTreeOnTheHostsThread) {
    ActionHost::Options o;
    o.published_max_age = std::chrono::milliseconds(60'000);
    start(std::move(o));
    auto tree = std::make_shared<const PublishedTree>(std::vector<Resource>{
        Resource("settings.root", "settings.root", "Settings")
            .with_child(Resource("test.section:sound", "settings.section", "Sound"))});
    host_->publish(tree);
    auto c = client();
    auto list = c.call_raw(R"({"op":"list","id":1})", 5000);
    ASSERT_TRUE(list.has_value()) << list.error();
    EXPECT_EQ((*list)["id"], 1);
    ASSERT_EQ((*list)["resources"].size(), 2u) << list->dump();
    EXPECT_EQ((*list)["resources"][1]["parent"], "settings.root");
    auto show = c.call_raw(R"({"op":"describe","resource":"test.section:sound","id":2})", 5000);
    ASSERT_TRUE(show.has_value()) << show.error();
    EXPECT_EQ((*show)["resource"]["title"], "Sound");
    EXPECT_EQ((*show)["resource"]["parent"], "settings.root");
    EXPECT_EQ((*show)["id"], 2);
    EXPECT_EQ(host_->answered_here(), 2u);
    EXPECT_EQ(host_->queued(), 0u);

    auto queued_after = [&](std::string_view lines, size_t n) {
        EXPECT_TRUE(c.send_line(lines).has_value());
        return eventually([&] { return host_->queued() == n; });
    };
    EXPECT_TRUE(queued_after(R"({"op":"show","resource":"test.section:none"})", 1));
    EXPECT_TRUE(queued_after(R"({"op":"invoke","resource":"settings.root","action":"x"})"
                             "\n"
                             R"({"op":"list"})",
                             3));
    // The UI thread answers what it took; then the client's reads are served here again.
    for (auto& r : host_->take()) host_->answer(r, Json{{"ok", true}});
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(c.read_answer(5000).has_value());
    EXPECT_TRUE(c.call_raw(R"({"op":"list"})", 5000).has_value());
    EXPECT_EQ(host_->answered_here(), 3u);

    host_->publish(nullptr);
    EXPECT_TRUE(queued_after(R"({"op":"list"})", 1));
    for (auto& r : host_->take()) host_->answer(r, Json{{"ok", true}});
    ASSERT_TRUE(c.read_answer(5000).has_value());

    TearDown();
    ActionHost::Options old;
    old.published_max_age = std::chrono::milliseconds(0);
    start(std::move(old));
    host_->publish(tree);
    auto late = client();
    ASSERT_TRUE(late.send_line(R"({"op":"list"})").has_value());
    EXPECT_TRUE(eventually([&] { return host_->queued() == 1; })) << "too old to be used";
    EXPECT_EQ(host_->answered_here(), 0u);
}

// Many clients that pipeline requests and never read their answers: the host stops reading
// them once their answers pile up, serves a client that reads its answers before them, and
// holds a bounded number of bytes.
TEST_F(HostFixture, LazyClientsNeitherCrowdOutOthersNorGrowMemory) {
    constexpr size_t kMark = 64 << 10;
    constexpr size_t kAnswer = 16 << 10;
    ActionHost::Options o;
    o.backpressure_bytes = kMark;
    const size_t in_flight = o.max_in_flight_per_client;
    start(std::move(o));
    serve([this] {
        for (auto& r : host_->take(8)) {
            if (r.body.contains("lazy")) ++answered_lazy_;
            host_->answer(r, Json{{"ok", true}, {"pad", std::string(kAnswer, 'z')}});
        }
    });
    constexpr int kLazy = 50;
    std::string burst;
    for (int i = 0; i < 200; ++i)
        burst += R"({"op":"list","lazy":true})"
                 "\n";
    std::vector<std::unique_ptr<RawClient>> lazy;
    for (int i = 0; i < kLazy; ++i) {
        lazy.push_back(std::make_unique<RawClient>(host_->socket_path()));
        ASSERT_TRUE(lazy.back()->connected());
        // The socket takes what it can; the rest waits in this program, as it would in theirs.
        ::send(lazy.back()->fd(), burst.data(), burst.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    ASSERT_TRUE(eventually([&] { return answered_lazy_.load() >= size_t(kLazy); }));
    auto good = client();
    for (int i = 0; i < 5; ++i) {
        auto a = good.call_raw(fmt::format(R"({{"op":"list","id":{}}})", i), 10000);
        ASSERT_TRUE(a.has_value()) << a.error();
        EXPECT_EQ((*a)["id"], i);
    }
    // Each lazy client holds at most its back-pressure mark and the answers in flight.
    const size_t bound = kLazy * (kMark + in_flight * (kAnswer + 100));
    EXPECT_LE(host_->buffered_bytes(), bound);
    EXPECT_EQ(host_->client_count(), size_t(kLazy) + 1);
}

// Reads one answer line at a time from a raw connection.
class LineReader {
  public:
    explicit LineReader(int fd) : fd_(fd) {}
    std::optional<Json> next() {
        for (;;) {
            if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
                auto line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return Json::parse(line);
            }
            char chunk[4096];
            ssize_t r = ::recv(fd_, chunk, sizeof(chunk), 0);
            if (r <= 0) return std::nullopt;
            buffer_.append(chunk, size_t(r));
        }
    }

  private:
    int fd_;
    std::string buffer_;
};

// Clients shared out over the I/O threads: each client's requests, sent in pieces that cut
// lines anywhere, reach the UI thread whole and once, and its answers come back in the order
// of its requests although the UI side answers every batch back to front (and many clients'
// answers at once). Few clients stay on one thread.
TEST_F(HostFixture, ClientsOnSeveralIOThreadsGetEveryAnswerOnceAndInOrder) {
    struct Case {
        size_t io_threads;
        size_t clients_per_io_thread;
        size_t threads_expected;
    };
    constexpr int kClients = 6;
    constexpr int kRequests = 20;
    for (const Case& k : {Case{1, 16, 1}, Case{3, 1, 3}, Case{3, 16, 1}}) {
        SCOPED_TRACE(fmt::format("{} threads at most, {} clients each", k.io_threads,
                                 k.clients_per_io_thread));
        ActionHost::Options o;
        o.io_threads = k.io_threads;
        o.clients_per_io_thread = k.clients_per_io_thread;
        start(std::move(o));
        std::atomic<size_t> taken{0};
        serve([&] {
            auto batch = host_->take();
            taken += batch.size();
            std::vector<std::pair<HostRequest, Json>> answers;
            for (auto it = batch.rbegin(); it != batch.rend(); ++it) {
                Json a{{"ok", true}, {"who", it->body["who"]}, {"n", it->body["n"]}};
                answers.emplace_back(std::move(*it), std::move(a));
            }
            host_->answer_all(std::move(answers));
        });
        std::vector<std::unique_ptr<RawClient>> clients;
        for (int c = 0; c < kClients; ++c) {
            clients.push_back(std::make_unique<RawClient>(host_->socket_path()));
            ASSERT_TRUE(clients.back()->connected());
        }
        std::vector<std::vector<Json>> got(kClients);
        std::vector<std::thread> senders;
        for (int c = 0; c < kClients; ++c) {
            senders.emplace_back([&, c] {
                std::string bytes;
                for (int n = 0; n < kRequests; ++n)
                    bytes += fmt::format(R"({{"op":"list","who":{},"n":{}}})"
                                         "\n",
                                         c, n);
                // Seven bytes at a time, with a pause now and then, so lines arrive in pieces.
                for (size_t at = 0; at < bytes.size(); at += 7) {
                    if (!clients[size_t(c)]->write(std::string_view(bytes).substr(at, 7))) return;
                    if (at % 70 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
                }
                LineReader reader(clients[size_t(c)]->fd());
                for (int n = 0; n < kRequests; ++n) {
                    auto a = reader.next();
                    if (!a) return;
                    got[size_t(c)].push_back(std::move(*a));
                }
            });
        }
        for (auto& t : senders) t.join();
        for (int c = 0; c < kClients; ++c) {
            ASSERT_EQ(got[size_t(c)].size(), size_t(kRequests)) << "client " << c;
            for (int n = 0; n < kRequests; ++n) {
                EXPECT_EQ(got[size_t(c)][size_t(n)]["who"], c);
                EXPECT_EQ(got[size_t(c)][size_t(n)]["n"], n) << "client " << c;
            }
        }
        EXPECT_EQ(taken.load(), size_t(kClients * kRequests)) << "every request taken once";
        EXPECT_EQ(host_->io_threads_running(), k.threads_expected);
        TearDown();
        clients.clear();
    }
}

// A client that asks for large answers and never reads them fills its socket; the client
// beside it, on the same I/O thread or another, is served every time meanwhile.
TEST_F(HostFixture, AClientThatDoesNotReadDelaysNoOneBesideIt) {
    struct Case {
        size_t io_threads;
        size_t clients_per_io_thread;
    };
    for (const Case& k : {Case{1, 16}, Case{2, 1}}) {
        SCOPED_TRACE(fmt::format("{} threads at most", k.io_threads));
        ActionHost::Options o;
        o.io_threads = k.io_threads;
        o.clients_per_io_thread = k.clients_per_io_thread;
        start(std::move(o));
        std::atomic<size_t> slow_answered{0};
        serve([&] {
            for (auto& r : host_->take()) {
                const bool slow = r.body.contains("slow");
                Json a{{"ok", true}};
                if (slow) a["pad"] = std::string(128 << 10, 'p');
                host_->answer(r, std::move(a));
                if (slow) ++slow_answered;
            }
        });
        RawClient slow(host_->socket_path());
        ASSERT_TRUE(slow.connected());
        std::string requests;
        for (int i = 0; i < 16; ++i)
            requests += R"({"op":"list","slow":true})"
                        "\n";
        ASSERT_TRUE(slow.write(requests));
        // Its answers are given (more than its socket takes) before the other one asks.
        ASSERT_TRUE(eventually([&] { return slow_answered.load() >= 4; }));
        auto steady = client();
        for (int i = 0; i < 20; ++i) {
            auto a = steady.call_raw(fmt::format(R"({{"op":"list","id":{}}})", i), 5000);
            ASSERT_TRUE(a.has_value()) << a.error();
            EXPECT_EQ((*a)["id"], i);
        }
        TearDown();
    }
}

// The answers of one save are encoded once per distinct answer: each client still gets its
// own answer with its own request's "id", answers that only look alike (1 and 1.0, "1" and 1)
// are told apart, and an answer with an "id" of its own carries the request's.
TEST_F(HostFixture, AnswersGivenTogetherKeepEachTheirOwnTextAndId) {
    ActionHost::Options o;
    o.io_threads = 3;
    o.clients_per_io_thread = 2;
    start(std::move(o));
    // Values whose texts differ though some compare equal; more of them than are kept encoded.
    const std::vector<Json> values = {1, 1.0, "1", true, nullptr, Json::array({1}), Json{{"a", 1}},
                                      2, 3,   4,   5};
    std::atomic<size_t> taken{0};
    serve([&] {
        auto batch = host_->take(1000);
        if (batch.empty()) return;
        taken += batch.size();
        std::vector<std::pair<HostRequest, Json>> answers;
        for (auto& r : batch) {
            Json a{{"ok", true}, {"v", values[r.body["v"].get<size_t>()]}};
            if (r.body.contains("own_id")) a["id"] = "the answer's own";
            answers.emplace_back(std::move(r), std::move(a));
        }
        host_->answer_all(std::move(answers));
    });
    constexpr int kClients = 8;
    constexpr int kRounds = 6;
    std::vector<ActionClient> clients;
    for (int c = 0; c < kClients; ++c) clients.push_back(client());
    for (int round = 0; round < kRounds; ++round) {
        // Every client's request of the round queued before the UI side answers them together.
        for (int c = 0; c < kClients; ++c) {
            Json req{{"op", "list"}, {"v", size_t(c + round) % values.size()}};
            if (c % 2 == 0) req["id"] = fmt::format("c{}r{}", c, round);
            if (c == 3) req["own_id"] = true;
            ASSERT_TRUE(clients[size_t(c)].send_line(req.dump()).has_value());
        }
        for (int c = 0; c < kClients; ++c) {
            auto a = clients[size_t(c)].read_answer(10000);
            ASSERT_TRUE(a.has_value()) << a.error();
            SCOPED_TRACE(a->dump());
            const Json& want = values[size_t(c + round) % values.size()];
            EXPECT_EQ((*a)["v"].dump(), want.dump()) << "client " << c;
            if (c % 2 == 0) {
                EXPECT_EQ((*a)["id"], fmt::format("c{}r{}", c, round));
            } else if (c == 3) {
                EXPECT_EQ((*a)["id"], "the answer's own");
            } else {
                EXPECT_FALSE(a->contains("id"));
            }
        }
    }
    EXPECT_EQ(taken.load(), size_t(kClients * kRounds));
}

// The UI thread is told of every request: a stand-in that takes only when it is woken (never
// by looking now and then) gets every request of many clients on several I/O threads, also
// those queued in a turn after the wake it already answered.
TEST_F(HostFixture, AUIThreadThatTakesOnlyWhenWokenMissesNoRequest) {
    std::mutex m;
    std::condition_variable cv;
    uint64_t wakes = 0;
    ActionHost::Options o;
    o.io_threads = 2;
    o.clients_per_io_thread = 6;
    o.on_request = [&] {
        {
            std::lock_guard lock(m);
            ++wakes;
            cv.notify_one();
        }
        // Holds the I/O thread, so the stand-in takes before the turn's other requests are
        // queued: those need a wake of their own.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };
    start(std::move(o));
    std::atomic<size_t> taken{0};
    // The stand-in loop and the host's wake use this body's locals: both end before they do.
    struct EndFirst {
        std::function<void()> end;
        ~EndFirst() { end(); }
    } end_first{[this] { TearDown(); }};
    loop_ = std::thread([&] {
        uint64_t seen = 0;
        while (!stop_.load()) {
            {
                std::unique_lock lock(m);
                cv.wait_for(lock, std::chrono::milliseconds(50),
                            [&] { return wakes != seen || stop_.load(); });
                if (wakes == seen) continue;  // no wake: nothing is taken
                seen = wakes;
            }
            auto batch = host_->take(1000);
            taken += batch.size();
            std::vector<std::pair<HostRequest, Json>> answers;
            for (auto& r : batch) answers.emplace_back(std::move(r), Json{{"ok", true}});
            host_->answer_all(std::move(answers));
        }
    });
    constexpr int kClients = 12;
    constexpr int kCalls = 40;
    std::vector<std::thread> callers;
    std::atomic<int> answered{0};
    for (int c = 0; c < kClients; ++c) {
        callers.emplace_back([&] {
            auto cl = ActionClient::connect(host_->socket_path());
            if (!cl) return;
            for (int i = 0; i < kCalls; ++i) {
                auto a = cl->call_raw(fmt::format(R"({{"op":"list","id":{}}})", i), 3000);
                if (!a || (*a)["id"] != i) return;
                ++answered;
            }
        });
    }
    for (auto& t : callers) t.join();
    EXPECT_EQ(answered.load(), kClients * kCalls) << "a request waited for a wake that never came";
    EXPECT_EQ(taken.load(), size_t(kClients * kCalls));
}

// A line of the host that comes in pieces, with pauses, is one answer to the client; a line
// that never ends, or no line at all, is a time-out within the caller's limit, and a limit of
// zero does not wait.
TEST(HostClient, AnAnswerInPiecesIsReadWholeAndTimeOutsHold) {
    using namespace std::chrono_literals;
    struct Case {
        const char* name;
        std::vector<std::string> pieces;  // written one after another, 30 ms apart
        int timeout_ms;
        bool answered;
    };
    const std::vector<Case> cases = {
        {"whole", {"{\"ok\":true,\"n\":1}\n"}, 5000, true},
        {"in pieces", {"{\"ok\":", "true,\"n", "\":1}", "\n"}, 5000, true},
        {"never ends", {"{\"ok\":true,"}, 300, false},
        {"nothing", {}, 300, false},
        {"nothing, no wait", {}, 0, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TempDir dir;
        const auto path = dir.path() / "fake.sock";
        int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, path.c_str());
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        ASSERT_EQ(::listen(listener, 1), 0);
        std::promise<void> done;
        auto finished = done.get_future();
        std::thread host([&] {
            int fd = ::accept(listener, nullptr, nullptr);
            for (const auto& piece : k.pieces) {
                std::this_thread::sleep_for(30ms);
                ::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL);
            }
            finished.wait_for(10s);  // keeps the connection open until the client is done
            ::close(fd);
        });
        auto c = ActionClient::connect(path);
        ASSERT_TRUE(c.has_value()) << c.error();
        // A first call with another limit, so the client's own receive time-out must follow.
        (void)c->read_answer(1);
        const auto t0 = std::chrono::steady_clock::now();
        auto a = c->read_answer(k.timeout_ms);
        const auto took = std::chrono::steady_clock::now() - t0;
        done.set_value();
        host.join();
        ::close(listener);
        if (k.answered) {
            ASSERT_TRUE(a.has_value()) << a.error();
            EXPECT_EQ((*a)["n"], 1);
        } else {
            ASSERT_FALSE(a.has_value());
            EXPECT_NE(a.error().find("timed out"), std::string::npos) << a.error();
            EXPECT_GE(took, std::chrono::milliseconds(k.timeout_ms));
            EXPECT_LT(took, std::chrono::milliseconds(k.timeout_ms) + 2s);
        }
    }
}

// Requests of a client that the host closes before the UI thread took them are not run, also
// when the UI thread had already gathered them from the client's I/O thread.
TEST_F(HostFixture, RequestsOfAClosedClientAreNotTakenAfterItsClose) {
    ActionHost::Options o;
    o.max_unsent_bytes = 64 << 10;
    start(std::move(o));
    RawClient careless(host_->socket_path());
    ASSERT_TRUE(careless.connected());
    ASSERT_TRUE(careless.write(R"({"op":"list","id":1})"
                               "\n"
                               R"({"op":"list","id":2})"
                               "\n"
                               R"({"op":"list","id":3})"
                               "\n"));
    std::vector<HostRequest> first;
    ASSERT_TRUE(eventually([&] {
        for (auto& r : host_->take(1)) first.push_back(std::move(r));
        return !first.empty();
    }));
    ASSERT_EQ(first.front().body["id"], 1);
    // Its other two are with the UI thread now.
    ASSERT_TRUE(eventually([&] { return host_->queued() == 2; }));
    // Its first answer is more than it may leave unread, so the host closes it. It reads
    // nothing until then (a reader that kept up with the sending would rightly be kept), and
    // the UI thread takes the moment the close is seen.
    host_->answer(first.front(), Json{{"ok", true}, {"pad", std::string(8u << 20, 'p')}});
    ASSERT_TRUE(hung_up(careless.fd(), 10000));
    EXPECT_TRUE(host_->take().empty()) << "a closed client's requests were run";
    ASSERT_TRUE(eventually([&] { return host_->client_count() == 0; }));
    EXPECT_TRUE(closed_by_host(careless.fd()));
    EXPECT_EQ(host_->queued(), 0u);
}

}  // namespace
}  // namespace vyrn_actions::host
