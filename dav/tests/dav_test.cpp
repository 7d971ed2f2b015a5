#include "dav/dav.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kDavNs = "DAV:";
const std::string kCalDav = "urn:ietf:params:xml:ns:caldav";
const std::string kCardDav = "urn:ietf:params:xml:ns:carddav";

TEST(PropfindBody, PrefixesAndDeclarationsFollowTheOrderOfFirstUse) {
    struct Case {
        std::vector<dav::Property> props;
        std::string expected;
    } cases[] = {
        {{{kDavNs, "resourcetype"}},
         R"(<?xml version="1.0" encoding="utf-8"?><D:propfind xmlns:D="DAV:"><D:prop><D:resourcetype/></D:prop></D:propfind>)"},
        {{},
         R"(<?xml version="1.0" encoding="utf-8"?><D:propfind xmlns:D="DAV:"><D:prop></D:prop></D:propfind>)"},
        {{{kDavNs, "displayname"}, {kCalDav, "calendar-home-set"}},
         R"(<?xml version="1.0" encoding="utf-8"?><D:propfind xmlns:D="DAV:" xmlns:C="urn:ietf:params:xml:ns:caldav"><D:prop><D:displayname/><C:calendar-home-set/></D:prop></D:propfind>)"},
        // Two properties of one other namespace share its prefix.
        {{{"http://example.org/ns", "a"}, {"http://example.org/ns", "b"}},
         R"(<?xml version="1.0" encoding="utf-8"?><D:propfind xmlns:D="DAV:" xmlns:x1="http://example.org/ns"><D:prop><x1:a/><x1:b/></D:prop></D:propfind>)"},
        // The number counts every namespace registered before, the known ones included.
        {{{kCardDav, "addressbook-home-set"}, {"urn:o", "q"}, {kCalDav, "c"}, {"urn:p", "r"}},
         R"(<?xml version="1.0" encoding="utf-8"?><D:propfind xmlns:D="DAV:" xmlns:CR="urn:ietf:params:xml:ns:carddav" xmlns:x2="urn:o" xmlns:C="urn:ietf:params:xml:ns:caldav" xmlns:x4="urn:p"><D:prop><CR:addressbook-home-set/><x2:q/><C:c/><x4:r/></D:prop></D:propfind>)"},
        // A namespace URI is escaped in its declaration.
        {{{"urn:a&b\"c", "p"}},
         R"(<?xml version="1.0" encoding="utf-8"?><D:propfind xmlns:D="DAV:" xmlns:x1="urn:a&amp;b&quot;c"><D:prop><x1:p/></D:prop></D:propfind>)"},
    };
    for (const auto& c : cases) EXPECT_EQ(dav::propfind_body(c.props), c.expected);
}

TEST(XmlEscape, ReplacesTheFiveMarkupCharactersOnly) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"plain text", "plain text"},
        {R"(a"b)", "a&quot;b"},
        {"a&b", "a&amp;b"},
        {"it's", "it&apos;s"},
        {"<tag>", "&lt;tag&gt;"},
        {"&amp;", "&amp;amp;"},
        {"Grüße — 日本", "Grüße — 日本"},
        {std::string("nul\0in", 6), std::string("nul\0in", 6)},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(dav::xml_escape(in), out) << in;
}

TEST(MethodFromName, ATokenIsKeptAnythingElseIsGet) {
    const std::pair<std::string, std::string> cases[] = {
        {"PROPFIND", "PROPFIND"}, {"REPORT", "REPORT"},   {"", "GET"},
        {"PROP FIND", "GET"},     {"GET\r\nX: y", "GET"}, {"(x)", "GET"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(dav::method_from_name(in), out) << in;
}

TEST(DavErrorText, HttpFailuresShowTheirOwnTextAndRejectionsTheirReason) {
    EXPECT_EQ(dav::DavError::http("Connection refused").text(), "Connection refused");
    EXPECT_EQ((dav::DavError{dav::DavError::Kind::Io, "broken pipe", {}}).text(), "broken pipe");
    EXPECT_EQ((dav::DavError{dav::DavError::Kind::TooLarge, {}, {}}).text(),
              "DAV response exceeds the size limit");
    const std::pair<dav::RejectReason, std::string> reasons[] = {
        {dav::RejectReason::TooLarge, "DAV response exceeds the size limit"},
        {dav::RejectReason::NotUtf8, "DAV response is not UTF-8"},
        {dav::RejectReason::HasDtd, "DAV response carries a DTD"},
        {dav::RejectReason::TooManyNodes, "DAV response has too many XML nodes"},
        {dav::RejectReason::TooDeep, "DAV response nests too deeply"},
        {dav::RejectReason::TooManyResources, "DAV response lists too many resources"},
        {dav::RejectReason::InvalidHref, "DAV response contains an invalid resource href"},
        {dav::RejectReason::NotMultistatus, "DAV response is not a multistatus document"},
        {dav::RejectReason::MalformedXml, "DAV response is malformed XML"},
    };
    for (const auto& [why, text] : reasons) EXPECT_EQ(dav::DavError::rejected(why).text(), text);
}

// A loopback HTTPS server with a certificate of a throw-away CA, which the client trusts
// through its options (never through the machine's roots).
class DavSessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("vyrn-dav-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        testsupport::make_cert(ca_, "Vyrn Test CA", nullptr, nullptr);
        testsupport::make_cert(server_, "localhost", &ca_, "DNS:localhost,IP:127.0.0.1");
        testsupport::write_pem(dir_ / "ca.pem", ca_.cert);
        ctx_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(ctx_, server_.cert);
        SSL_CTX_use_PrivateKey(ctx_, server_.key);
    }
    void TearDown() override {
        SSL_CTX_free(ctx_);
        fs::remove_all(dir_);
    }
    dav::DavSession session(std::shared_ptr<const dav::DavCredential> credential) {
        dav::DavClientOptions options;
        options.timeout = 5s;
        options.connect_timeout = 5s;
        options.no_redirects = true;
        auto roots = vyrn_net::TrustRoots::from_pem_file(dir_ / "ca.pem");
        EXPECT_TRUE(roots.has_value());
        options.roots = *roots;
        auto client = dav::build_dav_client(options);
        EXPECT_TRUE(client.has_value()) << client.error().text();
        return dav::DavSession(*client, std::move(credential));
    }

    fs::path dir_;
    testsupport::KeyCert ca_, server_;
    SSL_CTX* ctx_ = nullptr;
};

TEST_F(DavSessionTest, PropfindSendsMethodDepthAuthorizationTypeAndBody) {
    testsupport::LoopbackServer server(
        [](const std::string&) { return testsupport::reply(207, "Multi-Status", "<x/>"); }, ctx_);
    auto s = session(std::make_shared<dav::DavCredential>("alice", "pa:ss word"));
    const std::string url = "https://127.0.0.1:" + std::to_string(server.port()) + "/dav/";
    auto r = s.propfind(url, dav::Depth::Zero, {{"DAV:", "resourcetype"}});
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(r->status, 207);
    const std::string req = server.last_request();
    EXPECT_EQ(req.rfind("PROPFIND /dav/ HTTP/1.1\r\n", 0), 0u) << req;
    EXPECT_NE(req.find("\r\nDepth: 0\r\n"), std::string::npos) << req;
    // base64("alice:pa:ss word")
    EXPECT_NE(req.find("\r\nAuthorization: Basic YWxpY2U6cGE6c3Mgd29yZA==\r\n"), std::string::npos)
        << req;
    EXPECT_NE(req.find("\r\nContent-Type: application/xml; charset=utf-8\r\n"), std::string::npos)
        << req;
    EXPECT_TRUE(req.ends_with("\r\n\r\n" + dav::propfind_body({{"DAV:", "resourcetype"}}))) << req;
}

TEST_F(DavSessionTest, WithoutACredentialNoAuthorizationIsSentAndDepthsAreSpelledOut) {
    testsupport::LoopbackServer server(
        [](const std::string&) { return testsupport::reply(207, "Multi-Status", ""); }, ctx_);
    auto s = session(nullptr);
    const std::string url = "https://localhost:" + std::to_string(server.port()) + "/";
    const std::pair<dav::Depth, std::string> depths[] = {
        {dav::Depth::Zero, "0"}, {dav::Depth::One, "1"}, {dav::Depth::Infinity, "infinity"}};
    for (const auto& [depth, text] : depths) {
        auto r = s.propfind(url, depth, {});
        ASSERT_TRUE(r.has_value()) << r.error().text();
        const std::string req = server.last_request();
        EXPECT_EQ(req.find("Authorization"), std::string::npos) << req;
        EXPECT_NE(req.find("\r\nDepth: " + text + "\r\n"), std::string::npos) << req;
    }
}

TEST_F(DavSessionTest, AnyStatusIsHandedBackAndARedirectIsNotFollowed) {
    int status = 0;
    testsupport::LoopbackServer server(
        [&](const std::string&) {
            return status == 301 ? testsupport::reply(301, "Moved", "",
                                                      "Location: https://127.0.0.1:1/elsewhere\r\n")
                                 : testsupport::reply(status, "Status", "");
        },
        ctx_);
    auto s = session(std::make_shared<dav::DavCredential>("u", "p"));
    const std::string url = "https://127.0.0.1:" + std::to_string(server.port()) + "/";
    for (int want : {301, 401, 403, 500}) {
        status = want;
        auto r = s.propfind(url, dav::Depth::Zero, {});
        ASSERT_TRUE(r.has_value()) << want << ": " << r.error().text();
        EXPECT_EQ(r->status, want);
    }
}

TEST_F(DavSessionTest, AFailedSendIsAnHttpErrorWithTheClientsText) {
    // A server whose certificate the client does not trust.
    testsupport::KeyCert other_ca, other_server;
    testsupport::make_cert(other_ca, "Other CA", nullptr, nullptr);
    testsupport::make_cert(other_server, "localhost", &other_ca, "IP:127.0.0.1");
    SSL_CTX* other = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(other, other_server.cert);
    SSL_CTX_use_PrivateKey(other, other_server.key);
    {
        testsupport::LoopbackServer server(
            [](const std::string&) { return testsupport::reply(207, "Multi-Status", ""); }, other);
        auto r = session(std::make_shared<dav::DavCredential>("u", "p"))
                     .propfind("https://127.0.0.1:" + std::to_string(server.port()) + "/",
                               dav::Depth::Zero, {});
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind, dav::DavError::Kind::Http);
        EXPECT_FALSE(r.error().text().empty());
        EXPECT_EQ(server.last_request(), "") << "nothing is sent to an untrusted server";
    }
    SSL_CTX_free(other);
}

}  // namespace
