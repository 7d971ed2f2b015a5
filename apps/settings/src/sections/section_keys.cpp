// The settings keys of Notifications, the spelling options of Mouse & Keyboard and Keyboard
// Shortcuts (the other sections' are in their folders).
// Each table names the section's keys, the field each one feeds and the conversion.
#include <fmt/format.h>
#include <prefbase/settings_store.h>

#include <expected>
#include <limits>
#include <nlohmann/json.hpp>
#include <prefbase/desktop_controls.hpp>
#include <prefbase/shortcuts.hpp>
#include <type_traits>

#include "sections/appearance/model.h"
#include "sections/notifications/apps.h"
#include "settings/builtin_shortcuts.h"
#include "settings/prefs/labels.h"
#include "settings/prefs/prefs.h"
#include "settings/prefs/utility.h"
#include "settings/sections/section_settings.h"

namespace settings::sections {

namespace {

template <class Record>
std::shared_ptr<SectionSettings> make(Section section, std::vector<SettingKey<Record>> keys,
                                      SectionStore<Record> store) {
    // Callers name Record explicitly, because a store written in braces gives the compiler nothing
    // to deduce it from.
    return std::make_shared<SectionModel<Record>>(section, std::move(keys), std::move(store));
}

// ---- Notifications: the global choices and the focus schedule (both with the pane's state
// keys), and one rule per application ("notifications.app.<id>.<field>").

constexpr std::string_view kAppPrefix = "notifications.app.";

// The application id and the field of a per-application key.
std::optional<std::pair<std::string, std::string>> app_key_parts(std::string_view key) {
    if (!key.starts_with(kAppPrefix)) return std::nullopt;
    auto rest = key.substr(kAppPrefix.size());
    // The last dot is the separator, since application ids contain dots themselves:
    // "notifications.app.org.example.App.sounds" gives "org.example.App" and "sounds".
    auto dot = rest.rfind('.');
    // No dot means no field, and a dot in first place means an empty id. A trailing dot passes
    // with an empty field, which the member tests of the key families then reject.
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return std::pair{std::string(rest.substr(0, dot)), std::string(rest.substr(dot + 1))};
}

// The rule's flag of a per-application boolean field, and the global choice it follows.
std::optional<bool>* rule_flag(AppNotificationRule& rule, std::string_view field) {
    if (field == "banners") return &rule.banners;
    if (field == "previews") return &rule.previews;
    if (field == "sounds") return &rule.sounds;
    if (field == "badges") return &rule.badges;
    // Null tells the caller that the field is not one of the flags that can follow a global
    // choice.
    return nullptr;
}

// Expects a field that rule_flag knows: the last return takes whatever is left as "badges".
bool global_of(const NotificationPrefs& n, std::string_view field) {
    if (field == "banners") return n.show_banners;
    if (field == "previews") return n.show_previews;
    if (field == "sounds") return n.play_sounds;
    return n.show_badges;
}

// These flags have no global counterpart, so they are plain booleans and the rule's own value is
// final. Null means the field is not one of them.
bool* rule_bool(AppNotificationRule& rule, std::string_view field) {
    if (field == "priority") return &rule.priority;
    if (field == "priority_contacts") return &rule.priority_contacts;
    return nullptr;
}

int64_t now_secs() {
    const uint64_t now = unix_time_secs();
    // The clock is unsigned and mute times are signed. A value too large for the signed type is
    // held at its maximum instead of turning negative.
    return now > uint64_t(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                               : int64_t(now);
}

std::vector<SettingKey<NotificationPrefs>> notification_keys() {
    using R = NotificationPrefs;
    std::vector<SettingKey<R>> keys;
    // The accessors are generic lambdas, so the same one can read a const record and write to a
    // mutable one.
    auto flag = [&](std::string_view key, auto field) {
        keys.push_back(flag_key<R>(key, field, true));
    };
    flag(
        "notifications.do_not_disturb", [](auto& n) -> auto& { return n.do_not_disturb; });
    flag(
        "notifications.show_banners", [](auto& n) -> auto& { return n.show_banners; });
    flag(
        "notifications.show_previews", [](auto& n) -> auto& { return n.show_previews; });
    flag(
        "notifications.play_sounds", [](auto& n) -> auto& { return n.play_sounds; });
    flag(
        "notifications.show_on_lock_screen",
        [](auto& n) -> auto& { return n.show_on_lock_screen; });
    flag(
        "notifications.show_badges", [](auto& n) -> auto& { return n.show_badges; });
    flag(
        "notifications.focus.enabled", [](auto& n) -> auto& { return n.focus.enabled; });
    keys.push_back(choice_key<R>(
        "notifications.focus.start", [](auto& n) -> auto& { return n.focus.start_minute; },
        focus_time_label, label_in(kFocusTimes), true));
    keys.push_back(choice_key<R>(
        "notifications.focus.end", [](auto& n) -> auto& { return n.focus.end_minute; },
        focus_time_label, label_in(kFocusTimes), true));
    keys.push_back(choice_key<R>(
        "notifications.focus.days", [](auto& n) -> auto& { return n.focus.weekdays; },
        focus_days_label, label_in(kFocusDays), true));

    // Two families share this prefix, one with boolean values and one with text. Their member
    // tests must not overlap, because notification_shown takes the first family that accepts a
    // key.
    keys.push_back({
        .key = std::string(kAppPrefix),
        .kind = KeyKind::Bool,
        .family = true,
        .member =
            [](std::string_view key) {
                auto parts = app_key_parts(key);
                if (!parts) return false;
                // A throwaway rule: the lookups need one to point into, but here only whether they
                // know the field matters.
                AppNotificationRule probe;
                return rule_flag(probe, parts->second) || rule_bool(probe, parts->second);
            },
        // An application without a rule of its own follows the global choice.
        .shown = [](const R& n, std::string_view key) -> SettingValue {
            // Dereferenced without a check, here and in take, so a key must have passed the member
            // test first.
            auto [app, field] = *app_key_parts(key);
            auto it = n.per_app.find(app);
            // A copy, because the lookup functions hand out mutable pointers and the record is
            // const. An application without a rule gets a default one and the record gains no
            // entry.
            AppNotificationRule rule = it == n.per_app.end() ? AppNotificationRule{} : it->second;
            if (auto* b = rule_bool(rule, field)) return *b;
            // An unset flag takes the global value. With sounds off globally, an unset rule shows
            // false, while a rule set to true still shows true.
            return rule_flag(rule, field)->value_or(global_of(n, field));
        },
        .take =
            [](R& n, std::string_view key, const SettingValue& v) {
                auto [app, field] = *app_key_parts(key);
                // The subscript creates the rule when the application has none. The flags not
                // touched here stay unset in a new rule and go on following the global choices.
                AppNotificationRule& rule = n.per_app[app];
                if (bool* b = rule_bool(rule, field))
                    *b = std::get<bool>(v);
                else
                    *rule_flag(rule, field) = std::get<bool>(v);
                return Taken::Adopted;
            },
    });
    keys.push_back({
        .key = std::string(kAppPrefix),
        .kind = KeyKind::Text,
        .family = true,
        .member =
            [](std::string_view key) {
                auto parts = app_key_parts(key);
                // The only text field of a rule. The boolean family does not know "mute", so the
                // two families stay apart.
                return parts && parts->second == "mute";
            },
        .shown = [](const R& n, std::string_view key) -> SettingValue {
            auto it = n.per_app.find(app_key_parts(key)->first);
            // No rule and a rule without an end time read the same.
            if (it == n.per_app.end() || !it->second.muted_until) return std::string("Not muted");
            // The current time goes into the label, so what is shown can change while the stored
            // end time does not.
            return mute_duration_label(true, *it->second.muted_until, now_secs());
        },
        .take =
            [](R& n, std::string_view key, const SettingValue& v) {
                // A label that is not in the table is dropped before the record is touched, so it
                // does not leave an empty rule behind.
                auto seconds = value_of_label(kMuteDurations, std::get<std::string>(v));
                if (!seconds) return Taken::Ignored;
                AppNotificationRule& rule = n.per_app[app_key_parts(key)->first];
                const int64_t now = now_secs();
                // Zero or less ends the mute by clearing the time. Otherwise the end is an
                // absolute time: at 1000 a choice of 3600 seconds stores 4600. The comparison
                // subtracts from the maximum instead of adding to `now`, because the sum itself
                // could overflow; such a sum is stored as the maximum.
                if (*seconds <= 0)
                    rule.muted_until.reset();
                else
                    rule.muted_until = now > std::numeric_limits<int64_t>::max() - *seconds
                                           ? std::numeric_limits<int64_t>::max()
                                           : now + *seconds;
                return Taken::Adopted;
            },
    });
    return keys;
}

// ---- Mouse & Keyboard: the two spelling options of the "text_assistance" section.

struct TextAssistance {
    // Both options start on, in agreement with load_text_assistance, which reads a missing key as
    // on.
    bool check_spelling = true;
    bool auto_correct = true;
    bool operator==(const TextAssistance&) const = default;
};

TextAssistance load_text_assistance() {
    const auto section = prefbase::load_section("text_assistance");
    auto flag = [&](const char* key) {
        auto it = section.find(key);
        // Only a stored false turns an option off; a missing key or a value that is not a boolean
        // counts as true.
        return it == section.end() || !it->is_boolean() || it->get<bool>();
    };
    // Filled by position, so the order must follow the fields of TextAssistance.
    return {flag("check_spelling"), flag("auto_correct")};
}

// Only the options that changed are sent; the section's other keys stay as stored.
std::expected<void, std::string> save_text_assistance(const TextAssistance& stored,
                                                      const TextAssistance& next) {
    // Starts empty and gets a key only for an option that differs. If only auto_correct was
    // switched off, the object holds that one key.
    nlohmann::ordered_json changed = nlohmann::ordered_json::object();
    if (next.check_spelling != stored.check_spelling)
        changed["check_spelling"] = next.check_spelling;
    if (next.auto_correct != stored.auto_correct) changed["auto_correct"] = next.auto_correct;
    return as_status(prefbase::update_section("text_assistance", changed));
}

// ---- Keyboard Shortcuts: the built-in chords and the Vim switch, each in its own file.

struct Shortcuts {
    prefbase::hardware::ShortcutConfig chords;
    bool vim = false;
    bool operator==(const Shortcuts&) const = default;
};

// Why the shortcuts refuse `v` for `action`, in the person's words.
std::string chord_refusal(const Shortcuts& s, uint8_t action, const SettingValue& v) {
    const std::string& text = std::get<std::string>(v);
    // Parsed again here, as in the key's take, because only the text of the refused value is at
    // hand.
    auto chord = prefbase::hardware::KeyChord::parse(text);
    if (!chord) return fmt::format("\"{}\" is not a key combination: {}", text, chord.error());
    // Setting the chord on a copy brings back the reason for the refusal and leaves the person's
    // shortcuts as they are. It is the same call that take makes, so the reason fits the refusal.
    auto copy = s.chords;
    auto set = copy.set(action, *chord);
    // An empty text means that the chord would be accepted.
    if (set) return {};
    using prefbase::hardware::ShortcutRefusal;
    switch (set.error()) {
        case ShortcutRefusal::MissingModifier:
            return fmt::format("{} needs Ctrl, Alt or Super", chord->display());
        case ShortcutRefusal::InUse:
            // The error does not say who holds the chord, so the holder is searched for in the
            // current chords, passing over the action being edited. Its title comes from the
            // built-in list; a holder that is not listed there gets the general sentence below.
            for (const auto& [other, held] : s.chords.chords) {
                if (other == action || !(held == *chord)) continue;
                for (const auto& entry : builtin_shortcuts()) {
                    if (entry.action == other)
                        return fmt::format("{} is already the shortcut for {}", chord->display(),
                                           entry.title);
                }
            }
            return fmt::format("{} is already used by another shortcut", chord->display());
        case ShortcutRefusal::UnknownAction:
            // Leaves the switch for the general text at the end, which also covers a reason not
            // listed here.
            break;
    }
    return "this shortcut cannot be changed";
}

std::vector<SettingKey<Shortcuts>> shortcut_keys() {
    std::vector<SettingKey<Shortcuts>> keys;
    keys.push_back(flag_key<Shortcuts>(
        "shortcuts.vim_mode", [](auto& s) -> auto& { return s.vim; }, true));
    for (const auto& entry : builtin_shortcuts()) {
        // Copied out so that the lambdas below hold the number by value and do not depend on the
        // loop's entry, which is gone when they run.
        const uint8_t action = entry.action;
        keys.push_back({
            .key = entry.id,
            .kind = KeyKind::Text,
            .state_key = true,
            .error_flag = true,
            .shown = [action](const Shortcuts& s, std::string_view) -> SettingValue {
                auto it = s.chords.chords.find(action);
                // An action without a chord shows as empty text.
                return it == s.chords.chords.end() ? std::string() : it->second.display();
            },
            // A chord that does not parse, or one the configuration refuses (taken by another
            // action, a letter without a modifier), is put back.
            .take =
                [action](Shortcuts& s, std::string_view, const SettingValue& v) {
                    auto chord = prefbase::hardware::KeyChord::parse(std::get<std::string>(v));
                    // The configuration itself decides whether a chord may be used, so the rules
                    // are not repeated here. After a refusal, why_refused works out the text for
                    // the person.
                    if (!chord || !s.chords.set(action, *chord)) return Taken::Refused;
                    return Taken::Adopted;
                },
            .why_refused = [action](const Shortcuts& s, std::string_view,
                                    const SettingValue& v) { return chord_refusal(s, action, v); },
        });
    }
    return keys;
}

std::expected<void, std::string> save_shortcuts(const Shortcuts& stored, const Shortcuts& next) {
    // Each file is written only when its part changed. If saving the chords fails, the function
    // returns before the Vim switch is written.
    if (!(next.chords == stored.chords)) {
        if (auto r = as_status(next.chords.save()); !r) return r;
    }
    if (next.vim != stored.vim) {
        // The switch shares its file with other desktop controls. They are loaded afresh and only
        // this one is changed, so the others are saved back as they were just read.
        auto controls = prefbase::hardware::DesktopControlsConfig::load();
        controls.vim_navigation = next.vim;
        return as_status(controls.save());
    }
    return {};
}

}  // namespace

std::optional<SettingValue> notification_shown(const NotificationPrefs& n, std::string_view key) {
    // Built once and kept, as the keys hold no record: each call passes in the one to read from.
    static const std::vector<SettingKey<NotificationPrefs>> keys = notification_keys();
    for (const auto& k : keys) {
        // A plain key must match exactly, a family key by prefix and then by its member test, if
        // it has one. For "notifications.app.mail.mute" the boolean family shares the prefix but
        // rejects the field, and the text family takes it.
        const bool mine =
            k.family ? key.starts_with(k.key) && (!k.member || k.member(key)) : key == k.key;
        // The member test has passed at this point, which is what lets the families' shown
        // functions dereference the key's parts.
        if (mine) return k.shown(n, key);
    }
    return std::nullopt;
}

std::shared_ptr<SectionSettings> notification_settings() {
    using R = NotificationPrefs;
    return make<R>(
        Section::Notifications, notification_keys(),
        {
            .load = [] { return Prefs::load().notifications; },
            .save =
                [](const R&, const R& next) {
                    // Once anything is saved, every listed application has a rule of its own
                    // (read back with the record after the save).
                    R full = next;
                    // try_emplace leaves an existing rule as it is and adds a default one only for
                    // an application without any.
                    for (const auto& app : notifications::collect_notification_apps(full.per_app))
                        full.per_app.try_emplace(app.app_id);
                    // Unlike the region settings, the whole notifications record is replaced, not
                    // just the changed fields, which is why the stored one is not looked at. The
                    // rest of the preferences stays as the update finds it.
                    return as_status(Prefs::update([&](Prefs& p) { p.notifications = full; }));
                },
            .failure = "failed to persist notification prefs",
            .op = "notifications_save",
        });
}

std::shared_ptr<SectionSettings> text_assistance_settings() {
    using R = TextAssistance;
    return make<R>(Section::MouseKeyboard,
                   {flag_key<R>(
                        "text.check_spelling", [](auto& t) -> auto& { return t.check_spelling; }),
                    flag_key<R>(
                        "text.auto_correct", [](auto& t) -> auto& { return t.auto_correct; })},
                   {
                       .load = load_text_assistance,
                       .save = save_text_assistance,
                       .failure = "failed to persist text-assistance prefs",
                       .op = "text_assistance_save",
                   });
}

std::shared_ptr<SectionSettings> shortcut_settings() {
    return make<Shortcuts>(
        Section::KeyboardShortcuts, shortcut_keys(),
        {
            .load =
                [] {
                    // One record is put together from two files, in the order of the fields of
                    // Shortcuts. save_shortcuts takes it apart again by comparing each half with
                    // the stored one.
                    return Shortcuts{
                        prefbase::hardware::ShortcutConfig::load(),
                        prefbase::hardware::DesktopControlsConfig::load().vim_navigation};
                },
            .save = save_shortcuts,
            .failure = "failed to persist keyboard shortcuts",
            .op = "shortcuts_save",
        });
}

}  // namespace settings::sections
