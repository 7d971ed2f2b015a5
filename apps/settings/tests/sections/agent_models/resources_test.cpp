// The Agent Models section resource.

#include "sections/agent_models/resources.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "modelhosts/modelhosts.hpp"
#include "resources_device_test_env.h"
#include "sections/agent_models/test_env.h"
#include "settings/resources/tree.h"

namespace {

using namespace device_resources_test;
using vyrn_actions::Resource;
using namespace settings::resources;
using namespace settings::sections::agent_models;

// A test has two ways to stand in a model manager: install_model_manager for an arbitrary script
// body, or FakeModelManager for a served snapshot. Both write bin/vyrn-model-manager under root(),
// so whichever is written last is the one that runs.
class AgentModelsResource : public DeviceEnv {
  protected:
    // A model manager on PATH that prints `snapshot` (or sleeps when asked to hang).
    void install_model_manager(const std::string& body) {
        const auto path = root() / "bin" / "vyrn-model-manager";
        // The body never looks at its arguments, so it behaves the same for any verb: "sleep 30"
        // hangs whatever is asked of it. The mode set next is what lets the script be run by name.
        write_file(path, "#!/bin/sh\n" + body + "\n");
        ::chmod(path.c_str(), 0755);
    }
};

TEST_F(AgentModelsResource, AgentModelProvidersWithoutAModelManager) {
    modelhosts::ProviderConfig config;
    // This profile has a model chosen and the compatible one below has none and is switched off.
    // The expected action lists differ to match: "disable" and "set-default" here, "enable" and no
    // "set-default" there.
    auto anthropic = modelhosts::ProviderProfile::hosted(modelhosts::ProviderProtocol::anthropic);
    anthropic.id = "claude";
    anthropic.label = "Claude";
    anthropic.selected_model = "big";
    auto compatible =
        modelhosts::ProviderProfile::hosted(modelhosts::ProviderProtocol::openai_compatible);
    compatible.id = "compat";
    compatible.enabled = false;
    config.profiles = {anthropic, modelhosts::ProviderProfile::local_vllm(), compatible};
    // The section resource takes no arguments and finds the providers in the stored configuration,
    // so the save has to succeed before it is built.
    ASSERT_TRUE(modelhosts::ProviderConfig::save(config).has_value());

    const auto started = std::chrono::steady_clock::now();
    const auto r = agent_models_section_resource();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    EXPECT_EQ(r.kind(), "settings.agent-models");
    EXPECT_EQ(action_ids(r), (std::vector<std::string>{"add-anthropic", "add-openai-compatible"}));
    EXPECT_EQ(r.action("add-anthropic")->contract->tags,
              (std::vector<std::string>{"device-local", "agent-provider"}));
    // The local service's profile is not published.
    EXPECT_EQ(child_ids(r), (std::vector<std::string>{"settings.agent-provider:claude",
                                                      "settings.agent-provider:compat"}));

    // The reference points into r, which must outlive it.
    const auto& claude = *child(r, "settings.agent-provider:claude");
    EXPECT_EQ(claude.kind(), "settings.agent-provider");
    EXPECT_EQ(action_ids(claude), (std::vector<std::string>{"set-protocol", "disable", "remove",
                                                            "set-details", "set-default"}));
    // The action names the protocol it switches to, not the current one: an anthropic profile
    // offers openai-compatible, in the title and in the payload alike.
    EXPECT_EQ(claude.action("set-protocol")->title, "Use openai-compatible protocol");
    EXPECT_EQ(payload(*claude.action("set-protocol")),
              R"({"SetProtocol":{"id":"claude","protocol":"openai-compatible"}})");
    EXPECT_TRUE(claude.action("remove")->is_destructive);
    // An omitted model goes out as null, while leaving out the endpoint, as in the next check,
    // makes the payload refused.
    EXPECT_EQ(payload(*claude.action("set-details"), {{"label", "C"}, {"endpoint", "https://x"}}),
              R"({"SetDetails":{"id":"claude","label":"C","endpoint":"https://x","model":null}})");
    EXPECT_TRUE(payload(*claude.action("set-details"), {{"label", "C"}}).starts_with("refused"));
    EXPECT_EQ(action_ids(*child(r, "settings.agent-provider:compat")),
              (std::vector<std::string>{"set-protocol", "enable", "remove", "set-details"}));
}

TEST_F(AgentModelsResource, AgentModelsFromTheSnapshot) {
    using namespace agent_models_test;
    FakeModelManager manager(root() / "bin", root() / "manager");
    const auto with = [](const std::string& id, const std::string& name, const std::string& phase,
                         const std::string& revision) {
        return model_json(id, name, phase, revision);
    };
    // One model for each phase the section must tell apart, each with its own revision so that a
    // payload shows whose revision it carries. The "available" state is what brings
    // "stage-accelerator" into the section's actions below.
    std::string snap =
        snapshot_json({with("a", "A", downloading(1, 2), "1"), with("b", "B", ready(true), "2"),
                       with("c", "C", ready(false), "3"), with("d", "D", failed_phase("m"), "4")},
                      "available");
    // The recommendation the resource names.
    snap.replace(snap.find("org/qwen-7b"), std::string("org/qwen-7b").size(), "qwen");
    snap.replace(snap.find("Qwen 7B"), std::string("Qwen 7B").size(), "Qwen");
    manager.serve(snap);
    const auto r = agent_models_section_resource();
    EXPECT_EQ(action_ids(r), (std::vector<std::string>{"add-anthropic", "add-openai-compatible",
                                                       "stage-accelerator"}));
    const auto* rec = child(r, "settings.agent-model-recommendation:qwen");
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->kind(), "settings.agent-model-package");
    // The accelerator is not set up yet: no install.
    EXPECT_TRUE(rec->actions().empty());
    struct Case {
        const char* id;
        std::vector<std::string> actions;
    };
    // A download in progress offers nothing, a running model can be stopped, a stopped one started
    // and a failed one retried. Removal is offered for the last three, even while the model runs.
    const Case cases[] = {{"a", {}},
                          {"b", {"stop", "remove"}},
                          {"c", {"start", "remove"}},
                          {"d", {"retry", "remove"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const auto* m = child(r, std::string("settings.agent-model:") + c.id);
        // The pointer is null when the section has no such child, so this stops the test before
        // the lines below dereference it.
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->kind(), "settings.agent-model");
        EXPECT_EQ(action_ids(*m), c.actions);
    }
    const auto& remove = *child(r, "settings.agent-model:b")->action("remove");
    EXPECT_TRUE(remove.is_destructive);
    EXPECT_EQ(tags(remove), (std::vector<std::string>{"device-local", "agent-models", "live-model",
                                                      "destructive"}));
    // Retry names the revision from the snapshot as well as the id: model d was given "4" above.
    EXPECT_EQ(payload(*child(r, "settings.agent-model:d")->action("retry")),
              R"({"Retry":{"id":"d","revision":"4"}})");

    std::string active = snapshot_json({}, "active");
    // This changes the first match, which is the recommendation's id; the source address after it
    // still ends in org/qwen-7b. If the text were absent, find would return npos and replace would
    // throw.
    active.replace(active.find("org/qwen-7b"), std::string("org/qwen-7b").size(), "qwen");
    // Another copy of the program is asked afresh.
    FakeModelManager replaced(root() / "bin", root() / "replaced");
    replaced.serve(active);
    const auto now_active = agent_models_section_resource();
    EXPECT_EQ(now_active.action("stage-accelerator"), nullptr);
    // With the accelerator active the recommendation gains "install", which it lacked above, and
    // "r1" is the revision snapshot_json gives that package.
    EXPECT_EQ(
        payload(*child(now_active, "settings.agent-model-recommendation:qwen")->action("install")),
        R"({"Install":{"id":"qwen","revision":"r1"}})");
}

TEST_F(AgentModelsResource, AHungOrBrokenModelManagerDoesNotStallOrBreakTheSection) {
    install_model_manager("sleep 30");
    const auto started = std::chrono::steady_clock::now();
    const auto r = agent_models_section_resource();
    // The script sleeps for 30 seconds, so finishing within 8 shows that the section gave up
    // waiting for it. It then offers the same two actions as with no manager at all.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
    EXPECT_EQ(action_ids(r), (std::vector<std::string>{"add-anthropic", "add-openai-compatible"}));

    install_model_manager("echo 'not json'");
    // The script exits successfully here, so it is the unreadable output that leaves the snapshot
    // empty.
    EXPECT_FALSE(local_model_snapshot().has_value());
    // Well-formed JSON is not enough either: this object has a fit of "huge" and no recommendation
    // or models.
    EXPECT_FALSE(parse_local_model_snapshot(R"({"hardware":{"fit":"huge"}})").has_value());
}

TEST(AgentModelsSection, BindingOnTheSectionOrAProvider) {
    // The section and its provider both carry an "open" action, so a binding that picked the wrong
    // resource would still succeed; the resource_id check below tells them apart.
    Resource models =
        Resource("settings.section:agent_models", "settings.agent-models", "Agent Models")
            .with_action(section_open_resource(settings::Section::AgentModels).actions().front())
            .with_child(Resource("settings.agent-provider:p1", "settings.agent-provider", "P1")
                            .with_action(
                                section_open_resource(settings::Section::About).actions().front()));
    EXPECT_TRUE(bind_agent_models_action(models, std::nullopt, "open"));
    auto on_child = bind_agent_models_action(models, std::string("p1"), "open");
    ASSERT_TRUE(on_child);
    EXPECT_EQ(on_child->resource_id(), "settings.agent-provider:p1");
    // An unknown provider binds nothing rather than falling back to the section's own "open".
    EXPECT_FALSE(bind_agent_models_action(models, std::string("p2"), "open"));
}

TEST(AgentModelsSection, ProviderProtocolNamesReadBack) {
    using modelhosts::ProviderProtocol;
    for (auto protocol : {ProviderProtocol::anthropic, ProviderProtocol::openai_compatible})
        EXPECT_EQ(parse_provider_protocol(provider_protocol_name(protocol)), protocol);
    // The round trip above would pass with any consistent pair of names, so this pins the exact
    // spelling that the SetProtocol payload uses.
    EXPECT_EQ(provider_protocol_name(ProviderProtocol::openai_compatible), "openai-compatible");
    std::string error;
    // Names are matched with their case, so the capital letter is enough for a refusal. The error
    // argument may be left out, as in the loop above.
    EXPECT_FALSE(parse_provider_protocol("Anthropic", &error));
    EXPECT_EQ(error, "unsupported provider protocol");
}

}  // namespace
