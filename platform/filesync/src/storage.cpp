/*
 * Asks a local service over a Unix socket which synced files could give back space, and tells it
 * which ones to evict. A connected client carries one request: snapshot() and evict() each build a
 * JSON line, pass it to exchange(), have parse_reply() check the "ok" flag, and then copy the
 * typed fields out. exchange() gives up the descriptor before it sends, so a second call on the
 * same client fails and the caller has to connect again. Failures come back as a StorageError
 * whose kind separates a service that is absent, a broken connection, a bad answer and a refusal.
 */
#include "filesync/storage.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

namespace filesync::storage {
namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

namespace {

// 16 shifted left by 20 bits is 16,777,216 bytes. It bounds what exchange() gathers while no
// newline has come, so an endless line cannot fill memory.
constexpr size_t kMaxReplyBytes = 16u << 20;

std::unexpected<StorageError> err(StorageError::Kind kind, std::string message) {
    return std::unexpected(StorageError{kind, std::move(message)});
}

std::unexpected<StorageError> protocol(std::string what) {
    return err(StorageError::Kind::Protocol, "sync storage service sent " + std::move(what));
}

// Time left for poll(), never below 0, because poll() takes a negative timeout as "wait forever".
// Part milliseconds are cut off: with 0.7 ms left this gives 0 and poll() only looks once.
int remaining_ms(Clock::time_point deadline) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// Reads a count and leaves `out` alone on failure. The parser stores 4096 as unsigned, but -1 as
// signed and 1.5 as a float, so both of those are turned down here instead of being converted to a
// wrong number.
bool u64(const json& obj, const char* key, std::uint64_t& out) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_number_unsigned()) return false;
    out = it->get<std::uint64_t>();
    return true;
}

}  // namespace

fs::path socket_path() {
    const char* env = std::getenv("VYRN_FS_STORAGE_SOCK");
    // A variable that is set but empty counts as unset.
    return (env && *env) ? fs::path(env) : fs::path(kDefaultSocketPath);
}

std::expected<StorageClient, StorageError> StorageClient::connect(const fs::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string p = path.string();
    // sun_path has to hold the terminating zero too, so a path as long as the array is already
    // refused. With the 108 bytes Linux has, 107 characters is the longest that passes.
    if (p.empty() || p.size() >= sizeof(addr.sun_path))
        return err(StorageError::Kind::Connection, "sync storage socket path is too long: " + p);
    std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return err(StorageError::Kind::Connection, std::string("socket: ") + std::strerror(errno));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        // Kept before close(), which may overwrite errno.
        int e = errno;
        ::close(fd);
        // ENOENT means there is no socket file; ECONNREFUSED means the file is there but nobody
        // listens on it. Both are reported as a service that is not running, apart from other
        // connection errors.
        if (e == ENOENT || e == ECONNREFUSED)
            return err(StorageError::Kind::NotRunning, kNotRunning);
        return err(
            StorageError::Kind::Connection,
            "could not connect to the sync storage service: " + std::string(std::strerror(e)));
    }
    // Only a service of this user or of the system may answer.
    ucred cred{};
    socklen_t len = sizeof(cred);
    // The result of the call has to be tested before the uid: `cred` starts zeroed, and uid 0 is
    // root, so a failed call would otherwise pass as a system service.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
        (cred.uid != 0 && cred.uid != ::getuid())) {
        ::close(fd);
        return err(StorageError::Kind::Connection,
                   "sync storage socket is owned by another user; refusing to use it");
    }
    return StorageClient(fd);
}

StorageClient::StorageClient(int fd, std::chrono::milliseconds timeout)
    : fd_(fd), timeout_(timeout) {}

StorageClient::StorageClient(StorageClient&& other) noexcept
    : fd_(other.fd_), timeout_(other.timeout_) {
    // -1 marks a client that owns no descriptor. Without it both destructors would close the same
    // number, which might by then belong to something else.
    other.fd_ = -1;
}

StorageClient& StorageClient::operator=(StorageClient&& other) noexcept {
    if (this != &other) {
        // The descriptor held so far is closed first, or it would leak. The self-assignment test
        // above keeps this from closing the one about to be taken over.
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        timeout_ = other.timeout_;
        other.fd_ = -1;
    }
    return *this;
}

StorageClient::~StorageClient() {
    if (fd_ >= 0) ::close(fd_);
}

// Sends one line and returns the answer line without its newline. The client is used up even when
// this fails, since the descriptor moves to a local closer that closes it on each way out.
std::expected<std::string, StorageError> StorageClient::exchange(const std::string& request_line) {
    if (fd_ < 0)
        return err(StorageError::Kind::Connection, "sync storage connection was already used");
    int fd = fd_;
    fd_ = -1;  // one request per connection
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // Fixed once, so the waits for sending and receiving share one time allowance and a service
    // that trickles bytes does not renew it.
    const auto deadline = Clock::now() + timeout_;
    auto wait = [&](short events) -> std::expected<void, StorageError> {
        for (;;) {
            pollfd p{fd, events, 0};
            int r = ::poll(&p, 1, remaining_ms(deadline));
            // Also true for a hangup or socket error. The send() or recv() that follows then
            // reports what happened.
            if (r > 0) return {};
            if (r == 0)
                return err(StorageError::Kind::Connection,
                           "sync storage service did not answer in time");
            // After a signal the loop polls again with the time that is left, not the full
            // timeout.
            if (errno != EINTR)
                return err(StorageError::Kind::Connection,
                           std::string("poll: ") + std::strerror(errno));
        }
    };
    // The newline ends the request. dump() without indentation writes none itself and escapes
    // those inside strings, so a path holding a newline still travels as one line.
    std::string out = request_line + "\n";
    size_t sent = 0;
    while (sent < out.size()) {
        if (auto w = wait(POLLOUT); !w) return std::unexpected(w.error());
        // send() may take only part of the data, so the loop goes on from `sent`. MSG_NOSIGNAL
        // turns a closed peer into an EPIPE error instead of a SIGPIPE that could end the process.
        ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return err(
                StorageError::Kind::Connection,
                "could not send to the sync storage service: " + std::string(std::strerror(errno)));
        }
        sent += static_cast<size_t>(n);
    }
    std::string reply;
    char buf[8192];
    for (;;) {
        auto nl = reply.find('\n');
        if (nl != std::string::npos) {
            // Whatever followed the newline in the same read is dropped.
            reply.resize(nl);
            return reply;
        }
        if (reply.size() > kMaxReplyBytes) return protocol("an answer larger than 16 MiB");
        if (auto w = wait(POLLIN); !w) return std::unexpected(w.error());
        ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return err(StorageError::Kind::Connection,
                       "could not read from the sync storage service: " +
                           std::string(std::strerror(errno)));
        }
        if (n == 0) {
            // End of stream with nothing read is a connection failure, not an empty answer.
            if (reply.empty())
                return err(StorageError::Kind::Connection,
                           "sync storage service closed the connection");
            return reply;  // a last line without its newline still counts
        }
        reply.append(buf, static_cast<size_t>(n));
    }
}

namespace {

std::expected<json, StorageError> parse_reply(const std::string& line) {
    // The `false` turns exceptions off: bad JSON gives a discarded value, which is tested next.
    json j = json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return protocol("an answer that is not a JSON object");
    auto ok = j.find("ok");
    if (ok == j.end() || !ok->is_boolean()) return protocol("an answer without \"ok\"");
    if (!ok->get<bool>()) {
        auto e = j.find("error");
        // A refusal without a usable text still gets a message.
        std::string text =
            (e != j.end() && e->is_string()) ? e->get<std::string>() : "request refused";
        return err(StorageError::Kind::Service, std::move(text));
    }
    return j;
}

}  // namespace

std::expected<StorageSnapshot, StorageError> StorageClient::snapshot() {
    auto line = exchange(json{{"op", "snapshot"}}.dump());
    if (!line) return std::unexpected(line.error());
    auto j = parse_reply(*line);
    if (!j) return std::unexpected(j.error());
    StorageSnapshot s;
    auto online = j->find("online");
    if (online == j->end() || !online->is_boolean())
        return protocol("a snapshot without \"online\"");
    s.online = online->get<bool>();
    auto files = j->find("files");
    if (files == j->end() || !files->is_array()) return protocol("a snapshot without \"files\"");
    // One bad entry fails the whole snapshot, so a caller does not get a partial list. contains()
    // comes before f["path"] because indexing a const object needs the key to exist.
    for (const auto& f : *files) {
        SyncedFileState st;
        if (!f.is_object() || !f.contains("path") || !f["path"].is_string() ||
            !u64(f, "reclaimable", st.reclaimable))
            return protocol("a malformed file entry");
        st.path = f["path"].get<std::string>();
        s.files.push_back(std::move(st));
    }
    auto sums = j->find("summaries");
    // Summaries may be left out, which gives an empty list; when present they must be an array
    // with all four counts in each element.
    if (sums != j->end()) {
        if (!sums->is_array()) return protocol("malformed summaries");
        for (const auto& m : *sums) {
            StorageSummary sum;
            if (!m.is_object() || !u64(m, "total", sum.total) ||
                !u64(m, "on_this_device", sum.on_this_device) ||
                !u64(m, "only_on_other_devices", sum.only_on_other_devices) ||
                !u64(m, "safe_to_free", sum.safe_to_free))
                return protocol("a malformed summary");
            s.summaries.push_back(sum);
        }
    }
    return s;
}

std::expected<EvictionReport, StorageError> StorageClient::evict(
    const std::vector<EvictionSelection>& selection) {
    json req{{"op", "evict"}, {"files", json::array()}};
    for (const auto& s : selection) req["files"].push_back(s.path);
    std::string text;
    // dump() throws on a string that is not UTF-8, which a file name can be. It runs before
    // exchange(), so this failure leaves the connection unused.
    try {
        text = req.dump();
    } catch (const json::exception&) {
        return err(StorageError::Kind::Protocol, "a selected path is not valid UTF-8");
    }
    auto line = exchange(text);
    if (!line) return std::unexpected(line.error());
    auto j = parse_reply(*line);
    if (!j) return std::unexpected(j.error());
    EvictionReport r;
    if (!u64(*j, "freed_bytes", r.freed_bytes) || !u64(*j, "freed_files", r.freed_files) ||
        !u64(*j, "queued_files", r.queued_files))
        return protocol("a malformed eviction report");
    return r;
}

}  // namespace filesync::storage
