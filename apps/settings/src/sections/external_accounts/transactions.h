#pragma once
// The two journalled account changes, saving an account (with its credential when one was
// typed) and removing one, with the rollback each does when a step fails. They run on the UI
// thread and take no lock: the journal guards against interruption, not a second writer.

#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "accounts/records.hpp"
#include "accounts/vault.hpp"
#include "sections/external_accounts/journal.h"
#include "sections/external_accounts/kind.h"

namespace settings::sections::external_accounts {

// The account type stored for a kind ("email" for mail; the others are their own names).
std::string_view account_type_of(AccountKind kind);

// Saves the record, and the credential when given (without one the vault is not touched).
std::expected<void, std::string> save_account(
    const AccountsDir& dir, const accounts::Account& account,
    const std::optional<accounts::Credential>& credential);

// Removes the account's credential, store entry and sync status. An id that has left the store
// still has its credential and status removed.
std::expected<void, std::string> remove_account(const AccountsDir& dir, AccountKind kind,
                                                std::string_view id);

// Puts `previous` back for the id in a freshly opened vault, or removes the id when there was
// none, and saves the vault.
std::expected<void, std::string> restore_vault_entry(
    const AccountsDir& dir, std::string_view id,
    const std::optional<accounts::Credential>& previous);

// Clears the journal; when that fails, replays it so the change is undone as a whole.
std::expected<void, std::string> finish_account_transaction(const AccountsDir& dir,
                                                            std::string_view label);

// Held by a worker while it changes the account files (and reads them back), so the changes of
// two workers (the pane's and an operation's) never interleave.
std::mutex& account_files_lock();

// `message`, followed by "; rollback also failed: " and the error when there is one.
std::string append_rollback_failure(std::string message,
                                    const std::optional<std::string>& rollback_error);

// Points inside a change where tests stop the process or change the files, to show that every
// interruption and every failed step leaves the accounts whole.
namespace account_steps {
enum class Step {
    AfterBegin,
    AfterVaultSave,
    AfterStoreSave,
    AfterStatusSave,
    BeforeClear,
    BeforeRollback,
};
// Called at each step reached; an empty function (the default) turns it off.
void set_hook(std::function<void(Step)> hook);
}  // namespace account_steps

}  // namespace settings::sections::external_accounts
