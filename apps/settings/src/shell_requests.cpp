// The requests the root widget carries out itself: opening a section, the model-provider
// configuration and the update review (account requests: sections/external_accounts/requests.cpp).

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "modelhosts/modelhosts.hpp"
#include "records/records.h"
#include "settings/prefs/utility.h"
#include "settings/resources/device_sections.h"
#include "settings/sections/agent_models/providers.h"
#include "settings/sections/updates/pane.h"
#include "settings/settings_app.h"
#include "vyrn_model_gateway/gateway.hpp"
#include "vyrn_rt/log.h"

namespace settings {

using namespace vyrn_ui;

// Every branch checks the request before it changes the selected section, so a refused
// request leaves the pane on screen as it was.
ExecuteResult SettingsApp::execute_resource_operation(const ResourceOperationRequest& req) {
    const std::string& type = req.operation_type;
    if (type == "settings.update-operation" && req.effect == 2) {
        auto op = decode_operation<UpdateOperation>(req.payload);
        if (!op) return std::unexpected(op.error());
        if (!std::holds_alternative<UpdateOperation::ReviewRollback>(op->value))
            return std::unexpected(std::string("operation kind does not match update operation"));
        select_section(Section::Updates);
        // The review opens in the pane, which the selection has just put on screen.
        if (auto* pane = shown_pane<sections::updates::UpdatesPane>(Section::Updates))
            pane->model().review_rollback();
        return true;
    }
    if (type == "settings.agent-provider-operation") {
        if (req.effect != 1)
            return std::unexpected(
                std::string("provider configuration requires an effect operation"));
        auto op = decode_operation<AgentProviderOperation>(req.payload);
        if (!op) return std::unexpected(op.error());
        // Another program moves a provider's endpoint (and so where its key would go) only
        // with the person's confirmation.
        if (const auto* details = std::get_if<AgentProviderOperation::SetDetails>(&op->value);
            details && req.context.caller && !req.context.confirmed_by_person) {
            auto config = modelhosts::ProviderConfig::load_checked();
            const auto* profile = config ? config->find(details->id) : nullptr;
            if (profile && sections::agent_models::moved_host(profile->endpoint, details->endpoint))
                return std::unexpected(
                    std::string("moving a provider's endpoint to another host needs the person's "
                                "confirmation in the window"));
        }
        if (auto done = sections::agent_models::run_provider_operation(*op); !done)
            return std::unexpected(done.error());
        select_section(Section::AgentModels);
        return true;
    }
    if (type == "settings.account-operation") return execute_account_operation(req);
    if (type == "settings.open-pane" && req.effect == 2) {
        auto payload = records::parse_value<nlohmann::json>(req.payload);
        if (!payload || !payload->is_string()) {
            return std::unexpected(
                std::string("invalid type: expected a section id as a JSON string"));
        }
        auto section = Section::from_id(payload->get<std::string>());
        if (!section) return std::unexpected(std::string("Settings pane is no longer available"));
        select_section(*section);
        return true;
    }
    return Widget::execute_resource_operation(req);
}

}  // namespace settings
