#pragma once
// Trust roots and TLS client configuration shared by every secure connection we make.

#include <openssl/ssl.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vyrn_net {

struct Error {
    std::string message;
    const std::string& text() const { return message; }
};

// Where trusted certificate authorities come from: a PEM bundle and/or a hashed certificate
// directory (OpenSSL's "c_rehash" layout; several directories may be joined with ':').
class TrustRoots {
  public:
    // Reads a PEM bundle; fails when it cannot be read or holds no certificate.
    static std::expected<TrustRoots, Error> from_pem_file(const std::filesystem::path& file);

    const std::optional<std::filesystem::path>& file() const { return file_; }
    const std::optional<std::string>& dirs() const { return dirs_; }
    // Certificates found in the bundle file (directory entries are looked up lazily).
    std::size_t bundle_certificates() const { return bundle_count_; }

    // Loads these roots into an OpenSSL context.
    std::expected<void, Error> apply_to(SSL_CTX* ctx) const;

  private:
    friend std::expected<TrustRoots, Error> system_roots();
    std::optional<std::filesystem::path> file_;
    std::optional<std::string> dirs_;
    std::size_t bundle_count_ = 0;
};

// The system's trust roots, found as OpenSSL finds them: $SSL_CERT_FILE when set, else
// OpenSSL's default bundle; $SSL_CERT_DIR when set, else OpenSSL's default directory.
// Fails when neither yields a usable source, or when a bundle named by $SSL_CERT_FILE is
// unreadable (a wrong setting must not silently fall back to something else).
std::expected<TrustRoots, Error> system_roots();

// A TLS client configuration: TLS 1.2 or newer, peer verification against the given roots.
class ClientConfig {
  public:
    SSL_CTX* ctx() const { return ctx_.get(); }

    // A new connection object for `server_name` (a DNS name or an IP address): SNI is sent for
    // DNS names, and the peer certificate must match the name or address.
    std::expected<std::unique_ptr<SSL, void (*)(SSL*)>, Error> new_session(
        std::string_view server_name) const;

  private:
    friend std::expected<ClientConfig, Error> client_config_with_roots(const TrustRoots&);
    std::shared_ptr<SSL_CTX> ctx_;
};

std::expected<ClientConfig, Error> client_config_with_roots(const TrustRoots& roots);

// True for a syntactically valid DNS host name or an IPv4/IPv6 address literal.
bool is_valid_server_name(std::string_view name);
bool is_ip_address(std::string_view name);

}  // namespace vyrn_net
