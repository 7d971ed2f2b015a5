// The settings keys of the sections whose panes have no folder yet: Accessibility, Region &
// Formats, Notifications, the spelling options of Mouse & Keyboard and Keyboard Shortcuts.
// Each table names the section's keys, the field each one feeds and the conversion.
#include <prefbase/settings_store.h>

#include <expected>
#include <limits>
#include <nlohmann/json.hpp>
#include <prefbase/desktop_controls.hpp>
#include <prefbase/shortcuts.hpp>
#include <type_traits>

#include "settings/builtin_shortcuts.h"
#include "settings/prefs/labels.h"
#include "settings/prefs/locale.h"
#include "settings/prefs/prefs.h"
#include "settings/prefs/utility.h"
#include "settings/sections/appearance/appearance_model.h"
#include "settings/sections/section_settings.h"

namespace settings::sections {

namespace {

template <class Record>
std::shared_ptr<SectionSettings> make(Section section, std::vector<SettingKey<Record>> keys,
                                      SectionStore<Record> store) {
    return std::make_shared<SectionModel<Record>>(section, std::move(keys), std::move(store));
}

// Any writer's answer as the store's: nothing, or the error's text.
template <class T, class Error>
std::expected<void, std::string> as_status(const std::expected<T, Error>& r) {
    if (!r) {
        if constexpr (std::is_same_v<Error, std::string>)
            return std::unexpected(r.error());
        else
            return std::unexpected(r.error().message);
    }
    return {};
}

template <class V, std::size_t N>
auto label_in(const std::array<Labelled<V>, N>& table) {
    return [&table](std::string_view text) { return value_of_label(table, text); };
}

// ---- Accessibility: the "accessibility" section and the three vision comforts it shares
// with Appearance.

struct AccessibilityRecord {
    bool high_contrast = false;
    bool reduce_motion = false;
    double text_scale = 1.0;
    AccessibilityPrefs a11y;
    bool operator==(const AccessibilityRecord&) const = default;
};

std::vector<SettingKey<AccessibilityRecord>> accessibility_keys() {
    using R = AccessibilityRecord;
    std::vector<SettingKey<R>> keys;
    auto flag = [&](std::string_view key, auto field) { keys.push_back(flag_key<R>(key, field)); };
    flag(
        "a11y.high_contrast", [](auto& r) -> auto& { return r.high_contrast; });
    flag(
        "a11y.reduce_motion", [](auto& r) -> auto& { return r.reduce_motion; });
    flag(
        "a11y.large_cursor", [](auto& r) -> auto& { return r.a11y.large_cursor; });
    flag(
        "a11y.sticky_keys", [](auto& r) -> auto& { return r.a11y.sticky_keys; });
    flag(
        "a11y.slow_keys", [](auto& r) -> auto& { return r.a11y.slow_keys; });
    flag(
        "a11y.on_screen_keyboard", [](auto& r) -> auto& { return r.a11y.on_screen_keyboard; });
    flag(
        "a11y.visual_alerts", [](auto& r) -> auto& { return r.a11y.visual_alerts; });
    flag(
        "a11y.screen_reader", [](auto& r) -> auto& { return r.a11y.screen_reader; });
    flag(
        "a11y.cursor_crosshair", [](auto& r) -> auto& { return r.a11y.cursor_crosshair; });
    flag(
        "a11y.thick_text_caret", [](auto& r) -> auto& { return r.a11y.thick_text_caret; });
    flag(
        "a11y.switch_control", [](auto& r) -> auto& { return r.a11y.switch_control; });

    auto text_size = choice_key<R>(
        "a11y.text_size", [](auto& r) -> auto& { return r.text_scale; },
        appearance::text_size_label, appearance::text_size_from_label);
    text_size.take = [](R& r, std::string_view, const SettingValue& v) {
        return appearance::take_factor(r.text_scale,
                                       appearance::text_size_from_label(std::get<std::string>(v)));
    };
    keys.push_back(std::move(text_size));
    keys.push_back(choice_key<R>(
        "a11y.cursor_size", [](auto& r) -> auto& { return r.a11y.cursor_size; }, cursor_size_label,
        label_in(kCursorSizes)));
    keys.push_back(choice_key<R>(
        "a11y.color_filter", [](auto& r) -> auto& { return r.a11y.color_filter; },
        color_filter_label, label_in(kColorFilterLabels)));
    // Every text has a meaning for these three: an unknown one is no magnification, manual
    // scanning and the normal rate.
    keys.push_back(choice_key<R>(
        "a11y.magnifier", [](auto& r) -> auto& { return r.a11y.magnifier_zoom; }, magnifier_label,
        [](std::string_view t) { return std::optional(magnifier_from_label(t)); }));
    keys.push_back(choice_key<R>(
        "a11y.switch_keys", [](auto& r) -> auto& { return r.a11y.switch_key_pair; },
        switch_keys_label, label_in(kSwitchKeyLabels)));
    keys.push_back(choice_key<R>(
        "a11y.switch_scan", [](auto& r) -> auto& { return r.a11y.switch_scan_ms; },
        switch_scan_label,
        [](std::string_view t) { return std::optional(switch_scan_from_label(t)); }));
    keys.push_back(choice_key<R>(
        "a11y.reader_rate", [](auto& r) -> auto& { return r.a11y.screen_reader_rate; },
        speech_rate_label,
        [](std::string_view t) { return std::optional(speech_rate_from_label(t)); }));
    keys.push_back(choice_key<R>(
        "a11y.reader_voice", [](auto& r) -> auto& { return r.a11y.screen_reader_voice; },
        screen_reader_voice_label, label_in(kScreenReaderVoiceLabels)));
    return keys;
}

// ---- Notifications: the global choices and the focus schedule (both with the pane's state
// keys), and one rule per application ("notifications.app.<id>.<field>").

constexpr std::string_view kAppPrefix = "notifications.app.";

// The application id and the field of a per-application key.
std::optional<std::pair<std::string, std::string>> app_key_parts(std::string_view key) {
    if (!key.starts_with(kAppPrefix)) return std::nullopt;
    auto rest = key.substr(kAppPrefix.size());
    auto dot = rest.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return std::pair{std::string(rest.substr(0, dot)), std::string(rest.substr(dot + 1))};
}

// The rule's flag of a per-application boolean field, and the global choice it follows.
std::optional<bool>* rule_flag(AppNotificationRule& rule, std::string_view field) {
    if (field == "banners") return &rule.banners;
    if (field == "previews") return &rule.previews;
    if (field == "sounds") return &rule.sounds;
    if (field == "badges") return &rule.badges;
    return nullptr;
}

bool global_of(const NotificationPrefs& n, std::string_view field) {
    if (field == "banners") return n.show_banners;
    if (field == "previews") return n.show_previews;
    if (field == "sounds") return n.play_sounds;
    return n.show_badges;
}

bool* rule_bool(AppNotificationRule& rule, std::string_view field) {
    if (field == "priority") return &rule.priority;
    if (field == "priority_contacts") return &rule.priority_contacts;
    return nullptr;
}

int64_t now_secs() {
    const uint64_t now = unix_time_secs();
    return now > uint64_t(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                               : int64_t(now);
}

std::vector<SettingKey<NotificationPrefs>> notification_keys() {
    using R = NotificationPrefs;
    std::vector<SettingKey<R>> keys;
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

    keys.push_back({
        .key = std::string(kAppPrefix),
        .kind = KeyKind::Bool,
        .family = true,
        .member =
            [](std::string_view key) {
                auto parts = app_key_parts(key);
                if (!parts) return false;
                AppNotificationRule probe;
                return rule_flag(probe, parts->second) || rule_bool(probe, parts->second);
            },
        // An application without a rule of its own follows the global choice.
        .shown = [](const R& n, std::string_view key) -> SettingValue {
            auto [app, field] = *app_key_parts(key);
            auto it = n.per_app.find(app);
            AppNotificationRule rule = it == n.per_app.end() ? AppNotificationRule{} : it->second;
            if (auto* b = rule_bool(rule, field)) return *b;
            return rule_flag(rule, field)->value_or(global_of(n, field));
        },
        .take =
            [](R& n, std::string_view key, const SettingValue& v) {
                auto [app, field] = *app_key_parts(key);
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
                return parts && parts->second == "mute";
            },
        .shown = [](const R& n, std::string_view key) -> SettingValue {
            auto it = n.per_app.find(app_key_parts(key)->first);
            if (it == n.per_app.end() || !it->second.muted_until) return std::string("Not muted");
            return mute_duration_label(true, *it->second.muted_until, now_secs());
        },
        .take =
            [](R& n, std::string_view key, const SettingValue& v) {
                auto seconds = value_of_label(kMuteDurations, std::get<std::string>(v));
                if (!seconds) return Taken::Ignored;
                AppNotificationRule& rule = n.per_app[app_key_parts(key)->first];
                const int64_t now = now_secs();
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

// ---- Region & Formats: the "locale" record.

std::vector<SettingKey<Locale>> region_keys() {
    using R = Locale;
    std::vector<SettingKey<R>> keys;
    keys.push_back(choice_key<R>(
        "region.currency", [](auto& l) -> auto& { return l.currency; }, currency_code,
        parse_currency_code, true));
    auto choice = [&](std::string_view key, auto field, const auto& table) {
        using V = std::remove_cvref_t<decltype(field(std::declval<R&>()))>;
        keys.push_back(choice_key<R>(
            key, field, [&table](V v) { return label_of_value(table, v, table[0].label); },
            label_in(table), true));
    };
    choice(
        "region.date_format", [](auto& l) -> auto& { return l.date_format; }, kDateFormatLabels);
    choice(
        "region.time_format", [](auto& l) -> auto& { return l.time_format; }, kTimeFormatLabels);
    choice(
        "region.measurement", [](auto& l) -> auto& { return l.measurement; }, kMeasurementLabels);
    choice(
        "region.number_style", [](auto& l) -> auto& { return l.number_style; }, kNumberStyleLabels);
    choice(
        "region.first_day", [](auto& l) -> auto& { return l.first_day_of_week; }, kFirstDayLabels);
    return keys;
}

// ---- Mouse & Keyboard: the two spelling options of the "text_assistance" section.

struct TextAssistance {
    bool check_spelling = true;
    bool auto_correct = true;
    bool operator==(const TextAssistance&) const = default;
};

TextAssistance load_text_assistance() {
    const auto section = prefbase::load_section("text_assistance");
    auto flag = [&](const char* key) {
        auto it = section.find(key);
        return it == section.end() || !it->is_boolean() || it->get<bool>();
    };
    return {flag("check_spelling"), flag("auto_correct")};
}

// Only the options that changed are sent; the section's other keys stay as stored.
std::expected<void, std::string> save_text_assistance(const TextAssistance& stored,
                                                      const TextAssistance& next) {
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

std::vector<SettingKey<Shortcuts>> shortcut_keys() {
    std::vector<SettingKey<Shortcuts>> keys;
    keys.push_back(flag_key<Shortcuts>(
        "shortcuts.vim_mode", [](auto& s) -> auto& { return s.vim; }, true));
    for (const auto& entry : builtin_shortcuts()) {
        const uint8_t action = entry.action;
        keys.push_back({
            .key = entry.id,
            .kind = KeyKind::Text,
            .state_key = true,
            .error_flag = true,
            .shown = [action](const Shortcuts& s, std::string_view) -> SettingValue {
                auto it = s.chords.chords.find(action);
                return it == s.chords.chords.end() ? std::string() : it->second.display();
            },
            // A chord that does not parse, or one the configuration refuses (taken by another
            // action, a letter without a modifier), is put back.
            .take =
                [action](Shortcuts& s, std::string_view, const SettingValue& v) {
                    auto chord = prefbase::hardware::KeyChord::parse(std::get<std::string>(v));
                    if (!chord || !s.chords.set(action, *chord)) return Taken::Refused;
                    return Taken::Adopted;
                },
        });
    }
    return keys;
}

std::expected<void, std::string> save_shortcuts(const Shortcuts& stored, const Shortcuts& next) {
    if (!(next.chords == stored.chords)) {
        if (auto r = as_status(next.chords.save()); !r) return r;
    }
    if (next.vim != stored.vim) {
        auto controls = prefbase::hardware::DesktopControlsConfig::load();
        controls.vim_navigation = next.vim;
        return as_status(controls.save());
    }
    return {};
}

}  // namespace

std::shared_ptr<SectionSettings> accessibility_settings() {
    using R = AccessibilityRecord;
    return make<R>(Section::Accessibility, accessibility_keys(),
                   {
                       .load =
                           [] {
                               const Prefs p = Prefs::load();
                               return R{p.appearance.high_contrast, p.appearance.reduce_motion,
                                        p.appearance.text_scale, p.accessibility};
                           },
                       .save =
                           [](const R&, const R& next) {
                               return as_status(Prefs::update([&](Prefs& p) {
                                   p.appearance.high_contrast = next.high_contrast;
                                   p.appearance.reduce_motion = next.reduce_motion;
                                   p.appearance.text_scale = next.text_scale;
                                   p.accessibility = next.a11y;
                               }));
                           },
                       .failure = "failed to persist accessibility prefs",
                       .op = "accessibility_save",
                   });
}

std::shared_ptr<SectionSettings> region_settings() {
    return make<Locale>(
        Section::RegionFormats, region_keys(),
        {
            .load = load_locale,
            .save = [](const Locale&, const Locale& next) { return as_status(save_locale(next)); },
            .failure = "failed to persist region settings",
            .op = "region_save",
        });
}

std::shared_ptr<SectionSettings> notification_settings() {
    using R = NotificationPrefs;
    return make<R>(
        Section::Notifications, notification_keys(),
        {
            .load = [] { return Prefs::load().notifications; },
            .save =
                [](const R&, const R& next) {
                    return as_status(Prefs::update([&](Prefs& p) { p.notifications = next; }));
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
