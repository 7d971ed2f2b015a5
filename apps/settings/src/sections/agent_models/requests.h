#pragma once
// The Agent Models request the shell carries out itself: a model provider's configuration.

#include <expected>
#include <string>

#include "sections/agent_models/operation.h"
#include "vyrn_ui/widget.h"

namespace settings {
class SettingsApp;
}

namespace settings::sections::agent_models {

// Adds, changes or removes a provider (an effect operation), then shows Agent Models. Another
// program moves a provider's endpoint to another host only with the person's confirmation.
vyrn_ui::ExecuteResult execute_provider_request(SettingsApp& app,
                                                const vyrn_ui::ResourceOperationRequest& req);

// The request's reads and writes of the provider file (and of the key vault), on whatever
// thread runs it: nothing once the file holds the change, else the refusal. `from_outside`: asked
// by another program without the person's confirmation.
std::expected<void, std::string> carry_out_provider_request(const AgentProviderOperation& op,
                                                            bool from_outside);

}  // namespace settings::sections::agent_models
