/*
 * Keeps the API keys as one JSON object, provider id to key, inside a sealed file. Each call that
 * takes a provider id checks it first and then loads the whole list; setting or removing a key
 * changes that list in memory and seals it again as a whole. Nothing is cached between calls, so
 * each one sees what the file holds at that moment.
 */
#include "vyrn_model_gateway/gateway.hpp"

#include <basedirs/basedirs.h>
#include <fmt/format.h>

#include <accounts/ids.hpp>
#include <accounts/sealed_file.hpp>
#include <accounts/secret.hpp>
#include <map>
#include <nlohmann/json.hpp>
#include <textutil/textutil.hpp>

namespace vyrn_model_gateway {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using accounts::SecretString;

constexpr std::string_view kMagic = "VYRNKEY1";

// Walks nested arrays and objects and wipes string values in place through a reference. Object
// names, here the provider ids, are left alone.
void wipe_json(json& j) {
    if (j.is_string())
        accounts::wipe(j.get_ref<std::string&>());
    else if (j.is_structured())
        for (auto& v : j) wipe_json(v);
}

struct Keys {
    accounts::sealed::Location at;
    // The transparent comparator lets find and contains take a string_view without building a
    // std::string.
    std::map<std::string, SecretString, std::less<>> entries;
};

std::expected<Keys, ClientError> load() {
    auto dir = vault_dir();
    if (!dir) return std::unexpected(ClientError{"no data directory for the provider key vault"});
    Keys keys{{*dir / "keys.enc", *dir / "keys.key"}, {}};
    auto plain = accounts::sealed::open(keys.at, kMagic);
    if (!plain)
        return std::unexpected(
            ClientError{"the provider key vault could not be read: " + plain.error()});
    // No content is not an error: the caller gets an empty list, to which a first key can be
    // added.
    if (!*plain) return keys;
    // With exceptions off, malformed text gives a discarded value, which is not an object and so
    // ends in the same error as a wrong layout.
    json doc = json::parse((*plain)->view(), nullptr, false);
    bool valid = doc.is_object();
    if (valid)
        for (auto& [id, value] : doc.items()) {
            if (!value.is_string()) {
                valid = false;
                break;
            }
            keys.entries.emplace(
                id, SecretString(std::string_view(value.get_ref<const std::string&>())));
        }
    // Comes before the validity check so that a rejected document is wiped too.
    wipe_json(doc);
    if (!valid)
        return std::unexpected(
            ClientError{"the provider key vault could not be read: it holds no valid key list"});
    return keys;
}

std::expected<void, ClientError> store(const Keys& keys) {
    json doc = json::object();
    for (const auto& [id, key] : keys.entries) doc[id] = std::string(key.view());
    std::string text;
    try {
        // Strict handling throws on invalid UTF-8; replacing the bad bytes instead would save a
        // key that differs from the one given.
        text = doc.dump(-1, ' ', false, json::error_handler_t::strict);
    } catch (const json::exception&) {
        wipe_json(doc);
        return std::unexpected(ClientError{"API key is not valid UTF-8 text"});
    }
    wipe_json(doc);
    auto sealed = accounts::sealed::seal(keys.at, kMagic, text);
    accounts::wipe(text);
    if (!sealed)
        return std::unexpected(
            ClientError{"could not save the provider key vault: " + sealed.error()});
    return {};
}

std::expected<void, ClientError> check_provider(std::string_view id) {
    if (auto ok = accounts::check_id(id, "provider id"); !ok)
        return std::unexpected(ClientError{ok.error()});
    return {};
}

}  // namespace

std::optional<fs::path> vault_dir() {
    auto data = basedirs::data_dir();
    if (!data) return std::nullopt;
    return *data / "vyrn" / "model-gateway";
}

std::expected<void, ClientError> set_api_key(std::string_view provider_id, std::string key) {
    SecretString secret(std::move(key));  // wiped on every path out of here
    if (auto ok = check_provider(provider_id); !ok) return ok;
    std::string_view v = textutil::trim(secret.view());
    if (v.empty()) return std::unexpected(ClientError{"API key is empty"});
    // Unsigned, because with a signed char the bytes from 0x80 up would be negative and count as
    // control characters.
    for (unsigned char c : v)
        if (c < 0x20 || c == 0x7f)
            return std::unexpected(ClientError{"API key contains control characters"});
    auto keys = load();
    if (!keys) return std::unexpected(keys.error());
    keys->entries.insert_or_assign(std::string(provider_id), SecretString(v));
    return store(*keys);
}

std::expected<void, ClientError> remove_api_key(std::string_view provider_id) {
    if (auto ok = check_provider(provider_id); !ok) return ok;
    auto keys = load();
    if (!keys) return std::unexpected(keys.error());
    auto it = keys->entries.find(provider_id);
    // Nothing changed, so the file is not sealed again.
    if (it == keys->entries.end()) return {};
    keys->entries.erase(it);
    return store(*keys);
}

std::expected<bool, ClientError> secret_configured(std::string_view provider_id) {
    if (auto ok = check_provider(provider_id); !ok) return std::unexpected(ok.error());
    auto keys = load();
    if (!keys) return std::unexpected(keys.error());
    return keys->entries.contains(provider_id);
}

std::expected<std::optional<SecretString>, ClientError> api_key(std::string_view provider_id) {
    if (auto ok = check_provider(provider_id); !ok) return std::unexpected(ok.error());
    auto keys = load();
    if (!keys) return std::unexpected(keys.error());
    auto it = keys->entries.find(provider_id);
    // No stored key is a successful answer holding an empty optional, distinct from the error for
    // an unreadable vault.
    if (it == keys->entries.end()) return std::optional<SecretString>{};
    return std::optional<SecretString>(it->second);
}

}  // namespace vyrn_model_gateway
