// The Time & Date section resource.

#include "sections/time_date/resources.h"

#include <gtest/gtest.h>

#include "resources_device_test_env.h"

namespace {

using namespace device_resources_test;

// Checks the actions of the Time & Date section resource: their ids and order, the payloads built
// from a caller's arguments, the tags of one, and that there are no child resources.
class TimeDateResource : public DeviceEnv {};

TEST_F(TimeDateResource, TimeDateSwitchesAndZone) {
    const auto r = settings::sections::time_date::time_date_section_resource();
    EXPECT_EQ(r.id(), "settings.section:time_date");
    EXPECT_EQ(action_ids(r), (std::vector<std::string>{"automatic-time", "24-hour", "timezone"}));
    // The caller's argument is named value, while the payload carries it as h24 inside the
    // operation.
    EXPECT_EQ(payload(*r.action("24-hour"), {{"value", true}}), R"({"SetHourCycle":{"h24":true}})");
    EXPECT_EQ(payload(*r.action("timezone"), {{"choice", "Europe/Berlin"}}),
              R"({"SetTimezone":{"timezone":"Europe/Berlin"}})");
    // Called without its zone, as another program may: UTC.
    EXPECT_EQ(payload(*r.action("timezone")), R"({"SetTimezone":{"timezone":"UTC"}})");
    EXPECT_EQ(tags(*r.action("timezone")), (std::vector<std::string>{"device-local", "time-date"}));
    EXPECT_TRUE(r.children().empty());
}

}  // namespace
