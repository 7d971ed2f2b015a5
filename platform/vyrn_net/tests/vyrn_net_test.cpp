#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "test_support.hpp"
#include "vyrn_net/http.hpp"
#include "vyrn_net/tls.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::LoopbackServer;
using testsupport::reply;

namespace {

// A temporary directory holding a test CA (ca.pem), a server certificate for "localhost" and
// 127.0.0.1 signed by it, a second unrelated CA (other.pem), and an empty certificate directory.
// SSL_CERT_FILE/SSL_CERT_DIR are pointed at the test CA for the duration of a test.
class Net : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("vyrn-net-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
        fs::create_directories(dir_ / "emptydir");
        testsupport::make_cert(ca_, "Vyrn Test CA", nullptr, nullptr);
        testsupport::make_cert(server_, "localhost", &ca_, "DNS:localhost,IP:127.0.0.1");
        testsupport::make_cert(other_, "Other CA", nullptr, nullptr);
        testsupport::write_pem(dir_ / "ca.pem", ca_.cert);
        testsupport::write_pem(dir_ / "other.pem", other_.cert);
        save("SSL_CERT_FILE");
        save("SSL_CERT_DIR");
        ::setenv("SSL_CERT_FILE", (dir_ / "ca.pem").c_str(), 1);
        ::setenv("SSL_CERT_DIR", (dir_ / "emptydir").c_str(), 1);

        server_ctx_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(server_ctx_, server_.cert);
        SSL_CTX_use_PrivateKey(server_ctx_, server_.key);
    }
    void TearDown() override {
        SSL_CTX_free(server_ctx_);
        for (auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
        fs::remove_all(dir_);
    }
    void save(const std::string& name) {
        const char* v = std::getenv(name.c_str());
        saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }

    // Connects to the loopback TLS server and runs a client handshake for `name`.
    bool handshake(const vyrn_net::ClientConfig& config, const std::string& name) {
        LoopbackServer server([](const std::string&) { return std::string("x"); }, server_ctx_);
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(server.port()));
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        auto ssl = config.new_session(name);
        EXPECT_TRUE(ssl.has_value());
        bool ok = false;
        if (ssl) {
            SSL_set_fd(ssl->get(), fd);
            ok = SSL_connect(ssl->get()) == 1 && SSL_get_verify_result(ssl->get()) == X509_V_OK;
            ERR_clear_error();
        }
        ::close(fd);
        return ok;
    }

    fs::path dir_;
    testsupport::KeyCert ca_, server_, other_;
    SSL_CTX* server_ctx_ = nullptr;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
    static inline int counter_ = 0;
};

TEST_F(Net, SystemRootsHonourSslCertFileAndDir) {
    auto roots = vyrn_net::system_roots();
    ASSERT_TRUE(roots.has_value()) << roots.error().text();
    ASSERT_TRUE(roots->file().has_value());
    EXPECT_EQ(*roots->file(), dir_ / "ca.pem");
    EXPECT_EQ(roots->bundle_certificates(), 1u);
    ASSERT_TRUE(roots->dirs().has_value());
    EXPECT_EQ(*roots->dirs(), (dir_ / "emptydir").string());
}

TEST_F(Net, BadSslCertFileIsAnErrorNotAFallback) {
    std::ofstream(dir_ / "garbage.pem") << "not a certificate\n";
    for (auto file : {dir_ / "missing.pem", dir_ / "garbage.pem"}) {
        ::setenv("SSL_CERT_FILE", file.c_str(), 1);
        auto roots = vyrn_net::system_roots();
        ASSERT_FALSE(roots.has_value()) << file;
        EXPECT_NE(roots.error().text().find(file.string()), std::string::npos)
            << roots.error().text();
    }
}

TEST_F(Net, ClientConfigVerifiesPeerAgainstTheRootsAndTheName) {
    auto roots = vyrn_net::system_roots();
    ASSERT_TRUE(roots.has_value());
    auto config = vyrn_net::client_config_with_roots(*roots);
    ASSERT_TRUE(config.has_value()) << config.error().text();
    EXPECT_EQ(SSL_CTX_get_min_proto_version(config->ctx()), TLS1_2_VERSION);
    EXPECT_TRUE(handshake(*config, "localhost"));
    EXPECT_TRUE(handshake(*config, "127.0.0.1"));
    EXPECT_FALSE(handshake(*config, "other.example"));  // certificate names another host

    auto other = vyrn_net::TrustRoots::from_pem_file(dir_ / "other.pem");
    ASSERT_TRUE(other.has_value());
    auto untrusting = vyrn_net::client_config_with_roots(*other);
    ASSERT_TRUE(untrusting.has_value());
    EXPECT_FALSE(handshake(*untrusting, "localhost"));  // signed by an authority not trusted
}

TEST(ServerName, AcceptsDnsNamesAndAddressesOnly) {
    for (auto good : {"example.com", "mail.example.com.", "localhost", "127.0.0.1", "::1", "a-b.c"})
        EXPECT_TRUE(vyrn_net::is_valid_server_name(good)) << good;
    for (auto bad :
         {"", "exa mple.com", "-bad.com", "a..b", "host/path", "[::1]", "x_y.com", "a.b-"})
        EXPECT_FALSE(vyrn_net::is_valid_server_name(bad)) << bad;
}

TEST_F(Net, GetReturnsStatusHeadersAndBody) {
    LoopbackServer server(
        [](const std::string&) { return reply(200, "OK", "hello", "X-Thing: some value \r\n"); });
    auto client = vyrn_net::http::blocking_client().timeout(5s).build();
    ASSERT_TRUE(client.has_value()) << client.error().text();
    auto r = client->get("http://127.0.0.1:" + std::to_string(server.port()) + "/path?q=1").send();
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "hello");
    EXPECT_EQ(r->header("x-thing"), "some value");
    auto req = server.last_request();
    EXPECT_TRUE(req.starts_with("GET /path?q=1 HTTP/1.1\r\n")) << req;
    EXPECT_NE(req.find("User-Agent: vyrn-settings/1\r\n"), std::string::npos);
}

// Credentials travel over TLS only (the test CA is the trusted root here).
TEST_F(Net, PropfindCarriesAuthHeadersAndBody) {
    LoopbackServer server([](const std::string&) { return reply(207, "Multi-Status", "<x/>"); },
                          server_ctx_);
    auto client = vyrn_net::http::blocking_client()
                      .timeout(5s)
                      .connect_timeout(5s)
                      .user_agent("probe/2")
                      .build();
    ASSERT_TRUE(client.has_value());
    std::string body = "<?xml version=\"1.0\"?><D:propfind xmlns:D=\"DAV:\"/>";
    auto r =
        client->request("PROPFIND", "https://127.0.0.1:" + std::to_string(server.port()) + "/dav/")
            .basic_auth("user", "pa:ss\"word")
            .header("Depth", "0")
            .header("Content-Type", "application/xml; charset=utf-8")
            .body(body)
            .send();
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(r->status, 207);
    auto req = server.last_request();
    EXPECT_TRUE(req.starts_with("PROPFIND /dav/ HTTP/1.1\r\n")) << req;
    EXPECT_NE(req.find("Authorization: Basic dXNlcjpwYTpzcyJ3b3Jk\r\n"), std::string::npos) << req;
    EXPECT_NE(req.find("Depth: 0\r\n"), std::string::npos);
    EXPECT_NE(req.find("Content-Type: application/xml; charset=utf-8\r\n"), std::string::npos);
    EXPECT_NE(req.find("User-Agent: probe/2\r\n"), std::string::npos);
    EXPECT_TRUE(req.ends_with("\r\n\r\n" + body));
}

TEST_F(Net, RedirectsAreReturnedNotFollowed) {
    LoopbackServer server([](const std::string&) {
        return reply(301, "Moved", "", "Location: http://127.0.0.1:1/elsewhere\r\n");
    });
    auto client = vyrn_net::http::blocking_client().timeout(5s).build();
    ASSERT_TRUE(client.has_value());
    auto r = client->get("http://127.0.0.1:" + std::to_string(server.port()) + "/").send();
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(r->status, 301);
    EXPECT_EQ(r->header("Location"), "http://127.0.0.1:1/elsewhere");
}

// A followed redirect from https to plain http on the same loopback host carries no
// credentials: the transfer stops before the plain listener hears anything.
TEST_F(Net, CredentialsAreNeverRedirectedOffHttps) {
    LoopbackServer plain([](const std::string&) { return reply(200, "OK", "caught"); });
    const std::string to = "http://127.0.0.1:" + std::to_string(plain.port()) + "/caught";
    LoopbackServer secure(
        [&](const std::string&) { return reply(307, "Moved", "", "Location: " + to + "\r\n"); },
        server_ctx_);
    auto client = vyrn_net::http::blocking_client().timeout(5s).redirects(true).build();
    ASSERT_TRUE(client.has_value());
    auto r = client->get("https://127.0.0.1:" + std::to_string(secure.port()) + "/dav/")
                 .basic_auth("user", "secret")
                 .send();
    EXPECT_FALSE(r.has_value() && r->body == "caught");
    EXPECT_NE(secure.last_request().find("Authorization: Basic"), std::string::npos);
    EXPECT_EQ(plain.last_request(), "");
}

TEST_F(Net, SilentServerHitsTheRequestTimeout) {
    LoopbackServer server([](const std::string&) { return std::string(); });
    auto client = vyrn_net::http::blocking_client().timeout(500ms).build();
    ASSERT_TRUE(client.has_value());
    auto t0 = std::chrono::steady_clock::now();
    auto r = client->get("http://127.0.0.1:" + std::to_string(server.port()) + "/").send();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().text().find("imed out"), std::string::npos) << r.error().text();
}

TEST_F(Net, FailuresAreErrorsWithText) {
    auto client = vyrn_net::http::blocking_client().timeout(2s).max_body_bytes(10).build();
    ASSERT_TRUE(client.has_value());
    // Connection refused: bind a port, then close it so nothing listens there.
    int port;
    {
        LoopbackServer gone([](const std::string&) { return std::string("x"); });
        port = gone.port();
    }
    auto refused = client->get("http://127.0.0.1:" + std::to_string(port) + "/").send();
    ASSERT_FALSE(refused.has_value());
    EXPECT_FALSE(refused.error().text().empty());

    LoopbackServer big([](const std::string&) { return reply(200, "OK", std::string(100, 'z')); });
    auto r = client->get("http://127.0.0.1:" + std::to_string(big.port()) + "/").send();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "response body exceeds the size limit");

    struct Case {
        std::string method, url, header_value;
        bool auth;
        std::string error;
    };
    for (const auto& c : std::vector<Case>{
             {"GET", "http://example.invalid/", "a\r\nInjected: 1", false, "invalid header \"X\""},
             {"GE T", "http://example.invalid/", "v", false, "invalid HTTP method \"GE T\""},
             {"GET", "ftp://example.invalid/", "v", false,
              "URL must be an absolute http or https address"},
             {"GET", "not a url", "v", false, "URL must be an absolute http or https address"},
             {"GET", "http://example.invalid/", "v", true,
              "refusing to send credentials without HTTPS"},
             // A name that merely starts like a loopback address is not one.
             {"GET", "http://127.0.0.1.example.invalid/", "v", true,
              "refusing to send credentials without HTTPS"},
             // Nor is a name: what "localhost" resolves to is the resolver's to say.
             {"GET", "http://localhost:1/", "v", true,
              "refusing to send credentials without HTTPS"},
             // Nor a loopback address: another local user may be the one listening.
             {"GET", "http://127.0.0.1:1/", "v", true,
              "refusing to send credentials without HTTPS"},
             {"PROPFIND", "http://[::1]:1/", "v", true,
              "refusing to send credentials without HTTPS"},
         }) {
        auto req = client->request(c.method, c.url);
        req.header("X", c.header_value);
        if (c.auth) req.basic_auth("u", "secret");
        auto res = req.send();
        ASSERT_FALSE(res.has_value()) << c.url;
        EXPECT_EQ(res.error().text(), c.error);
    }
}

TEST_F(Net, HttpsUsesTheConfiguredRoots) {
    LoopbackServer server([](const std::string&) { return reply(200, "OK", "secure"); },
                          server_ctx_);
    std::string url = "https://localhost:" + std::to_string(server.port()) + "/";
    auto client = vyrn_net::http::blocking_client().timeout(5s).build();  // SSL_CERT_FILE = test CA
    ASSERT_TRUE(client.has_value()) << client.error().text();
    auto r = client->get(url).send();
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(r->body, "secure");

    auto other = vyrn_net::TrustRoots::from_pem_file(dir_ / "other.pem");
    ASSERT_TRUE(other.has_value());
    auto untrusting = vyrn_net::http::blocking_client().timeout(5s).roots(*other).build();
    ASSERT_TRUE(untrusting.has_value());
    auto refused = untrusting->get(url).send();
    EXPECT_FALSE(refused.has_value());
}

}  // namespace

#include "vyrn_net/url.hpp"

namespace {

TEST(Url, PartsOfAbsoluteUrlsAndNothingForTheRest) {
    struct Case {
        std::string text;
        bool parses;
        std::string scheme, host;
        std::optional<std::uint16_t> port;
        bool user, password;
    } cases[] = {
        {"https://dav.example.org/remote.php/dav",
         true,
         "https",
         "dav.example.org",
         {},
         false,
         false},
        {"HTTPS://DAV.Example.ORG:8443/", true, "https", "dav.example.org", 8443, false, false},
        {"http://127.0.0.1:8080/x", true, "http", "127.0.0.1", 8080, false, false},
        {"https://[::1]/", true, "https", "[::1]", {}, false, false},
        {"https://alice@host/", true, "https", "host", {}, true, false},
        {"https://alice:pw@host/", true, "https", "host", {}, true, true},
        {"https://:pw@host/", true, "https", "host", {}, false, true},
        {"ftp://files.example.org/", true, "ftp", "files.example.org", {}, false, false},
        {"dav.example.org/remote.php", false, "", "", {}, false, false},
        {"/just/a/path", false, "", "", {}, false, false},
        {"", false, "", "", {}, false, false},
        {"https://", false, "", "", {}, false, false},
        {"https://host:70000/", false, "", "", {}, false, false},
        {"https://ho st/", false, "", "", {}, false, false},
        {std::string("https://host/\0x", 15), false, "", "", {}, false, false},
    };
    for (const auto& c : cases) {
        auto url = vyrn_net::parse_url(c.text);
        ASSERT_EQ(url.has_value(), c.parses) << c.text;
        if (!url) continue;
        EXPECT_EQ(url->scheme, c.scheme) << c.text;
        EXPECT_EQ(url->host, c.host) << c.text;
        EXPECT_EQ(url->port, c.port) << c.text;
        EXPECT_EQ(url->has_user, c.user) << c.text;
        EXPECT_EQ(url->has_password, c.password) << c.text;
    }
}

// A password goes over HTTPS only: also a loopback address is refused plain HTTP, since any
// local user may listen on a loopback port.
TEST(Url, CredentialsTravelOnlyOverHttps) {
    const std::pair<std::string, bool> cases[] = {
        {"https://dav.example.org/", true},    {"HTTPS://127.0.0.1:8443/dav/", true},
        {"http://127.0.0.1:8080/dav/", false}, {"http://[::1]:8080/", false},
        {"http://localhost/", false},          {"http://dav.example.org/", false},
        {"ftp://dav.example.org/", false},
    };
    for (const auto& [text, may] : cases) {
        auto url = vyrn_net::parse_url(text);
        ASSERT_TRUE(url) << text;
        EXPECT_EQ(vyrn_net::credentials_may_travel(*url), may) << text;
    }
}

}  // namespace
