#pragma once
// The credential vault: saved credentials by account id, kept sealed in "vault.enc" of the
// vault directory with an owner-only local key ("vault.key").

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/secret.hpp"

namespace accounts {

struct Credential {
    SecretString password;
    std::optional<SecretString> second;

    bool operator==(const Credential&) const = default;
};

class SecretVault {
  public:
    // Opens the vault of the default root, or of `root`. Never fails: a vault that exists but
    // cannot be read is open in the unreadable state (see `unreadable`), which answers no
    // credentials and refuses to save, so the file is never replaced or deleted.
    static SecretVault open();
    static SecretVault open_in(const std::filesystem::path& root);

    std::optional<Credential> get(std::string_view id) const;
    // Refuses an invalid id; otherwise replaces any entry for it (in memory until try_save).
    std::expected<void, std::string> put(std::string_view id, Credential credential);
    // True when an entry existed.
    bool remove(std::string_view id);
    // Seals and writes the whole vault atomically. Error texts are for people.
    std::expected<void, std::string> try_save();

    // Without the desktop Secret Service we always use the owner-only local key.
    bool uses_local_key() const { return true; }
    // Why an existing vault could not be read, or none.
    const std::optional<std::string>& unreadable() const { return unreadable_; }
    std::vector<std::string> ids() const;
    const std::optional<std::filesystem::path>& dir() const { return dir_; }

  private:
    std::optional<std::filesystem::path> dir_;
    std::map<std::string, Credential, std::less<>> entries_;
    std::optional<std::string> unreadable_;
};

inline constexpr std::string_view kVaultFile = "vault.enc";
inline constexpr std::string_view kVaultKeyFile = "vault.key";

}  // namespace accounts
