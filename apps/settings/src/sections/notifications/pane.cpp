/*
 * Turns the notification settings into a column of cards and keeps that column in step with them.
 * The settings object owns the record; the pane holds the application list and a text summary of
 * what the last tree displayed. Each sync first brings the record up to date, then refreshes
 * application toggles that follow a global choice, and finally rebuilds the tree if the summary
 * differs. The first tree is built by the layout pass, so a sync before that has nothing to
 * replace. Controls are bound to document keys, so a changed control value alone needs no new
 * tree.
 */
#include "sections/notifications/pane.h"

#include <utility>

#include "media/notification_sound.hpp"
#include "settings/prefs/labels.h"
#include "settings/prefs/utility.h"
#include "settings/row_builders.h"
#include "vyrn_ui/widget/display.h"
#include "vyrn_ui/widget/dropdown.h"
#include "vyrn_ui/widget/toggle.h"

namespace settings::sections::notifications {

using vyrn_ui::widget::Dropdown;
using vyrn_ui::widget::Text;
using vyrn_ui::widget::Toggle;

namespace {

const AppNotificationRule& rule_of(const NotificationPrefs& n, std::string_view app_id) {
    // Static, because a reference to it is returned. The other result refers into `n.per_app`, so
    // it must not be kept past a change to that record.
    static const AppNotificationRule kNone{};
    auto it = n.per_app.find(std::string(app_id));
    return it == n.per_app.end() ? kNone : it->second;
}

std::string_view sound_availability() {
    using media::notification_sound::SoundBackend;
    switch (media::notification_sound::sound_backend()) {
        case SoundBackend::SessionSoundTheme:
            return "Available through the session sound theme";
        case SoundBackend::PipeWireSessionRoute:
            return "Available";
        case SoundBackend::Unavailable:
            break;
    }
    return "Unavailable: install libcanberra or PipeWire sound tools";
}

// Tests the same choices in the same order as delivery_label, so the badge's colour and its text
// agree; change the two together.
vyrn_ui::Color delivery_colour(const NotificationPrefs& n) {
    // The theme is kept: a reference into a temporary's palette would dangle.
    const vyrn_ui::Theme theme = vyrn_ui::Theme::dark();
    const auto& p = theme.palette();
    if (n.do_not_disturb) return p.tone_warning;
    return n.show_banners ? p.tone_positive : p.tone_neutral;
}

// A global toggle: its state key, and the id and accessible name the window finds it by.
WidgetPtr global_toggle(std::string_view id, std::string_view key, std::string_view title,
                        std::string_view description) {
    // The id and the key are separate because they can differ: Do Not Disturb has the id
    // "notifications.dnd" but edits "notifications.do_not_disturb". The control is bound to the
    // state key made from `key`.
    auto t = Toggle::new_(std::string(id), state_key_of(key));
    t->with_id(std::string(id)).with_label(std::string(title));
    return described_setting_row(title, description, std::move(t));
}

WidgetPtr focus_dropdown(std::string_view label, std::string_view key,
                         std::vector<std::string> options, std::string placeholder) {
    // Unlike the toggles, the dropdown uses its key as its id. The placeholder passed in is the
    // label of the value in the record when the tree is built.
    auto d = Dropdown::new_(std::move(options), state_key_of(key));
    d->with_id(std::string(key))
        .with_label(std::string(label))
        .with_placeholder(std::move(placeholder));
    return setting_row_with_gap(label, std::move(d));
}

}  // namespace

// The inverse of the split in the settings model, which cuts at the last dot. Any field passed
// here must therefore be free of dots.
std::string app_key(std::string_view app_id, std::string_view field) {
    return "notifications.app." + std::string(app_id) + "." + std::string(field);
}

std::string_view delivery_label(const NotificationPrefs& n) {
    if (n.do_not_disturb) return "Silenced";
    return n.show_banners ? "Active" : "Banners off";
}

std::string_view app_caption(const NotificationPrefs& n, std::string_view app_id) {
    const AppNotificationRule& rule = rule_of(n, app_id);
    // Each test uses the value in effect: the application's own, else the global one. Banners come
    // first, since previews mean nothing without them. With banners on and the rule's previews set
    // to false, the last caption is chosen even if previews are on globally. Do Not Disturb plays
    // no part here.
    if (!rule.banners.value_or(n.show_banners))
        return "Notifications go to history without a banner.";
    if (rule.previews.value_or(n.show_previews))
        return "Banners and their contents are currently allowed.";
    return "Banners are allowed with their contents hidden.";
}

// The cast succeeds because notification_settings makes exactly this type behind its base pointer.
NotificationsPane::NotificationsPane(std::shared_ptr<NotificationSettings> settings)
    : settings_(settings
                    ? std::move(settings)
                    : std::dynamic_pointer_cast<NotificationSettings>(notification_settings())) {
    // The list is taken once and then stays fixed for the life of the pane, so seeded keys,
    // captions and cards all cover the same applications in the same order.
    apps_ = collect_notification_apps(settings_->record().per_app);
}

void NotificationsPane::sync(vyrn_ui::SyncContext& ctx) {
    // This has to run first: the two steps after it read the record, and would work from old
    // values otherwise.
    crdt::Document& doc = sync_section(ctx, *settings_);
    follow_global_choices(doc);
    // Comparing the summaries spares a rebuild when, say, only the sounds toggle changed. Turning
    // on Do Not Disturb changes "Active" to "Silenced" and so does cause one.
    if (root_ && look() != built_look_) {
        replace_root(build_tree());
        structure_dirty_ = true;
        ctx.request_layout();
    }
}

void NotificationsPane::seed_family_keys(crdt::Document& doc) {
    // Every field of every listed application gets a key, so three applications give 21. A control
    // added to the cards needs its field in kAppFields, or its key is not seeded here.
    for (const auto& app : apps_)
        for (std::string_view field : kAppFields)
            settings_->seed_key(doc, app_key(app.app_id, field));
}

void NotificationsPane::follow_global_choices(crdt::Document& doc) {
    // Nothing can have changed while the revision is the same. The stored revision starts out
    // empty, which equals no number, so the first call always goes through.
    if (followed_revision_ == settings_->revision()) return;
    followed_revision_ = settings_->revision();
    const NotificationPrefs& n = settings_->record();
    for (const auto& app : apps_) {
        const AppNotificationRule& rule = rule_of(n, app.app_id);
        // Only these four fields can be unset. The priority flags and the mute have no global
        // choice to follow and are left out.
        const std::pair<std::string_view, const std::optional<bool>*> fields[] = {
            {"banners", &rule.banners},
            {"previews", &rule.previews},
            {"sounds", &rule.sounds},
            {"badges", &rule.badges}};
        for (const auto& [field, value] : fields) {
            // A set value is the application's own and stays untouched. An unset one is shown
            // again, because what it displays depends on the global choice: turning off banners
            // globally must also turn off this toggle.
            if (!value->has_value()) settings_->show_key(doc, app_key(app.app_id, field));
        }
    }
}

std::string NotificationsPane::look() const {
    const NotificationPrefs& n = settings_->record();
    // The result is only compared, never displayed: the delivery label, then one caption per
    // application, as in "Active|Banners are allowed with their contents hidden." Text added to
    // the tree that depends on the settings belongs here too, or a change to it will not trigger a
    // rebuild.
    std::string out(delivery_label(n));
    for (const auto& app : apps_) {
        out += '|';
        out += app_caption(n, app.app_id);
    }
    return out;
}

vyrn_ui::WidgetPtr NotificationsPane::build_tree() {
    const NotificationPrefs& n = settings_->record();
    // Recorded with the tree it describes, from the same record, so that the next sync compares
    // against what is really displayed.
    built_look_ = look();
    std::vector<WidgetPtr> cards;
    {
        std::vector<WidgetPtr> rows;
        rows.push_back(setting_row("Delivery", boxed_badge(delivery_label(n), delivery_colour(n))));
        rows.push_back(global_toggle("notifications.dnd", "notifications.do_not_disturb",
                                     "Do Not Disturb",
                                     "Silence all banners and sounds until you turn it off"));
        cards.push_back(boxed_card("Do Not Disturb", section_column(std::move(rows))));
    }
    {
        std::vector<WidgetPtr> rows;
        rows.push_back(global_toggle("notifications.focus.enabled", "notifications.focus.enabled",
                                     "Scheduled quiet hours",
                                     "Hold banners and sounds automatically"));
        rows.push_back(focus_dropdown("From", "notifications.focus.start", labels_of(kFocusTimes),
                                      focus_time_label(n.focus.start_minute)));
        rows.push_back(focus_dropdown("Days", "notifications.focus.days", labels_of(kFocusDays),
                                      focus_days_label(n.focus.weekdays)));
        rows.push_back(focus_dropdown("Until", "notifications.focus.end", labels_of(kFocusTimes),
                                      focus_time_label(n.focus.end_minute)));
        rows.push_back(caption_text(
            "The schedule follows local time. User-approved priority apps may still notify; an "
            "app cannot mark itself as priority."));
        cards.push_back(boxed_card("Focus schedule", section_column(std::move(rows))));
    }
    {
        std::vector<WidgetPtr> rows;
        rows.push_back(global_toggle("notifications.banners", "notifications.show_banners",
                                     "Show banners",
                                     "Pop up a banner when a notification arrives"));
        rows.push_back(global_toggle("notifications.previews", "notifications.show_previews",
                                     "Show message previews",
                                     "Reveal the message body in the banner, not just the app"));
        cards.push_back(boxed_card("Banners", section_column(std::move(rows))));
    }
    {
        std::vector<WidgetPtr> rows;
        rows.push_back(global_toggle("notifications.lock_screen",
                                     "notifications.show_on_lock_screen", "Show on lock screen",
                                     "Show only a redacted count while the session is locked"));
        // The sound backend is asked while the tree is built and is not part of the summary, so
        // this row is as recent as the last rebuild.
        rows.push_back(label_value_row("Notification sounds", sound_availability()));
        rows.push_back(global_toggle("notifications.sounds", "notifications.play_sounds",
                                     "Play sounds",
                                     "Use the current desktop sound theme and audio route"));
        rows.push_back(global_toggle(
            "notifications.badges", "notifications.show_badges", "Show notification badges",
            "Show verified application counts where the desktop shows badges"));
        cards.push_back(
            boxed_card("Lock screen & shell integration", section_column(std::move(rows))));
    }
    {
        std::vector<WidgetPtr> rows;
        // The list can be empty, and this card then explains why no application cards follow it.
        rows.push_back(caption_text(
            apps_.empty() ? "Per-application controls appear after a packaged application is "
                            "installed."
                          : "Rules use verified Vyrn, system, or Flatpak identities \u2014 never "
                            "the name an application writes into a notification."));
        cards.push_back(boxed_card("Applications", section_column(std::move(rows))));
    }
    {
        std::vector<WidgetPtr> rows;
        rows.push_back(caption_text(
            "Every app follows these choices. Do Not Disturb overrides the individual banner and "
            "sound toggles."));
        cards.push_back(boxed_card("How this applies", section_column(std::move(rows))));
    }
    // Read once, so that the mute labels of all cards in this tree are measured from the same
    // moment.
    const int64_t now = now_secs();
    for (const auto& app : apps_) {
        const AppNotificationRule& rule = rule_of(n, app.app_id);
        // Captures the loop's variables by reference, so it must not outlive this pass of the
        // loop.
        auto toggle = [&](std::string_view field, std::string_view title,
                          std::string_view description) {
            const std::string key = app_key(app.app_id, field);
            // Application controls are bound to the key itself, without state_key_of, unlike the
            // global toggles above. The key contains the application id, which also makes it
            // unique as a widget id.
            auto t = Toggle::new_(key, key);
            // The title repeats on every card, so the accessible name adds the application, as in
            // "Allow banners for Mail".
            t->with_id(key).with_label(std::string(title) + " for " + app.display_name);
            return described_setting_row(title, description, std::move(t));
        };
        std::vector<WidgetPtr> rows;
        rows.push_back(label_value_row("Verified application", app.app_id));
        rows.push_back(toggle("banners", "Allow banners",
                              "Override the global banner choice for this application"));
        rows.push_back(
            toggle("previews", "Show previews", "Allow message contents from this application"));
        rows.push_back(toggle("sounds", "Play sounds",
                              "Override the global sound choice for this application"));
        rows.push_back(toggle("badges", "Show badges",
                              "Allow verified unread counts where the desktop shows badges"));
        // This and the next toggle edit plain flags, so they show the rule's own value and do not
        // move with any global choice.
        rows.push_back(toggle("priority", "Priority during focus",
                              "Let this verified application pierce scheduled focus"));
        rows.push_back(toggle("priority_contacts", "Priority contacts",
                              "Allow this verified communications app to identify senders; only "
                              "Contacts favourites can pierce focus"));
        {
            const std::string key = app_key(app.app_id, "mute");
            auto d = Dropdown::new_(labels_of(kMuteDurations), key);
            // The placeholder describes the deadline in the record. Without one, the 0 only fills
            // the argument, and the first argument says that there is no mute.
            d->with_id(key)
                .with_label("Mute " + app.display_name)
                .with_placeholder(mute_duration_label(rule.muted_until.has_value(),
                                                      rule.muted_until.value_or(0), now));
            rows.push_back(setting_row_with_gap("Mute temporarily", std::move(d)));
        }
        // This caption is the part of the card that the summary tracks, so a change to it is what
        // replaces the tree.
        rows.push_back(caption_text(app_caption(n, app.app_id)));
        cards.push_back(boxed_card(app.display_name, section_column(std::move(rows))));
    }
    {
        std::vector<WidgetPtr> rows;
        rows.push_back(label_value_row("Source", "Favourites in Contacts"));
        rows.push_back(caption_text(
            "Contacts publishes a redacted, salted priority registry to the shell. Raw addresses "
            "are not stored there. Only communication apps you authorize above may assert a "
            "sender; the shell verifies the sender against that registry."));
        cards.push_back(boxed_card("Priority contacts", section_column(std::move(rows))));
    }
    return section_column_wide(std::move(cards));
}

void NotificationsPane::build_layout(vyrn_ui::LayoutPass& pass) {
    // Builds only when there is no tree yet; later replacements come from sync, which has the
    // current record by then.
    if (!root_) replace_root(build_tree());
    register_root_layout(pass);
}

std::optional<vyrn_ui::PreferencePaneRecord> NotificationsPane::editing_record() {
    return section_record("notifications", "Notifications", "Change notification preferences");
}

}  // namespace settings::sections::notifications
