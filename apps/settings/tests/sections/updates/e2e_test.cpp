// The Updates section driven from another program: the real vyrn-settings, headless, with fake
// systemctl, bootc and journalctl first on its PATH, and vyrn-actions invoking its actions.
// Restart and rollback change the real system: headless they wait for a person and are
// refused, unless the program trusts its callers.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "action_host_e2e_env.h"
#include "sections/updates/test_env.h"

namespace settings_e2e {
namespace {

using updates_test::FakeCommands;

class UpdatesEndToEnd : public ActionHostEndToEnd {
  protected:
    void SetUp() override {
        ActionHostEndToEnd::SetUp();
        fakes_.emplace();
        fakes_->program("systemctl", "[ \"$1\" = is-enabled ] && echo enabled\nexit 0");
        fakes_->program("bootc",
                        std::string("cat <<'EOF'\n") + updates_test::kBootcStatus + "\nEOF");
        fakes_->program("journalctl", updates_test::kNoJournalEntries);
        extra_env_ = {"PATH=" + fakes_->dir().string() + ":/usr/bin:/bin",
                      "VYRN_UPDATE_POLICY_FILE=" + (fakes_->dir() / "update-policy").string(),
                      // The program has a device file; the system backend drives the fakes.
                      "VYRN_UPDATES_BACKEND=systemd"};
    }
    void TearDown() override {
        fakes_.reset();
        ActionHostEndToEnd::TearDown();
    }
    bool ran(const std::string& line) const {
        for (const auto& c : fakes_->calls())
            if (c == line) return true;
        return false;
    }
    std::optional<FakeCommands> fakes_;
};

TEST_F(UpdatesEndToEnd, CheckRunsAndRestartAndRollbackWaitForAPerson) {
    ASSERT_EQ(FakeCommands::resolved("systemctl"), fakes_->dir() / "systemctl");
    start_serving();
    auto check = tool({"invoke", "settings.section:updates", "check"});
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_TRUE(ran("systemctl start --wait vyrn-deployment-update.service"))
        << read_all(root_ / "settings.log");
    EXPECT_TRUE(eventually([&] {
        auto doc = nlohmann::json::parse(read_all(settings_file()), nullptr, false);
        return !doc.is_discarded() && doc.contains("updates") &&
               doc["updates"].value("last_checked", "Never") != "Never";
    })) << read_all(settings_file());

    auto review = tool({"invoke", "settings.section:updates", "review-rollback"});
    EXPECT_EQ(review.status, 0) << review.output;
    EXPECT_NE(review.output.find("rollback details opened"), std::string::npos) << review.output;

    for (const char* action : {"restart", "rollback"}) {
        auto r = tool({"invoke", "settings.section:updates", action});
        EXPECT_EQ(r.status, 1) << action << ": " << r.output;
        EXPECT_NE(r.err.find("refused"), std::string::npos) << r.err;
    }
    EXPECT_FALSE(ran("systemctl reboot"));
    EXPECT_FALSE(ran("systemctl start --wait vyrn-deployment-rollback.service"));
}

TEST_F(UpdatesEndToEnd, TrustedCallersRestartAndRollBack) {
    ASSERT_EQ(FakeCommands::resolved("systemctl"), fakes_->dir() / "systemctl");
    extra_env_.push_back("VYRN_ACTIONS_TRUST_CALLERS=1");
    start_serving();
    auto rollback = tool({"invoke", "settings.section:updates", "rollback"});
    EXPECT_EQ(rollback.status, 0) << rollback.output;
    EXPECT_TRUE(ran("systemctl start --wait vyrn-deployment-rollback.service"));
    auto restart = tool({"invoke", "settings.section:updates", "restart"});
    EXPECT_EQ(restart.status, 0) << restart.output;
    EXPECT_TRUE(ran("systemctl reboot"));
    // The restart was asked for; a second one is answered, not run again.
    auto again = tool({"invoke", "settings.section:updates", "restart"});
    EXPECT_NE(again.status, 0) << again.output;
    EXPECT_NE(again.output.find("a restart was already requested"), std::string::npos)
        << again.output;
    auto calls = fakes_->calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), std::string("systemctl reboot")), 1);
}

}  // namespace
}  // namespace settings_e2e
