#include "sections/agent_models/requests.h"

#include <string>
#include <variant>

#include "modelhosts/modelhosts.hpp"
#include "sections/agent_models/operation.h"
#include "sections/agent_models/providers.h"
#include "settings/operations/operation.h"
#include "settings/settings_app.h"

namespace settings::sections::agent_models {

vyrn_ui::ExecuteResult execute_provider_request(SettingsApp& app,
                                                const vyrn_ui::ResourceOperationRequest& req) {
    if (req.effect != 1)
        return std::unexpected(std::string("provider configuration requires an effect operation"));
    auto op = decode_operation<AgentProviderOperation>(req.payload);
    if (!op) return std::unexpected(op.error());
    // Another program moves a provider's endpoint (and so where its key would go) only with
    // the person's confirmation.
    if (const auto* details = std::get_if<AgentProviderOperation::SetDetails>(&op->value);
        details && req.context.caller && !req.context.confirmed_by_person) {
        auto config = modelhosts::ProviderConfig::load_checked();
        const auto* profile = config ? config->find(details->id) : nullptr;
        if (profile && moved_host(profile->endpoint, details->endpoint))
            return std::unexpected(
                std::string("moving a provider's endpoint to another host needs the person's "
                            "confirmation in the window"));
    }
    if (auto done = run_provider_operation(*op); !done) return std::unexpected(done.error());
    app.select_section(Section::AgentModels);
    return true;
}

}  // namespace settings::sections::agent_models
