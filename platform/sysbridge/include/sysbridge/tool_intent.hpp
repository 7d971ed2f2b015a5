#pragma once
// Opens the desktop's companion tools (VPN editor, disks, backups, ...).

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

// Starts the tool detached and returns at once; fails when it is not installed or
// cannot be started ("<Tool> is not installed on this device").
std::expected<void, std::string> open_tool(const ToolRequest& request);

}  // namespace sysbridge::tool_intent
