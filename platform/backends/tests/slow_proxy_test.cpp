/*
 * Checks that SlowProxy holds back a server's answers without altering them. A client connects to
 * the proxy's port, the proxy stands before an echo server running on a thread of its own, and
 * ask() measures each round trip. Messages go one at a time, each waiting for its answer, so the
 * echo server can treat one read as one message.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <backends/testing/slow_proxy.hpp>
#include <chrono>
#include <string>
#include <thread>

namespace backends::testing {
namespace {

using namespace std::chrono_literals;

// A loopback server that answers each message with "re:" and the message, on one connection.
class EchoServer {
  public:
    EchoServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // Port 0 lets the kernel pick a free port, and getsockname reads it back. If any of these
        // steps fails, port_ stays 0, which the test checks before going on.
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 4) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) return;
            char buf[256];
            ssize_t n;
            while ((n = ::recv(c, buf, sizeof buf, 0)) > 0) {
                const std::string answer = "re:" + std::string(buf, static_cast<size_t>(n));
                ::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
            }
            ::close(c);
        });
    }
    // Shutting down the listening socket wakes a thread still waiting in accept4, so join returns
    // even if no client came. After a connection was accepted, the thread ends only when recv
    // reports a close or an error, so the other end must close first.
    ~EchoServer() {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }

  private:
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// Returns a connected socket that the caller closes, or -1.
int connect_to(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends `message` and reads the whole answer ("re:" + message); the time it took.
std::chrono::milliseconds ask(int fd, const std::string& message, std::string& answer) {
    const auto start = std::chrono::steady_clock::now();
    ::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
    answer.clear();
    char buf[256];
    // The 3 is the length of "re:", so "first" needs 8 bytes. TCP may deliver them in pieces,
    // hence the loop.
    while (answer.size() < message.size() + 3) {
        pollfd p{fd, POLLIN, 0};
        // Ten seconds without data end the wait. The answer is then too short, and the caller's
        // comparison fails instead of the test hanging.
        if (::poll(&p, 1, 10000) <= 0) break;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        answer.append(buf, static_cast<size_t>(n));
    }
    // The cast drops fractions, so 299.9 ms counts as 299 and fails a 300 ms bound.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start);
}

// Every answer is held for the delay set at the time, and passes unchanged.
TEST(SlowProxy, HoldsEachAnswerForTheDelaySetNow) {
    EchoServer server;
    ASSERT_GT(server.port(), 0);
    SlowProxy proxy(server.port());
    ASSERT_GT(proxy.port(), 0);
    const int fd = connect_to(proxy.port());
    ASSERT_GE(fd, 0);
    std::string answer;
    ask(fd, "first", answer);
    EXPECT_EQ(answer, "re:first");
    // Set while the connection is open, so the delay has to reach a connection that already
    // exists. Two messages follow, to show that it applies again after the first.
    proxy.set_delay(300ms);
    for (const char* message : {"second", "third"}) {
        EXPECT_GE(ask(fd, message, answer), 300ms) << message;
        EXPECT_EQ(answer, std::string("re:") + message);
    }
    ::close(fd);
}

}  // namespace
}  // namespace backends::testing
