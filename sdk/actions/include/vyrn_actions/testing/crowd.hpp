#pragma once
// For tests: a crowd of clients of one action host, and a program that only churns
// connections to it.
//
// The crowd is driven from one thread with poll(), so a
// thousand connections cost a thousand descriptors and no threads. Each client connects, sends
// its requests one after another (the next once the last is answered) and records what became
// of each: answered, told "busy" (it then connects again after a short pause and starts over),
// or cut (the connection ended with a request unanswered and no "busy" said).
//
// Header-only, so any test program (and a benchmark) can use it without linking more.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "vyrn_actions/args.h"

namespace vyrn_actions::testing {

struct CrowdClientResult {
    // Answers in the order of the requests (of the attempt that got through).
    std::vector<Json> answers;
    // "busy" answers before the attempt that got through.
    int busy = 0;
    // Connections that ended with a request unanswered and no "busy" said.
    int cut = 0;
    bool finished = false;
};

struct CrowdResult {
    std::vector<CrowdClientResult> clients;
    // Every client got all its answers before the time ran out.
    bool all_finished() const {
        for (const auto& c : clients) {
            if (!c.finished) return false;
        }
        return true;
    }
    int cut() const {
        int n = 0;
        for (const auto& c : clients) n += c.cut;
        return n;
    }
    int busy() const {
        int n = 0;
        for (const auto& c : clients) n += c.busy;
        return n;
    }
};

// Runs `clients` clients against the socket until each got an answer to every request
// `request(client, n)` (n = 0 .. per_client - 1) makes, or `limit` passed.
inline CrowdResult run_crowd(const std::filesystem::path& socket, int clients, int per_client,
                             const std::function<Json(int client, int n)>& request,
                             std::chrono::milliseconds limit = std::chrono::seconds(120)) {
    using Clock = std::chrono::steady_clock;
    struct Conn {
        int fd = -1;
        int next = 0;  // the request being waited for
        std::string out;
        std::string in;
        Clock::time_point retry_at{};
    };
    CrowdResult result;
    result.clients.resize(size_t(clients));
    std::vector<Conn> conns(static_cast<size_t>(clients));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket.c_str(), sizeof(addr.sun_path) - 1);

    auto close_conn = [](Conn& c) {
        if (c.fd >= 0) ::close(c.fd);
        c = Conn{};
    };
    auto start_over = [&](Conn& c, CrowdClientResult& r, bool busy) {
        if (busy) {
            ++r.busy;
        } else {
            ++r.cut;
        }
        close_conn(c);
        r.answers.clear();
        c.retry_at = Clock::now() + std::chrono::milliseconds(20);
    };
    auto queue_request = [&](int i) {
        Conn& c = conns[size_t(i)];
        c.out = request(i, c.next).dump() + "\n";
    };
    // Takes the whole lines read so far; false when the connection is gone.
    auto take_lines = [&](int i) {
        Conn& c = conns[size_t(i)];
        CrowdClientResult& r = result.clients[size_t(i)];
        for (size_t nl; (nl = c.in.find('\n')) != std::string::npos;) {
            Json a = Json::parse(c.in.substr(0, nl), nullptr, false);
            c.in.erase(0, nl + 1);
            // "busy" before the first answer is the host turning the connection away.
            if (c.next == 0 && a.is_object() && a.value("code", "") == "busy") {
                start_over(c, r, true);
                return false;
            }
            r.answers.push_back(std::move(a));
            ++c.next;
            if (c.next == per_client) {
                r.finished = true;
                close_conn(c);
                return false;
            }
            queue_request(i);
        }
        return true;
    };

    const auto end = Clock::now() + limit;
    std::vector<pollfd> fds;
    std::vector<int> who;
    while (Clock::now() < end) {
        bool open = false;
        const auto now = Clock::now();
        for (int i = 0; i < clients; ++i) {
            Conn& c = conns[size_t(i)];
            if (result.clients[size_t(i)].finished) continue;
            open = true;
            if (c.fd >= 0 || now < c.retry_at) continue;
            c.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (c.fd < 0) continue;
            if (::connect(c.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
                // The listen queue is full: not an answer of any kind, so try again soon.
                ::close(c.fd);
                c.fd = -1;
                c.retry_at = now + std::chrono::milliseconds(5);
                continue;
            }
            queue_request(i);
        }
        if (!open) break;
        fds.clear();
        who.clear();
        for (int i = 0; i < clients; ++i) {
            Conn& c = conns[size_t(i)];
            if (c.fd < 0) continue;
            fds.push_back({c.fd, short(POLLIN | (c.out.empty() ? 0 : POLLOUT)), 0});
            who.push_back(i);
        }
        if (::poll(fds.data(), fds.size(), 10) < 0 && errno != EINTR) break;
        for (size_t k = 0; k < fds.size(); ++k) {
            const int i = who[k];
            Conn& c = conns[size_t(i)];
            CrowdClientResult& r = result.clients[size_t(i)];
            if (fds[k].revents & POLLOUT) {
                ssize_t w = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
                if (w > 0) c.out.erase(0, size_t(w));
                // A refused send is read below: a turned-away client finds its "busy" there.
            }
            if (fds[k].revents & (POLLIN | POLLHUP | POLLERR)) {
                char buf[65536];
                ssize_t n = ::recv(c.fd, buf, sizeof(buf), 0);
                if (n > 0) {
                    c.in.append(buf, size_t(n));
                    take_lines(i);
                } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                    start_over(c, r, false);
                }
            }
        }
    }
    for (auto& c : conns) close_conn(c);
    return result;
}

// Another program that does nothing but open connections to the host: a child process that
// connects over and over, holding up to `held` connections and closing the oldest for each
// new one, until this object goes.
class ConnectionChurner {
  public:
    static constexpr int kMaxHeld = 1000;

    ConnectionChurner(const std::filesystem::path& socket, int held) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, socket.c_str(), sizeof(addr.sun_path) - 1);
        if (held < 1 || held > kMaxHeld) held = kMaxHeld;
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ != 0) return;
        // Only async-signal-safe calls in the child of a program that has threads. It never
        // outlives the test program, even one that ends without running this destructor.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(0);
        int fds[kMaxHeld];
        for (int& fd : fds) fd = -1;
        for (unsigned n = 0;; ++n) {
            int& slot = fds[n % unsigned(held)];
            if (slot >= 0) ::close(slot);
            slot = ::socket(AF_UNIX, SOCK_STREAM, 0);
            ::connect(slot, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
        }
    }
    ~ConnectionChurner() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    ConnectionChurner(const ConnectionChurner&) = delete;
    ConnectionChurner& operator=(const ConnectionChurner&) = delete;
    bool running() const { return pid_ > 0; }

  private:
    pid_t pid_ = -1;
};

}  // namespace vyrn_actions::testing
