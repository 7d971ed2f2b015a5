// The account settings records and the one-time import of the older account files.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "sections/external_accounts/account_lists.h"
#include "sections/external_accounts/config.h"
#include "sections/external_accounts/test_env.h"

namespace {

using accounts_env::AccountsRoot;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;
using settings::sections::external_accounts::AccountConfig;
using settings::sections::external_accounts::DavAccount;
using settings::sections::external_accounts::DavStore;
using settings::sections::external_accounts::NextcloudAccount;
using settings::sections::external_accounts::NextcloudStore;

// What a decode gives, as one comparable text: "ok" plus the record's JSON, or the error.
template <class T>
std::string decoded(const std::string& text) {
    // The record is encoded again so that one string comparison covers the values, the defaults
    // filled in, the order of the keys and the absence of unknown ones.
    auto r = records::decode<T>(text);
    if (!r) return "error: " + r.error().message;
    return "ok " + records::encode(*r).dump();
}

// Mail settings need all nine keys, whereas the WebDAV and Nextcloud records fill in flags and
// tint when these are missing. A record may also be an array, whose values are taken by position.
// The port 70000 does not fit into 16 bits, where 65535 is the largest value, and is an error
// here, not replaced by a default.
TEST(AccountConfigRecords, Decoding) {
    struct Case {
        const char* name;
        // A function and not a text, because the record type is a template argument: each row
        // names its own type inside its lambda.
        std::function<std::string()> decode;
        std::string expected;
    };
    // Shared by the object row and the array row. Both must come out with the same nine keys in
    // this order, although the object row supplies them in another order and adds a password,
    // which must not reappear.
    const std::string mail_object =
        R"({"display_name":"Ann","email":"ann@example.org","imap_host":"imap.example.org","imap_port":993,"imap_tls":true,"smtp_host":"smtp.example.org","smtp_port":465,"smtp_tls":true,"username":"ann"})";
    const std::vector<Case> cases = {
        {"mail settings as an object, unknown keys ignored",
         [] {
             return decoded<AccountConfig>(
                 R"({"username":"ann","smtp_tls":true,"smtp_port":465,"smtp_host":"smtp.example.org","imap_tls":true,"imap_port":993,"imap_host":"imap.example.org","email":"ann@example.org","display_name":"Ann","password":"leak"})");
         },
         "ok " + mail_object},
        {"mail settings as an array in key order",
         [] {
             return decoded<AccountConfig>(
                 R"(["Ann","ann@example.org","imap.example.org",993,true,"smtp.example.org",465,true,"ann"])");
         },
         "ok " + mail_object},
        {"mail settings without one of the nine keys",
         [] {
             return decoded<AccountConfig>(
                 R"({"display_name":"Ann","email":"ann@example.org","imap_host":"i","imap_port":993,"imap_tls":true,"smtp_host":"s","smtp_port":465,"smtp_tls":true})");
         },
         "error: missing field `username`"},
        {"a port beyond 16 bits",
         [] {
             return decoded<AccountConfig>(R"(["Ann","a@b","i",70000,true,"s",465,true,"ann"])");
         },
         "error: invalid value: integer `70000`, expected u16"},
        {"WebDAV defaults: enabled and tint 0",
         [] {
             return decoded<DavAccount>(
                 R"({"id":"w1","label":"Files","base_url":"https://dav.example.org","username":"u"})");
         },
         R"(ok {"id":"w1","label":"Files","base_url":"https://dav.example.org","username":"u","enabled":true,"tint":0})"},
        {"WebDAV as an array",
         [] {
             return decoded<DavAccount>(R"(["w1","Files","https://dav.example.org","u",false,7])");
         },
         R"(ok {"id":"w1","label":"Files","base_url":"https://dav.example.org","username":"u","enabled":false,"tint":7})"},
        {"WebDAV without base_url",
         [] { return decoded<DavAccount>(R"({"id":"w1","label":"Files","username":"u"})"); },
         "error: missing field `base_url`"},
        {"Nextcloud flags default to true",
         [] {
             return decoded<NextcloudAccount>(
                 R"({"id":"n1","label":"Cloud","server_url":"https://cloud.example.org","username":"u","use_mail":false})");
         },
         R"(ok {"id":"n1","label":"Cloud","server_url":"https://cloud.example.org","username":"u","use_files":true,"use_calendar":true,"use_mail":false,"enabled":true,"tint":0})"},
        {"store without version reads as version 1",
         [] { return decoded<DavStore>(R"({"accounts":[]})"); },
         R"(ok {"version":1,"accounts":[]})"},
        {"store without accounts is an error",
         [] { return decoded<NextcloudStore>(R"({"version":1})"); },
         "error: missing field `accounts`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.decode(), c.expected);
    }
}

// The password lives in the record in memory but not in its JSON. The test checks both directions:
// writing leaves it out, and reading ignores one that somebody has put into the config.
TEST(AccountConfigRecords, PasswordIsNeverWrittenAndEmptyAfterReading) {
    DavAccount d;
    d.id = "w1";
    d.label = "Files";
    d.base_url = "https://dav.example.org";
    d.username = "u";
    d.password = accounts::SecretString("secret");
    auto config = settings::sections::external_accounts::dav_account_config(d);
    ASSERT_TRUE(config);
    // Two checks, since each misses something: the search finds the value under whatever key it
    // might be written, the next line finds the key even with an empty value.
    EXPECT_EQ(config->dump().find("secret"), std::string::npos);
    EXPECT_FALSE(config->contains("password"));

    // A new account starts enabled, with tint 0, no owner, an empty name and a null config. The
    // config must therefore be assigned before the account can be read back as a WebDAV one.
    accounts::Account a = settings::sections::external_accounts::new_account("w1", "webdav");
    EXPECT_EQ(a.display_name, "");
    EXPECT_TRUE(a.config.is_null());
    EXPECT_TRUE(a.enabled);
    EXPECT_EQ(a.tint, 0);
    EXPECT_EQ(a.owner, std::nullopt);
    a.config = *config;
    // Plants a password in otherwise valid JSON. The read must still succeed, so the key is
    // ignored and not treated as an error.
    a.config["password"] = "in-json";
    auto back = settings::sections::external_accounts::dav_account_from(a);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->password.empty());
    EXPECT_EQ(back->base_url, "https://dav.example.org");

    // Just the id and the password are set; the config must still be produced from a record whose
    // other fields are at their defaults.
    NextcloudAccount n;
    n.id = "n1";
    n.password = accounts::SecretString("other");
    auto nc = settings::sections::external_accounts::nextcloud_account_config(n);
    ASSERT_TRUE(nc);
    EXPECT_FALSE(nc->contains("password"));
}

// No account is dropped for a poor config: a missing key, a number where text belongs and a null
// config each give empty text. The label comes from the account itself, so the first view shows
// "Cal c1" and not the "x" in its config.
TEST(AccountConfigRecords, CalendarViewsFillGapsWithEmptyText) {
    auto with = [](std::string id, Json config) {
        accounts::Account a = settings::sections::external_accounts::new_account(id, "caldav");
        a.display_name = "Cal " + id;
        a.config = std::move(config);
        // Tint 3 and disabled both differ from what new_account sets, so the test notices if the
        // view fails to copy them.
        a.tint = 3;
        a.enabled = false;
        return a;
    };
    auto views = settings::sections::external_accounts::caldav_account_views({
        with("c1", {{"display_name", "x"},
                    {"server_url", "https://cal.example.org"},
                    {"username", "ann"}}),
        with("c2", {{"server_url", 5}}),
        with("c3", nullptr),
    });
    // Fatal, because the lines below index into the list.
    ASSERT_EQ(views.size(), 3u);
    EXPECT_EQ(views[0].id, "c1");
    EXPECT_EQ(views[0].label, "Cal c1");
    EXPECT_EQ(views[0].base_url, "https://cal.example.org");
    EXPECT_EQ(views[0].username, "ann");
    EXPECT_EQ(views[0].tint, 3);
    EXPECT_FALSE(views[0].enabled);
    EXPECT_EQ(views[1].base_url, "");
    EXPECT_EQ(views[1].username, "");
    EXPECT_EQ(views[2].base_url, "");
}

// The helpers are public because the rows of the Rules test reach them through a plain
// LegacyImport reference, which protected members would not allow.
class LegacyImport : public AccountsRoot {
  public:
    fs::path dav_file() const { return tmp / "acc" / "files" / "accounts.json"; }
    fs::path nextcloud_file() const { return tmp / "acc" / "nextcloud" / "accounts.json"; }
    // The marker lies in the accounts directory, apart from both old files; its presence is what
    // switches the import off.
    fs::path marker() const { return accounts_dir() / "legacy-settings-import-v1"; }
};

// The readers return a store in each situation and have no way to report an error. No path, a
// missing file, broken JSON and a directory in place of a file all look like a store without
// accounts.
TEST_F(LegacyImport, ReadersFallBackToAnEmptyStore) {
    accounts_env::write_file(
        dav_file(),
        R"({"accounts":[{"id":"w1","label":"F","base_url":"https://d","username":"u"}]})");
    EXPECT_EQ(settings::sections::external_accounts::read_dav_store(dav_file()).accounts.size(),
              1u);
    // The file has no version key, so the 1 comes from the default.
    EXPECT_EQ(settings::sections::external_accounts::read_dav_store(dav_file()).version, 1u);
    EXPECT_TRUE(
        settings::sections::external_accounts::read_dav_store(std::nullopt).accounts.empty());
    EXPECT_TRUE(settings::sections::external_accounts::read_dav_store(tmp / "missing.json")
                    .accounts.empty());
    // The closing brace is left out on purpose: the file exists and can be read, but does not
    // parse.
    accounts_env::write_file(nextcloud_file(), R"({"version":1)");
    EXPECT_TRUE(settings::sections::external_accounts::read_nextcloud_store(nextcloud_file())
                    .accounts.empty());
    // A path that exists but cannot be read as a file.
    fs::create_directories(tmp / "dir.json");
    EXPECT_TRUE(
        settings::sections::external_accounts::read_dav_store(tmp / "dir.json").accounts.empty());
}

// Each row prepares a directory tree, loads the lists once and then checks three things: the store
// on disk, the marker, and what the caller was given. The last two can differ from the store, as
// when saving fails and the accounts are shown all the same.
TEST_F(LegacyImport, Rules) {
    // The second id, "kept", is there for the row that has already stored an account under it. The
    // first account carries enabled false and tint 4, so that lost values would show.
    const std::string dav =
        R"({"accounts":[{"id":"w1","label":"Files","base_url":"https://dav.example.org","username":"u","enabled":false,"tint":4},{"id":"kept","label":"Legacy","base_url":"https://old","username":"o"}]})";
    // The version is 2 here, and the account is still expected in the store: a higher number does
    // not stop the import.
    const std::string nextcloud =
        R"({"version":2,"accounts":[{"id":"n1","label":"Cloud","server_url":"https://cloud.example.org","username":"c"}]})";
    struct Case {
        const char* name;
        bool use_root;  // else: no override and no configuration directory
        std::function<void(LegacyImport&)> setup;
        std::vector<std::string> ids;  // the store afterwards, in order
        bool marker;
        // Receives the fixture for looking at the files and the lists that the load returned.
        std::function<void(LegacyImport&,
                           const settings::sections::external_accounts::AccountLists&)>
            check;
    };
    const std::vector<Case> cases = {
        {"both files are imported in order, WebDAV first",
         true,
         [&](LegacyImport& t) {
             accounts_env::write_file(t.dav_file(), dav);
             accounts_env::write_file(t.nextcloud_file(), nextcloud);
         },
         {"w1", "kept", "n1"},
         true,
         [](LegacyImport&, const settings::sections::external_accounts::AccountLists& lists) {
             ASSERT_EQ(lists.webdav.accounts.size(), 2u);
             EXPECT_EQ(lists.webdav.version, 1u);
             // Label, flag and tint must survive the way from the old file through the account
             // store into the list.
             EXPECT_EQ(lists.webdav.accounts[0].label, "Files");
             EXPECT_FALSE(lists.webdav.accounts[0].enabled);
             EXPECT_EQ(lists.webdav.accounts[0].tint, 4);
             ASSERT_EQ(lists.nextcloud.accounts.size(), 1u);
             EXPECT_EQ(lists.nextcloud.accounts[0].server_url, "https://cloud.example.org");
         }},
        {"an id already stored keeps the stored account, and the marker is written",
         true,
         [&](LegacyImport& t) {
             // Stored before the load, so "kept" comes first in the expected ids and the imported
             // "w1" is added after it.
             t.seed(t.account("kept", "webdav", "Mine"), std::nullopt);
             accounts_env::write_file(t.dav_file(), dav);
         },
         {"kept", "w1"},
         true,
         [](LegacyImport& t, const settings::sections::external_accounts::AccountLists&) {
             // Read from disk again, not from the returned lists, to show that the stored name
             // "Mine" was not overwritten by "Legacy".
             auto kept =
                 settings::sections::external_accounts::load_account_store(t.dir()).get("kept");
             ASSERT_TRUE(kept);
             EXPECT_EQ(kept->display_name, "Mine");
         }},
        {"with the marker present the files are not read",
         true,
         [&](LegacyImport& t) {
             // The content differs from what the import writes. The check below expects it
             // unchanged, so presence alone counts and the marker is not written anew.
             accounts_env::write_file(t.marker(), "anything");
             accounts_env::write_file(t.dav_file(), dav);
         },
         {},
         true,
         [](LegacyImport& t, const settings::sections::external_accounts::AccountLists& lists) {
             EXPECT_TRUE(lists.is_empty());
             EXPECT_EQ(accounts_env::read_file(t.marker()), "anything");
         }},
        {"nothing new: nothing saved, the marker written",
         true,
         [](LegacyImport&) {},
         {},
         true,
         [](LegacyImport& t, const settings::sections::external_accounts::AccountLists&) {
             // An import that finds no accounts must not leave an empty store behind, but it still
             // records that it has run.
             EXPECT_FALSE(fs::exists(t.store_file()));
             EXPECT_EQ(accounts_env::read_file(t.marker()), "imported\n");
         }},
        {"a file without accounts counts as unreadable",
         true,
         [](LegacyImport& t) { accounts_env::write_file(t.dav_file(), R"({"version":1})"); },
         {},
         true,
         [](LegacyImport&, const settings::sections::external_accounts::AccountLists& lists) {
             // The marker is expected here as well, so an unreadable old file is not tried again
             // on the next load.
             EXPECT_TRUE(lists.is_empty());
         }},
        {"a store that cannot be saved: the accounts show, no marker, next load tries again",
         true,
         [&](LegacyImport& t) {
             accounts_env::write_file(t.dav_file(), dav);
             // A directory with something in it now stands where the store file belongs, and a
             // file cannot be put in its place. The save fails without any need to change
             // permissions.
             fs::create_directories(t.store_file() / "occupied");
         },
         {},
         false,
         [](LegacyImport&, const settings::sections::external_accounts::AccountLists& lists) {
             // The store could not take them, yet both accounts are in the lists. The missing
             // marker is what lets a later load import them again.
             EXPECT_EQ(lists.webdav.accounts.size(), 2u);
         }},
        {"no root: no import and no marker",
         false,
         [&](LegacyImport& t) {
             // An old file is laid out under tmp/config, so the empty lists below mean that it was
             // not imported, not that there was nothing to find.
             accounts_env::write_file(t.tmp / "config" / "vyrn" / "files" / "accounts.json", dav);
             ::unsetenv("HOME");
             ::unsetenv("XDG_DATA_HOME");
         },
         {},
         false,
         [](LegacyImport&, const settings::sections::external_accounts::AccountLists& lists) {
             EXPECT_TRUE(lists.is_empty());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one temporary directory. A store or marker left from the row before would
        // change the result, so both trees go first, and the two variables are set again because
        // the last row unsets them.
        fs::remove_all(tmp / "acc");
        fs::remove_all(tmp / "config");
        ::setenv("HOME", (tmp / "home").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (tmp / "data").c_str(), 1);
        c.setup(*this);
        // Taken after the setup and before the load, for the comparison further down: importing
        // reads the old file but must not change or remove it.
        const auto dav_before = accounts_env::read_file(dav_file());
        settings::sections::external_accounts::AccountsDir where =
            c.use_root ? dir() : settings::sections::external_accounts::AccountsDir{};
        auto lists = settings::sections::external_accounts::load_account_lists(where);
        // Asks for a regular file and not just for existence, because one row puts a directory at
        // this path.
        if (fs::is_regular_file(store_file())) {
            std::vector<std::string> ids;
            for (const auto& a :
                 settings::sections::external_accounts::load_account_store(dir()).accounts)
                ids.push_back(a.id);
            EXPECT_EQ(ids, c.ids);
        } else {
            // With no store file the row must not have expected any ids; otherwise a failed save
            // could pass unnoticed.
            EXPECT_TRUE(c.ids.empty());
        }
        EXPECT_EQ(fs::exists(marker()), c.marker);
        EXPECT_EQ(accounts_env::read_file(dav_file()), dav_before)
            << "the old file stays as it was";
        // Comes last, since an ASSERT inside the check leaves just that function and not the loop.
        c.check(*this, lists);
    }
}

// The active account is stored by id, but the lists give an index into the mail accounts that
// could be read. The store holds m1, bad, m2 and w1; "bad" is left out for its incomplete config,
// so the active id "m2" gives 1, its place in the list, and not 2, its place in the store.
TEST_F(LegacyImport, MailListsAndTheActiveIndex) {
    // With valid false the config has just an address and lacks the other eight required keys, so
    // it cannot be decoded as mail settings.
    auto mail = [](std::string id, bool valid) {
        accounts::Account a = settings::sections::external_accounts::new_account(id, "email");
        a.tint = 2;
        if (valid)
            a.config = Json::parse(
                R"({"display_name":"A","email":"a@x","imap_host":"i","imap_port":993,"imap_tls":true,"smtp_host":"s","smtp_port":465,"smtp_tls":true,"username":"a"})");
        else
            a.config = {{"email", "broken@x"}};
        return a;
    };
    // Filled once and saved again for each row; just the active entries change between rows.
    accounts::AccountStore store;
    ASSERT_TRUE(store.upsert(mail("m1", true)));
    ASSERT_TRUE(store.upsert(mail("bad", false)));
    ASSERT_TRUE(store.upsert(mail("m2", true)));
    ASSERT_TRUE(store.upsert(account("w1", "webdav")));  // config lacks the WebDAV keys
    struct Case {
        std::optional<std::string> active_email;
        std::optional<std::string> active_webdav;
        std::size_t expected;
    };
    // Index 0 is the answer whenever no listed mail account is meant: nothing active, an active
    // account that was left out, an id of another type, or "m2" entered as the active WebDAV
    // account.
    for (const Case& c : std::vector<Case>{{"m2", std::nullopt, 1},
                                           {std::nullopt, std::nullopt, 0},
                                           {"bad", std::nullopt, 0},
                                           {"w1", std::nullopt, 0},
                                           {std::nullopt, "m2", 0}}) {
        // Without this the choice made by one row would still be in the store for the next.
        store.active.clear();
        if (c.active_email) store.active["email"] = *c.active_email;
        if (c.active_webdav) store.active["webdav"] = *c.active_webdav;
        // The choice goes through the file, so the test covers saving and reading it as well as
        // the lookup.
        ASSERT_TRUE(settings::sections::external_accounts::save_account_store(dir(), store));
        auto lists = settings::sections::external_accounts::load_account_lists(dir());
        // Fatal because both entries are indexed below. The count of two also shows that the
        // broken account does not make the whole load fail.
        ASSERT_EQ(lists.email.size(), 2u);
        EXPECT_EQ(lists.email[0].id, "m1");
        EXPECT_EQ(lists.email[1].id, "m2");
        EXPECT_EQ(lists.email[1].tint, 2);
        EXPECT_EQ(lists.email[1].config.email, "a@x");
        EXPECT_EQ(lists.active_email, c.expected);
        EXPECT_TRUE(lists.webdav.accounts.empty())
            << "a WebDAV config without its keys is left out";
        EXPECT_FALSE(lists.is_empty());
    }
}

// The loader finishes an interrupted change before it reads the store.
TEST_F(LegacyImport, LoadingListsRecoversFirst) {
    // Begins a change before anything is stored and does not finish it, which leaves the state of
    // a program that stopped halfway.
    ASSERT_TRUE(settings::sections::external_accounts::begin_account_mutation(dir(), {}, {}));
    // Seeded after the change began, so the account and its password belong to the interrupted
    // change and have to be undone.
    seed(account("w1", "caldav"), "pw");
    auto lists = settings::sections::external_accounts::load_account_lists(dir());
    // The account was on disk when the load started. An empty list means that the undoing came
    // before the reading; the other way round, "w1" would still be shown.
    EXPECT_TRUE(lists.caldav.accounts.empty());
    // The journal must go once recovery is done, or the next load would find an interrupted change
    // again.
    EXPECT_FALSE(fs::exists(journal_file()));
    // The password was seeded together with the account, so undoing the account alone would leave
    // a secret behind without an owner.
    EXPECT_FALSE(fs::exists(vault_file()));
}

}  // namespace
