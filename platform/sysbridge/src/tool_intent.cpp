#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sysbridge/tool_intent.hpp>
#include <thread>
#include <timedexec/timedexec.hpp>
#include <vector>

#include "device_call.hpp"

extern char** environ;

namespace sysbridge::tool_intent {

using detail::Json;

namespace {

struct ToolInfo {
    Tool tool;
    std::string_view id;
    std::string_view name;
};

constexpr ToolInfo kTools[] = {
    {Tool::Vpn, "vpn", "Routeforge"},
    {Tool::Disks, "disks", "Disks"},
    {Tool::Backups, "backups", "Backups"},
    {Tool::WorkspaceAppRules, "workspace-app-rules", "Workspace application rules"},
    {Tool::WorkspaceAccess, "workspace-access", "Workspace access"},
    {Tool::IdentityBackup, "identity-backup", "Encrypted identity backup"},
};

const ToolInfo& info(Tool tool) {
    for (const auto& t : kTools)
        if (t.tool == tool) return t;
    return kTools[0];
}

}  // namespace

std::string_view tool_id(Tool tool) { return info(tool).id; }
std::string_view tool_name(Tool tool) { return info(tool).name; }

std::expected<void, std::string> open_tool(const ToolRequest& request) {
    const auto& tool = info(request.tool);
    auto command = detail::read_op(
        "tool_intent.open_tool",
        [&](const Json& doc) -> std::expected<std::vector<std::string>, std::string> {
            const std::string missing =
                fmt::format("{} is not installed on this device", tool.name);
            auto tools = doc.find("tools");
            if (tools == doc.end() || !tools->is_object()) return std::unexpected(missing);
            auto entry = tools->find(tool.id);
            if (entry == tools->end()) return std::unexpected(missing);
            std::vector<std::string> argv;
            if (entry->is_string()) {
                argv.push_back(entry->get<std::string>());
            } else if (entry->is_array()) {
                for (const auto& a : *entry) {
                    if (!a.is_string())
                        return std::unexpected(
                            fmt::format("the command for {} is malformed", tool.name));
                    argv.push_back(a.get<std::string>());
                }
            }
            if (argv.empty() || argv[0].empty()) return std::unexpected(missing);
            return argv;
        });
    if (!command) return std::unexpected(command.error());
    auto argv = std::move(*command);
    if (request.tool == Tool::Vpn) {
        if (request.connection) {
            if (request.connection->empty() || request.connection->find('\0') != std::string::npos)
                return std::unexpected(
                    std::string("the VPN connection name is empty or malformed"));
            // One argument with '=', so a name starting with '-' cannot pass as an option.
            argv.push_back("--connection=" + *request.connection);
        }
        if (request.edit) argv.push_back("--edit");
    }
    auto program = timedexec::find_program(argv[0]);
    if (!program)
        return std::unexpected(
            fmt::format("could not start {}: {} was not found", tool.name, argv[0]));

    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_init(&attr);
    // A session of its own: the tool outlives Settings and gets none of its signals.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program->c_str(), &actions, &attr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
        return std::unexpected(fmt::format("could not start {}: {}", tool.name, std::strerror(rc)));
    // Reap it whenever it ends, so no zombie stays behind.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

}  // namespace sysbridge::tool_intent
