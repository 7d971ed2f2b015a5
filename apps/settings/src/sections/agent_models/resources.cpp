// The Agent Models section: adding providers, one item per provider of another host, and the
// local model service's accelerator, recommendation and installed models.
#include "sections/agent_models/resources.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "resources/device_common.h"
#include "settings/actions/operation_specs.h"
#include "vyrn_rt/watchdog.h"

namespace settings::sections::agent_models {

using namespace device_sections;

namespace {

// Builds the item for one provider. Its id, "settings.agent-provider:" plus the profile's id, is
// the key bind_agent_models_action looks up, so the two prefixes must stay the same. Which actions
// it gets depends on the profile's state at the time of the build.
Resource provider_resource(const modelhosts::ProviderProfile& profile) {
    using P = AgentProviderOperation;
    // A copy, because the set-details encoder below captures it and can run after `profile` is
    // gone.
    const std::string id = profile.id;
    Resource child("settings.agent-provider:" + id, "settings.agent-provider",
                   profile.display_label());
    // The protocol to switch to, never the current one. An anthropic profile gets
    // "openai-compatible" and the title "Use openai-compatible protocol"; a profile with another
    // protocol gets "anthropic". The same text travels in the payload, where
    // parse_provider_protocol must recognise it.
    const std::string other(
        provider_protocol_name(profile.protocol == modelhosts::ProviderProtocol::anthropic
                                   ? modelhosts::ProviderProtocol::openai_compatible
                                   : modelhosts::ProviderProtocol::anthropic));
    add(child, agent_provider_operation_spec("set-protocol", "Use " + other + " protocol",
                                             P::SetProtocol{id, other}));
    // Exactly one of the two is published, so the action states the wanted end state instead of a
    // toggle: running "disable" twice still leaves the provider disabled.
    if (profile.enabled)
        add(child,
            agent_provider_operation_spec("disable", "Disable provider", P::SetEnabled{id, false}));
    else
        add(child,
            agent_provider_operation_spec("enable", "Enable provider", P::SetEnabled{id, true}));
    add(child,
        destructive(agent_provider_operation_spec("remove", "Remove provider", P::Remove{id})));

    std::vector<ActionParam> params{ActionParam::text("label", "Provider name"),
                                    ActionParam::text("endpoint", "HTTPS API endpoint"),
                                    ActionParam::text("model", "Default model id").optional()};
    // The stored API key goes to the endpoint: where it points is the person's to confirm.
    child = std::move(child).with_action(
        ActionSpec::for_operation("set-details", "Update provider details", "Provider name", true,
                                  operation_type_name<AgentProviderOperation>(), std::move(params),
                                  [id](const ActionArgs& a) {
                                      // A missing name or endpoint becomes empty text, which
                                      // run_provider_operation refuses by default with "provider
                                      // name and endpoint are required". A missing model is passed
                                      // on as missing, and the selected model then stays as it is.
                                      return encode_op(AgentProviderOperation(P::SetDetails{
                                          id, a.text("label").value_or(""),
                                          a.text("endpoint").value_or(""), a.text("model")}));
                                  })
            .with_contract(vyrn_actions::ActionContract::provider())
            .privileged());
    // apply_provider_change refuses a default provider without a selected model, so the action is
    // not published until one is chosen.
    if (profile.selected_model)
        add(child,
            agent_provider_operation_spec("set-default", "Use by default", P::SetDefault{id}));
    return child;
}

}  // namespace

// Gathers the two readings and leaves the building to the overload below. A configuration not read
// yet and one that could not be read both end up as none here.
vyrn_actions::Resource agent_models_section_resource() {
    // A file that cannot be read, or not read yet on the window's thread, publishes no providers
    // rather than an empty list to act on; a request of another program waits for the read.
    auto config = kept_provider_config().current().value_or(std::nullopt);
    // A failed snapshot is turned into none and its error text dropped, so a model service that
    // does not answer costs the section its local items but not its providers.
    auto snap = local_model_snapshot();
    return agent_models_section_resource(
        std::move(config),
        snap ? std::optional<LocalModelSnapshot>(std::move(*snap)) : std::nullopt);
}

// Builds from its arguments alone and reads neither the file nor the service, so a caller with its
// own readings gets the same layout. `r` is moved through each with_child call and assigned back,
// since the child is added to the resource that call returns.
vyrn_actions::Resource agent_models_section_resource(
    const std::optional<modelhosts::ProviderConfig>& config,
    const std::optional<LocalModelSnapshot>& snap) {
    using P = AgentProviderOperation;
    using M = AgentModelOperation;
    Resource r("settings.section:agent_models", "settings.agent-models", "Agent Models");
    // Published even when `config` is none: run_provider_operation loads the file again itself and
    // refuses the change if it cannot be read.
    add(r, agent_provider_operation_spec("add-anthropic", "Add Anthropic provider",
                                         P::Add{"anthropic"}));
    add(r, agent_provider_operation_spec("add-openai-compatible", "Add compatible API provider",
                                         P::Add{"openai-compatible"}));

    if (config) {
        // Counts published items, not positions in the list, so skipped local profiles do not use
        // up the limit. With a limit of 3 and the profiles local, A, B, C, D, the items are A, B
        // and C.
        std::size_t published = 0;
        for (const auto& profile : config->profiles) {
            // The local model service's own endpoints are managed through the models below.
            if (profile.locality == modelhosts::ProviderLocality::this_device) continue;
            if (published >= kMaxItems) break;
            ++published;
            r = std::move(r).with_child(provider_resource(profile));
        }
    }
    // Everything below comes from the model service; the provider items above are kept without it.
    if (!snap) return r;

    const auto& accel = snap->accelerator_setup;
    // Error is included so that a failed setup can be started again. In other states, or with no
    // setup reported, the action is absent.
    if (accel &&
        (accel->state == AcceleratorState::Available || accel->state == AcceleratorState::Error))
        add(r, tagged_operation_spec<AgentModelOperation>(
                   "stage-accelerator", "Set up accelerator support", M::StageAccelerator{},
                   {"device-local", "agent-models", "live-accelerator"}));

    // The recommended package is listed even when setup_enabled says no; only its install action
    // is held back. The action carries the revision along with the id, so the request names the
    // very package that was shown.
    if (snap->recommendation) {
        const auto& pkg = *snap->recommendation;
        Resource child("settings.agent-model-recommendation:" + pkg.id,
                       "settings.agent-model-package", pkg.name);
        if (setup_enabled(*snap))
            add(child, tagged_operation_spec<AgentModelOperation>(
                           "install", "Accept license and install on this device",
                           M::Install{pkg.id, pkg.revision},
                           {"device-local", "agent-models", "signed-package"}));
        r = std::move(r).with_child(std::move(child));
    }

    // Nothing is skipped in this list, so limiting the index is enough, unlike the providers
    // above.
    const std::size_t n = std::min(snap->models.size(), kMaxItems);
    const std::vector<std::string> live_tags{"device-local", "agent-models", "live-model"};
    for (std::size_t i = 0; i < n; ++i) {
        const auto& m = snap->models[i];
        const std::string& id = m.package.id;
        Resource child("settings.agent-model:" + id, "settings.agent-model", m.package.name);
        // offered_actions decides what a model's phase permits; the switch only turns each answer
        // into a published action. A new ModelAction needs a case here, or it is silently left out
        // of the resource.
        for (ModelAction a : offered_actions(m.phase)) {
            switch (a) {
                case ModelAction::Start:
                    add(child, tagged_operation_spec<AgentModelOperation>(
                                   "start", "Start local model", M::Start{id}, live_tags));
                    break;
                case ModelAction::Stop:
                    add(child, tagged_operation_spec<AgentModelOperation>(
                                   "stop", "Stop local model", M::Stop{id}, live_tags));
                    break;
                case ModelAction::Retry:
                    // Retry names the revision as well as the id, as install does; start, stop and
                    // remove need only the id.
                    add(child, tagged_operation_spec<AgentModelOperation>(
                                   "retry", "Retry model installation",
                                   M::Retry{id, m.package.revision}, live_tags));
                    break;
                case ModelAction::Remove:
                    add(child, destructive(tagged_operation_spec<AgentModelOperation>(
                                   "remove", "Remove local model", M::Remove{id},
                                   {"device-local", "agent-models", "live-model", "destructive"})));
                    break;
            }
        }
        r = std::move(r).with_child(std::move(child));
    }
    return r;
}

// One snapshot for the whole process, created on the first call and shared by all callers through
// the reference. The first function reads the file, the second names the source that tells when to
// read again.
panes::LiveSnapshot<std::optional<modelhosts::ProviderConfig>>& kept_provider_config() {
    static panes::LiveSnapshot<std::optional<modelhosts::ProviderConfig>> kept(
        []() -> std::optional<modelhosts::ProviderConfig> {
            vyrn_rt::ServiceCall marker("files", "model providers");
            auto config = modelhosts::ProviderConfig::load_checked();
            // Kept as none, not as an empty configuration, so an unreadable file is not mistaken
            // for one without providers.
            if (!config) return std::nullopt;
            return std::move(*config);
        },
        [] {
            // Without a path there is no file to name, so the source is left empty.
            const auto path = modelhosts::ProviderConfig::path();
            if (!path) return panes::ReadSource{};
            return panes::file_source(*path);
        });
    return kept;
}

// Without a provider id the action is looked up on the section itself, for example
// "add-anthropic"; with one, on that provider's item, for example "remove". The result is none
// when the provider has no item: it was removed, runs on this device, lies beyond kMaxItems, or
// the configuration was not available when the resource was built.
std::optional<resources::UnitBinding> bind_agent_models_action(
    const Resource& agent_models, const std::optional<std::string>& provider_id,
    std::string_view action_id) {
    if (!provider_id) return bind_unit_action(agent_models, action_id);
    const Resource* item =
        resources::find_child(agent_models, "settings.agent-provider:" + *provider_id);
    if (!item) return std::nullopt;
    return bind_unit_action(*item, action_id);
}

// The provider actions with a fixed payload are made here, so they share one contract.
// "set-details" is built separately because its payload depends on arguments typed by the person.
std::optional<vyrn_actions::ActionSpec> agent_provider_operation_spec(
    std::string_view id, std::string_view title, const AgentProviderOperation& op) {
    return operation_spec(id, title, op, true, vyrn_actions::ActionContract::provider());
}

}  // namespace settings::sections::agent_models
