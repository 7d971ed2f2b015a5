/*
 * Loads and saves the account files and makes a change that spans several of them undoable. Before
 * its first write a change calls begin_account_mutation, which stores the previous accounts, sync
 * statuses and vault bytes in a journal; after its last write it calls clear_account_mutation. A
 * journal still there later means the change did not finish, and replay_account_mutation puts the
 * old state back and then removes it. The folder comes from accounts_root, so a given directory
 * replaces the user's config folder throughout.
 */
#include "sections/external_accounts/journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "accounts/sealed_file.hpp"
#include "prefbase/settings_store.h"
#include "records/records.h"
#include "safewrite/read.h"
#include "safewrite/stored.h"
#include "vyrn_rt/log.h"

namespace settings::sections::external_accounts {

namespace fs = std::filesystem;

namespace {

// What the journal holds. The vault is kept only as the component's own ciphertext.
// `vault_unreadable` marks a vault file that existed but could not be read when the change
// began: replay must leave such a file alone, since deleting it would throw away the only copy
// of every saved credential.
struct Journal {
    accounts::AccountStore store;
    accounts::AccountSyncStatusStore statuses;
    // None has two meanings, told apart by `vault_unreadable`: there was no vault file, or there
    // was one that could not be read. An existing empty file is neither; it is kept as an empty
    // list.
    std::optional<std::vector<std::uint8_t>> vault;
    bool vault_unreadable = false;
};

// Used for reading only, while journal_bytes builds the same keys by hand, so a key renamed in one
// must be renamed in the other.
const records::Record<Journal>& journal_record() {
    static const records::Record<Journal> r{
        "AccountMutationJournal",
        records::lenient,
        {
            records::field("previous_store", &Journal::store),
            records::field("previous_statuses", &Journal::statuses),
            records::field("previous_vault_ciphertext", &Journal::vault),
            records::field("previous_vault_unreadable", &Journal::vault_unreadable)
                .defaults_to(false),
        }};
    return r;
}

// The vault is written as an array of numbers, a byte 0xff becoming 255, because ciphertext is
// generally not valid UTF-8 and could not be stored as a JSON text. The unreadable mark is written
// only when set; the default in journal_record covers its absence.
std::expected<std::string, std::string> journal_bytes(const Journal& j) {
    records::json doc = records::json::object();
    doc["previous_store"] = records::encode(j.store);
    doc["previous_statuses"] = records::encode(j.statuses);
    if (j.vault) {
        records::json bytes = records::json::array();
        for (std::uint8_t b : *j.vault) bytes.push_back(b);
        doc["previous_vault_ciphertext"] = std::move(bytes);
    } else {
        doc["previous_vault_ciphertext"] = nullptr;
    }
    if (j.vault_unreadable) doc["previous_vault_unreadable"] = true;
    auto text = records::dump(doc);
    if (!text) return std::unexpected(text.error().message);
    return std::move(*text);
}

fs::path vault_file_in(const fs::path& root) {
    return accounts::vault_dir_in(root) / accounts::kVaultFile;
}

std::string io_text(int err, std::string_view action, const fs::path& path) {
    return safewrite::IoError::from_errno(err, action, path).message;
}

// Makes a removal durable; a failure here only loses the removal on power loss, and a journal
// that comes back is replayed harmlessly.
void sync_directory(const fs::path& dir) {
    // Removing a file changes its directory, so it is the directory that has to be synced.
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

}  // namespace

std::optional<fs::path> accounts_root(const AccountsDir& dir) {
    if (dir) return dir;
    return accounts::config_root();
}

// A failed load looks like an empty store to the caller and shows only in the log. Code that will
// save the store again should use load_account_store_checked, or it could replace accounts that
// merely failed to load.
accounts::AccountStore load_account_store(const AccountsDir& dir) {
    auto loaded = load_account_store_checked(dir);
    if (!loaded) {
        vyrn_rt::log::warn("vyrn::settings", "could not load the account store",
                           {{"error", loaded.error().message}});
        return {};
    }
    return std::move(*loaded);
}

std::expected<accounts::AccountStore, safewrite::IoError> load_account_store_checked(
    const AccountsDir& dir) {
    auto root = accounts_root(dir);
    // Without a config folder, loading succeeds with an empty store, while the save functions
    // report kNoConfigDir: nothing to read is normal, but a lost write is not.
    if (!root) return accounts::AccountStore{};
    return accounts::AccountStore::load_in(*root);
}

safewrite::Status save_account_store(const AccountsDir& dir, const accounts::AccountStore& store) {
    auto root = accounts_root(dir);
    if (!root) return std::unexpected(safewrite::IoError::other(std::string(kNoConfigDir)));
    return store.save_in(*root);
}

accounts::AccountSyncStatusStore load_sync_statuses(const AccountsDir& dir) {
    auto root = accounts_root(dir);
    if (!root) return {};
    return accounts::AccountSyncStatusStore::load_in(*root);
}

safewrite::Status save_sync_statuses(const AccountsDir& dir,
                                     const accounts::AccountSyncStatusStore& statuses) {
    auto root = accounts_root(dir);
    if (!root) return std::unexpected(safewrite::IoError::other(std::string(kNoConfigDir)));
    return statuses.save_in(*root);
}

// The journal copies the vault file found under accounts_root, so without a directory the vault
// opened here has to be that same one for a replay to restore it.
accounts::SecretVault open_secret_vault(const AccountsDir& dir) {
    if (dir) return accounts::SecretVault::open_in(*dir);
    return accounts::SecretVault::open();
}

// The older files lie directly in the given directory, not in the accounts folder below it.
std::optional<fs::path> legacy_config_path(const AccountsDir& dir, std::string_view name) {
    if (dir) return *dir / name;
    return prefbase::config_path(name);
}

std::expected<fs::path, std::string> journal_path(const AccountsDir& dir) {
    auto root = accounts_root(dir);
    if (!root) return std::unexpected(std::string(kNoConfigDir));
    return accounts::accounts_dir_in(*root) / kMutationJournalFile;
}

// On an error the caller must not start its change, since there may be no journal to return to.
std::expected<void, std::string> begin_account_mutation(
    const AccountsDir& dir, const accounts::AccountStore& store,
    const accounts::AccountSyncStatusStore& statuses) {
    // A leftover journal is replayed first, because the new one goes to the same path and would
    // overwrite the only record of the earlier state. It also has to come before the vault is read
    // below, so that the restored vault is the one copied.
    if (auto replayed = replay_account_mutation(dir); !replayed) return replayed;
    auto root = accounts_root(dir);
    if (!root) return std::unexpected(std::string(kNoConfigDir));

    Journal journal{store, statuses, std::nullopt, false};
    if (auto bytes = safewrite::read_file(vault_file_in(*root))) {
        journal.vault.emplace(bytes->begin(), bytes->end());
    } else if (bytes.error().code.value() != ENOENT) {
        // Only ENOENT proves that there was no vault. Any other error, such as EACCES, sets the
        // mark, and the change still goes ahead.
        journal.vault_unreadable = true;
    }
    auto text = journal_bytes(journal);
    if (!text) return std::unexpected("could not serialize account transaction: " + text.error());

    auto path = accounts::accounts_dir_in(*root) / kMutationJournalFile;
    // The accounts directory is owner-only like everything in it; creating it here first keeps
    // a journal written before any store from leaving it open to others.
    (void)accounts::sealed::ensure_private_dir(path.parent_path());
    // The mode is owner-only because the journal holds account settings and the vault's
    // ciphertext.
    if (auto written = safewrite::write_creating_parent_with_mode(path, *text, 0600); !written)
        return std::unexpected("could not persist account transaction intent: " +
                               written.error().message);
    return {};
}

// This is the commit point: once the journal is gone, the change can no longer be undone. A
// journal that is already absent counts as success, so a second call does no harm.
std::expected<void, std::string> clear_account_mutation(const AccountsDir& dir) {
    auto path = journal_path(dir);
    if (!path) return std::unexpected(path.error());
    if (::unlink(path->c_str()) != 0) {
        // Saved at once, since a later call may overwrite errno.
        int err = errno;
        if (err == ENOENT) return {};
        return std::unexpected("could not clear account transaction intent: " +
                               io_text(err, "could not remove", *path));
    }
    sync_directory(path->parent_path());
    return {};
}

std::expected<void, std::string> replay_account_mutation(const AccountsDir& dir) {
    auto path = journal_path(dir);
    if (!path) return std::unexpected(path.error());
    // A damaged journal (it does not parse, is too large, or is a FIFO or a device) can never
    // be replayed: kept aside and reported, it must not block every later account change.
    auto found = safewrite::read_stored<Journal>(
        *path, [](std::string_view text) -> std::expected<Journal, std::string> {
            auto parsed = records::parse(text);
            if (!parsed) return std::unexpected(parsed.error().message);
            Journal journal;
            if (auto read = journal_record().read(*parsed, journal); !read)
                return std::unexpected(read.error().message);
            return journal;
        });
    if (!found)
        return std::unexpected("could not read account transaction intent: " +
                               found.error().message);
    // No value means there is nothing to restore: either no journal was left, or a damaged one was
    // set aside. Both count as success, so begin_account_mutation can go on.
    if (!found->value) {
        if (found->damage)
            vyrn_rt::log::warn("vyrn::settings",
                               "account transaction intent is damaged; kept aside, not replayed",
                               {{"path", path->string()},
                                {"error", found->damage->reason},
                                {"kept_as", found->damage->kept_as.string()}});
        return {};
    }
    const Journal& journal = *found->value;

    // Each step overwrites a file with the journal's copy, so repeating it gives the same result.
    // An error returns before the journal is cleared, and the next replay starts again from the
    // first step.
    if (auto saved = save_account_store(dir, journal.store); !saved)
        return std::unexpected("could not recover account metadata: " + saved.error().message);
    if (auto saved = save_sync_statuses(dir, journal.statuses); !saved)
        return std::unexpected("could not recover account sync status: " + saved.error().message);
    auto root = accounts_root(dir);
    if (!root) return std::unexpected(std::string(kNoConfigDir));

    const fs::path vault = vault_file_in(*root);
    if (journal.vault) {
        std::string_view raw(reinterpret_cast<const char*>(journal.vault->data()),
                             journal.vault->size());
        if (auto written = safewrite::write_creating_parent_with_mode(vault, raw, 0600); !written)
            return std::unexpected("could not recover credential vault: " +
                                   written.error().message);
    } else if (!journal.vault_unreadable) {
        // There was no vault before the change: one made by the change goes again.
        if (::unlink(vault.c_str()) != 0) {
            int err = errno;
            // ENOENT means the change stopped before it made a vault, so there is nothing to undo.
            if (err != ENOENT)
                return std::unexpected("could not recover credential vault: " +
                                       io_text(err, "could not remove", vault));
        }
    }
    // Cleared last: if the journal went earlier, a crash during the steps above would leave a
    // half-restored state with no way to finish it.
    return clear_account_mutation(dir);
}

std::size_t remove_stale_account_temporaries(const AccountsDir& dir) {
    auto root = accounts_root(dir);
    if (!root) return 0;
    const fs::path files = accounts::accounts_dir_in(*root);
    const fs::path vault = accounts::vault_dir_in(*root);
    std::size_t removed = safewrite::remove_stale_temporaries(files);
    // The vault may share the accounts folder; the test avoids sweeping the same folder twice.
    if (vault != files) removed += safewrite::remove_stale_temporaries(vault);
    if (removed > 0)
        vyrn_rt::log::info("vyrn::settings", "removed files of interrupted account writes",
                           {{"count", std::to_string(removed)}});
    return removed;
}

// Failures are only logged, so the caller is not stopped. The journal stays after a failed
// restore, and the next begin_account_mutation tries again and refuses its change if that fails
// too.
void recover_interrupted_account_mutation(const AccountsDir& dir) {
    // Without a config folder there can be no journal, and replaying would log a warning for
    // nothing.
    if (!accounts_root(dir)) return;
    if (auto replayed = replay_account_mutation(dir); !replayed)
        vyrn_rt::log::warn("vyrn::settings", "could not recover interrupted account mutation",
                           {{"error", replayed.error()}});
}

}  // namespace settings::sections::external_accounts
