#pragma once
// The relay configuration of this device ("/etc/vyrn/relay.toml").
//
//   role = "interactive" | "always-on" | "hybrid"
//   inbound_relay = false         # also remote_control_relay, app_serving, compute,
//   home_peer = false             #      full_replication
//   state_dir = "/var/lib/vyrn/relay"
//   replication_status_file = "/var/lib/vyrn/relay/replication-status.json"
//   [[workspaces]]
//   workspace_id = 7
//   replication = "on-demand"     # "workspace-only" | "on-demand" | "full" | other text
//   peers = []
//   keep_available = true
//
// Every key is optional (absent: the default); unknown keys are ignored so an
// older settings program reads a newer file; a key of the wrong type is an error.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vyrn_relay_protocol::config {

inline constexpr std::string_view kDefaultConfigPath = "/etc/vyrn/relay.toml";
inline constexpr std::string_view kDefaultStateDir = "/var/lib/vyrn/relay";

// kDefaultConfigPath, or $VYRN_RELAY_CONFIG when set (tests and staging).
std::filesystem::path default_config_path();

enum class DeviceRole : std::uint8_t { Interactive = 0, AlwaysOn = 1, Hybrid = 2 };

struct ReplicationPolicy {
    enum class Kind : std::uint8_t { WorkspaceOnly = 0, OnDemand = 1, Full = 2, Other = 3 };
    Kind kind = Kind::OnDemand;
    std::string other;  // the file's text when kind is Other

    static ReplicationPolicy parse(std::string_view text);
    std::string text() const;  // the file's form
    bool operator==(const ReplicationPolicy&) const = default;
};

struct WorkspaceBinding {
    ReplicationPolicy replication;
    std::vector<std::string> peers;
    std::uint64_t workspace_id = 0;
    bool keep_available = false;
    bool operator==(const WorkspaceBinding&) const = default;
};

struct ConfigError {
    enum class Kind : std::uint8_t { NotFound, Io, Parse };
    Kind kind = Kind::Io;
    std::string message;

    bool is_not_found() const { return kind == Kind::NotFound; }
    const std::string& display() const { return message; }
};

struct RelayConfig {
    DeviceRole role = DeviceRole::Interactive;
    bool inbound_relay = false;
    bool remote_control_relay = false;
    bool app_serving = false;
    bool compute = false;
    bool home_peer = false;
    bool full_replication = false;
    std::vector<WorkspaceBinding> workspaces;
    std::filesystem::path state_dir{std::string(kDefaultStateDir)};
    // Empty: <state_dir>/replication-status.json.
    std::filesystem::path replication_status_file;

    // A default-constructed configuration is the default one: no bindings,
    // every service off, role Interactive.
    static RelayConfig defaults() { return {}; }

    // A missing file gives Kind::NotFound; a file over 1 MiB, a TOML error or
    // a value of the wrong type gives Kind::Parse with the reason and place.
    static std::expected<RelayConfig, ConfigError> load(const std::filesystem::path& path);
    static std::expected<RelayConfig, ConfigError> parse(std::string_view toml_text);

    std::filesystem::path replication_status_path() const;

    // Deletes every binding of that workspace.
    void remove_workspace(std::uint64_t workspace_id);

    bool operator==(const RelayConfig&) const = default;
};

std::string_view role_text(DeviceRole role);  // "interactive", "always-on", "hybrid"

}  // namespace vyrn_relay_protocol::config
