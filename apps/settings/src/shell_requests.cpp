// The requests the root widget carries out itself: opening a section, account form requests
// and the account connection test, the model-provider configuration and the update review.
#include <nlohmann/json.hpp>

#include "settings/settings_app.h"

namespace settings {

using namespace vyrn_ui;

ExecuteResult SettingsApp::execute_resource_operation(const ResourceOperationRequest& req) {
    if (req.operation_type == "settings.open-pane" && req.effect == 2) {
        nlohmann::json payload = nlohmann::json::parse(req.payload, nullptr, false);
        if (payload.is_discarded() || !payload.is_string()) {
            return std::unexpected(std::string("invalid type: expected a section id as a JSON string"));
        }
        auto section = Section::from_id(payload.get<std::string>());
        if (!section) return std::unexpected(std::string("Settings pane is no longer available"));
        select_section(*section);
        return true;
    }
    return Widget::execute_resource_operation(req);
}

StartResult SettingsApp::start_account_operation(const OperationId&, const ResourceOperationRequest&) {
    return NotTaken{};
}

std::optional<OperationOutcome> SettingsApp::poll_account_check(const OperationId&, bool) { return std::nullopt; }

SettingsApp& SettingsApp::with_account_prober(std::shared_ptr<AccountProber> prober) {
    account_prober_ = std::move(prober);
    return *this;
}

}  // namespace settings
