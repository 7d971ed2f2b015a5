#pragma once
// What the root widget needs of the external-account store at start-up: finishing an account
// change that a crash interrupted, loading the account list, and the prober handed to the
// External Accounts pane.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "accounts/records.hpp"

namespace settings {

// Completes or rolls back an account change left half-done by a crash, from its journal,
// before anything reads the store. Never fails to the caller: a failure is logged.
void recover_interrupted_account_mutation(const std::optional<std::filesystem::path>& accounts_dir);

// The account store of `accounts_dir`, or of the default accounts root; an empty store when
// none can be loaded.
accounts::AccountStore load_account_store(const std::optional<std::filesystem::path>& accounts_dir);

// Checks that an account can sign in with its saved credential; may block for a network round.
class AccountProber {
public:
    virtual ~AccountProber() = default;
    virtual std::expected<std::string, std::string> probe(const accounts::Account& account,
                                                          const std::string& credential) const = 0;
};

// The stateless default prober.
std::shared_ptr<AccountProber> default_account_prober();

}  // namespace settings
