#pragma once
// What the root widget needs of the external-account store at start-up: finishing an account
// change that a crash interrupted, loading the account list, and the prober handed to the
// External Accounts pane.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "accounts/records.hpp"
#include "accounts/vault.hpp"
#include "settings/shell_cells.h"

namespace settings {

// Completes or rolls back an account change left half-done by a crash, from its journal,
// before anything reads the store. Never fails to the caller: a failure is logged.
void recover_interrupted_account_mutation(const std::optional<std::filesystem::path>& accounts_dir);

// The account store of `accounts_dir`, or of the default accounts root; an empty store when
// none can be loaded.
accounts::AccountStore load_account_store(const std::optional<std::filesystem::path>& accounts_dir);

// The credential vault of `accounts_dir`, or of the default accounts root.
accounts::SecretVault open_secret_vault(const std::optional<std::filesystem::path>& accounts_dir);

// Removes an account's saved credential, its store entry and its sync status. A step that
// fails puts the earlier ones back, so the account is either gone or whole. Errors:
// "account no longer exists", "account type changed before removal; refresh Settings and try
// again", "could not remove account credential: ...", "could not remove account metadata: ...",
// "could not remove account sync status: ...".
std::expected<void, std::string> remove_account(
    const std::optional<std::filesystem::path>& accounts_dir, AccountKind kind,
    std::string_view id);

// Checks that an account can sign in with its saved credential; may block for a network round.
// Called on a worker thread: an implementation must be safe to call from any thread.
class AccountProber {
  public:
    virtual ~AccountProber() = default;
    // A success message, or an error text.
    virtual std::expected<std::string, std::string> probe(
        const accounts::Account& account, const accounts::Credential& credential) const = 0;
};

// The stateless default prober.
std::shared_ptr<AccountProber> default_account_prober();

}  // namespace settings
