// Provider texts the Agent Models section's operations carry.
#include <string>
#include <utility>

#include "settings/sections/agent_models/resources.h"

namespace settings::live {

namespace {

constexpr std::pair<std::string_view, modelhosts::ProviderProtocol> kProtocols[] = {
    {"anthropic", modelhosts::ProviderProtocol::anthropic},
    {"openai-compatible", modelhosts::ProviderProtocol::openai_compatible},
};

}  // namespace

std::optional<modelhosts::ProviderProtocol> parse_provider_protocol(std::string_view text,
                                                                    std::string* error) {
    for (const auto& [name, protocol] : kProtocols)
        if (name == text) return protocol;
    if (error) *error = "unsupported provider protocol";
    return std::nullopt;
}

std::string_view provider_protocol_name(modelhosts::ProviderProtocol protocol) {
    for (const auto& [name, p] : kProtocols)
        if (p == protocol) return name;
    return kProtocols[0].first;
}

modelhosts::ModelDescriptor model_descriptor_for(std::string_view model_id) {
    // Listed under the id it is selected by, so the next lookup of that id finds it.
    modelhosts::ModelDescriptor d;
    d.id = std::string(model_id);
    d.label = std::string(model_id);
    return d;
}

}  // namespace settings::live
