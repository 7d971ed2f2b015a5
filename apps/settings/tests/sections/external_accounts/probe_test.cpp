// The account probe without real servers: what is refused before any connection, and how the
// IMAP check reads each answer of a scripted loopback server.
#include "sections/external_accounts/probe.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <backends/testing/process.hpp>
#include <mutex>
#include <thread>

#include "sections/external_accounts/account_servers.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = records::json;
using settings::sections::external_accounts::NetworkAccountProber;

// The id stays "a1" in each account made here and the config goes in untouched, so a row can pass
// null or a wrongly typed value straight to the code under test.
accounts::Account account_of(std::string type, Json config) {
    accounts::Account a;
    a.id = "a1";
    a.type_id = std::move(type);
    a.config = std::move(config);
    return a;
}

// The text is wrapped as given. Trimming is left to the code under test, which is how rows with
// surrounding spaces can show whether it happens.
accounts::Credential password(std::string text) {
    return accounts::Credential{accounts::SecretString(std::move(text)), std::nullopt};
}

// The rows pin the rule for each field. Host, user name and password lose their outer spaces. A
// port is kept when it is a whole number from 0 to 65535, so 143.0 gives 143, while 70000, -1,
// 143.5 and the text "143" give the default 993. A user name that is not text is passed over like
// a missing one, and an address that is present but empty is accepted as the login "".
TEST(ImapPreparation, HostPortLoginAndPasswordFromTheAccount) {
    // The first two fields go in, the other four are what must come out; sent_password differs
    // from password where trimming applies.
    struct Case {
        Json config;
        std::string password;
        std::string host;
        int port;
        std::string login, sent_password;
    } cases[] = {
        {{{"imap_host", " imap.example.org "}, {"imap_port", 10993}, {"username", " me "}},
         "pw",
         "imap.example.org",
         10993,
         "me",
         "pw"},
        {{{"imap_host", "h"}, {"imap_port", 70000}, {"username", "u"}}, "pw", "h", 993, "u", "pw"},
        {{{"imap_host", "h"}, {"imap_port", -1}, {"username", "u"}}, "pw", "h", 993, "u", "pw"},
        {{{"imap_host", "h"}, {"imap_port", "143"}, {"username", "u"}}, "pw", "h", 993, "u", "pw"},
        {{{"imap_host", "h"}, {"imap_port", 143.5}, {"username", "u"}}, "pw", "h", 993, "u", "pw"},
        {{{"imap_host", "h"}, {"imap_port", 143.0}, {"username", "u"}}, "pw", "h", 143, "u", "pw"},
        {{{"imap_host", "h"}, {"imap_port", 0}, {"username", "u"}}, "pw", "h", 0, "u", "pw"},
        {{{"imap_host", "h"}, {"imap_port", 65535}, {"username", "u"}},
         "pw",
         "h",
         65535,
         "u",
         "pw"},
        // A user name of spaces falls back to the address; a missing one too.
        {{{"imap_host", "h"}, {"username", "   "}, {"email", " me@example.org "}},
         "pw",
         "h",
         993,
         "me@example.org",
         "pw"},
        {{{"imap_host", "h"}, {"email", "me@example.org"}}, "pw", "h", 993, "me@example.org", "pw"},
        {{{"imap_host", "h"}, {"username", 5}, {"email", ""}}, "pw", "h", 993, "", "pw"},
        // The password is trimmed; quotes and backslashes stay (they are escaped on the wire).
        {{{"imap_host", "h"}, {"username", "u"}}, "  secret ", "h", 993, "u", "secret"},
        {{{"imap_host", "h"}, {"username", "u"}}, "   ", "h", 993, "u", ""},
        {{{"imap_host", "h"}, {"username", "u"}}, R"(pa"ss\word)", "h", 993, "u", R"(pa"ss\word)"},
        // "imap_tls" plays no part.
        {{{"imap_host", "h"}, {"imap_tls", false}, {"imap_port", 143}, {"username", "u"}},
         "pw",
         "h",
         143,
         "u",
         "pw"},
    };
    for (const auto& c : cases) {
        auto login = settings::sections::external_accounts::prepare_imap_login(
            account_of("email", c.config), password(c.password));
        // ASSERT leaves the test here because the lines below dereference the result. The message,
        // with its call to error(), is evaluated just on failure, when an error is there to read.
        ASSERT_TRUE(login.has_value()) << c.config.dump() << ": " << login.error();
        EXPECT_EQ(login->host, c.host) << c.config.dump();
        EXPECT_EQ(login->port, c.port) << c.config.dump();
        EXPECT_EQ(login->login, c.login) << c.config.dump();
        EXPECT_EQ(login->password.view(), c.sent_password) << c.config.dump();
    }
}

// A null config lacks both host and login name and still reports the host, which fixes the order
// of those two checks. The empty password is refused, yet a password of three spaces passes in the
// test above, so the check for a missing password must look at the text before trimming.
TEST(ImapPreparation, RefusalsComeBeforeAnyConnectionInOrder) {
    // Control characters are tried in the middle of the text, where trimming cannot remove them: a
    // tab, a line feed, 0x7F, the two-byte UTF-8 form of U+0085, and a zero byte. The zero byte
    // needs the explicit length 3, since a std::string built from the bare literal would end at
    // "p".
    struct Case {
        Json config;
        std::string password;
        std::string error;
    } cases[] = {
        {Json(nullptr), "pw", "account has no IMAP server"},
        {{{"imap_host", " \t"}, {"username", "u"}}, "pw", "account has no IMAP server"},
        {{{"imap_host", 7}, {"username", "u"}}, "pw", "account has no IMAP server"},
        {{{"imap_host", "h"}}, "pw", "account has no IMAP login name"},
        {{{"imap_host", "h"}, {"username", 1}, {"email", 2}},
         "pw",
         "account has no IMAP login name"},
        {{{"imap_host", "h"}, {"username", " "}}, "pw", "account has no IMAP login name"},
        {{{"imap_host", "h"}, {"username", "u"}}, "", "account has no saved password"},
        {{{"imap_host", "h"}, {"username", "u\tv"}},
         "pw",
         "login contains unsupported control characters"},
        {{{"imap_host", "h"}, {"username", "u"}},
         "p\nw",
         "login contains unsupported control characters"},
        {{{"imap_host", "h"}, {"username", "u"}},
         "p\x7Fw",
         "login contains unsupported control characters"},
        {{{"imap_host", "h"}, {"username", "u\xC2\x85v"}},
         "pw",
         "login contains unsupported control characters"},
        {{{"imap_host", "h"}, {"username", "u"}},
         std::string("p\0w", 3),
         "login contains unsupported control characters"},
    };
    for (const auto& c : cases) {
        auto login = settings::sections::external_accounts::prepare_imap_login(
            account_of("email", c.config), password(c.password));
        // A row that prepares successfully has no error to read, so the test must stop before the
        // next line.
        ASSERT_FALSE(login.has_value()) << c.config.dump();
        EXPECT_EQ(login.error(), c.error) << c.config.dump();
    }
    // Text beyond the control range passes.
    EXPECT_TRUE(settings::sections::external_accounts::prepare_imap_login(
        account_of("email", {{"imap_host", "h"}, {"username", "j\xC3\xBCrgen\xC2\xA0"}}),
        password("p\xC2\xA0w")));
}

// The type decides which key holds the address: base_url for webdav, server_url for caldav and
// nextcloud; the other key counts as no address. Nothing is trimmed, unlike the IMAP preparation,
// so spaces around a URL make it invalid and " u " stays the user name. An empty user name is
// accepted, but a missing or null one is refused.
TEST(DavPreparation, AddressAndUserAsStoredOrWhyNot) {
    struct Case {
        std::string type;
        Json config;
        // Holds the expected URL when ok is true and the expected error text when it is false.
        std::string url_or_error;
        bool ok;
    } cases[] = {
        {"webdav",
         {{"base_url", "https://dav.example.org/files/"}, {"username", ""}},
         "https://dav.example.org/files/",
         true},
        {"caldav",
         {{"server_url", " https://cal.example.org "}, {"username", "u"}},
         "account has an invalid server URL",
         false},
        {"nextcloud",
         {{"server_url", "https://cloud.example.org"}, {"username", " u "}},
         "https://cloud.example.org",
         true},
        // Any local user may listen on a loopback port: plain HTTP is refused there too.
        {"webdav",
         {{"base_url", "http://127.0.0.1:8080/dav/"}, {"username", "u"}},
         "refusing to send a credential without HTTPS",
         false},
        {"webdav",
         {{"base_url", "http://[::1]:8080/"}, {"username", "u"}},
         "refusing to send a credential without HTTPS",
         false},
        {"caldav",
         {{"base_url", "https://cal.example.org"}, {"username", "u"}},
         "account has no server URL",
         false},
        {"webdav",
         {{"server_url", "https://dav.example.org"}, {"username", "u"}},
         "account has no server URL",
         false},
        {"webdav", {{"base_url", 5}, {"username", "u"}}, "account has no server URL", false},
        {"webdav",
         {{"base_url", "dav.example.org/x"}, {"username", "u"}},
         "account has an invalid server URL",
         false},
        {"webdav",
         {{"base_url", "http://dav.example.org"}, {"username", "u"}},
         "refusing to send a credential without HTTPS",
         false},
        {"webdav",
         {{"base_url", "http://localhost:8080"}, {"username", "u"}},
         "refusing to send a credential without HTTPS",
         false},
        {"webdav",
         {{"base_url", "ftp://dav.example.org"}, {"username", "u"}},
         "refusing to send a credential without HTTPS",
         false},
        {"webdav",
         {{"base_url", "https://u:p@dav.example.org"}, {"username", "u"}},
         "server URL must not contain credentials",
         false},
        {"webdav", {{"base_url", "https://dav.example.org"}}, "account has no username", false},
        {"webdav",
         {{"base_url", "https://dav.example.org"}, {"username", nullptr}},
         "account has no username",
         false},
    };
    for (const auto& c : cases) {
        auto login = settings::sections::external_accounts::prepare_dav_login(
            account_of(c.type, c.config), password(" pw "));
        // Has to be fatal: if the outcome differed from ok, the lines below would read a value or
        // an error that the result does not hold.
        ASSERT_EQ(login.has_value(), c.ok) << c.config.dump();
        if (!c.ok) {
            EXPECT_EQ(login.error(), c.url_or_error) << c.config.dump();
            continue;
        }
        EXPECT_EQ(login->url, c.url_or_error);
        // Compared with the config's own text rather than a literal, so the nextcloud row proves
        // that " u " keeps both spaces.
        EXPECT_EQ(login->username, c.config["username"].get<std::string>());
        EXPECT_EQ(login->password.view(), " pw ") << "sent untrimmed";
    }
}

// Tracing the hardest row: the input is a backslash and a quote. Each gets a backslash in front,
// making four characters, and the enclosing quotes bring the result to six. UTF-8 bytes pass
// unchanged. Carriage return, line feed and the zero byte give no value at all, because an IMAP
// quoted string cannot carry them even when escaped.
TEST(ImapQuoted, EscapesQuotesAndBackslashesAndRefusesLineBreaks) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"", R"("")"},           {"plain", R"("plain")"}, {R"(a"b)", R"("a\"b")"},
        {R"(a\b)", R"("a\\b")"}, {R"(\")", R"("\\\"")"},  {"j\xC3\xBCrgen", "\"j\xC3\xBCrgen\""},
        {"a\rb", std::nullopt},  {"a\nb", std::nullopt},  {std::string("a\0b", 3), std::nullopt},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(settings::sections::external_accounts::imap_quoted(in), out) << in;
}

// The type must match exactly, including case, so "EMAIL" is refused. The config has a host but no
// login name; a type wrongly taken for mail would therefore fail with the login name text and not
// with the one expected here.
TEST(AccountProbe, OtherAccountTypesAreNotProbed) {
    NetworkAccountProber prober;
    for (const char* type : {"", "exchange", "EMAIL", "mail"}) {
        auto r = prober.probe(account_of(type, {{"imap_host", "127.0.0.1"}}), password("pw"));
        ASSERT_FALSE(r.has_value()) << type;
        EXPECT_EQ(r.error(), "unsupported account type");
    }
}

// A loopback IMAP server over TLS that plays a script: a greeting (none: silent), optionally
// hanging up after it, and one answer to LOGIN (none: silent). LOGOUT is answered properly.
class ScriptedImap {
  public:
    // Both texts go out byte for byte, so a script must write its own line ends. That also lets a
    // row leave one out, as the greeting "* OK no line end" does.
    struct Script {
        std::string greeting;
        bool hang_up_after_greeting = false;
        std::string login_answer;
    };

    // The socket is listening and port_ is filled in before the thread starts. A test can thus
    // connect as soon as the constructor returns, even if the thread has not reached accept yet:
    // the kernel queues the connection.
    ScriptedImap(const account_servers::TestCa& ca, Script script) : script_(std::move(script)) {
        ctx_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_file(ctx_, ca.cert.c_str(), SSL_FILETYPE_PEM);
        SSL_CTX_use_PrivateKey_file(ctx_, ca.key.c_str(), SSL_FILETYPE_PEM);
        fd_ = testsupport::listen_on_loopback(port_);
        thread_ = std::thread([this] { serve(); });
    }
    // The order matters. The flag lets the thread leave its waits, join makes sure it has ended,
    // and just then may the socket and the TLS context go, since serve() uses both until its last
    // step.
    ~ScriptedImap() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
        SSL_CTX_free(ctx_);
    }
    int port() const { return port_; }
    // Returns a copy under the lock because the serving thread writes the field. It is empty until
    // a LOGIN arrives and afterwards holds the latest one, also across connections.
    std::string login_line() {
        std::lock_guard lock(mutex_);
        return login_line_;
    }

  private:
    // Polls in slices of 20 ms so that a set stop_ is noticed soon. True means that poll reported
    // something, which includes a hang-up; the read that follows finds out which. With the
    // descriptor -1, which poll ignores, it waits until the server is stopped.
    bool wait_readable(int fd) {
        while (!stop_) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0) return true;
        }
        return false;
    }
    // Clients are served one after another, each with the same script. A failed handshake ends
    // just that connection and the loop goes on, so a test can first be refused by its own trust
    // check and then sign in to the same server.
    void serve() {
        while (wait_readable(fd_)) {
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) continue;
            SSL* ssl = SSL_new(ctx_);
            SSL_set_fd(ssl, c);
            if (SSL_accept(ssl) == 1) converse(ssl, c);
            // SSL_set_fd does not hand over ownership of the descriptor, so freeing the SSL object
            // leaves the socket open and it is closed separately.
            SSL_free(ssl);
            ::close(c);
        }
    }
    // An empty script text stands for silence, so nothing is written for it.
    void send(SSL* ssl, const std::string& text) {
        if (!text.empty()) SSL_write(ssl, text.data(), static_cast<int>(text.size()));
    }
    // Returning from here is what hangs up: serve() then closes the socket. Paths that must look
    // silent to the client therefore have to stay inside.
    void converse(SSL* ssl, int c) {
        send(ssl, script_.greeting);
        if (script_.hang_up_after_greeting) return;
        std::string in;
        char buf[1024];
        while (true) {
            // Bytes that OpenSSL has already decrypted are no longer visible to poll on the
            // socket. Without asking SSL_pending first, the rest of a record larger than buf could
            // lie there while the loop waits for new traffic.
            if (SSL_pending(ssl) == 0 && !wait_readable(c)) return;
            int n = SSL_read(ssl, buf, sizeof buf);
            if (n <= 0) return;
            in.append(buf, static_cast<std::size_t>(n));
            // One read may bring half a line or several lines. Complete ones are taken off the
            // front, two extra bytes covering the line end, and a remainder stays in the buffer
            // for the next read.
            for (auto end = in.find("\r\n"); end != std::string::npos; end = in.find("\r\n")) {
                std::string line = in.substr(0, end);
                in.erase(0, end + 2);
                // The script relies on the client's fixed tags, a1 for LOGIN and a2 for LOGOUT. A
                // line that starts with neither gets no answer.
                if (line.starts_with("a1 LOGIN ")) {
                    {
                        // The line is stored before the answer goes out, so a test that has seen
                        // the probe succeed can rely on login_line() being set. The inner block
                        // releases the lock before the network write.
                        std::lock_guard lock(mutex_);
                        login_line_ = line;
                    }
                    if (script_.login_answer.empty()) {
                        // Returning at once would close the connection, and the client would
                        // report a hang-up where the test wants a timeout.
                        wait_readable(-1);  // silent until the server stops
                        return;
                    }
                    send(ssl, script_.login_answer);
                } else if (line.starts_with("a2 LOGOUT")) {
                    send(ssl, "* BYE bye\r\na2 OK done\r\n");
                    return;
                }
            }
        }
    }

    // Set before the thread starts and just read afterwards, so it needs no lock.
    Script script_;
    SSL_CTX* ctx_ = nullptr;
    int fd_ = -1;
    int port_ = 0;
    // Written by the destructor's thread and read by the serving one, hence atomic.
    std::atomic<bool> stop_{false};
    // Guards login_line_, the one text that both threads touch while the server runs.
    std::mutex mutex_;
    std::string login_line_;
    std::thread thread_;
};

// Each test gets its own private directory with certificates made by TestCa: the server presents
// its cert and key, and a test picks ca or other_ca as the roots to trust.
class ImapProbe : public ::testing::Test {
  protected:
    void SetUp() override {
        auto made = backends::testing::make_private_dir("vyrn-imap-probe");
        ASSERT_TRUE(made);
        dir_ = *made;
        // The certificates need the directory, which exists from this point on; that is why the
        // member is optional and filled here.
        ca_.emplace(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    static NetworkAccountProber prober(std::chrono::milliseconds bound, const fs::path& ca) {
        return account_servers::prober_trusting(ca, bound);
    }
    // The defaults suit the loopback server. Host and user can be replaced for the rows about
    // names and escaping.
    static accounts::Account mail(int port, std::string user = "me@example.org",
                                  std::string host = "127.0.0.1") {
        return account_of("email", {{"imap_host", host}, {"imap_port", port}, {"username", user}});
    }

    fs::path dir_;
    std::optional<account_servers::TestCa> ca_;
};

// A sign-in needs a greeting whose word is exactly OK, then a tagged OK; both are read without
// regard to case. "* OKAY" is no greeting. NO and BAD share one text, while an untagged BYE or an
// unknown tagged word counts as an unexpected close, as does a greeting cut off before its line
// end.
TEST_F(ImapProbe, EachAnswerOfTheServerGivesItsText) {
    const std::string ok = "* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready\r\n";
    // In the literal row, {10} covers "x", a line end, "a1 NO" and another line end: 1 + 2 + 5 + 2
    // bytes. A reader that split on line ends alone would take the "a1 NO" inside for the server's
    // refusal.
    struct Case {
        ScriptedImap::Script script;
        std::optional<std::string> error;  // none: signed in
    } cases[] = {
        {{ok, false, "a1 OK Logged in\r\n"}, std::nullopt},
        {{"* ok hi\r\n", false, "* CAPABILITY IMAP4rev1\r\na1 ok [CAPABILITY X] in\r\n"},
         std::nullopt},
        // An untagged answer carrying a literal (with a line end inside) before the tagged one.
        {{ok, false, "* 1 FETCH (BODY {10}\r\nx\r\na1 NO\r\n)\r\na1 OK in\r\n"}, std::nullopt},
        {{ok, false, "a1 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n"},
         "IMAP server rejected the saved credential"},
        {{ok, false, "a1 BAD Error in IMAP command\r\n"},
         "IMAP server rejected the saved credential"},
        {{ok, false, "* BYE going away\r\n"}, "IMAP server closed the connection unexpectedly"},
        {{ok, false, "a1 PREAUTH what\r\n"}, "IMAP server closed the connection unexpectedly"},
        {{ok, true, ""}, "IMAP server closed the connection unexpectedly"},
        {{"* PREAUTH already in\r\n", false, ""}, "server did not provide a valid IMAP greeting"},
        {{"* BYE too busy\r\n", false, ""}, "server did not provide a valid IMAP greeting"},
        {{"+ OK POP3 ready\r\n", false, ""}, "server did not provide a valid IMAP greeting"},
        {{"* OKAY\r\n", false, ""}, "server did not provide a valid IMAP greeting"},
        {{"", true, ""}, "IMAP server closed the connection unexpectedly"},
        {{"* OK no line end", true, ""}, "IMAP server closed the connection unexpectedly"},
    };
    // One prober serves all rows, so nothing from one check may carry over into the next. Five
    // seconds is far more than loopback needs, which keeps timeouts out of these results.
    auto p = prober(5s, ca_->ca);
    for (const auto& c : cases) {
        // A new server for each row, stopped at the end of the loop body, so each script begins
        // with a fresh connection and port.
        ScriptedImap server(*ca_, c.script);
        auto r = p.probe(mail(server.port()), password("pw"));
        if (!c.error) {
            ASSERT_TRUE(r.has_value()) << c.script.login_answer << ": " << r.error();
            EXPECT_EQ(*r, "IMAP sign-in succeeded");
        } else {
            ASSERT_FALSE(r.has_value()) << c.script.greeting << c.script.login_answer;
            EXPECT_EQ(r.error(), *c.error) << c.script.greeting << c.script.login_answer;
        }
    }
}

// The user name is us"er in each row, so it goes out with one backslash before the quote. The
// password is trimmed first and escaped second: three spaces end up as an empty quoted string, not
// as a missing argument.
TEST_F(ImapProbe, LoginSendsTheTrimmedPasswordAsAnEscapedQuotedString) {
    const std::pair<std::string, std::string> cases[] = {
        {" secret ", R"(a1 LOGIN "us\"er" "secret")"},
        {"   ", R"(a1 LOGIN "us\"er" "")"},
        {R"(pa"ss\word)", R"(a1 LOGIN "us\"er" "pa\"ss\\word")"},
    };
    auto p = prober(5s, ca_->ca);
    for (const auto& [typed, line] : cases) {
        ScriptedImap server(*ca_, {"* OK ready\r\n", false, "a1 OK in\r\n"});
        auto r = p.probe(mail(server.port(), "us\"er"), password(typed));
        ASSERT_TRUE(r.has_value()) << r.error();
        // The whole line is compared, without its line end, so the tag, the order of the arguments
        // and the single spaces between them are fixed too.
        EXPECT_EQ(server.login_line(), line);
    }
}

// Three places where a server can fall silent. Waiting for the greeting has a text of its own; an
// unanswered LOGIN and an unanswered handshake share another. The short bound keeps the three
// waits brief.
TEST_F(ImapProbe, SilenceEndsAtTheStepBoundWithTheStepsText) {
    auto p = prober(300ms, ca_->ca);
    {
        // The handshake succeeds and then no greeting comes. The connection stays open, so the
        // probe has to end by its own clock.
        ScriptedImap server(*ca_, {"", false, ""});
        auto r = p.probe(mail(server.port()), password("pw"));
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), "IMAP server response timed out");
    }
    {
        // The greeting arrives and LOGIN is read, but the server then holds the connection without
        // a word.
        ScriptedImap server(*ca_, {"* OK ready\r\n", false, ""});
        auto r = p.probe(mail(server.port()), password("pw"));
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), "IMAP server did not answer before the timeout");
    }
    {
        // Accepted by the kernel, never by a program: the TLS handshake gets no answer.
        int port = 0;
        // The descriptor must stay open until the probe has returned. Closed earlier, the port
        // would refuse or drop the connection and the test would see a different text.
        int fd = testsupport::listen_on_loopback(port);
        auto r = p.probe(mail(port), password("pw"));
        ::close(fd);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), "IMAP server did not answer before the timeout");
    }
}

TEST_F(ImapProbe, ConnectionTrustAndNameFailures) {
    // A port on which nothing listens, so the connection is refused at once and the message can be
    // compared in full, port number included.
    const int closed = backends::testing::free_loopback_port();
    ScriptedImap server(*ca_, {"* OK ready\r\n", false, "a1 OK in\r\n"});
    // Each row brings its own roots, since the second one differs from the rest just by trusting
    // other_ca, which did not issue the server's certificate. The two bad names, one with a space
    // and one with a leading hyphen, are rejected as names.
    struct Case {
        accounts::Account account;
        fs::path roots;
        std::string error;
    } cases[] = {
        {mail(closed), ca_->ca,
         "could not reach 127.0.0.1:" + std::to_string(closed) + ": Connection refused"},
        {mail(server.port()), ca_->other_ca, "could not establish the secure IMAP connection"},
        {mail(server.port(), "u", "imap server"), ca_->ca, "invalid IMAP server name"},
        {mail(server.port(), "u", "-bad.example"), ca_->ca, "invalid IMAP server name"},
    };
    for (const auto& c : cases) {
        // A new prober for each row, because the trusted roots are fixed when it is made.
        auto r = prober(5s, c.roots).probe(c.account, password("pw"));
        ASSERT_FALSE(r.has_value()) << c.error;
        EXPECT_EQ(r.error(), c.error);
    }
    EXPECT_EQ(server.login_line(), "") << "nothing is sent to a server that is not trusted";

    // By name: the certificate names localhost, and when "localhost" gives ::1 first (where
    // nothing listens) the next address is tried within the same deadline.
    auto by_name = prober(5s, ca_->ca).probe(mail(server.port(), "u", "localhost"), password("pw"));
    // The same server answered the distrusting client earlier, so success here also shows that the
    // failed handshake did not stop it.
    ASSERT_TRUE(by_name.has_value()) << by_name.error();
    EXPECT_EQ(server.login_line(), R"(a1 LOGIN "u" "pw")");
}

// The prober is made before the variables are set and is then used throughout. The results still
// change with each new value, so the roots must be read at each check and not once in the
// constructor.
TEST_F(ImapProbe, WithoutInjectedRootsEachCheckReadsSslCertFile) {
    ScriptedImap server(*ca_, {"* OK ready\r\n", false, "a1 OK in\r\n"});
    NetworkAccountProber p(5s);
    backends::testing::ScopedEnv env;
    // Points at a directory that does not exist, so certificates installed on the machine cannot
    // supply roots and SSL_CERT_FILE alone decides.
    env.set("SSL_CERT_DIR", (dir_ / "no-such-dir").string());
    env.set("SSL_CERT_FILE", ca_->ca.string());
    auto trusted = p.probe(mail(server.port()), password("pw"));
    ASSERT_TRUE(trusted.has_value()) << trusted.error();
    EXPECT_EQ(*trusted, "IMAP sign-in succeeded");

    // The file is readable but holds the wrong authority, so the check gets as far as the
    // handshake and fails there.
    env.set("SSL_CERT_FILE", ca_->other_ca.string());
    auto untrusted = p.probe(mail(server.port()), password("pw"));
    ASSERT_FALSE(untrusted.has_value());
    EXPECT_EQ(untrusted.error(), "could not establish the secure IMAP connection");

    // With no roots to load, the failure comes while setting up TLS and has its own text, distinct
    // from that of an untrusted server.
    env.set("SSL_CERT_FILE", (dir_ / "missing.pem").string());
    auto no_roots = p.probe(mail(server.port()), password("pw"));
    ASSERT_FALSE(no_roots.has_value());
    EXPECT_EQ(no_roots.error(), "could not initialize secure protocol versions");
    auto dav =
        p.probe(account_of("webdav", {{"base_url", "https://127.0.0.1:1/"}, {"username", "u"}}),
                password("pw"));
    // The web check depends on the same roots. Its error names the client and not the address, so
    // it ends at setup too.
    ASSERT_FALSE(dav.has_value());
    EXPECT_EQ(dav.error(), "could not initialize the secure HTTP client");
}

}  // namespace
