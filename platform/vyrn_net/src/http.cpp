/*
 * Sends blocking HTTP requests through libcurl and checks servers against a chosen set of trust
 * roots. A builder collects options; build() loads libcurl, fills in missing roots and makes a
 * private copy of the options, which the client and its requests then share read-only. A request
 * only gathers its parts: send() checks them, sets up a fresh curl handle, lets two callbacks
 * collect headers and body, and returns a Response or an Error. build() has to succeed first,
 * because the sending code uses the loaded library without testing it again.
 */
#include "vyrn_net/http.hpp"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <textutil/textutil.hpp>

#include "curl_library.hpp"
#include "vyrn_net/url.hpp"

namespace vyrn_net::http {

// A timeout of zero means not set. build() fills in missing roots, so send() may dereference them;
// a missing user agent stays empty until send() falls back to the default.
struct BlockingClient::Options {
    std::chrono::milliseconds timeout{0};
    std::chrono::milliseconds connect_timeout{0};
    std::optional<std::string> user_agent;
    bool follow_redirects = false;
    std::optional<TrustRoots> roots;
    // 16,777,216 bytes (16 MiB), counted over the body alone, not the headers.
    std::size_t max_body = 16u << 20;
};

namespace {

constexpr const char* kDefaultUserAgent = "vyrn-settings/1";

// Overwrites the whole buffer (capacity, so a moved-from short string is covered too).
void wipe(std::string& s) {
    // OPENSSL_cleanse, since the compiler may drop a plain memset on a buffer that is not read
    // again. It runs before clear(), which only resets the length and leaves the bytes in memory.
    if (s.capacity() > 0) OPENSSL_cleanse(s.data(), s.capacity());
    s.clear();
}

// The loaded library: only after curl_unusable() said nothing.
const detail::Curl& libcurl() { return *detail::curl_library(); }

// Loads and sets up libcurl once; the reason when it cannot be used.
std::optional<std::string> curl_unusable() {
    // The lambda runs once, even with several threads calling, and its outcome is kept: after a
    // failure, later calls return the same reason without a new attempt.
    static const std::optional<std::string> why = []() -> std::optional<std::string> {
        const auto& lib = detail::curl_library();
        if (!lib) return "could not load the HTTP library: " + lib.error();
        if (lib->global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            return "could not initialise the HTTP library";
        return std::nullopt;
    }();
    return why;
}

bool has_line_break_or_nul(std::string_view s) {
    // The length 3 is given explicitly because a view built from the bare literal would end at the
    // NUL and search for "\r\n" only.
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// A header list whose entries are wiped before they are freed (the Authorization line
// carries the password).
struct SecretSlist {
    curl_slist* list = nullptr;
    ~SecretSlist() {
        // The texts are overwritten first because slist_free_all releases them along with the
        // nodes. The length is taken up to the terminating NUL, which is how slist_append copied
        // them.
        for (curl_slist* n = list; n != nullptr; n = n->next)
            if (n->data != nullptr)
                OPENSSL_cleanse(n->data, std::char_traits<char>::length(n->data));
        libcurl().slist_free_all(list);
    }
    bool append(const std::string& line) {
        // A failed append returns null and leaves the old list intact, so `list` changes only on
        // success and the destructor still wipes and frees the earlier entries.
        curl_slist* next = libcurl().slist_append(list, line.c_str());
        if (next == nullptr) return false;
        list = next;
        return true;
    }
};

// Filled by both callbacks while easy_perform() runs. send() hands curl its address, so it has to
// stay in place until the transfer is over.
struct Transfer {
    Response response;
    std::size_t max_body = 0;
    bool body_too_large = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t n = size * count;
    // A body of exactly max_body bytes passes. With a limit of 10 and 8 bytes held, a chunk of 2
    // is kept, while a chunk of 3 is dropped whole and ends the transfer.
    if (t->response.body.size() + n > t->max_body) {
        t->body_too_large = true;
        return 0;  // aborts the transfer
    }
    t->response.body.append(data, n);
    return n;
}

// Curl calls this once per header line, status lines included. Returning anything but the full
// byte count would abort the transfer, so lines that are not stored still return n.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t n = size * count;
    std::string_view line(data, n);
    line = textutil::trim_end(line);
    // Clearing at each status line leaves only the last response's headers: after a followed 302
    // and a 200, those of the 302 are gone.
    if (line.starts_with("HTTP/")) {
        t->response.headers.clear();  // a new response (after 1xx or a followed redirect)
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        auto value = textutil::trim(line.substr(colon + 1));
        t->response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return n;
}

std::string base64(std::string_view in) {
    // Every 3 input bytes, or a rest of 1 or 2, become 4 characters, and EVP_EncodeBlock adds a
    // NUL. For 5 bytes the buffer is 4 * 2 + 1 = 9 long; the call returns 8, and the resize drops
    // the NUL.
    std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(in.data()),
                            static_cast<int>(in.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

}  // namespace

// Guards the method and header names, which go into the request as they are: a space, colon or
// line break there would change its structure.
bool is_token(std::string_view s) {
    if (s.empty()) return false;
    // The parameter is unsigned char because isalnum is undefined for negative values, which a
    // plain char above 127 may have.
    return std::all_of(s.begin(), s.end(), [](unsigned char c) {
        return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) !=
                                      std::string_view::npos;
    });
}

std::optional<std::string> Response::header(std::string_view name) const {
    // Header names are compared without regard to case, as HTTP requires. When a name occurs more
    // than once, the first value is returned.
    auto want = textutil::ascii_lower(name);
    for (const auto& [k, v] : headers)
        if (textutil::ascii_lower(k) == want) return v;
    return std::nullopt;
}

// Holds its own share of the options, so a request stays usable after the client that made it is
// gone. The destructor overwrites the password and body, which may carry secrets.
struct Request::State {
    std::shared_ptr<const BlockingClient::Options> options;
    std::string method;
    std::string url;
    std::optional<std::string> username;
    std::string password;
    Headers headers;
    std::optional<std::string> body;
    ~State() {
        wipe(password);
        if (body) wipe(*body);
    }
};

// The members are defined here, after State is complete, because unique_ptr needs the full type to
// delete it. A moved-from request holds no state, so nothing but assignment or destruction may
// follow.
Request::Request(std::unique_ptr<State> state) : state_(std::move(state)) {}
Request::Request(Request&&) noexcept = default;
Request& Request::operator=(Request&&) noexcept = default;
Request::~Request() = default;

Request& Request::basic_auth(std::string username, std::string password) {
    // On a second call the old password has to be overwritten first, since the assignment below
    // may release or reuse its buffer without clearing it.
    wipe(state_->password);
    state_->username = std::move(username);
    state_->password = std::move(password);
    wipe(password);  // moved-from, but a short string may keep its bytes in place
    return *this;
}

Request& Request::header(std::string name, std::string value) {
    // Adds and does not replace: setting the same name twice sends two lines. Names and values are
    // checked only in send().
    state_->headers.emplace_back(std::move(name), std::move(value));
    return *this;
}

Request& Request::body(std::string bytes) {
    state_->body = std::move(bytes);
    return *this;
}

// Checks come first, so a refused request opens no connection. The stored state is only read, so
// the same request may be sent again. An HTTP status such as 404 is a normal Response; an Error
// means a refused request or a failed transfer.
std::expected<Response, Error> Request::send() {
    const auto& opt = *state_->options;
    if (!is_token(state_->method))
        return std::unexpected(Error{fmt::format("invalid HTTP method \"{}\"", state_->method)});
    if (has_line_break_or_nul(state_->url)) return std::unexpected(Error{"invalid URL"});
    // Parsed by curl itself, so we agree with what it sends.
    auto url = parse_url(state_->url);
    if (!url || (url->scheme != "http" && url->scheme != "https"))
        return std::unexpected(Error{"URL must be an absolute http or https address"});
    if (state_->username && !credentials_may_travel(*url))
        return std::unexpected(Error{"refusing to send credentials without HTTPS"});
    for (const auto& [k, v] : state_->headers)
        if (!is_token(k) || has_line_break_or_nul(v))
            return std::unexpected(Error{fmt::format("invalid header \"{}\"", k)});
    // Basic authentication splits at the first colon, so user "a:b" with password "c" would be
    // read as user "a" with password "b:c". The password may contain colons.
    if (state_->username && (has_line_break_or_nul(*state_->username) ||
                             state_->username->find(':') != std::string::npos))
        return std::unexpected(Error{"user name must not contain ':' or line breaks"});

    std::unique_ptr<CURL, void (*)(CURL*)> curl(libcurl().easy_init(), libcurl().easy_cleanup);
    if (!curl) return std::unexpected(Error{"could not create an HTTP transfer"});
    CURL* h = curl.get();
    // Zeroed so that an empty string after the transfer means curl left no message. Curl writes
    // into it during easy_perform(), so it has to live as long as the transfer.
    char errbuf[CURL_ERROR_SIZE] = {0};
    Transfer transfer;
    transfer.max_body = opt.max_body;

    // Curl keeps only a pointer to this list, so it must outlive easy_perform().
    SecretSlist headers;
    bool has_content_type = false;
    for (const auto& [k, v] : state_->headers) {
        // Noted so that a content type chosen by the caller is not suppressed below.
        if (textutil::ascii_lower(k) == "content-type") has_content_type = true;
        if (!headers.append(k + ": " + v)) return std::unexpected(Error{"out of memory"});
    }
    if (state_->body && !has_content_type) headers.append("Content-Type:");  // no form default
    // A name with nothing after the colon removes curl's own header. Without this, curl may send
    // "Expect: 100-continue" with larger bodies and wait for the server's answer before the body.
    headers.append("Expect:");
    if (state_->username) {
        std::string pair = *state_->username + ":" + state_->password;
        std::string line = "Authorization: Basic " + base64(pair);
        bool ok = headers.append(line);
        // slist_append made its own copy, so both temporaries are wiped now, before `ok` is
        // tested, and the early return cannot skip it.
        wipe(pair);
        wipe(line);
        if (!ok) return std::unexpected(Error{"out of memory"});
    }

    libcurl().easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    // Keeps curl from using signals for timeouts, which would disturb a program with several
    // threads.
    libcurl().easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    libcurl().easy_setopt(h, CURLOPT_URL, state_->url.c_str());
    libcurl().easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect never carries credentials off https.
    libcurl().easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR,
                          state_->username ? "https" : "http,https");
    // When not following, a 3xx answer is returned as the response. When following, a sixth
    // redirect makes the transfer fail.
    libcurl().easy_setopt(h, CURLOPT_FOLLOWLOCATION, opt.follow_redirects ? 1L : 0L);
    libcurl().easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    // The temporary string lives until the end of this statement, which is enough because curl
    // copies string options.
    libcurl().easy_setopt(h, CURLOPT_USERAGENT, opt.user_agent.value_or(kDefaultUserAgent).c_str());
    // Left unset, curl puts no limit on the whole transfer and uses its own default for
    // connecting.
    if (opt.timeout.count() > 0)
        libcurl().easy_setopt(h, CURLOPT_TIMEOUT_MS, long(opt.timeout.count()));
    if (opt.connect_timeout.count() > 0)
        libcurl().easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(opt.connect_timeout.count()));
    // Both checks are needed: the first verifies the certificate chain, the second (value 2) that
    // the certificate names this host. The version below is a minimum, so TLS 1.3 is still
    // possible.
    libcurl().easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    libcurl().easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    libcurl().easy_setopt(h, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    // Only our roots: the library's compiled-in defaults are switched off.
    const TrustRoots& roots = *opt.roots;
    libcurl().easy_setopt(h, CURLOPT_CAINFO, roots.file() ? roots.file()->c_str() : nullptr);
    libcurl().easy_setopt(h, CURLOPT_CAPATH, roots.dirs() ? roots.dirs()->c_str() : nullptr);

    if (state_->method == "GET" && !state_->body) {
        libcurl().easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (state_->method == "HEAD" && !state_->body) {
        // HEAD needs its own option: sent as a mere custom method, curl would wait for the body
        // that Content-Length announces.
        libcurl().easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
        // Changes only the method word. POSTFIELDS below makes curl send a body, so a GET or HEAD
        // with a body also comes this way.
        libcurl().easy_setopt(h, CURLOPT_CUSTOMREQUEST, state_->method.c_str());
        if (state_->body) {
            // Curl does not copy the body; state_ keeps it alive through the transfer. The
            // explicit size lets it contain NUL bytes or be empty.
            libcurl().easy_setopt(h, CURLOPT_POSTFIELDS, state_->body->data());
            libcurl().easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(state_->body->size()));
        }
    }
    libcurl().easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
    libcurl().easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    libcurl().easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    libcurl().easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    libcurl().easy_setopt(h, CURLOPT_HEADERDATA, &transfer);

    CURLcode rc = libcurl().easy_perform(h);
    // Tested before `rc`, because the abort from on_body() would otherwise appear as a general
    // write error.
    if (transfer.body_too_large)
        return std::unexpected(Error{"response body exceeds the size limit"});
    if (rc != CURLE_OK) {
        std::string text = errbuf[0] != '\0' ? std::string(errbuf) : libcurl().easy_strerror(rc);
        return std::unexpected(Error{text});
    }
    // Curl writes a long through this pointer, so the status field must have that type.
    libcurl().easy_getinfo(h, CURLINFO_RESPONSE_CODE, &transfer.response.status);
    return std::move(transfer.response);
}

BlockingClient::BlockingClient(std::shared_ptr<const Options> options)
    : options_(std::move(options)) {}

Request BlockingClient::request(std::string method, std::string url) const {
    auto state = std::make_unique<Request::State>();
    // Shared, not copied; no setter reaches these options once build() has copied them.
    state->options = options_;
    state->method = std::move(method);
    state->url = std::move(url);
    return Request(std::move(state));
}

ClientBuilder::ClientBuilder() : options_(std::make_shared<BlockingClient::Options>()) {}

ClientBuilder& ClientBuilder::timeout(std::chrono::milliseconds whole_request) {
    options_->timeout = whole_request;
    return *this;
}
ClientBuilder& ClientBuilder::connect_timeout(std::chrono::milliseconds connect) {
    options_->connect_timeout = connect;
    return *this;
}
ClientBuilder& ClientBuilder::user_agent(std::string agent) {
    options_->user_agent = std::move(agent);
    return *this;
}
ClientBuilder& ClientBuilder::redirects(bool follow) {
    options_->follow_redirects = follow;
    return *this;
}
ClientBuilder& ClientBuilder::roots(TrustRoots roots) {
    options_->roots = std::move(roots);
    return *this;
}
ClientBuilder& ClientBuilder::max_body_bytes(std::size_t limit) {
    options_->max_body = limit;
    return *this;
}

// Leaves the builder unchanged, so it can build again; without explicit roots each call looks up
// the system's anew.
std::expected<BlockingClient, Error> ClientBuilder::build() const {
    if (auto why = curl_unusable()) return std::unexpected(Error{*why});
    // A copy, so that setters called on the builder later do not alter a client already built.
    auto options = std::make_shared<BlockingClient::Options>(*options_);
    // A line break here would let the text add header lines of its own to each request.
    if (options->user_agent && has_line_break_or_nul(*options->user_agent))
        return std::unexpected(Error{"invalid user agent"});
    if (!options->roots) {
        auto roots = system_roots();
        if (!roots)
            return std::unexpected(Error{"could not load trust roots: " + roots.error().text()});
        options->roots = std::move(*roots);
    }
    return BlockingClient(std::move(options));
}

ClientBuilder blocking_client() { return ClientBuilder(); }

}  // namespace vyrn_net::http
