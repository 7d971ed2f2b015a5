// The Notifications section without a window: the application id check, the label tables, the
// application list, and the section's settings over a control document as the pane drives them.
#include <gtest/gtest.h>
#include <prefbase/settings_store.h>

#include <cstdint>
#include <functional>
#include <limits>

#include "sections/notifications/apps.h"
#include "sections/notifications/pane.h"
#include "settings/control_document.h"
#include "settings/prefs/labels.h"
#include "settings/prefs/prefs.h"
#include "settings/prefs/utility.h"
#include "settings/sections/installed_apps.h"
#include "window_test_env.h"

namespace {

using namespace settings::sections::notifications;
using settings::sections::is_valid_app_id;
// Both ends of the int64 range serve the mute cases below, where the expiry time and the present
// can lie too far apart for a plain subtraction.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// The table brackets the length limit, with 160 characters accepted and 161 refused, and pins the
// alphabet: letters, digits, dot, dash and underscore pass. The accented case is one letter in two
// UTF-8 bytes above 0x7f, so a check that let non-ASCII bytes through would fail here.
TEST(NotificationApps, AppIdCheck) {
    struct Case {
        std::string id;
        bool ok;
    } cases[] = {
        {"org.example.Chatter", true},
        {"a-b_c.9", true},
        {std::string(160, 'x'), true},
        {std::string(161, 'x'), false},
        {"", false},
        {"has space", false},
        {"has/slash", false},
        {"caf\xc3\xa9", false},
        {"semi;colon", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_app_id(c.id), c.ok) << c.id;
}

// Minutes count from midnight, so 1290 is 21 * 60 + 30 and reads "21:30". A value past the last
// minute of the day is clamped, not wrapped: 5000 gives "23:59", while 5000 modulo 1440 would be
// 680, or "11:20".
TEST(NotificationLabels, FocusTimes) {
    struct Case {
        uint32_t minute;
        const char* label;
    } cases[] = {{1439, "23:59"}, {1290, "21:30"}, {1260, "21:00"}, {420, "07:00"},
                 {0, "00:00"},    {170, "02:50"},  {5000, "23:59"}, {1200, "20:00"}};
    for (const auto& c : cases)
        EXPECT_EQ(settings::focus_time_label(c.minute), c.label) << c.minute;
}

// The label rounds the remaining time up to the next band: 3600 seconds is still "For 1 hour", and
// 3601 already reads "For 8 hours". Beyond 28800 it is "For 24 hours", however long remains. A
// cleared flag wins over a future expiry, and an expiry at or before now counts as not muted. The
// kMax and kMin pairs differ by more than int64_t can hold, so computing until - now directly
// would be signed overflow.
TEST(NotificationLabels, MuteBands) {
    struct Case {
        bool muted;
        int64_t until, now;
        const char* label;
    } cases[] = {
        {false, 100, 0, "Not muted"},     {true, 0, 0, "Not muted"},
        {true, -5, 0, "Not muted"},       {true, 3600, 0, "For 1 hour"},
        {true, 3601, 0, "For 8 hours"},   {true, 28800, 0, "For 8 hours"},
        {true, 28801, 0, "For 24 hours"}, {true, kMax, kMin, "For 24 hours"},
        {true, kMin, kMax, "Not muted"},  {true, kMax, kMax - 1, "For 1 hour"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(settings::mute_duration_label(c.muted, c.until, c.now), c.label)
            << c.until << " " << c.now;
}

// Bit 0 is Monday and bit 6 Sunday, so 5 = 1 + 4 gives "Mon, Wed" and 96 = 32 + 64 is the weekend.
// An empty mask means "Every day", yet the full mask 127 is spelled out day by day; the two are
// different labels.
TEST(NotificationLabels, Days) {
    struct Case {
        uint8_t mask;
        const char* label;
    } cases[] = {{0, "Every day"},
                 {31, "Weekdays"},
                 {96, "Weekends"},
                 {5, "Mon, Wed"},
                 {127, "Mon, Tue, Wed, Thu, Fri, Sat, Sun"}};
    // The cast makes a failure print the mask as a number, since a uint8_t is streamed as a
    // character.
    for (const auto& c : cases)
        EXPECT_EQ(settings::focus_days_label(c.mask), c.label) << int(c.mask);
}

TEST(NotificationApps, ListMerge) {
    // The prefix shows where a name came from: it is expected only for org.gone, which neither
    // list names. In that same case org.a also has a rule but keeps "Alpha" and appears once.
    auto name_of = [](std::string_view id) { return "Registry " + std::string(id); };
    struct Case {
        const char* name;
        std::vector<NotificationApp> registry, entries;
        std::vector<std::string> rules;
        std::vector<NotificationApp> want;
    } cases[] = {
        {"the registry names an id first",
         {{"org.a", "Alpha"}},
         {{"org.a", "Alpha (desktop)"}, {"org.b", "Beta"}},
         {},
         {{"org.a", "Alpha"}, {"org.b", "Beta"}}},
        {"an application with only a stored rule",
         {{"org.a", "Alpha"}},
         {},
         {"org.gone", "org.a"},
         {{"org.a", "Alpha"}, {"org.gone", "Registry org.gone"}}},
        {"equal names by id",
         {{"org.z", "Same"}, {"org.m", "Same"}},
         {{"org.a", "Same"}},
         {},
         {{"org.a", "Same"}, {"org.m", "Same"}, {"org.z", "Same"}}},
        {"byte order: upper case first",
         {{"x.1", "files"}, {"x.2", "Files"}, {"x.3", "Zed"}},
         {},
         {},
         {{"x.2", "Files"}, {"x.3", "Zed"}, {"x.1", "files"}}},
        {"invalid ids are left out", {{"bad id", "Bad"}}, {{"", "Empty"}}, {"a/b"}, {}},
    };
    // Comparing whole vectors checks the order along with the contents: by name, then by id where
    // names are equal.
    for (const auto& c : cases)
        EXPECT_EQ(merge_notification_apps(c.registry, c.entries, c.rules, name_of), c.want)
            << c.name;
}

// The section's settings over a document, as the pane seeds and the person edits it.
class NotificationSettingsModel : public window_test::WindowEnv {
  protected:
    // Sharing its name with the settings namespace is harmless: a name before :: is looked up only
    // among namespaces, types and templates, so settings::doc_bool still resolves inside the
    // fixture's tests.
    std::shared_ptr<NotificationSettings> settings() {
        return std::dynamic_pointer_cast<NotificationSettings>(
            settings::sections::notifications::notification_settings());
    }
    // A failed ASSERT returns from this helper alone, so the calling test records the failure and
    // carries on.
    static void put(crdt::Document& doc, const std::string& key, crdt::ScalarValue v) {
        ASSERT_TRUE(doc.put(crdt::ROOT, key, std::move(v)));
    }
};

TEST_F(NotificationSettingsModel, AppRulesChangeOnlyWhenFlippedAndFollowTheGlobalChoice) {
    auto s = settings();
    crdt::Document doc;
    s->seed(doc);
    for (const char* app : {"org.a", "org.b"})
        for (auto field : kAppFields) s->seed_key(doc, app_key(app, field));
    // Syncing right after seeding must find no difference between the document and the settings;
    // the zero save count below depends on it.
    s->sync(doc);
    EXPECT_EQ(settings::doc_bool(doc, crdt::ROOT, app_key("org.a", "banners")), true);
    EXPECT_EQ(settings::doc_text(doc, crdt::ROOT, app_key("org.a", "mute")), "Not muted");
    EXPECT_EQ(s->saves(), 0u) << "seeding stores nothing";

    put(doc, app_key("org.a", "banners"), false);
    s->sync(doc);
    // Loading afresh proves that the change reached the store, not just the section object.
    auto stored = settings::Prefs::load().notifications;
    EXPECT_EQ(stored.per_app["org.a"].banners, false);
    EXPECT_FALSE(stored.per_app.contains("org.b"));

    // The global choice changes; org.b's shown value stays as seeded and is not taken.
    put(doc, settings::sections::state_key_of("notifications.show_banners"), false);
    s->sync(doc);
    stored = settings::Prefs::load().notifications;
    EXPECT_FALSE(stored.show_banners);
    // The document still shows true for org.b while the global choice is now false. A save that
    // compared shown values with the global choice, instead of looking for edits, would wrongly
    // record a rule here.
    EXPECT_FALSE(stored.per_app.contains("org.b"));
    EXPECT_EQ(stored.per_app["org.a"].banners, false);
    // An empty value means the application follows the global choice, which is distinct from a
    // stored false.
    EXPECT_EQ(stored.per_app["org.a"].previews, std::nullopt);

    // A mute for 8 hours from now; choosing it again changes nothing; "Not muted" clears it.
    const int64_t before = int64_t(settings::unix_time_secs());
    put(doc, app_key("org.b", "mute"), std::string("For 8 hours"));
    s->sync(doc);
    // The expiry is computed from the clock during sync, so readings on both sides bound it
    // without assuming that no second passes; 28800 is 8 * 3600.
    const int64_t after = int64_t(settings::unix_time_secs());
    auto until = settings::Prefs::load().notifications.per_app["org.b"].muted_until;
    ASSERT_TRUE(until);
    EXPECT_GE(*until, before + 28800);
    EXPECT_LE(*until, after + 28800);
    // A repeated save would move the expiry later. The counter catches that even when both passes
    // fall within the same second.
    const auto saves = s->saves();
    put(doc, app_key("org.b", "mute"), std::string("For 8 hours"));
    s->sync(doc);
    EXPECT_EQ(s->saves(), saves);
    put(doc, app_key("org.b", "mute"), std::string("Not muted"));
    s->sync(doc);
    EXPECT_EQ(settings::Prefs::load().notifications.per_app["org.b"].muted_until, std::nullopt);
}

TEST_F(NotificationSettingsModel, FocusLabelsAndAnUnknownLabelThatIsNotSavedAgain) {
    auto s = settings();
    crdt::Document doc;
    s->seed(doc);
    using settings::sections::state_key_of;
    put(doc, state_key_of("notifications.focus.start"), std::string("07:00"));
    put(doc, state_key_of("notifications.focus.days"), std::string("Weekends"));
    s->sync(doc);
    auto stored = settings::Prefs::load().notifications;
    // "07:00" is stored as 7 * 60 = 420 minutes, and "Weekends" as the mask 96.
    EXPECT_EQ(stored.focus.start_minute, 420);
    EXPECT_EQ(stored.focus.weekdays, 96);

    // A label that names no time, from another program: shown, not stored, and not saved on
    // each later pass.
    const auto saves = s->saves();
    put(doc, "notifications.focus.end", std::string("12:34"));
    // The unrelated write gives the next pass a changed document to process, so the unknown label
    // is met again with fresh work to do.
    for (int i = 0; i < 3; ++i) {
        s->sync(doc);
        put(doc, "unrelated", int64_t(i));  // another change in the document
    }
    EXPECT_EQ(s->saves(), saves);
    EXPECT_EQ(settings::doc_text(doc, crdt::ROOT, "notifications.focus.end"), "12:34");
    // Nothing in this test sets the end validly, so 420 is the value it already had; "12:34" taken
    // literally would be 754.
    EXPECT_EQ(settings::Prefs::load().notifications.focus.end_minute, 420);
}

// Another program changes the stored section after this one read it; this one then saves a
// change of its own. Each save writes what this section changed and keeps the other program's
// change: of a global choice, a focus field, another application's rule, another field of the
// same rule, and a rule of an application the section never read.
TEST_F(NotificationSettingsModel, ASaveKeepsAnotherProgramsChangeOfOtherFields) {
    using settings::NotificationPrefs;
    using settings::sections::state_key_of;
    // These two rules exist before any section object is created. Later checks expect both values
    // to survive, alongside the newer changes.
    ASSERT_TRUE(prefbase::update_section(
        "notifications",
        {{"per_app", {{"org.a", {{"banners", false}}}, {"org.b", {{"sounds", false}}}}}}));
    struct Case {
        const char* name;
        std::function<void(nlohmann::ordered_json& stored)> other_program;
        std::string key;
        crdt::ScalarValue value;
        std::function<void(const NotificationPrefs&)> check;
    };
    // The cases share one settings file, so their changes accumulate in order. Each must edit a
    // key whose new value differs from what is already stored, or no save happens and the count
    // check fails.
    const std::vector<Case> cases{
        {"a global choice", [](auto& n) { n["show_previews"] = false; },
         state_key_of("notifications.do_not_disturb"), true,
         [](const NotificationPrefs& n) {
             EXPECT_FALSE(n.show_previews);
             EXPECT_TRUE(n.do_not_disturb);
         }},
        {"a field of the focus schedule", [](auto& n) { n["focus"]["allow_priority"] = false; },
         state_key_of("notifications.focus.start"), std::string("07:00"),
         [](const NotificationPrefs& n) {
             EXPECT_FALSE(n.focus.allow_priority);
             EXPECT_EQ(n.focus.start_minute, 420);
         }},
        {"another application's rule", [](auto& n) { n["per_app"]["org.b"]["banners"] = false; },
         app_key("org.a", "sounds"), false,
         [](const NotificationPrefs& n) {
             EXPECT_EQ(n.per_app.at("org.b").banners, false);
             EXPECT_EQ(n.per_app.at("org.b").sounds, false);
             EXPECT_EQ(n.per_app.at("org.a").sounds, false);
         }},
        {"another field of the same rule",
         [](auto& n) { n["per_app"]["org.a"]["previews"] = false; }, app_key("org.a", "badges"),
         false,
         [](const NotificationPrefs& n) {
             // An empty optional does not equal false, so this comparison also fails when the
             // other program's value has been lost.
             EXPECT_EQ(n.per_app.at("org.a").previews, false);
             EXPECT_EQ(n.per_app.at("org.a").badges, false);
             EXPECT_EQ(n.per_app.at("org.a").banners, false);
         }},
        {"a rule of an application the section never read",
         [](auto& n) {
             n["per_app"]["org.c"] = {{"priority", true}};
         },
         app_key("org.b", "priority"), true,
         [](const NotificationPrefs& n) {
             // This must stop the check when the rule is missing, because at() throws for an
             // absent key.
             ASSERT_TRUE(n.per_app.contains("org.c"));
             EXPECT_TRUE(n.per_app.at("org.c").priority);
             EXPECT_TRUE(n.per_app.at("org.b").priority);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new section and document per case keep remembered values from leaking between cases.
        // The order matters: seed and sync first, so that the section holds its view, and only
        // then let the other program write, which makes that view stale.
        auto s = settings();
        crdt::Document doc;
        s->seed(doc);
        for (const char* app : {"org.a", "org.b"})
            for (auto field : kAppFields) s->seed_key(doc, app_key(app, field));
        ASSERT_TRUE(s->sync(doc));
        auto stored = prefbase::load_section("notifications");
        c.other_program(stored);
        ASSERT_TRUE(prefbase::update_section("notifications", stored));
        const auto saves = s->saves();
        put(doc, c.key, c.value);
        ASSERT_TRUE(s->sync(doc));
        // Sync also returns true on the earlier pass, which has no edits, so its result alone
        // doesn't show that anything was written; the counter shows exactly one save.
        ASSERT_EQ(s->saves(), saves + 1);
        c.check(settings::Prefs::load().notifications);
    }
}

}  // namespace
