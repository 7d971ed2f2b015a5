/*
 * Checks how stored preference sections turn into typed records and back into JSON. Most tests
 * wrap one section in a document, parse the whole of it and look at the matching member; a section
 * that cannot be decoded comes back as its default. Where the error text matters, the record is
 * decoded directly, since the document parser yields defaults instead of a message. The last test
 * goes the other way and pins the encoded text, including key order and nulls.
 */
#include <gtest/gtest.h>

#include "settings/prefs/prefs.h"
#include "settings/prefs/prefs_records.h"

using namespace settings;

namespace {

// The section is pasted in as raw JSON text, so callers can pass objects, arrays or plain strings.
// The key is not escaped and must not contain quotes.
Prefs parse_with(const std::string& key, const std::string& section) {
    return Prefs::parse("{\"" + key + "\": " + section + "}");
}

}  // namespace

TEST(PrefsSections, RequiredFieldsAndFallbackToSectionDefault) {
    // A missing required field makes the whole section default, even where that
    // field's own default would have been the stored one.
    EXPECT_EQ(parse_with("power", R"({"auto_suspend": false, "suspend_minutes": 40})").power,
              PowerPrefs{});
    // Only one field is given, so the stored true is lost along with the rest of the section.
    EXPECT_EQ(parse_with("display", R"({"night_light": true})").display, DisplayPrefs{});
    EXPECT_EQ(
        parse_with("appearance", R"({"theme":"Light","high_contrast":true,"reduce_motion":true})")
            .appearance,
        AppearancePrefs{});

    // These two fields are enough for the power section; the others keep the values of a
    // default-constructed record, which is why only two are changed in the expected one.
    auto power = parse_with("power", R"({"auto_suspend": false, "blank_minutes": 3})").power;
    PowerPrefs want;
    want.auto_suspend = false;
    want.blank_minutes = 3;
    EXPECT_EQ(power, want);

    auto appearance =
        parse_with(
            "appearance",
            R"({"theme":"Light","high_contrast":true,"reduce_motion":false,"text_scale":1.15})")
            .appearance;
    EXPECT_EQ(appearance.theme, "Light");
    // Not in the stored section, so it is filled in without discarding the theme.
    EXPECT_EQ(appearance.ui_scale, 1.0);

    // The first missing required field is the one named.
    auto err = records::decode<PowerPrefs>(records::json::parse("{}"));
    // Must stop the test on failure, because the error is read on the next line.
    ASSERT_FALSE(err);
    EXPECT_EQ(err.error().message, "missing field `auto_suspend`");
}

TEST(PrefsSections, BadValuesFailOnlyTheirSection) {
    // Each section holds one value of a wrong type, range or spelling, mostly next to valid ones.
    // The valid neighbours are lost too: "large_cursor" does not survive the zoom of 256. In the
    // last case the bad value sits in a nested record and still resets all of the notifications.
    struct Case {
        std::string key, section;
    } cases[] = {
        {"accessibility", R"({"magnifier_zoom": 256, "large_cursor": true})"},
        {"power", R"({"auto_suspend": true, "blank_minutes": 3, "lid_close_action": "Suspend"})"},
        {"power", R"({"auto_suspend": true, "blank_minutes": -1})"},
        {"display",
         R"({"auto_brightness": true, "night_light": true, "night_light_temperature": 3.5})"},
        {"audio", R"("loud")"},
        {"updates", R"({"auto": true, "channel": 7, "last_checked": "Never"})"},
        {"notifications", R"({"do_not_disturb": true, "focus": {"start_minute": 70000}})"},
    };
    for (const auto& c : cases) {
        // The audio section comes first with event_sounds false, the opposite of its default, so a
        // false afterwards proves that it was really read. In the "audio" case the key appears
        // twice, and the expected default shows that the later value counts.
        Prefs p = Prefs::parse(
            R"({"audio": {"event_sounds": false, "chat_join": true, "chat_leave": true}, ")" +
            c.key + "\": " + c.section + "}");
        Prefs defaults;
        if (c.key != "audio") {
            EXPECT_FALSE(p.audio.event_sounds) << "other sections are unaffected: " << c.section;
        }
        if (c.key == "accessibility") {
            EXPECT_EQ(p.accessibility, defaults.accessibility);
        }
        if (c.key == "power") {
            EXPECT_EQ(p.power, defaults.power);
        }
        if (c.key == "display") {
            EXPECT_EQ(p.display, defaults.display);
        }
        if (c.key == "audio") {
            EXPECT_EQ(p.audio, defaults.audio);
        }
        if (c.key == "updates") {
            EXPECT_EQ(p.updates, defaults.updates);
        }
        if (c.key == "notifications") {
            EXPECT_EQ(p.notifications, defaults.notifications);
        }
    }
}

TEST(PrefsSections, FieldDefaultsAndForms) {
    // No field of this section is required: two are given and the rest take their defaults. The
    // filter is stored in snake case.
    auto a11y = parse_with("accessibility",
                           R"({"large_cursor": true, "color_filter": "grayscale_inverted"})")
                    .accessibility;
    EXPECT_TRUE(a11y.large_cursor);
    EXPECT_EQ(a11y.switch_scan_ms, 0);
    EXPECT_EQ(a11y.color_filter, ColorFilter::GrayscaleInverted);
    EXPECT_EQ(a11y.screen_reader_rate, 100);

    // The nested focus record fills its own gaps. Its times are minutes since midnight, so the
    // default runs from 1320 (22:00) to 420 (07:00) and crosses midnight.
    auto n = parse_with("notifications", R"({"focus": {"enabled": true}})").notifications;
    EXPECT_TRUE(n.focus.enabled);
    EXPECT_EQ(n.focus.start_minute, 1320);
    EXPECT_EQ(n.focus.end_minute, 420);
    EXPECT_EQ(n.focus.weekdays, 0);
    EXPECT_TRUE(n.focus.allow_priority);

    auto audio =
        parse_with("audio",
                   R"({"event_sounds":true,"chat_join":false,"chat_leave":true,"balance":1})")
            .audio;
    // The integer 1 is accepted for a floating-point field.
    EXPECT_EQ(audio.balance, 1.0f);
    EXPECT_FALSE(audio.chat_join);

    // Array form, read by position.
    auto display = parse_with("display", "[true, false]").display;
    EXPECT_TRUE(display.auto_brightness);
    // The array is shorter than the record, and the fields past its end take their defaults.
    EXPECT_EQ(display.night_light_temperature, 3700u);

    // Stored currency codes must match in case; the error lists the accepted spellings in order.
    auto locale = records::decode<Locale>(records::json::parse(R"({"currency":"usd"})"));
    ASSERT_FALSE(locale);
    EXPECT_EQ(locale.error().message,
              "unknown variant `usd`, expected one of `USD`, `EUR`, `GBP`, `JPY`, `CHF`, `CAD`, "
              "`AUD`, `CNY`, `INR`");
}

TEST(PrefsSections, EncodingOrderAndMaps) {
    NotificationPrefs n;
    // Indexing creates each entry with its defaults. "zeta.app" is inserted first, so finding
    // "alpha.app" in front shows that the order comes from the keys and not from insertion.
    n.per_app["zeta.app"].priority = true;
    n.per_app["alpha.app"].muted_until = 1700000000;
    auto j = records::encode(n);
    auto per_app = j["per_app"];
    ASSERT_EQ(per_app.size(), 2u);
    EXPECT_EQ(per_app.begin().key(), "alpha.app");
    EXPECT_EQ(
        per_app["alpha.app"].dump(),
        R"({"banners":null,"sounds":null,"badges":null,"previews":null,"lock_screen":null,"cross_device":null,"priority":false,"priority_contacts":false,"muted_until":1700000000})");

    // Stored out of order, read back and written in key order.
    auto back = parse_with("notifications", R"({"per_app": {"b": {}, "a": {"sounds": false}}})")
                    .notifications;
    // The empty object for "b" is valid as well, since an app entry has no required field.
    EXPECT_EQ(records::encode(back)["per_app"].begin().key(), "a");
    // A stored false stays distinct from an absent value, which is written as null.
    EXPECT_EQ(back.per_app["a"].sounds, std::optional<bool>(false));

    // Compared as text, so a change in field order, spelling or number format shows up here.
    EXPECT_EQ(records::encode(UpdatePrefs{}).dump(),
              R"({"auto":true,"channel":"Stable","last_checked":"Never"})");
    EXPECT_EQ(
        records::encode(AudioPrefs{}).dump(),
        R"({"event_sounds":true,"chat_join":true,"chat_leave":true,"output_device":null,"input_device":null,"balance":0.5,"mono_output":false})");
    EXPECT_EQ(
        records::encode(Locale{}).dump(),
        R"({"currency":"USD","date_format":"ISO","time_format":"H24","measurement":"Metric","number_style":"DecimalPoint","first_day_of_week":"Monday"})");
}
