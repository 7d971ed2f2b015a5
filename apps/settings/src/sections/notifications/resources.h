#pragma once
// The Notifications section's published resource (the desktop-wide toggles, the focus schedule
// and one item per application that can post notifications, "settings.notification-app:<id>")
// and the applications it reads.

#include <string>
#include <vector>

#include "sections/notifications/apps.h"
#include "settings/resources/tree.h"
#include "vyrn_actions/resource.h"

namespace settings::sections::notifications {

// The tree's entry: over the applications of collect_notification_apps with the stored rules.
// An application's "priority" and "priority-contacts" actions are privileged: an application
// must not make itself a priority app.
vyrn_actions::Resource notifications_section_resource(const resources::SectionInputs& in);
// The same over a given application list.
vyrn_actions::Resource notifications_section_resource(const resources::SectionInputs& in,
                                                      const std::vector<NotificationApp>& apps);

}  // namespace settings::sections::notifications
