#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sysbridge/privacy.hpp>
#include <sysbridge/tool_intent.hpp>
#include <thread>

#include "device_fixture.hpp"

namespace sysbridge {
namespace {

using device::Json;

class PrivacyToolTest : public sysbridge::testing::DeviceTest {
  protected:
    // Waits up to five seconds for a file that a launched program writes.
    std::string wait_for(const std::filesystem::path& p) {
        for (int i = 0; i < 500; ++i) {
            std::ifstream in(p);
            std::string text((std::istreambuf_iterator<char>(in)), {});
            if (!text.empty() && text.back() == '\n') return text;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return {};
    }
};

TEST_F(PrivacyToolTest, PrivacyStatusFromTheDevice) {
    auto s = privacy::get_privacy_status();
    ASSERT_EQ(s.active_uses.size(), 1u);
    EXPECT_EQ(s.active_uses[0].name, "Meeting");
    EXPECT_EQ(s.active_uses[0].kind, 0);
    EXPECT_TRUE(s.camera_present);
    EXPECT_EQ(s.microphone_mute, 0);
    EXPECT_EQ(s.microphone_switch, 1);
    EXPECT_EQ(s.camera_switch, 1);

    edit([](Json& d) {
        d["privacy"] =
            Json::parse(R"({"active_uses": [{"name": "Cam", "kind": 1}, {"name": "Odd", "kind": 7}],
            "camera_present": false, "microphone_mute": 9, "microphone_switch": 3, "camera_switch": -1})");
    });
    s = privacy::get_privacy_status();
    ASSERT_EQ(s.active_uses.size(), 1u);  // an unknown kind is not shown as something else
    EXPECT_EQ(s.active_uses[0].kind, 1);
    EXPECT_EQ(s.microphone_mute, 2);  // out of range reads as unavailable
    EXPECT_EQ(s.microphone_switch, 3);
    EXPECT_EQ(s.camera_switch, 0);

    set_fault("privacy.get_privacy_status", "portal not running");
    s = privacy::get_privacy_status();
    EXPECT_TRUE(s.active_uses.empty());
    EXPECT_FALSE(s.camera_present);
    EXPECT_EQ(s.microphone_mute, 2);
}

TEST_F(PrivacyToolTest, OpenToolStartsTheConfiguredProgramWithItsArguments) {
    const auto script = tmp.dir() / "fake-tool";
    const auto out = tmp.dir() / "args.txt";
    {
        std::ofstream s(script);
        s << "#!/bin/sh\nprintf '%s|' \"$@\" > " << out.string() << ".part\necho >> "
          << out.string() << ".part\nmv " << out.string() << ".part " << out.string() << "\n";
    }
    ::chmod(script.c_str(), 0755);
    edit([&](Json& d) {
        d["tools"] = Json{{"vpn", Json::array({script.string(), "--from-settings"})},
                          {"disks", script.string()}};
    });
    ASSERT_TRUE(tool_intent::open_tool(tool_intent::ToolRequest::vpn("-rm Office", true)));
    EXPECT_EQ(wait_for(out), "--from-settings|--connection=-rm Office|--edit|\n");
    std::filesystem::remove(out);
    ASSERT_TRUE(tool_intent::open_tool({tool_intent::Tool::Disks, std::nullopt, false}));
    EXPECT_EQ(wait_for(out), "|\n");
}

TEST_F(PrivacyToolTest, OpenToolFailures) {
    using tool_intent::Tool;
    struct Case {
        Tool tool;
        Json tools;
        const char* error;
    };
    const Case cases[] = {
        {Tool::Backups, Json::object(), "Backups is not installed on this device"},
        {Tool::Vpn, Json{{"vpn", ""}}, "Routeforge is not installed on this device"},
        {Tool::Disks, Json{{"disks", "no-such-program-xyz"}},
         "could not start Disks: no-such-program-xyz was not found"},
        {Tool::IdentityBackup, Json{{"identity-backup", Json::array({1, 2})}},
         "the command for Encrypted identity backup is malformed"},
    };
    for (const auto& c : cases) {
        edit([&](Json& d) { d["tools"] = c.tools; });
        auto r = tool_intent::open_tool({c.tool, std::nullopt, false});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
    }
    edit([](Json& d) { d["tools"] = Json{{"vpn", "/bin/true"}}; });
    EXPECT_EQ(tool_intent::open_tool(tool_intent::ToolRequest::vpn("", false)).error(),
              "the VPN connection name is empty or malformed");
    set_fault("tool_intent.open_tool", "session bus unavailable");
    EXPECT_EQ(tool_intent::open_tool(tool_intent::ToolRequest::vpn(std::nullopt, false)).error(),
              "session bus unavailable");
    EXPECT_EQ(tool_intent::tool_id(Tool::WorkspaceAppRules), "workspace-app-rules");
}

}  // namespace
}  // namespace sysbridge
