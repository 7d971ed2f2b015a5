/*
 * Tests the display brightness, power profile and battery calls against a simulated device whose
 * state is a JSON document. A test reads through the sysbridge calls, changes the state through a
 * setter or by rewriting the document with edit, and reads again. Faults are set under an
 * operation's name and make that call fail with the given text. They live in the document's
 * "faults" object, so a test that moves on to another cause of failure empties that object first.
 */
#include <cmath>
#include <sysbridge/battery.hpp>
#include <sysbridge/display.hpp>
#include <sysbridge/power.hpp>

#include "device_fixture.hpp"

namespace sysbridge {
namespace {

using device::Json;

class DisplayPowerTest : public sysbridge::testing::DeviceTest {};

TEST_F(DisplayPowerTest, BrightnessReadsAndSetsTheBuiltInPanel) {
    auto level = display::get_brightness();
    ASSERT_TRUE(level) << level.error();
    EXPECT_FLOAT_EQ(*level, 0.7f);
    EXPECT_TRUE(display::has_ambient_light_sensor());
    // The setter takes a percentage and the getter returns a fraction: 35.0 is read back as 0.35
    // and 100.0 as 1.0.
    ASSERT_TRUE(display::set_brightness(35.0f));
    EXPECT_FLOAT_EQ(*display::get_brightness(), 0.35f);
    ASSERT_TRUE(display::set_brightness(100.0f));
    EXPECT_FLOAT_EQ(*display::get_brightness(), 1.0f);
    // NAN compares false with both bounds, so a check written as "below 0 or above 100" would let
    // it through. 100.5 shows that the upper bound is not rounded down to a valid value.
    for (float bad : {-1.0f, 100.5f, NAN, INFINITY})
        EXPECT_FAILS_UNCHANGED(display::set_brightness(bad), "between 0 and 100");
}

TEST_F(DisplayPowerTest, BrightnessFaultsAndMissingBacklight) {
    set_fault("display.get_brightness", "backlight busy");
    EXPECT_EQ(display::get_brightness().error(), "backlight busy");
    set_fault("display.set_brightness", "backlight gone");
    EXPECT_FAILS_UNCHANGED(display::set_brightness(50.0f), "backlight gone");
    set_fault("display.has_ambient_light_sensor", "sensor proxy crashed");
    // The first test shows that this device has a sensor, so the false here comes from the fault
    // alone.
    EXPECT_FALSE(display::has_ambient_light_sensor());
    // With the faults left in place the calls would go on answering "backlight busy" and
    // "backlight gone". Brightness is erased from every output because a single one that kept it
    // would still be an adjustable panel.
    edit([](Json& d) {
        d["faults"] = Json::object();
        for (auto& o : d["displays"]["outputs"]) o.erase("brightness");
    });
    EXPECT_EQ(display::get_brightness().error(), "this device has no adjustable backlight");
    EXPECT_FAILS_UNCHANGED(display::set_brightness(50.0f), "no adjustable backlight");
}

TEST_F(DisplayPowerTest, PowerProfiles) {
    EXPECT_EQ(*power::get_power_profile(), power::PowerProfile::Balanced);
    auto all = power::available_power_profiles();
    ASSERT_TRUE(all);
    // The extra parentheses keep the commas inside the braces from being read as separators
    // between macro arguments.
    EXPECT_EQ(*all, (std::vector{power::PowerProfile::PowerSaver, power::PowerProfile::Balanced,
                                 power::PowerProfile::Performance}));
    ASSERT_TRUE(power::set_power_profile(power::PowerProfile::Performance));
    EXPECT_EQ(*power::get_power_profile(), power::PowerProfile::Performance);
    EXPECT_EQ(doc()["power"]["profile"], "performance");

    // The platform's order wins over the file's, and unknown ids are ignored.
    edit([](Json& d) {
        // Here "turbo" is dropped and the other two come back as PowerSaver, Balanced, although
        // the document names balanced first.
        d["power"]["available_profiles"] = Json::array({"balanced", "turbo", "power-saver"});
    });
    EXPECT_EQ(*power::available_power_profiles(),
              (std::vector{power::PowerProfile::PowerSaver, power::PowerProfile::Balanced}));
    // The document still has Performance as the current profile from the earlier step. The refusal
    // therefore depends on what is offered now, even for the profile already in force.
    EXPECT_FAILS_UNCHANGED(power::set_power_profile(power::PowerProfile::Performance),
                           "not offered");
}

TEST_F(DisplayPowerTest, PowerProfileFaults) {
    struct Case {
        const char* op;
    };
    set_fault("power.get_power_profile", "daemon not running");
    EXPECT_EQ(power::get_power_profile().error(), "daemon not running");
    set_fault("power.available_power_profiles", "no capabilities");
    EXPECT_EQ(power::available_power_profiles().error(), "no capabilities");
    set_fault("power.set_power_profile", "held by another program");
    EXPECT_FAILS_UNCHANGED(power::set_power_profile(power::PowerProfile::PowerSaver),
                           "held by another program");
    // An unknown id is skipped in the list of offered profiles, but as the current profile it is
    // an error that quotes the id, since there is no enum value to return for it.
    edit([](Json& d) {
        d["faults"] = Json::object();
        d["power"]["profile"] = "warp";
    });
    EXPECT_NE(power::get_power_profile().error().find("unknown profile \"warp\""),
              std::string::npos);
}

TEST_F(DisplayPowerTest, BatteryInfoSummaryAndHealth) {
    auto info = battery::BatteryInfo::from_system();
    EXPECT_TRUE(info.present);
    EXPECT_EQ(info.percent, 78u);
    EXPECT_EQ(info.cycles, 214u);
    EXPECT_EQ(info.charge_limit, 100u);
    EXPECT_EQ(info.summary(), "Discharging · 78%");
    EXPECT_EQ(info.health_percent(), 92u);  // 50.6 of 55.0 Wh
    EXPECT_TRUE(info.health_explanation().starts_with("Battery health 92%"));

    struct Case {
        const char* state;
        std::uint32_t percent;
        const char* summary;
    };
    // A state the code does not know drops both the word and the separator, so "mystery" at 5
    // percent reads just "5%".
    const Case cases[] = {{"charging", 80, "Charging · 80%"},
                          {"full", 100, "Fully charged · 100%"},
                          {"not_charging", 80, "Not charging · 80%"},
                          {"mystery", 5, "5%"}};
    for (const auto& c : cases) {
        edit([&](Json& d) {
            d["battery"]["state"] = c.state;
            d["battery"]["percent"] = c.percent;
        });
        EXPECT_EQ(battery::BatteryInfo::from_system().summary(), c.summary);
    }
    // Health is the ratio to the design capacity, so without that figure there is no percentage to
    // report.
    edit([](Json& d) { d["battery"].erase("energy_design_wh"); });
    EXPECT_FALSE(battery::BatteryInfo::from_system().health_percent());
}

TEST_F(DisplayPowerTest, BatteryFaultOrAbsenceReadsAsMainsPower) {
    set_fault("battery.from_system", "upower not running");
    // from_system hands back a plain BatteryInfo with no error to inspect, so a failed read looks
    // the same as a device without a battery.
    EXPECT_FALSE(battery::BatteryInfo::from_system().present);
    EXPECT_EQ(battery::BatteryInfo::from_system().summary(), "No battery");
    set_fault("battery.power_devices", "upower not running");
    EXPECT_TRUE(battery::power_devices().empty());
    edit([](Json& d) {
        d["faults"] = Json::object();
        d["battery"]["present"] = false;
    });
    EXPECT_FALSE(battery::BatteryInfo::from_system().present);
    // There are two layers: the outer result says whether the read worked, the inner value whether
    // the battery has a charge cap. Having none is a successful answer.
    EXPECT_FALSE(*battery::charge_capability());
}

TEST_F(DisplayPowerTest, PowerDevices) {
    auto devices = battery::power_devices();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].label, "Laptop battery");
    EXPECT_EQ(devices[0].kind, battery::PowerDeviceKind::Battery);
    EXPECT_EQ(devices[1].kind, battery::PowerDeviceKind::Ups);
    // A device may come without a label, so callers have to cope with its absence.
    EXPECT_FALSE(devices[1].label);
    EXPECT_EQ(devices[1].percent, 100u);
}

TEST_F(DisplayPowerTest, ChargeCapAcceptsOnlySupportedLimits) {
    auto cap = battery::charge_capability();
    // Both layers are tested before the double dereferences below rely on them.
    ASSERT_TRUE(cap && *cap);
    EXPECT_EQ((*cap)->supported_limits, (std::vector<std::uint32_t>{60, 80, 100}));
    EXPECT_EQ((*cap)->kind, battery::ChargeCapabilityKind::HardwareStopThreshold);
    // The setter returns the capability with the new limit already in it, and a fresh BatteryInfo
    // has to agree.
    auto set = battery::set_charge_limit_checked(80);
    ASSERT_TRUE(set) << set.error();
    EXPECT_EQ(set->current_limit, 80u);
    EXPECT_EQ(battery::BatteryInfo::from_system().charge_limit, 80u);
    // 75 lies between two supported limits but is refused, not rounded to 60 or 80.
    EXPECT_FAILS_UNCHANGED(battery::set_charge_limit_checked(75),
                           "not supported by this battery (supported: 60%, 80%, 100%)");

    // 60 is a supported limit, so only the fault can be the reason for this refusal.
    set_fault("battery.set_charge_limit_checked", "threshold write refused");
    EXPECT_FAILS_UNCHANGED(battery::set_charge_limit_checked(60), "threshold write refused");
    set_fault("battery.charge_capability", "sysfs unreadable");
    EXPECT_EQ(battery::charge_capability().error(), "sysfs unreadable");

    edit([](Json& d) {
        d["faults"] = Json::object();
        d["battery"]["charge_capability"] = nullptr;
    });
    EXPECT_FALSE(*battery::charge_capability());
    EXPECT_FAILS_UNCHANGED(battery::set_charge_limit_checked(80), "no battery charge cap");
    // A null capability reads as "no cap", but an unknown kind makes the read itself fail. That is
    // why there is no dereference in the check after this edit.
    edit([](Json& d) { d["battery"]["charge_capability"] = Json{{"kind", "warp"}}; });
    EXPECT_FALSE(battery::charge_capability());
}

}  // namespace
}  // namespace sysbridge
