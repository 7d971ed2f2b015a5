#pragma once
// The published resources of the sections that change live device state: Sound, Displays,
// Power, Network, Updates, Bluetooth, Time & Date, Devices & Sync, Agent Models, Apps & Files,
// Storage, Printers, Users and External Accounts.
//
// Every builder reads the live state it publishes at the moment it is called (audio graph,
// display snapshot, Bluetooth devices, print queues, login users, model service ...) and
// caches nothing. Item lists are capped at 256 per kind and choices built from live data at
// 128, so a misbehaving service cannot make a resource unbounded. The "open" action is not
// added here: the section dispatch (settings/resources/tree.h) puts it first; its
// `settings::resources::<section>_section_resource(const SectionInputs&)` entries call these.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "accounts/records.hpp"
#include "crdt/document.h"
#include "modelhosts/modelhosts.hpp"
#include "sessionrules/defaults.h"
#include "settings/actions/operations.h"
#include "vyrn_actions/binding.h"
#include "vyrn_actions/resource.h"
#include "vyrn_relay_protocol/config.h"

namespace settings {

// Items published per kind and per resource, and choices built from live data.
inline constexpr std::size_t kMaxPublishedItems = 256;
inline constexpr std::size_t kMaxLiveChoices = 128;

// ---- Section builders -------------------------------------------------------------------

vyrn_actions::Resource sound_section_resource();
vyrn_actions::Resource displays_section_resource();
vyrn_actions::Resource power_section_resource();
vyrn_actions::Resource network_section_resource();
vyrn_actions::Resource updates_section_resource();
vyrn_actions::Resource bluetooth_section_resource();
vyrn_actions::Resource time_date_section_resource();
vyrn_actions::Resource devices_sync_section_resource();
vyrn_actions::Resource agent_models_section_resource();
// The current choice of each kind is read from `doc` (the pane's control document).
vyrn_actions::Resource default_apps_section_resource(const crdt::Document& doc);
vyrn_actions::Resource storage_section_resource();
vyrn_actions::Resource printers_section_resource();
vyrn_actions::Resource users_section_resource();
vyrn_actions::Resource external_accounts_section_resource(
    const std::vector<accounts::Account>& accounts);

// "set-charge-cap": a choice among the supported percentages ("80%"), privileged.
vyrn_actions::ActionSpec charge_cap_spec(const std::vector<std::uint32_t>& supported,
                                         std::uint32_t current);

// ---- Item and one-action resources ------------------------------------------------------

// "settings.section:sound" holding only `spec`.
vyrn_actions::Resource sound_section_with_action(vyrn_actions::ActionSpec spec);
// "settings.audio-playback:<id>" or "settings.audio-recording:<id>" titled `label`.
vyrn_actions::Resource audio_stream_resource(std::uint32_t stream_id, bool playback,
                                             std::string label, vyrn_actions::ActionSpec first);
// "settings.section:displays" holding only `spec`.
vyrn_actions::Resource display_section_with_action(vyrn_actions::ActionSpec spec);
// "settings.display-output:<connector>" titled with the connector.
vyrn_actions::Resource display_output_resource(std::string_view connector,
                                               vyrn_actions::ActionSpec first);

// ---- Bindings ---------------------------------------------------------------------------

// The first action of `resource` named `action_id`, bound with a boolean "value" encoder.
std::optional<vyrn_actions::ActionBinding<bool>> bind_resource_action(
    const vyrn_actions::Resource& resource, std::string_view action_id);

// ---- Control bindings of the Sound, Displays, Power, Network and Updates panes -------------
// Each builds the same spec as the tree, places it in a one-action resource (or searches the
// section resource) and binds it; nothing for an id it does not accept or a list out of bounds.

using DeviceNamedList = std::vector<std::pair<std::string, std::uint32_t>>;

std::optional<vyrn_actions::ActionBinding<vyrn_actions::Unit>> bind_sound_action(
    std::string_view action_id);
std::optional<vyrn_actions::ActionBinding<bool>> bind_sound_toggle(std::string_view action_id);
std::optional<vyrn_actions::ActionBinding<double>> bind_audio_level(std::string_view action_id);
std::optional<vyrn_actions::ActionBinding<std::string>> bind_audio_device_choice(
    std::string_view action_id, DeviceNamedList devices);
std::optional<vyrn_actions::ActionBinding<std::string>> bind_audio_device_profile(
    std::uint32_t device_id, DeviceNamedList profiles);
std::optional<vyrn_actions::ActionBinding<bool>> bind_audio_stream_mute(std::uint32_t stream_id,
                                                                        bool playback,
                                                                        std::string label);
std::optional<vyrn_actions::ActionBinding<double>> bind_audio_stream_volume(std::uint32_t stream_id,
                                                                            bool playback,
                                                                            std::string label);
std::optional<vyrn_actions::ActionBinding<std::string>> bind_audio_stream_route(
    std::uint32_t stream_id, bool playback, std::string label, DeviceNamedList devices);

std::optional<vyrn_actions::ActionBinding<vyrn_actions::Unit>> bind_display_action(
    std::string_view action_id);
std::optional<vyrn_actions::ActionBinding<bool>> bind_display_toggle(std::string_view action_id);
std::optional<vyrn_actions::ActionBinding<double>> bind_brightness(std::string_view action_id);
std::optional<vyrn_actions::ActionBinding<std::string>> bind_night_light_temperature(
    std::string_view action_id);
std::optional<vyrn_actions::ActionBinding<bool>> bind_display_output_toggle(
    std::string_view action_id, std::string_view connector);
std::optional<vyrn_actions::ActionBinding<std::string>> bind_display_output_choice(
    std::string_view action_id, std::string_view connector, std::vector<std::string> choices);

std::optional<vyrn_actions::ActionBinding<bool>> bind_power_toggle(std::string_view action_id);
std::optional<vyrn_actions::ActionBinding<std::string>> bind_power_choice(
    std::string_view action_id);
std::optional<vyrn_actions::ActionBinding<std::string>> bind_charge_cap(
    const std::vector<std::uint32_t>& supported, std::uint32_t current);
std::optional<vyrn_actions::ActionBinding<bool>> bind_network_action(std::string_view action_id);
std::optional<vyrn_actions::ActionBinding<bool>> bind_updates_toggle(std::string_view action_id);
std::optional<vyrn_actions::ActionBinding<vyrn_actions::Unit>> bind_updates_action(
    std::string_view action_id);
std::optional<vyrn_actions::ActionBinding<std::string>> bind_update_schedule_choice();

// ---- Live state read by the builders -----------------------------------------------------
// Kept in their own namespace: the panes that own these states may publish richer versions.
namespace live {

// Installed applications that can open a kind of file or link, sorted stably by display name
// then package id (bytes). An unreadable registry gives an empty list.
std::vector<sessionrules::defaults::AppCandidate> collect_app_candidates();

struct LoginUser {
    std::string username;
    std::string display_name;
    bool admin = false;
    bool current = false;
    bool autologin = false;
};
// The device's login users (uid 1000-60000 with a login shell), as sysbridge's account files
// list them. The current user is the one of the process's user id; USER is used only when the
// id has no passwd entry.
std::vector<LoginUser> list_login_users();

struct LocalWorkspace {
    std::uint64_t id = 0;
    std::string name;
};
// The workspaces of "vyrn/state.json" under the configuration directory, plus each workspace
// the relay configuration names and the file lacks ("Workspace <n>"), sorted by name then id.
std::vector<LocalWorkspace> load_local_workspaces(
    const vyrn_relay_protocol::config::RelayConfig& config);
std::optional<vyrn_actions::Resource> find_mesh_workspace_by_resource_id(
    std::vector<vyrn_actions::Resource> resources, std::uint64_t workspace);

// "anthropic" / "openai-compatible"; anything else is "unsupported provider protocol".
std::optional<modelhosts::ProviderProtocol> parse_provider_protocol(std::string_view text,
                                                                    std::string* error = nullptr);
modelhosts::ModelDescriptor model_descriptor_for(std::string_view model_id);

// What the settings resources read of the local model service's snapshot.
struct LocalModelSnapshot {
    struct Package {
        std::string id;
        std::string name;
        std::string revision;
    };
    struct Installed {
        Package package;
        std::string state;  // "downloading", "installing", "ready", "error"
        bool running = false;
    };
    std::string fit;  // "excellent", "good", "tight", "unsupported"
    std::optional<Package> recommendation;
    std::vector<Installed> models;
    // "available", "queued", "staging", "restart_required", "active", "error"
    std::optional<std::string> accelerator_state;
};
// Reads a snapshot as the model manager prints it; the error is the parser's.
std::expected<LocalModelSnapshot, std::string> parse_local_model_snapshot(std::string_view json);
// Runs "vyrn-model-manager snapshot --format json" with a short time bound, so a missing or
// hung model manager costs a query at most that bound.
std::expected<LocalModelSnapshot, std::string> local_model_snapshot();
inline constexpr std::uint64_t kModelSnapshotBoundSecs = 2;

}  // namespace live

}  // namespace settings
