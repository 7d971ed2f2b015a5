// The action host's socket server: one I/O thread with poll(), per-client queues taken
// round-robin by the UI thread, reads answered from the published tree on this thread.
#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "vyrn_actions/host.h"
#include "vyrn_actions/published.h"
#include "vyrn_rt/log.h"

namespace vyrn_actions::host {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kReadChunk = 64 * 1024;
// How long a client that reads none of its answers may keep them while the clients together
// hold more than their bound.
constexpr auto kLazyGrace = std::chrono::seconds(2);
// How long the host waits before accepting again when it has no descriptor left.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
// Newcomers taken per turn of the I/O loop: a program that connects faster than the host can
// turn it away would otherwise keep this thread accepting, and the served would wait.
constexpr int kAcceptsPerTurn = 32;

// Gives back the memory of a buffer that once held much more than it does now.
void trim(std::string& buffer) {
    if (buffer.capacity() > 2 * kReadChunk && buffer.size() < buffer.capacity() / 4)
        buffer.shrink_to_fit();
}

std::expected<int, std::string> bind_socket(const std::filesystem::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.native().size() >= sizeof(addr.sun_path)) {
        return std::unexpected(
            fmt::format("socket path {} is too long for a Unix socket", path.string()));
    }
    std::memcpy(addr.sun_path, path.c_str(), path.native().size() + 1);

    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode))
            return std::unexpected(fmt::format("{} exists and is not a socket", path.string()));
        int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (probe >= 0) {
            bool live = ::connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
            ::close(probe);
            if (live)
                return std::unexpected(
                    fmt::format("another program already serves {}", path.string()));
        }
        ::unlink(path.c_str());  // stale socket of an ended program
    }

    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return std::unexpected(fmt::format("cannot create a socket: {}", std::strerror(errno)));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        auto e = fmt::format("cannot bind {}: {}", path.string(), std::strerror(errno));
        ::close(fd);
        return std::unexpected(e);
    }
    ::chmod(path.c_str(), 0600);
    if (::listen(fd, 128) != 0) {
        auto e = fmt::format("cannot listen on {}: {}", path.string(), std::strerror(errno));
        ::close(fd);
        ::unlink(path.c_str());
        return std::unexpected(e);
    }
    return fd;
}

std::string line_of(const Json& j) {
    std::string s = answer_text(j);
    s.push_back('\n');
    return s;
}

// An answer made once (shared by many requests) with this request's "id" as its last member,
// where `answer` puts it, and the newline.
std::string line_with_id(std::string_view text, const Json& body) {
    std::string line(text);
    if (auto id = body.find("id"); id != body.end() && line.ends_with('}')) {
        line.pop_back();
        if (line != "{") line.push_back(',');
        line += "\"id\":" + answer_text(*id) + "}";
    }
    line.push_back('\n');
    return line;
}

bool is_read(const Json& body) {
    const auto& op = body["op"].get_ref<const std::string&>();
    return op == "list" || op == "show" || op == "describe";
}

// Lines about connections: at most kBurst of one kind per kWindow, the rest counted and the
// count written when the next window opens, so a program that churns connections cannot fill
// the log.
class LogLimit {
  public:
    static constexpr unsigned kBurst = 5;
    static constexpr auto kWindow = std::chrono::seconds(10);

    enum class Verdict { Write, WriteLast, Skip };
    // Write the line; write it and say the next ones are left out; or skip it. `left_out` is
    // the count of the last window's lines left out, once, when a new window opens.
    Verdict allow(Clock::time_point now, uint64_t& left_out) {
        left_out = 0;
        if (now - window_start_ >= kWindow) {
            window_start_ = now;
            in_window_ = 0;
            left_out = left_out_;
            left_out_ = 0;
        }
        if (in_window_ >= kBurst) {
            ++left_out_;
            return Verdict::Skip;
        }
        ++in_window_;
        return in_window_ == kBurst ? Verdict::WriteLast : Verdict::Write;
    }

  private:
    Clock::time_point window_start_{};
    unsigned in_window_ = 0;
    uint64_t left_out_ = 0;
};

}  // namespace

std::string answer_text(const Json& answer) {
    return answer.dump(-1, ' ', false, Json::error_handler_t::replace);
}

struct ActionHost::Impl {
    struct Client {
        int fd = -1;
        uint64_t id = 0;
        PeerCredentials peer;
        std::string caller;
        std::string in;
        std::string out;
        // Answers in the order of the requests: one place per request (and per line answered
        // at once, such as a malformed one), filled when its answer comes and sent from the
        // front, so an answer given early waits for those of the client's earlier requests.
        struct Place {
            uint64_t serial = 0;  // 0: a line answered at once
            std::optional<std::string> line;
        };
        std::deque<Place> places;
        // Bytes of answers waiting in `places` for an earlier one.
        size_t held = 0;
        // Discarding the rest of a line that went over the cap.
        bool skipping = false;
        bool eof = false;
        bool dead = false;
        // Requests queued for the UI thread whose answers have not gone to `out` yet.
        size_t in_flight = 0;
        // Of those, the ones not answered yet (their answers will need memory).
        size_t unanswered = 0;
        // The last time the client sent a whole line or took some of its answers (or came).
        Clock::time_point progress;
    };

    Options options;
    // Bytes every client may hold whatever the others hold, and the rest of
    // max_buffered_bytes, which clients share for what they hold beyond that.
    size_t reserve_bytes = 0;
    size_t pool_bytes = 0;
    size_t per_program = 0;
    int listen_fd = -1;
    int wake_fd = -1;
    std::thread thread;
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> refused{0};
    std::atomic<size_t> clients_now{0};
    std::atomic<size_t> buffered_now{0};
    std::atomic<uint64_t> dropped{0};
    std::atomic<uint64_t> turned_away{0};
    std::atomic<uint64_t> answered_here{0};

    // The published tree; read by this thread under the lock only, so the last reference is
    // always dropped by the thread that publishes.
    std::mutex tree_m;
    std::shared_ptr<const PublishedTree> tree;
    Clock::time_point tree_since{};

    // I/O thread only.
    std::map<uint64_t, Client> clients;
    // Connections per program (peer pid).
    std::map<pid_t, size_t> programs;
    Clock::time_point accept_paused_until{};
    // What clients hold or will hold beyond their reserve, all together.
    size_t pool_used = 0;
    // The size an answer not given yet is counted with: a running mean of the answers given,
    // starting high so a first burst of requests is admitted with care.
    size_t answer_estimate = 64 << 10;
    struct Logs {
        LogLimit refused, busy, accept, idle, unread;
    } logs;
    uint64_t next_client = 1;
    uint64_t next_serial = 1;

    // Shared with the UI thread.
    std::mutex m;
    std::map<uint64_t, std::deque<HostRequest>> queues;
    // Clients that leave their answers unread: their requests wait until the others are served.
    std::set<uint64_t> lagging;
    uint64_t rr_last = 0;
    struct Posted {
        uint64_t client = 0;
        uint64_t serial = 0;
        std::string line;
    };
    std::vector<Posted> outbox;

    void signal() const {
        uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wake_fd, &one, sizeof(one));
    }
    // Hands an answer line to the I/O thread.
    void post(uint64_t client, uint64_t serial, std::string line) {
        {
            std::lock_guard lock(m);
            outbox.push_back({client, serial, std::move(line)});
        }
        signal();
    }

    void run();
    void accept_clients();
    void read_client(Client& c);
    void write_client(Client& c);
    // Splits buffered input into lines and queues them; true when something was queued.
    bool process_input(Client& c);
    void deliver_answers();
    // Answers a line at once, in its place after the client's earlier requests.
    void reply_now(Client& c, const Json& answer);
    // Moves the answers at the front of the client's places to its output.
    void release(Client& c);
    // Answer bytes the client has not read: sent soon or waiting for an earlier answer.
    static size_t unread(const Client& c) { return c.out.size() + c.held; }
    static size_t held(const Client& c) { return c.in.size() + unread(c); }
    // What the client holds and the answers it asked for will need.
    size_t committed(const Client& c) const { return held(c) + c.unanswered * answer_estimate; }
    size_t beyond_reserve(const Client& c) const {
        size_t h = committed(c);
        return h > reserve_bytes ? h - reserve_bytes : 0;
    }
    size_t room(const Client& c) const {
        size_t h = committed(c);
        size_t own = h < reserve_bytes ? reserve_bytes - h : 0;
        size_t shared = pool_used < pool_bytes ? pool_bytes - pool_used : 0;
        return own + shared;
    }
    // Bytes the client may read now: what is left of its reserve, then of the shared rest.
    size_t allowance(const Client& c) const { return std::min(kReadChunk, room(c)); }
    // Whether a request of the client may be queued now: its answer needs room, except for a
    // client that reads its answers and waits for none (so a steady client always gets on).
    bool may_queue(const Client& c) const {
        if (c.in_flight >= options.max_in_flight_per_client ||
            unread(c) >= options.backpressure_bytes)
            return false;
        if (c.unanswered == 0 && unread(c) <= reserve_bytes) return true;
        return room(c) >= answer_estimate;
    }
    void drop(Client& c);
    bool may_read(const Client& c) const { return !c.eof && may_queue(c) && allowance(c) > 0; }
    // Answers a list, show or describe from the published tree; false when there is none (or
    // it is too old, or does not hold the resource): the UI thread answers it then.
    bool answer_here(Client& c, const HostRequest& req);
    // Answers a line made already, in its place after the client's earlier requests.
    void reply_line(Client& c, std::string line);
    // Whether a line about connections of this kind may be written now (after a line that
    // counts those left out before it).
    bool log_allowed(LogLimit& limit);
    // Nothing of it is being worked on and it made no progress within the idle time.
    bool stalled(const Client& c, Clock::time_point now) const {
        return c.in_flight == 0 && now - c.progress >= options.idle_timeout;
    }
    // Closes stalled clients and those whose unread answers grew too large, or that leave
    // their answers unread while all clients together hold more than the bound.
    void close_stalled(Clock::time_point now);
};

void ActionHost::Impl::run() {
    std::vector<pollfd> fds;
    std::vector<uint64_t> ids;
    while (!stop.load()) {
        fds.clear();
        ids.clear();
        fds.push_back({wake_fd, POLLIN, 0});
        // Out of descriptors, a waiting newcomer keeps the socket readable: wait a little
        // before trying again instead of turning round and round.
        const bool accepting = Clock::now() >= accept_paused_until;
        fds.push_back({accepting ? listen_fd : -1, POLLIN, 0});
        pool_used = 0;
        for (const auto& [id, c] : clients) pool_used += beyond_reserve(c);
        for (auto& [id, c] : clients) {
            short ev = 0;
            if (may_read(c)) ev |= POLLIN;
            if (!c.out.empty()) ev |= POLLOUT;
            // A client that may not read and has nothing to write is left out, so that its
            // hang-up does not wake this thread over and over; an answer brings it back.
            fds.push_back({ev ? c.fd : -1, ev, 0});
            ids.push_back(id);
        }
        // With clients connected, wake now and then to close the stalled ones.
        int timeout = -1;
        if (!clients.empty()) {
            timeout = int(std::clamp<int64_t>(options.idle_timeout.count() / 4, 10, 1000));
        }
        if (!accepting)
            timeout = timeout < 0 ? int(kAcceptPause.count())
                                  : std::min(timeout, int(kAcceptPause.count()));
        int n = ::poll(fds.data(), fds.size(), timeout);
        if (n < 0) {
            if (errno == EINTR) continue;
            vyrn_rt::log::error("vyrn::actions", "action host: poll failed",
                                {{"error", std::strerror(errno)}});
            break;
        }
        if (fds[0].revents & POLLIN) {
            uint64_t v = 0;
            while (::read(wake_fd, &v, sizeof(v)) > 0) {
            }
        }
        if (stop.load()) break;
        deliver_answers();
        if (fds[1].revents & POLLIN) accept_clients();

        bool queued = false;
        for (size_t i = 0; i < ids.size(); ++i) {
            auto it = clients.find(ids[i]);
            if (it == clients.end()) continue;
            Client& c = it->second;
            short re = fds[i + 2].revents;
            if ((re & (POLLIN | POLLHUP | POLLERR)) && may_read(c)) read_client(c);
            if (!c.dead && (re & (POLLOUT | POLLHUP | POLLERR)) && !c.out.empty()) write_client(c);
        }
        for (auto& [id, c] : clients) {
            if (!c.dead) queued |= process_input(c);
            if (!c.dead && !c.out.empty()) write_client(c);
            if (!c.dead && c.eof && c.in_flight == 0 && c.out.empty()) c.dead = true;
        }
        close_stalled(Clock::now());
        size_t held = 0;
        for (auto it = clients.begin(); it != clients.end();) {
            if (it->second.dead) {
                drop(it->second);
                it = clients.erase(it);
            } else {
                held += it->second.in.size() + unread(it->second);
                ++it;
            }
        }
        clients_now.store(clients.size());
        buffered_now.store(held);
        {
            std::lock_guard lock(m);
            lagging.clear();
            for (const auto& [id, c] : clients) {
                if (!c.out.empty()) lagging.insert(id);
            }
        }
        if (queued && options.on_request) options.on_request();
    }
    // Answers given before the stop still go out when the peer can take them at once.
    deliver_answers();
    for (auto& [id, c] : clients) {
        if (!c.dead && !c.out.empty()) write_client(c);
        drop(c);
    }
    clients.clear();
    clients_now.store(0);
}

void ActionHost::Impl::accept_clients() {
    for (int taken = 0; taken < kAcceptsPerTurn; ++taken) {
        int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                accept_paused_until = Clock::now() + kAcceptPause;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                if (log_allowed(logs.accept)) {
                    vyrn_rt::log::warn("vyrn::actions", "action host: accept failed",
                                       {{"error", std::strerror(errno)}});
                }
            }
            return;
        }
        ucred cred{};
        socklen_t len = sizeof(cred);
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
            if (log_allowed(logs.refused)) {
                vyrn_rt::log::warn("vyrn::actions",
                                   "action host: refused a caller whose credentials cannot be read",
                                   {{"error", std::strerror(errno)}});
            }
            refused.fetch_add(1);
            ::close(fd);
            continue;
        }
        PeerCredentials peer{cred.pid, cred.uid, cred.gid};
        auto ok = options.peer_check ? options.peer_check(peer) : check_peer(peer, ::geteuid());
        if (!ok) {
            if (log_allowed(logs.refused)) {
                vyrn_rt::log::warn("vyrn::actions", "action host: refused a caller",
                                   {{"why", ok.error()}});
            }
            refused.fetch_add(1);
            auto line = line_of(
                error_answer("refused", "refused: only programs of the same user are served"));
            [[maybe_unused]] auto w =
                ::send(fd, line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            ::close(fd);
            continue;
        }
        // The served keep their places: a newcomer past the limit, or past its program's
        // share of the places, is told to come back.
        const bool full = clients.size() >= options.max_clients;
        if (full || programs[peer.pid] >= per_program) {
            turned_away.fetch_add(1);
            if (log_allowed(logs.busy)) {
                vyrn_rt::log::info("vyrn::actions",
                                   full ? "action host: turned a caller away; every place is taken"
                                        : "action host: turned a caller away; its program holds "
                                          "its share of the places",
                                   {{"caller", describe_peer(peer)}});
            }
            auto line = line_of(error_answer(
                "busy", full ? "busy: the settings serve as many programs as they can; try again "
                               "shortly"
                             : "busy: this program holds as many connections as it may; try "
                               "again when one of them is closed"));
            [[maybe_unused]] auto w =
                ::send(fd, line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            ::close(fd);
            if (programs[peer.pid] == 0) programs.erase(peer.pid);
            continue;
        }
        ++programs[peer.pid];
        Client c;
        c.fd = fd;
        c.id = next_client++;
        c.peer = peer;
        c.caller = describe_peer(peer);
        c.progress = Clock::now();
        clients.emplace(c.id, std::move(c));
    }
}

void ActionHost::Impl::read_client(Client& c) {
    char buf[kReadChunk];
    ssize_t r = ::recv(c.fd, buf, std::min(allowance(c), sizeof(buf)), 0);
    if (r > 0) {
        const size_t before = beyond_reserve(c);
        c.in.append(buf, size_t(r));
        pool_used += beyond_reserve(c) - before;
        return;
    }
    if (r == 0) {
        c.eof = true;
        return;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
    c.dead = true;
}

void ActionHost::Impl::write_client(Client& c) {
    while (!c.out.empty()) {
        ssize_t w = ::send(c.fd, c.out.data(), c.out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (w > 0) {
            c.out.erase(0, size_t(w));
            c.progress = Clock::now();
            if (c.out.empty()) trim(c.out);
            continue;
        }
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (w < 0 && errno == EINTR) continue;
        c.dead = true;
        return;
    }
}

bool ActionHost::Impl::process_input(Client& c) {
    // Requests of one read are queued together, so the UI thread takes lines that arrived in
    // one write in one go and runs them in the order they were sent.
    std::vector<HostRequest> batch;
    size_t pos = 0;
    // Only a whole line counts as progress: a line that never ends holds its place no longer.
    bool whole_line = false;
    auto too_long = [&] {
        return error_answer("too_long", fmt::format("request line longer than {} bytes; it was "
                                                    "skipped",
                                                    options.max_line_bytes));
    };
    while (may_queue(c)) {
        size_t nl = c.in.find('\n', pos);
        if (c.skipping) {
            if (nl == std::string::npos) {
                pos = c.in.size();
                break;
            }
            c.skipping = false;
            pos = nl + 1;
            whole_line = true;
            continue;
        }
        if (nl == std::string::npos) {
            if (c.in.size() - pos > options.max_line_bytes) {
                reply_now(c, too_long());
                c.skipping = true;
                pos = c.in.size();
            }
            break;
        }
        std::string_view line(c.in.data() + pos, nl - pos);
        pos = nl + 1;
        whole_line = true;
        if (line.size() > options.max_line_bytes) {
            reply_now(c, too_long());
            continue;
        }
        if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;  // blank line
        auto parsed = parse_request_line(line);
        if (!parsed) {
            reply_now(c, parsed.error());
            continue;
        }
        HostRequest req;
        req.client = c.id;
        req.serial = next_serial++;
        req.body = std::move(*parsed);
        req.peer = c.peer;
        req.caller = c.caller;
        // A read with nothing of its client ahead of it (which could change what it reads) is
        // answered here; the window goes on with its own work meanwhile.
        if (c.in_flight == 0 && batch.empty() && is_read(req.body) && answer_here(c, req)) continue;
        c.places.push_back({req.serial, std::nullopt});
        batch.push_back(std::move(req));
        const size_t before = beyond_reserve(c);
        ++c.in_flight;
        ++c.unanswered;
        pool_used += beyond_reserve(c) - before;
    }
    if (pos > 0) {
        c.in.erase(0, pos);
        trim(c.in);
    }
    if (whole_line) c.progress = Clock::now();
    bool queued = !batch.empty();
    if (queued) {
        std::lock_guard lock(m);
        auto& q = queues[c.id];
        for (auto& r : batch) q.push_back(std::move(r));
    }
    if (c.eof && !c.in.empty() && c.in.find('\n') == std::string::npos && !c.skipping &&
        may_queue(c)) {
        // A last request without its newline: serve it as if the newline had come.
        c.in.push_back('\n');
        queued |= process_input(c);
    }
    return queued;
}

void ActionHost::Impl::deliver_answers() {
    std::vector<Posted> ready;
    {
        std::lock_guard lock(m);
        ready.swap(outbox);
    }
    for (auto& a : ready) {
        auto it = clients.find(a.client);
        if (it == clients.end()) continue;  // the caller left before its answer
        Client& c = it->second;
        auto place = std::find_if(c.places.begin(), c.places.end(),
                                  [&](const Client::Place& p) { return p.serial == a.serial; });
        if (place == c.places.end() || place->line) continue;  // answered already
        answer_estimate = std::max<size_t>(1024, (answer_estimate * 7 + a.line.size()) / 8);
        --c.unanswered;
        c.held += a.line.size();
        place->line = std::move(a.line);
    }
    for (auto& [id, c] : clients) release(c);
}

bool ActionHost::Impl::answer_here(Client& c, const HostRequest& req) {
    std::optional<std::string> line;
    {
        std::lock_guard lock(tree_m);
        if (!tree || Clock::now() - tree_since > options.published_max_age) return false;
        const auto& op = req.body["op"].get_ref<const std::string&>();
        if (op == "list") {
            line = line_with_id(tree->list_text(), req.body);
        } else {
            auto id = req.body.find("resource");
            if (id == req.body.end() || !id->is_string()) return false;
            auto text = tree->show_text(id->get_ref<const std::string&>());
            if (!text) return false;
            line = line_with_id(*text, req.body);
        }
    }
    answered_here.fetch_add(1);
    reply_line(c, std::move(*line));
    return true;
}

void ActionHost::Impl::reply_now(Client& c, const Json& answer) { reply_line(c, line_of(answer)); }

void ActionHost::Impl::reply_line(Client& c, std::string line) {
    if (c.places.empty()) {
        c.out += line;
        return;
    }
    c.held += line.size();
    c.places.push_back({0, std::move(line)});
}

void ActionHost::Impl::release(Client& c) {
    while (!c.places.empty() && c.places.front().line) {
        Client::Place& p = c.places.front();
        c.held -= p.line->size();
        c.out += *p.line;
        if (p.serial != 0 && c.in_flight > 0) --c.in_flight;
        c.places.pop_front();
    }
}

void ActionHost::Impl::close_stalled(Clock::time_point now) {
    size_t total = 0;
    for (const auto& [id, c] : clients) total += held(c);
    for (auto& [id, c] : clients) {
        if (c.dead) continue;
        if (unread(c) > options.max_unsent_bytes) {
            if (log_allowed(logs.unread)) {
                vyrn_rt::log::warn(
                    "vyrn::actions",
                    "action host: closed a connection that leaves its answers unread",
                    {{"caller", c.caller}, {"unread_bytes", unread(c)}});
            }
        } else if (total > options.max_buffered_bytes && unread(c) > reserve_bytes &&
                   now - c.progress >= kLazyGrace) {
            // Memory is short and this client reads none of what it asked for.
            if (log_allowed(logs.unread)) {
                vyrn_rt::log::warn("vyrn::actions",
                                   "action host: closed a connection that leaves its answers "
                                   "unread while the clients hold more than their bound",
                                   {{"caller", c.caller}, {"unread_bytes", unread(c)}});
            }
            total -= held(c);
        } else if (stalled(c, now)) {
            if (log_allowed(logs.idle)) {
                vyrn_rt::log::debug("vyrn::actions", "action host: closed an idle connection",
                                    {{"caller", c.caller}});
            }
        } else {
            continue;
        }
        c.dead = true;
        dropped.fetch_add(1);
    }
}

bool ActionHost::Impl::log_allowed(LogLimit& limit) {
    uint64_t left_out = 0;
    auto verdict = limit.allow(Clock::now(), left_out);
    if (left_out) {
        vyrn_rt::log::info("vyrn::actions", "action host: lines like the next were left out",
                           {{"count", left_out}});
    }
    if (verdict == LogLimit::Verdict::WriteLast) {
        vyrn_rt::log::info("vyrn::actions",
                           "action host: more lines like the next are left out for a while");
    }
    return verdict != LogLimit::Verdict::Skip;
}

void ActionHost::Impl::drop(Client& c) {
    if (c.fd >= 0) ::close(c.fd);
    c.fd = -1;
    if (auto it = programs.find(c.peer.pid); it != programs.end() && --it->second == 0)
        programs.erase(it);
    std::lock_guard lock(m);
    queues.erase(c.id);
}

ActionHost::ActionHost(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::expected<std::unique_ptr<ActionHost>, std::string> ActionHost::start(Options options) {
    auto impl = std::make_unique<Impl>();
    impl->options = std::move(options);
    if (impl->options.max_in_flight_per_client == 0) impl->options.max_in_flight_per_client = 1;
    if (impl->options.max_clients == 0) impl->options.max_clients = 1;
    const Options& o = impl->options;
    impl->per_program = o.max_clients_per_program ? o.max_clients_per_program
                                                  : std::max<size_t>(1, o.max_clients * 3 / 4);
    // Half the bound is every client's own, the other half is shared.
    impl->reserve_bytes = std::max<size_t>(o.max_buffered_bytes / (2 * o.max_clients), 4096);
    impl->pool_bytes = o.max_buffered_bytes > impl->reserve_bytes * o.max_clients
                           ? o.max_buffered_bytes - impl->reserve_bytes * o.max_clients
                           : 0;
    auto fd = bind_socket(impl->options.socket_path);
    if (!fd) return std::unexpected(fd.error());
    impl->listen_fd = *fd;
    impl->wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (impl->wake_fd < 0) {
        auto e = fmt::format("cannot create the host's wake descriptor: {}", std::strerror(errno));
        ::close(impl->listen_fd);
        ::unlink(impl->options.socket_path.c_str());
        return std::unexpected(e);
    }
    Impl* raw = impl.get();
    impl->thread = std::thread([raw] { raw->run(); });
    return std::unique_ptr<ActionHost>(new ActionHost(std::move(impl)));
}

ActionHost::~ActionHost() {
    impl_->stop.store(true);
    impl_->signal();
    if (impl_->thread.joinable()) impl_->thread.join();
    ::close(impl_->listen_fd);
    ::close(impl_->wake_fd);
    ::unlink(impl_->options.socket_path.c_str());
}

std::vector<HostRequest> ActionHost::take(size_t max) {
    std::vector<HostRequest> out;
    std::lock_guard lock(impl_->m);
    auto& queues = impl_->queues;
    const auto& lagging = impl_->lagging;
    // First the clients that read their answers, then (with room left) those that do not.
    for (bool with_lagging : {false, true}) {
        while (out.size() < max) {
            bool any = false;
            // One round: every client with a waiting request, after the last one served.
            auto it = queues.upper_bound(impl_->rr_last);
            for (size_t visited = 0, total = queues.size(); visited < total && out.size() < max;
                 ++visited) {
                if (it == queues.end()) it = queues.begin();
                if (!it->second.empty() && (with_lagging || !lagging.contains(it->first))) {
                    out.push_back(std::move(it->second.front()));
                    it->second.pop_front();
                    impl_->rr_last = it->first;
                    any = true;
                }
                ++it;
            }
            if (!any) break;
        }
    }
    std::erase_if(queues, [](const auto& kv) { return kv.second.empty(); });
    return out;
}

void ActionHost::answer(const HostRequest& request, Json answer) {
    if (auto id = request.body.find("id"); id != request.body.end()) answer["id"] = *id;
    impl_->post(request.client, request.serial, line_of(answer));
}

void ActionHost::answer_all(std::vector<std::pair<HostRequest, Json>> answers) {
    if (answers.empty()) return;
    std::vector<Impl::Posted> lines;
    lines.reserve(answers.size());
    for (auto& [request, answer] : answers) {
        if (auto id = request.body.find("id"); id != request.body.end()) answer["id"] = *id;
        lines.push_back({request.client, request.serial, line_of(answer)});
    }
    {
        std::lock_guard lock(impl_->m);
        for (auto& line : lines) impl_->outbox.push_back(std::move(line));
    }
    impl_->signal();
}

void ActionHost::answer_prepared(const HostRequest& request, std::string_view text) {
    impl_->post(request.client, request.serial, line_with_id(text, request.body));
}

void ActionHost::publish(std::shared_ptr<const PublishedTree> tree) {
    std::shared_ptr<const PublishedTree> old;
    {
        std::lock_guard lock(impl_->tree_m);
        old = std::move(impl_->tree);
        impl_->tree = std::move(tree);
        impl_->tree_since = Clock::now();
    }
    // `old` goes here, on the publishing thread, outside the lock.
}

const std::filesystem::path& ActionHost::socket_path() const { return impl_->options.socket_path; }
size_t ActionHost::client_count() const { return impl_->clients_now.load(); }
size_t ActionHost::queued() const {
    std::lock_guard lock(impl_->m);
    size_t n = 0;
    for (const auto& [id, q] : impl_->queues) n += q.size();
    return n;
}
size_t ActionHost::buffered_bytes() const { return impl_->buffered_now.load(); }
uint64_t ActionHost::dropped_clients() const { return impl_->dropped.load(); }
uint64_t ActionHost::refused_peers() const { return impl_->refused.load(); }
uint64_t ActionHost::turned_away() const { return impl_->turned_away.load(); }
uint64_t ActionHost::answered_here() const { return impl_->answered_here.load(); }

}  // namespace vyrn_actions::host
