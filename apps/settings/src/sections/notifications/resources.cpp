// The Notifications section: the desktop-wide toggles, the focus schedule and one item per
// application that can post notifications.
#include "sections/notifications/resources.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "sections/notifications/model.h"
#include "sections/notifications/shared_apps.h"
#include "settings/prefs/labels.h"
#include "settings/prefs/prefs.h"
#include "settings/resources/kept.h"
#include "settings/sections/section_settings.h"

namespace settings::sections::notifications {

using namespace settings::resources;
using vyrn_actions::Resource;

// Builds the notification settings resource with two layers of reuse. The entry overload hands a
// kept slot the application list, the preferences and the document revision as its key, along with
// a lambda that runs the second overload. That one builds the section's own toggles and focus
// choices, then walks the applications and takes over a child from the previous build when its
// inputs are equal. Those children sit in one process-wide map behind a mutex, replaced as a whole
// at the end of a build.
Resource notifications_section_resource(const SectionInputs& in) {
    const auto apps = shared_notification_apps(in.prefs.notifications.per_app);
    struct Key {
        // Compared by address, not by contents: this counts on shared_notification_apps returning
        // the same list while its sources stand. Holding the pointer also keeps the list alive, so
        // a new list cannot reuse the address while the key exists.
        std::shared_ptr<const std::vector<NotificationApp>> apps;
        NotificationPrefs prefs;
        DocumentRevision document;
        bool operator==(const Key&) const = default;
    };
    static KeptResource<Key> kept;
    return kept.get({apps, in.prefs.notifications, document_revision(in.document)},
                    [&] { return notifications_section_resource(in, *apps); });
}

namespace {

// What one application's item reads: its name, its own rule, the global choices an
// application without a rule follows, and the mute choice the control document holds.
struct AppItemInputs {
    std::string name;
    std::optional<AppNotificationRule> rule;
    // One changed global makes the inputs of all kept items unequal, so that build makes each
    // child anew.
    std::array<bool, 6> globals{};
    std::string mute;
    bool operator==(const AppItemInputs&) const = default;
};

using AppItems = std::unordered_map<std::string, std::pair<AppItemInputs, Resource>>;

// The items of the last build by application id: a change of one rule, or of the control
// document, builds again only the items it touches.
struct KeptAppItems {
    std::mutex mutex;
    // Starts as an empty map rather than null, so the first build can search it without a check. A
    // published map is not edited, which lets a build go on reading it after the lock is released.
    std::shared_ptr<const AppItems> items = std::make_shared<const AppItems>();
};

KeptAppItems& kept_app_items() {
    static KeptAppItems kept;
    return kept;
}

}  // namespace

Resource notifications_section_resource(const SectionInputs& in,
                                        const std::vector<NotificationApp>& apps) {
    const NotificationPrefs& n = in.prefs.notifications;
    // For an application's toggles, the key is the field under "notifications.app.<id>.".
    struct Toggle {
        std::string_view id, key, label;
        bool fallback;
        bool privileged = false;
    };
    const Toggle toggles[] = {
        {"dnd", "notifications.do_not_disturb", "Do Not Disturb", n.do_not_disturb},
        {"banners", "notifications.show_banners", "notification banners", n.show_banners},
        {"previews", "notifications.show_previews", "message previews", n.show_previews},
        {"sounds", "notifications.play_sounds", "notification sounds", n.play_sounds},
        {"lock_screen", "notifications.show_on_lock_screen", "lock-screen notifications",
         n.show_on_lock_screen},
        {"badges", "notifications.show_badges", "notification badges", n.show_badges},
        {"focus-enabled", "notifications.focus.enabled", "scheduled quiet hours", n.focus.enabled},
    };
    // Every toggle turns around what is stored (the settings document the caller loaded): an
    // application's own rule, else the global choice it follows.
    auto stored = [&](std::string_view key, bool fallback) {
        // A key with no value, or with one that is not a bool, gives the fallback.
        const auto v = notification_shown(n, key);
        const bool* b = v ? std::get_if<bool>(&*v) : nullptr;
        return b ? *b : fallback;
    };
    Resource r = bare_section_resource(Section::Notifications);
    for (const auto& t : toggles) {
        r = std::move(r).with_action(
            setting_toggle_spec(t.id, t.key, stored(t.key, t.fallback), t.label));
    }
    static const std::vector<SettingChoiceRow> focus{
        {"focus-start", "Set focus start time", "notifications.focus.start", labels_of(kFocusTimes),
         "22:00"},
        {"focus-end", "Set focus end time", "notifications.focus.end", labels_of(kFocusTimes),
         "07:00"},
        {"focus-days", "Set focus days", "notifications.focus.days", labels_of(kFocusDays),
         kFocusDays[0].label},
    };
    r = with_setting_choices(std::move(r), in.document, focus, "Choose a focus schedule value");

    // The last two rows have no desktop-wide setting behind them, so they fall back to off. The id
    // and key of priority contacts differ: a hyphen in the action, an underscore in the stored
    // field.
    const Toggle app_toggles[] = {
        {"banners", "banners", "notification banners", n.show_banners},
        {"previews", "previews", "message previews", n.show_previews},
        {"sounds", "sounds", "notification sounds", n.play_sounds},
        {"badges", "badges", "notification badges", n.show_badges},
        {"priority", "priority", "priority during focus", false, true},
        {"priority-contacts", "priority_contacts", "priority contacts during focus", false, true},
    };
    static const std::vector<std::string> kMute = labels_of(kMuteDurations);
    static const std::string kMuteChoices = join_choices(kMute);
    const size_t count = std::min(apps.size(), kMaxItems);
    r.children_mut().reserve(count);
    const std::array<bool, 6> globals{n.do_not_disturb, n.show_banners,        n.show_previews,
                                      n.play_sounds,    n.show_on_lock_screen, n.show_badges};
    std::shared_ptr<const AppItems> before;
    {
        // Held just for the pointer copy; the items are built unlocked. If two builds overlap, the
        // later one to finish replaces the other's map, which costs at most some reuse.
        std::lock_guard lock(kept_app_items().mutex);
        before = kept_app_items().items;
    }
    auto items = std::make_shared<AppItems>();
    items->reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const auto& app = apps[i];
        const std::string prefix = "notifications.app." + app.app_id + ".";
        std::string mute_key = prefix + "mute";
        const auto rule = n.per_app.find(app.app_id);
        AppItemInputs inputs{
            .name = app.display_name,
            .rule = rule == n.per_app.end() ? std::nullopt : std::optional(rule->second),
            .globals = globals,
            .mute = current_text(in.document, mute_key, "Not muted"),
        };
        // With 40 items and one changed rule, 39 are copied from here and one is built below. The
        // entry goes into the new map too, or the following build would not find it.
        if (auto kept = before->find(app.app_id);
            kept != before->end() && kept->second.first == inputs) {
            r.children_mut().push_back(kept->second.second);
            items->emplace(app.app_id, kept->second);
            continue;
        }
        Resource child("settings.notification-app:" + app.app_id, "settings.notification-app",
                       app.display_name);
        // The toggles and the mute choice, without growing the list on the way.
        child.actions_mut().reserve(std::size(app_toggles) + 1);
        for (const auto& t : app_toggles) {
            // For an app_id of "mail" the last row gives
            // "notifications.app.mail.priority_contacts".
            std::string key = prefix + std::string(t.key);
            bool current = stored(key, t.fallback);
            auto spec = setting_toggle_spec(t.id, key, current, t.label);
            if (t.privileged) spec = std::move(spec).privileged();
            child = std::move(child).with_action(std::move(spec));
        }
        child = std::move(child).with_action(setting_choice_spec(
            "mute", "Mute notifications temporarily", mute_key, kMuteChoices, kMute, inputs.mute));
        // Copied here because the map entry below takes the child itself; inputs is moved there
        // too, after its mute text was used for the choice.
        r.children_mut().push_back(child);
        items->emplace(app.app_id, std::pair(std::move(inputs), std::move(child)));
    }
    // before still holds the map it copied, so if that is the one replaced here, its items are
    // destroyed after the lock is released.
    std::lock_guard lock(kept_app_items().mutex);
    kept_app_items().items = std::move(items);
    return r;
}

}  // namespace settings::sections::notifications
