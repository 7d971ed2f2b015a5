/*
 * Reads the privacy status from the fixture's JSON device state in three stages: the fixture's own
 * values, a replacement with odd values, and a fault. The status call has no error result, so bad
 * input must show up in the fields themselves.
 */
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sysbridge/privacy.hpp>
#include <thread>

#include "device_fixture.hpp"

namespace sysbridge {
namespace {

using device::Json;

class PrivacyToolTest : public sysbridge::testing::DeviceTest {};

TEST_F(PrivacyToolTest, PrivacyStatusFromTheDevice) {
    auto s = privacy::get_privacy_status();
    ASSERT_EQ(s.active_uses.size(), 1u);
    EXPECT_EQ(s.active_uses[0].name, "Meeting");
    EXPECT_EQ(s.active_uses[0].kind, 0);
    EXPECT_TRUE(s.camera_present);
    EXPECT_EQ(s.microphone_mute, 0);
    EXPECT_EQ(s.microphone_switch, 1);
    EXPECT_EQ(s.camera_switch, 1);

    // Each field has its own range: a switch value of 3 is kept and -1 becomes 0, while a mute
    // value of 9 becomes 2.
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

    // The fault must hide the values read before it, so that a stale use is not shown.
    set_fault("privacy.get_privacy_status", "portal not running");
    s = privacy::get_privacy_status();
    EXPECT_TRUE(s.active_uses.empty());
    EXPECT_FALSE(s.camera_present);
    EXPECT_EQ(s.microphone_mute, 2);
}

}  // namespace
}  // namespace sysbridge
