/*
 * Checks the battery history loader against both of its sources. The fixture tests rewrite the
 * JSON device store and compare the levels that come back; the last test compares levels read
 * through PowerServices and is skipped when those aren't ready.
 */
#include <gtest/gtest.h>

#include <device/json.hpp>
#include <device/store.hpp>
#include <device/testing.hpp>
#include <sysbridge/testing/power_services.hpp>
#include <vyrn_power_mgmt/history.hpp>

namespace {

using device::Json;
using vyrn_power_mgmt::history::load_battery_history;

class BatteryHistory : public ::testing::Test {
  protected:
    void set(const std::function<void(Json&)>& fn) {
        // ASSERT_TRUE needs a function that returns void; a failed update leaves this helper but
        // not the test that called it.
        ASSERT_TRUE(device::store().update([&](Json& d) { fn(d); }));
    }
    std::vector<std::uint32_t> levels() {
        std::vector<std::uint32_t> out;
        for (auto s : load_battery_history()) out.push_back(s.level);
        return out;
    }
    // gtest builds a new fixture object for each test, so each one starts with its own TempDevice,
    // made before the test body runs.
    device::testing::TempDevice tmp;
};

TEST_F(BatteryHistory, SeededDeviceHasAHistory) {
    auto h = levels();
    ASSERT_GE(h.size(), 2u);
    EXPECT_EQ(h.front(), 100u);
}

TEST_F(BatteryHistory, SamplesAreReadInOrderAndBadOnesSkipped) {
    struct Case {
        const char* history;
        std::vector<std::uint32_t> levels;
    };
    const Case cases[] = {
        {R"([{"level": 50}, {"level": 49}, {"level": 0}, {"level": 100}])", {50, 49, 0, 100}},
        {R"([{"level": 101}, {"level": -3}, {"level": "60"}, {"level": 60.5}, 7, {"level": 61}])",
         {61}},
        {R"([])", {}},
        {R"({"level": 5})", {}},
    };
    for (const auto& c : cases) {
        set([&](Json& d) { d["battery"]["history"] = Json::parse(c.history); });
        EXPECT_EQ(levels(), c.levels) << c.history;
    }
    set([](Json& d) { d.erase("battery"); });
    EXPECT_TRUE(levels().empty());
}

TEST_F(BatteryHistory, FaultGivesAnEmptyHistory) {
    set([](Json& d) {
        d["faults"]["power_mgmt.load_battery_history"] = "history database locked";
    });
    EXPECT_TRUE(load_battery_history().empty());
}

}  // namespace

namespace {

// On the system services the history is UPower's GetHistory of the system battery.
TEST(BatteryHistoryOnUPower, OldestFirst) {
    sysbridge::testing::PowerServices services;
    if (!services.ready()) GTEST_SKIP() << services.reason();
    auto env = services.use();
    std::vector<std::uint32_t> levels;
    for (auto s : load_battery_history()) levels.push_back(s.level);
    EXPECT_EQ(levels, (std::vector<std::uint32_t>{75, 70, 64}));
}

}  // namespace
