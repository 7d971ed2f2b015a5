#pragma once
// The desktop's companion tools (VPN editor, disks, backups, ...): found among the installed
// applications by a small table of desktop ids and categories, and started through the
// launcher.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace sysbridge::tool_intent {

enum class Tool { Vpn, Disks, Backups, WorkspaceAppRules, WorkspaceAccess, IdentityBackup };

// "vpn", "disks", "backups", "workspace-app-rules", "workspace-access", "identity-backup".
std::string_view tool_id(Tool tool);
// "Routeforge", "Disks", "Backups", ...
std::string_view tool_name(Tool tool);

struct ToolRequest {
    Tool tool = Tool::Disks;
    std::optional<std::string> connection;  // VPN only: the connection to show
    bool edit = false;                      // VPN only: open it for editing

    static ToolRequest vpn(std::optional<std::string> connection, bool edit) {
        return ToolRequest{Tool::Vpn, std::move(connection), edit};
    }
};

// The installed application that serves a tool.
struct InstalledTool {
    Tool tool = Tool::Disks;
    std::string desktop_id;
    // The application's own name (its entry's Name).
    std::string name;
    // Our own tool of that kind, which is told the VPN connection to show ("--connection=NAME",
    // "--edit"); another application is opened as it is.
    bool ours = false;
    friend bool operator==(const InstalledTool&, const InstalledTool&) = default;
};

// The tool among the installed applications (appentries' cached scan): the first desktop id of
// the tool's row in our table whose entry can be started (launcher::launch::startable), else
// the first entry, by id, listing the tool's category ("X-Vyrn-Tool-Disks", ...). Reads the
// application folders: call it off the UI thread.
std::optional<InstalledTool> find_tool(Tool tool);

// Finds the tool and starts it detached through the launcher, returning at once. Fails with
// "<Tool> is not installed on this device" when none is found, or with the launcher's reason.
std::expected<void, std::string> open_tool(const ToolRequest& request);

}  // namespace sysbridge::tool_intent
