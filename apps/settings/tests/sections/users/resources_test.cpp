// The Users section resource.

#include "sections/users/resources.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "resources_device_test_env.h"

namespace {

using namespace device_resources_test;
using Json = vyrn_actions::Json;

class UsersResource : public DeviceEnv {};

TEST_F(UsersResource, UsersOtherThanTheCurrentOneWithMarkedActions) {
    // The signed-in account is recognised by the user running the test, so its real login name has
    // to be among the seeded accounts.
    struct passwd* me = ::getpwuid(::getuid());
    ASSERT_NE(me, nullptr);
    const std::string current = me->pw_name;
    edit_device([&](device::Json& d) {
        // If the test itself runs as "sam", the second account is named "sam2", so that no login
        // appears twice.
        d["users"]["accounts"] = device::Json::array({
            {{"login", "alex"}, {"full_name", "Alex Doe"}, {"uid", 1000}, {"admin", true}},
            {{"login", current == "sam" ? "sam2" : "sam"},
             {"full_name", ""},
             {"uid", 1001},
             {"admin", false}},
            {{"login", current}, {"full_name", "Me"}, {"uid", 1002}, {"admin", true}},
        });
        d["users"]["automatic_login"] = device::Json::array({"alex"});
    });
    const auto users = settings::sections::users::list_login_users();
    ASSERT_EQ(users.size(), 3u);
    EXPECT_TRUE(users[2].is_current);
    EXPECT_FALSE(users[0].is_current);

    const auto r = settings::sections::users::users_section_resource();
    // Three accounts are listed but only two become children: the signed-in one offers no actions
    // and is left out.
    ASSERT_EQ(r.children().size(), 2u);
    const auto* alex = child(r, "settings.user:alex");
    ASSERT_NE(alex, nullptr);
    EXPECT_EQ(alex->kind(), "settings.user");
    EXPECT_EQ(alex->title(), "Alex Doe");
    EXPECT_EQ(action_ids(*alex), (std::vector<std::string>{"set-admin", "set-autologin",
                                                           "remove-keep-files", "remove-files"}));
    EXPECT_EQ(alex->action("set-admin")->title, "Make standard user");
    // The payload asks for the opposite of the present state. Alex is an administrator, so the
    // action reads "Make standard user" and carries admin false.
    EXPECT_EQ(payload(*alex->action("set-admin")),
              R"({"SetAdmin":{"username":"alex","admin":false}})");
    EXPECT_EQ(alex->action("set-autologin")->title, "Disable automatic login");
    EXPECT_EQ(payload(*alex->action("remove-files")),
              R"({"Remove":{"username":"alex","remove_files":true}})");
    EXPECT_TRUE(alex->action("set-admin")->is_privileged);
    EXPECT_TRUE(alex->action("remove-keep-files")->is_destructive);
    EXPECT_TRUE(alex->action("remove-files")->is_destructive);
    EXPECT_EQ(tags(*alex->action("set-autologin")),
              (std::vector<std::string>{"device-local", "users", "live-account"}));
    const auto& other = r.children()[1];
    EXPECT_EQ(other.action("set-admin")->title, "Make administrator");
    // This account has an empty full name, so its title falls back to the login. Cutting the
    // prefix from the id, "settings.user:sam" to "sam", also works when the login is "sam2".
    EXPECT_EQ(other.title(), other.id().substr(std::string("settings.user:").size()));
}

}  // namespace
