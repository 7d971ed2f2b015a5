// The Devices & Sync section driven from another program: the real vyrn-settings, headless, and
// vyrn-actions over the socket, with only pkexec replaced (on PATH) by a fake that records what
// it is handed.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "action_host_e2e_env.h"
#include "sections/devices_sync/fakes.h"

namespace settings_e2e {
namespace {

class DeviceMeshEndToEnd : public ActionHostEndToEnd {
  protected:
    void SetUp() override {
        ActionHostEndToEnd::SetUp();
        if (IsSkipped()) return;
        fakes_ = std::make_unique<device_mesh_test::FakeHelpers>(root_ / "fakes");
        path_prefix_ = fakes_->dir().string() + ":";
        fs::create_directories(root_ / "identity-root");
        extra_env_ = {"VYRN_IDENTITY_ROOT=" + (root_ / "identity-root").string(),
                      "VYRN_RELAY_CONFIG=" + (root_ / "relay.toml").string(),
                      "VYRN_SIGNKEYS_DIR=" + (root_ / "identities").string()};
        // The program's own PATH lookup finds the fake first.
        const auto resolved = tool_path_lookup("pkexec");
        ASSERT_EQ(resolved, fakes_->dir() / "pkexec");
        start_serving();
        const auto list = tool({"list"});
        ASSERT_EQ(list.status, 0) << list.output << read_all(root_ / "settings.log");
    }
    // Where a program started with this fixture's environment finds `name`.
    fs::path tool_path_lookup(const std::string& name) {
        for (const auto& e : env()) {
            if (!e.starts_with("PATH=")) continue;
            std::istringstream dirs(e.substr(5));
            for (std::string dir; std::getline(dirs, dir, ':');)
                if (::access((fs::path(dir) / name).c_str(), X_OK) == 0)
                    return fs::path(dir) / name;
        }
        return {};
    }
    nlohmann::json settings_doc() const {
        auto j = nlohmann::json::parse(read_all(settings_file()), nullptr, false);
        return j.is_discarded() ? nlohmann::json::object() : j;
    }

    std::unique_ptr<device_mesh_test::FakeHelpers> fakes_;
};

TEST_F(DeviceMeshEndToEnd, ARelayServiceIsAppliedThroughTheHelper) {
    auto r = tool({"invoke", "settings.section:devices_sync", "inbound-relay", "value=true"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.out.find("Device & Sync settings saved on this device"), std::string::npos)
        << r.output;
    const auto runs = fakes_->runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].argv,
              (std::vector<std::string>{"/usr/libexec/vyrn-home-peer-control", "apply"}));
    EXPECT_NE(runs[0].stdin_text.find(R"("inbound_relay":true)"), std::string::npos)
        << runs[0].stdin_text;
}

TEST_F(DeviceMeshEndToEnd, AContinuitySwitchIsSavedWithOneAuditEntryAndNoPrompt) {
    auto r =
        tool({"invoke", "settings.section:devices_sync", "continuity-clipboard", "value=true"});
    EXPECT_EQ(r.status, 0) << r.output;
    const auto doc = settings_doc();
    ASSERT_TRUE(doc.contains("continuity")) << doc.dump();
    EXPECT_EQ(doc["continuity"]["clipboard"], true);
    ASSERT_EQ(doc["continuity"]["audit"].size(), 1u);
    EXPECT_EQ(doc["continuity"]["audit"][0]["enabled"], true);
    EXPECT_EQ(fakes_->started(), 0u);
}

// The role can cut this device off from the others, so another program changes it only through
// the typed action the person confirms: a raw operation naming it, in any shape, is refused
// before anything runs.
TEST_F(DeviceMeshEndToEnd, ARoleChangeFromAnotherProgramIsRefusedAndChangesNothing) {
    const std::string before = read_all(settings_file());
    for (const char* payload :
         {R"({"SetRole":{"role":"Always-on server"}})", R"({"SetRole":{"role":"Personal device"}})",
          R"({"SetRole":{"role":"Nope"}})", R"("SetRole")",
          R"({"SetRole":{"role":"Always-on server"},"SetReplication":{}})"}) {
        SCOPED_TRACE(payload);
        auto r = tool({"operation", "settings.device-mesh-operation", payload});
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.err.find("refused: operations of type `settings.device-mesh-operation` "
                             "include the destructive action `role`"),
                  std::string::npos)
            << r.err;
    }
    // The typed action itself waits for the person, who is not there without a window.
    auto typed =
        tool({"invoke", "settings.section:devices_sync", "role", "choice=Always-on server"});
    EXPECT_EQ(typed.status, 1) << typed.output;
    EXPECT_NE(typed.err.find("refused: `role` on `settings.section:devices_sync` is destructive"),
              std::string::npos)
        << typed.err;
    EXPECT_EQ(fakes_->started(), 0u);
    EXPECT_EQ(read_all(settings_file()), before);
    // The host still serves the section's other operations.
    auto other = tool({"operation", "settings.device-mesh-operation",
                       R"({"SetService":{"service":"continuity.media","enabled":true}})"});
    EXPECT_EQ(other.status, 0) << other.output;
    EXPECT_EQ(settings_doc()["continuity"]["media"], true);
}

}  // namespace
}  // namespace settings_e2e
