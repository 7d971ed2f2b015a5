#pragma once
// The per-kind account lists the External Accounts section shows, built from the account store
// after finishing any interrupted change and, once per accounts root, bringing in the accounts
// of the two older account files ("files/accounts.json", "nextcloud/accounts.json").

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/records.hpp"
#include "sections/external_accounts/config.h"
#include "sections/external_accounts/journal.h"

namespace settings::sections::external_accounts {

inline constexpr std::string_view kLegacyImportMarker = "legacy-settings-import-v1";
inline constexpr std::string_view kLegacyDavFile = "files/accounts.json";
inline constexpr std::string_view kLegacyNextcloudFile = "nextcloud/accounts.json";

// One mail account of the list: its id, its settings and its tint.
struct MailAccountEntry {
    std::string id;
    AccountConfig config;
    std::uint8_t tint = 0;

    bool operator==(const MailAccountEntry&) const = default;
};

struct AccountLists {
    std::vector<MailAccountEntry> email;  // store order; undecodable configs left out
    std::size_t active_email = 0;         // index into `email`; 0 when none is active
    DavStore caldav;
    DavStore webdav;
    NextcloudStore nextcloud;

    bool is_empty() const;
};

// Adds the older files' accounts that the store lacks (WebDAV first, then Nextcloud, each in
// file order); an account already stored is never overwritten. True when accounts were added.
bool import_legacy_accounts(accounts::AccountStore& store, const std::vector<DavAccount>& webdav,
                            const std::vector<NextcloudAccount>& nextcloud);

// Never fails: recovers an interrupted change, imports the older files once per root (the
// marker records it) and builds the lists from the store held in memory.
AccountLists load_account_lists(const AccountsDir& dir);

}  // namespace settings::sections::external_accounts
