// The login-user reader: passwd and group texts as the Users pane and resource list them.

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "resources_device_test_env.h"
#include "settings/sections/users/login_users.h"

namespace {

using settings::live::administrator_names;
using settings::live::collect_group_member;
using settings::live::LoginUser;
using settings::live::parse_login_users;
using settings::live::read_login_users;

// Checks how passwd and group texts become the list of login users, from the text parsers up to
// real files and the simulated device. administrator_names turns a group text into a set of
// logins; parse_login_users takes such a set, the passwd text and the current login, and fills the
// flags of each LoginUser. read_login_users is given two paths instead, and list_login_users takes
// its accounts from the device.
TEST(LoginUserGroups, AdministratorsAreTheTrimmedMembersOfWheelAndSudo) {
    struct Case {
        const char* group;
        std::set<std::string> admins;
    };
    // The group name must match exactly, so "Wheel" and " wheel" give nobody, while member names
    // are trimmed and blank ones dropped. Members of both groups are merged, so frank appears
    // once.
    const Case cases[] = {
        {"wheel:x:10:alice, bob,,carol\n", {"alice", "bob", "carol"}},
        {"Wheel:x:10:alice\n", {}},
        {"sudo:x:27\n", {}},  // three fields
        {"sudo:x:27:dave\r\nwheel:x:10:erin\n", {"dave", "erin"}},
        {"wheel:x:10:frank\nsudo:x:27:frank,\t gina \n", {"frank", "gina"}},
        {" wheel:x:10:hal\nadm:x:4:ivy\n", {}},
        {"wheel:x:10:jo", {"jo"}},  // no final line feed
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(administrator_names(c.group), c.admins) << c.group;

    // Five calls leave two names: the blank ones are dropped, and "  kim " trims to the "kim" that
    // is added again later.
    std::set<std::string> set;
    for (const char* member : {"  kim ", "", " \t", "kim", "lee"})
        collect_group_member(set, member);
    EXPECT_EQ(set, (std::set<std::string>{"kim", "lee"}));
}

TEST(LoginUserList, PasswdLinesTable) {
    struct Case {
        const char* line;
        bool listed;
        const char* full_name = "";
        std::uint64_t uid = 0;
    };
    // Listed uids run from 1000 to 59999: 999 and 60000 are the first ones outside. One leading
    // plus is accepted, two are not, and a number too large for the type is refused rather than
    // wrapped. Six fields are too few, an eighth is ignored. An empty shell still counts as a
    // login, unlike nologin and false. The full name is the comment up to its first comma,
    // trimmed, or the login when that leaves nothing.
    const Case cases[] = {
        {"alice:x:1000:1000:Alice Liddell,Room 4,,:/home/alice:/bin/bash", true, "Alice Liddell",
         1000},
        {"sys:x:999:999:System:/:/bin/bash", false},
        {"last:x:59999:100:Last:/home/last:/bin/zsh", true, "Last", 59999},
        {"over:x:60000:100:Over:/home/over:/bin/bash", false},
        {"plus:x:+1000:100:Plus:/home/plus:/bin/bash", true, "Plus", 1000},
        {"twoplus:x:++1000:100::/home/t:/bin/bash", false},
        {"minus:x:-1000:100::/home/m:/bin/bash", false},
        {"empty:x::100::/home/e:/bin/bash", false},
        {"huge:x:99999999999999999999999:100::/h:/bin/bash", false},
        {"six:x:1001:100:Six:/home/six", false},
        {"eight:x:1002:100:Eight:/home/eight:/bin/bash:extra", true, "Eight", 1002},
        {"nolog:x:1003:100:No:/home/n:/usr/sbin/nologin", false},
        {"binfalse:x:1004:100:F:/home/f:/bin/false", false},
        {"usrfalse:x:1005:100:F:/home/f:/usr/bin/false", false},
        {"noshell:x:1006:100:Empty Shell:/home/e:", true, "Empty Shell", 1006},
        {"bob:x:1007:100: bob ,x:/home/bob:/bin/bash", true, "bob", 1007},
        {"nocomment:x:1008:100::/home/n:/bin/bash", true, "nocomment", 1008},
        {"blank:x:1009:100:  ,Room:/home/b:/bin/bash", true, "blank", 1009},
        {"crlf:x:1010:100:Carriage:/home/c:/bin/bash\r", true, "Carriage", 1010},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto users = parse_login_users(std::string(c.line) + "\n", {}, "");
        // This must stop the test on a mismatch, because users[0] is read below.
        ASSERT_EQ(users.size(), c.listed ? 1u : 0u);
        if (!c.listed) continue;
        EXPECT_EQ(users[0].full_name, c.full_name);
        EXPECT_EQ(users[0].uid, c.uid);
        // The parser gets no input about automatic login, so the flag stays false here.
        EXPECT_FALSE(users[0].automatic_login);
    }
}

TEST(LoginUserList, OrderDuplicatesAdministratorsAndTheCurrentAccount) {
    const std::string passwd =
        "root:x:0:0:root:/root:/bin/bash\n"
        "carol:x:1002:100:Carol:/home/carol:/bin/bash\n"
        "alice:x:1000:100:Alice:/home/alice:/bin/bash\n"
        "carol:x:1003:100:Carol Two:/home/carol2:/bin/bash\n"
        "alice2:x:1004:100::/home/alice2:/bin/sh";  // no final line feed
    const auto users = parse_login_users(passwd, {"alice", "carol"}, "alice");
    ASSERT_EQ(users.size(), 4u);
    // The three flags are administrator, current and automatic login, in that order. Accounts keep
    // the file's order: carol comes before alice despite the higher uid, and root is left out. A
    // repeated login is not merged, and both carol entries are administrators because the match is
    // by login.
    EXPECT_EQ(users[0], (LoginUser{"carol", "Carol", 1002, true, false, false}));
    EXPECT_EQ(users[1], (LoginUser{"alice", "Alice", 1000, true, true, false}));
    EXPECT_EQ(users[2], (LoginUser{"carol", "Carol Two", 1003, true, false, false}));
    // Only the exact login is the current one.
    EXPECT_EQ(users[3], (LoginUser{"alice2", "alice2", 1004, false, false, false}));
    EXPECT_TRUE(parse_login_users("", {}, "").empty());
    for (const auto& u : parse_login_users(passwd, {}, "")) EXPECT_FALSE(u.is_current);
}

class LoginUserFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/login-users-XXXXXX";
        // mkdtemp fills in the X characters in place, so the template has to be a writable array.
        dir_ = ::mkdtemp(tmpl);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    // Replaces an earlier file of that name. Binary mode keeps the bytes as given, and the
    // temporary stream closes before the path is returned.
    std::filesystem::path write(const char* name, const std::string& text) {
        std::ofstream(dir_ / name, std::ios::binary) << text;
        return dir_ / name;
    }
    std::filesystem::path dir_;
};

TEST_F(LoginUserFiles, UnreadableFilesGiveTheDocumentedFallBacks) {
    const auto passwd = write("passwd", "alice:x:1000:100:Alice:/home/alice:/bin/bash\n");
    const auto group = write("group", "wheel:x:10:alice\n");
    auto users = read_login_users(passwd, group, "");
    ASSERT_EQ(users.size(), 1u);
    EXPECT_TRUE(users[0].is_admin);

    // A group file that is missing or not UTF-8 makes nobody an administrator.
    for (const auto& bad : {dir_ / "missing", write("latin1", "wheel:x:10:alice,\xe9t\xe9\n")}) {
        users = read_login_users(passwd, bad, "");
        ASSERT_EQ(users.size(), 1u) << bad;
        EXPECT_FALSE(users[0].is_admin) << bad;
    }
    EXPECT_TRUE(read_login_users(dir_ / "missing", group, "").empty());
    // The byte C0 never occurs in valid UTF-8. The line would otherwise be listed, so the empty
    // result comes from the encoding alone.
    EXPECT_TRUE(
        read_login_users(write("badpasswd", "al\xc0\xafice:x:1000:100::/h:/bin/bash\n"), group, "")
            .empty());
}

class LoginUsersOnTheDevice : public device_resources_test::DeviceEnv {};

TEST_F(LoginUsersOnTheDevice, TheDevicesAccountsWithTheProcessUserAsTheSignedInOne) {
    struct passwd* me = ::getpwuid(::getuid());
    ASSERT_NE(me, nullptr);
    // Copied because getpwuid returns static storage that a later account lookup may overwrite.
    const std::string current = me->pw_name;
    edit_device([&](device::Json& d) {
        d["users"]["accounts"] = device::Json::array({
            {{"login", "zed"}, {"full_name", " Zed Z "}, {"uid", 1000}, {"admin", true}},
            {{"login", current}, {"full_name", "Me"}, {"uid", 1001}, {"admin", false}},
            {{"login", "usr"}, {"full_name", ""}, {"uid", 1002}, {"admin", false}},
        });
        d["users"]["automatic_login"] = device::Json::array({"usr"});
    });
    // What USER says does not matter: the signed-in account is the process's.
    const char* old = std::getenv("USER");
    // Copied before setenv, which may invalidate the pointer from getenv; afterwards old is only
    // tested for null.
    const std::string saved = old ? old : "";
    ::setenv("USER", "zed", 1);
    const auto users = settings::live::list_login_users();
    // USER is put back before the assertions, since a failing ASSERT leaves the test at once and
    // would pass the changed value on to later tests.
    if (old)
        ::setenv("USER", saved.c_str(), 1);
    else
        ::unsetenv("USER");
    ASSERT_EQ(users.size(), 3u);
    // zed is not current although USER named it during the call.
    EXPECT_EQ(users[0], (LoginUser{"zed", "Zed Z", 1000, true, false, false}));
    EXPECT_TRUE(users[1].is_current);
    EXPECT_EQ(users[2], (LoginUser{"usr", "usr", 1002, false, false, true}));

    // Without the device's account files there is nothing to list, never the machine's own.
    edit_device([](device::Json& d) { d["faults"]["users.account_files"] = "unavailable"; });
    EXPECT_TRUE(settings::live::list_login_users().empty());
}

}  // namespace
