// A blocking client of the action host: one connection, one line out, one line back.
#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "records/records.h"
#include "vyrn_actions/host.h"

namespace vyrn_actions::host {

namespace {

// Answers can be large (the whole tree), but never unbounded.
constexpr size_t kMaxAnswerBytes = size_t{64} << 20;

// Rounded up, so a wait never ends before the deadline.
int remaining_ms(std::chrono::steady_clock::time_point deadline) {
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // poll takes a negative time-out as no limit, so a passed deadline gives 0. With 0.3 ms left
    // the result is 1.
    return left.count() < 0 ? 0 : int(left.count());
}

}  // namespace

std::expected<ActionClient, std::string> ActionClient::connect(
    const std::filesystem::path& socket_path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (socket_path.native().size() >= sizeof(addr.sun_path)) {
        return std::unexpected(fmt::format("socket path {} is too long", socket_path.string()));
    }
    std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.native().size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::unexpected(fmt::format("cannot create a socket: {}", std::strerror(errno)));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        // The text is built before close, which may change errno.
        auto e = fmt::format("cannot reach the settings at {}: {} (is the program running?)",
                             socket_path.string(), std::strerror(errno));
        ::close(fd);
        return std::unexpected(e);
    }
    return ActionClient(fd);
}

ActionClient::ActionClient(ActionClient&& o) noexcept
    : fd_(o.fd_),
      receive_timeout_ms_(o.receive_timeout_ms_),
      buffer_(std::move(o.buffer_)),
      scanned_(o.scanned_) {
    // Leaves the source without a descriptor, so its destructor closes nothing and its calls
    // answer "not connected".
    o.fd_ = -1;
}

ActionClient& ActionClient::operator=(ActionClient&& o) noexcept {
    // Assigning to itself would otherwise close the descriptor it is about to keep.
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = o.fd_;
        receive_timeout_ms_ = o.receive_timeout_ms_;
        buffer_ = std::move(o.buffer_);
        scanned_ = o.scanned_;
        o.fd_ = -1;
    }
    return *this;
}

ActionClient::~ActionClient() {
    if (fd_ >= 0) ::close(fd_);
}

// The line must hold no newline of its own, since the host would take it as two requests.
std::expected<void, std::string> ActionClient::send_line(std::string_view line, int timeout_ms) {
    std::string data;
    data.reserve(line.size() + 1);
    data += line;
    data.push_back('\n');
    return send_all(data, timeout_ms);
}

// One deadline covers all the partial sends. After a failure part of the data may be out already,
// so a further request on this connection could be glued to the unfinished line.
std::expected<void, std::string> ActionClient::send_all(std::string_view data, int timeout_ms) {
    if (fd_ < 0) return std::unexpected("not connected");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    size_t sent = 0;
    while (sent < data.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE; MSG_DONTWAIT makes
        // a full socket return at once, so poll can bound the wait.
        ssize_t w =
            ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w > 0) {
            sent += size_t(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd_, POLLOUT, 0};
            int left = remaining_ms(deadline);
            if (left == 0 || ::poll(&p, 1, left) <= 0)
                return std::unexpected("timed out sending the request");
            continue;
        }
        return std::unexpected(
            fmt::format("the settings closed the connection: {}", std::strerror(errno)));
    }
    return {};
}

// Splits the time into seconds and microseconds: 1500 gives 1 and 500000. Zero would mean no
// time-out to the socket, so read_answer calls this only for positive values. The value is
// remembered only once the socket has accepted it.
bool ActionClient::wait_timeout(int timeout_ms) {
    if (timeout_ms == receive_timeout_ms_) return true;
    timeval tv{};
    tv.tv_sec = timeout_ms / 1000;
    tv.tv_usec = (timeout_ms % 1000) * 1000;
    if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) != 0) return false;
    receive_timeout_ms_ = timeout_ms;
    return true;
}

// Returns one line per call and keeps whatever came after it in buffer_ for the next. With a
// time-out of 0 it takes only what has already arrived.
std::expected<Json, std::string> ActionClient::read_answer(int timeout_ms) {
    if (fd_ < 0) return std::unexpected("not connected");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // The first wait is one blocking read bounded by the socket's receive time-out (set again
    // only when the caller's time-out changes); a line that comes in pieces is waited for with
    // poll, so the whole answer keeps to the deadline.
    bool first = timeout_ms > 0;
    for (;;) {
        if (auto nl = buffer_.find('\n', scanned_); nl != std::string::npos) {
            auto j = records::parse_value<Json>(
                std::string_view(buffer_).substr(0, nl),
                {.max_depth = records::kLimits.max_depth, .max_bytes = kMaxAnswerBytes});
            // Removed before the result is checked, so an unreadable answer is not met again. What
            // remains has not been searched, hence scanned_ goes back to 0.
            buffer_.erase(0, nl + 1);
            scanned_ = 0;
            if (!j || !j->is_object())
                return std::unexpected("the settings sent an unreadable answer");
            return std::move(*j);
        }
        // There is no newline up to here, so the next search starts at the new bytes and a long
        // answer is not scanned from the front for every piece.
        scanned_ = buffer_.size();
        if (buffer_.size() > kMaxAnswerBytes) return std::unexpected("the answer is too large");
        char buf[65536];
        ssize_t r = -1;
        if (first && wait_timeout(timeout_ms)) {
            first = false;
            r = ::recv(fd_, buf, sizeof(buf), 0);
            if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return std::unexpected("timed out waiting for the answer");
        } else {
            first = false;
            r = ::recv(fd_, buf, sizeof(buf), MSG_DONTWAIT);
            if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                pollfd p{fd_, POLLIN, 0};
                int n = ::poll(&p, 1, remaining_ms(deadline));
                // A signal is not a time-out; the next turn computes the time left afresh.
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return std::unexpected("timed out waiting for the answer");
                continue;
            }
        }
        // An interrupted read matches none of the three branches and loops. As first is cleared by
        // then, the rest of the wait uses poll and keeps the original deadline.
        if (r > 0) {
            buffer_.append(buf, size_t(r));
        } else if (r == 0) {
            return std::unexpected("the settings closed the connection without answering");
        } else if (errno != EINTR) {
            return std::unexpected(
                fmt::format("reading the answer failed: {}", std::strerror(errno)));
        }
    }
}

// Sending and receiving each get the full time-out, so 5000 may take about ten seconds in all.
std::expected<Json, std::string> ActionClient::call_raw(std::string_view line, int timeout_ms) {
    if (auto s = send_line(line, timeout_ms); !s) {
        // A host that turned this connection away ("busy") closed it after its one answer:
        // that answer says more than the failed send.
        if (auto said = read_answer(0)) return said;
        return std::unexpected(s.error());
    }
    return read_answer(timeout_ms);
}

std::expected<Json, std::string> ActionClient::call(const Json& request, int timeout_ms) {
    // Dumping escapes newlines inside strings, so the request stays one line; bytes that are not
    // valid UTF-8 are replaced instead of making it throw.
    std::string line = request.dump(-1, ' ', false, Json::error_handler_t::replace);
    line.push_back('\n');
    if (auto s = send_all(line, timeout_ms); !s) {
        if (auto said = read_answer(0)) return said;
        return std::unexpected(s.error());
    }
    return read_answer(timeout_ms);
}

}  // namespace vyrn_actions::host
