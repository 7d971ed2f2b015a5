/*
 * Loads the accounts and sorts them into one list per kind. An interrupted change is recovered
 * before the store is read, then older accounts are imported into that same store in memory, and
 * only then are the lists built. Imported accounts therefore show even when saving them failed.
 * Records whose configuration cannot be decoded are left out of the mail, WebDAV and Nextcloud
 * lists.
 */
#include "sections/external_accounts/account_lists.h"

#include <sys/stat.h>

#include "vyrn_rt/log.h"

namespace settings::sections::external_accounts {

namespace fs = std::filesystem;

bool AccountLists::is_empty() const {
    return email.empty() && caldav.accounts.empty() && webdav.accounts.empty() &&
           nextcloud.accounts.empty();
}

namespace {

template <class Record>
void import_one(accounts::AccountStore& store, const Record& record, std::string_view type_id,
                std::expected<records::json, std::string> (*config_of)(const Record&)) {
    // The stored account wins, which also makes it harmless to run the import again after a failed
    // attempt.
    if (store.get(record.id)) return;
    accounts::Account account = new_account(record.id, type_id);
    account.display_name = record.label;
    account.enabled = record.enabled;
    account.tint = record.tint;
    if (auto config = config_of(record)) account.config = std::move(*config);
    // An id that the store refuses (a path separator, say) is not brought in.
    (void)store.upsert(std::move(account));
}

// The marker is written last, after the store is saved, so a failure on the way leaves the import
// to be repeated. It is also written when there was nothing to add, and the older files are then
// not read again.
void import_once(const AccountsDir& dir, const fs::path& root, accounts::AccountStore& store) {
    const fs::path marker = accounts::accounts_dir_in(root) / kLegacyImportMarker;
    // Done whenever the marker's metadata can be read; its content is never looked at.
    struct stat st {};
    if (::stat(marker.c_str(), &st) == 0) return;

    DavStore webdav = read_dav_store(legacy_config_path(dir, kLegacyDavFile));
    NextcloudStore nextcloud = read_nextcloud_store(legacy_config_path(dir, kLegacyNextcloudFile));
    if (import_legacy_accounts(store, webdav.accounts, nextcloud.accounts)) {
        if (auto saved = save_account_store(dir, store); !saved) {
            // Without the marker the next load tries again.
            vyrn_rt::log::warn("vyrn::settings", "could not persist imported legacy accounts",
                               {{"error", saved.error().message}});
            return;
        }
    }
    auto made = safewrite::create_parent_dirs(marker.parent_path());
    if (made) made = safewrite::write(marker, "imported\n");
    if (!made)
        vyrn_rt::log::warn("vyrn::settings", "could not mark legacy account import complete",
                           {{"error", made.error().message}});
}

}  // namespace

bool import_legacy_accounts(accounts::AccountStore& store, const std::vector<DavAccount>& webdav,
                            const std::vector<NextcloudAccount>& nextcloud) {
    // Sizes are compared because a record may be skipped or refused, so having records to import
    // does not mean that one was added.
    const std::size_t before = store.accounts.size();
    for (const auto& record : webdav)
        import_one(store, record, accounts::AccountTypeId::webdav, &dav_account_config);
    for (const auto& record : nextcloud)
        import_one(store, record, accounts::AccountTypeId::nextcloud, &nextcloud_account_config);
    return store.accounts.size() > before;
}

AccountLists load_account_lists(const AccountsDir& dir) {
    recover_interrupted_account_mutation(dir);
    accounts::AccountStore store = load_account_store(dir);
    // Without an accounts root there is no place for the marker, and the import is skipped.
    if (auto root = accounts_root(dir)) import_once(dir, *root, store);

    AccountLists lists;
    const auto active = store.active_id(accounts::AccountTypeId::email);
    for (const auto& account : store.list(accounts::AccountTypeId::email)) {
        auto config = mail_config_from(account);
        if (!config) continue;
        // Taken before the push, the size is the index this entry is about to get. If the first of
        // three accounts cannot be decoded and the third is active, the index is 1, not 2.
        if (active && account.id == *active) lists.active_email = lists.email.size();
        lists.email.push_back({account.id, std::move(*config), account.tint});
    }
    lists.caldav.accounts = caldav_account_views(store.list(accounts::AccountTypeId::caldav));
    for (const auto& account : store.list(accounts::AccountTypeId::webdav))
        if (auto dav = dav_account_from(account)) lists.webdav.accounts.push_back(std::move(*dav));
    for (const auto& account : store.list(accounts::AccountTypeId::nextcloud))
        if (auto nc = nextcloud_account_from(account))
            lists.nextcloud.accounts.push_back(std::move(*nc));
    return lists;
}

}  // namespace settings::sections::external_accounts
