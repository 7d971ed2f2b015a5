// The action host's socket server: I/O threads with epoll (one, and a few more for a crowd),
// per-client queues taken round-robin by the UI thread, reads answered from the published tree
// on the I/O threads.
#include <fmt/format.h>
#include <pthread.h>
#include <sys/epoll.h>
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
// Readiness reports taken per wait; the rest are reported by the next one.
constexpr int kEventsPerWait = 256;
// The epoll keys of the two descriptors that are not clients (client ids start at 1).
constexpr uint64_t kWakeKey = 0;
constexpr uint64_t kListenKey = ~uint64_t{0};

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

// Appends an answer made once (shared by many requests) with this request's "id" as its last
// member, where `answer["id"] = id` puts it in an object that has none, and the newline.
void append_line_with_id(std::string& out, std::string_view text, const Json& body) {
    const size_t from = out.size();
    out += text;
    if (auto id = body.find("id"); id != body.end() && out.size() > from && out.back() == '}') {
        out.pop_back();
        if (out.size() != from + 1) out.push_back(',');
        out += "\"id\":";
        out += answer_text(*id);
        out.push_back('}');
    }
    out.push_back('\n');
}

std::string line_with_id(std::string_view text, const Json& body) {
    std::string line;
    append_line_with_id(line, text, body);
    return line;
}

// Whether two answers are written alike: equal, and of the same kinds throughout (1 and 1.0
// are equal values with different texts).
bool written_alike(const Json& a, const Json& b) {
    if (a.type() != b.type()) return false;
    if (a.is_object()) {
        if (a.size() != b.size()) return false;
        for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
            if (i.key() != j.key() || !written_alike(i.value(), j.value())) return false;
        return true;
    }
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (!written_alike(a[i], b[i])) return false;
        return true;
    }
    return a == b;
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
        // What epoll watches for it (0: not registered, so a hang-up of a client that may not
        // read does not wake the thread over and over).
        uint32_t interest = 0;
        // Readiness reported by the last wait.
        uint32_t revents = 0;
        // Listed in `touched` for this turn.
        bool touched = false;
        // In the set of clients whose answers wait unread (shared with the UI thread).
        bool lagging = false;
        // Its socket took no more at the last send; epoll says when it takes more.
        bool out_full = false;
        // Its part of pool_used and held_total when it was last counted.
        size_t counted_pool = 0;
        size_t counted_held = 0;
    };

    // An answer line for one request, held in the text of the post that carries it.
    struct Posted {
        uint64_t client = 0;
        uint64_t serial = 0;
        size_t offset = 0;
        size_t size = 0;
    };
    // Answers for the clients of one I/O thread: their lines one after another in one buffer,
    // so a save's answers cost the thread that sends them one allocation, not one each.
    struct PostBatch {
        std::string text;
        std::vector<Posted> lines;
        void add(uint64_t client, uint64_t serial, std::string_view line) {
            lines.push_back({client, serial, text.size(), line.size()});
            text += line;
        }
        // Appends the request's answer made from `answer`, with its "id" and the newline.
        void add_answer(const HostRequest& request, std::string_view answer);
    };
    struct Shard;

    Options options;
    // Bytes every client may hold whatever the others hold, and the rest of
    // max_buffered_bytes, which clients share for what they hold beyond that.
    size_t reserve_bytes = 0;
    size_t pool_bytes = 0;
    size_t per_program = 0;
    int listen_fd = -1;
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> refused{0};
    std::atomic<size_t> clients_now{0};
    std::atomic<uint64_t> dropped{0};
    std::atomic<uint64_t> turned_away{0};
    std::atomic<uint64_t> answered_here{0};
    std::atomic<size_t> running{0};

    // The published tree; read by the I/O threads under the lock only, so the last reference
    // is always dropped by the thread that publishes.
    std::mutex tree_m;
    std::shared_ptr<const PublishedTree> tree;
    Clock::time_point tree_since{};

    // The I/O threads: each serves the clients it was given from start to end, so the bytes
    // and answers of one client are only ever handled by one thread, in order. The first
    // accepts and hands newcomers to the thread with the fewest clients; the others start
    // only when the clients outgrow the first (most programs never have more than a few).
    std::vector<std::unique_ptr<Shard>> shards;
    // The first thread's: the next client number (a client's number tells its thread).
    uint64_t next_client = 1;
    std::atomic<uint64_t> next_serial{1};
    // Connections per program (peer pid).
    std::mutex programs_m;
    std::map<pid_t, size_t> programs;
    // What clients hold or will hold beyond their reserve, all together, and the bytes they
    // hold: kept up to date for the clients a turn touches, counted again in full by the
    // sweep and whenever the answer estimate moved far from the one last counted with.
    std::atomic<size_t> pool_used{0};
    std::atomic<size_t> held_total{0};
    // The size an answer not given yet is counted with: a running mean of the answers given,
    // starting high so a first burst of requests is admitted with care.
    std::atomic<size_t> answer_estimate{64 << 10};
    std::mutex logs_m;
    struct Logs {
        LogLimit refused, busy, accept, idle, unread;
    } logs;

    // The UI thread's: requests taken from the I/O threads' inboxes and not handed out yet.
    // Each I/O thread fills only its own inbox, so no lock is shared between I/O threads.
    mutable std::mutex ui_m;
    std::map<uint64_t, std::deque<HostRequest>> queues;
    // Clients that leave their answers unread: their requests wait until the others are served.
    std::set<uint64_t> lagging;
    uint64_t rr_last = 0;
    // Moves what every I/O thread queued into `queues` (ui_m held).
    void gather_locked();

    // Hands answer lines to the I/O threads of their clients (one batch per thread, in the
    // order of `Shard::index`), each woken once.
    void post(std::vector<PostBatch> batches);
    // An empty batch per I/O thread; `shard_of` tells which one a client's answer goes to.
    std::vector<PostBatch> batches() const { return std::vector<PostBatch>(shards.size()); }
    size_t shard_of(uint64_t client) const { return client % shards.size(); }
    // Whether a line about connections of this kind may be written now (after a line that
    // counts those left out before it).
    bool log_allowed(LogLimit& limit);
};

struct ActionHost::Impl::Shard {
    Shard(Impl& h, size_t i)
        : host(h),
          index(i),
          options(h.options),
          reserve_bytes(h.reserve_bytes),
          pool_bytes(h.pool_bytes),
          stop(h.stop),
          pool_used(h.pool_used),
          held_total(h.held_total),
          answer_estimate(h.answer_estimate),
          logs(h.logs) {}
    ~Shard() {
        if (epoll_fd >= 0) ::close(epoll_fd);
        if (wake_fd >= 0) ::close(wake_fd);
    }

    Impl& host;
    const size_t index;
    const Options& options;
    const size_t& reserve_bytes;
    const size_t& pool_bytes;
    std::atomic<bool>& stop;
    std::atomic<size_t>& pool_used;
    std::atomic<size_t>& held_total;
    std::atomic<size_t>& answer_estimate;
    Logs& logs;

    int epoll_fd = -1;
    int wake_fd = -1;
    std::thread thread;
    // Set before its thread starts (by start() for the first, by the first for the others).
    bool started = false;
    // Clients this thread serves (read by the first thread to pick the least busy).
    std::atomic<size_t> load{0};

    // Shared with the threads that answer and with the first thread, which hands newcomers.
    std::mutex post_m;
    std::vector<PostBatch> outbox;
    std::vector<Client> incoming;

    // Shared with the UI thread alone: what this thread queued since the UI thread last took,
    // in order (requests, a change of whether a client reads its answers, a client gone).
    struct Inbox {
        std::vector<HostRequest> requests;
        std::vector<std::pair<uint64_t, bool>> lagging;
        std::vector<uint64_t> gone;
        bool empty() const { return requests.empty() && lagging.empty() && gone.empty(); }
    };
    std::mutex inbox_m;
    Inbox inbox;

    // This thread only.
    std::map<uint64_t, Client> clients;
    size_t estimate_counted = 0;
    bool listen_armed = false;
    Clock::time_point accept_paused_until{};
    // The clients this turn works on: those with readiness, new answers or a change of room.
    // Only they are looked at, so a turn costs what happened in it, not the number of clients.
    std::vector<uint64_t> touched;
    // Clients that may not read now; room freed elsewhere may let them read again.
    std::set<uint64_t> blocked;
    Clock::time_point next_sweep{};
    // This turn woke the UI thread for a request; requests were queued after that wake.
    bool woke_ui = false;
    bool queued_unannounced = false;

    // Makes the descriptors; the error says what failed.
    std::expected<void, std::string> open();
    void signal() const {
        uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wake_fd, &one, sizeof(one));
    }
    // Gives the thread a client the first thread accepted.
    void hand(Client c) {
        {
            std::lock_guard lock(post_m);
            incoming.push_back(std::move(c));
        }
        signal();
    }
    bool log_allowed(LogLimit& limit) { return host.log_allowed(limit); }

    void run();
    // Lists the client for this turn's work.
    void touch(Client& c) {
        if (c.touched) return;
        c.touched = true;
        touched.push_back(c.id);
    }
    // Brings pool_used and held_total up to date with what the client holds now.
    void recount(Client& c) {
        const size_t pool = beyond_reserve(c), h = held(c);
        // Unsigned sums wrap, so a shrinking client's difference is subtracted.
        pool_used.fetch_add(pool - c.counted_pool);
        held_total.fetch_add(h - c.counted_held);
        c.counted_pool = pool;
        c.counted_held = h;
    }
    void recount_all() {
        for (auto& [id, c] : clients) recount(c);
        estimate_counted = answer_estimate;
    }
    // Tells epoll what the client waits for now.
    void watch(Client& c);
    void arm_listen(bool on);
    // The first thread: takes newcomers and hands each to a thread.
    void accept_clients();
    void adopt(Client c);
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
        const size_t used = pool_used;
        size_t shared = used < pool_bytes ? pool_bytes - used : 0;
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
    // Nothing of it is being worked on and it made no progress within the idle time.
    bool stalled(const Client& c, Clock::time_point now) const {
        return c.in_flight == 0 && now - c.progress >= options.idle_timeout;
    }
    // Closes stalled clients and those whose unread answers grew too large, or that leave
    // their answers unread while all clients together hold more than the bound.
    void close_stalled(Clock::time_point now);
    // Closes a client whose unread answers grew too large.
    void close_unread(Client& c);
};

void ActionHost::Impl::Shard::watch(Client& c) {
    uint32_t want = 0;
    if (may_read(c)) want |= EPOLLIN;
    if (!c.out.empty()) want |= EPOLLOUT;
    if (!c.eof && !(want & EPOLLIN)) {
        blocked.insert(c.id);
    } else {
        blocked.erase(c.id);
    }
    if (want == c.interest) return;
    epoll_event ev{};
    ev.events = want;
    ev.data.u64 = c.id;
    int op = c.interest == 0 ? EPOLL_CTL_ADD : want == 0 ? EPOLL_CTL_DEL : EPOLL_CTL_MOD;
    if (::epoll_ctl(epoll_fd, op, c.fd, &ev) != 0 && op != EPOLL_CTL_DEL) {
        c.dead = true;
        return;
    }
    c.interest = want;
}

void ActionHost::Impl::Shard::arm_listen(bool on) {
    if (on == listen_armed) return;
    epoll_event ev{};
    ev.events = on ? uint32_t{EPOLLIN} : 0u;
    ev.data.u64 = kListenKey;
    ::epoll_ctl(epoll_fd, EPOLL_CTL_MOD, host.listen_fd, &ev);
    listen_armed = on;
}

void ActionHost::Impl::Shard::run() {
    // Named, so a profile or `top -H` tells the host's threads from the window's.
    ::pthread_setname_np(::pthread_self(), "vyrn-host-io");
    std::vector<epoll_event> events(kEventsPerWait);
    // How often idle and stalled clients are looked for.
    const auto sweep_every =
        std::chrono::milliseconds(std::clamp<int64_t>(options.idle_timeout.count() / 4, 10, 1000));
    next_sweep = Clock::now() + sweep_every;
    while (!stop.load()) {
        // Out of descriptors, a waiting newcomer keeps the socket readable: wait a little
        // before trying again instead of turning round and round.
        const bool accepting = index != 0 || Clock::now() >= accept_paused_until;
        if (index == 0) arm_listen(accepting);
        // With clients connected, wake now and then to close the stalled ones.
        int timeout = -1;
        if (!clients.empty()) {
            timeout = int(std::max<int64_t>(
                0,
                std::chrono::ceil<std::chrono::milliseconds>(next_sweep - Clock::now()).count()));
        }
        if (!accepting)
            timeout = timeout < 0 ? int(kAcceptPause.count())
                                  : std::min(timeout, int(kAcceptPause.count()));
        int n = ::epoll_wait(epoll_fd, events.data(), int(events.size()), timeout);
        if (n < 0) {
            if (errno == EINTR) continue;
            vyrn_rt::log::error("vyrn::actions", "action host: epoll_wait failed",
                                {{"error", std::strerror(errno)}});
            break;
        }
        bool newcomers = false;
        for (int i = 0; i < n; ++i) {
            const uint64_t key = events[size_t(i)].data.u64;
            if (key == kWakeKey) {
                uint64_t v = 0;
                while (::read(wake_fd, &v, sizeof(v)) > 0) {
                }
            } else if (key == kListenKey) {
                newcomers = true;
            } else if (auto it = clients.find(key); it != clients.end()) {
                it->second.revents |= events[size_t(i)].events;
                touch(it->second);
            }
        }
        if (stop.load()) break;
        deliver_answers();
        if (newcomers) accept_clients();
        // Room another client gave back may let a waiting one read again.
        for (uint64_t id : blocked) touch(clients.at(id));

        for (uint64_t id : touched) {
            Client& c = clients.at(id);
            const uint32_t re = std::exchange(c.revents, 0);
            if (re & (EPOLLOUT | EPOLLHUP | EPOLLERR)) c.out_full = false;
            if ((re & (EPOLLIN | EPOLLHUP | EPOLLERR)) && may_read(c)) read_client(c);
            if (!c.dead && !c.out_full && !c.out.empty()) write_client(c);
        }
        for (uint64_t id : touched) {
            Client& c = clients.at(id);
            if (!c.dead) process_input(c);
            if (!c.dead && !c.out_full && !c.out.empty()) write_client(c);
            if (!c.dead && unread(c) > options.max_unsent_bytes) close_unread(c);
            if (!c.dead && c.eof && c.in_flight == 0 && c.out.empty()) c.dead = true;
            recount(c);
        }
        const auto now = Clock::now();
        const bool drifted = answer_estimate * 4 < estimate_counted * 3 ||
                             answer_estimate * 3 > estimate_counted * 4;
        // Past the bound the lazy readers are looked for at every turn; otherwise now and then.
        if (now >= next_sweep || drifted || held_total > options.max_buffered_bytes) {
            recount_all();
            close_stalled(now);
            if (now >= next_sweep) next_sweep = now + sweep_every;
        }
        std::vector<std::pair<uint64_t, bool>> lag_changes;
        for (uint64_t id : touched) {
            auto it = clients.find(id);
            Client& c = it->second;
            c.touched = false;
            if (c.dead) {
                blocked.erase(id);
                drop(c);
                clients.erase(it);
                continue;
            }
            watch(c);
            if (c.dead) {
                // epoll refused it: kept in the list, it goes at the next turn.
                c.touched = true;
                continue;
            }
            if (c.lagging != !c.out.empty()) {
                c.lagging = !c.out.empty();
                lag_changes.emplace_back(id, c.lagging);
            }
        }
        std::erase_if(touched, [&](uint64_t id) {
            auto it = clients.find(id);
            return it == clients.end() || !it->second.touched;
        });
        if (!lag_changes.empty()) {
            std::lock_guard lock(inbox_m);
            inbox.lagging.insert(inbox.lagging.end(), lag_changes.begin(), lag_changes.end());
        }
        // Requests queued after this turn's first wake: the UI thread may have taken before
        // them.
        if (queued_unannounced && options.on_request) options.on_request();
        woke_ui = queued_unannounced = false;
    }
    // Answers given before the stop still go out when the peer can take them at once.
    deliver_answers();
    for (auto& [id, c] : clients) {
        if (!c.dead && !c.out.empty()) write_client(c);
        drop(c);
    }
    clients.clear();
}

void ActionHost::Impl::Shard::accept_clients() {
    for (int taken = 0; taken < kAcceptsPerTurn; ++taken) {
        int fd = ::accept4(host.listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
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
            host.refused.fetch_add(1);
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
            host.refused.fetch_add(1);
            auto line = line_of(
                error_answer("refused", "refused: only programs of the same user are served"));
            [[maybe_unused]] auto w =
                ::send(fd, line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            ::close(fd);
            continue;
        }
        // The served keep their places: a newcomer past the limit, or past its program's
        // share of the places, is told to come back.
        const bool full = host.clients_now.load() >= options.max_clients;
        std::unique_lock programs_lock(host.programs_m);
        if (full || host.programs[peer.pid] >= host.per_program) {
            if (host.programs[peer.pid] == 0) host.programs.erase(peer.pid);
            programs_lock.unlock();
            host.turned_away.fetch_add(1);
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
            continue;
        }
        ++host.programs[peer.pid];
        programs_lock.unlock();
        host.clients_now.fetch_add(1);
        // The thread with the fewest clients; another is started once every running one
        // serves its share.
        Shard* to = this;
        for (auto& s : host.shards) {
            if (s->started && s->load.load() < to->load.load()) to = s.get();
        }
        if (to->load.load() >= std::max<size_t>(1, options.clients_per_io_thread)) {
            for (auto& s : host.shards) {
                if (s->started) continue;
                Shard* raw = s.get();
                s->started = true;
                host.running.fetch_add(1);
                s->thread = std::thread([raw] { raw->run(); });
                to = raw;
                break;
            }
        }
        Client c;
        c.fd = fd;
        // The client's number names its thread.
        c.id = host.next_client++ * host.shards.size() + to->index;
        c.peer = peer;
        c.caller = describe_peer(peer);
        c.progress = Clock::now();
        to->load.fetch_add(1);
        if (to == this) {
            adopt(std::move(c));
        } else {
            to->hand(std::move(c));
        }
    }
}

void ActionHost::Impl::Shard::adopt(Client c) {
    touch(clients.emplace(c.id, std::move(c)).first->second);
}

void ActionHost::Impl::Shard::read_client(Client& c) {
    // Until the socket has no more (a short read says so without another call) or the client
    // has no more room.
    char buf[kReadChunk];
    for (size_t want = allowance(c); want > 0; want = allowance(c)) {
        want = std::min(want, sizeof(buf));
        ssize_t r = ::recv(c.fd, buf, want, 0);
        if (r > 0) {
            c.in.append(buf, size_t(r));
            recount(c);
            if (size_t(r) < want) return;
            continue;
        }
        if (r == 0) {
            c.eof = true;
            return;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
        c.dead = true;
        return;
    }
}

void ActionHost::Impl::Shard::write_client(Client& c) {
    while (!c.out.empty()) {
        ssize_t w = ::send(c.fd, c.out.data(), c.out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (w > 0) {
            c.out.erase(0, size_t(w));
            c.progress = Clock::now();
            if (c.out.empty()) trim(c.out);
            continue;
        }
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            c.out_full = true;
            return;
        }
        if (w < 0 && errno == EINTR) continue;
        c.dead = true;
        return;
    }
}

bool ActionHost::Impl::Shard::process_input(Client& c) {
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
        req.serial = host.next_serial.fetch_add(1);
        req.body = std::move(*parsed);
        req.peer = c.peer;
        req.caller = c.caller;
        // A read with nothing of its client ahead of it (which could change what it reads) is
        // answered here; the window goes on with its own work meanwhile.
        if (c.in_flight == 0 && batch.empty() && is_read(req.body) && answer_here(c, req)) continue;
        c.places.push_back({req.serial, std::nullopt});
        batch.push_back(std::move(req));
        ++c.in_flight;
        ++c.unanswered;
        recount(c);
    }
    if (pos > 0) {
        c.in.erase(0, pos);
        trim(c.in);
    }
    if (whole_line) c.progress = Clock::now();
    bool queued = !batch.empty();
    if (queued) {
        {
            std::lock_guard lock(inbox_m);
            for (auto& r : batch) inbox.requests.push_back(std::move(r));
        }
        // The UI thread is woken by the turn's first request, so it starts on it while this
        // thread reads the other clients; later ones are announced at the end of the turn.
        if (!woke_ui && options.on_request) {
            options.on_request();
            woke_ui = true;
        } else {
            queued_unannounced = true;
        }
    }
    if (c.eof && !c.in.empty() && c.in.find('\n') == std::string::npos && !c.skipping &&
        may_queue(c)) {
        // A last request without its newline: serve it as if the newline had come.
        c.in.push_back('\n');
        queued |= process_input(c);
    }
    return queued;
}

void ActionHost::Impl::Shard::deliver_answers() {
    std::vector<PostBatch> ready;
    std::vector<Client> newcomers;
    {
        std::lock_guard lock(post_m);
        ready.swap(outbox);
        newcomers.swap(incoming);
    }
    for (auto& c : newcomers) adopt(std::move(c));
    size_t estimate = answer_estimate;
    for (const auto& batch : ready) {
        for (const auto& a : batch.lines) {
            auto it = clients.find(a.client);
            if (it == clients.end()) continue;  // the caller left before its answer
            Client& c = it->second;
            auto place = std::find_if(c.places.begin(), c.places.end(),
                                      [&](const Client::Place& p) { return p.serial == a.serial; });
            if (place == c.places.end() || place->line) continue;  // answered already
            const std::string_view line(batch.text.data() + a.offset, a.size);
            estimate = std::max<size_t>(1024, (estimate * 7 + line.size()) / 8);
            --c.unanswered;
            if (place == c.places.begin()) {
                // The usual case, the answer its client waits for first: straight to its output.
                c.out += line;
                if (c.in_flight > 0) --c.in_flight;
                c.places.pop_front();
            } else {
                c.held += line.size();
                place->line.emplace(line);
            }
            release(c);
            touch(c);
        }
    }
    answer_estimate = estimate;
}

bool ActionHost::Impl::Shard::answer_here(Client& c, const HostRequest& req) {
    std::optional<std::string> line;
    {
        std::lock_guard lock(host.tree_m);
        const auto& tree = host.tree;
        if (!tree || Clock::now() - host.tree_since > options.published_max_age) return false;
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
    host.answered_here.fetch_add(1);
    reply_line(c, std::move(*line));
    return true;
}

void ActionHost::Impl::Shard::reply_now(Client& c, const Json& answer) {
    reply_line(c, line_of(answer));
}

void ActionHost::Impl::Shard::reply_line(Client& c, std::string line) {
    if (c.places.empty()) {
        c.out += line;
        return;
    }
    c.held += line.size();
    c.places.push_back({0, std::move(line)});
}

void ActionHost::Impl::Shard::release(Client& c) {
    while (!c.places.empty() && c.places.front().line) {
        Client::Place& p = c.places.front();
        c.held -= p.line->size();
        // The usual case, one answer to a client that has read the last: no copy.
        if (c.out.empty()) {
            c.out = std::move(*p.line);
        } else {
            c.out += *p.line;
        }
        if (p.serial != 0 && c.in_flight > 0) --c.in_flight;
        c.places.pop_front();
    }
}

void ActionHost::Impl::Shard::close_unread(Client& c) {
    if (log_allowed(logs.unread)) {
        vyrn_rt::log::warn("vyrn::actions",
                           "action host: closed a connection that leaves its answers unread",
                           {{"caller", c.caller}, {"unread_bytes", unread(c)}});
    }
    c.dead = true;
    host.dropped.fetch_add(1);
    touch(c);
}

void ActionHost::Impl::Shard::close_stalled(Clock::time_point now) {
    size_t total = held_total;
    for (auto& [id, c] : clients) {
        if (c.dead) continue;
        if (unread(c) > options.max_unsent_bytes) {
            close_unread(c);
            continue;
        }
        if (total > options.max_buffered_bytes && unread(c) > reserve_bytes &&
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
        host.dropped.fetch_add(1);
        touch(c);
    }
}

bool ActionHost::Impl::log_allowed(LogLimit& limit) {
    uint64_t left_out = 0;
    LogLimit::Verdict verdict;
    {
        std::lock_guard lock(logs_m);
        verdict = limit.allow(Clock::now(), left_out);
    }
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

void ActionHost::Impl::Shard::drop(Client& c) {
    if (c.fd < 0) return;
    // Its requests not taken yet are not run: those still here go now, those the UI thread
    // gathered already go when it hears the client is gone. Told before the connection closes
    // and the count drops, so whoever sees either finds them withdrawn.
    {
        std::lock_guard lock(inbox_m);
        std::erase_if(inbox.requests, [&](const HostRequest& r) { return r.client == c.id; });
        inbox.gone.push_back(c.id);
    }
    ::close(c.fd);
    c.fd = -1;
    pool_used.fetch_sub(std::exchange(c.counted_pool, 0));
    held_total.fetch_sub(std::exchange(c.counted_held, 0));
    load.fetch_sub(1);
    host.clients_now.fetch_sub(1);
    {
        std::lock_guard lock(host.programs_m);
        if (auto it = host.programs.find(c.peer.pid);
            it != host.programs.end() && --it->second == 0)
            host.programs.erase(it);
    }
}

std::expected<void, std::string> ActionHost::Impl::Shard::open() {
    wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake_fd < 0)
        return std::unexpected(
            fmt::format("cannot create the host's wake descriptor: {}", std::strerror(errno)));
    epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll_fd < 0)
        return std::unexpected(
            fmt::format("cannot create the host's epoll descriptor: {}", std::strerror(errno)));
    std::vector<std::pair<int, uint64_t>> watched{{wake_fd, kWakeKey}};
    if (index == 0) watched.emplace_back(host.listen_fd, kListenKey);
    for (auto [fd, key] : watched) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = key;
        if (::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &ev) != 0)
            return std::unexpected(
                fmt::format("cannot watch the host's sockets: {}", std::strerror(errno)));
    }
    listen_armed = index == 0;
    return {};
}

void ActionHost::Impl::PostBatch::add_answer(const HostRequest& request, std::string_view answer) {
    const size_t offset = text.size();
    append_line_with_id(text, answer, request.body);
    lines.push_back({request.client, request.serial, offset, text.size() - offset});
}

void ActionHost::Impl::post(std::vector<PostBatch> batches) {
    // Each thread woken once, and only when it has not been told already of answers it has
    // yet to take.
    for (size_t i = 0; i < shards.size() && i < batches.size(); ++i) {
        if (batches[i].lines.empty()) continue;
        Shard& s = *shards[i];
        bool was_empty = false;
        {
            std::lock_guard lock(s.post_m);
            was_empty = s.outbox.empty();
            s.outbox.push_back(std::move(batches[i]));
        }
        if (was_empty) s.signal();
    }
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
    const size_t threads = o.io_threads
                               ? o.io_threads
                               : std::clamp<size_t>(std::thread::hardware_concurrency() / 2, 1, 4);
    for (size_t i = 0; i < threads; ++i) {
        impl->shards.push_back(std::make_unique<Impl::Shard>(*impl, i));
        if (auto opened = impl->shards.back()->open(); !opened) {
            impl->shards.clear();
            ::close(impl->listen_fd);
            ::unlink(impl->options.socket_path.c_str());
            return std::unexpected(opened.error());
        }
    }
    Impl::Shard* first = impl->shards.front().get();
    first->started = true;
    impl->running.store(1);
    first->thread = std::thread([first] { first->run(); });
    return std::unique_ptr<ActionHost>(new ActionHost(std::move(impl)));
}

ActionHost::~ActionHost() {
    impl_->stop.store(true);
    // The first thread starts the others: it is stopped first.
    for (auto& s : impl_->shards) {
        s->signal();
        if (s->thread.joinable()) s->thread.join();
    }
    impl_->shards.clear();
    ::close(impl_->listen_fd);
    ::unlink(impl_->options.socket_path.c_str());
}

void ActionHost::Impl::gather_locked() {
    for (auto& shard : shards) {
        Shard::Inbox got;
        {
            std::lock_guard lock(shard->inbox_m);
            if (shard->inbox.empty()) continue;
            std::swap(got, shard->inbox);
        }
        // In the order the thread queued them: a client's requests, then whether it lags, then
        // its leaving, which takes back what it still had queued.
        for (auto& r : got.requests) queues[r.client].push_back(std::move(r));
        for (auto [id, lag] : got.lagging) {
            if (lag) {
                lagging.insert(id);
            } else {
                lagging.erase(id);
            }
        }
        for (uint64_t id : got.gone) {
            queues.erase(id);
            lagging.erase(id);
        }
    }
}

std::vector<HostRequest> ActionHost::take(size_t max) {
    std::vector<HostRequest> out;
    std::lock_guard lock(impl_->ui_m);
    impl_->gather_locked();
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
    auto batches = impl_->batches();
    batches[impl_->shard_of(request.client)].add(request.client, request.serial, line_of(answer));
    impl_->post(std::move(batches));
}

void ActionHost::answer_all(std::vector<std::pair<HostRequest, Json>> answers) {
    if (answers.empty()) return;
    auto batches = impl_->batches();
    // A crowd's answers after one save are mostly the same few: each is encoded once.
    constexpr size_t kKept = 8;
    std::vector<std::pair<const Json*, std::string>> encoded;
    for (auto& [request, answer] : answers) {
        auto& batch = batches[impl_->shard_of(request.client)];
        if (answer.contains("id")) {
            // An answer that names an "id" of its own has it replaced by the request's.
            if (auto id = request.body.find("id"); id != request.body.end()) answer["id"] = *id;
            batch.add(request.client, request.serial, line_of(answer));
            continue;
        }
        auto same = std::find_if(encoded.begin(), encoded.end(),
                                 [&](const auto& e) { return written_alike(*e.first, answer); });
        if (same == encoded.end()) {
            if (encoded.size() == kKept) encoded.erase(encoded.begin());
            encoded.emplace_back(&answer, answer_text(answer));
            same = std::prev(encoded.end());
        }
        batch.add_answer(request, same->second);
    }
    impl_->post(std::move(batches));
}

void ActionHost::answer_prepared(const HostRequest& request, std::string_view text) {
    auto batches = impl_->batches();
    batches[impl_->shard_of(request.client)].add_answer(request, text);
    impl_->post(std::move(batches));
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
    std::lock_guard lock(impl_->ui_m);
    impl_->gather_locked();
    size_t n = 0;
    for (const auto& [id, q] : impl_->queues) n += q.size();
    return n;
}
size_t ActionHost::buffered_bytes() const { return impl_->held_total.load(); }
uint64_t ActionHost::dropped_clients() const { return impl_->dropped.load(); }
uint64_t ActionHost::refused_peers() const { return impl_->refused.load(); }
uint64_t ActionHost::turned_away() const { return impl_->turned_away.load(); }
uint64_t ActionHost::answered_here() const { return impl_->answered_here.load(); }
size_t ActionHost::io_threads_running() const { return impl_->running.load(); }

}  // namespace vyrn_actions::host
