// The workspaces this device knows, for the Devices & Sync section.
#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "basedirs/basedirs.h"
#include "records/records.h"
#include "safewrite/read.h"
#include "sections/devices_sync/resources.h"
#include "vyrn_relay_protocol/metrics.h"
#include "vyrn_rt/watchdog.h"

namespace settings::sections::devices_sync {

// With no config directory the result is the bare relative name, which the system resolves against
// the process's working directory.
std::filesystem::path local_workspaces_file() {
    const auto dir = basedirs::config_dir();
    return dir ? *dir / "vyrn" / "state.json" : std::filesystem::path("state.json");
}

// File entries are collected first and config bindings only fill in ids that are still absent, so
// a name from the state file wins over a generated one. A missing or malformed file leaves the
// list to the bindings alone.
std::vector<LocalWorkspace> load_local_workspaces(
    const vyrn_relay_protocol::config::RelayConfig& config) {
    vyrn_rt::ServiceCall marker("files", "workspaces");
    std::vector<LocalWorkspace> out;
    const std::filesystem::path path = local_workspaces_file();
    if (auto text = safewrite::read_file(path)) {
        // Text that does not parse becomes a JSON null, which fails the object test below instead
        // of throwing.
        const auto doc = records::parse_value<nlohmann::json>(*text).value_or(nullptr);
        if (doc.is_object()) {
            auto ws = doc.find("workspaces");
            if (ws != doc.end() && ws->is_array()) {
                for (const auto& e : *ws) {
                    if (!e.is_object()) continue;
                    std::optional<std::uint64_t> id;
                    // A room that yields a workspace id takes precedence. With an undecodable room
                    // and "id": 7, the entry still gets 7 from the next step.
                    if (auto room = e.find("room"); room != e.end() && room->is_string())
                        if (auto w =
                                vyrn_relay_protocol::room_workspace_id(room->get<std::string>()))
                            id = *w;
                    if (!id)
                        if (auto n = e.find("id"); n != e.end() && n->is_number_unsigned())
                            id = n->get<std::uint64_t>();
                    if (!id) continue;
                    auto name = e.find("name");
                    out.push_back({*id, name != e.end() && name->is_string()
                                            ? name->get<std::string>()
                                            : "Workspace"});
                }
            }
        }
    }
    for (const auto& binding : config.workspaces) {
        const bool known = std::any_of(out.begin(), out.end(), [&](const LocalWorkspace& w) {
            return w.id == binding.workspace_id;
        });
        // A binding for workspace 42 that the file did not list appears as "Workspace 42".
        if (!known)
            out.push_back(
                {binding.workspace_id, "Workspace " + std::to_string(binding.workspace_id)});
    }
    // Names compare as plain strings, so "Workspace 10" sorts before "Workspace 9"; the id orders
    // entries with equal names.
    std::stable_sort(out.begin(), out.end(), [](const LocalWorkspace& a, const LocalWorkspace& b) {
        if (a.name != b.name) return a.name < b.name;
        return a.id < b.id;
    });
    return out;
}

// The list is taken by value so that the matching resource can be moved out of it.
std::optional<vyrn_actions::Resource> find_mesh_workspace_by_resource_id(
    std::vector<vyrn_actions::Resource> resources, std::uint64_t workspace) {
    const std::string wanted = "settings.device-mesh-workspace:" + std::to_string(workspace);
    for (auto& r : resources)
        if (r.id() == wanted) return std::move(r);
    return std::nullopt;
}

}  // namespace settings::sections::devices_sync
