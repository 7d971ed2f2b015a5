#pragma once
// The Agent Models request the shell carries out itself: a model provider's configuration.

#include <expected>
#include <string>

#include "sections/agent_models/operation.h"

namespace settings::sections::agent_models {

// A provider is added, changed or removed (an effect operation) only as a started operation
// (SettingsApp::start_provider_request), carried out on a worker, which then shows Agent Models.
// Another program moves a provider's endpoint to another host only with the person's
// confirmation.

// The request's reads and writes of the provider file (and of the key vault), on the worker
// that carries it out: nothing once the file holds the change, else the refusal. `from_outside`:
// asked by another program without the person's confirmation.
std::expected<void, std::string> carry_out_provider_request(const AgentProviderOperation& op,
                                                            bool from_outside);

}  // namespace settings::sections::agent_models
