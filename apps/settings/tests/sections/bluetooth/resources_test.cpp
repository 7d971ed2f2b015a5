// The Bluetooth section resource.

#include "sections/bluetooth/resources.h"

#include <gtest/gtest.h>

#include "resources_device_test_env.h"

namespace {

using namespace device_resources_test;
using Json = vyrn_actions::Json;

// Adds nothing to DeviceEnv; it only gives these tests a suite name of their own.
class BluetoothResource : public DeviceEnv {};

TEST_F(BluetoothResource, BluetoothDevicesFollowTheirPairedAndConnectedFlags) {
    const auto r = settings::sections::bluetooth::bluetooth_section_resource();
    EXPECT_EQ(r.id(), "settings.section:bluetooth");
    EXPECT_EQ(action_ids(r), (std::vector<std::string>{"bluetooth", "scan", "refresh"}));
    // The payloads are compared as text, which fixes their exact form: an operation with arguments
    // is an object keyed by its name, one without is a bare quoted string, like "StartScan" below.
    EXPECT_EQ(payload(*r.action("bluetooth"), {{"value", true}}),
              R"({"SetPowered":{"enabled":true}})");
    EXPECT_EQ(tags(*r.action("bluetooth")),
              (std::vector<std::string>{"device-local", "bluetooth", "hardware"}));
    EXPECT_EQ(payload(*r.action("scan")), R"("StartScan")");
    ASSERT_EQ(r.children().size(), 5u);

    const std::string base = "settings.bluetooth-device:/org/bluez/hci0/dev_";
    struct Case {
        std::string id;
        std::vector<std::string> actions;
    };
    // The paired flag decides first: a paired device can be forgotten, and its connected flag
    // picks disconnect or connect. An unpaired one gets pair alone.
    const Case cases[] = {
        {base + "38_18_4C_AA_10_01", {"disconnect", "forget"}},  // paired, connected
        {base + "F4_73_35_9C_20_02", {"connect", "forget"}},     // paired
        {base + "A0_B1_C2_D3_40_04", {"pair"}},                  // not paired
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const auto* d = child(r, c.id);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->kind(), "settings.bluetooth-device");
        EXPECT_EQ(action_ids(*d), c.actions);
    }
    // Needs no null check: the loop's first case asserted that this same id exists.
    const auto* headset = child(r, base + "38_18_4C_AA_10_01");
    EXPECT_EQ(headset->title(), "WH-1000XM4");
    const auto& forget = *headset->action("forget");
    EXPECT_TRUE(forget.is_destructive);
    EXPECT_EQ(tags(forget), (std::vector<std::string>{"device-local", "bluetooth", "destructive",
                                                      "live-device"}));
    EXPECT_EQ(payload(forget), R"({"Forget":{"path":"/org/bluez/hci0/dev_38_18_4C_AA_10_01"}})");
}

TEST_F(BluetoothResource, BluetoothConnectedButUnpairedAndCaps) {
    edit_device([](device::Json& d) {
        auto list = device::Json::array();
        for (int i = 0; i < 300; ++i)
            list.push_back({{"path", "/org/bluez/hci0/dev_" + std::to_string(i)},
                            {"address", "x"},
                            {"name", "D" + std::to_string(i)},
                            {"paired", false},
                            {"nearby", true},
                            {"connected", i == 0}});
        d["bluetooth"]["devices"] = list;
    });
    const auto r = settings::sections::bluetooth::bluetooth_section_resource();
    // 300 devices are stored and 256 come out, so the list is capped. The ASSERT also guards the
    // index below.
    ASSERT_EQ(r.children().size(), 256u);
    // Entry 0 is stored as connected but unpaired, and being connected earns it no disconnect.
    EXPECT_EQ(action_ids(r.children()[0]), (std::vector<std::string>{"pair"}));

    // The 300 devices are still stored, so the empty list comes from the fault. The resource is
    // built again because r predates the edit.
    edit_device([](device::Json& d) { d["faults"]["bluez.devices"] = "no adapter"; });
    EXPECT_TRUE(settings::sections::bluetooth::bluetooth_section_resource().children().empty());
}

}  // namespace
