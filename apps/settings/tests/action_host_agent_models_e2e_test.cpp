// The Agent Models section driven from another program: the real vyrn-settings, headless, a
// stand-in model manager on its PATH, and vyrn-actions invoking the section's actions.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "action_host_e2e_env.h"
#include "sections/agent_models/test_env.h"

namespace settings_e2e {
namespace {

using namespace agent_models_test;

TEST_F(ActionHostEndToEnd, AgentModelActionsReachTheModelManager) {
    // Removing a model is destructive: a trusted caller's removal acts at once.
    extra_env_ = {"VYRN_ACTIONS_TRUST_CALLERS=1"};
    path_prefix_ = (root_ / "bin").string() + ":";
    FakeModelManager manager(root_ / "bin", root_ / "manager");
    manager.serve(snapshot_json({model_json("org/qwen-7b", "Qwen 7B", ready(false))}, "available"));
    start_serving();

    auto staged = tool({"invoke", "settings.section:agent_models", "stage-accelerator"});
    EXPECT_EQ(staged.status, 0) << staged.output;
    EXPECT_NE(staged.output.find("Accelerator setup request accepted by the local model manager"),
              std::string::npos)
        << staged.output;

    auto removed = tool({"invoke", "settings.agent-model:org/qwen-7b", "remove"});
    EXPECT_EQ(removed.status, 0) << removed.output;
    EXPECT_EQ(manager.commands(),
              (std::vector<std::string>{"stage-accelerator", "remove --model org/qwen-7b"}));

    // A model that is not installed ends as a failure, and nothing is run.
    auto gone = tool({"operation", "settings.agent-model-operation", R"({"Start":{"id":"gone"}})"});
    EXPECT_EQ(gone.status, 1) << gone.output;
    EXPECT_NE(gone.err.find("the local model is not installed"), std::string::npos) << gone.err;
    EXPECT_EQ(manager.commands().size(), 2u);
}

}  // namespace
}  // namespace settings_e2e
