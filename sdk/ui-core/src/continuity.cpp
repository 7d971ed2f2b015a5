// The Wi-Fi continuity client: one JSON line out, one JSON line back, over a Unix socket of the
// same user.

#include "vyrn_ui/continuity.h"

#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "vyrn_ui/widget/text_input.h"

namespace vyrn_ui::collaboration::broker {

namespace {

using Json = nlohmann::json;

// A reply longer than this is not the service's.
constexpr std::size_t kMaxReply = 64 * 1024;
// Limit for each single send or recv, not for the whole exchange.
constexpr int kTimeoutSeconds = 5;

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// Owns the socket so that it is closed on each return path of the exchange; a negative value means
// there is nothing to close.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Joins one lambda per request type into a single callable for std::visit. A request type without
// a matching lambda fails to compile instead of being skipped at run time.
template <class... F>
struct overloaded : F... {
    using F::operator()...;
};

}  // namespace

// The old text is wiped before the assignment, since assigning may free its buffer with the
// characters still in it. Without the self check, assigning an object to itself would wipe the
// text it is about to copy.
WipedText& WipedText::operator=(const WipedText& o) {
    if (this != &o) {
        widget::secure_wipe(text);
        text = o.text;
    }
    return *this;
}

WipedText::~WipedText() { widget::secure_wipe(text); }

// An unset or empty XDG_RUNTIME_DIR gives an empty path, which wifi_continuity_command_at reports
// as a service that is not running.
std::filesystem::path continuity_socket_path() {
    const char* run = std::getenv("XDG_RUNTIME_DIR");
    if (!run || !*run) return {};
    return std::filesystem::path(run) / "vyrn" / "continuity.sock";
}

// The result has no line end, and for a Share it holds the password in plain form, so the caller
// has to wipe it after use.
std::string encode_request(const ContinuityRequest& request) {
    Json j = std::visit(
        overloaded{
            [](const Lookup& r) {
                return Json{{"request", "lookup"}, {"name", r.name}, {"kind", r.kind}};
            },
            [](const Share& r) {
                return Json{{"request", "share"},
                            {"name", r.name},
                            {"password", r.password.text},
                            {"kind", r.kind}};
            },
            [](const ShareProfile& r) {
                return Json{{"request", "share_profile"}, {"connection_id", r.connection_id}};
            },
        },
        request);
    // Bytes that are not valid UTF-8 are replaced in the output; the default handler would throw
    // on them.
    std::string out = j.dump(-1, ' ', false, Json::error_handler_t::replace);
    // The JSON tree holds its own copy of the password, which is wiped here once the text has been
    // produced.
    if (auto* pw = j.contains("password") ? &j["password"] : nullptr)
        widget::secure_wipe(pw->get_ref<std::string&>());
    return out;
}

// Anything that does not fit becomes Invalid: broken JSON, a non-object, an unknown kind, or a
// known kind whose field is missing or not a string. Parsing is asked not to throw.
ContinuityReply decode_reply(std::string_view line) {
    Json j = Json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return reply::Invalid{};
    // The pointer leads into the JSON tree, so it is usable only while j lives and the entry is
    // unchanged.
    auto text = [&](const char* key) -> const std::string* {
        auto it = j.find(key);
        if (it == j.end() || !it->is_string()) return nullptr;
        return &it->get_ref<const std::string&>();
    };
    const std::string* kind = text("reply");
    if (!kind) return reply::Invalid{};
    ContinuityReply out = reply::Invalid{};
    if (*kind == "password") {
        // An empty password counts as no password and leaves the reply Invalid.
        if (const auto* p = text("password"); p && !p->empty())
            out = reply::Password{WipedText(*p)};
        // Must come after the copy above, because p points at the very string wiped here. It also
        // runs when the reply was not accepted.
        if (auto it = j.find("password"); it != j.end() && it->is_string())
            widget::secure_wipe(it->get_ref<std::string&>());
    } else if (*kind == "not_found") {
        out = reply::NotFound{};
    } else if (*kind == "sealed") {
        if (const auto* n = text("name")) out = reply::Sealed{*n};
    } else if (*kind == "error") {
        if (const auto* m = text("message")) out = reply::Error{*m};
    }
    return out;
}

std::expected<ContinuityReply, std::string> wifi_continuity_command_at(
    const std::filesystem::path& socket, const ContinuityRequest& request) {
    sockaddr_un addr{};
    const std::string path = socket.string();
    // The path must leave room for its terminating zero: with a sun_path of 108 bytes, 107
    // characters fit and 108 are refused.
    if (path.empty() || path.size() >= sizeof(addr.sun_path)) return fail(kServiceNotRunning);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);

    // The close-on-exec flag keeps a program started meanwhile from inheriting the connection.
    Fd s{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (s.fd < 0) return fail(fmt::format("cannot open a socket ({})", std::strerror(errno)));
    timeval tv{kTimeoutSeconds, 0};
    ::setsockopt(s.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    ::setsockopt(s.fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    if (::connect(s.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0)
        return fail(kServiceNotRunning);
    // A password goes only to a service of this user.
    ucred peer{};
    socklen_t len = sizeof(peer);
    // Checked before the request is even encoded, so on a mismatch no password has been written.
    if (::getsockopt(s.fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::getuid())
        return fail("the continuity socket belongs to another user");

    std::string line = encode_request(request);
    line.push_back('\n');
    std::size_t sent = 0;
    while (sent < line.size()) {
        // Without MSG_NOSIGNAL a service that hangs up early would raise SIGPIPE, which by default
        // ends the process. A send may take only part of the line, hence the running offset.
        ssize_t n = ::send(s.fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            widget::secure_wipe(line);
            return fail("the continuity service did not take the request");
        }
        sent += static_cast<std::size_t>(n);
    }
    widget::secure_wipe(line);

    std::string in;
    char buf[4096];
    for (;;) {
        // The search comes before the size check, so a line that is already complete is accepted.
        // Whatever follows the first line end is dropped.
        if (auto nl = in.find('\n'); nl != std::string::npos) {
            in.resize(nl);
            break;
        }
        if (in.size() > kMaxReply) {
            widget::secure_wipe(in);
            return reply::Invalid{};
        }
        ssize_t n = ::recv(s.fd, buf, sizeof(buf), 0);
        if (n < 0 && errno == EINTR) continue;
        // A receive timeout arrives here as an error, and so does any other failure except an
        // interrupted call.
        if (n < 0) {
            widget::secure_wipe(in);
            return fail("the continuity service did not answer in time");
        }
        // The service may close without a final line end; what has arrived by then is decoded as
        // the reply.
        if (n == 0) break;
        in.append(buf, static_cast<std::size_t>(n));
    }
    ::explicit_bzero(buf, sizeof(buf));
    if (in.empty()) return fail("the continuity service closed the connection without a reply");
    ContinuityReply r = decode_reply(in);
    widget::secure_wipe(in);
    return r;
}

std::expected<ContinuityReply, std::string> wifi_continuity_command(
    const ContinuityRequest& request) {
    return wifi_continuity_command_at(continuity_socket_path(), request);
}

}  // namespace vyrn_ui::collaboration::broker
