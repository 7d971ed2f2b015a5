#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <sysbridge/users.hpp>

#include "device_fixture.hpp"

namespace sysbridge::users {
namespace {

using device::Json;

class UsersTest : public sysbridge::testing::DeviceTest {
  protected:
    void SetUp() override {
        DeviceTest::SetUp();
        edit([](Json& d) {
            d["users"] = Json::parse(R"({"automatic_login": ["alice"], "accounts": [
                {"login": "alice", "full_name": "Alice", "uid": 1000, "admin": true, "password_set": true, "home": "/home/alice"},
                {"login": "bob", "full_name": "Bob", "uid": 1001, "admin": false, "password_set": true, "home": "/home/bob"}]})");
        });
    }
    Json account(const std::string& login) {
        const Json d = doc();
        for (const auto& a : d["users"]["accounts"])
            if (a["login"] == login) return a;
        return nullptr;
    }
};

TEST_F(UsersTest, CreateSetPasswordAndDelete) {
    EXPECT_EQ(create_user("carol", "Carol Danvers", false), 1002u);
    Json carol = account("carol");
    ASSERT_TRUE(carol.is_object());
    EXPECT_EQ(carol["uid"], 1002);
    EXPECT_EQ(carol["admin"], false);
    EXPECT_EQ(carol["password_set"], false);

    ASSERT_TRUE(set_password("carol", "correct horse battery staple"));
    EXPECT_EQ(account("carol")["password_set"], true);
    EXPECT_EQ(file_bytes().find("correct horse"), std::string::npos);  // never stored

    EXPECT_FAILS_UNCHANGED(delete_user("carol", 1005, true), "no longer has user id 1005");
    ASSERT_TRUE(delete_user("carol", 1002, true));
    EXPECT_TRUE(account("carol").is_null());
    EXPECT_EQ(doc()["users"]["removed_homes"], Json::array({"/home/carol"}));
}

TEST_F(UsersTest, BadInputIsRefusedAndChangesNothing) {
    for (const char* login :
         {"", "Carol", "9lives", "a b", "x:y", "averyveryveryverylongloginnamethatgoesonforever"})
        EXPECT_FAILS_UNCHANGED(create_user(login, "X", false), "is not a valid login name");
    EXPECT_FAILS_UNCHANGED(create_user("dave", "Dave: the admin", false), "must not contain");
    EXPECT_FAILS_UNCHANGED(create_user("alice", "Alice again", false),
                           "user \"alice\" already exists");
    EXPECT_FAILS_UNCHANGED(create_user("root", "Root", false),
                           "user \"root\" already exists");  // a system account
    EXPECT_FAILS_UNCHANGED(set_password("bob", ""), "must not be empty");
    EXPECT_FAILS_UNCHANGED(set_password("bob", "two\nlines"), "line breaks");
    for (std::string_view bad :
         {std::string_view(""), std::string_view("a\rb"), std::string_view("nul\0inside", 11)})
        EXPECT_FALSE(check_password(bad)) << bad.size();
    EXPECT_TRUE(check_password("  spaces and ünïcode are fine  "));
    for (auto call :
         {+[] { return set_password("zed", "pw"); },
          +[] { return delete_user("zed", 1000, false); }, +[] { return set_role("zed", true); },
          +[] { return set_automatic_login("zed", true); }})
        EXPECT_FAILS_UNCHANGED(call(), "user \"zed\" does not exist");
}

TEST_F(UsersTest, RolesKeepAnAdministrator) {
    ASSERT_TRUE(set_role("bob", true));
    EXPECT_EQ(account("bob")["admin"], true);
    ASSERT_TRUE(set_role("alice", false));
    EXPECT_FAILS_UNCHANGED(set_role("bob", false),
                           "at least one administrator account must remain");
    ASSERT_TRUE(set_role("bob", true));  // already one: no change needed
}

TEST_F(UsersTest, AutomaticLoginIsOneAccountAtMost) {
    EXPECT_EQ(automatic_login("alice"), true);
    EXPECT_EQ(automatic_login("bob"), false);
    EXPECT_EQ(automatic_login("nobody-here"), false);
    ASSERT_TRUE(set_automatic_login("bob", true));
    EXPECT_EQ(automatic_login("bob"), true);
    EXPECT_EQ(automatic_login("alice"), false);
    ASSERT_TRUE(set_automatic_login("bob", false));
    EXPECT_EQ(doc()["users"]["automatic_login"], Json::array());
    ASSERT_TRUE(set_automatic_login("alice", true));
    ASSERT_TRUE(delete_user("alice", 1000, false));  // deleting drops the automatic login
    EXPECT_EQ(doc()["users"]["automatic_login"], Json::array());
}

TEST_F(UsersTest, SignedInUserCannotBeDeleted) {
    struct passwd* pw = getpwuid(getuid());
    ASSERT_NE(pw, nullptr);
    const std::string me = pw->pw_name;
    edit([&](Json& d) {
        d["users"]["accounts"].push_back(Json{{"login", me}, {"uid", 1500}, {"admin", false}});
    });
    EXPECT_FAILS_UNCHANGED(delete_user(me, 1500, false), "is signed in and cannot be deleted");
}

TEST_F(UsersTest, FaultsFailEveryCallAndChangeNothing) {
    set_fault("users.automatic_login", "display manager unreachable");
    EXPECT_EQ(automatic_login("alice").error(), "display manager unreachable");
    struct Case {
        const char* op;
        std::function<std::expected<void, std::string>()> call;
    };
    const Case cases[] = {
        {"users.create_user",
         []() -> std::expected<void, std::string> {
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
        set_fault(c.op, "authentication was cancelled");
        EXPECT_FAILS_UNCHANGED(c.call(), "authentication was cancelled");
    }
}

TEST_F(UsersTest, DeviceWithoutAccountsStartsFromTheMachinesLoginAccounts) {
    edit([](Json& d) { d["users"] = Json{{"automatic_login", Json::array()}}; });
    // Whatever the machine has, a new account gets a free id in the login range.
    ASSERT_TRUE(create_user("fresh-user", "Fresh", false));
    const Json fresh = account("fresh-user");
    ASSERT_TRUE(fresh.is_object());
    EXPECT_GE(fresh["uid"].get<int>(), 1000);
    const Json d = doc();
    for (const auto& a : d["users"]["accounts"]) {
        EXPECT_GE(a["uid"].get<int>(), 1000);
        EXPECT_LE(a["uid"].get<int>(), 59999);
        if (a["login"] != "fresh-user") {
            EXPECT_NE(a["uid"], fresh["uid"]);
        }
    }
}

}  // namespace
}  // namespace sysbridge::users

namespace sysbridge::users {
namespace {

class AccountFilesTest : public sysbridge::testing::DeviceTest {};

TEST_F(AccountFilesTest, ListTheSimulatedAccountsInPasswdAndGroupForm) {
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
    EXPECT_EQ(read(files->passwd),
              "alice:x:1000:1000:Alice A:/home/alice:/bin/bash\n"
              "bob:x:1001:1001::/home/bob:/bin/bash\n"
              "carol:x:1002:1002:Carol:/home/carol:/bin/bash\n");
    EXPECT_EQ(read(files->group), "wheel:x:10:alice,carol\nusers:x:100:\n");
    ASSERT_TRUE(delete_user("bob", 1001, false));
    EXPECT_EQ(read(account_files()->passwd).find("bob:"), std::string::npos);
    set_fault("users.account_files", "accounts service unavailable");
    EXPECT_EQ(account_files().error(), "accounts service unavailable");
}

}  // namespace
}  // namespace sysbridge::users

namespace sysbridge::users {
namespace {

class AccountFileReaders : public sysbridge::testing::DeviceTest {
  protected:
    std::filesystem::path write(const std::string& name, const std::string& text) {
        auto p = tmp.dir() / name;
        std::ofstream(p) << text;
        return p;
    }
};

TEST_F(AccountFileReaders, PasswdKeepsOnlyWellFormedLines) {
    auto file = write("passwd",
                      "root:x:0:0:root:/root:/bin/bash\n"
                      "alice:x:1000:1000:Alice A,Room 4,,:/home/alice:/bin/bash\n"
                      "bob:x:1001:1001::/home/bob:/usr/sbin/nologin\n"
                      "short:x:1002:1002:Short:/home/short\n"             // six fields
                      "long:x:1003:1003:Long:/home/long:/bin/sh:extra\n"  // eight fields
                      ":x:1004:1004:No login:/home/x:/bin/sh\n"
                      "neg:x:-1:1005:Negative:/home/neg:/bin/sh\n"
                      "word:x:12ab:1006:Word:/home/word:/bin/sh\n"
                      "empty:x::1007:Empty:/home/empty:/bin/sh\n"
                      "\n"
                      "carol:x:1008:1008:Carol:/home/carol:/bin/zsh");  // no final line break
    auto entries = read_passwd(file);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].login, "root");
    EXPECT_EQ(entries[0].uid, 0u);
    EXPECT_EQ(entries[1].login, "alice");
    EXPECT_EQ(entries[1].uid, 1000u);
    EXPECT_EQ(entries[1].full_name, "Alice A");
    EXPECT_EQ(entries[1].home, "/home/alice");
    EXPECT_EQ(entries[1].shell, "/bin/bash");
    EXPECT_EQ(entries[2].full_name, "");
    EXPECT_EQ(entries[2].shell, "/usr/sbin/nologin");
    EXPECT_EQ(entries[3].login, "carol");
    EXPECT_TRUE(read_passwd(tmp.dir() / "missing").empty());
}

TEST_F(AccountFileReaders, AdministratorsAreTheMembersOfWheelAndSudo) {
    auto file = write("group",
                      "root:x:0:\n"
                      "wheel:x:10: alice ,bob,,\t\n"
                      "users:x:100:carol,dave\n"
                      "sudo:x:27:bob,erin\n"
                      "sudo-like:x:28:mallory\n"
                      "wheel:x:10\n");  // too few fields
    EXPECT_EQ(read_administrators(file), (std::vector<std::string>{"alice", "bob", "erin"}));
    EXPECT_TRUE(read_administrators(tmp.dir() / "missing").empty());
}

TEST_F(AccountFileReaders, ReadTheSimulatedAccountsBack) {
    edit([](Json& d) {
        d["users"] = Json::parse(R"({"automatic_login": [], "accounts": [
            {"login": "alice", "full_name": "Alice A", "uid": 1000, "admin": true, "home": "/home/alice"},
            {"login": "bob", "full_name": "", "uid": 1001, "admin": false}]})");
    });
    auto files = account_files();
    ASSERT_TRUE(files) << files.error();
    auto entries = read_passwd(files->passwd);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].full_name, "Alice A");
    EXPECT_EQ(entries[1].home, "/home/bob");
    EXPECT_EQ(read_administrators(files->group), std::vector<std::string>{"alice"});
}

TEST(CurrentLogin, IsTheAccountOfTheProcessUserWhateverUserSays) {
    struct passwd* me = ::getpwuid(::getuid());
    ASSERT_NE(me, nullptr);
    const std::string expected = me->pw_name;
    const char* old = std::getenv("USER");
    const std::string saved = old ? old : "";
    ::setenv("USER", "someone-else", 1);
    EXPECT_EQ(current_login(), expected);
    if (old)
        ::setenv("USER", saved.c_str(), 1);
    else
        ::unsetenv("USER");
}

}  // namespace
}  // namespace sysbridge::users
