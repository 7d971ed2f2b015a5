// NetworkManager's replies as the network service maps them: access points with the flags real
// ones report, one entry per network name, and the connectivity values.

#include "sysbridge/networkmanager.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using namespace sysbridge;
using networkmanager::AccessPoint;

AccessPoint ap(std::string ssid, std::uint8_t strength, std::uint32_t flags, std::uint32_t wpa,
               std::uint32_t rsn) {
    return AccessPoint{{ssid.begin(), ssid.end()}, strength, flags, wpa, rsn};
}

TEST(NetworkManagerMapping, AccessPointsAsReported) {
    struct Case {
        const char* what;
        AccessPoint point;
        bool connected;
        bool secured;
        std::optional<std::uint8_t> kind;
        std::uint8_t bucket;
    };
    // Flags as NetworkManager reports them: privacy 0x1; pairwise and group CCMP 0x8 and 0x80
    // beside the key management (PSK 0x100, 802.1X 0x200, SAE 0x400).
    const Case cases[] = {
        {"WPA2-Personal", ap("Harbor Home", 82, 0x1, 0x0, 0x188), true, true, 0, 3},
        {"WPA/WPA2 mixed", ap("Old Router", 50, 0x1, 0x148, 0x188), false, true, 0, 2},
        {"WPA3-Personal", ap("Harbor 5G", 64, 0x1, 0x0, 0x488), false, true, 1, 2},
        {"WPA3 transition keeps SAE", ap("Both", 30, 0x1, 0x0, 0x588), false, true, 1, 1},
        {"802.1X", ap("Northwind Corp", 55, 0x1, 0x0, 0x288), false, true, std::nullopt, 2},
        {"WEP: privacy alone", ap("Legacy", 24, 0x1, 0x0, 0x0), false, true, std::nullopt, 0},
        {"open", ap("Cafe Corner", 47, 0x0, 0x0, 0x0), false, false, std::nullopt, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto n = networkmanager::wifi_network_of(c.point, c.connected);
        EXPECT_EQ(n.name, std::string(c.point.ssid.begin(), c.point.ssid.end()));
        EXPECT_EQ(n.secured, c.secured);
        EXPECT_EQ(n.security_kind, c.kind);
        EXPECT_EQ(n.connection_state, c.connected ? 1 : 0);
        EXPECT_EQ(n.signal_bucket, c.bucket);
    }
}

TEST(NetworkManagerMapping, OneEntryPerNameConnectedFirst) {
    const std::vector<std::pair<AccessPoint, bool>> points = {
        {ap("Cafe", 40, 0, 0, 0), false},     {ap("Home", 30, 1, 0, 0x188), true},
        {ap("Cafe", 90, 0, 0, 0), false},  // a second radio of the same network
        {ap("", 99, 0, 0, 0), false},      // hidden networks have no name to show
        {ap("Home", 95, 1, 0, 0x188), false},
    };
    const auto list = networkmanager::wifi_list_of(points);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "Home");
    EXPECT_EQ(list[0].connection_state, 1);
    EXPECT_EQ(list[1].name, "Cafe");
    EXPECT_EQ(list[1].signal_bucket, 3);
}

TEST(NetworkManagerMapping, ConnectivityOneToOne) {
    for (std::uint32_t v = 0; v <= 4; ++v) EXPECT_EQ(networkmanager::connectivity_of(v), v);
    EXPECT_EQ(networkmanager::connectivity_of(7), network::kConnectivityNotChecked);
}

}  // namespace
