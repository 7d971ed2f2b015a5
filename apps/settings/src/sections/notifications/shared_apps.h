#pragma once
// The merged application list without a copy, for the resource tree (which walks it each time).

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sections/notifications/apps.h"

namespace settings::sections::notifications {

// What collect_notification_apps gives, shared and never changed: the last merge is kept while
// its sources and the rules stand.
std::shared_ptr<const std::vector<NotificationApp>> shared_notification_apps(
    const std::map<std::string, AppNotificationRule>& rules);

}  // namespace settings::sections::notifications
