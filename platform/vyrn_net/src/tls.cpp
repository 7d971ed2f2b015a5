/*
 * Finds trusted root certificates and builds TLS client sessions that accept a server only if its
 * chain leads to those roots and its certificate names the expected host. The roots come from a
 * PEM file or from the system's settings and are kept as paths with a certificate count.
 * client_config_with_roots() loads them into a context that requires TLS 1.2 or newer, and
 * new_session() derives sessions from that context, each tied to one server name. Failures come
 * back as errors with OpenSSL's reason where it has one.
 */
#include "vyrn_net/tls.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <system_error>

namespace vyrn_net {
namespace {

namespace fs = std::filesystem;

// Debian's bundle, used when OpenSSL's compiled-in default file is absent.
constexpr const char* kDebianBundle = "/etc/ssl/certs/ca-certificates.crt";

// Takes the oldest entry of the thread's error queue and drops the rest, so that a later failure
// does not report a leftover from this one.
std::string openssl_error_text() {
    unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (e == 0) return "unknown TLS library error";
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    return buf;
}

std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    // A variable set to an empty string counts as unset, so the defaults apply.
    if (v == nullptr || *v == '\0') return std::nullopt;
    return std::string(v);
}

// Counts the certificates of a PEM bundle; an error when the file cannot be read.
std::expected<std::size_t, Error> count_pem_certificates(const fs::path& file) {
    BIO* bio = BIO_new_file(file.c_str(), "r");
    if (bio == nullptr) {
        ERR_clear_error();
        std::error_code ec(errno, std::generic_category());
        return std::unexpected(Error{
            fmt::format("could not read trust roots from {}: {}", file.string(), ec.message())});
    }
    std::size_t count = 0;
    // Certificates are parsed only to be counted and are freed at once; apply_to() reads the file
    // again.
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        ++count;
        X509_free(cert);
    }
    ERR_clear_error();  // the loop always ends on "no start line"
    BIO_free(bio);
    return count;
}

// Takes a colon-separated list and skips empty entries: in "/a::/b" it tests "/a" and "/b". An
// empty list gives false.
bool any_dir_exists(const std::string& dirs) {
    std::size_t start = 0;
    while (start <= dirs.size()) {
        auto end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::error_code ec;
        // With the error code argument, a directory that cannot be examined counts as absent and
        // no exception is thrown.
        if (end > start && fs::is_directory(dirs.substr(start, end - start), ec)) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

std::expected<TrustRoots, Error> TrustRoots::from_pem_file(const fs::path& file) {
    auto count = count_pem_certificates(file);
    if (!count) return std::unexpected(count.error());
    // A readable file without certificates is an error here, as it would otherwise give roots that
    // trust nobody.
    if (*count == 0)
        return std::unexpected(Error{fmt::format("no certificate found in {}", file.string())});
    TrustRoots roots;
    roots.file_ = file;
    roots.bundle_count_ = *count;
    return roots;
}

// Looks for a bundle file and for certificate directories separately; either is enough. The
// environment variables that OpenSSL itself reads take precedence over its built-in paths.
std::expected<TrustRoots, Error> system_roots() {
    TrustRoots roots;
    if (auto file = env(X509_get_default_cert_file_env())) {
        auto named = TrustRoots::from_pem_file(*file);
        // A file named in the environment must work: its failure is returned, and the default
        // bundles are not tried in its place.
        if (!named) return std::unexpected(named.error());
        roots.file_ = named->file_;
        roots.bundle_count_ = named->bundle_count_;
    } else {
        // The first candidate holding at least one certificate wins; one that is missing or empty
        // is passed over without an error.
        for (const char* candidate : {X509_get_default_cert_file(), kDebianBundle}) {
            auto count = count_pem_certificates(candidate);
            if (count && *count > 0) {
                roots.file_ = fs::path(candidate);
                roots.bundle_count_ = *count;
                break;
            }
        }
    }
    std::string dirs = env(X509_get_default_cert_dir_env()).value_or(X509_get_default_cert_dir());
    // The whole list is kept as soon as one of its directories exists. Their contents are not
    // looked at here.
    if (any_dir_exists(dirs)) roots.dirs_ = dirs;
    if (!roots.file_ && !roots.dirs_)
        return std::unexpected(Error{"no trust roots found on this system"});
    return roots;
}

// File and directories add up: a chain may end in a root from either. On failure the context may
// already hold the file's roots, so the caller should discard it, as client_config_with_roots()
// does.
std::expected<void, Error> TrustRoots::apply_to(SSL_CTX* ctx) const {
    if (file_ && SSL_CTX_load_verify_file(ctx, file_->c_str()) != 1)
        return std::unexpected(Error{fmt::format("could not load trust roots from {}: {}",
                                                 file_->string(), openssl_error_text())});
    if (dirs_ && SSL_CTX_load_verify_dir(ctx, dirs_->c_str()) != 1)
        return std::unexpected(Error{fmt::format("could not use trust root directory {}: {}",
                                                 *dirs_, openssl_error_text())});
    return {};
}

std::expected<ClientConfig, Error> client_config_with_roots(const TrustRoots& roots) {
    SSL_CTX* raw = SSL_CTX_new(TLS_client_method());
    if (raw == nullptr)
        return std::unexpected(Error{"could not create TLS context: " + openssl_error_text()});
    // Takes ownership at once, so the error returns below free the context.
    std::shared_ptr<SSL_CTX> ctx(raw, SSL_CTX_free);
    if (SSL_CTX_set_min_proto_version(raw, TLS1_2_VERSION) != 1)
        return std::unexpected(
            Error{"could not require TLS 1.2 or newer: " + openssl_error_text()});
    // An OpenSSL client does not verify by default; without this line a handshake would succeed
    // even with an untrusted certificate.
    SSL_CTX_set_verify(raw, SSL_VERIFY_PEER, nullptr);
    if (auto applied = roots.apply_to(raw); !applied) return std::unexpected(applied.error());
    ClientConfig config;
    config.ctx_ = std::move(ctx);
    return config;
}

// The session is not yet connected: the caller attaches a socket and runs the handshake, during
// which the name set here is checked. It holds its own reference to the context, so it may outlive
// this config.
std::expected<std::unique_ptr<SSL, void (*)(SSL*)>, Error> ClientConfig::new_session(
    std::string_view server_name) const {
    if (!is_valid_server_name(server_name))
        return std::unexpected(Error{fmt::format("invalid server name \"{}\"", server_name)});
    std::unique_ptr<SSL, void (*)(SSL*)> ssl(SSL_new(ctx_.get()), SSL_free);
    if (!ssl)
        return std::unexpected(Error{"could not create TLS session: " + openssl_error_text()});
    std::string name(server_name);
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl.get());
    // "*.example.com" still matches a host, but a wildcard within a label, such as
    // "w*.example.com", does not.
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    bool ok;
    if (is_ip_address(name)) {
        // Makes verification look for the address among the certificate's IP entries, not its DNS
        // names.
        ok = X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str()) == 1;  // no SNI for addresses
    } else {
        // The first call tells the server which certificate to present, the second makes
        // verification compare the name. Either alone would leave the other undone.
        ok = SSL_set_tlsext_host_name(ssl.get(), name.c_str()) == 1 &&
             SSL_set1_host(ssl.get(), name.c_str()) == 1;
    }
    if (!ok)
        return std::unexpected(
            Error{"could not set the expected server name: " + openssl_error_text()});
    return ssl;
}

bool is_ip_address(std::string_view name) {
    // inet_pton needs a terminated string, which a view does not promise. It takes IPv6 without
    // brackets: "::1" is an address, "[::1]" is not.
    std::string s(name);
    unsigned char buf[16];
    return inet_pton(AF_INET, s.c_str(), buf) == 1 || inet_pton(AF_INET6, s.c_str(), buf) == 1;
}

// Accepts an IP address or a host name in ASCII letters, digits and hyphens; international names
// have to arrive in their "xn--" form. Underscores and wildcards are refused.
bool is_valid_server_name(std::string_view name) {
    if (is_ip_address(name)) return true;
    // One final dot marks a fully qualified name and is dropped before the length is measured.
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    if (name.empty() || name.size() > 253) return false;
    std::size_t start = 0;
    // The `<=` gives a last empty label its turn: "a.." loses one dot and becomes "a.", whose
    // second label starts at 2, the end of the text, and is refused as empty.
    while (start <= name.size()) {
        auto end = name.find('.', start);
        if (end == std::string_view::npos) end = name.size();
        auto label = name.substr(start, end - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
            return false;
        for (char c : label) {
            bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-';
            if (!ok) return false;
        }
        start = end + 1;
    }
    return true;
}

}  // namespace vyrn_net
