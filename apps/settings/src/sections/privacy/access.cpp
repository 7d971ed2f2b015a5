// Which grants of the workspace access record the overview shows, and how.

#include "sections/privacy/access.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <type_traits>
#include <variant>

#include "settings/prefs/utility.h"

namespace settings::sections::privacy {

namespace {

// Turns the workspace access record into the rows of a read-only overview. workspace_grants walks
// the workspaces and passes each capability to keep_grant, which drops what is not a grant to an
// application and asks shown_scope for the wording and kind; an empty optional at either step
// means the entry is not shown. The remaining functions word the expiry, the totals and the card
// titles. Nothing here keeps state between calls.
std::string expiry_label(const sharecaps::Expiry& e) {
    return std::visit(
        [](const auto& v) -> std::string {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, sharecaps::expiry::Never>) return "Always";
            if constexpr (std::is_same_v<V, sharecaps::expiry::AtUnix>) return "Temporary";
            if constexpr (std::is_same_v<V, sharecaps::expiry::EndOfSession>)
                return "Until log out";
            return "Once";
        },
        e);
}

// Leaves the expiry label empty for keep_grant to fill. The verb matters only for file paths;
// devices and hosts read the same whatever it is.
std::optional<ShownGrant> shown_scope(const sharecaps::Scope& scope, sharecaps::Verb verb) {
    if (auto* d = std::get_if<sharecaps::scope::Device>(&scope)) {
        if (d->name == "camera")
            return ShownGrant{"Capture video", "Camera", "", GrantKind::Camera};
        if (d->name == "microphone")
            return ShownGrant{"Capture audio", "Microphone", "", GrantKind::Microphone};
        if (d->name == "screencast")
            return ShownGrant{"Stream this workspace", "Screen sharing", "",
                              GrantKind::ScreenSharing};
        if (d->name == "remote-desktop")
            return ShownGrant{"Inject pointer & keyboard", "Remote control", "",
                              GrantKind::RemoteControl};
        // A device name not listed above is left out rather than shown under a general label.
        return std::nullopt;
    }
    if (auto* h = std::get_if<sharecaps::scope::NetHost>(&scope))
        return ShownGrant{h->host == "*" ? std::string("Any host") : h->host, "Network", "",
                          GrantKind::Network};
    if (auto* p = std::get_if<sharecaps::scope::FsPath>(&scope)) {
        using V = sharecaps::Verb;
        // Any verb other than Write or Admin is worded as read-only: "/srv/docs" with Write
        // becomes "/srv/docs  ·  read & write".
        const bool writes = verb == V::Write || verb == V::Admin;
        return ShownGrant{p->path + "  ·  " + (writes ? "read & write" : "read-only"), "Files", "",
                          GrantKind::Files};
    }
    return std::nullopt;
}

}  // namespace

// Each check returns early with nothing, so an override whose effect is not Grant, or whose
// subject is not an application, never reaches the scope wording.
std::optional<KeptGrant> keep_grant(const sharecaps::CapOverride& grant) {
    if (grant.effect != sharecaps::Effect::Grant) return std::nullopt;
    auto* subject = std::get_if<sharecaps::subject::Principal>(&grant.subject);
    if (!subject) return std::nullopt;
    auto* app = std::get_if<sharecaps::principal::App>(&subject->principal);
    if (!app) return std::nullopt;
    auto shown = shown_scope(grant.scope, grant.verb);
    if (!shown) return std::nullopt;
    shown->expiry_label = expiry_label(grant.expiry);
    return KeptGrant{app->id, std::move(*shown)};
}

std::vector<WorkspaceGrants> workspace_grants(const sharecaps::TreeView& record) {
    std::vector<WorkspaceGrants> out;
    for (const auto& ws : record.workspaces) {
        // Byte order of the application ids.
        std::map<std::string, std::vector<ShownGrant>> by_app;
        // Only a kept grant touches the map, because indexing it creates the entry; an application
        // with nothing shown gets no empty group.
        for (const auto& cap : ws.capabilities)
            if (auto kept = keep_grant(cap)) by_app[kept->app_id].push_back(std::move(kept->shown));
        if (by_app.empty()) continue;
        WorkspaceGrants w{ws.name, {}};
        // An application's grants stay in the record's order.
        for (auto& [app, grants] : by_app) w.apps.push_back(AppGrants{app, std::move(grants)});
        out.push_back(std::move(w));
    }
    return out;
}

// Counts single grants, not applications, and each noun takes its own plural: two applications
// with 2 and 1 grants in one workspace give "3 grants across 1 workspace", an empty list "0 grants
// across 0 workspaces".
std::string grants_summary(const std::vector<WorkspaceGrants>& workspaces) {
    std::size_t grants = 0;
    for (const auto& w : workspaces)
        for (const auto& a : w.apps) grants += a.grants.size();
    return fmt::format("{} grant{} across {} workspace{}", grants, grants == 1 ? "" : "s",
                       workspaces.size(), workspaces.size() == 1 ? "" : "s");
}

// Trimming only decides whether the name is blank; a name with surrounding spaces is returned with
// them.
std::string workspace_title(const std::string& name) {
    return trim_unicode(name).empty() ? std::string("Workspace") : name;
}

}  // namespace settings::sections::privacy
