#pragma once
// A loopback TCP proxy in front of a test server that makes the server slow: the first bytes of
// each answer (what the server sends after the client last sent something) are held for the
// delay set now, as from a service that takes long to answer. Everything else passes at once.
// One thread accepts, one more relays each connection; all end with the proxy. Header-only.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace backends::testing {

class SlowProxy {
  public:
    // Listens on a free loopback port for connections to `target_port` on 127.0.0.1.
    explicit SlowProxy(int target_port) : target_port_(target_port) {
        int stop[2];
        if (::pipe2(stop, O_CLOEXEC) != 0) return;
        stop_read_ = stop[0];
        stop_write_ = stop[1];
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listen_fd_ < 0) return;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listen_fd_, 64) != 0 ||
            ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
        threads_.emplace_back([this] { accept_loop(); });
    }
    ~SlowProxy() {
        if (stop_write_ >= 0) ::close(stop_write_);  // every thread sees the hang-up
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            threads.swap(threads_);
        }
        for (auto& t : threads) t.join();
        // Threads started while the first ones were joined.
        for (auto& t : threads_) t.join();
        if (listen_fd_ >= 0) ::close(listen_fd_);
        if (stop_read_ >= 0) ::close(stop_read_);
    }
    SlowProxy(const SlowProxy&) = delete;
    SlowProxy& operator=(const SlowProxy&) = delete;

    // The port to connect to instead of the server's; 0 when the proxy could not listen.
    int port() const { return port_; }
    void set_delay(std::chrono::milliseconds delay) { delay_ms_ = delay.count(); }

  private:
    void accept_loop() {
        while (true) {
            pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_read_, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents) return;
            const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            std::lock_guard lock(mutex_);
            if (stopping_) {
                ::close(client);
                return;
            }
            threads_.emplace_back([this, client] { relay(client); });
        }
    }

    // Whether the proxy is ending; waits up to `ms` for it.
    bool stopped_within(long ms) const {
        pollfd fd{stop_read_, POLLIN, 0};
        return ::poll(&fd, 1, static_cast<int>(ms)) > 0;
    }

    static bool send_all(int fd, const char* p, ssize_t n) {
        while (n > 0) {
            const ssize_t w = ::send(fd, p, static_cast<size_t>(n), MSG_NOSIGNAL);
            if (w <= 0) return false;
            p += w;
            n -= w;
        }
        return true;
    }

    void relay(int client) {
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(target_port_));
        if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            if (server >= 0) ::close(server);
            ::close(client);
            return;
        }
        bool asked = false;
        char buf[16384];
        while (true) {
            pollfd fds[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {stop_read_, POLLIN, 0}};
            if (::poll(fds, 3, -1) < 0) continue;
            if (fds[2].revents) break;
            if (fds[0].revents) {
                const ssize_t n = ::recv(client, buf, sizeof buf, 0);
                if (n <= 0 || !send_all(server, buf, n)) break;
                asked = true;
            }
            if (fds[1].revents) {
                if (asked && stopped_within(delay_ms_.load())) break;
                asked = false;
                const ssize_t n = ::recv(server, buf, sizeof buf, 0);
                if (n <= 0 || !send_all(client, buf, n)) break;
            }
        }
        ::close(server);
        ::close(client);
    }

    int target_port_ = 0;
    int port_ = 0;
    int listen_fd_ = -1;
    int stop_read_ = -1;
    int stop_write_ = -1;
    std::atomic<long> delay_ms_{0};
    std::mutex mutex_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace backends::testing
