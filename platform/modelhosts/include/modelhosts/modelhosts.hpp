#pragma once
// Language-model providers personal to this device: hosted services, compatible endpoints and
// the local model service's endpoint. Stored as "<config dir>/vyrn/model-providers.json".
// API keys are not here: they live in the model gateway's vault.

#include <records/records.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace modelhosts {

enum class ProviderProtocol : std::uint8_t { openai_compatible = 0, anthropic = 1 };
enum class ProviderLocality : std::uint8_t { hosted = 0, this_device = 1, private_network = 2 };

// "openai-compatible" / "anthropic".
std::string_view wire_text(ProviderProtocol protocol);
// "OpenAI-compatible" / "Anthropic".
std::string_view label(ProviderProtocol protocol);
// "Hosted provider" / "This device (local)" / "Private network".
std::string_view label(ProviderLocality locality);

struct ModelDescriptor {
    std::string id;
    std::string label;
    std::optional<std::string> version;
    bool vision = false;
    bool face_recognition = false;
    std::uint32_t context_window = 0;  // tokens; 0 when unknown
    bool chat = false;                 // usable for conversations

    bool operator==(const ModelDescriptor&) const = default;
};

struct ProviderProfile {
    std::string id;
    std::string label;
    std::string endpoint;
    ProviderProtocol protocol = ProviderProtocol::openai_compatible;
    bool enabled = true;
    ProviderLocality locality = ProviderLocality::hosted;
    std::vector<ModelDescriptor> models;
    std::optional<std::string> selected_model;

    // A new hosted provider with a fresh unique id, the protocol's usual endpoint, enabled,
    // no models.
    static ProviderProfile hosted(ProviderProtocol protocol);
    // The profile of the local model service (id "local-vllm", loopback endpoint, disabled
    // until a running model is registered).
    static ProviderProfile local_vllm();
    // Profiles the local model service may manage: on this device and OpenAI-compatible.
    bool is_local_vllm_candidate() const;
    // The label with surrounding blanks removed; the protocol's label when that is empty.
    std::string display_label() const;

    bool operator==(const ProviderProfile&) const = default;
};

struct ValidationError {
    std::string message;
};

struct Error {
    std::string message;
    const std::string& text() const { return message; }
};

class ProviderConfig {
  public:
    std::vector<ProviderProfile> profiles;  // in order
    std::optional<std::string> default_provider;

    // A damaged file (one that does not parse, is too large or is not a regular file) is moved
    // aside ("model-providers.json.bad", then ".bad.1", …) and logged, and the profiles still
    // readable in it are written back in its place, so neither the next save nor a later
    // damaged file destroys anything, and changes go on.
    // Never fails: no file, no configuration directory or a file that cannot be read for now
    // gives an empty configuration.
    static ProviderConfig load();
    static ProviderConfig load_from(const std::filesystem::path& file);
    // For code that saves what it read: a file that cannot be read for now (no permission, an
    // I/O error) is an error and is left where and as it is.
    static std::expected<ProviderConfig, Error> load_checked();
    static std::expected<ProviderConfig, Error> load_checked_from(
        const std::filesystem::path& file);
    // Writes atomically (mode 0600). The error's text is for people.
    static std::expected<void, Error> save(const ProviderConfig& config);
    static std::expected<void, Error> save_to(const ProviderConfig& config,
                                              const std::filesystem::path& file);
    // Where load() and save() keep the file, or none without a configuration directory.
    static std::optional<std::filesystem::path> path();

    // Inserts the profile, or replaces the one with the same id in place. Refuses an id that
    // is empty or could name a path ("/", "..", NUL, control characters).
    std::expected<void, std::string> upsert(ProviderProfile profile);
    // Removes the profile; a default that named it is cleared.
    void remove(std::string_view id);
    const ProviderProfile* find(std::string_view id) const;
    ProviderProfile* find(std::string_view id);

    std::vector<ValidationError> validation_errors() const;

    bool operator==(const ProviderConfig&) const = default;
};

const records::Enum<ProviderProtocol>& describe(records::tag<ProviderProtocol>);
const records::Enum<ProviderLocality>& describe(records::tag<ProviderLocality>);
const records::Record<ModelDescriptor>& describe(records::tag<ModelDescriptor>);
const records::Record<ProviderProfile>& describe(records::tag<ProviderProfile>);
const records::Record<ProviderConfig>& describe(records::tag<ProviderConfig>);

}  // namespace modelhosts
