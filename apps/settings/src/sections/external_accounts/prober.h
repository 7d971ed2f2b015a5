#pragma once
// What the root widget needs of the external accounts: the store and its journalled changes
// (through the headers below) and the prober handed to the External Accounts pane.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "accounts/records.hpp"
#include "accounts/vault.hpp"
#include "sections/external_accounts/journal.h"
#include "sections/external_accounts/transactions.h"
#include "settings/shell_cells.h"

namespace settings::sections::external_accounts {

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

}  // namespace settings::sections::external_accounts
