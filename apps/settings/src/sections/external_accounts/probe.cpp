// The account probe. The IMAP check speaks the protocol itself over a non-blocking socket on
// the calling worker, each step with its own deadline; the WebDAV check goes through dav/.
#include "sections/external_accounts/probe.h"

#include <fcntl.h>
#include <netdb.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "dav/dav.hpp"
#include "settings/panes/worker.h"
#include "settings/prefs/utility.h"
#include "vyrn_net/url.hpp"

namespace settings::sections::external_accounts {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kSignedIn = "IMAP sign-in succeeded";
constexpr std::string_view kImapTimeout = "IMAP server did not answer before the timeout";
constexpr std::string_view kImapClosed = "IMAP server closed the connection unexpectedly";
constexpr std::string_view kControlCharacters = "login contains unsupported control characters";
// Server lines longer than this are not IMAP we want to read (a greeting or a LOGIN answer is
// a few hundred bytes).
constexpr std::size_t kMaxLine = 64 * 1024;

// The pointer refers into `account.config`, so it is valid only while that account lives
// unchanged. A config that is not a JSON object counts as having no members.
const records::json* config_member(const accounts::Account& account, const char* key) {
    if (!account.config.is_object()) return nullptr;
    auto it = account.config.find(key);
    return it == account.config.end() ? nullptr : &*it;
}

// A member of another JSON type is treated like a missing one, so callers handle a single kind of
// absence. An empty string still counts as present.
std::optional<std::string> config_text(const accounts::Account& account, const char* key) {
    const records::json* v = config_member(account, key);
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

// An unusable port falls back to 993 instead of failing the check: 143 and 143.0 give 143, while
// 70000, -1, 143.5 and the string "143" all give 993.
std::uint16_t config_port(const accounts::Account& account) {
    const records::json* v = config_member(account, "imap_port");
    if (v == nullptr) return 993;
    if (v->is_number_unsigned())
        return v->get<std::uint64_t>() <= 65535
                   ? static_cast<std::uint16_t>(v->get<std::uint64_t>())
                   : 993;
    if (v->is_number_integer()) {
        const std::int64_t n = v->get<std::int64_t>();
        return n >= 0 && n <= 65535 ? static_cast<std::uint16_t>(n) : 993;
    }
    if (v->is_number_float()) {
        double d = v->get<double>();
        // The range test must come first, because converting an out-of-range double to an integer
        // is undefined; NaN already fails `d >= 0`. The round trip then rejects fractions: 143.5
        // truncates to 143, which differs, so the default is used.
        if (d >= 0 && d <= 65535 && d == static_cast<double>(static_cast<std::uint32_t>(d)))
            return static_cast<std::uint16_t>(d);
    }
    return 993;
}

// Below U+0020, U+007F, or U+0080 to U+009F (in UTF-8, 0xC2 followed by 0x80 to 0x9F).
bool has_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Where plain char is signed, bytes from 0x80 up would be negative and pass for values
        // below 0x20, so every non-ASCII letter would be refused without this cast.
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) return true;
        // Only the second byte separates a control from a printable character: 0xC2 0x85 is
        // refused, 0xC2 0xA0 passes.
        if (c == 0xC2 && i + 1 < text.size()) {
            auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

// ---- Sockets with deadlines --------------------------------------------------------------

enum class Wait { Ready, Timeout, Error };

Wait wait_for(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        // Rounding up keeps a remainder below one millisecond from becoming zero: 0.4 ms left
        // polls for 1 ms instead of reporting a timeout early. The time left is worked out again
        // on each pass, so interrupted polls do not extend the deadline.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return Wait::Timeout;
        pollfd p{fd, events, 0};
        // The cap keeps the count within poll's int argument; a longer wait simply takes several
        // rounds.
        int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
        if (n > 0) return Wait::Ready;  // errors and hang-ups show in the next call
        if (n == 0) continue;           // the loop re-checks the deadline
        if (errno != EINTR) return Wait::Error;
    }
}

// Sole owner of a descriptor, with -1 meaning none. A moved-from socket holds -1, so the
// descriptor is closed once.
struct Socket {
    int fd = -1;
    explicit Socket(int f = -1) : fd(f) {}
    Socket(Socket&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
    Socket& operator=(Socket&& o) noexcept {
        // The swap hands the old descriptor to `o`, whose destructor closes it.
        std::swap(fd, o.fd);
        return *this;
    }
    ~Socket() {
        if (fd >= 0) ::close(fd);
    }
};

// getaddrinfo cannot be bounded, so it runs on a worker that the check stops waiting for at the
// deadline; the worker finishes alone and frees what it got.
std::expected<std::vector<std::vector<unsigned char>>, std::string> resolve(
    const std::string& host, std::uint16_t port, Clock::time_point deadline) {
    using Resolved = std::expected<std::vector<std::vector<unsigned char>>, std::string>;
    // The worker can outlive this call after a timeout, so it captures copies of the host and port
    // and no references.
    auto resolution = settings::panes::Worker<Resolved>::start(
        [host, port]() -> Resolved {
            addrinfo hints{};
            hints.ai_family = AF_UNSPEC;
            hints.ai_socktype = SOCK_STREAM;
            hints.ai_flags = AI_NUMERICSERV;
            addrinfo* list = nullptr;
            int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
            std::vector<std::vector<unsigned char>> found;
            for (addrinfo* a = rc == 0 ? list : nullptr; a != nullptr; a = a->ai_next) {
                // Each address is kept as raw sockaddr bytes, which serves IPv4 and IPv6 alike and
                // lets the list be freed before the result is returned.
                auto* bytes = reinterpret_cast<const unsigned char*>(a->ai_addr);
                found.emplace_back(bytes, bytes + a->ai_addrlen);
            }
            if (list != nullptr) ::freeaddrinfo(list);
            if (rc != 0) return std::unexpected("server name could not be resolved");
            if (found.empty()) return std::unexpected("server name returned no address");
            return found;
        },
        [](const char*) -> Resolved {
            return std::unexpected("server name could not be resolved");
        });
    if (!resolution.wait_until(deadline))
        return std::unexpected("server name resolution timed out");
    return resolution.take();
}

// Tries the addresses in order, all within one deadline; the first that connects wins.
std::expected<Socket, std::string> connect_any(
    const std::vector<std::vector<unsigned char>>& addresses, const std::string& host,
    std::uint16_t port, Clock::time_point deadline) {
    // Holds the latest failure only, so the final message describes the last address tried. It
    // stays empty when there was no attempt, and the message then says the connection timed out.
    std::optional<std::string> reason;
    for (const auto& address : addresses) {
        if (Clock::now() >= deadline) break;
        const auto* sa = reinterpret_cast<const sockaddr*>(address.data());
        Socket s(::socket(sa->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (s.fd < 0) {
            reason = std::system_category().message(errno);
            continue;
        }
        // A non-blocking connect normally reports EINPROGRESS and finishes in the background. An
        // immediate success is returned as it is; any other error moves on to the next address,
        // and `s` closes its descriptor on the way.
        if (::connect(s.fd, sa, static_cast<socklen_t>(address.size())) == 0) return s;
        if (errno != EINPROGRESS) {
            reason = std::system_category().message(errno);
            continue;
        }
        // All addresses share the deadline, so one that never answers can use up the time of those
        // after it; the check at the top of the loop then ends the search.
        Wait w = wait_for(s.fd, POLLOUT, deadline);
        if (w == Wait::Timeout) {
            reason = "connection timed out";
            continue;
        }
        // Writability only says that the attempt has ended. SO_ERROR tells how: 0 means connected,
        // any other value is the errno of the failed connect.
        int err = 0;
        socklen_t len = sizeof err;
        if (w == Wait::Error || ::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
            err = errno;
        if (err == 0) return s;
        reason = std::system_category().message(err);
    }
    return std::unexpected("could not reach " + host + ":" + std::to_string(port) + ": " +
                           reason.value_or("connection timed out"));
}

// A socket BIO that writes with MSG_NOSIGNAL: a server that hangs up must not raise SIGPIPE in
// the whole application.
int nosig_write(BIO* bio, const char* data, int len) {
    // The BIO's data pointer carries the descriptor number itself, stored by `attach`, and must
    // not be dereferenced.
    int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
    BIO_clear_retry_flags(bio);
    ssize_t n = ::send(fd, data, static_cast<std::size_t>(len), MSG_NOSIGNAL);
    // The retry flag is what makes SSL_get_error report WANT_WRITE, on which `drive` polls and
    // calls again. Without it a full send buffer would look like a broken connection.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        BIO_set_retry_write(bio);
    return static_cast<int>(n);
}
int nosig_read(BIO* bio, char* data, int len) {
    int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
    BIO_clear_retry_flags(bio);
    ssize_t n = ::recv(fd, data, static_cast<std::size_t>(len), 0);
    // An orderly close makes recv return 0 with no retry flag set, so `drive` ends with Closed
    // instead of waiting for more data.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        BIO_set_retry_read(bio);
    return static_cast<int>(n);
}
// OpenSSL flushes the BIO during the handshake and takes a result of 0 or less as failure. Nothing
// is buffered here, so a flush succeeds at once; other commands are answered with 0.
long nosig_ctrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }
int nosig_create(BIO* bio) {
    // OpenSSL refuses to read or write through a BIO that is not marked as initialised.
    BIO_set_init(bio, 1);
    return 1;
}

// The method table is built once, on first use, and kept for the life of the process;
// initialisation of a static local is thread-safe, so concurrent probes may share it. A failed
// allocation yields null, which `attach` turns into false.
const BIO_METHOD* nosig_method() {
    static const BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "imap socket");
        if (m == nullptr) return static_cast<BIO_METHOD*>(nullptr);
        BIO_meth_set_write(m, nosig_write);
        BIO_meth_set_read(m, nosig_read);
        BIO_meth_set_ctrl(m, nosig_ctrl);
        BIO_meth_set_create(m, nosig_create);
        return m;
    }();
    return method;
}

// Closed stands for every failure other than a timeout, including TLS errors and oversized input.
enum class Io { Ok, Timeout, Closed };

// One TLS connection to the IMAP server, read line by line.
class ImapConnection {
  public:
    // Takes over both the socket and the TLS session. `attach` must succeed before `handshake`,
    // and the handshake must finish before anything is read or written.
    ImapConnection(Socket socket, std::unique_ptr<SSL, void (*)(SSL*)> ssl)
        : socket_(std::move(socket)), ssl_(std::move(ssl)) {}
    // OpenSSL's error queue belongs to the thread, so entries left here could be seen by later TLS
    // work on the same worker.
    ~ImapConnection() { ERR_clear_error(); }

    // False when the connection object cannot be wired to the socket.
    bool attach() {
        const BIO_METHOD* method = nosig_method();
        BIO* bio = method != nullptr ? BIO_new(method) : nullptr;
        if (bio == nullptr) return false;
        BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(socket_.fd)));
        // The session now owns the BIO, used for both directions, and frees it with itself. The
        // BIO does not own the descriptor; `socket_` closes that.
        SSL_set_bio(ssl_.get(), bio, bio);
        return true;
    }

    // Timeout, or Closed for any failure of the handshake (the peer's certificate included).
    Io handshake(Clock::time_point deadline) {
        return drive(deadline, [&] { return SSL_connect(ssl_.get()); });
    }

    // `data` moves forward only after a successful write. A write that has to be retried must be
    // repeated with the same buffer, and the lambda does so because `data` is unchanged between
    // the tries of one `drive` call.
    Io write_all(std::string_view data, Clock::time_point deadline) {
        while (!data.empty()) {
            int n = 0;
            Io r = drive(deadline, [&] {
                n = SSL_write(ssl_.get(), data.data(), static_cast<int>(data.size()));
                return n;
            });
            if (r != Io::Ok) return r;
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return Io::Ok;
    }

    // One response line without its line end, with any literal ("{n}" at the end of a line and
    // the n bytes after it) folded in.
    Io read_response(std::string& out, Clock::time_point deadline) {
        out.clear();
        for (;;) {
            std::string line;
            if (Io r = read_line(line, deadline); r != Io::Ok) return r;
            out += line;
            // Only the newest line is examined, not all of `out`. For "a1 OK {5}", then "hello"
            // and " done", the loop takes five bytes, reads on and yields "a1 OK {5}hello done".
            auto size = literal_size(line);
            if (!size) return Io::Ok;
            if (*size > kMaxLine) return Io::Closed;
            if (Io r = read_bytes(out, *size, deadline); r != Io::Ok) return r;
        }
    }

  private:
    // Runs an SSL call until it completes, waiting on the socket as it asks.
    template <class Call>
    Io drive(Clock::time_point deadline, Call&& call) {
        for (;;) {
            // SSL_get_error also looks at the thread's error queue, so a stale entry would turn a
            // harmless "try again" into a fatal error.
            ERR_clear_error();
            int rc = call();
            if (rc > 0) return Io::Ok;
            // The direction to wait for comes from OpenSSL and not from the kind of call, since a
            // TLS read may need to write first and the reverse.
            int err = SSL_get_error(ssl_.get(), rc);
            short events = 0;
            if (err == SSL_ERROR_WANT_READ)
                events = POLLIN;
            else if (err == SSL_ERROR_WANT_WRITE)
                events = POLLOUT;
            else
                return Io::Closed;
            Wait w = wait_for(socket_.fd, events, deadline);
            if (w == Wait::Timeout) return Io::Timeout;
            if (w == Wait::Error) return Io::Closed;
        }
    }

    // Appends one batch of decrypted bytes to `in_`. It may hold several lines or part of one;
    // whatever the current reader does not use stays there for the next.
    Io fill(Clock::time_point deadline) {
        char buf[4096];
        int n = 0;
        Io r = drive(deadline, [&] {
            n = SSL_read(ssl_.get(), buf, sizeof buf);
            return n;
        });
        if (r == Io::Ok) in_.append(buf, static_cast<std::size_t>(n));
        return r;
    }

    Io read_line(std::string& line, Clock::time_point deadline) {
        for (;;) {
            auto end = in_.find('\n');
            if (end != std::string::npos) {
                line.assign(in_, 0, end);
                in_.erase(0, end + 1);
                // Lines normally end in CR LF, but a bare LF is accepted too.
                if (!line.empty() && line.back() == '\r') line.pop_back();
                return Io::Ok;
            }
            // Checked only while no line end is buffered. This stops a server that sends without
            // line breaks: the buffer may pass 65536 bytes by at most one 4096-byte fill before
            // the read is given up.
            if (in_.size() > kMaxLine) return Io::Closed;
            if (Io r = fill(deadline); r != Io::Ok) return r;
        }
    }

    Io read_bytes(std::string& out, std::size_t count, Clock::time_point deadline) {
        // Part or all of the literal may already have arrived with the line that announced it, so
        // the socket is read only for what is lacking.
        while (in_.size() < count)
            if (Io r = fill(deadline); r != Io::Ok) return r;
        out.append(in_, 0, count);
        in_.erase(0, count);
        return Io::Ok;
    }

    static std::optional<std::size_t> literal_size(std::string_view line) {
        if (line.empty() || line.back() != '}') return std::nullopt;
        auto open = line.rfind('{');
        if (open == std::string_view::npos) return std::nullopt;
        // For "* OK {12}" the brace is at index 5 of 9 characters, so 9 - 5 - 2 = 2 characters are
        // taken: "12". The next step drops the plus sign of the "{12+}" form.
        std::string_view digits = line.substr(open + 1, line.size() - open - 2);
        if (!digits.empty() && digits.back() == '+') digits.remove_suffix(1);
        // Nine digits give at most 999999999, so the sum below cannot overflow. A longer number is
        // not treated as a literal.
        if (digits.empty() || digits.size() > 9) return std::nullopt;
        std::size_t n = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') return std::nullopt;
            n = n * 10 + static_cast<std::size_t>(c - '0');
        }
        return n;
    }

    Socket socket_;
    std::unique_ptr<SSL, void (*)(SSL*)> ssl_;
    std::string in_;
};

// `prefix` must match exactly, while `word` is compared without regard to ASCII case and must be
// passed in lower case. The word has to end there: "* OK" and "* ok ready" match "ok", "* OKAY"
// does not.
bool starts_with_word(std::string_view line, std::string_view prefix, std::string_view word) {
    if (!line.starts_with(prefix)) return false;
    line.remove_prefix(prefix.size());
    if (line.size() < word.size() || ascii_lower(line.substr(0, word.size())) != word) return false;
    return line.size() == word.size() || line[word.size()] == ' ';
}

// A command's tagged answer, untagged lines passed over. An untagged BYE ends the wait: the
// server is closing, whether or not it has done so yet.
Io tagged_answer(ImapConnection& imap, std::string_view tag, std::string& answer,
                 Clock::time_point deadline) {
    for (;;) {
        // Every line shares the one deadline, so a stream of untagged lines cannot prolong the
        // wait. On Ok, `answer` holds the tagged line for the caller to judge.
        if (Io r = imap.read_response(answer, deadline); r != Io::Ok) return r;
        if (starts_with_word(answer, "* ", "bye")) return Io::Closed;
        // The space after the tag is required, so "a10 OK" is not taken as the answer to "a1".
        if (answer.starts_with(tag) && answer.size() > tag.size() && answer[tag.size()] == ' ')
            return Io::Ok;
    }
}

}  // namespace

std::optional<std::string> imap_quoted(std::string_view text) {
    // The explicit length 3 keeps the NUL in the search set; taken as a plain C string, the set
    // would end before it.
    if (text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
        return std::nullopt;
    std::string out;
    // The worst case is an escape for each byte plus two quotes, so 4 bytes need at most 4 * 2 + 2
    // = 10. For example, a"b becomes "a\"b" with its outer quotes.
    out.reserve(text.size() * 2 + 2);  // one buffer: no partial copy of a password is freed
    out += '"';
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

// Checks run in the order server, login name, password, control characters, and the first problem
// found is the one reported. An unusable port is no error, since `config_port` replaces it.
std::expected<ImapLogin, std::string> prepare_imap_login(const accounts::Account& account,
                                                         const accounts::Credential& credential) {
    ImapLogin out;
    auto host = config_text(account, "imap_host");
    if (host) out.host = std::string(trim_unicode(*host));
    if (out.host.empty()) return std::unexpected("account has no IMAP server");
    out.port = config_port(account);
    auto username = config_text(account, "username");
    std::string_view user = username ? trim_unicode(*username) : std::string_view();
    // A username that is blank after trimming counts as absent, and the email address takes its
    // place.
    if (!user.empty()) {
        out.login = std::string(user);
    } else if (auto email = config_text(account, "email")) {
        out.login = std::string(trim_unicode(*email));
    } else {
        return std::unexpected("account has no IMAP login name");
    }
    if (credential.password.empty()) return std::unexpected("account has no saved password");
    out.password = accounts::SecretString(trim_unicode(credential.password.view()));
    // Tested after trimming, so the check covers exactly the text that will be sent.
    if (has_control_character(out.login) || has_control_character(out.password.view()))
        return std::unexpected(std::string(kControlCharacters));
    return out;
}

std::expected<DavLogin, std::string> prepare_dav_login(const accounts::Account& account,
                                                       const accounts::Credential& credential) {
    // WebDAV accounts keep their address under a different key from the other DAV types.
    auto url = config_text(account, account.type_id == "webdav" ? "base_url" : "server_url");
    if (!url) return std::unexpected("account has no server URL");
    // Parsing serves the checks only; the request later uses the URL text as it was stored.
    auto parsed = vyrn_net::parse_url(*url);
    if (!parsed) return std::unexpected("account has an invalid server URL");
    if (!vyrn_net::credentials_may_travel(*parsed))
        return std::unexpected("refusing to send a credential without HTTPS");
    // The user name and password come from their own fields, so a URL that carries either is
    // refused, not merged with them.
    if (parsed->has_user || parsed->has_password)
        return std::unexpected("server URL must not contain credentials");
    auto username = config_text(account, "username");
    if (!username) return std::unexpected("account has no username");
    return DavLogin{std::move(*url), std::move(*username), credential.password};
}

NetworkAccountProber::NetworkAccountProber(std::chrono::milliseconds step_bound,
                                           std::optional<vyrn_net::TrustRoots> roots)
    : step_bound_(step_bound), roots_(std::move(roots)) {}

std::expected<vyrn_net::TrustRoots, std::string> NetworkAccountProber::trust_roots() const {
    // Roots given at construction are copied for each check, because the caller moves the result
    // onwards.
    if (roots_) return *roots_;
    auto roots = vyrn_net::system_roots();
    if (!roots) return std::unexpected(roots.error().text());
    return std::move(*roots);
}

// Picks the protocol from the account type. Both sides of the result are readable messages: the
// value on success, the error otherwise. Preparation failures return before any network step.
std::expected<std::string, std::string> NetworkAccountProber::probe(
    const accounts::Account& account, const accounts::Credential& credential) const {
    if (account.type_id == accounts::AccountTypeId::email) {
        auto login = prepare_imap_login(account, credential);
        if (!login) return std::unexpected(std::move(login.error()));
        return probe_imap(*login);
    }
    if (account.type_id == accounts::AccountTypeId::caldav ||
        account.type_id == accounts::AccountTypeId::webdav ||
        account.type_id == accounts::AccountTypeId::nextcloud) {
        auto login = prepare_dav_login(account, credential);
        if (!login) return std::unexpected(std::move(login.error()));
        return probe_dav(*login);
    }
    return std::unexpected("unsupported account type");
}

std::expected<std::string, std::string> NetworkAccountProber::probe_imap(
    const ImapLogin& login) const {
    // Everything that can fail locally, from the trust roots to the TLS session, is done before
    // the server's name is even resolved.
    auto roots = trust_roots();
    if (!roots) return std::unexpected("could not initialize secure protocol versions");
    auto config = vyrn_net::client_config_with_roots(*roots);
    if (!config) return std::unexpected("could not initialize secure protocol versions");
    if (!vyrn_net::is_valid_server_name(login.host))
        return std::unexpected("invalid IMAP server name");
    auto session = config->new_session(login.host);
    if (!session) return std::unexpected("could not start the IMAP probe");

    // Each call starts a fresh allowance. With the default of 8 seconds, the six steps
    // (resolution, connection, handshake, greeting, LOGIN, LOGOUT) can take about 48 seconds
    // together.
    auto step = [&] { return Clock::now() + step_bound_; };
    auto addresses = resolve(login.host, login.port, step());
    if (!addresses) return std::unexpected(std::move(addresses.error()));
    auto socket = connect_any(*addresses, login.host, login.port, step());
    if (!socket) return std::unexpected(std::move(socket.error()));

    ImapConnection imap(std::move(*socket), std::move(*session));
    if (!imap.attach()) return std::unexpected("could not start the IMAP probe");
    if (Io r = imap.handshake(step()); r != Io::Ok)
        return std::unexpected(r == Io::Timeout ? std::string(kImapTimeout)
                                                : "could not establish the secure IMAP connection");

    std::string line;
    if (Io r = imap.read_response(line, step()); r != Io::Ok)
        return std::unexpected(r == Io::Timeout ? "IMAP server response timed out"
                                                : std::string(kImapClosed));
    // The password is sent only after an OK greeting. PREAUTH is refused too: in that state the
    // server regards the client as already signed in, so LOGIN would prove nothing.
    if (!starts_with_word(line, "* ", "ok"))
        return std::unexpected("server did not provide a valid IMAP greeting");

    auto user = imap_quoted(login.login);
    auto pass = imap_quoted(login.password.view());
    if (!user || !pass) {
        // The quoted password may exist even though the login name could not be quoted, so it is
        // wiped on this path as well.
        if (pass) accounts::wipe(*pass);
        return std::unexpected(std::string(kControlCharacters));
    }
    std::string raw;
    // The fixed parts take 9 + 1 + 2 = 12 bytes, so 16 is enough. Growing the string midway would
    // leave a copy of the password in freed memory.
    raw.reserve(16 + user->size() + pass->size());
    raw.append("a1 LOGIN ").append(*user).append(" ").append(*pass).append("\r\n");
    accounts::wipe(*pass);
    accounts::SecretString command(std::move(raw));
    // Sending the command and waiting for its answer count as one step and share this deadline.
    const auto login_deadline = step();
    Io sent = imap.write_all(command.view(), login_deadline);
    // Cleared whether or not the write succeeded, and before the wait for the answer, so the
    // command does not stay in memory for that time.
    command.clear();
    if (sent == Io::Ok) sent = tagged_answer(imap, "a1", line, login_deadline);
    if (sent == Io::Timeout) return std::unexpected(std::string(kImapTimeout));
    if (sent != Io::Ok) return std::unexpected(std::string(kImapClosed));
    // BAD is reported like NO, as a refused credential. A tagged answer that is neither of these
    // nor OK falls to the next check and is reported as a closed connection.
    if (starts_with_word(line, "a1 ", "no") || starts_with_word(line, "a1 ", "bad"))
        return std::unexpected("IMAP server rejected the saved credential");
    if (!starts_with_word(line, "a1 ", "ok")) return std::unexpected(std::string(kImapClosed));

    // Signed in; how the goodbye goes does not change that.
    const auto logout_deadline = step();
    // Servers usually send an untagged BYE before the tagged answer, so `tagged_answer` tends to
    // return Closed here; the result is dropped on purpose. A silent server delays the success
    // message by at most one step.
    if (imap.write_all("a2 LOGOUT\r\n", logout_deadline) == Io::Ok)
        tagged_answer(imap, "a2", line, logout_deadline);
    return std::string(kSignedIn);
}

std::expected<std::string, std::string> NetworkAccountProber::probe_dav(
    const DavLogin& login) const {
    dav::DavClientOptions options;
    options.timeout = step_bound_;
    options.connect_timeout = step_bound_;
    // With redirects off, an answer such as 302 comes back as it is and ends in the "server
    // returned HTTP 302" error below.
    options.no_redirects = true;
    auto roots = trust_roots();
    if (!roots) return std::unexpected("could not initialize the secure HTTP client");
    options.roots = std::move(*roots);
    auto client = dav::build_dav_client(options);
    if (!client) return std::unexpected("could not initialize the secure HTTP client");
    // The lambda limits the session's life: it is destroyed, along with its credential, before the
    // response is judged. It moves the client out, so it can run only once.
    auto response = [&] {
        dav::DavSession session(std::move(*client),
                                std::make_shared<const dav::DavCredential>(
                                    login.username, std::string(login.password.view())));
        // Depth zero with a single property keeps the request small: it asks about the URL itself
        // and not about what it contains.
        return session.propfind(login.url, dav::Depth::Zero, {{"DAV:", "resourcetype"}});
    }();
    if (!response) return std::unexpected("connection failed: " + response.error().text());
    // A PROPFIND normally succeeds with 207, which this range covers. Only 401 is blamed on the
    // credential; 403, for example, is reported by its number.
    if (response->status >= 200 && response->status <= 299)
        return std::string("Server accepted the signed-in DAV request");
    if (response->status == 401) return std::unexpected("server rejected the saved credential");
    return std::unexpected("server returned HTTP " + std::to_string(response->status));
}

}  // namespace settings::sections::external_accounts
