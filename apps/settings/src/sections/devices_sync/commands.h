#pragma once
// The programs the Devices & Sync pane runs and their exact argument vectors, standard input
// and time bounds. Every id handed to a privileged helper is checked first, and the identity
// root must be absolute: the helpers run as root and resolve nothing against a working
// directory.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sections/devices_sync/home_peers.h"
#include "timedexec/timedexec.hpp"

namespace settings::sections::devices_sync {

// Where the helpers are. The shipped program uses these paths only; tests hand the pane a
// table of fakes.
struct HelperPrograms {
    std::string pkexec = "pkexec";
    std::string home_peer_control = "/usr/libexec/vyrn-home-peer-control";
    std::string enroll = "/usr/bin/vyrn-enroll";
    std::string relay_admin = "/usr/bin/vyrn-relay-admin";
};

inline constexpr std::size_t kCommandOutputCap = 1'048'576;

struct MeshCommand {
    timedexec::ProcessCommand command;
    std::optional<std::string> stdin_bytes;
    std::uint64_t bound_secs = 0;
};

using CommandResult = std::expected<MeshCommand, std::string>;

// pkexec <control> apply, the apply document on standard input; 120 s.
MeshCommand apply_command(const HelperPrograms& programs, std::string document);
// <enroll> discover-device|discover --timeout 15; 30 s.
MeshCommand discover_command(const HelperPrograms& programs, bool personal);
// pkexec <control> approve-device (personal) or approve-enrollment (home server); 600 s.
CommandResult approve_command(const HelperPrograms& programs, bool personal,
                              const std::filesystem::path& identity_root,
                              const std::filesystem::path& identity_dir,
                              const PairCandidate& candidate,
                              const std::vector<std::uint64_t>& workspace_ids);
// <relay-admin> home-peer-status|home-peer-rename|home-peer-remove for one server; 60 s.
CommandResult relay_admin_command(const HelperPrograms& programs,
                                  const std::filesystem::path& identity_root,
                                  std::string_view subcommand,
                                  const HomePeerRegistration& registration,
                                  const std::optional<std::string>& label = std::nullopt);
// <relay-admin> home-peer-retry-removals; 60 s.
CommandResult retry_removals_command(const HelperPrograms& programs,
                                     const std::filesystem::path& identity_root);

}  // namespace settings::sections::devices_sync
