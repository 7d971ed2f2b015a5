/*
 * Finds the application that serves as a given system tool and starts it. A fixed table ties each
 * tool to its own application, to known alternatives and to a desktop category, and find_tool
 * tries them in that order against the cached application scan. open_tool launches the match,
 * adding arguments only for our own VPN application.
 */
#include <appentries/cache.h>
#include <fmt/format.h>
#include <launcher/launch.h>

#include <algorithm>
#include <array>
#include <sysbridge/tool_intent.hpp>
#include <vector>

namespace sysbridge::tool_intent {

namespace {

// How each tool is recognised: our own application first, then the well-known ones that do
// the same job, then any application that says it is one by our category.
struct ToolRow {
    // Every Tool value needs a row with this key, because row() answers an unmatched value with
    // the first row.
    Tool tool;
    std::string_view id;
    std::string_view name;
    std::string_view ours;
    // In order of preference. Unused slots are empty views, which the lookup in find_tool skips.
    std::array<std::string_view, 4> others;
    std::string_view category;
};

constexpr ToolRow kTools[] = {
    {Tool::Vpn,
     "vpn",
     "Routeforge",
     "so.vyrn.routeforge",
     {"nm-connection-editor"},
     "X-Vyrn-Tool-VPN"},
    {Tool::Disks,
     "disks",
     "Disks",
     "so.vyrn.disks",
     {"org.gnome.DiskUtility", "gnome-disk-utility", "org.kde.partitionmanager", "gparted"},
     "X-Vyrn-Tool-Disks"},
    {Tool::Backups,
     "backups",
     "Backups",
     "so.vyrn.backups",
     {"org.gnome.DejaDup", "deja-dup", "org.kde.kbackup"},
     "X-Vyrn-Tool-Backups"},
    {Tool::WorkspaceAppRules,
     "workspace-app-rules",
     "Workspace application rules",
     "so.vyrn.workspace-app-rules",
     {},
     "X-Vyrn-Tool-WorkspaceAppRules"},
    {Tool::WorkspaceAccess,
     "workspace-access",
     "Workspace access",
     "so.vyrn.workspace-access",
     {},
     "X-Vyrn-Tool-WorkspaceAccess"},
    {Tool::IdentityBackup,
     "identity-backup",
     "Encrypted identity backup",
     "so.vyrn.identity-backup",
     {},
     "X-Vyrn-Tool-IdentityBackup"},
};

const ToolRow& row(Tool tool) {
    for (const auto& t : kTools)
        if (t.tool == tool) return t;
    return kTools[0];
}

// Being in the cached scan is not enough: the entry is looked up afresh by its id and must also be
// startable.
bool can_start(std::string_view desktop_id) {
    auto entry = launcher::launch::find_entry(desktop_id);
    return entry && launcher::launch::startable(*entry);
}

}  // namespace

std::string_view tool_id(Tool tool) { return row(tool).id; }
std::string_view tool_name(Tool tool) { return row(tool).name; }

std::optional<InstalledTool> find_tool(Tool tool) {
    const ToolRow& r = row(tool);
    // A local copy of the scan, which must outlive the pointers that the lambda below returns into
    // it.
    const auto entries = appentries::cache::cached_scan();
    auto installed = [&](std::string_view id) -> const appentries::cache::CachedEntry* {
        if (id.empty()) return nullptr;
        auto it =
            std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.id == id; });
        // The cheap search of the scan comes first, so can_start runs only for ids that are in it.
        return it != entries.end() && can_start(id) ? &*it : nullptr;
    };
    if (auto* e = installed(r.ours)) return InstalledTool{tool, e->id, e->name, true};
    for (std::string_view id : r.others)
        if (auto* e = installed(id)) return InstalledTool{tool, e->id, e->name, false};
    // The last resort is the first startable application in scan order that declares the category.
    // It is marked as not ours, so open_tool passes it no arguments.
    for (const auto& e : entries) {
        const bool listed =
            std::find(e.categories.begin(), e.categories.end(), r.category) != e.categories.end();
        if (listed && installed(e.id)) return InstalledTool{tool, e.id, e.name, false};
    }
    return std::nullopt;
}

std::expected<void, std::string> open_tool(const ToolRequest& request) {
    const ToolRow& r = row(request.tool);
    auto found = find_tool(request.tool);
    if (!found) return std::unexpected(fmt::format("{} is not installed on this device", r.name));
    std::vector<std::string> args;
    // These options belong to our own application. With any other one the connection and edit
    // requests are dropped, and it simply opens.
    if (request.tool == Tool::Vpn && found->ours) {
        if (request.connection) {
            // Program arguments end at the first NUL, so a name containing one would arrive cut
            // short and could mean a different connection.
            if (request.connection->empty() || request.connection->find('\0') != std::string::npos)
                return std::unexpected(
                    std::string("the VPN connection name is empty or malformed"));
            // One argument with '=', so a name starting with '-' cannot pass as an option.
            args.push_back("--connection=" + *request.connection);
        }
        if (request.edit) args.push_back("--edit");
    }
    if (auto started = launcher::launch::launch(found->desktop_id, args); !started)
        return std::unexpected(started.error().message);
    return {};
}

}  // namespace sysbridge::tool_intent
