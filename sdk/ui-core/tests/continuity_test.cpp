// The Wi-Fi continuity client against a fake service on a Unix socket in a temporary folder:
// what travels on the wire, how each reply is read, and the transport failures.

#include "vyrn_ui/continuity.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace {

namespace broker = vyrn_ui::collaboration::broker;
namespace fs = std::filesystem;

// Answers one connection: reads one line, keeps it, writes `reply` (as it stands) and closes.
class FakeService {
  public:
    FakeService(fs::path path, std::string reply) : path_(std::move(path)) {
        // Close-on-exec keeps the listening descriptor out of any program the test process might
        // start.
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The address was zeroed and at most size minus one bytes are copied, so the path stays
        // null-terminated.
        std::strncpy(addr.sun_path, path_.c_str(), sizeof(addr.sun_path) - 1);
        // Bind and listen finish in the constructor, before the thread starts, so a client may
        // connect as soon as the object exists; the backlog holds it until accept runs.
        ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
              ::listen(fd_, 1) == 0;
        thread_ = std::thread([this, reply = std::move(reply)] {
            // A negative result is also how the thread ends when the destructor shuts the socket
            // down before any client came.
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            std::string in;
            char buf[256];
            // A stream may deliver the request in pieces, so reading goes on until a newline
            // arrives, or stops early when the client closes or an error occurs.
            while (in.find('\n') == std::string::npos) {
                ssize_t n = ::recv(c, buf, sizeof(buf), 0);
                if (n <= 0) break;
                in.append(buf, static_cast<size_t>(n));
            }
            // Stored before the reply goes out, so a client that has its reply can count on the
            // line having been kept.
            received_ = in;
            // An empty reply sends nothing and goes straight to the close, which is the silent
            // service of the transport test. MSG_NOSIGNAL turns a vanished client into an error
            // return instead of a SIGPIPE that would end the test process.
            if (!reply.empty()) (void)::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
            ::close(c);
        });
    }
    ~FakeService() {
        ::shutdown(fd_, SHUT_RDWR);
        // The join must follow the shutdown, which on Linux wakes a blocked accept, and precede
        // the close, so the thread never uses a closed descriptor.
        thread_.join();
        ::close(fd_);
        // Closing a Unix socket leaves its file behind, and a later bind to the same path would
        // fail while it exists.
        fs::remove(path_);
    }
    bool ok() const { return ok_; }
    // The request line as it arrived (once the object is gone or the call returned).
    const std::string& received() const { return received_; }

  private:
    fs::path path_;
    int fd_ = -1;
    bool ok_ = false;
    std::string received_;
    std::thread thread_;
};

class Continuity : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time from sharing a socket path.
        dir_ = fs::temp_directory_path() / ("vyrn-continuity-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path socket() const { return dir_ / "continuity.sock"; }
    fs::path dir_;
};

TEST_F(Continuity, RequestsAndReplies) {
    struct Case {
        const char* name;
        broker::ContinuityRequest request;
        std::string reply;
        std::string wire;
        std::function<bool(const broker::ContinuityReply&)> check;
    };
    // Each wire string is compared byte for byte, so it fixes key order, escaping and the final
    // newline. In the share case the password pw;"x must travel with its quote escaped as \" while
    // the semicolon stays as it is.
    const Case cases[] = {
        {"a lookup finds a sealed password", broker::Lookup{"Harbor Home", 1},
         R"({"reply":"password","password":"lighthouse-42"})"
         "\n",
         R"({"kind":1,"name":"Harbor Home","request":"lookup"})"
         "\n",
         [](const broker::ContinuityReply& r) {
             auto* p = std::get_if<broker::reply::Password>(&r);
             return p && p->password.text == "lighthouse-42";
         }},
        {"not found", broker::Lookup{"Cafe", 0}, "{\"reply\":\"not_found\"}\n",
         R"({"kind":0,"name":"Cafe","request":"lookup"})"
         "\n",
         [](const broker::ContinuityReply& r) {
             return std::holds_alternative<broker::reply::NotFound>(r);
         }},
        {"a share is sealed", broker::Share{"Harbor", broker::WipedText("pw;\"x"), 0},
         "{\"reply\":\"sealed\",\"name\":\"Harbor\"}\n",
         R"({"kind":0,"name":"Harbor","password":"pw;\"x","request":"share"})"
         "\n",
         [](const broker::ContinuityReply& r) {
             auto* s = std::get_if<broker::reply::Sealed>(&r);
             return s && s->name == "Harbor";
         }},
        {"a profile share fails with the service's error", broker::ShareProfile{"id-1"},
         "{\"reply\":\"error\",\"message\":\"no certified devices\"}\n",
         R"({"connection_id":"id-1","request":"share_profile"})"
         "\n",
         [](const broker::ContinuityReply& r) {
             auto* e = std::get_if<broker::reply::Error>(&r);
             return e && e->message == "no certified devices";
         }},
        {"an unknown reply is invalid", broker::Lookup{"X", 0}, "{\"reply\":\"maybe\"}\n",
         R"({"kind":0,"name":"X","request":"lookup"})"
         "\n",
         [](const broker::ContinuityReply& r) {
             return std::holds_alternative<broker::reply::Invalid>(r);
         }},
        {"an empty password is invalid", broker::Lookup{"X", 0},
         "{\"reply\":\"password\",\"password\":\"\"}\n",
         R"({"kind":0,"name":"X","request":"lookup"})"
         "\n",
         [](const broker::ContinuityReply& r) {
             return std::holds_alternative<broker::reply::Invalid>(r);
         }},
        {"not JSON is invalid", broker::Lookup{"X", 0}, "password please\n",
         R"({"kind":0,"name":"X","request":"lookup"})"
         "\n",
         [](const broker::ContinuityReply& r) {
             return std::holds_alternative<broker::reply::Invalid>(r);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case binds the same path; this works because the previous service is destroyed,
        // and its socket file removed, at the end of each loop turn.
        FakeService service(socket(), c.reply);
        ASSERT_TRUE(service.ok());
        // A reply that makes no sense is still a successful call holding Invalid; the error side
        // is kept for transport failures, so this assertion holds for the malformed cases too.
        auto r = broker::wifi_continuity_command_at(socket(), c.request);
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(c.check(*r));
        // The service answered after reading the whole line.
        EXPECT_EQ(service.received(), c.wire);
    }
}

TEST_F(Continuity, TransportFailures) {
    // Nobody listening.
    auto none = broker::wifi_continuity_command_at(socket(), broker::Lookup{"X", 0});
    // No service has been created in this test yet, so the fixture's folder holds no socket file
    // to connect to.
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), broker::kServiceNotRunning);
    // A service that closes without a word.
    {
        // The block ends the silent service before the environment part begins.
        FakeService silent(socket(), "");
        ASSERT_TRUE(silent.ok());
        auto r = broker::wifi_continuity_command_at(socket(), broker::Lookup{"X", 0});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "the continuity service closed the connection without a reply");
    }
    // Without XDG_RUNTIME_DIR there is no socket to find.
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    // Copied at once, because the pointer from getenv may become invalid when the variable is
    // changed below.
    std::string keep = saved ? saved : "";
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_TRUE(broker::continuity_socket_path().empty());
    auto r = broker::wifi_continuity_command(broker::Lookup{"X", 0});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), broker::kServiceNotRunning);
    ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    // The path was empty a moment ago and is now built from the new value, so the variable is read
    // on each call and not cached.
    EXPECT_EQ(broker::continuity_socket_path(), dir_ / "vyrn" / "continuity.sock");
    if (saved)
        ::setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
