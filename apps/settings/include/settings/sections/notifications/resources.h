#pragma once
// The Notifications section's published resource (the desktop-wide toggles, the focus schedule
// and one item per application that can post notifications, "settings.notification-app:<id>")
// and the applications it reads.

#include <string>
#include <vector>

#include "settings/resources/tree.h"
#include "vyrn_actions/resource.h"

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

// The tree's entry: over collect_notification_apps().
vyrn_actions::Resource notifications_section_resource(const SectionInputs& in);
// The same over a given application list.
vyrn_actions::Resource notifications_section_resource(const SectionInputs& in,
                                                      const std::vector<NotificationApp>& apps);

}  // namespace settings::resources
