#pragma once
// API keys of model providers, keyed by provider id. They are sealed (AES-256-GCM, owner-only
// local key) in "$XDG_DATA_HOME/vyrn/model-gateway/keys.enc" and never written in the clear,
// logged or kept in the provider configuration.

#include <accounts/secret.hpp>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vyrn_model_gateway {

struct ClientError {
    std::string message;
    const std::string& text() const { return message; }
    const std::string& display() const { return message; }
};

// Stores the key for the provider, replacing any earlier one. The key is handed over: its
// memory is wiped here whatever the outcome. Surrounding white space is dropped; an empty key
// ("API key is empty") or one with control characters inside is refused.
std::expected<void, ClientError> set_api_key(std::string_view provider_id, std::string key);
// Removes the provider's key; removing a key that is not stored succeeds.
std::expected<void, ClientError> remove_api_key(std::string_view provider_id);
// Whether a key is stored; an error when the key vault cannot be read.
std::expected<bool, ClientError> secret_configured(std::string_view provider_id);

// The stored key, for the code that talks to the provider; none when no key is stored.
std::expected<std::optional<accounts::SecretString>, ClientError> api_key(
    std::string_view provider_id);

// The directory of keys.enc and its key file, or none without a data directory.
std::optional<std::filesystem::path> vault_dir();

}  // namespace vyrn_model_gateway
