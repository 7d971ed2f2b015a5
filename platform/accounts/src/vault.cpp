/*
 * Loads credentials from one sealed JSON file, keeps them in memory and seals the whole set again
 * on request. open_in decides the state: a missing file gives an empty vault, a readable one its
 * entries, and anything else marks the vault unreadable. get, put and remove work on memory alone
 * and still run in that state, but try_save refuses while it is set.
 */
#include "accounts/vault.hpp"

#include <fmt/format.h>
#include <vyrn_rt/log.h>

#include <nlohmann/json.hpp>

#include "accounts/ids.hpp"
#include "accounts/records.hpp"
#include "accounts/sealed_file.hpp"
#include "records/records.h"

namespace accounts {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// Also the associated data of the encryption, so changing it makes existing vaults unreadable.
constexpr std::string_view kMagic = "VYRNVLT1";

sealed::Location location(const fs::path& dir) { return {dir / kVaultFile, dir / kVaultKeyFile}; }

// Overwrites every string of a JSON tree before it is freed.
void wipe_json(json& j) {
    if (j.is_string()) {
        wipe(j.get_ref<std::string&>());
    } else if (j.is_structured()) {
        // Goes down by reference; a copy would leave the strings in the tree as they are.
        for (auto& v : j) wipe_json(v);
    }
}

}  // namespace

SecretVault SecretVault::open() {
    auto root = config_root();
    // Without a root the vault works in memory, but try_save fails for lack of a directory.
    if (!root) return SecretVault{};
    return open_in(*root);
}

SecretVault SecretVault::open_in(const fs::path& root) {
    SecretVault vault;
    vault.dir_ = vault_dir_in(root);
    auto plain = sealed::open(location(*vault.dir_), kMagic);
    if (!plain) {
        vault.unreadable_ = plain.error();
        vyrn_rt::log::warn("vyrn::accounts",
                           "the credential vault could not be read and is left untouched",
                           {{"error", plain.error()}});
        return vault;
    }
    if (!*plain) return vault;  // nothing saved yet

    auto parsed = records::parse_value<json>((*plain)->view());
    // A text that does not parse becomes null, which is no object and so takes the same path as
    // content of the wrong shape.
    json doc = parsed ? std::move(*parsed) : json(nullptr);
    bool valid = doc.is_object();
    // Entries collect in a local map first, so one bad entry leaves the vault with none of them
    // instead of a partial list.
    std::map<std::string, Credential, std::less<>> entries;
    if (valid) {
        for (auto& [id, entry] : doc.items()) {
            if (!entry.is_object() || !entry.contains("password") ||
                !entry["password"].is_string()) {
                valid = false;
                break;
            }
            Credential c;
            c.password =
                SecretString(std::string_view(entry["password"].get_ref<const std::string&>()));
            // A second that is absent, null or not a string is read as none and does not reject
            // the list.
            if (entry.contains("second") && entry["second"].is_string())
                c.second =
                    SecretString(std::string_view(entry["second"].get_ref<const std::string&>()));
            entries.emplace(id, std::move(c));
        }
    }
    // Runs for valid and invalid content alike, after the entries were copied out.
    wipe_json(doc);
    if (!valid) {
        vault.unreadable_ =
            fmt::format("{} holds no valid credential list", (*vault.dir_ / kVaultFile).string());
        vyrn_rt::log::warn("vyrn::accounts",
                           "the credential vault could not be read and is left untouched",
                           {{"error", *vault.unreadable_}});
        return vault;
    }
    vault.entries_ = std::move(entries);
    return vault;
}

std::optional<Credential> SecretVault::get(std::string_view id) const {
    auto it = entries_.find(id);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
}

std::expected<void, std::string> SecretVault::put(std::string_view id, Credential credential) {
    if (auto ok = check_id(id, "account id"); !ok) return ok;
    entries_.insert_or_assign(std::string(id), std::move(credential));
    return {};
}

bool SecretVault::remove(std::string_view id) {
    auto it = entries_.find(id);
    if (it == entries_.end()) return false;
    entries_.erase(it);
    return true;
}

std::vector<std::string> SecretVault::ids() const {
    std::vector<std::string> out;
    for (const auto& [id, _] : entries_) out.push_back(id);
    return out;
}

std::expected<void, std::string> SecretVault::try_save() {
    if (!dir_) return std::unexpected("no config dir");
    if (unreadable_)
        // Saving now would replace credentials we could not read with only the ones in memory.
        return std::unexpected(
            fmt::format("the saved credential vault could not be read, so it was not replaced: {}",
                        *unreadable_));
    json doc = json::object();
    for (const auto& [id, c] : entries_) {
        json entry = json::object();
        entry["password"] = std::string(c.password.view());
        // null stands for no second text, which differs from an empty one: "" is read back as
        // present.
        entry["second"] = c.second ? json(std::string(c.second->view())) : json(nullptr);
        doc[id] = std::move(entry);
    }
    std::string text;
    try {
        // Strict mode throws on invalid UTF-8 instead of replacing bytes, which would save a
        // password other than the one given.
        text = doc.dump(-1, ' ', false, json::error_handler_t::strict);
    } catch (const json::exception&) {
        wipe_json(doc);
        return std::unexpected(
            "could not save the credential vault: a credential is not valid UTF-8 text");
    }
    wipe_json(doc);
    auto sealed = sealed::seal(location(*dir_), kMagic, text);
    // Comes before the error check, so the text is wiped when sealing failed as well.
    wipe(text);
    if (!sealed)
        return std::unexpected(
            fmt::format("could not save the credential vault: {}", sealed.error()));
    return {};
}

}  // namespace accounts
