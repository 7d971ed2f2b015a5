// The account probe against real servers run privately on loopback: dovecot for IMAP, nginx
// for WebDAV and Radicale for CalDAV, each started once for the test program, with a table of
// cases.
#include <gtest/gtest.h>

#include <backends/testing/process.hpp>

#include "account_servers.h"
#include "settings/account_probe.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = records::json;
using settings::NetworkAccountProber;

// One probe of a table. The type, config and password make up the account and its credential.
// `expected` is compared whole, not as a part of the text, and `ok` says whether it is held
// against the value or the error of the result.
struct Case {
    std::string type;
    Json config;
    std::string password;
    std::string expected;  // the success message or the error text
    bool ok;
};

// Fixture for the three server tests. It owns no server itself: each test asks the object behind
// servers() for the one it needs and skips on its own when that one did not start, so a machine
// with only nginx still runs the WebDAV cases.
class AccountProbeServers : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so the bodies can use ca_ without
        // checking it for null.
        if (!servers().ok()) GTEST_SKIP() << "no private directory for the test servers";
        ca_ = &servers().ca();
    }
    static account_servers::SharedServers& servers() {
        return account_servers::SharedServers::get();
    }

    static NetworkAccountProber prober(const fs::path& ca) {
        return account_servers::prober_trusting(ca);
    }
    // Probes every case with one prober that trusts `ca`. The ASSERTs come before the result is
    // read, because a failed probe has no value and a successful one has no error. A failed ASSERT
    // leaves only this function: the rest of the table is dropped, but the calling test goes on
    // with its next step.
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

    // Borrowed from the shared servers, not owned. Null until SetUp has got past its skip.
    const account_servers::TestCa* ca_ = nullptr;
};

TEST_F(AccountProbeServers, ImapAgainstDovecot) {
    auto& dovecot = servers().dovecot();
    if (!dovecot.ok()) GTEST_SKIP() << "no private IMAP server: " << dovecot.skip_reason();
    const int port = dovecot.port();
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
    // The same server, user and password as the first case of the table, with another CA to trust.
    // Only the certificate can make this one fail, and it has to fail before any sign-in result is
    // reported.
    run({{"email", mail("alice"), "secret", "could not establish the secure IMAP connection",
          false}},
        ca_->other_ca);

    // A port nobody listens on.
    const int closed = backends::testing::free_loopback_port();
    // The whole message is compared, so the expected text is put together with the port picked for
    // this run.
    run({{"email", mail("alice", "127.0.0.1", closed), "secret",
          "could not reach 127.0.0.1:" + std::to_string(closed) + ": Connection refused", false}},
        ca_->ca);
}

TEST_F(AccountProbeServers, WebDavAgainstNginx) {
    auto& nginx = servers().nginx();
    if (!nginx.ok()) GTEST_SKIP() << "no private WebDAV server: " << nginx.skip_reason();
    const std::string base = "https://127.0.0.1:" + std::to_string(nginx.port());
    const std::string accepted = "Server accepted the signed-in DAV request";
    // The "webdav" type takes its address from "base_url". The "nextcloud" case in the table
    // spells its config out because there the key is "server_url".
    auto dav = [](std::string url, std::string user = "alice") {
        return Json{{"base_url", std::move(url)}, {"username", std::move(user)}};
    };
    // The expected "HTTP 301" shows that a redirect is reported as the outcome and not followed.
    // The two plain HTTP cases use the same port and path and differ only in the host, so the
    // refusal of localhost comes from how the address is written, not from the server.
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
            // Plain HTTP reaches a loopback address literal only.
            {"webdav",
             dav("http://127.0.0.1:" + std::to_string(nginx.plain_port()) + "/dav/alice/"),
             "secret", accepted, true},
            {"webdav",
             dav("http://localhost:" + std::to_string(nginx.plain_port()) + "/dav/alice/"),
             "secret", "refusing to send a credential without HTTPS", false},
        },
        ca_->ca);

    // Called directly because run() compares whole messages. Here only the prefix is fixed; what
    // follows it is shown if the check fails.
    auto untrusted =
        prober(ca_->other_ca)
            .probe_dav({base + "/dav/alice/", "alice", accounts::SecretString("secret")});
    ASSERT_FALSE(untrusted.has_value());
    EXPECT_TRUE(untrusted.error().starts_with("connection failed: ")) << untrusted.error();

    const std::string closed =
        "https://127.0.0.1:" + std::to_string(backends::testing::free_loopback_port());
    // The right CA this time, so the missing listener is what makes the connection fail, not the
    // trust in the certificate.
    auto down = prober(ca_->ca).probe_dav(
        {closed + "/dav/alice/", "alice", accounts::SecretString("secret")});
    ASSERT_FALSE(down.has_value());
    EXPECT_TRUE(down.error().starts_with("connection failed: ")) << down.error();
}

TEST_F(AccountProbeServers, CalDavAgainstRadicale) {
    auto& radicale = servers().radicale();
    if (!radicale.ok()) GTEST_SKIP() << "no private CalDAV server: " << radicale.skip_reason();
    const std::string base = "https://localhost:" + std::to_string(radicale.port());
    auto cal = [](std::string url) {
        return Json{
            {"display_name", "Calendar"}, {"server_url", std::move(url)}, {"username", "alice"}};
    };
    // The two cases differ only in the password, so the rejection can be put down to the
    // credential and not to the address or the collection.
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
