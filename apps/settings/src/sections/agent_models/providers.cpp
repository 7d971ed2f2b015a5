// Provider texts the Agent Models section's operations carry.
#include <string>

#include "settings/sections/agent_models/resources.h"

namespace settings::live {

std::optional<modelhosts::ProviderProtocol> parse_provider_protocol(std::string_view text,
                                                                    std::string* error) {
    if (text == "anthropic") return modelhosts::ProviderProtocol::anthropic;
    if (text == "openai-compatible") return modelhosts::ProviderProtocol::openai_compatible;
    if (error) *error = "unsupported provider protocol";
    return std::nullopt;
}

modelhosts::ModelDescriptor model_descriptor_for(std::string_view model_id) {
    // Listed under the id it is selected by, so the next lookup of that id finds it.
    modelhosts::ModelDescriptor d;
    d.id = std::string(model_id);
    d.label = std::string(model_id);
    return d;
}

}  // namespace settings::live
