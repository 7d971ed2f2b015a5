// Provider texts the Agent Models section's operations carry, and the one place a provider
// change is applied to the stored configuration and the vault.
#include "sections/agent_models/providers.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>

#include <algorithm>
#include <string>
#include <utility>

#include "modelhosts/modelhosts.hpp"
#include "sections/agent_models/endpoint.h"
#include "sections/agent_models/resources.h"
#include "textutil/textutil.hpp"
#include "vyrn_model_gateway/gateway.hpp"
#include "vyrn_rt/log.h"
#include "vyrn_rt/watchdog.h"

namespace settings::sections::agent_models {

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
    // Typed as a model to talk to, as the local models are listed.
    d.chat = true;
    return d;
}

namespace {

using textutil::trim;

constexpr std::string_view kEndpointRefused =
    "provider endpoint must use https, or http on this device";

// The host is this device: "localhost", an IPv4 address in 127.0.0.0/8, or ::1 (also as an
// IPv4-mapped 127 address). Checked on the parsed address, so "127.0.0.1.example.com" is not.
bool is_loopback(const EndpointOrigin& o) {
    if (o.ipv6) {
        in6_addr a{};
        if (::inet_pton(AF_INET6, o.host.c_str(), &a) != 1) return false;
        if (IN6_IS_ADDR_LOOPBACK(&a)) return true;
        return IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127;
    }
    if (o.host == "localhost") return true;
    in_addr a{};
    if (::inet_pton(AF_INET, o.host.c_str(), &a) != 1) return false;
    return (ntohl(a.s_addr) >> 24) == 127;
}

// An API key goes to the endpoint, so one set from outside must be encrypted or stay on
// this device.
bool endpoint_allowed(const EndpointOrigin& o) {
    return o.scheme == "https" || (o.scheme == "http" && is_loopback(o));
}

bool same_host(const EndpointOrigin& a, const EndpointOrigin& b) {
    return a.host == b.host && a.port == b.port;
}

// Applies one provider change to `config`. Answers the provider whose stored API key must go
// once the configuration is saved, or none.
std::expected<std::optional<std::string>, std::string> apply_provider_change(
    modelhosts::ProviderConfig& config, const AgentProviderOperation& op, BlankDetails blank,
    KeyOnMove key) {
    using Result = std::expected<std::optional<std::string>, std::string>;
    const auto unavailable = [] {
        return Result(std::unexpected(std::string("provider is no longer available")));
    };

    if (auto* add = std::get_if<AgentProviderOperation::Add>(&op.value)) {
        std::string error;
        auto protocol = parse_provider_protocol(add->protocol, &error);
        if (!protocol) return std::unexpected(error);
        if (auto ok = config.upsert(modelhosts::ProviderProfile::hosted(*protocol)); !ok)
            return std::unexpected(ok.error());
        return std::nullopt;
    }
    if (auto* set = std::get_if<AgentProviderOperation::SetProtocol>(&op.value)) {
        auto* profile = config.find(set->id);
        if (!profile) return unavailable();
        std::string error;
        auto protocol = parse_provider_protocol(set->protocol, &error);
        if (!protocol) return std::unexpected(error);
        profile->protocol = *protocol;
        return std::nullopt;
    }
    if (auto* set = std::get_if<AgentProviderOperation::SetEnabled>(&op.value)) {
        auto* profile = config.find(set->id);
        if (!profile) return unavailable();
        profile->enabled = set->enabled;
        return std::nullopt;
    }
    if (auto* remove = std::get_if<AgentProviderOperation::Remove>(&op.value)) {
        if (!config.find(remove->id)) return unavailable();
        config.remove(remove->id);
        // The key goes only after the configuration without the profile is saved: a failed
        // save then leaves both the profile and its key.
        return remove->id;
    }
    if (auto* set = std::get_if<AgentProviderOperation::SetDefault>(&op.value)) {
        bool selectable =
            std::any_of(config.profiles.begin(), config.profiles.end(), [&](const auto& p) {
                return p.id == set->id && p.enabled && p.selected_model.has_value();
            });
        if (!selectable)
            return std::unexpected(std::string("provider cannot currently be selected as default"));
        config.default_provider = set->id;
        return std::nullopt;
    }
    const auto& details = std::get<AgentProviderOperation::SetDetails>(op.value);
    const bool no_endpoint = trim(details.endpoint).empty();
    if (blank == BlankDetails::Refused && (trim(details.label).empty() || no_endpoint))
        return std::unexpected(std::string("provider name and endpoint are required"));
    auto* profile = config.find(details.id);
    if (!profile) return unavailable();
    std::optional<std::string> drop_key;
    // Without an endpoint the key goes nowhere; the next endpoint typed is a new host for it.
    if (details.endpoint != profile->endpoint && !no_endpoint) {
        auto next = parse_endpoint(trim(details.endpoint));
        if (!next || !endpoint_allowed(*next))
            return std::unexpected(std::string(kEndpointRefused));
        // The stored key was given for the old host; it never reaches a new one unless the
        // person chose to keep it.
        auto previous = parse_endpoint(trim(profile->endpoint));
        if ((!previous || !same_host(*previous, *next)) && key == KeyOnMove::Drop)
            drop_key = details.id;
    }
    profile->label = details.label;
    profile->endpoint = details.endpoint;
    if (details.model && !trim(*details.model).empty()) {
        const std::string& model = *details.model;
        bool listed =
            std::any_of(profile->models.begin(), profile->models.end(),
                        [&](const modelhosts::ModelDescriptor& m) { return m.id == model; });
        if (!listed) {
            profile->models.push_back(model_descriptor_for(model));
        }
        profile->selected_model = model;
    }
    return drop_key;
}

}  // namespace

std::mutex& provider_file_mutex() {
    static std::mutex m;
    return m;
}

std::string endpoint_host(std::string_view endpoint) {
    auto parsed = parse_endpoint(trim(endpoint));
    if (!parsed) return std::string(trim(endpoint));
    const std::string host = parsed->ipv6 ? "[" + parsed->host + "]" : parsed->host;
    return parsed->explicit_port ? fmt::format("{}:{}", host, parsed->port) : host;
}

std::optional<std::string> moved_host(std::string_view current, std::string_view next) {
    if (trim(current) == trim(next)) return std::nullopt;
    auto before = parse_endpoint(trim(current));
    auto after = parse_endpoint(trim(next));
    if (before && after && same_host(*before, *after)) return std::nullopt;
    return endpoint_host(next);
}

std::expected<void, std::string> run_provider_operation(const AgentProviderOperation& op,
                                                        BlankDetails blank, KeyOnMove key) {
    vyrn_rt::ServiceCall marker("files", "model providers and vault");
    std::lock_guard lock(provider_file_mutex());
    // Saving over a file that could not be read would lose every provider in it.
    auto loaded = modelhosts::ProviderConfig::load_checked();
    if (!loaded)
        return std::unexpected("provider settings were not changed: " + loaded.error().text());
    modelhosts::ProviderConfig config = std::move(*loaded);
    const modelhosts::ProviderConfig before = config;
    auto change = apply_provider_change(config, op, blank, key);
    if (!change) return std::unexpected(change.error());
    if (auto saved = modelhosts::ProviderConfig::save(config); !saved)
        return std::unexpected("provider settings were not saved: " + saved.error().text());
    if (const auto& provider = *change) {
        if (auto removed = vyrn_model_gateway::remove_api_key(*provider); !removed) {
            // Without the key removed, the change must not stand: a removed provider stays
            // with its key, and an endpoint does not move away from a key it would receive.
            if (auto restored = modelhosts::ProviderConfig::save(before); !restored)
                vyrn_rt::log::error(
                    "vyrn::settings",
                    "could not restore the provider settings after a failed key removal",
                    {{"error", restored.error().text()}});
            return std::unexpected("provider vault key was not removed: " + removed.error().text());
        }
    }
    return {};
}

}  // namespace settings::sections::agent_models
