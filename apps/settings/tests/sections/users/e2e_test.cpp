// The Users section driven from another program: the real vyrn-settings, headless, and
// vyrn-actions invoking an account's actions over the socket.

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "action_host_e2e_env.h"
#include "device/store.hpp"

namespace settings_e2e {
namespace {

class UsersEndToEnd : public ActionHostEndToEnd {
  protected:
    void write_accounts() {
        nlohmann::json d = nlohmann::json::parse(device::seed_document().dump());
        d["users"] = nlohmann::json::parse(R"({"automatic_login": [], "accounts": [
            {"login": "alex", "full_name": "Alex Doe", "uid": 1001, "admin": true},
            {"login": "sam", "full_name": "Sam", "uid": 1002, "admin": false}]})");
        std::ofstream(device_file()) << d.dump();
    }
    nlohmann::json users() {
        auto j = nlohmann::json::parse(read_all(device_file()), nullptr, false);
        return j.is_discarded() ? nlohmann::json::object() : j["users"];
    }
    bool sam_is_admin() {
        const nlohmann::json all = users();
        for (const auto& a : all["accounts"])
            if (a.value("login", "") == "sam") return a.value("admin", false);
        return false;
    }
};

// Signing in as another person automatically and making them an administrator both wait for
// the person; headless, nobody can answer, so both are refused and nothing changes, also when
// asked as a raw operation.
TEST_F(UsersEndToEnd, AutomaticLoginAndPromotionOfAnotherAccountAreAskedAbout) {
    write_accounts();
    start_serving();
    ASSERT_EQ(tool({"list"}).status, 0);

    for (const char* action : {"set-autologin", "set-admin"}) {
        auto asked = tool({"invoke", "settings.user:sam", action});
        EXPECT_EQ(asked.status, 1) << action << ": " << asked.output;
        EXPECT_NE(asked.err.find("refused"), std::string::npos) << asked.err;
    }
    auto raw = tool({"operation", "settings.user-operation",
                     R"({"SetAutologin":{"username":"sam","enabled":true}})"});
    EXPECT_EQ(raw.status, 1) << raw.output;
    EXPECT_NE(raw.err.find("refused"), std::string::npos) << raw.err;
    EXPECT_EQ(users()["automatic_login"], nlohmann::json::array());
    EXPECT_FALSE(sam_is_admin());
}

TEST_F(UsersEndToEnd, TrustedCallersChangeAccountsWithTheirOutcome) {
    write_accounts();
    extra_env_ = {"VYRN_ACTIONS_TRUST_CALLERS=1"};
    start_serving();
    ASSERT_EQ(tool({"list"}).status, 0);
    auto promote = tool({"invoke", "settings.user:sam", "set-admin"});
    EXPECT_EQ(promote.status, 0) << promote.output;
    EXPECT_NE(promote.out.find("User account updated."), std::string::npos) << promote.output;
    EXPECT_TRUE(sam_is_admin());
    auto autologin = tool({"invoke", "settings.user:sam", "set-autologin"});
    EXPECT_EQ(autologin.status, 0) << autologin.output;
    EXPECT_EQ(users()["automatic_login"], nlohmann::json::array({"sam"}));
}

}  // namespace
}  // namespace settings_e2e
