/*
 * Changes the secret vault, the account store and the sync statuses as one journalled change. Both
 * changes load the store first, begin the journal with the old store and statuses, write the vault
 * and then the store, and end in finish_account_transaction, which clears the journal; removal
 * also writes the statuses last. When a later write fails, the earlier ones are undone, and the
 * journal is cleared only if that worked, so that a replay can still finish the job. None of these
 * functions takes account_files_lock itself; that is left to the caller.
 */
#include "sections/external_accounts/transactions.h"

#include "vyrn_rt/log.h"

namespace settings::sections::external_accounts {

namespace account_steps {
namespace {
// Made on first use and handed out by reference, so set_hook and `reached` work on the same
// object.
std::function<void(Step)>& hook() {
    static std::function<void(Step)> h;
    return h;
}
}  // namespace

void set_hook(std::function<void(Step)> h) { hook() = std::move(h); }

}  // namespace account_steps

namespace {

// The hook runs on the calling thread before the next step starts, so what it does to the files is
// seen by that step.
void reached(account_steps::Step step) {
    if (const auto& h = account_steps::hook(); h) h(step);
}

}  // namespace

std::string_view account_type_of(AccountKind kind) {
    switch (kind) {
        case AccountKind::Mail:
            return accounts::AccountTypeId::email;
        case AccountKind::CalDav:
            return accounts::AccountTypeId::caldav;
        case AccountKind::WebDav:
            return accounts::AccountTypeId::webdav;
        case AccountKind::Nextcloud:
            return accounts::AccountTypeId::nextcloud;
    }
    // Left for a value outside the four kinds. The empty name differs from any stored type that is
    // not empty, so remove_account then refuses the account.
    return {};
}

std::expected<void, std::string> save_account(
    const AccountsDir& dir, const accounts::Account& account,
    const std::optional<accounts::Credential>& credential) {
    using account_steps::Step;
    // A store that is there but cannot be read must not be replaced by one holding only this
    // account.
    auto loaded = load_account_store_checked(dir);
    if (!loaded) return std::unexpected("could not persist account: " + loaded.error().message);
    accounts::AccountStore store = std::move(*loaded);
    // Saving an account changes no status; they are read because the journal takes them together
    // with the store.
    const accounts::AccountSyncStatusStore statuses = load_sync_statuses(dir);
    if (auto begun = begin_account_mutation(dir, store, statuses); !begun) return begun;
    reached(Step::AfterBegin);

    std::optional<accounts::Credential> previous;
    bool vault_changed = false;
    if (credential) {
        accounts::SecretVault vault = open_secret_vault(dir);
        // Must be read before `put` replaces the entry. It is empty for an account that had no
        // credential, and restoring then means removing the entry.
        previous = vault.get(account.id);
        auto saved = vault.put(account.id, *credential);
        // Skipped when `put` was refused, so `saved` keeps the first error for the message below.
        if (saved) saved = vault.try_save();
        if (!saved) {
            (void)clear_account_mutation(dir);
            return std::unexpected("could not save credential: " + saved.error());
        }
        // Set only once the vault is saved, so the rollback below leaves the vault alone when no
        // credential was given.
        vault_changed = true;
        reached(Step::AfterVaultSave);
    }

    std::string store_error;
    // A refused record and a failed write both end in `store_error` and share the rollback below.
    // The success branch returns from inside the chain, so everything after it deals with failure.
    if (auto upserted = store.upsert(account); !upserted) {
        store_error = upserted.error();
    } else if (auto saved = save_account_store(dir, store); !saved) {
        store_error = saved.error().message;
    } else {
        reached(Step::AfterStoreSave);
        return finish_account_transaction(dir, "account save");
    }

    if (vault_changed) {
        if (auto restored = restore_vault_entry(dir, account.id, previous); !restored)
            // The journal stays: start-up or the next change puts the old vault back.
            return std::unexpected("could not persist account: " + store_error +
                                   "; credential rollback also failed: " + restored.error());
    }
    (void)clear_account_mutation(dir);
    vyrn_rt::log::warn("vyrn::settings", "failed to persist account metadata",
                       {{"op", "account_store_save"}, {"error", store_error}});
    return std::unexpected("could not persist account: " + store_error);
}

std::expected<void, std::string> remove_account(const AccountsDir& dir, AccountKind kind,
                                                std::string_view id) {
    using account_steps::Step;
    auto loaded = load_account_store_checked(dir);
    if (!loaded)
        return std::unexpected("could not remove account metadata: " + loaded.error().message);
    const accounts::AccountStore store = std::move(*loaded);
    // Checked before the journal begins, so a refusal has nothing to undo. For example, removing
    // as Mail an id now stored as "caldav" stops here. An id missing from the store passes, so its
    // leftover credential and status can still go.
    if (auto account = store.get(id); account && account->type_id != account_type_of(kind))
        return std::unexpected(
            std::string("account type changed before removal; refresh Settings and try again"));
    accounts::AccountSyncStatusStore statuses = load_sync_statuses(dir);
    if (auto begun = begin_account_mutation(dir, store, statuses); !begun) return begun;
    reached(Step::AfterBegin);

    accounts::SecretVault vault = open_secret_vault(dir);
    if (vault.unreadable()) {
        // Its entry cannot be taken out, and the account must not go while its password stays.
        (void)clear_account_mutation(dir);
        return std::unexpected("could not remove saved credential: " + *vault.unreadable());
    }
    const std::optional<accounts::Credential> previous = vault.get(id);
    // When this is false the vault is not written, and `restore_vault` has nothing to put back.
    const bool removed = vault.remove(id);
    if (removed) {
        if (auto saved = vault.try_save(); !saved) {
            (void)clear_account_mutation(dir);
            return std::unexpected("could not remove saved credential: " + saved.error());
        }
        reached(Step::AfterVaultSave);
    }
    // An empty result means the vault is as it was, whether it was restored or never changed; text
    // means the restore failed.
    const auto restore_vault = [&]() -> std::optional<std::string> {
        if (!removed) return std::nullopt;
        if (auto restored = restore_vault_entry(dir, id, previous); !restored)
            return restored.error();
        return std::nullopt;
    };
    // Keeps the journal when the rollback failed, since it is then what can still bring the old
    // state back. The rollback is passed as an argument, so it has already run by the time this
    // decides.
    const auto give_up = [&](std::string message, const std::optional<std::string>& rollback) {
        if (!rollback) (void)clear_account_mutation(dir);
        return std::unexpected(append_rollback_failure(std::move(message), rollback));
    };

    // `store` stays unedited because the rollback after a failed status save writes it back.
    accounts::AccountStore without = store;
    without.remove(id);
    if (auto saved = save_account_store(dir, without); !saved)
        return give_up("could not remove account metadata: " + saved.error().message,
                       restore_vault());
    reached(Step::AfterStoreSave);

    // Edited only after begin_account_mutation was given the statuses with this entry still in
    // them.
    statuses.remove(id);
    if (auto saved = save_sync_statuses(dir, statuses); !saved) {
        std::optional<std::string> rollback;
        // Both restores are tried even when the first fails, and their errors are joined: "S" from
        // the store and "V" from the vault give "S; V", after "; rollback also failed: ".
        if (auto put_back = save_account_store(dir, store); !put_back)
            rollback = put_back.error().message;
        if (auto vault_error = restore_vault())
            rollback = rollback ? *rollback + "; " + *vault_error : *vault_error;
        return give_up("could not remove account sync status: " + saved.error().message, rollback);
    }
    reached(Step::AfterStatusSave);
    return finish_account_transaction(dir, "account removal");
}

std::expected<void, std::string> restore_vault_entry(
    const AccountsDir& dir, std::string_view id,
    const std::optional<accounts::Credential>& previous) {
    // Opens the vault again instead of using the caller's copy, which already holds the change
    // being undone.
    accounts::SecretVault vault = open_secret_vault(dir);
    if (previous) {
        if (auto put = vault.put(id, *previous); !put) return put;
    } else {
        // The result is ignored, as an entry that is already gone is the state wanted.
        vault.remove(id);
    }
    return vault.try_save();
}

std::expected<void, std::string> finish_account_transaction(const AccountsDir& dir,
                                                            std::string_view label) {
    reached(account_steps::Step::BeforeClear);
    // The change counts as done only once the journal is gone, because a journal left behind would
    // undo it at a later replay. A failed clear is therefore an error even when the replay works:
    // "could not complete account save: ...; changes were rolled back".
    auto cleared = clear_account_mutation(dir);
    if (cleared) return {};
    reached(account_steps::Step::BeforeRollback);
    std::string message = "could not complete " + std::string(label) + ": " + cleared.error();
    if (auto replayed = replay_account_mutation(dir); !replayed)
        return std::unexpected(message + "; recovery also failed: " + replayed.error());
    return std::unexpected(message + "; changes were rolled back");
}

// Not recursive: a thread that holds it must not lock it again. The functions above do not lock
// it, so they can be called with it held.
std::mutex& account_files_lock() {
    static std::mutex lock;
    return lock;
}

std::string append_rollback_failure(std::string message,
                                    const std::optional<std::string>& rollback_error) {
    if (!rollback_error) return message;
    return message + "; rollback also failed: " + *rollback_error;
}

}  // namespace settings::sections::external_accounts
