// The login-user reader: passwd and group texts as the Users pane and resource list them.

#include "sections/users/login_users.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "backends/testing/process.hpp"
#include "resources_device_test_env.h"

namespace {

using settings::sections::users::login_users_of;
using settings::sections::users::LoginUser;
using sysbridge::users::LoginAccount;

// The second row shares a prefix with the signed-in name and the third repeats it with another
// uid. Matching looks at the whole login and nothing else, so both "alice" rows come back as
// current and "alice2" does not; rows keep their order and duplicates are not merged.
TEST(LoginUserList, OnlyTheExactLoginIsTheSignedInOne) {
    const std::vector<LoginAccount> accounts{{"alice", "Alice", 1000, true},
                                             {"alice2", "alice2", 1004, false},
                                             {"alice", "Alice Again", 1005, false}};
    EXPECT_EQ(login_users_of(accounts, "alice"),
              (std::vector<LoginUser>{{"alice", "Alice", 1000, true, true, false},
                                      {"alice2", "alice2", 1004, false, false, false},
                                      {"alice", "Alice Again", 1005, false, true, false}}));
    // With no signed-in name, no row may be marked as current.
    for (const auto& u : login_users_of(accounts, "")) EXPECT_FALSE(u.is_current);
}

class LoginUsersOnTheDevice : public device_resources_test::DeviceEnv {};

TEST_F(LoginUsersOnTheDevice, TheDevicesAccountsWithTheProcessUserAsTheSignedInOne) {
    struct passwd* me = ::getpwuid(::getuid());
    ASSERT_NE(me, nullptr);
    // getpwuid returns storage that a later passwd lookup may overwrite, so the name is copied
    // before the reader runs.
    const std::string current = me->pw_name;
    edit_device([&](device::Json& d) {
        // The rows exercise the name rules: " Zed Z " is listed trimmed as "Zed Z", and the empty
        // full name of "usr" falls back to its login.
        d["users"]["accounts"] = device::Json::array({
            {{"login", "zed"}, {"full_name", " Zed Z "}, {"uid", 1000}, {"admin", true}},
            {{"login", current}, {"full_name", "Me"}, {"uid", 1001}, {"admin", false}},
            {{"login", "usr"}, {"full_name", ""}, {"uid", 1002}, {"admin", false}},
        });
        d["users"]["automatic_login"] = device::Json::array({"usr"});
    });
    // What USER says does not matter: the signed-in account is the process's.
    const char* old = std::getenv("USER");
    // Copied before setenv, which may invalidate the pointer from getenv; afterwards "old" serves
    // only as the flag for whether USER was set at all.
    const std::string saved = old ? old : "";
    ::setenv("USER", "zed", 1);
    const auto users = settings::sections::users::list_login_users();
    // USER is put back before the first assertion on the result, because a failing ASSERT returns
    // at once and would leave "zed" behind for later tests in this process.
    if (old)
        ::setenv("USER", saved.c_str(), 1);
    else
        ::unsetenv("USER");
    ASSERT_EQ(users.size(), 3u);
    EXPECT_EQ(users[0], (LoginUser{"zed", "Zed Z", 1000, true, false, false}));
    EXPECT_TRUE(users[1].is_current);
    EXPECT_EQ(users[2], (LoginUser{"usr", "usr", 1002, false, false, true}));

    // Automatic login lives in the device document, not in its account files: a change of it
    // alone is listed.
    edit_device([&](device::Json& d) {
        d["users"]["accounts"] = device::Json::array(
            {{{"login", "zed"}, {"full_name", "Zed"}, {"uid", 1000}, {"admin", true}}});
        d["users"]["automatic_login"] = device::Json::array({"zed"});
    });
    ASSERT_EQ(settings::sections::users::list_login_users().size(), 1u);
    EXPECT_TRUE(settings::sections::users::list_login_users()[0].automatic_login);

    // Without the device's account files there is nothing to list, never the machine's own.
    edit_device([](device::Json& d) { d["faults"]["users.account_files"] = "unavailable"; });
    EXPECT_TRUE(settings::sections::users::list_login_users().empty());
}

TEST_F(LoginUsersOnTheDevice, TheMachinesOwnAccountsWhenTheSimulatedDeviceIsNotChosen) {
    backends::testing::ScopedEnv env;
    env.set("VYRN_SYSTEM_ROOT", root().string()).set("VYRN_USERS_BACKEND", "accountsservice");
    // Only ada passes both filters: root's uid 0 is below the minimum, while sshd and backup have
    // high enough uids but shells that refuse a login. Her uid equals UID_MIN, 1100, so the bound
    // is inclusive. Her name field is cut at the first comma, giving "Ada Lovelace".
    write_file(root() / "etc/passwd",
               "root:x:0:0:root:/root:/bin/bash\n"
               "sshd:x:1100:65534::/run/sshd:/usr/sbin/nologin\n"
               "ada:x:1100:1100:Ada Lovelace,,,:/home/ada:/bin/bash\n"
               "backup:x:1101:1101:Backups:/var/backups:/bin/false\n");
    // Admin rights come from this member list, as ada's primary group is 1100, not 27.
    write_file(root() / "etc/group", "sudo:x:27:ada\n");
    write_file(root() / "etc/login.defs", "UID_MIN 1100\n");
    // Taken before the first listing, so that the comparison at the end covers every read in
    // between.
    const std::string device_before = [] {
        std::ifstream in(std::getenv("VYRN_DEVICE_STATE"));
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }();
    auto users = settings::sections::users::list_login_users();
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0].username, "ada");
    EXPECT_EQ(users[0].full_name, "Ada Lovelace");
    EXPECT_TRUE(users[0].is_admin);
    EXPECT_FALSE(users[0].automatic_login);

    // Read again once the files change: an account added by the machine's own tools.
    const std::string version = settings::sections::users::login_users_version();
    write_file(root() / "etc/passwd.new",
               "ada:x:1100:1100:Ada Lovelace,,,:/home/ada:/bin/bash\n"
               "grace:x:1102:1102:Grace Hopper:/home/grace:/bin/zsh\n");
    // Renaming within one directory replaces passwd in a single step, so a reader finds the old
    // text or the new one, never a half-written file.
    std::filesystem::rename(root() / "etc/passwd.new", root() / "etc/passwd");
    EXPECT_NE(settings::sections::users::login_users_version(), version);
    users = settings::sections::users::list_login_users();
    ASSERT_EQ(users.size(), 2u);
    EXPECT_EQ(users[1].full_name, "Grace Hopper");
    // The simulated device was neither asked nor written.
    std::ifstream in(std::getenv("VYRN_DEVICE_STATE"));
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), device_before);
}

}  // namespace
