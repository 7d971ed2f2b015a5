// The Notifications section's settings: the global choices and the focus schedule (both with
// the pane's state keys), and one rule per application ("notifications.app.<id>.<field>").
#include "sections/notifications/model.h"

#include <limits>
#include <utility>

#include "sections/notifications/apps.h"
#include "settings/prefs/labels.h"
#include "settings/prefs/utility.h"

namespace settings::sections::notifications {

namespace {

constexpr std::string_view kAppPrefix = "notifications.app.";

// The application id and the field of a per-application key.
std::optional<std::pair<std::string, std::string>> app_key_parts(std::string_view key) {
    if (!key.starts_with(kAppPrefix)) return std::nullopt;
    auto rest = key.substr(kAppPrefix.size());
    // Application ids contain dots themselves, so the split is at the last one:
    // "notifications.app.org.example.Mail.banners" gives "org.example.Mail" and "banners". This
    // works only while no field name contains a dot. An empty id is refused here; an empty or
    // unknown field is left for the callers to refuse.
    auto dot = rest.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return std::pair{std::string(rest.substr(0, dot)), std::string(rest.substr(dot + 1))};
}

// The rule's flag of a per-application boolean field, and the global choice it follows.
std::optional<bool>* rule_flag(AppNotificationRule& rule, std::string_view field) {
    // The result points into `rule` and lives no longer than it does. Null means the field is not
    // one of the four that can follow a global choice.
    if (field == "banners") return &rule.banners;
    if (field == "previews") return &rule.previews;
    if (field == "sounds") return &rule.sounds;
    if (field == "badges") return &rule.badges;
    return nullptr;
}

// Any name other than the first three yields the badges choice, so call this only with a field
// that rule_flag accepts.
bool global_of(const NotificationPrefs& n, std::string_view field) {
    if (field == "banners") return n.show_banners;
    if (field == "previews") return n.show_previews;
    if (field == "sounds") return n.play_sounds;
    return n.show_badges;
}

// These two are plain flags without an unset state, so there is no global choice for them to fall
// back on.
bool* rule_bool(AppNotificationRule& rule, std::string_view field) {
    if (field == "priority") return &rule.priority;
    if (field == "priority_contacts") return &rule.priority_contacts;
    return nullptr;
}

// The fields of an application's rule that changed from `before` to `now`.
void put_changed_rule(AppNotificationRule& rule, const AppNotificationRule& before,
                      const AppNotificationRule& now) {
    using A = AppNotificationRule;
    // A save carries over only the fields named here, so a new field of the rule has to join this
    // list to be stored.
    put_changed_fields(rule, before, now, &A::banners, &A::sounds, &A::badges, &A::previews,
                       &A::lock_screen, &A::cross_device, &A::priority, &A::priority_contacts,
                       &A::muted_until);
}

std::vector<SettingKey<NotificationPrefs>> notification_keys() {
    using R = NotificationPrefs;
    std::vector<SettingKey<R>> keys;
    // The accessors are generic lambdas, so one function serves both for reading a const record
    // and for writing a mutable one.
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
    // The record holds a number while the key shows and takes a label. The pane's dropdowns list
    // their options from the same tables, so what a person picks can be turned back into its
    // number.
    keys.push_back(choice_key<R>(
        "notifications.focus.start", [](auto& n) -> auto& { return n.focus.start_minute; },
        focus_time_label, label_in(kFocusTimes), true));
    keys.push_back(choice_key<R>(
        "notifications.focus.end", [](auto& n) -> auto& { return n.focus.end_minute; },
        focus_time_label, label_in(kFocusTimes), true));
    keys.push_back(choice_key<R>(
        "notifications.focus.days", [](auto& n) -> auto& { return n.focus.weekdays; },
        focus_days_label, label_in(kFocusDays), true));

    // Two families share this prefix, one of booleans and one of text. Their `member` tests must
    // stay disjoint, because a lookup by key takes the first family that claims it.
    keys.push_back({
        .key = std::string(kAppPrefix),
        .kind = KeyKind::Bool,
        .family = true,
        .member =
            [](std::string_view key) {
                auto parts = app_key_parts(key);
                if (!parts) return false;
                // The probe's values do not matter; it only gives the two helpers something to
                // point into while they test the field name. A field such as "lock_screen" is in
                // the rule but has no key, so it is refused.
                AppNotificationRule probe;
                return rule_flag(probe, parts->second) || rule_bool(probe, parts->second);
            },
        // An application without a rule of its own follows the global choice.
        .shown = [](const R& n, std::string_view key) -> SettingValue {
            // Dereferencing without a check relies on `member` having accepted the key first. The
            // same holds for rule_flag below, which is non-null once rule_bool has declined the
            // field.
            auto [app, field] = *app_key_parts(key);
            auto it = n.per_app.find(app);
            // A copy, because the helpers hand out mutable pointers and `n` is const. With no
            // stored rule and banners off globally, "banners" comes out as false.
            AppNotificationRule rule = it == n.per_app.end() ? AppNotificationRule{} : it->second;
            if (auto* b = rule_bool(rule, field)) return *b;
            return rule_flag(rule, field)->value_or(global_of(n, field));
        },
        .take =
            [](R& n, std::string_view key, const SettingValue& v) {
                auto [app, field] = *app_key_parts(key);
                // The first edit creates the application's rule. The value is stored even when it
                // equals the global choice, and from then on that field no longer follows it.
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
                // An unknown label leaves before `per_app` is indexed, so it does not leave an
                // empty rule behind.
                if (!seconds) return Taken::Ignored;
                AppNotificationRule& rule = n.per_app[app_key_parts(key)->first];
                const int64_t now = now_secs();
                // The rule stores a deadline, not a duration: at 1000, a choice of 3600 seconds
                // gives 4600. Zero or less clears the mute. The limit is tested by subtraction,
                // since adding first could overflow; a sum that would not fit becomes the largest
                // value.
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

}  // namespace

int64_t now_secs() {
    // The clock is unsigned. Without the clamp, a value above the signed range would turn negative
    // and make deadlines look far in the future.
    const uint64_t now = unix_time_secs();
    return now > uint64_t(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                               : int64_t(now);
}

std::optional<SettingValue> notification_shown(const NotificationPrefs& n, std::string_view key) {
    // Built on the first call and reused after that; the table holds only accessors, so it suits
    // every record passed in.
    static const std::vector<SettingKey<NotificationPrefs>> keys = notification_keys();
    for (const auto& k : keys) {
        // For an application's "mute" key the first family matches by prefix but its `member` says
        // no, so the loop goes on to the text family.
        const bool mine =
            k.family ? key.starts_with(k.key) && (!k.member || k.member(key)) : key == k.key;
        if (mine) return k.shown(n, key);
    }
    return std::nullopt;
}

std::shared_ptr<SectionSettings> notification_settings() {
    using R = NotificationPrefs;
    return std::make_shared<NotificationSettings>(
        Section::Notifications, notification_keys(),
        SectionStore<R>{
            .load = [] { return Prefs::load_shared()->notifications; },
            .save =
                [](const R& stored, const R& next) {
                    // Listed before the file is held: the list reads the machine's entries.
                    const auto apps = collect_notification_apps(next.per_app);
                    // `stored` and `next` are compared field by field and the differences go into
                    // the record the update hands over, so that fields the person left alone are
                    // not overwritten from this window's older copy.
                    return as_status(Prefs::update([&](Prefs& p) {
                        put_changed_record(p.notifications, stored, next, [&](R& n) {
                            put_changed_fields(n, stored, next, &R::do_not_disturb,
                                               &R::show_banners, &R::show_previews, &R::play_sounds,
                                               &R::show_on_lock_screen, &R::show_badges);
                            using F = FocusSchedule;
                            // The schedule is merged by its own fields, so a new start time does
                            // not carry the old end time along. `allow_priority` is saved here
                            // although it has no key in the table above.
                            put_changed_fields(n.focus, stored.focus, next.focus, &F::enabled,
                                               &F::start_minute, &F::end_minute, &F::weekdays,
                                               &F::allow_priority);
                            put_changed_entries(n.per_app, stored.per_app, next.per_app,
                                                put_changed_rule);
                        });
                        // Once anything is saved, every listed application has a rule of its
                        // own (read back with the record after the save); a rule the file
                        // holds stays as it is.
                        for (const auto& app : apps)
                            p.notifications.per_app.try_emplace(app.app_id);
                    }));
                },
            .failure = "failed to persist notification prefs",
            .op = "notifications_save",
        });
}

}  // namespace settings::sections::notifications
