/*
 * Checks the sections backed by stored settings: Region & Formats, Appearance, Notifications and
 * Keyboard Shortcuts. Preferences and an optional control document go into a section builder, and
 * the tests read the resulting actions back as ids, titles and encoded payloads. For choices, a
 * value in the control document wins over the preferences; the global notification toggles follow
 * the preferences alone. Notifications is mostly built directly, with an application list given by
 * the test, so its items do not depend on what is installed.
 */
#include <gtest/gtest.h>

#include "resources_test_util.h"
#include "sections/appearance/resources.h"
#include "sections/keyboard_shortcuts/resources.h"
#include "sections/notifications/resources.h"
#include "sections/region_formats/resources.h"
#include "settings/builtin_shortcuts.h"

using namespace resources_test;
using namespace settings::resources;

namespace {

// Goes through the general section builder, whose result starts with the "open" action. The
// document is passed as a pointer and may be null, which leaves the preferences as the source of
// values.
Resource build(Section s, const crdt::Document* doc = nullptr,
               const Prefs& prefs = default_prefs()) {
    return settings_section_resources(inputs(s, doc, prefs));
}

}  // namespace

// The Notifications list has no "open" in front because that section is built directly, with no
// applications, instead of through the helper above.
TEST(PersonalSections, ActionIdsInOrder) {
    EXPECT_EQ(action_ids(build(Section::RegionFormats)),
              (std::vector<std::string>{"open", "currency", "date", "time", "measurement", "number",
                                        "first-day"}));
    EXPECT_EQ(
        action_ids(settings::sections::notifications::notifications_section_resource(
            inputs(Section::Notifications), {})),
        (std::vector<std::string>{"dnd", "banners", "previews", "sounds", "lock_screen", "badges",
                                  "focus-enabled", "focus-start", "focus-end", "focus-days"}));
    auto shortcuts = action_ids(build(Section::KeyboardShortcuts));
    // The lines below index up to 2, so a shorter list must end the test here.
    ASSERT_GE(shortcuts.size(), 3u);
    EXPECT_EQ(shortcuts[1], "vim-mode");
    EXPECT_EQ(shortcuts[2], "search");
    // Two actions, the one at index 0 and vim-mode, come before one action for each built-in
    // shortcut, so the total is the number of entries plus two.
    EXPECT_EQ(shortcuts.size(), 2 + settings::builtin_shortcut_entries().size());
}

// One encoded payload per shape, for the program's own call without arguments and for an
// outside call with a valid argument.
TEST(PersonalSections, EncodedPayloads) {
    // The section is part of the case because the resource is built anew for each one.
    struct Case {
        Section section;
        std::string action;
        Json args;
        EncodedAction want;
    };
    // Empty arguments make a choice encode its current value, such as "USD" or "100%", while a
    // toggle encodes the opposite of its state: high contrast and vim mode are off by default, so
    // both give true. Cases with a choice show the argument going through unchanged.
    const std::vector<Case> cases{
        {Section::RegionFormats, "currency", Json::object(), set_text("region.currency", "USD")},
        {Section::RegionFormats, "date", Json::object(), set_text("region.date_format", "ISO")},
        {Section::RegionFormats, "first-day", Json{{"choice", "Sunday"}},
         set_text("region.first_day", "Sunday")},
        {Section::Appearance, "theme", Json::object(), set_text("appearance.theme", "Dark")},
        {Section::Appearance, "high_contrast", Json::object(),
         set_bool("appearance.high_contrast", true)},
        {Section::Appearance, "ui_scale", Json::object(), set_text("appearance.ui_scale", "100%")},
        {Section::KeyboardShortcuts, "vim-mode", Json::object(),
         set_bool("shortcuts.vim_mode", true)},
        {Section::KeyboardShortcuts, "next-workspace", Json{{"choice", "Super+Right"}},
         set_text("shortcuts.next_workspace", "Super+Right")},
        {Section::KeyboardShortcuts, "search", Json::object(), set_text("shortcuts.search", "")},
    };
    for (const auto& c : cases) {
        Resource r = build(c.section);
        // The reference points into the resource, which is why the resource has a name and lives
        // as long as the loop body.
        const auto& spec = action(r, c.action);
        EXPECT_EQ(own_call(spec, c.args), c.want) << c.action;
        // A missing contract is turned into an empty tag list, so it fails this comparison instead
        // of being dereferenced.
        EXPECT_EQ(spec.contract ? spec.contract->tags : std::vector<std::string>{},
                  (std::vector<std::string>{"configuration", "system-setting"}))
            << c.action;
        // Never a device-local operation: the payload goes to the settings action handler.
        EXPECT_EQ(spec.operation_type.value_or("settings.action"), "settings.action") << c.action;
    }
}

// Covers a missing argument, a choice outside the list and a value of the wrong type, then one
// accepted call that must give the same payload as a plain settings write.
TEST(PersonalSections, OutsideCallsAreCheckedAgainstTheParameters) {
    Resource region = build(Section::RegionFormats);
    const auto& currency = action(region, "currency");
    auto missing = outside_call(currency);
    ASSERT_FALSE(missing);
    // The error has to name the parameter, so that a caller can tell what was left out.
    EXPECT_NE(missing.error().display_string().find("choice"), std::string::npos)
        << missing.error().display_string();
    auto not_listed = outside_call(currency, Json{{"choice", "XYZ"}});
    ASSERT_FALSE(not_listed);
    // Here the error has to repeat the refused value.
    EXPECT_NE(not_listed.error().display_string().find("XYZ"), std::string::npos);
    auto wrong_kind = outside_call(currency, Json{{"choice", 3}});
    EXPECT_FALSE(wrong_kind);
    auto ok = outside_call(currency, Json{{"choice", "EUR"}});
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, set_text("region.currency", "EUR"));
}

// Starts with preferences alone, then adds a control document, and ends with the notification
// toggles, which do not take their state from that document.
TEST(PersonalSections, CurrentValuesComeFromTheControlDocumentElseTheSettingsDocument) {
    Prefs prefs = Prefs::defaults();
    prefs.appearance.text_scale = 1.3;
    prefs.appearance.theme = "Nord";
    {
        Resource r = build(Section::Appearance, nullptr, prefs);
        // The stored scale is a number and the action speaks in labels: 1.3 becomes "Larger".
        EXPECT_EQ(own_call(action(r, "text_size")), set_text("appearance.text_size", "Larger"));
        EXPECT_EQ(own_call(action(r, "theme")), set_text("appearance.theme", "Nord"));
        EXPECT_EQ(action(r, "theme").params.at(0).choices.size(), 12u);
    }
    crdt::Document doc;
    ASSERT_TRUE(doc.put(crdt::ROOT, "region.currency", std::string("EUR")));
    ASSERT_TRUE(doc.put(crdt::ROOT, "notifications.do_not_disturb", true));
    ASSERT_TRUE(doc.put(crdt::ROOT, "appearance.theme", std::string("Dracula")));
    EXPECT_EQ(own_call(action(build(Section::RegionFormats, &doc), "currency")),
              set_text("region.currency", "EUR"));
    // Both sources hold a theme: the preferences say Nord, the document Dracula, and the
    // document's value is encoded.
    EXPECT_EQ(own_call(action(build(Section::Appearance, &doc, prefs), "theme")),
              set_text("appearance.theme", "Dracula"));

    Resource empty = settings::sections::notifications::notifications_section_resource(
        inputs(Section::Notifications), {});
    EXPECT_EQ(action(empty, "dnd").title, "Turn on Do Not Disturb");
    EXPECT_EQ(action(empty, "banners").title, "Turn off notification banners");
    EXPECT_EQ(own_call(action(empty, "banners")), set_bool("notifications.show_banners", false));
    // A toggle turns around what is stored, never what the control document holds.
    Resource with_doc = settings::sections::notifications::notifications_section_resource(
        inputs(Section::Notifications, &doc), {});
    // The document holds true for this key, yet the title still offers to turn it on and the
    // payload is true, because the stored preference is false.
    EXPECT_EQ(action(with_doc, "dnd").title, "Turn on Do Not Disturb");
    EXPECT_EQ(own_call(action(with_doc, "dnd")), set_bool("notifications.do_not_disturb", true));
    Prefs quiet = Prefs::defaults();
    quiet.notifications.do_not_disturb = true;
    Resource stored_on = settings::sections::notifications::notifications_section_resource(
        inputs(Section::Notifications, nullptr, quiet), {});
    EXPECT_EQ(action(stored_on, "dnd").title, "Turn off Do Not Disturb");
    EXPECT_EQ(own_call(action(stored_on, "dnd")), set_bool("notifications.do_not_disturb", false));
}

// The first application has no rule of its own and shows what is inherited; the second overrides
// one global choice.
TEST(PersonalSections, NotificationApplicationItems) {
    Prefs prefs = Prefs::defaults();
    prefs.notifications.show_badges = false;
    // An application's own rule wins over the global choice it otherwise follows.
    prefs.notifications.per_app["org.chat"].banners = false;
    crdt::Document doc;
    // The key contains the application id with its dots, followed by the name of the control.
    ASSERT_TRUE(doc.put(crdt::ROOT, "notifications.app.org.mail.mute", std::string("For 8 hours")));
    Resource r = settings::sections::notifications::notifications_section_resource(
        inputs(Section::Notifications, &doc, prefs), {{"org.mail", "Mail"}, {"org.chat", "Chat"}});
    // Items keep the order in which the applications were given.
    ASSERT_EQ(child_ids(r), (std::vector<std::string>{"settings.notification-app:org.mail",
                                                      "settings.notification-app:org.chat"}));
    const Resource& mail = r.children()[0];
    EXPECT_EQ(mail.kind(), "settings.notification-app");
    EXPECT_EQ(mail.title(), "Mail");
    EXPECT_EQ(action_ids(mail),
              (std::vector<std::string>{"banners", "previews", "sounds", "badges", "priority",
                                        "priority-contacts", "mute"}));
    // Banners are on globally, so this application offers to turn them off; badges were switched
    // off globally above, so it offers to turn them on.
    EXPECT_EQ(action(mail, "banners").title, "Turn off notification banners");
    EXPECT_EQ(action(mail, "badges").title, "Turn on notification badges");
    EXPECT_EQ(action(mail, "priority").title, "Turn on priority during focus");
    EXPECT_EQ(own_call(action(mail, "priority-contacts")),
              set_bool("notifications.app.org.mail.priority_contacts", true));
    EXPECT_EQ(own_call(action(mail, "mute")),
              set_text("notifications.app.org.mail.mute", "For 8 hours"));
    // The mute choice stored for the first application must not reach the second, which falls back
    // to "Not muted".
    EXPECT_EQ(own_call(action(r.children()[1], "mute")),
              set_text("notifications.app.org.chat.mute", "Not muted"));
    // Its own rule has banners off although the global choice is on, so the toggle offers to turn
    // them on and encodes true under the application's key.
    EXPECT_EQ(action(r.children()[1], "banners").title, "Turn on notification banners");
    EXPECT_EQ(own_call(action(r.children()[1], "banners")),
              set_bool("notifications.app.org.chat.banners", true));
}

// The "shortcuts." prefix is dropped and underscores become dashes. A key without the prefix only
// has its underscores replaced, and the bare prefix leaves an empty id.
TEST(PersonalSections, ShortcutActionIds) {
    EXPECT_EQ(
        settings::sections::keyboard_shortcuts::shortcut_action_id("shortcuts.next_workspace"),
        "next-workspace");
    EXPECT_EQ(settings::sections::keyboard_shortcuts::shortcut_action_id("other_thing"),
              "other-thing");
    EXPECT_EQ(settings::sections::keyboard_shortcuts::shortcut_action_id("shortcuts."), "");
}
