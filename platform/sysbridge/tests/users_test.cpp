/*
 * Exercises the account calls of sysbridge::users from two sides: against a JSON device document
 * that the fixture tests edit and read back, and against texts in the passwd, group and login.defs
 * formats. Device tests seed the "users" object, make a call, then check the document or the exact
 * error; set_fault makes a named operation fail. Reader tests hand text to the parsers directly,
 * then whole files to read_login_accounts. account_files joins the two sides, because it gives
 * paths the readers accept for a simulated device as well as for a machine. Environment variables
 * choose between those sources, so a test that sets one has to undo it.
 */
#include <pwd.h>
#include <unistd.h>

#include <backends/testing/process.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sysbridge/users.hpp>

#include "device_fixture.hpp"

namespace sysbridge::users {
namespace {

using device::Json;

class UsersTest : public sysbridge::testing::DeviceTest {
  protected:
    // The base SetUp runs first so that this seed lands on top of whatever it prepares. Later
    // tests lean on the values: ids 1000 and 1001 are taken, alice is the sole administrator, and
    // she alone has automatic login.
    void SetUp() override {
        DeviceTest::SetUp();
        edit([](Json& d) {
            d["users"] = Json::parse(R"({"automatic_login": ["alice"], "accounts": [
                {"login": "alice", "full_name": "Alice", "uid": 1000, "admin": true, "password_set": true, "home": "/home/alice"},
                {"login": "bob", "full_name": "Bob", "uid": 1001, "admin": false, "password_set": true, "home": "/home/bob"}]})");
        });
    }
    // Reads the document afresh on each call and returns the matching account by value, so a
    // result taken before a change does not follow it. A login that is not listed gives a null
    // Json, which is how tests recognise a deleted account.
    Json account(const std::string& login) {
        const Json d = doc();
        for (const auto& a : d["users"]["accounts"])
            if (a["login"] == login) return a;
        return nullptr;
    }
};

TEST_F(UsersTest, CreateSetPasswordAndDelete) {
    // The seed ends at 1001, so the next free id is 1002.
    EXPECT_EQ(create_user("carol", "Carol Danvers", false), 1002u);
    Json carol = account("carol");
    // Fatal, because the field checks below would mean nothing on the null that account gives for
    // a missing login.
    ASSERT_TRUE(carol.is_object());
    EXPECT_EQ(carol["uid"], 1002);
    EXPECT_EQ(carol["admin"], false);
    EXPECT_EQ(carol["password_set"], false);

    ASSERT_TRUE(set_password("carol", "correct horse battery staple"));
    EXPECT_EQ(account("carol")["password_set"], true);
    EXPECT_EQ(file_bytes().find("correct horse"), std::string::npos);  // never stored

    // Deletion takes the id as well as the login. Here carol exists but holds 1002, so 1005 is
    // refused; a caller acting on an outdated listing cannot remove a different account that has
    // since taken the name.
    EXPECT_FAILS_UNCHANGED(delete_user("carol", 1005, true), "no longer has user id 1005");
    ASSERT_TRUE(delete_user("carol", 1002, true));
    EXPECT_TRUE(account("carol").is_null());
    // create_user was given no home, so /home/carol was derived from the login. It is recorded
    // here because the last argument of delete_user was true.
    EXPECT_EQ(doc()["users"]["removed_homes"], Json::array({"/home/carol"}));
}

TEST_F(UsersTest, BadInputIsRefusedAndChangesNothing) {
    // One rule is broken per name: empty, a capital, a digit in front, a space, a colon (the field
    // separator of passwd lines), and a length of 47 characters.
    for (const char* login :
         {"", "Carol", "9lives", "a b", "x:y", "averyveryveryverylongloginnamethatgoesonforever"})
        EXPECT_FAILS_UNCHANGED(create_user(login, "X", false), "is not a valid login name");
    // A colon in the full name would shift every later field of a passwd line.
    EXPECT_FAILS_UNCHANGED(create_user("dave", "Dave: the admin", false), "must not contain");
    EXPECT_FAILS_UNCHANGED(create_user("alice", "Alice again", false),
                           "user \"alice\" already exists");
    // Neither seeded account is called root, so the refusal shows that names are compared with
    // more than the device's own list.
    EXPECT_FAILS_UNCHANGED(create_user("root", "Root", false),
                           "user \"root\" already exists");  // a system account
    EXPECT_FAILS_UNCHANGED(set_password("bob", ""), "must not be empty");
    EXPECT_FAILS_UNCHANGED(set_password("bob", "two\nlines"), "line breaks");
    // The explicit length keeps the part after the embedded NUL. A view made from the plain
    // literal would end at "nul" and contain nothing to refuse.
    for (std::string_view bad :
         {std::string_view(""), std::string_view("a\rb"), std::string_view("nul\0inside", 11)})
        EXPECT_FALSE(check_password(bad)) << bad.size();
    // Spaces at either end and non-ASCII letters are legitimate; only empty text and the control
    // characters tried above are refused.
    EXPECT_TRUE(check_password("  spaces and ünïcode are fine  "));
    // The unary plus turns each captureless lambda into a function pointer. Four lambdas have four
    // distinct types, and the braced list could not be deduced from them. The arguments are
    // otherwise acceptable, so the unknown login is what fails.
    for (auto call :
         {+[] { return set_password("zed", "pw"); },
          +[] { return delete_user("zed", 1000, false); }, +[] { return set_role("zed", true); },
          +[] { return set_automatic_login("zed", true); }})
        EXPECT_FAILS_UNCHANGED(call(), "user \"zed\" does not exist");
}

TEST_F(UsersTest, RolesKeepAnAdministrator) {
    // bob has to be promoted before alice is demoted: while she is the only administrator, taking
    // her role away would be refused.
    ASSERT_TRUE(set_role("bob", true));
    EXPECT_EQ(account("bob")["admin"], true);
    ASSERT_TRUE(set_role("alice", false));
    // The same kind of call worked for alice a line earlier because two accounts held the role
    // then. Now bob is the last one.
    EXPECT_FAILS_UNCHANGED(set_role("bob", false),
                           "at least one administrator account must remain");
    ASSERT_TRUE(set_role("bob", true));  // already one: no change needed
}

TEST_F(UsersTest, AutomaticLoginIsOneAccountAtMost) {
    EXPECT_EQ(automatic_login("alice"), true);
    EXPECT_EQ(automatic_login("bob"), false);
    // An unknown login is answered with false here, whereas set_automatic_login reports an error
    // for one.
    EXPECT_EQ(automatic_login("nobody-here"), false);
    // Turning it on for bob takes it from alice without a separate call to turn hers off.
    ASSERT_TRUE(set_automatic_login("bob", true));
    EXPECT_EQ(automatic_login("bob"), true);
    EXPECT_EQ(automatic_login("alice"), false);
    ASSERT_TRUE(set_automatic_login("bob", false));
    EXPECT_EQ(doc()["users"]["automatic_login"], Json::array());
    // Put back so that the deletion has an entry to drop; on the list emptied above, the final
    // check would pass without proving anything.
    ASSERT_TRUE(set_automatic_login("alice", true));
    ASSERT_TRUE(delete_user("alice", 1000, false));  // deleting drops the automatic login
    EXPECT_EQ(doc()["users"]["automatic_login"], Json::array());
}

TEST_F(UsersTest, SignedInUserCannotBeDeleted) {
    struct passwd* pw = getpwuid(getuid());
    // getpwuid gives null when the process user has no passwd entry, as can happen in a container.
    // The test then stops before reading through the pointer.
    ASSERT_NE(pw, nullptr);
    // Copied at once, since getpwuid returns static storage that a later lookup may overwrite.
    const std::string me = pw->pw_name;
    edit([&](Json& d) {
        // The id 1500 matches the one passed to delete_user below, so an id mismatch cannot be the
        // cause of the refusal. The login is what ties this account to the running process.
        d["users"]["accounts"].push_back(Json{{"login", me}, {"uid", 1500}, {"admin", false}});
    });
    EXPECT_FAILS_UNCHANGED(delete_user(me, 1500, false), "is signed in and cannot be deleted");
}

TEST_F(UsersTest, FaultsFailEveryCallAndChangeNothing) {
    set_fault("users.automatic_login", "display manager unreachable");
    EXPECT_EQ(automatic_login("alice").error(), "display manager unreachable");
    // Pairs the name of an operation with a call that reaches it. The calls share one signature so
    // that a single loop can run them.
    struct Case {
        const char* op;
        std::function<std::expected<void, std::string>()> call;
    };
    const Case cases[] = {
        {"users.create_user",
         []() -> std::expected<void, std::string> {
             // create_user returns an id on success, unlike the other four calls, so its error is
             // passed on by hand to fit the common signature.
             auto uid = create_user("erin", "Erin", false);
             if (!uid) return std::unexpected(uid.error());
             return {};
         }},
        {"users.set_password", [] { return set_password("bob", "secret"); }},
        {"users.delete_user", [] { return delete_user("bob", 1001, false); }},
        {"users.set_role", [] { return set_role("bob", true); }},
        {"users.set_automatic_login", [] { return set_automatic_login("bob", true); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.op);
        // Each call would succeed without the fault: erin is a new name, bob exists with id 1001,
        // and giving him the role breaks no rule. The expected text can therefore come only from
        // the fault.
        set_fault(c.op, "authentication was cancelled");
        EXPECT_FAILS_UNCHANGED(c.call(), "authentication was cancelled");
    }
}

// The machine's own accounts are listed, never changed here: nothing reaches the device file.
// A machine's account files under a private root ($VYRN_SYSTEM_ROOT) for one test.
class UsersSystemRoot {
  public:
    // The etc directory is made here because write opens files in it and creates no directories
    // itself.
    explicit UsersSystemRoot(const std::filesystem::path& dir) : dir_(dir) {
        std::filesystem::create_directories(dir_ / "etc");
        env_.set("VYRN_SYSTEM_ROOT", dir_.string());
    }
    // The stream is a temporary, so the file is flushed and closed before the path is returned and
    // a reader sees all of it. Binary mode keeps line endings as given.
    std::filesystem::path write(const std::string& name, const std::string& text) const {
        auto p = dir_ / "etc" / name;
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }

  private:
    std::filesystem::path dir_;
    // A member, so that it lives as long as the root object; as a local of the constructor it
    // would be gone before the test body ran.
    backends::testing::ScopedEnv env_;
};

// Covers a device whose "users" object has no "accounts" key. The first change then copies the
// machine's login accounts into the document and adds the new one to them.
TEST_F(UsersTest, DeviceWithoutAccountsStartsFromTheMachinesLoginAccounts) {
    UsersSystemRoot root(tmp.dir() / "root");
    root.write("passwd",
               "root:x:0:0:root:/root:/bin/bash\n"
               "daemon:x:1500:1500:Service:/var/lib/d:/usr/sbin/nologin\n"
               "ada:x:1500:1500:Ada L,Room 1:/home/ada:/bin/zsh\n"
               "ghost:x:1600:1600::/home/ghost:/bin/false\n");
    root.write("group", "sudo:x:27:ada\n");
    // ada sits exactly on this lower bound, which is inclusive.
    root.write("login.defs", "UID_MIN 1500\n");
    edit([](Json& d) { d["users"] = Json{{"automatic_login", Json::array()}}; });
    ASSERT_TRUE(create_user("fresh-user", "Fresh", false));
    const Json d = doc();
    // Two accounts are ada and fresh-user. root is below the range, while daemon and ghost have
    // shells that refuse a login.
    ASSERT_EQ(d["users"]["accounts"].size(), 2u) << d["users"].dump();
    const Json ada = account("ada");
    EXPECT_EQ(ada["uid"], 1500);
    // The full name ends at the first comma of the comment field, so "Ada L,Room 1" loses the
    // room.
    EXPECT_EQ(ada["full_name"], "Ada L");
    EXPECT_EQ(ada["admin"], true);
    EXPECT_EQ(ada["shell"], "/bin/zsh");
    // The new account's id is free on the machine as well, service accounts included.
    EXPECT_EQ(account("fresh-user")["uid"], 1601);
    // The files the device lists keep each account's own shell.
    auto files = account_files();
    ASSERT_TRUE(files) << files.error();
    std::ifstream in(files->passwd);
    const std::string passwd((std::istreambuf_iterator<char>(in)), {});
    // The shell comes from the machine's file, not from the /bin/bash given to accounts that name
    // none. The room number is gone, since only the full name was taken over.
    EXPECT_NE(passwd.find("ada:x:1500:1500:Ada L:/home/ada:/bin/zsh\n"), std::string::npos);
}

}  // namespace
}  // namespace sysbridge::users

namespace sysbridge::users {
namespace {

// Adds nothing to the base fixture: no accounts are seeded, and the test below writes its own.
class AccountFilesTest : public sysbridge::testing::DeviceTest {};

TEST_F(AccountFilesTest, ListTheSimulatedAccountsInPasswdAndGroupForm) {
    // bob has no home and an empty full name, and neither account names a shell, so the expected
    // lines below show the defaults: /home/bob, an empty comment field and /bin/bash.
    edit([](Json& d) {
        d["users"] = Json::parse(R"({"automatic_login": [], "accounts": [
            {"login": "alice", "full_name": "Alice A", "uid": 1000, "admin": true, "home": "/home/alice"},
            {"login": "bob", "full_name": "", "uid": 1001, "admin": false}]})");
    });
    ASSERT_TRUE(create_user("carol", "Carol", false));
    ASSERT_TRUE(set_role("carol", true));
    auto files = account_files();
    ASSERT_TRUE(files) << files.error();
    auto read = [](const std::filesystem::path& p) {
        std::ifstream in(p);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    };
    // The group id repeats the user id, and the lines follow the order of the document with the
    // new account last.
    EXPECT_EQ(read(files->passwd),
              "alice:x:1000:1000:Alice A:/home/alice:/bin/bash\n"
              "bob:x:1001:1001::/home/bob:/bin/bash\n"
              "carol:x:1002:1002:Carol:/home/carol:/bin/bash\n");
    // Administrators appear as the members of wheel, in account order. carol is there through
    // set_role alone, as she was created without the role.
    EXPECT_EQ(read(files->group), "wheel:x:10:alice,carol\nusers:x:100:\n");
    ASSERT_TRUE(delete_user("bob", 1001, false));
    // account_files is called again because the text on disk follows the document only when the
    // files are asked for.
    EXPECT_EQ(read(account_files()->passwd).find("bob:"), std::string::npos);
    // Files that went away or were written over meanwhile are made again.
    std::filesystem::remove(files->passwd);
    std::ofstream(files->group) << "wheel:x:10:mallory\n";
    ASSERT_TRUE(account_files());
    // These paths come from the first call, so the check also shows that the files are made again
    // in the same place.
    EXPECT_NE(read(files->passwd).find("carol:"), std::string::npos);
    EXPECT_EQ(read(files->group), "wheel:x:10:alice,carol\nusers:x:100:\n");
    // The files still exist from the earlier calls, yet the error has to win over handing out
    // their paths.
    set_fault("users.account_files", "accounts service unavailable");
    EXPECT_EQ(account_files().error(), "accounts service unavailable");
}

}  // namespace
}  // namespace sysbridge::users

namespace sysbridge::users {
namespace {

TEST(AccountFileReaders, PasswdLinesTable) {
    // Separates two decisions: parsed tells whether the line is well formed enough for
    // parse_passwd, listed whether login_accounts also takes it for a person's account. The
    // defaults let a malformed line give just the first two values.
    struct Case {
        const char* line;
        bool parsed;
        bool listed = false;
        const char* full_name = "";
        std::uint64_t uid = 0;
    };
    // With the default range, 59999 is listed and 60000 is not. One plus sign before the id is
    // accepted; two, a minus, letters, nothing at all or a number too large drop the line. Six
    // fields are too few, while an eighth is ignored. An empty shell counts as a login shell;
    // nologin and false do not. The full name is the trimmed part before the first comma, or the
    // login if that is blank.
    const Case cases[] = {
        {"alice:x:1000:1000:Alice Liddell,Room 4,,:/home/alice:/bin/bash", true, true,
         "Alice Liddell", 1000},
        {"root:x:0:0:root:/root:/bin/bash", true, false, "root", 0},
        {"sys:x:999:999:System:/:/bin/bash", true, false, "System", 999},
        {"last:x:59999:100:Last:/home/last:/bin/zsh", true, true, "Last", 59999},
        {"over:x:60000:100:Over:/home/over:/bin/bash", true, false, "Over", 60000},
        {"plus:x:+1000:100:Plus:/home/plus:/bin/bash", true, true, "Plus", 1000},
        {"twoplus:x:++1000:100::/home/t:/bin/bash", false},
        {"minus:x:-1000:100::/home/m:/bin/bash", false},
        {"empty:x::100::/home/e:/bin/bash", false},
        {"word:x:12ab:100::/home/w:/bin/bash", false},
        {"huge:x:99999999999999999999999:100::/h:/bin/bash", false},
        {"six:x:1001:100:Six:/home/six", false},
        {"eight:x:1002:100:Eight:/home/eight:/bin/bash:extra", true, true, "Eight", 1002},
        {"nolog:x:1003:100:No:/home/n:/usr/sbin/nologin", true, false, "No", 1003},
        {"binfalse:x:1004:100:F:/home/f:/bin/false", true, false, "F", 1004},
        {"usrfalse:x:1005:100:F:/home/f:/usr/bin/false", true, false, "F", 1005},
        {"noshell:x:1006:100:Empty Shell:/home/e:", true, true, "Empty Shell", 1006},
        {"bob:x:1007:100: bob ,x:/home/bob:/bin/bash", true, true, "bob", 1007},
        {"nocomment:x:1008:100::/home/n:/bin/bash", true, true, "nocomment", 1008},
        {"blank:x:1009:100:  ,Room:/home/b:/bin/bash", true, true, "blank", 1009},
        {"crlf:x:1010:100:Carriage:/home/c:/bin/bash\r", true, true, "Carriage", 1010},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string text = std::string(c.line) + "\n";
        const auto entries = parse_passwd(text);
        ASSERT_EQ(entries.size(), c.parsed ? 1u : 0u);
        // An empty set of administrators is passed, which is why the admin flag is expected to be
        // false for every listed row.
        const auto listed = login_accounts(text, {}, UidRange{});
        ASSERT_EQ(listed.size(), c.listed ? 1u : 0u);
        // Without an entry there is no listed[0] to look at.
        if (!c.listed) continue;
        EXPECT_EQ(listed[0].full_name, c.full_name);
        EXPECT_EQ(listed[0].uid, c.uid);
        EXPECT_FALSE(listed[0].admin);
    }
    // The table shows only that such a line is listed. This shows that the carriage return is
    // removed from the last field instead of staying in the shell path.
    const auto crlf = parse_passwd("crlf:x:1010:100:Carriage:/home/c:/bin/bash\r\n");
    ASSERT_EQ(crlf.size(), 1u);
    EXPECT_EQ(crlf[0].shell, "/bin/bash");
    EXPECT_EQ(crlf[0].home, "/home/c");
}

TEST(AccountFileReaders, OrderDuplicatesAndAdministrators) {
    const std::string passwd =
        "root:x:0:0:root:/root:/bin/bash\n"
        "carol:x:1002:100:Carol:/home/carol:/bin/bash\n"
        "alice:x:1000:100:Alice:/home/alice:/bin/bash\n"
        "carol:x:1003:100:Carol Two:/home/carol2:/bin/bash\n"
        "alice2:x:1004:100::/home/alice2:/bin/sh";  // no final line feed
    const auto listed = login_accounts(passwd, {"alice", "carol"}, UidRange{});
    // File order is kept, with no sorting by name or id. Both carol lines stay, and both are
    // administrators because the match is by login. That match is on the whole name, so alice2
    // gains nothing from alice; her empty comment field falls back to the login.
    EXPECT_EQ(listed, (std::vector<LoginAccount>{{"carol", "Carol", 1002, true},
                                                 {"alice", "Alice", 1000, true},
                                                 {"carol", "Carol Two", 1003, true},
                                                 {"alice2", "alice2", 1004, false}}));
    EXPECT_TRUE(login_accounts("", {}, UidRange{}).empty());
}

TEST(AccountFileReaders, AdministratorsAreTheTrimmedMembersOfWheelAndSudo) {
    struct Case {
        const char* group;
        std::set<std::string> admins;
    };
    // Group names must match exactly, so "Wheel", " wheel" and "sudo-like" give nobody. Members
    // are trimmed, which also removes the carriage return after dave, and the empty piece in
    // "bob,,carol" is skipped. The members of both groups are merged, so frank counts once.
    const Case cases[] = {
        {"wheel:x:10:alice, bob,,carol\n", {"alice", "bob", "carol"}},
        {"Wheel:x:10:alice\n", {}},
        {"sudo:x:27\n", {}},  // three fields
        {"sudo:x:27:dave\r\nwheel:x:10:erin\n", {"dave", "erin"}},
        {"wheel:x:10:frank\nsudo:x:27:frank,\t gina \n", {"frank", "gina"}},
        {" wheel:x:10:hal\nadm:x:4:ivy\nsudo-like:x:28:mallory\n", {}},
        {"users:x:100:carol,dave\n", {}},
        {"wheel:x:10:jo", {"jo"}},  // no final line feed
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(administrator_names(c.group), c.admins) << c.group;
}

TEST(AccountFileReaders, UidRangeFromLoginDefs) {
    struct Case {
        const char* text;
        UidRange range;
    };
    // Keys are compared as whole words, so SYS_UID_MIN and UID_MINIMUM change nothing. A missing,
    // negative or non-numeric value leaves its own bound at the default, but 5000 to 4000 holds no
    // id and puts both bounds back.
    const Case cases[] = {
        {"", {1000, 59999}},
        {"# UID_MIN 5\nUID_MIN\t\t 2000\nUID_MAX 60000\n", {2000, 60000}},
        {"UID_MIN 500\nUID_MIN 700\n", {700, 59999}},  // the last setting wins
        {"UID_MIN ten\nUID_MAX 30000\n", {1000, 30000}},
        {"UID_MIN\nUID_MAX -1\n", {1000, 59999}},
        {"UID_MIN 5000\nUID_MAX 4000\n", {1000, 59999}},  // empty: the defaults
        {"SYS_UID_MIN 100\nUID_MINIMUM 3\n  UID_MAX 42000\r\n", {1000, 42000}},
    };
    for (const auto& c : cases) EXPECT_EQ(uid_range(c.text), c.range) << c.text;
}

class AccountFileReading : public sysbridge::testing::DeviceTest {
  protected:
    std::filesystem::path write(const std::string& name, const std::string& text) {
        auto p = tmp.dir() / name;
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
};

TEST_F(AccountFileReading, AMachinesFilesWithServiceAccountsAndItsOwnRange) {
    // The range 1100 to 61000 differs from the default at both ends: it lets in grace (60500) and
    // shuts out low (1000). svc has ada's id and is in wheel, yet its nologin shell keeps it off
    // the list.
    const AccountFiles files{
        write("passwd",
              "root:x:0:0:root:/root:/bin/bash\n"
              "daemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n"
              "postgres:x:1100:1100:PostgreSQL:/var/lib/postgresql:/bin/false\n"
              "svc:x:1200:1200:Service:/srv:/usr/sbin/nologin\n"
              "ada:x:1200:1200:Ada Lovelace,,,:/home/ada:/bin/bash\n"
              "low:x:1000:1000:Below the range:/home/low:/bin/bash\n"
              "grace:x:60500:60500:Grace:/home/grace:/bin/zsh\n"
              "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n"),
        write("group", "sudo:x:27:grace\nwheel:x:10:ada,svc\n"),
        write("login.defs", "# local range\nUID_MIN 1100\nUID_MAX 61000\n")};
    EXPECT_EQ(read_login_accounts(files),
              (std::vector<LoginAccount>{{"ada", "Ada Lovelace", 1200, true},
                                         {"grace", "Grace", 60500, true}}));

    // A group file that is missing or not UTF-8 makes nobody an administrator; a missing
    // login.defs gives the default range.
    for (const auto& bad : {tmp.dir() / "missing", write("latin1", "wheel:x:10:ada,\xe9t\xe9\n")}) {
        // A fresh copy for each turn. With login.defs missing too, the default range applies, so
        // low comes in and grace drops out. ada loses the role even though her name stands before
        // the bad bytes: the group file is rejected as a whole.
        auto other = files;
        other.group = bad;
        other.login_defs = tmp.dir() / "no-login.defs";
        EXPECT_EQ(read_login_accounts(other),
                  (std::vector<LoginAccount>{{"ada", "Ada Lovelace", 1200, false},
                                             {"low", "Below the range", 1000, false}}))
            << bad;
    }
    auto no_passwd = files;
    no_passwd.passwd = tmp.dir() / "missing";
    EXPECT_TRUE(read_login_accounts(no_passwd).empty());
    // Id 1200 and the shell would qualify this line, so only the invalid UTF-8 can keep it out.
    no_passwd.passwd = write("badpasswd", "al\xc0\xafice:x:1200:100::/h:/bin/bash\n");
    EXPECT_TRUE(read_login_accounts(no_passwd).empty());
}

TEST_F(AccountFileReading, TheVersionChangesWithAnyFile) {
    // login.defs does not exist yet, so a version has to be available while one of the files is
    // missing.
    const AccountFiles files{write("passwd", "ada:x:1200:1200::/home/ada:/bin/bash\n"),
                             write("group", ""), tmp.dir() / "login.defs"};
    const std::string first = account_files_version(files);
    EXPECT_EQ(account_files_version(files), first);
    // Replaced as the account tools do (a new file renamed over the old one), same size.
    write("passwd.new", "bob:x:1200:1200::/home/bob:/bin/bash\n");
    // Both logins have three letters, so a comparison of sizes alone would miss this replacement.
    std::filesystem::rename(tmp.dir() / "passwd.new", files.passwd);
    const std::string second = account_files_version(files);
    EXPECT_NE(second, first);
    write("login.defs", "UID_MIN 1100\n");  // appears
    EXPECT_NE(account_files_version(files), second);
}

TEST_F(AccountFileReading, TheSimulatedDeviceOrTheMachineByTheBackendRule) {
    // VYRN_DEVICE_STATE is set: the device's accounts.
    ASSERT_TRUE(simulated_accounts());
    edit([](Json& d) {
        d["users"] = Json::parse(R"({"automatic_login": [], "accounts": [
            {"login": "alice", "full_name": "Alice A", "uid": 1000, "admin": true, "home": "/home/alice"},
            {"login": "bob", "full_name": "", "uid": 1001, "admin": false}]})");
    });
    auto files = account_files();
    ASSERT_TRUE(files) << files.error();
    // The round trip through the files keeps the role by way of the wheel line, and bob's empty
    // comment field is read back as his login.
    EXPECT_EQ(
        read_login_accounts(*files),
        (std::vector<LoginAccount>{{"alice", "Alice A", 1000, true}, {"bob", "bob", 1001, false}}));
    // A change of automatic login alone still counts as a change of what is listed.
    const std::string before = account_files_version(*files);
    ASSERT_TRUE(set_automatic_login("bob", true));
    // account_files is asked again before the second version is taken. The passwd and group forms
    // have no field for automatic login, so the listed accounts themselves are the same as before.
    EXPECT_NE(account_files_version(*account_files()), before);

    // The machine's own files when the simulated device is not chosen, under the system root.
    UsersSystemRoot root(tmp.dir() / "root");
    root.write("passwd", "ada:x:1200:1200:Ada:/home/ada:/bin/bash\n");
    ::setenv("VYRN_USERS_BACKEND", "accountsservice", 1);
    EXPECT_FALSE(simulated_accounts());
    // Only this call needs the variable. It is unset before the fatal check that follows, since a
    // failure there leaves the test at once and would otherwise leave it set for later tests.
    files = account_files();
    ::unsetenv("VYRN_USERS_BACKEND");
    ASSERT_TRUE(files) << files.error();
    EXPECT_EQ(files->passwd, tmp.dir() / "root/etc/passwd");
    EXPECT_EQ(files->group, tmp.dir() / "root/etc/group");
    EXPECT_EQ(files->login_defs, tmp.dir() / "root/etc/login.defs");
    // ada is no administrator because no group file was written under this root; the paths above
    // are given whether or not the files exist.
    EXPECT_EQ(read_login_accounts(*files),
              (std::vector<LoginAccount>{{"ada", "Ada", 1200, false}}));
}

TEST(CurrentLogin, IsTheAccountOfTheProcessUserWhateverUserSays) {
    struct passwd* me = ::getpwuid(::getuid());
    ASSERT_NE(me, nullptr);
    const std::string expected = me->pw_name;
    const char* old = std::getenv("USER");
    // Copied because the setenv below may invalidate the pointer that getenv returned.
    const std::string saved = old ? old : "";
    ::setenv("USER", "someone-else", 1);
    EXPECT_EQ(current_login(), expected);
    // An unset variable is kept apart from an empty one, so the environment ends up as it was. The
    // check above is not fatal, so this runs even when it fails.
    if (old)
        ::setenv("USER", saved.c_str(), 1);
    else
        ::unsetenv("USER");
}

}  // namespace
}  // namespace sysbridge::users
