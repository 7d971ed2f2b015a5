// The account probe against real servers run privately on loopback: dovecot for IMAP, nginx
// for WebDAV and Radicale for CalDAV, each started once for the test program, with a table of
// cases.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <backends/testing/process.hpp>

#include "sections/external_accounts/account_servers.h"
#include "sections/external_accounts/probe.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = records::json;
using settings::sections::external_accounts::NetworkAccountProber;

// Probes real servers on loopback and compares the exact text of each result. A test lists its
// cases in a table, and run() turns every case into an account, probes it while trusting a given
// certificate authority, and checks the success or error message. The servers come from one shared
// set, and a test skips itself when its server could not be started. One test stands apart from
// the fixture: it opens bare listening sockets to prove that a credential meant for plain HTTP
// causes no connection at all.
struct Case {
    std::string type;
    Json config;
    std::string password;
    std::string expected;  // the success message or the error text
    bool ok;
};

class AccountProbeServers : public ::testing::Test {
  protected:
    void SetUp() override {
        // The skip returns at once, so ca_ stays null only for tests whose body does not run.
        if (!servers().ok()) GTEST_SKIP() << "no private directory for the test servers";
        ca_ = &servers().ca();
    }
    static account_servers::SharedServers& servers() {
        return account_servers::SharedServers::get();
    }

    // The authority passed in decides whom the prober trusts. Passing other_ca makes the same
    // server untrusted without changing the server.
    static NetworkAccountProber prober(const fs::path& ca) {
        return account_servers::prober_trusting(ca);
    }
    // An unexpected success or failure ends the whole table, because the result could not be read
    // safely as the other kind. A wrong message is only recorded, and the remaining cases still
    // run. The configuration is printed with each failure to tell the cases apart.
    void run(const std::vector<Case>& cases, const fs::path& ca) const {
        auto p = prober(ca);
        for (const auto& c : cases) {
            accounts::Account a;
            a.id = "probe";
            a.type_id = c.type;
            a.config = c.config;
            auto r = p.probe(a, {accounts::SecretString(c.password), std::nullopt});
            if (c.ok) {
                ASSERT_TRUE(r.has_value()) << c.config.dump() << ": " << r.error();
                EXPECT_EQ(*r, c.expected) << c.config.dump();
            } else {
                ASSERT_FALSE(r.has_value()) << c.config.dump() << ": " << *r;
                EXPECT_EQ(r.error(), c.expected) << c.config.dump();
            }
        }
    }

    // Points into the shared servers and is not owned by the fixture.
    const account_servers::TestCa* ca_ = nullptr;
};

TEST_F(AccountProbeServers, ImapAgainstDovecot) {
    auto& dovecot = servers().dovecot();
    if (!dovecot.ok()) GTEST_SKIP() << "no private IMAP server: " << dovecot.skip_reason();
    const int port = dovecot.port();
    // Builds the configuration for one mail case. A port of 0 stands for the running server's
    // port, so only the closed-port case passes its own.
    auto mail = [&](std::string user, std::string host = "127.0.0.1", int p = 0) {
        return Json{{"imap_host", std::move(host)},
                    {"imap_port", p ? p : port},
                    {"username", std::move(user)}};
    };
    const std::string signed_in = "IMAP sign-in succeeded";
    run(
        {
            {"email", mail("alice"), "secret", signed_in, true},
            {"email", mail("alice"), "wrong", "IMAP server rejected the saved credential", false},
            {"email", mail("nobody-here"), "secret", "IMAP server rejected the saved credential",
             false},
            // Quotes and backslashes travel escaped; the saved password is trimmed.
            {"email", mail("quote"), R"(pa"ss\word)", signed_in, true},
            {"email", mail("alice"), "  secret ", signed_in, true},
            // The address stands in for a blank user name; the certificate's DNS name.
            {"email",
             {{"imap_host", "localhost"},
              {"imap_port", port},
              {"username", " "},
              {"email", "me@example.org"}},
             "mail pw",
             signed_in,
             true},
            // Port 143 with "imap_tls" false still gets a TLS handshake, which plain IMAP fails.
            {"email",
             {{"imap_host", "127.0.0.1"},
              {"imap_port", dovecot.plain_port()},
              {"imap_tls", false},
              {"username", "alice"}},
             "secret",
             "could not establish the secure IMAP connection",
             false},
        },
        ca_->ca);
    // The login is the one that succeeded above; only the trusted authority differs. The failure
    // therefore comes from the certificate, before any sign-in.
    run({{"email", mail("alice"), "secret", "could not establish the secure IMAP connection",
          false}},
        ca_->other_ca);

    // A port nobody listens on.
    const int closed = backends::testing::free_loopback_port();
    run({{"email", mail("alice", "127.0.0.1", closed), "secret",
          "could not reach 127.0.0.1:" + std::to_string(closed) + ": Connection refused", false}},
        ca_->ca);
}

TEST_F(AccountProbeServers, WebDavAgainstNginx) {
    auto& nginx = servers().nginx();
    if (!nginx.ok()) GTEST_SKIP() << "no private WebDAV server: " << nginx.skip_reason();
    const std::string base = "https://127.0.0.1:" + std::to_string(nginx.port());
    const std::string accepted = "Server accepted the signed-in DAV request";
    // Builds a configuration with the address under "base_url". The nextcloud case is written out
    // by hand because it keeps its address under "server_url".
    auto dav = [](std::string url, std::string user = "alice") {
        return Json{{"base_url", std::move(url)}, {"username", std::move(user)}};
    };
    // The 301 case shows that a redirect is reported and not followed, and the 403 case that a
    // refusal other than a bad password keeps its status code.
    run(
        {
            {"webdav", dav(base + "/dav/alice/"), "secret", accepted, true},
            {"webdav", dav(base + "/dav/alice/"), "wrong", "server rejected the saved credential",
             false},
            {"webdav", dav(base + "/dav/quote/", "quote"), R"(pa"ss\word)", accepted, true},
            // The password goes as saved, untrimmed.
            {"webdav", dav(base + "/dav/alice/"), " secret", "server rejected the saved credential",
             false},
            {"nextcloud",
             {{"server_url", base + "/dav/alice/"}, {"username", "alice"}},
             "secret",
             accepted,
             true},
            {"webdav", dav(base + "/moved/"), "secret", "server returned HTTP 301", false},
            {"webdav", dav(base + "/forbidden/"), "secret", "server returned HTTP 403", false},
            // Plain HTTP is refused, a loopback address included.
            {"webdav",
             dav("http://127.0.0.1:" + std::to_string(nginx.plain_port()) + "/dav/alice/"),
             "secret", "refusing to send a credential without HTTPS", false},
            {"webdav",
             dav("http://localhost:" + std::to_string(nginx.plain_port()) + "/dav/alice/"),
             "secret", "refusing to send a credential without HTTPS", false},
        },
        ca_->ca);

    // Calls probe_dav directly with the address, user and password, skipping the account record.
    // Only the start of the message is compared, since the rest is detail about the transport
    // failure.
    auto untrusted =
        prober(ca_->other_ca)
            .probe_dav({base + "/dav/alice/", "alice", accounts::SecretString("secret")});
    ASSERT_FALSE(untrusted.has_value());
    EXPECT_TRUE(untrusted.error().starts_with("connection failed: ")) << untrusted.error();

    // A port without a listener gives the same "connection failed: " prefix as an untrusted
    // certificate.
    const std::string closed =
        "https://127.0.0.1:" + std::to_string(backends::testing::free_loopback_port());
    auto down = prober(ca_->ca).probe_dav(
        {closed + "/dav/alice/", "alice", accounts::SecretString("secret")});
    ASSERT_FALSE(down.has_value());
    EXPECT_TRUE(down.error().starts_with("connection failed: ")) << down.error();
}

// Any local user may listen on a loopback port: a DAV check over plain HTTP to a loopback
// address is refused before anything connects, so such a listener hears nothing.
TEST(AccountProbeLoopbackHttp, ACredentialNeverReachesAPlainHttpListener) {
    for (const char* host : {"127.0.0.1", "::1"}) {
        const bool v6 = std::string_view(host) == "::1";
        // SOCK_CLOEXEC keeps the listener out of any program started from this process.
        int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        // sockaddr_storage is large enough for either family. It is zeroed, so the port stays 0
        // and the system picks a free one at bind.
        sockaddr_storage addr{};
        socklen_t len = 0;
        if (v6) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
            a->sin6_family = AF_INET6;
            a->sin6_addr = in6addr_loopback;
            len = sizeof(*a);
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&addr);
            a->sin_family = AF_INET;
            a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            len = sizeof(*a);
        }
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 4) != 0) {
            ::close(fd);
            // Only the IPv6 round may be passed over; without an IPv4 listener the test would
            // prove nothing, so that is a failure.
            if (v6) continue;  // a machine without IPv6 loopback
            FAIL() << "cannot listen on " << host;
        }
        // Reads back the port the system chose, which is needed for the URL.
        ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
        const int port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port
                                  : reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
        // An IPv6 address must stand in brackets in a URL, or its colons would be taken for the
        // start of the port.
        const std::string url = fmt::format("http://{}:{}/dav/alice/", v6 ? "[::1]" : host, port);
        SCOPED_TRACE(url);

        accounts::Account a;
        a.id = "probe";
        a.type_id = "webdav";
        a.config = Json{{"base_url", url}, {"username", "alice"}};
        // The short timeout bounds the test if the prober does try to connect, because this
        // listener never accepts or answers.
        auto p = NetworkAccountProber(2s);
        auto checked = p.probe(a, {accounts::SecretString("secret"), std::nullopt});
        ASSERT_FALSE(checked.has_value()) << *checked;
        EXPECT_EQ(checked.error(), "refusing to send a credential without HTTPS");
        // Also asked directly, past the account's own check.
        auto direct = p.probe_dav({url, "alice", accounts::SecretString("secret")});
        ASSERT_FALSE(direct.has_value()) << *direct;
        EXPECT_NE(direct.error().find("without HTTPS"), std::string::npos) << direct.error();

        // Both answered without connecting: nothing waits to be accepted.
        pollfd waiting{fd, POLLIN, 0};
        // A listening socket becomes readable when a connection is waiting, and the system
        // completes the handshake without accept(). A result of 0 after 200 ms therefore means
        // that nobody connected; 1 would mean that someone did, even if they sent nothing.
        EXPECT_EQ(::poll(&waiting, 1, 200), 0) << "something connected to the listener";
        ::close(fd);
    }
}

TEST_F(AccountProbeServers, CalDavAgainstRadicale) {
    auto& radicale = servers().radicale();
    if (!radicale.ok()) GTEST_SKIP() << "no private CalDAV server: " << radicale.skip_reason();
    // This server is reached by name, so its certificate has to match localhost.
    const std::string base = "https://localhost:" + std::to_string(radicale.port());
    // The CalDAV address goes under "server_url", unlike the WebDAV cases with their "base_url".
    auto cal = [](std::string url) {
        return Json{
            {"display_name", "Calendar"}, {"server_url", std::move(url)}, {"username", "alice"}};
    };
    // The two cases differ only in the password, so the second message can only come from the
    // server's refusal of the sign-in.
    run(
        {
            {"caldav", cal(base + "/alice/"), "secret", "Server accepted the signed-in DAV request",
             true},
            {"caldav", cal(base + "/alice/"), "wrong", "server rejected the saved credential",
             false},
        },
        ca_->ca);
}

}  // namespace
