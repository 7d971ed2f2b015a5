#pragma once
// The workspace access overview: which extra access applications hold in each workspace, as
// the workspace access record lists it. Only grants to applications of device, network and
// file access are shown; everything else in the record stays out of this overview.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sharecaps/sharecaps.hpp"

namespace settings::sections::privacy {

// What a grant gives: 0 files, 1 camera, 2 microphone, 3 screen sharing, 4 remote control,
// 5 network.
enum class GrantKind : std::uint8_t {
    Files = 0,
    Camera = 1,
    Microphone = 2,
    ScreenSharing = 3,
    RemoteControl = 4,
    Network = 5
};

struct ShownGrant {
    std::string detail;
    std::string label;
    std::string expiry_label;
    GrantKind kind = GrantKind::Files;
    bool operator==(const ShownGrant&) const = default;
};

struct AppGrants {
    std::string app_id;
    std::vector<ShownGrant> grants;
    bool operator==(const AppGrants&) const = default;
};

struct WorkspaceGrants {
    std::string name;
    std::vector<AppGrants> apps;
    bool operator==(const WorkspaceGrants&) const = default;
};

// The grant as shown and the application it was given to; nothing for one this overview
// leaves out.
struct KeptGrant {
    std::string app_id;
    ShownGrant shown;
};
std::optional<KeptGrant> keep_grant(const sharecaps::CapOverride& grant);

// Per workspace in file order, its applications in byte order of their ids, each one's
// grants ordered by access name, then detail. Workspaces with nothing shown are left out.
std::vector<WorkspaceGrants> workspace_grants(const sharecaps::TreeView& record);

// "3 grants across 1 workspace".
std::string grants_summary(const std::vector<WorkspaceGrants>& workspaces);
// The card title of a workspace: its name as stored, or "Workspace" when it is blank.
std::string workspace_title(const std::string& name);

}  // namespace settings::sections::privacy
