/*
 * Runs the account store, the sync status store, the vault and the secret text against real files,
 * checking both what they return and what is left on disk. The fixture gives a test its own
 * temporary root and points HOME and XDG_DATA_HOME into it, so the default paths resolve there as
 * well. The damage tests write bad content straight to a file, load it through the program's own
 * calls, and then look at the file and its numbered copies. The last test covers SecretString
 * alone and needs no files.
 */
#include "accounts/accounts.hpp"

#include <gtest/gtest.h>
#include <openssl/rand.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "accounts/sealed_file.hpp"
#include "safewrite/testing/damage.hpp"

namespace fs = std::filesystem;
using namespace accounts;

namespace {

// Sets or unsets an environment variable for a scope and puts the earlier state back at its end.
// Nested scopes unwind in reverse, so an inner one restores what the outer one had set. The name
// is kept as a pointer and must outlive the object.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        // Copied, because the pointer from getenv may stop being valid once setenv runs.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        // A variable that was not set before is removed again, not left as an empty string.
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

class Accounts : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps parallel runs apart, and the counter keeps the tests of one process
        // apart.
        base_ = fs::temp_directory_path() /
                ("accounts-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
        fs::create_directories(base_);
        home_.emplace("HOME", base_.string());
        data_.emplace("XDG_DATA_HOME", (base_ / "data").string());
        // Must match what config_root derives from XDG_DATA_HOME, since tests mix open() with
        // open_in(root_).
        root_ = base_ / "data" / "vyrn";
    }
    void TearDown() override {
        // The environment goes back first, so the variables no longer point into the tree when it
        // is deleted.
        data_.reset();
        home_.reset();
        fs::remove_all(base_);
    }

    // A file that cannot be opened gives an empty string, not an error.
    static std::string slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Goes around the program's own writing, so it can plant damaged content. The parent directory
    // must exist, or nothing is written.
    static void spit(const fs::path& p, std::string_view bytes) {
        std::ofstream(p, std::ios::binary | std::ios::trunc).write(bytes.data(), bytes.size());
    }
    static unsigned mode(const fs::path& p) {
        // Starts zeroed, so a missing file gives mode 0 and fails a comparison with 0600.
        struct stat st {};
        ::stat(p.c_str(), &st);
        return st.st_mode & 0777;
    }
    // Files under `dir` (recursively) whose bytes contain `needle`.
    static std::vector<fs::path> files_containing(const fs::path& dir, std::string_view needle) {
        // Reads whole files whatever their name, so a leftover temporary file or a copy set aside
        // counts too.
        std::vector<fs::path> hits;
        for (auto& e : fs::recursive_directory_iterator(dir))
            if (e.is_regular_file() && slurp(e.path()).find(needle) != std::string::npos)
                hits.push_back(e.path());
        return hits;
    }

    static Account account(std::string id, std::string type = "email") {
        Account a;
        a.id = std::move(id);
        a.type_id = std::move(type);
        a.display_name = "Work";
        a.config = records::json{{"imap_host", "mail.example.com"}, {"imap_port", 993}};
        a.tint = 4;
        return a;
    }

    fs::path base_, root_;
    std::optional<ScopedEnv> home_, data_;
    static inline int counter_ = 0;
};

TEST_F(Accounts, AccountJsonLayout) {
    Account a = account("a1");
    // The exact text pins the field order and shows that an absent owner has no key at all.
    EXPECT_EQ(
        records::encode(a).dump(),
        R"({"id":"a1","type_id":"email","display_name":"Work","config":{"imap_host":"mail.example.com","imap_port":993},"enabled":true,"tint":4})");
    a.owner = "alice";
    EXPECT_EQ(records::encode(a).dump().ends_with(R"("tint":4,"owner":"alice"})"), true);

    // Unknown keys are ignored and the fields with defaults are filled in; id and type_id are
    // given because they have none.
    auto minimal = records::decode<Account>(R"({"id":"x","type_id":"webdav","extra":1})");
    ASSERT_TRUE(minimal.has_value()) << minimal.error().message;
    EXPECT_EQ(minimal->display_name, "");
    EXPECT_TRUE(minimal->config.is_null());
    EXPECT_TRUE(minimal->enabled);
    EXPECT_EQ(minimal->tint, 0);
    EXPECT_FALSE(minimal->owner.has_value());

    EXPECT_EQ(records::decode<Account>(R"({"type_id":"email"})").error().message,
              "missing field `id`");
    // 256 must be refused, not cut down to a smaller number.
    EXPECT_FALSE(
        records::decode<Account>(R"({"id":"x","type_id":"email","tint":256})").has_value());

    AccountSyncStatusStore s;
    // Unlike an account's owner, unset status fields are written as null.
    s.statuses["b"] = {AccountSyncHealth::needs_authentication, 5, std::nullopt, std::nullopt};
    EXPECT_EQ(
        records::encode(s).dump(),
        R"({"statuses":{"b":{"health":"needs_authentication","last_attempt_unix":5,"last_success_unix":null,"message":null}}})");
    EXPECT_EQ(records::decode<AccountSyncStatus>(R"({"last_attempt_unix":1})").error().message,
              "missing field `health`");
}

TEST_F(Accounts, DirectoriesFollowTheDataHome) {
    EXPECT_EQ(config_root(), root_);
    EXPECT_EQ(accounts_dir_in(root_), root_ / "accounts");
    EXPECT_EQ(vault_dir_in(root_), root_ / "accounts");
    // These nest inside the fixture's own settings, which come back when the test ends. With both
    // variables gone there is no root to derive.
    ScopedEnv no_data("XDG_DATA_HOME", std::nullopt);
    ScopedEnv no_home("HOME", std::nullopt);
    EXPECT_FALSE(config_root().has_value());
    // The vault still takes entries; only saving needs a directory.
    auto vault = SecretVault::open();
    ASSERT_TRUE(vault.put("a", Credential{SecretString("pw"), std::nullopt}).has_value());
    EXPECT_EQ(vault.try_save().error(), "no config dir");
}

TEST_F(Accounts, StoreRoundTripAndOperations) {
    // Nothing was saved yet: a missing file loads as an empty store, not as an error.
    auto empty = AccountStore::load_in(root_);
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->accounts.empty());

    AccountStore store;
    ASSERT_TRUE(store.upsert(account("m1")).has_value());
    ASSERT_TRUE(store.upsert(account("d1", "webdav")).has_value());
    ASSERT_TRUE(store.upsert(account("m2")).has_value());
    Account renamed = account("m1");
    renamed.display_name = "Renamed";
    ASSERT_TRUE(store.upsert(renamed).has_value());  // replaced in place, order kept
    store.active["email"] = "m1";
    store.active["webdav"] = "d1";

    ASSERT_TRUE(store.save_in(root_).has_value());
    EXPECT_EQ(mode(root_ / "accounts" / "accounts.json"), 0600u);
    EXPECT_EQ(mode(root_ / "accounts"), 0700u);
    auto loaded = AccountStore::load_in(root_);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(*loaded, store);

    // The store order is m1, d1, m2, so the email list is m1, m2, with the renamed m1 still first.
    auto mail = loaded->list("email");
    ASSERT_EQ(mail.size(), 2u);
    EXPECT_EQ(mail[0].id, "m1");
    EXPECT_EQ(mail[0].display_name, "Renamed");
    EXPECT_EQ(mail[1].id, "m2");
    EXPECT_EQ(loaded->active_id("email"), "m1");
    EXPECT_FALSE(loaded->get("nope").has_value());

    // Removing m1 also clears the email choice that named it, while the webdav choice of d1 stays.
    loaded->remove("m1");
    EXPECT_FALSE(loaded->get("m1").has_value());
    EXPECT_FALSE(loaded->active_id("email").has_value());  // no dangling active id
    EXPECT_EQ(loaded->active_id("webdav"), "d1");
}

TEST_F(Accounts, DamagedStoreIsReportedAndKeptAside) {
    fs::create_directories(root_ / "accounts");
    // The only account has no id, so nothing can be salvaged and no file is written back.
    spit(root_ / "accounts" / "accounts.json", R"({"accounts":[{"type_id":"email"}]})");
    auto loaded = AccountStore::load_in(root_);
    ASSERT_FALSE(loaded.has_value());
    // The one error carries both the cause and the name of the kept copy.
    EXPECT_NE(loaded.error().what().find("missing field `id`"), std::string::npos);
    EXPECT_NE(loaded.error().what().find("accounts.json.bad"), std::string::npos)
        << loaded.error().what();
    EXPECT_EQ(slurp(root_ / "accounts" / "accounts.json.bad"),
              R"({"accounts":[{"type_id":"email"}]})");

    // The status store returns no error; the damage shows in the empty result and in the file that
    // is gone from its place.
    spit(root_ / "accounts" / "sync-status.json", "{not json");
    EXPECT_TRUE(AccountSyncStatusStore::load_in(root_).statuses.empty());
    EXPECT_FALSE(fs::exists(root_ / "accounts" / "sync-status.json"));
}

// Each account file damaged twice keeps both damaged copies under numbered names: the second
// never replaces the first, and the file itself starts afresh each time.
TEST_F(Accounts, EveryDamagedAccountFileIsKeptUnderANumberedName) {
    const fs::path dir = root_ / "accounts";
    struct Case {
        const char* name;
        std::function<void(std::string_view)> damage;  // writes the damaged bytes
        std::function<void()> read;                    // what the program does with the file
    };
    const std::vector<Case> cases = {
        {"accounts.json", [&](std::string_view b) { spit(dir / "accounts.json", b); },
         [&] { EXPECT_FALSE(AccountStore::load_in(root_).has_value()); }},
        {"sync-status.json", [&](std::string_view b) { spit(dir / "sync-status.json", b); },
         [&] { EXPECT_TRUE(AccountSyncStatusStore::load_in(root_).statuses.empty()); }},
        // A key cut short by a crash before anything was sealed with it.
        {"vault.key",
         [&](std::string_view b) {
             // With a sealed file present, seal would refuse to replace the key, so the second
             // round has to remove the one that the first round saved.
             fs::remove(dir / "vault.enc");
             spit(dir / "vault.key", b);
         },
         [&] {
             // Opening does not read the key while vault.enc is missing. It is the save that finds
             // the bad key, moves it aside and makes a new one.
             auto v = SecretVault::open_in(root_);
             ASSERT_TRUE(v.put("a", Credential{SecretString("pw"), std::nullopt}).has_value());
             ASSERT_TRUE(v.try_save().has_value());
             EXPECT_EQ(fs::file_size(dir / "vault.key"), 32u);
         }},
    };
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / c.name;
        // This text has 13 bytes and the one of the second round 14: neither makes a 32-byte key,
        // and neither is JSON.
        c.damage("first damaged");
        c.read();
        c.damage("second damaged");
        c.read();
        EXPECT_EQ(slurp(fs::path(file.string() + ".bad")), "first damaged");
        EXPECT_EQ(slurp(fs::path(file.string() + ".bad.1")), "second damaged");
        // Two rounds, two copies: a read that moved one more file aside would show up here.
        EXPECT_FALSE(fs::exists(fs::path(file.string() + ".bad.2")));
    }
}

// A file that is there but cannot be read is not a damaged one: it is reported and stays where
// it is, so no later save takes its place for an empty store.
TEST_F(Accounts, UnreadableStoreIsReportedAndLeftInPlace) {
    // A directory in the file's place cannot be read as a file, whoever runs the test, while a
    // file with its permissions taken away is still readable for root.
    fs::create_directories(root_ / "accounts" / "accounts.json" / "inside");
    fs::create_directories(root_ / "accounts" / "sync-status.json" / "inside");
    auto loaded = AccountStore::load_in(root_);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_NE(loaded.error().what().find("could not read"), std::string::npos)
        << loaded.error().what();
    EXPECT_TRUE(AccountSyncStatusStore::load_in(root_).statuses.empty());
    for (const char* name : {"accounts.json", "sync-status.json"})
        EXPECT_TRUE(fs::is_directory(root_ / "accounts" / name / "inside")) << name;
    // Counts the two directories made above; a numbered copy would raise it to three or more.
    int entries = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(root_ / "accounts")) ++entries;
    EXPECT_EQ(entries, 2) << "nothing was moved aside";
}

// A damaged account store is kept aside, and the accounts that still read whole are written
// back in its place, so the next change does not leave only itself.
TEST_F(Accounts, ADamagedStoreKeepsTheAccountsItStillHolds) {
    AccountStore store;
    for (const char* id : {"a1", "a2"}) {
        Account a;
        a.id = id;
        a.type_id = "email";
        a.display_name = std::string("Mail ") + id;
        ASSERT_TRUE(store.upsert(a).has_value());
    }
    // Names the account that is about to be lost, so keeping this choice would leave it without an
    // account.
    store.active["email"] = "a2";
    ASSERT_TRUE(store.save_in(root_).has_value());
    const fs::path file = root_ / "accounts" / "accounts.json";
    std::string text = slurp(file);
    // Cut inside the second account: the first stays, and so does nothing that named the second.
    const std::string cut = text.substr(0, text.find("\"a2\"") + 3);
    spit(file, cut);
    auto loaded = AccountStore::load_in(root_);
    ASSERT_FALSE(loaded.has_value()) << "the damage is reported once";
    EXPECT_NE(loaded.error().what().find("accounts.json.bad"), std::string::npos);
    EXPECT_EQ(slurp(fs::path(file.string() + ".bad")), cut);
    // The second load reads what the first one wrote back, so it succeeds and shows the one
    // account left.
    auto again = AccountStore::load_in(root_);
    ASSERT_TRUE(again.has_value()) << again.error().what();
    ASSERT_EQ(again->accounts.size(), 1u);
    EXPECT_EQ(again->accounts[0].id, "a1");
    EXPECT_TRUE(again->active.empty());
}

// A FIFO in place of an account file is refused at once, never waited on: the store's files are
// kept aside as damaged, the sealed vault is an error (never mistaken for an empty one).
TEST_F(Accounts, AFifoInPlaceOfAnAccountFileIsRefusedWithoutWaiting) {
    const fs::path dir = root_ / "accounts";
    {
        safewrite::testing::FifoInPlace fifo(dir / "accounts.json");
        ASSERT_TRUE(fifo.made());
        EXPECT_FALSE(AccountStore::load_in(root_).has_value());
        EXPECT_TRUE(fs::is_fifo(dir / "accounts.json.bad"));
        // The FIFO has been moved away and nothing was salvaged, so there is no file under the
        // name and the store loads as empty.
        EXPECT_TRUE(AccountStore::load_in(root_).has_value());
        EXPECT_FALSE(fifo.was_waited_on());
    }
    {
        safewrite::testing::FifoInPlace fifo(dir / "sync-status.json");
        ASSERT_TRUE(fifo.made());
        EXPECT_TRUE(AccountSyncStatusStore::load_in(root_).statuses.empty());
        EXPECT_TRUE(fs::is_fifo(dir / "sync-status.json.bad"));
        EXPECT_FALSE(fifo.was_waited_on());
    }
    {
        safewrite::testing::FifoInPlace fifo(dir / "vault.enc");
        ASSERT_TRUE(fifo.made());
        // The vault does not move its file aside: it goes into the unreadable state, and the
        // reason names what was found there.
        auto vault = SecretVault::open_in(root_);
        ASSERT_TRUE(vault.unreadable().has_value());
        EXPECT_NE(vault.unreadable()->find("a FIFO"), std::string::npos) << *vault.unreadable();
        EXPECT_FALSE(fifo.was_waited_on());
    }
}

TEST_F(Accounts, StatusStoreRoundTrip) {
    EXPECT_TRUE(AccountSyncStatusStore::load_in(root_).statuses.empty());
    AccountSyncStatusStore s;
    // Set as z and then a; the check below finds a first, since the map is ordered by id and not
    // by time of insertion.
    ASSERT_TRUE(s.set("z", {AccountSyncHealth::healthy, 10, 9, "ok"}).has_value());
    ASSERT_TRUE(s.set("a", {AccountSyncHealth::error, std::nullopt, std::nullopt, std::nullopt})
                    .has_value());
    ASSERT_TRUE(s.save_in(root_).has_value());
    EXPECT_EQ(mode(root_ / "accounts" / "sync-status.json"), 0600u);
    auto loaded = AccountSyncStatusStore::load_in(root_);
    EXPECT_EQ(loaded, s);
    EXPECT_EQ(loaded.statuses.begin()->first, "a");
    loaded.remove("z");
    EXPECT_FALSE(loaded.get("z").has_value());
}

TEST_F(Accounts, VaultKeepsNoSecretInTheClear) {
    const std::string secret = "S3cr3t-Pa55word-for-grep";
    const std::string second = "second-factor-text-xyz";
    {
        // The block drops this vault before the disk is searched, so what the checks below read
        // comes from the files.
        auto vault = SecretVault::open();
        EXPECT_TRUE(vault.uses_local_key());
        EXPECT_FALSE(vault.unreadable());
        ASSERT_TRUE(vault.put("acct-1", Credential{SecretString(secret), SecretString(second)})
                        .has_value());
        ASSERT_TRUE(
            vault.put("acct-2", Credential{SecretString("other"), std::nullopt}).has_value());
        ASSERT_TRUE(vault.try_save().has_value());
    }
    const fs::path dir = root_ / "accounts";
    EXPECT_EQ(mode(dir / "vault.enc"), 0600u);
    EXPECT_EQ(mode(dir / "vault.key"), 0600u);
    EXPECT_EQ(fs::file_size(dir / "vault.key"), 32u);
    // Searches the whole temporary tree, not only the directory of the vault.
    EXPECT_TRUE(files_containing(base_, secret).empty());
    EXPECT_TRUE(files_containing(base_, second).empty());
    EXPECT_TRUE(files_containing(base_, "acct-1").empty());  // even the ids are sealed

    auto reopened = SecretVault::open_in(root_);
    auto c = reopened.get("acct-1");
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->password.view(), secret);
    ASSERT_TRUE(c->second.has_value());
    EXPECT_EQ(c->second->view(), second);
    // No second text stays none and does not come back as an empty one.
    EXPECT_FALSE(reopened.get("acct-2")->second.has_value());

    // A fresh nonce per write: the same content seals to different bytes.
    std::string before = slurp(dir / "vault.enc");
    ASSERT_TRUE(reopened.try_save().has_value());
    EXPECT_NE(slurp(dir / "vault.enc"), before);

    // remove tells whether an entry was there, hence true and then false. The removal reaches the
    // file with the next save.
    EXPECT_TRUE(reopened.remove("acct-1"));
    EXPECT_FALSE(reopened.remove("acct-1"));
    ASSERT_TRUE(reopened.try_save().has_value());
    auto after = SecretVault::open_in(root_);
    EXPECT_FALSE(after.get("acct-1").has_value());
    EXPECT_TRUE(after.get("acct-2").has_value());
    EXPECT_TRUE(files_containing(base_, secret).empty());
}

TEST_F(Accounts, DamagedKeyWithNothingSealedIsReplaced) {
    fs::create_directories(root_ / "accounts");
    spit(root_ / "accounts" / "vault.key", "half a ke");  // a crash while the key was written
    // The 9-byte key goes unnoticed here, because open returns at the missing vault.enc before it
    // looks for a key.
    auto v = SecretVault::open_in(root_);
    ASSERT_FALSE(v.unreadable().has_value());  // nothing sealed yet: an empty vault
    ASSERT_TRUE(v.put("a", Credential{SecretString("pw"), std::nullopt}).has_value());
    ASSERT_TRUE(v.try_save().has_value());
    // The new key has its full length, and the last check shows that it opens what was sealed with
    // it.
    EXPECT_EQ(fs::file_size(root_ / "accounts" / "vault.key"), 32u);
    EXPECT_EQ(mode(root_ / "accounts" / "vault.key"), 0600u);
    EXPECT_EQ(SecretVault::open_in(root_).get("a")->password.view(), "pw");
}

TEST_F(Accounts, RestoredVaultBytesReadBackWithTheSameKey) {
    // The application's journal restores "vault.enc" byte for byte; the key stays put.
    const fs::path file = root_ / "accounts" / "vault.enc";
    // Both saves use the same key: the first creates it and the second loads it. That is why the
    // older bytes still open after being put back.
    auto v = SecretVault::open_in(root_);
    ASSERT_TRUE(v.put("a", Credential{SecretString("old"), std::nullopt}).has_value());
    ASSERT_TRUE(v.try_save().has_value());
    const std::string before = slurp(file);
    ASSERT_TRUE(v.put("a", Credential{SecretString("new"), std::nullopt}).has_value());
    ASSERT_TRUE(v.put("b", Credential{SecretString("x"), std::nullopt}).has_value());
    ASSERT_TRUE(v.try_save().has_value());
    spit(file, before);
    auto restored = SecretVault::open_in(root_);
    ASSERT_FALSE(restored.unreadable().has_value());
    // The vault goes back as a whole: a has its old password, and b, added later, is gone.
    EXPECT_EQ(restored.get("a")->password.view(), "old");
    EXPECT_FALSE(restored.get("b").has_value());
}

TEST_F(Accounts, UnreadableVaultIsReportedNeverReplaced) {
    const fs::path dir = root_ / "accounts";
    // Gives a case a readable vault with a new key to start from. An ASSERT inside a lambda ends
    // only the lambda, not the test.
    auto seed = [&] {
        fs::remove_all(dir);
        auto v = SecretVault::open_in(root_);
        ASSERT_TRUE(v.put("a", Credential{SecretString("pw"), std::nullopt}).has_value());
        ASSERT_TRUE(v.try_save().has_value());
    };
    struct Case {
        const char* name;
        std::function<void()> damage;
    };
    std::vector<Case> cases{
        {"flipped ciphertext byte",
         [&] {
             auto b = slurp(dir / "vault.enc");
             // One changed bit is enough: the tag covers the whole content, so the final step of
             // the decryption fails.
             b[b.size() / 2] ^= 1;
             spit(dir / "vault.enc", b);
         }},
        {"flipped tag byte",
         [&] {
             auto b = slurp(dir / "vault.enc");
             b.back() ^= 0x80;
             spit(dir / "vault.enc", b);
         }},
        {"other key",
         [&] {
             // Right length but other bytes, so it passes the length check and fails at the tag.
             std::string k(32, '\0');
             RAND_bytes(reinterpret_cast<unsigned char*>(k.data()), 32);
             spit(dir / "vault.key", k);
         }},
        {"missing key", [&] { fs::remove(dir / "vault.key"); }},
        {"short key", [&] { spit(dir / "vault.key", "short"); }},
        {"not a vault", [&] { spit(dir / "vault.enc", "{\"a\":{\"password\":\"pw\"}}"); }},
        {"truncated", [&] { spit(dir / "vault.enc", slurp(dir / "vault.enc").substr(0, 20)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        seed();
        c.damage();
        // Taken after the damage and before the vault is opened, so the comparison at the end
        // covers the opening, the put and the refused save.
        const std::string damaged = slurp(dir / "vault.enc");
        // False for the missing key, and the save must then not create one: a new key could not
        // open the existing file.
        const bool had_key = fs::exists(dir / "vault.key");
        auto vault = SecretVault::open_in(root_);
        ASSERT_TRUE(vault.unreadable().has_value());
        EXPECT_FALSE(vault.get("a").has_value());
        // put still works on memory, so the refusal comes from try_save alone.
        ASSERT_TRUE(vault.put("b", Credential{SecretString("new"), std::nullopt}).has_value());
        auto saved = vault.try_save();
        ASSERT_FALSE(saved.has_value());
        EXPECT_TRUE(saved.error().starts_with("the saved credential vault could not be read"))
            << saved.error();
        EXPECT_EQ(slurp(dir / "vault.enc"), damaged);  // left exactly as it was
        EXPECT_EQ(fs::exists(dir / "vault.key"), had_key);
    }
}

TEST_F(Accounts, WellSealedButMalformedContentIsUnreadable) {
    const fs::path dir = root_ / "accounts";
    // An array, an entry without a password and a text that is no JSON: they decrypt well and are
    // refused afterwards, in open_in.
    for (std::string payload : {"[1,2]", "{\"a\":{\"second\":\"x\"}}", "not json"}) {
        SCOPED_TRACE(payload);
        // Goes around the vault but uses its magic, since put and try_save would not produce such
        // content. The first round creates the key and the later ones reuse it.
        ASSERT_TRUE(
            sealed::seal({dir / "vault.enc", dir / "vault.key"}, "VYRNVLT1", payload).has_value());
        auto vault = SecretVault::open_in(root_);
        EXPECT_TRUE(vault.unreadable().has_value());
        EXPECT_FALSE(vault.try_save().has_value());
    }
}

TEST_F(Accounts, OutsideIdsAreRefused) {
    AccountStore store;
    AccountSyncStatusStore statuses;
    auto vault = SecretVault::open_in(root_);
    // The NUL case gives its length, because a string built from the literal alone would stop at
    // the NUL and yield the valid id x. "a..b" is refused although it is no parent step in a path,
    // and 300 characters exceed the limit of 255.
    for (std::string id :
         {std::string(""), std::string("a/b"), std::string(".."), std::string("a..b"),
          std::string("../../etc/passwd"), std::string("x\0y", 3), std::string("back\\slash"),
          std::string("line\nbreak"), std::string(300, 'a')}) {
        SCOPED_TRACE(id);
        // The same id is tried on all three, as each makes its own call to check_id.
        auto a = store.upsert(account(id));
        ASSERT_FALSE(a.has_value());
        EXPECT_TRUE(a.error().starts_with("invalid account id: ")) << a.error();
        EXPECT_FALSE(vault.put(id, Credential{SecretString("pw"), std::nullopt}).has_value());
        EXPECT_FALSE(statuses.set(id, {}).has_value());
    }
    // Pins the wording of the reasons, which are tested in a fixed order: ".." has no separator,
    // so it gets as far as the rule about dots.
    EXPECT_EQ(store.upsert(account("a/b")).error(),
              "invalid account id: it contains a path separator");
    EXPECT_EQ(store.upsert(account("..")).error(), "invalid account id: it contains \"..\"");
    EXPECT_EQ(store.upsert(account(std::string("x\0y", 3))).error(),
              "invalid account id: it contains a NUL character");
    EXPECT_TRUE(store.accounts.empty());
    EXPECT_TRUE(vault.ids().empty());
    // A single dot, an @ and letters beyond ASCII are accepted; the UTF-8 bytes of such letters
    // lie above 0x7f and are no control characters.
    for (std::string ok : {"acct-1", "user@example.com", "a.b", "Ünïcode"})
        EXPECT_TRUE(check_id(ok).has_value()) << ok;
}

TEST(SecretStringTest, MovesLeaveNothingBehindAndCompare) {
    // 50 characters, more than the inline buffer of the common standard libraries holds, so the
    // text lives on the heap and a move hands its buffer over.
    std::string src = "a long password that does not fit the short buffer";
    SecretString s(std::move(src));
    EXPECT_TRUE(src.empty());
    SecretString t = std::move(s);
    // Read after the move on purpose: the move constructor leaves its source empty.
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(t.view(), "a long password that does not fit the short buffer");
    SecretString copy = t;
    EXPECT_TRUE(copy == t);
    // Same length with only the last letter different, so the bytes decide and not the size.
    EXPECT_FALSE(copy == SecretString("a long password that does not fit the short buffeR"));
    copy.clear();
    EXPECT_TRUE(copy.empty());
}

}  // namespace
