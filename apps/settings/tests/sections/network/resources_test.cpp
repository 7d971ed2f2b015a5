// The Network section resource.

#include "sections/network/resources.h"

#include <gtest/gtest.h>

#include "resources_device_test_env.h"

namespace {

using namespace device_resources_test;

// Checks the JSON command that each tested network action produces from its arguments, first
// through the section's resource and then through the binding a pane uses. No window is opened:
// payload() gives the result as text, either the command or a line starting with "refused".
class NetworkResource : public DeviceEnv {};

TEST_F(NetworkResource, NetworkCommands) {
    const auto r = settings::sections::network::network_section_resource();
    // The comparison covers order as well as names, so adding or moving an action means editing
    // this list.
    EXPECT_EQ(action_ids(r),
              (std::vector<std::string>{
                  "wifi", "wired", "refresh", "run-diagnostics", "enable-wired", "disable-wired",
                  "enable-airplane-mode", "disable-airplane-mode", "enable-hotspot",
                  "disable-hotspot", "enable-mobile-broadband", "disable-mobile-broadband"}));
    EXPECT_EQ(payload(*r.action("wifi"), {{"value", false}}),
              R"({"SetWifiEnabled":{"enabled":false}})");
    EXPECT_EQ(tags(*r.action("wifi")),
              (std::vector<std::string>{"device-local", "network", "hardware"}));
    EXPECT_EQ(payload(*r.action("wired"), {{"value", true}}),
              R"({"SetWiredEnabled":{"enabled":true}})");
    EXPECT_EQ(payload(*r.action("disable-hotspot")), R"({"SetHotspot":{"enabled":false}})");
    // A command without fields is a bare JSON string, not an object.
    EXPECT_EQ(payload(*r.action("refresh")), R"("Refresh")");
    EXPECT_EQ(tags(*r.action("refresh")), (std::vector<std::string>{"device-local", "network"}));
    // Without its "value" argument the action is refused rather than falling back to on or off.
    EXPECT_TRUE(payload(*r.action("wifi")).starts_with("refused"));
}

TEST_F(NetworkResource, PaneBindingUsesTheSameAction) {
    auto wifi = settings::sections::network::bind_network_action("wifi");
    ASSERT_TRUE(wifi);
    EXPECT_EQ(payload(wifi->spec(), wifi->args_for(true).json()),
              R"({"SetWifiEnabled":{"enabled":true}})");
}

}  // namespace
