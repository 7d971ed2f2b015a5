#pragma once
// What the personal setting sections (Region & Formats, Notifications, Appearance, Keyboard
// Shortcuts) read besides the documents.

#include <string>
#include <string_view>
#include <vector>

namespace settings::resources {

// An application that can post notifications.
struct NotificationApp {
    std::string app_id;
    std::string display_name;
    friend bool operator==(const NotificationApp&, const NotificationApp&) = default;
};

// The installed graphical applications from the launcher registry (packages and desktop
// entries), one per application id, sorted stably by display name then id (bytes). An
// unreadable registry or manifest contributes nothing.
std::vector<NotificationApp> collect_notification_apps();

// "shortcuts.next_workspace" -> "next-workspace"; an id without "shortcuts." keeps it whole.
std::string shortcut_action_id(std::string_view entry_id);

}  // namespace settings::resources

#include "settings/resources/tree.h"

namespace settings::resources {
// The Notifications resource over a given application list (the section builder passes
// collect_notification_apps()).
vyrn_actions::Resource notifications_section_resource(const SectionInputs& in,
                                                      const std::vector<NotificationApp>& apps);
}  // namespace settings::resources
