// The time service on systemd-timedated: python3-dbusmock's template with what the real service
// has beside it (see sysbridge/testing/time_services.hpp), on a private bus shared by the suite.

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <sysbridge/testing/time_services.hpp>
#include <sysbridge/time.hpp>

namespace {

using sysbridge::testing::TimeServices;
namespace t = sysbridge::time;

// The error of a call, empty when it succeeded.
template <class R>
std::string error_of(const R& r) {
    return r ? std::string() : r.error();
}

class Timedated : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { services_ = std::make_unique<TimeServices>("Europe/Berlin"); }
    static void TearDownTestSuite() { services_.reset(); }
    void SetUp() override {
        if (!services_->ready()) GTEST_SKIP() << services_->reason();
        env_.emplace(services_->use());
        // Each test starts from the same service state.
        ASSERT_TRUE(services_->set_property("Timezone", "string:Europe/Berlin"));
        ASSERT_TRUE(services_->set_property("NTP", "boolean:true"));
        ASSERT_TRUE(services_->set_property("CanNTP", "boolean:true"));
    }

    static std::unique_ptr<TimeServices> services_;
    std::optional<backends::testing::ScopedEnv> env_;
};

std::unique_ptr<TimeServices> Timedated::services_;

TEST_F(Timedated, ReadsTheZoneTheSynchronisationAndTheSource) {
    EXPECT_TRUE(t::timedated_chosen().real());
    const t::TimeSyncStatus s = t::get_time_sync_status();
    EXPECT_EQ(s.timezone, "Europe/Berlin");
    EXPECT_EQ(s.ntp_enabled, true);
    EXPECT_EQ(s.synchronized, true);
    EXPECT_EQ(s.source, TimeServices::kServer);
    EXPECT_EQ(t::get_ntp(), true);
    EXPECT_EQ(t::list_timezones(), TimeServices::kZones);

    auto clock24 = t::now_clock(true);
    ASSERT_TRUE(clock24) << clock24.error();
    EXPECT_TRUE(std::regex_match(*clock24, std::regex(R"(([01]\d|2[0-3]):[0-5]\d)"))) << *clock24;
    auto clock12 = t::now_clock(false);
    ASSERT_TRUE(clock12) << clock12.error();
    EXPECT_TRUE(std::regex_match(*clock12, std::regex(R"((1[0-2]|[1-9]):[0-5]\d (AM|PM))")))
        << *clock12;
    auto date = t::now_date();
    ASSERT_TRUE(date) << date.error();
    EXPECT_TRUE(std::regex_match(*date, std::regex(R"([A-Z][a-z]+day \d{1,2} [A-Z][a-z]+ \d{4})")))
        << *date;
}

TEST_F(Timedated, ClockTextsFollowTheServicesZone) {
    // Tokyo has no daylight saving and is 9 hours ahead of UTC: the hour moves by that much
    // against UTC (the minutes are read in the same minute or retried).
    for (int attempt = 0; attempt < 3; ++attempt) {
        ASSERT_TRUE(services_->set_property("Timezone", "string:UTC"));
        auto utc = t::now_clock(true);
        ASSERT_TRUE(services_->set_property("Timezone", "string:Asia/Tokyo"));
        auto tokyo = t::now_clock(true);
        ASSERT_TRUE(utc && tokyo);
        if (utc->substr(3) != tokyo->substr(3)) continue;  // a minute passed in between
        const int h_utc = std::stoi(utc->substr(0, 2));
        const int h_tokyo = std::stoi(tokyo->substr(0, 2));
        EXPECT_EQ((h_utc + 9) % 24, h_tokyo) << *utc << " " << *tokyo;
        return;
    }
    FAIL() << "the minute kept changing";
}

// A shown clock, read each minute in the zone the page read last, does not ask the service
// (which would start timedated each minute): the service says Berlin, the clock is in the
// zones given.
TEST_F(Timedated, AClockInAKnownZoneDoesNotAskTheService) {
    ASSERT_TRUE(t::timedated_chosen().real());
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto utc = t::now_clock(true, "UTC");
        auto tokyo = t::now_clock(true, "Asia/Tokyo");
        ASSERT_TRUE(utc && tokyo && t::now_date("Asia/Tokyo"));
        if (utc->substr(3) != tokyo->substr(3)) continue;  // a minute passed in between
        EXPECT_EQ((std::stoi(utc->substr(0, 2)) + 9) % 24, std::stoi(tokyo->substr(0, 2)))
            << *utc << " " << *tokyo;
        return;
    }
    FAIL() << "the minute kept changing";
}

TEST_F(Timedated, ChangesAreMadeWithInteractiveAuthorisation) {
    ASSERT_TRUE(t::set_timezone("Asia/Tokyo").has_value());
    EXPECT_EQ(services_->property("Timezone"), "Asia/Tokyo");
    EXPECT_NE(services_->calls().find("SetTimezone"), std::string::npos);
    EXPECT_NE(services_->calls().find("string \"Asia/Tokyo\""), std::string::npos);

    ASSERT_TRUE(t::set_ntp(false).has_value());
    EXPECT_EQ(services_->property("NTP"), "false");
    EXPECT_EQ(t::get_ntp(), false);
    ASSERT_TRUE(t::set_ntp(true).has_value());
    EXPECT_EQ(services_->property("NTP"), "true");
}

TEST_F(Timedated, RefusalsCarryTheServicesWords) {
    struct Case {
        const char* name;
        std::function<std::expected<void, std::string>()> call;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"an id in another case", [] { return t::set_timezone("europe/berlin"); },
         "Invalid or not installed time zone 'europe/berlin'"},
        {"NTP where the machine cannot",
         [] {
             services_->set_property("CanNTP", "boolean:false");
             return t::set_ntp(true);
         },
         "NTP not supported"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = c.call();
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), c.error);
    }
    EXPECT_EQ(services_->property("Timezone"), "Europe/Berlin");
}

// Its own services: they are stopped.
TEST(TimedatedGone, ReadsAreEmptyAndCallsSayTheServiceIsNotRunning) {
    TimeServices services("Europe/London");
    if (!services.ready()) GTEST_SKIP() << services.reason();
    auto env = services.use();
    ASSERT_EQ(t::get_time_sync_status().timezone, "Europe/London");
    services.bus().stop_mocks();

    const t::TimeSyncStatus s = t::get_time_sync_status();
    EXPECT_FALSE(s.timezone || s.source || s.ntp_enabled || s.synchronized);
    const std::string gone = "the time service is not running";
    EXPECT_EQ(error_of(t::now_clock(true)), gone);
    EXPECT_EQ(error_of(t::now_date()), gone);
    EXPECT_EQ(error_of(t::get_ntp()), gone);
    EXPECT_EQ(error_of(t::list_timezones()), gone);
    EXPECT_EQ(error_of(t::set_timezone("UTC")), gone);
    EXPECT_EQ(error_of(t::set_ntp(true)), gone);
}

// The rule: the service is used without being forced when it answers on the bus the process
// is pointed at, and not on a bus where it does not run; a device file or the variable wins.
TEST(TimedatedChoice, TheServiceIsChosenWhereItAnswers) {
    TimeServices services("Europe/Berlin");
    if (!services.ready()) GTEST_SKIP() << services.reason();
    backends::testing::PrivateBus empty;
    ASSERT_TRUE(empty.available()) << empty.reason();

    backends::testing::ScopedEnv base;
    base.set("VYRN_TIME_BACKEND", std::nullopt).set("VYRN_DEVICE_STATE", std::nullopt);
    {
        auto env = services.bus().use(backends::testing::PrivateBus::As::System);
        env.set("VYRN_TIME_BACKEND", std::nullopt);
        EXPECT_TRUE(t::timedated_chosen().real());
        EXPECT_EQ(t::unavailable(), std::nullopt);
        backends::testing::ScopedEnv device;
        device.set("VYRN_DEVICE_STATE", std::string("/nonexistent/device.json"));
        EXPECT_TRUE(t::timedated_chosen().simulated());
        device.set("VYRN_TIME_BACKEND", std::string("timedated"));
        EXPECT_TRUE(t::timedated_chosen().real());
    }
    {
        auto env = empty.use(backends::testing::PrivateBus::As::System);
        EXPECT_TRUE(t::timedated_chosen().unavailable());
        env.set("VYRN_TIME_BACKEND", std::string("timedated"));
        EXPECT_TRUE(t::timedated_chosen().real());
    }
}

// Without timedated the machine's clock and zone are still read; nothing can be changed, and
// each change says what is missing.
TEST(TimedatedChoice, WithoutTheServiceTheClockStillReads) {
    backends::testing::PrivateBus empty;
    if (!empty.available()) GTEST_SKIP() << empty.reason();
    auto env = empty.use(backends::testing::PrivateBus::As::System);
    env.set("VYRN_TIME_BACKEND", std::nullopt).set("VYRN_DEVICE_STATE", std::nullopt);
    const std::string missing = "the time service (systemd-timedated) is not available";
    EXPECT_EQ(t::unavailable(), missing);
    EXPECT_TRUE(t::now_clock(true).has_value());
    EXPECT_TRUE(t::now_date().has_value());
    const auto status = t::get_time_sync_status();
    ASSERT_TRUE(status.timezone.has_value());
    EXPECT_FALSE(status.timezone->empty());
    EXPECT_EQ(status.ntp_enabled, std::nullopt);
    EXPECT_EQ(error_of(t::get_ntp()), missing);
    EXPECT_EQ(error_of(t::list_timezones()), missing);
    EXPECT_EQ(error_of(t::set_ntp(true)), missing);
    EXPECT_EQ(error_of(t::set_timezone("Europe/Berlin")), missing);
}

}  // namespace
