// The real program, headless, on systemd-timedated (python3-dbusmock on a private bus): time
// zone and network time operations sent by another program through vyrn-actions reach the
// service and report its answer.
#include <regex>

#include "action_host_e2e_env.h"
#include "sections/time_date/test_env.h"
#include "sysbridge/testing/time_services.hpp"

namespace settings_e2e {
namespace {

TEST_F(ActionHostEndToEnd, TimeDateOperationsReachTimedated) {
    sysbridge::testing::TimeServices services("Europe/London");
    // Without the mock service or the needed zone files the test is skipped, not failed.
    if (!services.ready()) GTEST_SKIP() << services.reason();
    time_date_test::TzFixture tz(root_ / "zoneinfo");
    if (!tz.missing().empty()) GTEST_SKIP() << "tzdata lacks " << tz.missing();
    extra_env_ = services.child_env();
    // Appended after child_env() has been assigned, since that assignment replaces the whole list.
    extra_env_.push_back("TZDIR=" + tz.dir().string());
    start_serving();

    auto set = tool({"--json", "operation", "settings.time-date-operation",
                     R"({"SetTimezone":{"timezone":"Europe/Berlin"}})"});
    ASSERT_EQ(set.status, 0) << set.output << read_all(root_ / "settings.log");
    Json answer = Json::parse(set.out, nullptr, false);
    ASSERT_TRUE(answer.is_object()) << set.out;
    EXPECT_EQ(answer["outcome"]["kind"], "completed") << set.out;
    EXPECT_EQ(services.property("Timezone"), "Europe/Berlin");
    const std::string calls = services.calls();
    // The call log has to show both arguments of SetTimezone: the zone and the boolean, which in
    // timedated's interface permits interactive authorization.
    EXPECT_TRUE(std::regex_search(
        calls,
        std::regex(
            R"(SetTimezone"\s*array \[\s*variant\s+string "Europe/Berlin"\s*variant\s+boolean true)")))
        << calls;

    struct Case {
        const char* payload;
        const char* message;
    };
    // With CanNTP off the service turns down network time, which produces the second failure
    // below.
    ASSERT_TRUE(services.set_property("CanNTP", "boolean:false"));
    // The first zone differs from a listed one only in letter case, so names have to match
    // exactly. The second case fails in the service, whose error text ends the message.
    const Case failures[] = {
        {R"({"SetTimezone":{"timezone":"europe/berlin"}})",
         "time zone is not available on this device"},
        {R"({"SetAutomaticTime":{"enabled":true}})",
         "automatic time could not be changed: NTP not supported"},
    };
    for (const auto& c : failures) {
        auto r = tool({"operation", "settings.time-date-operation", c.payload});
        EXPECT_EQ(r.status, 1) << c.payload << ": " << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.payload << ": " << r.output;
    }
    // The log is read again because calls was taken before the failing operations ran.
    EXPECT_EQ(services.calls().find("europe/berlin"), std::string::npos)
        << "a zone the service does not list is never sent";
    // Still the zone set at the start, so neither failure changed it.
    EXPECT_EQ(services.property("Timezone"), "Europe/Berlin");
}

}  // namespace
}  // namespace settings_e2e
