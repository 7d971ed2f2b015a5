#pragma once
// The applications that get notification rules: the installed graphical applications, the
// machine's desktop entries and the applications that only stored rules name.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "settings/prefs/prefs.h"

namespace settings::sections::notifications {

struct NotificationApp {
    std::string app_id;
    std::string display_name;
    friend bool operator==(const NotificationApp&, const NotificationApp&) = default;
};

// The first source to name an id wins, in this order: the registry's applications, the desktop
// entries, the ids of stored rules (named by `name_of`). Invalid ids are left out. Sorted by
// name, then id, byte by byte.
std::vector<NotificationApp> merge_notification_apps(
    const std::vector<NotificationApp>& registry, const std::vector<NotificationApp>& entries,
    const std::vector<std::string>& rule_ids,
    const std::function<std::string(std::string_view)>& name_of);

// Over the launcher registry, the desktop-entry cache and the given rules.
std::vector<NotificationApp> collect_notification_apps(
    const std::map<std::string, AppNotificationRule>& rules);

}  // namespace settings::sections::notifications
