#pragma once
// The external-account places (store, sync statuses, credential vault) under one root, and the
// mutation journal that makes a change spanning them all-or-nothing: before a change the old
// contents of all three are written to "mutation-journal.json"; after it the file is removed;
// a change that stops in between is put back by replaying the journal.
//
// Every function takes the accounts-directory override first: the root when given, else the
// platform's default root. All of them run synchronously on the caller's thread.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "accounts/records.hpp"
#include "accounts/vault.hpp"
#include "safewrite/safewrite.h"

namespace settings::sections::external_accounts {

using AccountsDir = std::optional<std::filesystem::path>;

inline constexpr std::string_view kMutationJournalFile = "mutation-journal.json";
inline constexpr std::string_view kNoConfigDir = "no config dir";

// The override, else the platform's default root; none without either.
std::optional<std::filesystem::path> accounts_root(const AccountsDir& dir);

// The store, or an empty store when there is no root or it cannot be loaded.
accounts::AccountStore load_account_store(const AccountsDir& dir);
// The store, or why it could not be loaded (a missing file is an empty store). A change must
// start from this: writing back a store that was read as empty would lose every account.
std::expected<accounts::AccountStore, safewrite::IoError> load_account_store_checked(
    const AccountsDir& dir);
safewrite::Status save_account_store(const AccountsDir& dir, const accounts::AccountStore& store);
accounts::AccountSyncStatusStore load_sync_statuses(const AccountsDir& dir);
safewrite::Status save_sync_statuses(const AccountsDir& dir,
                                     const accounts::AccountSyncStatusStore& statuses);
accounts::SecretVault open_secret_vault(const AccountsDir& dir);

// `name` under the override, else the settings store's configuration path of `name`.
std::optional<std::filesystem::path> legacy_config_path(const AccountsDir& dir,
                                                        std::string_view name);

std::expected<std::filesystem::path, std::string> journal_path(const AccountsDir& dir);

// Records the state before a change: replays any journal left first, then writes the given
// store and statuses and the vault file's bytes (0600, atomically).
std::expected<void, std::string> begin_account_mutation(
    const AccountsDir& dir, const accounts::AccountStore& store,
    const accounts::AccountSyncStatusStore& statuses);
// Removes the journal once the change has fully succeeded; no journal is success.
std::expected<void, std::string> clear_account_mutation(const AccountsDir& dir);
// Puts back what the journal recorded and then removes it; no journal is success. A failure
// leaves the journal in place for the next try.
std::expected<void, std::string> replay_account_mutation(const AccountsDir& dir);
// Start-up: replays a journal left by an interrupted change; a failure is only logged.
void recover_interrupted_account_mutation(const AccountsDir& dir);
// Start-up: removes the temporary files that writes stopped midway left beside the account
// files and the vault (never one a running writer may still rename). Answers how many.
std::size_t remove_stale_account_temporaries(const AccountsDir& dir);

}  // namespace settings::sections::external_accounts
