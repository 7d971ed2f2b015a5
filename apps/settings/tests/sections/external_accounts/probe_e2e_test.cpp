// End to end for the account connection check: the real vyrn-settings, asked through
// vyrn-actions, signs in to a private dovecot that its trust roots (SSL_CERT_FILE) accept.
#include "accounts/records.hpp"
#include "accounts/vault.hpp"
#include "action_host_e2e_env.h"
#include "sections/external_accounts/account_servers.h"
#include "sections/external_accounts/journal.h"
#include "vyrn_actions/host.h"

namespace {

using namespace settings_e2e;

// Prepares everything the real program needs for one account check, then asks for that check as a
// user's tool would. The fixture starts a private IMAP server with a certificate from its own
// authority, points the program's trust settings at that authority, and writes the account and its
// password into the program's data directory. All of this must be in place before the test calls
// start_serving(). The test then invokes the "test" action through the command-line tool and over
// a direct client connection, and reads the JSON outcomes.
class AccountProbeEndToEnd : public ActionHostEndToEnd {
  protected:
    void SetUp() override {
        ActionHostEndToEnd::SetUp();
        // A skip inside the base SetUp returns only from that function, so it has to be looked for
        // here before going on.
        if (IsSkipped()) return;
        auto servers = backends::testing::make_private_dir("vyrn-e2e-servers");
        ASSERT_TRUE(servers);
        servers_ = *servers;
        // This directory stays empty. SSL_CERT_DIR points to it so that certificates installed on
        // the machine play no part and only the test authority is trusted.
        fs::create_directories(servers_ / "no-certs");
        ca_.emplace(servers_);
        dovecot_.emplace(servers_, *ca_, std::vector<account_servers::User>{{"alice", "secret"}});
        if (!dovecot_->ok()) GTEST_SKIP() << "no private IMAP server: " << dovecot_->skip_reason();
        extra_env_ = {"SSL_CERT_FILE=" + ca_->ca.string(),
                      "SSL_CERT_DIR=" + (servers_ / "no-certs").string()};
        // The program's own accounts root: $XDG_DATA_HOME/vyrn.
        const fs::path accounts_root = root_ / "data" / "vyrn";
        auto store = settings::sections::external_accounts::load_account_store(accounts_root);
        accounts::Account a;
        a.id = "alice@example.org";
        a.type_id = "email";
        a.display_name = "Alice";
        // The port is the one the private server listens on. No SMTP server is started by this
        // fixture, so a successful check depends on the IMAP sign-in alone.
        a.config = {{"display_name", "Alice"},  {"email", "alice@example.org"},
                    {"imap_host", "127.0.0.1"}, {"imap_port", dovecot_->port()},
                    {"imap_tls", true},         {"smtp_host", "127.0.0.1"},
                    {"smtp_port", 465},         {"smtp_tls", true},
                    {"username", "alice"}};
        ASSERT_TRUE(store.upsert(a));
        ASSERT_TRUE(
            settings::sections::external_accounts::save_account_store(accounts_root, store));
        auto vault = accounts::SecretVault::open_in(accounts_root);
        // The vault entry is filed under the account's id and holds the password given to the
        // server for alice.
        ASSERT_TRUE(vault.put(a.id, {accounts::SecretString("secret"), std::nullopt}));
        ASSERT_TRUE(vault.try_save());
    }
    void TearDown() override {
        ActionHostEndToEnd::TearDown();  // the program first, then its server
        dovecot_.reset();
        // With an error code the removal cannot throw out of the teardown. The path is still empty
        // when SetUp skipped early, hence the test before removing.
        std::error_code ec;
        if (!servers_.empty()) fs::remove_all(servers_, ec);
    }

    const std::string resource_ = "settings.account:alice@example.org";
    fs::path servers_;
    std::optional<account_servers::TestCa> ca_;
    std::optional<account_servers::PrivateDovecot> dovecot_;
};

TEST_F(AccountProbeEndToEnd, TestSignsInIsRefusedWhileRunningAndFailsWithTheServerDown) {
    start_serving();
    auto signed_in = tool({"--json", "invoke", resource_, "test"});
    ASSERT_EQ(signed_in.status, 0) << signed_in.output << read_all(root_ / "settings.log");
    Json answer = Json::parse(signed_in.out, nullptr, false);
    EXPECT_EQ(answer["outcome"]["kind"], "completed") << signed_in.out;
    EXPECT_NE(signed_in.out.find("IMAP sign-in succeeded"), std::string::npos) << signed_in.out;

    // Two checks written in one go reach the window in one turn: the second finds the first
    // still running.
    auto client = vyrn_actions::host::ActionClient::connect(socket_);
    ASSERT_TRUE(client.has_value()) << client.error();
    Json first{{"op", "invoke"}, {"resource", resource_}, {"action", "test"}, {"id", 1}};
    Json second = first;
    second["id"] = 2;
    ASSERT_TRUE(client->send_line(first.dump() + "\n" + second.dump()).has_value());
    std::map<int, Json> answers;
    for (int i = 0; i < 2; ++i) {
        auto a = client->read_answer(30000);
        ASSERT_TRUE(a.has_value()) << a.error();
        // Answers are filed by request id because the refusal of the second may arrive before the
        // first has finished.
        answers[(*a)["id"].get<int>()] = *a;
    }
    EXPECT_EQ(answers[2]["ok"], false) << answers[2].dump();
    EXPECT_EQ(answers[2]["error"], "an account connection check is already running")
        << answers[2].dump();
    EXPECT_EQ(answers[1]["outcome"]["kind"], "completed") << answers[1].dump();

    dovecot_->stop();
    // The port is closed now, so the same request must fail with a nonzero exit status and still
    // print a JSON outcome.
    auto down = tool({"--json", "invoke", resource_, "test"});
    EXPECT_NE(down.status, 0) << down.output;
    Json failed = Json::parse(down.out, nullptr, false);
    ASSERT_TRUE(failed.is_object()) << down.output;
    EXPECT_EQ(failed["outcome"]["kind"], "failed") << down.out;
    EXPECT_EQ(failed["outcome"]["code"], "account_connection_failed") << down.out;
    EXPECT_EQ(
        failed["outcome"]["message"],
        "could not reach 127.0.0.1:" + std::to_string(dovecot_->port()) + ": Connection refused")
        << down.out;
    // The log now covers a success, a refusal and a failed connection, and the password may not
    // appear in it for any of them.
    EXPECT_EQ(read_all(root_ / "settings.log").find("secret"), std::string::npos);
}

}  // namespace
