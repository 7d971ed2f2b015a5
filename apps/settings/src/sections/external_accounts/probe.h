#pragma once
// The account probe: proves that an account's saved server settings and password sign in,
// over IMAP with implicit TLS for mail and with one WebDAV PROPFIND for calendar, file and
// Nextcloud accounts. Blocking; run it on a worker, never on the UI thread.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "accounts/records.hpp"
#include "accounts/vault.hpp"
#include "sections/external_accounts/prober.h"
#include "vyrn_net/tls.hpp"

namespace settings::sections::external_accounts {

// The IMAP sign-in prepared from an account, before anything touches the network.
struct ImapLogin {
    std::string host;  // trimmed
    std::uint16_t port = 993;
    std::string login;                // trimmed
    accounts::SecretString password;  // trimmed
};
std::expected<ImapLogin, std::string> prepare_imap_login(const accounts::Account& account,
                                                         const accounts::Credential& credential);

// The WebDAV request prepared from an account: the server address as stored and the user name.
struct DavLogin {
    std::string url;
    std::string username;
    accounts::SecretString password;  // as saved, untrimmed
};
std::expected<DavLogin, std::string> prepare_dav_login(const accounts::Account& account,
                                                       const accounts::Credential& credential);

// `text` as an IMAP quoted string (backslash and double quote escaped); none when it holds a
// line break or NUL, which a quoted string cannot carry.
std::optional<std::string> imap_quoted(std::string_view text);

class NetworkAccountProber final : public AccountProber {
  public:
    static constexpr std::chrono::milliseconds kDefaultStepBound{8000};

    // Every network step (resolution, connection, TLS, greeting, LOGIN, LOGOUT; the WebDAV
    // connection and request) is bounded by `step_bound`. Without `roots`, each check reads
    // the system's trust roots afresh (honouring SSL_CERT_FILE).
    explicit NetworkAccountProber(std::chrono::milliseconds step_bound = kDefaultStepBound,
                                  std::optional<vyrn_net::TrustRoots> roots = std::nullopt);

    std::expected<std::string, std::string> probe(
        const accounts::Account& account, const accounts::Credential& credential) const override;

    std::expected<std::string, std::string> probe_imap(const ImapLogin& login) const;
    std::expected<std::string, std::string> probe_dav(const DavLogin& login) const;

  private:
    std::expected<vyrn_net::TrustRoots, std::string> trust_roots() const;

    std::chrono::milliseconds step_bound_;
    std::optional<vyrn_net::TrustRoots> roots_;
};

}  // namespace settings::sections::external_accounts
