#include "sections/agent_models/requests.h"

#include <string>
#include <variant>

#include "modelhosts/modelhosts.hpp"
#include "sections/agent_models/operation.h"
#include "sections/agent_models/providers.h"
#include "settings/operations/operation.h"
#include "settings/settings_app.h"
#include "vyrn_rt/watchdog.h"

namespace settings::sections::agent_models {

std::expected<void, std::string> carry_out_provider_request(const AgentProviderOperation& op,
                                                            bool from_outside) {
    vyrn_rt::ServiceCall marker("files", "model providers");
    // Another program moves a provider's endpoint (and so where its key would go) only with
    // the person's confirmation.
    if (const auto* details = std::get_if<AgentProviderOperation::SetDetails>(&op.value);
        details && from_outside) {
        auto config = modelhosts::ProviderConfig::load_checked();
        const auto* profile = config ? config->find(details->id) : nullptr;
        if (profile && moved_host(profile->endpoint, details->endpoint))
            return std::unexpected(
                std::string("moving a provider's endpoint to another host needs the person's "
                            "confirmation in the window"));
    }
    return run_provider_operation(op);
}

}  // namespace settings::sections::agent_models

namespace settings {

vyrn_ui::StartResult SettingsApp::start_provider_request(
    const vyrn_ui::OperationId& id, const vyrn_ui::ResourceOperationRequest& req) {
    if (req.effect != 1)
        return vyrn_ui::StartError{"provider configuration requires an effect operation"};
    auto op = decode_operation<sections::agent_models::AgentProviderOperation>(req.payload);
    if (!op) return vyrn_ui::StartError{op.error()};
    if (provider_request_)
        return vyrn_ui::StartError{"a provider change is still being saved", true};
    // The provider file (and the key vault) are read and written on a worker, so the window's
    // thread never waits for the disk; the request ends when the file holds the change, and a
    // refusal is its outcome.
    using Answer = std::expected<void, std::string>;
    const bool from_outside = req.context.caller && !req.context.confirmed_by_person;
    auto worker = panes::Worker<Answer>::start(
        [op = std::move(*op), from_outside]() -> Answer {
            return sections::agent_models::carry_out_provider_request(op, from_outside);
        },
        [](const char* what) -> Answer {
            return std::unexpected("could not change the provider settings: " + std::string(what));
        },
        "settings-providers");
    provider_request_ = ProviderRequest{id, std::move(worker)};
    return vyrn_ui::OperationOutcome::pending();
}

std::optional<vyrn_ui::OperationOutcome> SettingsApp::poll_provider_request(
    const vyrn_ui::OperationId& id) {
    if (!provider_request_ || provider_request_->id != id) return std::nullopt;
    // A change under way is not stopped halfway: a cancel waits for its end like a poll.
    if (!provider_request_->worker.ready()) return vyrn_ui::OperationOutcome::pending();
    auto done = provider_request_->worker.take();
    provider_request_.reset();
    if (!done) return vyrn_ui::OperationOutcome::failed("agent_provider_failed", done.error());
    select_section(Section::AgentModels);
    return vyrn_ui::OperationOutcome::completed();
}

}  // namespace settings
