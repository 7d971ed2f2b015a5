#include "settings/sections/notifications/apps.h"

#include <algorithm>
#include <set>

#include "appentries/cache.h"
#include "launcher/registry.h"
#include "settings/sections/installed_apps.h"

namespace settings::sections::notifications {

std::vector<NotificationApp> merge_notification_apps(
    const std::vector<NotificationApp>& registry, const std::vector<NotificationApp>& entries,
    const std::vector<std::string>& rule_ids,
    const std::function<std::string(std::string_view)>& name_of) {
    std::vector<NotificationApp> out;
    std::set<std::string, std::less<>> seen;
    auto add = [&](const std::string& id, auto&& name) {
        if (!is_valid_app_id(id) || seen.contains(id)) return;
        seen.insert(id);
        out.push_back({id, std::string(name())});
    };
    for (const auto& a : registry) add(a.app_id, [&] { return a.display_name; });
    for (const auto& a : entries) add(a.app_id, [&] { return a.display_name; });
    for (const auto& id : rule_ids) add(id, [&] { return name_of(id); });
    std::stable_sort(out.begin(), out.end(),
                     [](const NotificationApp& a, const NotificationApp& b) {
                         if (a.display_name != b.display_name)
                             return a.display_name < b.display_name;
                         return a.app_id < b.app_id;
                     });
    return out;
}

std::vector<NotificationApp> collect_notification_apps(
    const std::map<std::string, AppNotificationRule>& rules) {
    std::vector<NotificationApp> registry;
    for (auto& app : installed_gui_apps()) registry.push_back({app.id, app.name});
    std::vector<NotificationApp> entries;
    for (auto& e : appentries::cache::cached_scan())
        entries.push_back({e.app_id && !e.app_id->empty() ? *e.app_id : e.id, e.name});
    std::vector<std::string> rule_ids;
    for (const auto& [id, rule] : rules) rule_ids.push_back(id);
    return merge_notification_apps(registry, entries, rule_ids,
                                   launcher::registry::display_name_for_package_id);
}

}  // namespace settings::sections::notifications
