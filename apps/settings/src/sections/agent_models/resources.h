#pragma once
// The Agent Models section's published resource (adding providers, one item per provider of
// another host, "settings.agent-provider:<id>", and the local model service's accelerator,
// recommendation and installed models), what it reads, and the binding of the pane's buttons.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modelhosts/modelhosts.hpp"
#include "sections/agent_models/local_models.h"
#include "sections/agent_models/operation.h"
#include "settings/panes/live_snapshot.h"
#include "vyrn_actions/binding.h"
#include "vyrn_actions/resource.h"

namespace settings::sections::agent_models {

// Takes the provider configuration from its kept read (kept_provider_config) and the
// model service's snapshot.
vyrn_actions::Resource agent_models_section_resource();
// The same from what the caller has read: the configuration (none when it could not be read:
// no provider items) and the snapshot (none: no local model items).
vyrn_actions::Resource agent_models_section_resource(
    const std::optional<modelhosts::ProviderConfig>& config,
    const std::optional<LocalModelSnapshot>& snapshot);

// "anthropic" / "openai-compatible"; anything else is "unsupported provider protocol".
std::optional<modelhosts::ProviderProtocol> parse_provider_protocol(std::string_view text,
                                                                    std::string* error = nullptr);
// The name parse_provider_protocol reads back.
std::string_view provider_protocol_name(modelhosts::ProviderProtocol protocol);
modelhosts::ModelDescriptor model_descriptor_for(std::string_view model_id);

// The provider file as kept for the section's resource: read off the window's thread, and again
// when the file is replaced or changed; none when it could not be read.
panes::LiveSnapshot<std::optional<modelhosts::ProviderConfig>>& kept_provider_config();

// The snapshot the published resource is built from: the shown Agent Models pane's last read
// while that pane lives (none until its first read answers, or after a failed read), else the
// model manager asked with a short bound, so a missing or hung manager costs a lookup at most
// that bound.
std::expected<LocalModelSnapshot, std::string> local_model_snapshot();
inline constexpr std::uint64_t kModelSnapshotBoundSecs = 2;

// The shown pane hands its reads over while it lives; `owner` tells panes apart.
void publish_pane_snapshot(const void* owner,
                           std::optional<std::expected<LocalModelSnapshot, std::string>> read);
void withdraw_pane_snapshot(const void* owner);

// On the given Agent Models resource itself, or on its "settings.agent-provider:<id>" child.
std::optional<vyrn_actions::ActionBinding<vyrn_actions::Unit>> bind_agent_models_action(
    const vyrn_actions::Resource& agent_models, const std::optional<std::string>& provider_id,
    std::string_view action_id);

// A provider operation's action: marker2 yes, the provider contract ("device-local",
// "agent-provider", no schema).
std::optional<vyrn_actions::ActionSpec> agent_provider_operation_spec(
    std::string_view id, std::string_view title, const AgentProviderOperation& op);

}  // namespace settings::sections::agent_models
