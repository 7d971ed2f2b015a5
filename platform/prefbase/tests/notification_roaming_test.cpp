/*
 * Pins the JSON form of focus schedules and app notification rules, key order included, and the
 * saving and loading of roaming provenance records. The policy tests work in memory on parsed JSON
 * or text, while the Roaming tests go through files below the dir_ that HwTestEnv provides.
 * Decoder messages are compared as text, whole or in part, so rewording one breaks a test here.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <prefbase/notification_policy_json.hpp>
#include <prefbase/roaming.hpp>

#include "hw_test_env.hpp"

using namespace prefbase;
using Json = nlohmann::ordered_json;

namespace {

TEST(NotificationPolicyJson, WritesEveryFieldAndReadsDefaults) {
    notification_policy::FocusSchedule s;
    // The comparison is on the dumped text, so a moved or renamed field fails even if reading
    // still works. The default start (1320) is larger than the default end (420): a rule that
    // start must come before end would refuse the defaults.
    EXPECT_EQ(
        notification_policy::to_json(s).dump(),
        R"({"enabled":false,"start_minute":1320,"end_minute":420,"weekdays":0,"allow_priority":true})");
    notification_policy::AppNotificationRule r;
    r.sounds = false;
    r.muted_until = -5;
    // An unset choice is written as null, not left out, which keeps it distinct from the explicit
    // false of sounds. The negative muted_until passes through unclamped.
    EXPECT_EQ(
        notification_policy::to_json(r).dump(),
        R"({"banners":null,"sounds":false,"badges":null,"previews":null,"lock_screen":null,)"
        R"("cross_device":null,"priority":false,"priority_contacts":false,"muted_until":-5})");
    EXPECT_EQ(notification_policy::app_rule_from_json(notification_policy::to_json(r)), r);
    EXPECT_EQ(notification_policy::focus_schedule_from_json(Json::object()), s);
    // Keys the schedule does not know are ignored, and those not given take their defaults.
    auto partial = notification_policy::focus_schedule_from_json(
        Json::parse(R"({"weekdays":96,"other":[1]})"));
    ASSERT_TRUE(partial);
    EXPECT_EQ(partial->weekdays, 96);
    EXPECT_EQ(partial->start_minute, 1320);
}

TEST(NotificationPolicyJson, RefusesValuesOutOfRange) {
    struct Case {
        const char* json;
        const char* error;
    };
    // 70000 is above the u16 maximum of 65535, and -1 is below zero. Both must be refused before
    // narrowing, which would turn them into 4464 and 255.
    const Case schedules[] = {
        {R"({"start_minute":70000})", "invalid value: integer `70000`, expected u16"},
        {R"({"weekdays":-1})", "invalid value: integer `-1`, expected u8"},
        {R"({"enabled":"yes"})", "invalid type: string \"yes\", expected a boolean"},
    };
    for (const auto& c : schedules)
        EXPECT_EQ(notification_policy::focus_schedule_from_json(Json::parse(c.json)).error(),
                  c.error)
            << c.json;
    // 9223372036854775808 is 2^63, one more than an i64 holds, so the range has to be checked
    // before the conversion. 1.5 is refused, not cut to 1.
    const Case rules[] = {
        {R"({"muted_until":9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"muted_until":1.5})", "invalid type: floating point `1.5`, expected i64"},
        {R"({"banners":1})", "invalid type: integer `1`, expected a boolean"},
    };
    for (const auto& c : rules)
        EXPECT_EQ(notification_policy::app_rule_from_json(Json::parse(c.json)).error(), c.error)
            << c.json;
    // From text, a repeated key is refused rather than silently taking the last value.
    auto twice =
        records::decode<notification_policy::FocusSchedule>(R"({"enabled":true,"enabled":false})");
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().message, "duplicate field `enabled`");
    // The largest i64 is still accepted, which puts the limit exactly between this value and the
    // refused 2^63.
    auto max = notification_policy::app_rule_from_json(
        Json::parse(R"({"muted_until":9223372036854775807})"));
    ASSERT_TRUE(max);
    EXPECT_EQ(max->muted_until, INT64_MAX);
}

class Roaming : public HwTestEnv {};

TEST_F(Roaming, SaveAndLoadRoundTrip) {
    auto p = roaming_provenance::path();
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, dir_ / "config" / "vyrn" / "roaming-provenance.json");
    roaming_provenance::RoamingProvenance rec;
    rec.settings.push_back({"Appearance", {"laptop", 7}, {{"desktop", 5}, {"phone", 2}}});
    rec.wifi_profiles.push_back({"Harbor Home", "WPA2", {"desktop", 3}, {}});
    ASSERT_TRUE(rec.save_at(*p));
    auto back = roaming_provenance::RoamingProvenance::load_at(*p);
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(*back, rec);
}

TEST_F(Roaming, UnreadableOrDamagedRecordsGiveAnError) {
    const auto file = dir_ / "prov.json";
    // A missing file is an error here, unlike ShortcutConfig::load, which answers with defaults.
    auto missing = roaming_provenance::RoamingProvenance::load_at(file);
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().display().find("cannot read"), std::string::npos);
    struct Case {
        const char* text;
        const char* contains;
    };
    const Case cases[] = {
        {"{", "parse error"},
        {R"("text")", "invalid type: string \"text\", expected struct RoamingProvenance"},
        {R"({"settings":[{"name":"A"}]})", "missing field `resolved`"},
        {R"({"settings":[{"name":"A","resolved":{"source":"x","revision":-1}}]})",
         "invalid value: integer `-1`, expected u64"},
        {R"({"wifi_profiles":[{"name":"W","resolved":{"source":"x","revision":1}}]})",
         "missing field `kind`"},
        {R"({"settings":[],"settings":[]})", "duplicate field `settings`"},
    };
    // The stream is a temporary that ends with its statement, so the text is flushed and closed
    // before load_at opens the file.
    for (const auto& c : cases) {
        { std::ofstream(file) << c.text; }
        auto r = roaming_provenance::RoamingProvenance::load_at(file);
        ASSERT_FALSE(r) << c.text;
        EXPECT_NE(r.error().display().find(c.contains), std::string::npos) << r.error().display();
    }
}

}  // namespace
