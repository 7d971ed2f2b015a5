// The account mutation journal: what begin records, what replay puts back (and what it must
// never delete), and how start-up recovery behaves with no journal, a broken one or no root.
#include "sections/external_accounts/journal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "sections/external_accounts/test_env.h"

namespace {

using accounts_env::AccountsRoot;
using accounts_env::read_file;
using accounts_env::Snapshot;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// Runs the journal against real files under a temporary root. Begin records the store and statuses
// it is given together with the vault's bytes; after a change, replay puts that state back and
// removes the journal, while clear drops the journal without restoring. Most rules are rows of one
// table, whose functions get the fixture as `t` and work in a root that is removed before each
// row. The later tests cover clearing and where the root and older files are found, including when
// there is no root.
class AccountJournal : public AccountsRoot {
  public:
    // Carries the vault's bytes from a case's setup to its check, which are separate functions
    // with no other shared place for it.
    std::optional<std::string> vault_at_begin;
};

// Turns success and failure into one string, so that the table can hold either in the same column.
std::string outcome(const std::expected<void, std::string>& r) { return r ? "ok" : r.error(); }

TEST_F(AccountJournal, Rules) {
    // `setup` and `check` return nothing, so they may use ASSERT; `act` returns a string and has
    // to keep to EXPECT. `before` is the state after `setup` and before `act`.
    struct Case {
        const char* name;
        std::function<void(AccountJournal&)> setup;
        std::function<std::string(AccountJournal&)> act;
        std::string result;  // "ok", or the start of the error
        std::function<void(AccountJournal&, const Snapshot& before)> check;
    };
    const auto replay = [](AccountJournal& t) {
        return outcome(settings::sections::external_accounts::replay_account_mutation(t.dir()));
    };
    const std::vector<Case> cases = {
        {"no journal: replay and recovery change nothing",
         [](AccountJournal& t) { t.seed(t.account("a1"), "pw1"); },
         [](AccountJournal& t) {
             // Recovery hands back no result, so the unchanged snapshot is what vouches for it;
             // the replay after it supplies the outcome.
             settings::sections::external_accounts::recover_interrupted_account_mutation(t.dir());
             return outcome(
                 settings::sections::external_accounts::replay_account_mutation(t.dir()));
         },
         "ok", [](AccountJournal& t, const Snapshot& before) { EXPECT_EQ(t.snapshot(), before); }},
        {"null vault: a vault made after begin is deleted, store and statuses go back",
         [](AccountJournal& t) {
             ASSERT_TRUE(
                 settings::sections::external_accounts::begin_account_mutation(t.dir(), {}, {}));
             // Null records that there was no vault at the time. Replay acts on it by deleting a
             // vault that has appeared since, here the one made by the seeding below.
             EXPECT_EQ(Json::parse(*read_file(t.journal_file()))["previous_vault_ciphertext"],
                       nullptr);
             t.seed(t.account("a1"), "pw1");
         },
         replay, "ok",
         [](AccountJournal& t, const Snapshot&) {
             EXPECT_TRUE(settings::sections::external_accounts::load_account_store(t.dir())
                             .accounts.empty());
             EXPECT_TRUE(settings::sections::external_accounts::load_sync_statuses(t.dir())
                             .statuses.empty());
             EXPECT_FALSE(fs::exists(t.vault_file()));
             EXPECT_FALSE(fs::exists(t.journal_file()));
         }},
        {"null vault and no vault file: still a success",
         [](AccountJournal& t) {
             // Written by hand, with no vault file ever made: the deletion that null asks for
             // finds nothing and must still count as success.
             accounts_env::write_file(
                 t.journal_file(),
                 R"({"previous_store":{},"previous_statuses":{},"previous_vault_ciphertext":null})");
         },
         replay, "ok",
         [](AccountJournal& t, const Snapshot&) {
             EXPECT_FALSE(fs::exists(t.vault_file()));
             EXPECT_FALSE(fs::exists(t.journal_file()));
             // An empty object for the store is read as a store without accounts and written out
             // in full, so the file exists even though none did before.
             EXPECT_EQ(read_file(t.store_file()), "{\n  \"accounts\": [],\n  \"active\": {}\n}\n");
         }},
        {"missing vault key reads as null",
         [](AccountJournal& t) {
             // The seeding provides a vault, so that the check can see it deleted when the journal
             // has no entry for it.
             t.seed(t.account("a1"), "pw1");
             accounts_env::write_file(t.journal_file(),
                                      R"({"previous_store":{},"previous_statuses":{}})");
         },
         replay, "ok",
         [](AccountJournal& t, const Snapshot&) {
             EXPECT_FALSE(fs::exists(t.vault_file()));
             EXPECT_FALSE(
                 settings::sections::external_accounts::load_account_store(t.dir()).get("a1"));
         }},
        {"begin over an old journal restores first, then records the new state",
         [](AccountJournal& t) {
             t.seed(t.account("a1"), "pw1");
             auto store = settings::sections::external_accounts::load_account_store(t.dir());
             // Records the state with "a1" in it. The empty store saved next stands for a change
             // that stopped before its end.
             ASSERT_TRUE(settings::sections::external_accounts::begin_account_mutation(
                 t.dir(), store,
                 settings::sections::external_accounts::load_sync_statuses(t.dir())));
             // The change got half-way: the account left the store.
             ASSERT_TRUE(settings::sections::external_accounts::save_account_store(t.dir(), {}));
         },
         [](AccountJournal& t) {
             // "b2" is passed to begin but never saved, which keeps two things apart: the files
             // must show "a1", restored from the old journal, and the new journal must show "b2",
             // because begin records the store it is given and not the one on disk.
             accounts::AccountStore next;
             EXPECT_TRUE(next.upsert(t.account("b2", "webdav")));
             return outcome(
                 settings::sections::external_accounts::begin_account_mutation(t.dir(), next, {}));
         },
         "ok",
         [](AccountJournal& t, const Snapshot&) {
             EXPECT_TRUE(
                 settings::sections::external_accounts::load_account_store(t.dir()).get("a1"))
                 << "restored first";
             Json j = Json::parse(*read_file(t.journal_file()));
             ASSERT_EQ(j["previous_store"]["accounts"].size(), 1u);
             EXPECT_EQ(j["previous_store"]["accounts"][0]["id"], "b2");
             EXPECT_EQ(t.saved_password("a1"), "pw1");
         }},
        // A damaged journal can never be replayed: kept aside under a numbered name and reported,
        // it neither touches the accounts nor blocks the next change.
        {"a journal that does not parse is kept aside and the next change goes on",
         [](AccountJournal& t) {
             t.seed(t.account("a1"), "pw1");
             accounts_env::write_file(t.journal_file(), "{\"previous_store\": [");
         },
         [](AccountJournal& t) {
             settings::sections::external_accounts::recover_interrupted_account_mutation(t.dir());
             // Checked between the two calls, so that the state seen is the one recovery left,
             // before the next change begins.
             EXPECT_EQ(read_file(fs::path(t.journal_file().string() + ".bad")),
                       "{\"previous_store\": [");
             EXPECT_TRUE(
                 settings::sections::external_accounts::load_account_store(t.dir()).get("a1"));
             EXPECT_EQ(t.saved_password("a1"), "pw1");
             return outcome(settings::sections::external_accounts::begin_account_mutation(
                 t.dir(), settings::sections::external_accounts::load_account_store(t.dir()),
                 settings::sections::external_accounts::load_sync_statuses(t.dir())));
         },
         "ok",
         [](AccountJournal& t, const Snapshot&) {
             // The journal parses again and holds the one seeded account, so it is the new one and
             // not the damaged text.
             EXPECT_EQ(
                 Json::parse(*read_file(t.journal_file()))["previous_store"]["accounts"].size(),
                 1u);
         }},
        {"a journal without its statuses or in a FIFO's place is kept aside, nothing replayed",
         [](AccountJournal& t) {
             t.seed(t.account("a1"), "pw1");
             // This is valid JSON, but the statuses are missing. Unlike a missing vault entry,
             // which reads as null, that makes the whole journal unusable.
             accounts_env::write_file(t.journal_file(), R"({"previous_store":{}})");
         },
         replay, "ok",
         [](AccountJournal& t, const Snapshot& before) {
             EXPECT_EQ(read_file(fs::path(t.journal_file().string() + ".bad")),
                       R"({"previous_store":{}})");
             EXPECT_FALSE(fs::exists(t.journal_file()));
             // The journal is meant to have gone, so its field is evened out first and the
             // comparison covers the rest of the snapshot.
             Snapshot after = t.snapshot();
             after.journal = before.journal;
             EXPECT_EQ(after, before) << "the accounts are as they were";
             // A FIFO in the journal's place is refused at once and kept aside the same way.
             ASSERT_EQ(::mkfifo(t.journal_file().c_str(), 0600), 0);
             // Opening a FIFO for reading normally waits for a writer. None exists here, so a
             // plain blocking open would hang the test.
             EXPECT_TRUE(settings::sections::external_accounts::replay_account_mutation(t.dir()));
             // The name ending in ".bad" is already taken by the first half of this case, so the
             // next number is used and the earlier copy is not overwritten.
             EXPECT_TRUE(fs::exists(fs::path(t.journal_file().string() + ".bad.1")));
             EXPECT_FALSE(fs::exists(t.journal_file()));
         }},
        {"vault bytes and mode come back exactly; the journal is compact and owner-only",
         [](AccountJournal& t) {
             t.seed(t.account("a1"), "pw1");
             ASSERT_TRUE(settings::sections::external_accounts::begin_account_mutation(
                 t.dir(), settings::sections::external_accounts::load_account_store(t.dir()),
                 settings::sections::external_accounts::load_sync_statuses(t.dir())));
             EXPECT_EQ(accounts_env::mode_of(t.journal_file()), 0600u);
             std::string text = *read_file(t.journal_file());
             // The search covers the values too, so it holds only while the seeded account
             // contains no blanks.
             EXPECT_EQ(text.find_first_of(" \n"), std::string::npos) << text;
             Json j = Json::parse(text);
             std::vector<std::string> keys;
             // The ordered JSON type keeps the order of the file, so this checks the order of the
             // keys as well as their names.
             for (auto& [k, v] : j.items()) keys.push_back(k);
             EXPECT_EQ(keys, (std::vector<std::string>{"previous_store", "previous_statuses",
                                                       "previous_vault_ciphertext"}));
             t.vault_at_begin = read_file(t.vault_file());
             // The vault is stored as an array with one element for each byte of the file. A JSON
             // string would report a size of 1 here.
             EXPECT_EQ(j["previous_vault_ciphertext"].size(), t.vault_at_begin->size());
             auto vault = settings::sections::external_accounts::open_secret_vault(t.dir());
             ASSERT_TRUE(vault.put("a1", accounts_env::credential("changed")));
             ASSERT_TRUE(vault.try_save());
             // The mode is loosened so that the check can tell whether replay sets 0600 again or
             // merely leaves the mode alone.
             fs::permissions(t.vault_file(), fs::perms(0644));
         },
         replay, "ok",
         [](AccountJournal& t, const Snapshot& before) {
             // Guards the case itself: had the vault not changed, finding the old bytes afterwards
             // would prove nothing.
             EXPECT_NE(before.vault, t.vault_at_begin) << "the change reached the vault";
             EXPECT_EQ(read_file(t.vault_file()), t.vault_at_begin);
             EXPECT_EQ(accounts_env::mode_of(t.vault_file()), 0600u);
             EXPECT_EQ(t.saved_password("a1"), "pw1");
         }},
        {"a vault that exists but cannot be read is kept by replay",
         [](AccountJournal& t) {
             t.seed(t.account("a1"), std::nullopt);
             // A directory in the vault's place exists but cannot be read as a file, and its own
             // entry keeps a plain remove from deleting it.
             fs::create_directories(t.vault_file() / "occupied");
             ASSERT_TRUE(
                 settings::sections::external_accounts::begin_account_mutation(t.dir(), {}, {}));
             Json j = Json::parse(*read_file(t.journal_file()));
             // Null alone would tell replay to delete the vault. The extra flag says that one was
             // there but could not be read, so replay has to leave it.
             EXPECT_EQ(j["previous_vault_ciphertext"], nullptr);
             EXPECT_EQ(j["previous_vault_unreadable"], true);
         },
         replay, "ok",
         [](AccountJournal& t, const Snapshot&) {
             EXPECT_TRUE(fs::is_directory(t.vault_file() / "occupied"));
             EXPECT_FALSE(fs::exists(t.journal_file()));
         }},
        {"a journal that cannot be read is reported and kept",
         [](AccountJournal& t) {
             t.seed(t.account("a1"), "pw1");
             // Here reading itself fails, so nothing is known about the content. Such a journal
             // stays in place and the error is returned, whereas a damaged one is moved aside and
             // replay succeeds.
             fs::create_directories(t.journal_file() / "occupied");
         },
         replay, "could not read account transaction intent: ",
         [](AccountJournal& t, const Snapshot&) {
             EXPECT_TRUE(fs::is_directory(t.journal_file()));
             EXPECT_EQ(t.saved_password("a1"), "pw1");
         }},
    };
    for (const auto& c : cases) {
        // Adds the case's name to failures, including those raised inside its functions.
        SCOPED_TRACE(c.name);
        // Each case starts without files from the one before, so the rows do not depend on their
        // order.
        fs::remove_all(tmp / "acc");
        c.setup(*this);
        Snapshot before = snapshot();
        std::string got = c.act(*this);
        // Errors are matched by their start, since the table's text ends at the colon before the
        // detail.
        if (c.result == "ok")
            EXPECT_EQ(got, "ok");
        else
            EXPECT_TRUE(got.starts_with(c.result)) << got;
        c.check(*this, before);
    }
}

TEST_F(AccountJournal, ClearRemovesTheJournalAndIsFineWithout) {
    // Clearing when there is no journal is a success, so a caller need not look for one first.
    EXPECT_TRUE(settings::sections::external_accounts::clear_account_mutation(dir()));
    ASSERT_TRUE(settings::sections::external_accounts::begin_account_mutation(dir(), {}, {}));
    ASSERT_TRUE(fs::exists(journal_file()));
    EXPECT_TRUE(settings::sections::external_accounts::clear_account_mutation(dir()));
    EXPECT_FALSE(fs::exists(journal_file()));
    // A directory that is not empty cannot be removed as a file is, which forces the failure
    // checked next.
    fs::create_directories(journal_file() / "occupied");
    auto r = settings::sections::external_accounts::clear_account_mutation(dir());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("could not clear account transaction intent: ")) << r.error();
}

// Without an override, HOME or XDG directories there is no root: loads are empty, saves and
// journal steps say "no config dir", and recovery does nothing.
TEST_F(AccountJournal, WithoutARootNothingIsWritten) {
    ::unsetenv("HOME");
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_CONFIG_HOME");
    // Holds no override, so the root can come only from the environment, which was emptied above.
    const settings::sections::external_accounts::AccountsDir none;
    EXPECT_EQ(settings::sections::external_accounts::accounts_root(none), std::nullopt);
    EXPECT_TRUE(settings::sections::external_accounts::load_account_store(none).accounts.empty());
    EXPECT_TRUE(settings::sections::external_accounts::load_sync_statuses(none).statuses.empty());
    // The save functions return an error with a message inside, the journal functions below a
    // plain string; hence the two ways of reading it.
    EXPECT_EQ(settings::sections::external_accounts::save_account_store(none, {}).error().message,
              "no config dir");
    EXPECT_EQ(settings::sections::external_accounts::save_sync_statuses(none, {}).error().message,
              "no config dir");
    EXPECT_EQ(settings::sections::external_accounts::journal_path(none).error(), "no config dir");
    EXPECT_EQ(settings::sections::external_accounts::begin_account_mutation(none, {}, {}).error(),
              "no config dir");
    EXPECT_EQ(
        settings::sections::external_accounts::legacy_config_path(none, "files/accounts.json"),
        std::nullopt);
    settings::sections::external_accounts::recover_interrupted_account_mutation(none);
    // Covers all the calls above: none of them may leave so much as an empty directory behind.
    EXPECT_TRUE(fs::is_empty(tmp));
}

// The default root is $XDG_DATA_HOME/vyrn, and the older files sit under the configuration
// directory.
TEST_F(AccountJournal, DefaultRootAndLegacyPaths) {
    // No override here either, but the environment is left as the fixture set it, so the paths
    // come from there.
    const settings::sections::external_accounts::AccountsDir none;
    EXPECT_EQ(settings::sections::external_accounts::accounts_root(none), tmp / "data" / "vyrn");
    EXPECT_EQ(settings::sections::external_accounts::journal_path(none),
              tmp / "data" / "vyrn" / "accounts" / "mutation-journal.json");
    EXPECT_EQ(
        settings::sections::external_accounts::legacy_config_path(none, "files/accounts.json"),
        tmp / "config" / "vyrn" / "files" / "accounts.json");
    // With an override, the older files are looked for directly under it, with no "vyrn" directory
    // in between.
    EXPECT_EQ(
        settings::sections::external_accounts::legacy_config_path(dir(), "nextcloud/accounts.json"),
        tmp / "acc" / "nextcloud" / "accounts.json");
}

}  // namespace
