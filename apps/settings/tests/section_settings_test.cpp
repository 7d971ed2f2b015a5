// Every section's personal settings set from outside, through the window: an action of the
// published tree, applied to the window's document as the action host applies it, is saved
// whichever pane is on screen, survives the opening of a pane, and is put back when it cannot
// be saved. Default applications count: their record is default-apps.json.
#include "settings/sections/section_settings.h"

#include <gtest/gtest.h>
#include <prefbase/settings_store.h>

#include <cstring>
#include <functional>
#include <prefbase/desktop_controls.hpp>
#include <prefbase/shortcuts.hpp>

#include "safewrite/safewrite.h"
#include "safewrite/testing/held_commits.hpp"
#include "sections/appearance/model.h"
#include "sessionrules/defaults.h"
#include "settings/control_document.h"
#include "settings/prefs/locale.h"
#include "settings/prefs/prefs.h"
#include "settings/prefs/utility.h"
#include "settings/settings_action.h"
#include "vyrn_actions/executor.h"
#include "vyrn_actions/resource.h"
#include "vyrn_rt/watchdog.h"
#include "vyrn_ui/app.h"
#include "vyrn_ui/frame.h"
#include "window_test_env.h"

namespace {

using settings::Prefs;
using vyrn_ui::AccessibilityRole;
using vyrn_ui::testing::Window;

// Appearance's settings among the set's.
std::shared_ptr<settings::sections::appearance::AppearanceSettings> appearance_of(
    const settings::sections::SectionSettingsSet& set) {
    return std::dynamic_pointer_cast<settings::sections::appearance::AppearanceSettings>(
        set.find(settings::Section::Appearance));
}

// One setting of a section, set through the section's published action.
struct Case {
    const char* resource;
    const char* action;
    nlohmann::json args;
    const char* key;
    // The value the action sets under the key, and what the key holds when nothing is stored.
    settings::SettingValue set;
    settings::SettingValue unset;
    // Whether the stored setting holds what the action set.
    std::function<bool()> stored;
};

const std::vector<Case>& cases() {
    static const std::vector<Case> all{
        {"settings.section:appearance",
         "theme",
         {{"choice", "Nord"}},
         "appearance.theme",
         std::string("Nord"),
         std::string("Dark"),
         [] { return Prefs::load().appearance.theme == "Nord"; }},
        {"settings.section:accessibility",
         "sticky-keys",
         {{"value", true}},
         "a11y.sticky_keys",
         true,
         false,
         [] { return Prefs::load().accessibility.sticky_keys; }},
        {"settings.section:region_formats",
         "currency",
         {{"choice", "EUR"}},
         "region.currency",
         std::string("EUR"),
         std::string("USD"),
         [] { return settings::load_locale().currency == settings::CurrencyCode::EUR; }},
        {"settings.section:mouse_keyboard", "spell-checking", nlohmann::json::object(),
         "text.check_spelling", false, true,
         [] {
             return prefbase::load_section("text_assistance").value("check_spelling", true) ==
                    false;
         }},
        {"settings.section:notifications", "dnd", nlohmann::json::object(),
         "notifications.do_not_disturb", true, false,
         [] { return Prefs::load().notifications.do_not_disturb; }},
        {"settings.section:keyboard_shortcuts", "vim-mode", nlohmann::json::object(),
         "shortcuts.vim_mode", true, false,
         [] { return prefbase::hardware::DesktopControlsConfig::load().vim_navigation; }},
        {"settings.notification-app:web-one", "banners", nlohmann::json::object(),
         "notifications.app.web-one.banners", false, true,
         [] {
             auto n = Prefs::load().notifications;
             return n.per_app.contains("web-one") && n.per_app["web-one"].banners == false;
         }},
        {"settings.default-app:mime:text/html",
         "set-handler",
         {{"choice", "Lynxie \u2014 web-two"}},
         "default_apps.mime.text/html",
         std::string("Lynxie \u2014 web-two"),
         std::string(),
         [] {
             auto kind = sessionrules::defaults::ResourceKind::mime("text/html");
             return sessionrules::defaults::PersonalDefaults::load().lookup(*kind) == "web-two";
         }},
    };
    return all;
}

class SectionSettings : public window_test::WindowEnv {
  protected:
    void SetUp() override {
        WindowEnv::SetUp();
        write_desktop_entries();
    }
    // Encodes the action with the caller's arguments and applies it to the window's document
    // through the App's registry, as the action host does with an outside invoke.
    static void invoke(Window& w, const Case& c) {
        vyrn_ui::SyncContext ctx;
        ctx.document = &w.document();
        ctx.app = &w.app();
        auto resource = w.root().resource_by_id(ctx, c.resource);
        ASSERT_TRUE(resource) << c.resource;
        const vyrn_actions::ActionSpec* spec = resource->action(c.action);
        ASSERT_NE(spec, nullptr) << c.action;
        auto encoded = spec->encode(vyrn_actions::ActionArgs(c.args));
        ASSERT_TRUE(encoded) << c.action;
        vyrn_actions::LocalTransport transport;
        auto done = w.app().action_registry().dispatch(w.document(), *encoded, transport,
                                                       w.document().actor());
        ASSERT_TRUE(done) << done.error().display_string();
    }
    static std::optional<settings::SettingValue> value(Window& w, const Case& c) {
        if (std::holds_alternative<bool>(c.set)) {
            auto b = settings::doc_bool(w.document(), crdt::ROOT, c.key);
            return b ? std::optional<settings::SettingValue>(*b) : std::nullopt;
        }
        auto t = settings::doc_text(w.document(), crdt::ROOT, c.key);
        return t ? std::optional<settings::SettingValue>(*t) : std::nullopt;
    }
};

TEST_F(SectionSettings, ASettingSetFromOutsideIsSavedWhicheverPaneIsShown) {
    auto w = window();
    w->settle();
    ASSERT_TRUE(w->click("About", AccessibilityRole::SidebarRow));
    w->settle();
    for (const Case& c : cases()) invoke(*w, c);
    // Stored as soon as the document is settled, before any pass over the window.
    auto settled = w->root().settle_document(w->document());
    EXPECT_TRUE(settled.has_value()) << settled.error();
    for (const Case& c : cases()) EXPECT_TRUE(c.stored()) << c.key;
    w->turn();
    for (const Case& c : cases()) EXPECT_TRUE(c.stored()) << c.key;

    // A pane shown afterwards starts from what the document holds: nothing is overwritten.
    for (const char* section : {"Notifications", "Apps & Files", "Appearance"}) {
        ASSERT_TRUE(w->click(section, AccessibilityRole::SidebarRow)) << section;
        w->settle();
    }
    for (const Case& c : cases()) {
        EXPECT_TRUE(c.stored()) << c.key;
        EXPECT_EQ(value(*w, c), c.set) << c.key;
    }
    auto theme = w->find(settings::sections::appearance::kThemeKey, AccessibilityRole::ComboBox);
    ASSERT_TRUE(theme);
    EXPECT_EQ(theme->node.value, "Nord");
    // And the window took the theme that was set.
    EXPECT_EQ(w->pixel({272, 4}), vyrn_ui::Theme::named("Nord")->palette().window);
}

// The settings file cannot be replaced (a directory stands in its place, and in the place of
// the desktop controls file): the change is not kept, the document shows the stored value.
TEST_F(SectionSettings, ASettingThatCannotBeSavedIsPutBack) {
    std::filesystem::create_directories(settings_file());
    std::filesystem::create_directories(root() / "config" / "vyrn" / "desktop-controls.json");
    std::filesystem::create_directories(root() / "config" / "mimeapps.list");
    auto w = window();
    w->settle();
    for (const Case& c : cases()) {
        invoke(*w, c);
        ASSERT_EQ(value(*w, c), c.set) << "the handler applied " << c.key;
    }
    // What an outside caller is answered before it hears done: the save's error.
    auto settled = w->root().settle_document(w->document());
    ASSERT_FALSE(settled.has_value());
    EXPECT_NE(settled.error().find("settings.json"), std::string::npos) << settled.error();
    w->turn();
    for (const Case& c : cases()) {
        EXPECT_FALSE(c.stored()) << c.key;
        EXPECT_EQ(value(*w, c), c.unset) << c.key;
    }
    // The window did not take the theme that was not saved.
    w->settle();
    EXPECT_EQ(w->pixel({272, 4}), vyrn_ui::Theme::dark().palette().window);
}

// The disk fills after the saves were handed over: the committer cannot replace any file. The
// window did not wait for that; once it hears of it, every section's record and keys go back to
// what is stored, and the pane on screen says that the change was not saved and why.
TEST_F(SectionSettings, ASaveTheCommitterCannotFinishIsPutBack) {
    auto w = window();
    w->settle();
    ASSERT_TRUE(w->click("Appearance", AccessibilityRole::SidebarRow));
    w->settle();
    safewrite::set_commit_fault([](const std::filesystem::path&) { return ENOSPC; });
    for (const Case& c : cases()) invoke(*w, c);
    w->settle();
    safewrite::set_commit_fault(nullptr);
    for (const Case& c : cases()) {
        EXPECT_FALSE(c.stored()) << c.key;
        EXPECT_EQ(value(*w, c), c.unset) << c.key;
    }
    const std::string why = "Your change was not saved: could not write " +
                            settings_file().string() + ": " + std::strerror(ENOSPC) +
                            ". The stored setting is shown again.";
    EXPECT_TRUE(w->find(why, AccessibilityRole::Label)) << why;
    auto theme = w->find(settings::sections::appearance::kThemeKey, AccessibilityRole::ComboBox);
    ASSERT_TRUE(theme);
    EXPECT_EQ(theme->node.value, "Dark");
    EXPECT_EQ(w->pixel({272, 4}), vyrn_ui::Theme::dark().palette().window);

    // The next change is saved, and the line goes.
    invoke(*w, cases().front());
    w->settle();
    EXPECT_TRUE(cases().front().stored());
    EXPECT_FALSE(w->find(why, AccessibilityRole::Label));
    EXPECT_EQ(w->pixel({272, 4}), vyrn_ui::Theme::named("Nord")->palette().window);
}

// The vision comforts of Accessibility are Appearance's too: set under one section's key, the
// other section, its pane and the window follow.
TEST_F(SectionSettings, AVisionComfortSetForAccessibilityIsAppearancesToo) {
    auto w = window();
    w->settle();
    ASSERT_TRUE(w->click("Appearance", AccessibilityRole::SidebarRow));
    w->settle();
    const Case contrast{"settings.section:accessibility",
                        "high-contrast",
                        {{"value", true}},
                        "a11y.high_contrast",
                        true,
                        false,
                        [] { return Prefs::load().appearance.high_contrast; }};
    invoke(*w, contrast);
    w->turn();
    EXPECT_TRUE(contrast.stored());
    EXPECT_EQ(w->pixel({272, 4}), vyrn_ui::Theme::high_contrast().palette().window);
    w->settle();
    auto toggle =
        w->find(settings::sections::appearance::kHighContrastKey, AccessibilityRole::Toggle);
    ASSERT_TRUE(toggle);
    EXPECT_EQ(toggle->node.checked, true);

    // And back from the Appearance pane's toggle: the accessibility key shows it.
    ASSERT_TRUE(
        w->click(settings::sections::appearance::kHighContrastKey, AccessibilityRole::Toggle));
    w->settle();
    EXPECT_FALSE(contrast.stored());
    EXPECT_EQ(settings::doc_bool(w->document(), crdt::ROOT, "a11y.high_contrast"), false);
    EXPECT_EQ(w->pixel({272, 4}), vyrn_ui::Theme::dark().palette().window);
}

}  // namespace

namespace {

// The conversions of the key tables, on the root widget's set alone: a value the handler wrote
// under a key reaches its field (or, where it means nothing, changes nothing).
class SectionKeyTables : public window_test::WindowEnv {};

TEST_F(SectionKeyTables, EachKeyReachesItsField) {
    using settings::SetSetting;
    using settings::SettingValue;
    struct Row {
        const char* key;
        SettingValue value;
        std::function<bool()> stored;
    };
    const std::vector<Row> rows{
        // Shared with Appearance.
        {"a11y.text_size", std::string("Large"),
         [] { return Prefs::load().appearance.text_scale == 1.15; }},
        {"a11y.reader_rate", std::string("Very fast"),
         [] { return Prefs::load().accessibility.screen_reader_rate == 185; }},
        {"a11y.magnifier", std::string("2×"),
         [] { return Prefs::load().accessibility.magnifier_zoom == 2; }},
        {"a11y.cursor_size", std::string("Larger"),
         [] { return Prefs::load().accessibility.cursor_size == 48; }},
        // Not one of the labels (lower case): nothing changes.
        {"a11y.color_filter", std::string("grayscale"),
         [] { return Prefs::load().accessibility.color_filter == settings::ColorFilter::None; }},
        {"region.time_format", std::string("12-hour (2:05 PM)"),
         [] { return settings::load_locale().time_format == settings::TimeFormat::H12; }},
        {"region.currency", std::string("chf"),
         [] { return settings::load_locale().currency == settings::CurrencyCode::CHF; }},
        {"notifications.focus.days", std::string("Weekends"),
         [] { return Prefs::load().notifications.focus.weekdays == 96; }},
        {"notifications.focus.start", std::string("07:00"),
         [] { return Prefs::load().notifications.focus.start_minute == 420; }},
        {"notifications.app.org.example.Mail.banners", false,
         [] {
             auto n = Prefs::load().notifications;
             return n.per_app.contains("org.example.Mail") &&
                    n.per_app["org.example.Mail"].banners == false;
         }},
        {"notifications.app.org.example.Chat.mute", std::string("For 8 hours"),
         [] {
             auto n = Prefs::load().notifications;
             auto until = n.per_app["org.example.Chat"].muted_until;
             const auto now = int64_t(settings::unix_time_secs());
             return until && *until >= now + 28800 - 5 && *until <= now + 28800;
         }},
        {"text.auto_correct", false,
         [] {
             auto section = prefbase::load_section("text_assistance");
             // Only the option that changed is written.
             return section.value("auto_correct", true) == false &&
                    !section.contains("check_spelling");
         }},
        {"shortcuts.lock", std::string("Super+Alt+L"),
         [] {
             auto chords = prefbase::hardware::ShortcutConfig::load().chords;
             return chords.contains(2) && chords[2].display() == "Alt+Super+L";
         }},
    };
    settings::sections::SectionSettingsSet set;
    crdt::Document doc;
    for (const Row& r : rows) {
        ASSERT_TRUE(settings::apply_settings_action(SetSetting{r.key, r.value}, doc)) << r.key;
        set.sync(doc);
        EXPECT_TRUE(r.stored()) << r.key;
    }
    // A chord the shortcuts refuse (a letter without a modifier) is not kept: the key shows the
    // chord it held before, which is the one stored.
    ASSERT_TRUE(
        settings::apply_settings_action(SetSetting{"shortcuts.lock", std::string("L")}, doc));
    set.sync(doc);
    EXPECT_EQ(settings::doc_text(doc, crdt::ROOT, "shortcuts.lock"), "Super+Alt+L");
    EXPECT_TRUE(rows.back().stored());
    // The Appearance settings took the text size the Accessibility key set.
    EXPECT_EQ(appearance_of(set)->record().text_scale, 1.15);
}

// On the window's thread a save only hands its files to the committer. One the committer then
// loses (the disk is full) is found by the next pass, even one over an unchanged document: the
// record and the keys go back to what is stored, the error is said once, and Appearance, which
// shares the file's fields, reads them again.
TEST_F(SectionKeyTables, ASaveTheCommitterLosesIsPutBackByTheNextPass) {
    using settings::SetSetting;
    settings::sections::SectionSettingsSet set;
    crdt::Document doc;
    auto pass = [&] {
        vyrn_rt::watchdog::Turn turn;
        return set.sync(doc);
    };
    ASSERT_TRUE(pass());
    const auto a11y = set.find(settings::Section::Accessibility);
    ASSERT_TRUE(a11y);
    // The committer holds the write until the first pass is over, as a slow disk would.
    safewrite::testing::HeldCommits held(ENOSPC);
    for (const auto& [key, value] : std::vector<std::pair<const char*, settings::SettingValue>>{
             {"a11y.sticky_keys", true}, {"a11y.text_size", std::string("Large")}})
        ASSERT_TRUE(settings::apply_settings_action(SetSetting{key, value}, doc)) << key;
    const bool handed_over = pass().has_value();
    const bool shown = settings::sections::shown_bool(*a11y, "a11y.sticky_keys");
    const double scale = appearance_of(set)->record().text_scale;
    held.release();
    EXPECT_TRUE(handed_over) << "handed over: nothing is known yet";
    EXPECT_TRUE(shown);
    EXPECT_EQ(scale, 1.15);
    safewrite::wait_for_writes();
    safewrite::set_commit_fault(nullptr);

    auto lost = pass();
    ASSERT_FALSE(lost);
    EXPECT_NE(lost.error().find(std::strerror(ENOSPC)), std::string::npos) << lost.error();
    EXPECT_TRUE(a11y->last_save_failed());
    EXPECT_EQ(a11y->lost_saves(), 1u);
    EXPECT_FALSE(settings::sections::shown_bool(*a11y, "a11y.sticky_keys"));
    EXPECT_EQ(settings::doc_bool(doc, crdt::ROOT, "a11y.sticky_keys"), false);
    EXPECT_EQ(settings::doc_text(doc, crdt::ROOT, "a11y.text_size"), "Default");
    EXPECT_EQ(appearance_of(set)->record().text_scale, 1.0);
    EXPECT_FALSE(Prefs::load().accessibility.sticky_keys);
    EXPECT_TRUE(pass()) << "said once";

    // A later change is saved again.
    ASSERT_TRUE(settings::apply_settings_action(SetSetting{"a11y.sticky_keys", true}, doc));
    EXPECT_TRUE(pass());
    safewrite::wait_for_writes();
    EXPECT_TRUE(pass());
    EXPECT_FALSE(a11y->last_save_failed());
    EXPECT_TRUE(Prefs::load().accessibility.sticky_keys);
}

// A save is followed by every section reading its record again: a section whose stored record the
// save changed shows the new value under the keys the document holds (also a setting another
// program wrote into the file meanwhile), one whose record it left as it was changes nothing.
TEST_F(SectionKeyTables, AfterASaveEachSectionShowsWhatItsStoredRecordNowHolds) {
    using settings::SetSetting;
    settings::sections::SectionSettingsSet set;
    crdt::Document doc;
    auto pass = [&] {
        vyrn_rt::watchdog::Turn turn;
        return set.sync(doc);
    };
    const auto appearance = set.find(settings::Section::Appearance);
    const auto shortcuts = set.find(settings::Section::KeyboardShortcuts);
    ASSERT_TRUE(appearance && shortcuts);
    appearance->seed(doc);
    shortcuts->seed(doc);
    ASSERT_TRUE(pass());
    const auto appearance_seen = appearance->revision();
    const auto shortcuts_seen = shortcuts->revision();

    // Accessibility saves the text size Appearance shows too.
    ASSERT_TRUE(
        settings::apply_settings_action(SetSetting{"a11y.text_size", std::string("Large")}, doc));
    ASSERT_TRUE(pass());
    EXPECT_EQ(appearance_of(set)->record().text_scale, 1.15);
    EXPECT_EQ(settings::doc_text(doc, crdt::ROOT, settings::sections::appearance::kTextSizeKey),
              settings::doc_text(doc, crdt::ROOT, "a11y.text_size"));
    EXPECT_GT(appearance->revision(), appearance_seen);
    EXPECT_EQ(shortcuts->revision(), shortcuts_seen) << "its record did not change";

    // Another program's edit of the file's theme, then a save of an Accessibility setting:
    // Appearance reads the file as it now is, not the program's own last save.
    ASSERT_TRUE(prefbase::update_section("appearance", {{"theme", "Dracula"}}));
    ASSERT_TRUE(settings::apply_settings_action(SetSetting{"a11y.sticky_keys", true}, doc));
    ASSERT_TRUE(pass());
    EXPECT_EQ(appearance_of(set)->record().theme, "Dracula");
    EXPECT_EQ(settings::doc_text(doc, crdt::ROOT, settings::sections::appearance::kThemeKey),
              "Dracula");
    EXPECT_TRUE(Prefs::load().accessibility.sticky_keys);
    EXPECT_EQ(Prefs::load().appearance.theme, "Dracula");

    // Another program's change of a setting both sections show, and of one of Accessibility's
    // own, then a save of another Accessibility setting: the save keeps both.
    ASSERT_TRUE(prefbase::update_section("appearance", {{"high_contrast", true}}));
    ASSERT_TRUE(prefbase::update_section("accessibility", {{"slow_keys", true}}));
    ASSERT_TRUE(settings::apply_settings_action(SetSetting{"a11y.sticky_keys", false}, doc));
    ASSERT_TRUE(pass());
    EXPECT_TRUE(Prefs::load().appearance.high_contrast);
    EXPECT_TRUE(Prefs::load().accessibility.slow_keys);
    EXPECT_FALSE(Prefs::load().accessibility.sticky_keys);
    EXPECT_TRUE(appearance_of(set)->record().high_contrast);
    EXPECT_EQ(Prefs::load().appearance.text_scale, 1.15);
    EXPECT_EQ(Prefs::load().appearance.text_scale, 1.15);
}

}  // namespace
