// Argument vectors of the Devices & Sync helpers.
#include "sections/devices_sync/commands.h"

namespace settings::sections::devices_sync {

namespace fs = std::filesystem;

namespace {

// Turns the pane's requests into helper programs, arguments, standard input and time bounds;
// nothing is started here. Builders that take an identity root pass it through root_argument first
// and return its error before assembling anything, so an empty or relative root is refused. Where
// node ids are needed, they go through valid_node_id before they enter the argument vector.
// Helpers that need raised rights are started through pkexec, with the real program as its first
// argument.
std::expected<std::string, std::string> root_argument(const fs::path& identity_root) {
    if (!identity_root.is_absolute()) return std::unexpected("the identity root is not set");
    return identity_root.string();
}

}  // namespace

// The document is passed on unchecked, so this builder has no failure to report and returns a
// plain MeshCommand.
MeshCommand apply_command(const HelperPrograms& programs, std::string document) {
    return {{programs.pkexec, {programs.home_peer_control, "apply"}}, std::move(document), 120};
}

// The helper's own timeout of 15 is half the outer bound of 30, which leaves a search that finds
// nothing room to end by itself and report.
MeshCommand discover_command(const HelperPrograms& programs, bool personal) {
    return {{programs.enroll, {personal ? "discover-device" : "discover", "--timeout", "15"}},
            std::nullopt,
            30};
}

CommandResult approve_command(const HelperPrograms& programs, bool personal,
                              const fs::path& identity_root, const fs::path& identity_dir,
                              const PairCandidate& candidate,
                              const std::vector<std::uint64_t>& workspace_ids) {
    auto root = root_argument(identity_root);
    if (!root) return std::unexpected(root.error());
    // The candidate's ids come from discovery and end up as arguments of a program run through
    // pkexec, so one bad id refuses the whole approval.
    if (!valid_node_id(candidate.device_node_id) || !valid_node_id(candidate.relay_service_node_id))
        return std::unexpected("Nearby discovery returned an invalid identity");
    std::vector<std::string> args{programs.home_peer_control,
                                  personal ? "approve-device" : "approve-enrollment",
                                  "--identity-root", *root};
    // The identity directory is checked only for a personal device; a home server approval
    // succeeds with an empty one and never passes it on.
    if (personal) {
        if (!identity_dir.is_absolute())
            return std::unexpected("the identity directory is not set");
        args.insert(args.end(), {"--identity-dir", identity_dir.string()});
    }
    args.insert(args.end(), {"--expected-device", candidate.device_node_id, "--expected-service",
                             candidate.relay_service_node_id});
    // The option is repeated per id: 3 and 7 give --workspace-id 3 --workspace-id 7, and an empty
    // list adds nothing. A personal approval ignores the list.
    if (!personal)
        for (auto id : workspace_ids)
            args.insert(args.end(), {"--workspace-id", std::to_string(id)});
    return MeshCommand{{programs.pkexec, std::move(args)}, std::nullopt, 600};
}

// The subcommand becomes the first argument without a check, so callers must pass one the helper
// knows.
CommandResult relay_admin_command(const HelperPrograms& programs, const fs::path& identity_root,
                                  std::string_view subcommand,
                                  const HomePeerRegistration& registration,
                                  const std::optional<std::string>& label) {
    auto root = root_argument(identity_root);
    if (!root) return std::unexpected(root.error());
    if (!valid_node_id(registration.device_node_id) ||
        !valid_node_id(registration.relay_service_node_id))
        return std::unexpected("the home server's identity is not valid");
    std::vector<std::string> args{std::string(subcommand),
                                  "--identity-root",
                                  *root,
                                  "--device",
                                  registration.device_node_id,
                                  "--service",
                                  registration.relay_service_node_id};
    // Only an absent label omits the option; a present but empty one is still passed as an empty
    // argument.
    if (label) args.insert(args.end(), {"--label", *label});
    return MeshCommand{{programs.relay_admin, std::move(args)}, std::nullopt, 60};
}

CommandResult retry_removals_command(const HelperPrograms& programs,
                                     const fs::path& identity_root) {
    auto root = root_argument(identity_root);
    if (!root) return std::unexpected(root.error());
    return MeshCommand{
        {programs.relay_admin, {"home-peer-retry-removals", "--identity-root", *root}},
        std::nullopt,
        60};
}

}  // namespace settings::sections::devices_sync
