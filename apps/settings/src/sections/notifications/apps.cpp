/*
 * Builds the list of applications that can have notification rules, merging three sources into one
 * list without duplicate ids and sorting it for display. shared_notification_apps gathers the
 * sources, hands them to the merge and keeps the result in function statics, so equal inputs get
 * the same list back; the mutex guards that kept merge. collect_notification_apps returns a copy
 * of the shared list, which its caller may change freely.
 */
#include "sections/notifications/apps.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "appentries/cache.h"
#include "launcher/registry.h"
#include "settings/sections/installed_apps.h"
#include "shared_apps.h"

namespace settings::sections::notifications {

std::vector<NotificationApp> merge_notification_apps(
    const std::vector<NotificationApp>& registry, const std::vector<NotificationApp>& entries,
    const std::vector<std::string>& rule_ids,
    const std::function<std::string(std::string_view)>& name_of) {
    std::vector<NotificationApp> out;
    std::set<std::string, std::less<>> seen;
    // The name comes as a callable, so it is looked up only for an id that is kept: a rule id the
    // registry already named does not reach `name_of`.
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
                         // Ids are unique in `out`, so this settles the order of two applications
                         // with the same name.
                         return a.app_id < b.app_id;
                     });
    return out;
}

std::vector<NotificationApp> collect_notification_apps(
    const std::map<std::string, AppNotificationRule>& rules) {
    return *shared_notification_apps(rules);
}

std::shared_ptr<const std::vector<NotificationApp>> shared_notification_apps(
    const std::map<std::string, AppNotificationRule>& rules) {
    // The installed applications' part, kept until they change; the rules are merged each
    // time (they are few).
    struct Sources {
        std::vector<NotificationApp> registry;
        std::vector<NotificationApp> entries;
    };
    static PerInstalledApps<Sources> kept;
    auto sources = kept.get([](const std::vector<InstalledApp>& installed) {
        Sources s;
        for (const auto& app : installed) s.registry.push_back({app.id, app.name});
        for (const auto& e : appentries::cache::applications()->summary)
            s.entries.push_back({e.app_id && !e.app_id->empty() ? *e.app_id : e.id, e.name});
        return s;
    });
    std::vector<std::string> rule_ids;
    // A map iterates in key order, so equal sets of ids give equal vectors, and a flag changed
    // inside a rule does not force a new merge.
    for (const auto& [id, rule] : rules) rule_ids.push_back(id);
    // The last merge is kept too: the tree asks again for the same rules.
    static std::mutex mutex;
    static std::shared_ptr<const Sources> merged_sources;
    static std::vector<std::string> merged_rules;
    static std::shared_ptr<const std::vector<NotificationApp>> merged;
    std::lock_guard lock(mutex);
    // Sources are compared by pointer. `merged_sources` keeps the old object alive, so a newer one
    // cannot turn up at the same address and pass for it.
    if (!merged || sources != merged_sources || rule_ids != merged_rules) {
        merged = std::make_shared<const std::vector<NotificationApp>>(
            merge_notification_apps(sources->registry, sources->entries, rule_ids,
                                    launcher::registry::display_name_for_package_id));
        merged_sources = std::move(sources);
        merged_rules = std::move(rule_ids);
    }
    return merged;
}

}  // namespace settings::sections::notifications
