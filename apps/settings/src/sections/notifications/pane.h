#pragma once
// The Notifications pane: Do Not Disturb, the focus schedule, the global delivery choices and
// one card of rules per application.
//
// A thin view of the section's settings (the "notifications" section of the settings document,
// kept in step with the window's control document by the root widget): the global controls
// edit their keys' state keys, an application's controls edit its keys directly, and the
// settings publish, take and save what the person chose. The tree is rebuilt only when what it
// shows besides the controls' values changes (the delivery badge, an application's caption).

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crdt/document.h"
#include "sections/notifications/apps.h"
#include "sections/notifications/model.h"
#include "settings/panes/section_pane.h"
#include "settings/prefs/prefs.h"
#include "settings/sections/section_settings.h"

namespace settings::sections::notifications {

// The per-application key of a field ("notifications.app.<id>.<field>").
std::string app_key(std::string_view app_id, std::string_view field);
// The fields of an application's rule that the pane shows, in order.
inline constexpr std::string_view kAppFields[] = {
    "banners", "previews", "sounds", "badges", "priority", "priority_contacts", "mute"};

// "Silenced" with Do Not Disturb on, else "Active" with banners shown, else "Banners off".
std::string_view delivery_label(const NotificationPrefs& n);
// The caption under an application's card for what it shows.
std::string_view app_caption(const NotificationPrefs& n, std::string_view app_id);

class NotificationsPane final : public panes::SectionPane {
  public:
    // Over the root widget's settings; without them, over settings of its own.
    explicit NotificationsPane(std::shared_ptr<NotificationSettings> settings = nullptr);
    static std::unique_ptr<NotificationsPane> new_(
        std::shared_ptr<NotificationSettings> settings = nullptr) {
        return std::make_unique<NotificationsPane>(std::move(settings));
    }

    const NotificationPrefs& notifications() const { return settings_->record(); }
    const std::vector<NotificationApp>& apps() const { return apps_; }

    std::string_view type_name() const override {
        return "settings::sections::notifications::NotificationsPane";
    }
    std::string_view short_type_name() const override { return "NotificationsPane"; }
    void sync(vyrn_ui::SyncContext& ctx) override;
    void build_layout(vyrn_ui::LayoutPass& pass) override;
    std::optional<vyrn_ui::PreferencePaneRecord> editing_record() override;

  protected:
    void seed_family_keys(crdt::Document& doc) override;

  private:
    vyrn_ui::WidgetPtr build_tree();
    // What the tree shows besides the controls' values.
    std::string look() const;
    // An application toggle without a value of its own shows the global choice it follows.
    void follow_global_choices(crdt::Document& doc);

    std::shared_ptr<NotificationSettings> settings_;
    std::vector<NotificationApp> apps_;
    std::string built_look_;
    std::optional<uint64_t> followed_revision_;
};

}  // namespace settings::sections::notifications
