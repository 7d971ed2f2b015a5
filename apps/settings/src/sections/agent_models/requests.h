#pragma once
// The Agent Models request the shell carries out itself: a model provider's configuration.

#include "vyrn_ui/widget.h"

namespace settings {
class SettingsApp;
}

namespace settings::sections::agent_models {

// Adds, changes or removes a provider (an effect operation), then shows Agent Models. Another
// program moves a provider's endpoint to another host only with the person's confirmation.
vyrn_ui::ExecuteResult execute_provider_request(SettingsApp& app,
                                                const vyrn_ui::ResourceOperationRequest& req);

}  // namespace settings::sections::agent_models
