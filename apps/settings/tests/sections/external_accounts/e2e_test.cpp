// End to end for the account records: the real vyrn-settings starts on a journal left by an
// interrupted change, and removes an account for another program through vyrn-actions.
#include "accounts/records.hpp"
#include "accounts/vault.hpp"
#include "action_host_e2e_env.h"
#include "sections/external_accounts/journal.h"

namespace {

using namespace settings_e2e;

// Seeds account files on disk, starts the real program on them, and checks both what it publishes
// and what the files hold afterwards. `add` writes the store, the sync statuses and the vault
// under one accounts root. Seeding and any change to `extra_env_` come before `start_serving`, so
// that start-up sees them; `tool` then queries the running program or invokes an action from
// outside. Results are read back from disk, byte for byte where nothing may change.
class AccountsEndToEnd : public ActionHostEndToEnd {
  protected:
    // The program's own accounts root: $XDG_DATA_HOME/vyrn.
    fs::path accounts_root() const { return root_ / "data" / "vyrn"; }
    fs::path accounts_dir() const { return accounts::accounts_dir_in(accounts_root()); }
    fs::path journal() const {
        return accounts_dir() / settings::sections::external_accounts::kMutationJournalFile;
    }

    // Each file is loaded before it is changed, so a second call keeps the earlier account: adding
    // "a1" and then "a2" leaves both. A failed ASSERT leaves only this helper, and the calling
    // test goes on.
    void add(const std::string& id, const std::string& password) {
        auto store = settings::sections::external_accounts::load_account_store(accounts_root());
        accounts::Account a;
        a.id = id;
        a.type_id = "email";
        a.display_name = "Mail " + id;
        ASSERT_TRUE(store.upsert(a));
        ASSERT_TRUE(
            settings::sections::external_accounts::save_account_store(accounts_root(), store));
        auto statuses = settings::sections::external_accounts::load_sync_statuses(accounts_root());
        ASSERT_TRUE(statuses.set(id, accounts::AccountSyncStatus{}));
        ASSERT_TRUE(
            settings::sections::external_accounts::save_sync_statuses(accounts_root(), statuses));
        auto vault = accounts::SecretVault::open_in(accounts_root());
        ASSERT_TRUE(vault.put(id, {accounts::SecretString(password), std::nullopt}));
        ASSERT_TRUE(vault.try_save());
    }
    // Judged by the exit status alone: any status but 0, whatever its cause, reads as not
    // published.
    bool published(const std::string& id) {
        auto r = tool({"show", "settings.account:" + id});
        return r.status == 0;
    }
};

TEST_F(AccountsEndToEnd, StartsOnALeftoverJournalWithTheOldAccounts) {
    add("old", "pw-old");
    // Taken before "half" puts its own secret into the vault, so the comparison at the end shows
    // that the old bytes came back.
    const std::string vault_before = read_all(accounts_dir() / accounts::kVaultFile);
    // The journal records the state with "old" alone. Nothing clears it afterwards, which is what
    // makes the next change look interrupted.
    ASSERT_TRUE(settings::sections::external_accounts::begin_account_mutation(
        accounts_root(), settings::sections::external_accounts::load_account_store(accounts_root()),
        settings::sections::external_accounts::load_sync_statuses(accounts_root())));
    add("half", "pw-half");  // the change that was interrupted

    start_serving();
    EXPECT_TRUE(published("old"));
    EXPECT_FALSE(published("half"));
    // A journal that stayed would be replayed at a later start and undo whatever had changed
    // since.
    EXPECT_FALSE(fs::exists(journal()));
    EXPECT_EQ(read_all(accounts_dir() / accounts::kVaultFile), vault_before);
    EXPECT_FALSE(
        settings::sections::external_accounts::load_account_store(accounts_root()).get("half"));
}

TEST_F(AccountsEndToEnd, AJournalThatDoesNotParseIsKeptAsideLoggedAndTheProgramStarts) {
    add("old", "pw-old");
    // The text stops after the colon, so it is not valid JSON. The temporary stream closes at the
    // end of the statement, which puts the bytes on disk before the program starts.
    std::ofstream(journal()) << "{\"previous_store\":";
    start_serving();
    EXPECT_TRUE(published("old"));
    auto log = read_all(root_ / "settings.log");
    EXPECT_NE(log.find("vyrn::settings: account transaction intent is damaged; kept aside, not "
                       "replayed"),
              std::string::npos)
        << log;
    EXPECT_FALSE(fs::exists(journal())) << "it no longer blocks a change";
    EXPECT_EQ(read_all(fs::path(journal().string() + ".bad")), "{\"previous_store\":");
}

TEST_F(AccountsEndToEnd, ATrustedCallerRemovesAnAccountWhole) {
    // Set before the start, because a process gets its environment at launch. The refusal test
    // below differs in leaving this out.
    extra_env_ = {"VYRN_ACTIONS_TRUST_CALLERS=1"};
    // The second account tells the removal of one record from the loss of them all.
    add("a1", "pw1");
    add("a2", "pw2");
    start_serving();
    auto r = tool({"invoke", "settings.account:a1", "remove"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_FALSE(
        settings::sections::external_accounts::load_account_store(accounts_root()).get("a1"));
    EXPECT_TRUE(
        settings::sections::external_accounts::load_account_store(accounts_root()).get("a2"));
    EXPECT_FALSE(
        settings::sections::external_accounts::load_sync_statuses(accounts_root()).get("a1"));
    // Opened afresh, so it shows what the program saved to disk.
    auto vault = accounts::SecretVault::open_in(accounts_root());
    EXPECT_FALSE(vault.get("a1"));
    ASSERT_TRUE(vault.get("a2"));
    EXPECT_EQ(vault.get("a2")->password.view(), "pw2");
    EXPECT_FALSE(fs::exists(journal()));
    EXPECT_FALSE(published("a1"));
    EXPECT_EQ(read_all(root_ / "settings.log").find("pw1"), std::string::npos);
}

TEST_F(AccountsEndToEnd, HeadlessAndUntrustedARemovalIsRefusedAsDestructive) {
    add("a1", "pw1");
    start_serving();
    // Raw bytes are kept instead of parsed records, so even a rewrite with equal content but
    // another layout would be noticed.
    const std::string store = read_all(accounts_dir() / accounts::kStoreFile);
    const std::string statuses = read_all(accounts_dir() / accounts::kStatusFile);
    const std::string vault = read_all(accounts_dir() / accounts::kVaultFile);
    auto r = tool({"invoke", "settings.account:a1", "remove"});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.err.find("refused: `remove` on `settings.account:a1` is destructive"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(read_all(accounts_dir() / accounts::kStoreFile), store);
    EXPECT_EQ(read_all(accounts_dir() / accounts::kStatusFile), statuses);
    EXPECT_EQ(read_all(accounts_dir() / accounts::kVaultFile), vault);
    // A journal here would mean that a removal had been begun and left open.
    EXPECT_FALSE(fs::exists(journal()));
}

}  // namespace
