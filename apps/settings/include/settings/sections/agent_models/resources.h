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
#include "vyrn_actions/binding.h"
#include "vyrn_actions/resource.h"

namespace settings {

// Reads the provider configuration and the model service's snapshot when called.
vyrn_actions::Resource agent_models_section_resource();

}  // namespace settings

namespace settings::live {

// "anthropic" / "openai-compatible"; anything else is "unsupported provider protocol".
std::optional<modelhosts::ProviderProtocol> parse_provider_protocol(std::string_view text,
                                                                    std::string* error = nullptr);
// The name parse_provider_protocol reads back.
std::string_view provider_protocol_name(modelhosts::ProviderProtocol protocol);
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

}  // namespace settings::live

namespace settings::resources {

// On the given Agent Models resource itself, or on its "settings.agent-provider:<id>" child.
std::optional<vyrn_actions::ActionBinding<vyrn_actions::Unit>> bind_agent_models_action(
    const vyrn_actions::Resource& agent_models, const std::optional<std::string>& provider_id,
    std::string_view action_id);

}  // namespace settings::resources
