// Account changes through AccountsService: our dbusmock template of the service on a private
// bus (sysbridge/testing/accountsservice_mock.hpp). Each change must reach the service with the
// right arguments, and a refusal must come back as the change's error.

#include <crypt.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <sysbridge/testing/accountsservice_mock.hpp>
#include <sysbridge/users.hpp>

namespace {
namespace accounts_service_test {

using backends::testing::PrivateBus;
using backends::testing::ScopedEnv;
namespace u = sysbridge::users;

// Success becomes an empty string, so comparing with "" checks that a call worked and prints the
// error text when it did not.
template <class R>
std::string error_of(const R& r) {
    return r ? std::string() : r.error();
}

// Each test calls start() itself, because the mock takes parameters that differ between tests.
// Changes are then made through sysbridge::users and checked by asking the mock directly over the
// bus, so a mistake in the code under test cannot hide itself when the result is read back.
class AccountsService : public ::testing::Test {
  protected:
    void start(const std::string& parameters = {}) {
        if (!bus_.available()) GTEST_SKIP() << bus_.reason();
        if (auto why = PrivateBus::dbusmock_unavailable(); !why.empty()) GTEST_SKIP() << why;
        // The helper returns an empty string once the mock is started, and otherwise the text
        // shown in the failure. The environment is pointed at the bus only after that, with the
        // backend variables cleared so that neither of them decides which backend is used.
        ASSERT_EQ(sysbridge::testing::start_accountsservice_mock(bus_, parameters), "");
        env_.emplace(bus_.use(PrivateBus::As::System));
        env_->set("VYRN_USERS_BACKEND", std::nullopt).set("VYRN_DEVICE_STATE", std::nullopt);
    }

    // A property of the mock as dbus-send prints it.
    std::string property(const std::string& path, const std::string& iface,
                         const std::string& name) const {
        auto r = bus_.call("org.freedesktop.Accounts", path, "org.freedesktop.DBus.Properties.Get",
                           {"string:" + iface, "string:" + name});
        // An ASSERT cannot be used in a function that returns a value, so a failed call is
        // recorded here and its output is still returned.
        EXPECT_TRUE(r.ok()) << r.err;
        return r.out;
    }
    // The string value in dbus-send's print of a string property.
    std::string string_property(const std::string& path, const std::string& iface,
                                const std::string& name) const {
        const std::string out = property(path, iface, name);
        // The marker is 8 characters long, so the value starts at open + 8. For the print string
        // "carol", open is 0 and the last quote is at 13, which gives 5 characters from position
        // 8. Searching the closing quote from the end keeps quotes inside the value. An empty
        // value and a print without a string both give an empty result.
        const auto open = out.find("string \"");
        const auto close = out.rfind('"');
        if (open == std::string::npos || close <= open + 8) return {};
        return out.substr(open + 8, close - open - 8);
    }

    PrivateBus bus_;
    std::optional<ScopedEnv> env_;
};

TEST_F(AccountsService, ListsTheServicesAccountsWithoutTheSystemOnes) {
    start();
    ASSERT_EQ(u::unavailable(), std::nullopt);
    const std::vector<u::Account> expected = {
        {"ada", "Ada Lovelace", 1000, true, false, "/home/ada"},
        {"brook", "Brook Hale", 1001, false, false, "/home/brook"},
    };
    // The whole list is compared, so a system account that slipped through would fail the test as
    // surely as a missing person.
    EXPECT_EQ(u::service_accounts(), expected);
    EXPECT_EQ(u::automatic_login("brook"), false);
    // An unknown account is an error and not a plain false, which would read as "automatic login
    // is off".
    EXPECT_FALSE(u::automatic_login("nobody-here").has_value());
}

TEST_F(AccountsService, EachChangeReachesTheServiceWithItsArguments) {
    start();
    ASSERT_EQ(u::unavailable(), std::nullopt);

    auto uid = u::create_user("carol", "Carol Cole", false);
    ASSERT_TRUE(uid) << uid.error();
    // The mock starts with user ids 1000 and 1001, so the new account gets 1002, and its object
    // path ends in the same number.
    EXPECT_EQ(*uid, 1002u);
    const std::string carol = "/org/freedesktop/Accounts/User1002";
    EXPECT_EQ(string_property(carol, "org.freedesktop.Accounts.User", "UserName"), "carol");
    EXPECT_EQ(string_property(carol, "org.freedesktop.Accounts.User", "RealName"), "Carol Cole");
    // AccountType is 0 for a standard account and 1 for an administrator. The false given to
    // create_user must arrive as 0, and set_role below turns it into 1.
    EXPECT_NE(property(carol, "org.freedesktop.Accounts.User", "AccountType").find("int32 0"),
              std::string::npos);

    // The service gets the crypt(3) form of the password, never the password.
    const std::string password = "correct horse battery";
    ASSERT_EQ(error_of(u::set_password("carol", password)), "");
    const std::string hash =
        string_property(carol, sysbridge::testing::kAccountsTestIface, "PasswordHash");
    ASSERT_TRUE(hash.starts_with("$")) << hash;
    EXPECT_EQ(hash.find(password), std::string::npos);
    // crypt_data is a large structure, so it is kept on the heap, and it has to be zeroed before
    // the first crypt_r call.
    auto data = std::make_unique<crypt_data>();
    std::memset(data.get(), 0, sizeof *data);
    // The stored hash serves as the setting, from which crypt_r takes the method and the salt.
    // Hashing the same password again must therefore give the same string, which proves that the
    // service got a usable hash of this password.
    const char* again = crypt_r(password.c_str(), hash.c_str(), data.get());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(std::string(again), hash);

    ASSERT_EQ(error_of(u::set_role("carol", true)), "");
    EXPECT_NE(property(carol, "org.freedesktop.Accounts.User", "AccountType").find("int32 1"),
              std::string::npos);

    ASSERT_EQ(error_of(u::set_automatic_login("carol", true)), "");
    // The property lists accounts by object path, so carol's path is searched for and not her
    // name.
    EXPECT_NE(
        property("/org/freedesktop/Accounts", "org.freedesktop.Accounts", "AutomaticLoginUsers")
            .find(carol),
        std::string::npos);
    ASSERT_EQ(u::unavailable(), std::nullopt);
    EXPECT_EQ(u::automatic_login("carol"), true);
    ASSERT_EQ(error_of(u::set_automatic_login("carol", false)), "");
    EXPECT_EQ(
        property("/org/freedesktop/Accounts", "org.freedesktop.Accounts", "AutomaticLoginUsers")
            .find(carol),
        std::string::npos);

    // A list that is out of date never removes another account under the same name.
    EXPECT_EQ(error_of(u::delete_user("carol", 1500, true)),
              "user \"carol\" no longer has user id 1500");
    // Carol is still there after the refused attempt, since deleting her with her real id 1002
    // succeeds. The last argument differs between the two deletions so that the record can show it
    // was passed on.
    ASSERT_EQ(error_of(u::delete_user("carol", 1002, false)), "");
    ASSERT_EQ(error_of(u::delete_user("brook", 1001, true)), "");
    const std::string removed =
        property("/org/freedesktop/Accounts", sysbridge::testing::kAccountsTestIface, "Removed");
    const auto first = removed.find("uint64 1002");
    const auto second = removed.find("uint64 1001");
    ASSERT_NE(first, std::string::npos) << removed;
    ASSERT_NE(second, std::string::npos) << removed;
    // The record is cut at the second id: the part from 1002 up to 1001 belongs to carol and must
    // hold false, the rest belongs to brook and must hold true. This relies on carol being deleted
    // first.
    EXPECT_NE(removed.substr(first, second - first).find("boolean false"), std::string::npos);
    EXPECT_NE(removed.substr(second).find("boolean true"), std::string::npos);

    ASSERT_EQ(u::unavailable(), std::nullopt);
    const std::vector<u::Account> left = {{"ada", "Ada Lovelace", 1000, true, false, "/home/ada"}};
    EXPECT_EQ(u::service_accounts(), left);
}

TEST_F(AccountsService, WhatTheServiceRefusesOrCannotDoIsTheChangesError) {
    start();
    ASSERT_EQ(u::unavailable(), std::nullopt);
    // Ada is the only administrator among the mock's accounts, so taking the role from her would
    // leave none.
    EXPECT_EQ(error_of(u::set_role("ada", false)),
              "at least one administrator account must remain");
    EXPECT_EQ(error_of(u::create_user("ada", "Another Ada", false)),
              "A user with name 'ada' already exists");
    EXPECT_EQ(error_of(u::set_password("nobody", "pass")), "User 'nobody' does not exist");
    // Only the first 13 characters are compared, the quoted name and the word after it, so the
    // rest of the sentence may change.
    EXPECT_EQ(error_of(u::create_user("Bad Name", "", false)).substr(0, 13), "\"Bad Name\" is");
    EXPECT_EQ(error_of(u::set_password("brook", "two\nlines")),
              "the password must not contain line breaks");
}

TEST_F(AccountsService, APolkitRefusalIsEveryChangesError) {
    start(R"({"refuse": true})");
    ASSERT_EQ(u::unavailable(), std::nullopt);
    const std::string refused = "the change was not authorised: Not authorized";
    // Each of the five changes would be valid by itself: carol is a new name, and brook exists
    // with id 1001. The refusal is therefore the only possible cause of the error.
    EXPECT_EQ(error_of(u::create_user("carol", "Carol Cole", true)), refused);
    EXPECT_EQ(error_of(u::set_password("brook", "pass word")), refused);
    EXPECT_EQ(error_of(u::set_role("brook", true)), refused);
    EXPECT_EQ(error_of(u::set_automatic_login("brook", true)), refused);
    EXPECT_EQ(error_of(u::delete_user("brook", 1001, false)), refused);
    // Nothing changed.
    ASSERT_EQ(u::unavailable(), std::nullopt);
    ASSERT_TRUE(u::service_accounts());
    // Still two accounts: carol was not added and brook was not removed.
    EXPECT_EQ(u::service_accounts()->size(), 2u);
}

}  // namespace accounts_service_test
}  // namespace
