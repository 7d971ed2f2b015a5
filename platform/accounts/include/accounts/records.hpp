#pragma once
// Account records, the account store and the per-account sync status store. Their JSON layout
// is fixed because the application copies it into its mutation journal.

#include <records/records.h>
#include <safewrite/safewrite.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace accounts {

using AccountId = std::string;

// Account type ids are plain texts; these are the ones in use.
struct AccountTypeId {
    static std::string from(std::string_view text) { return std::string(text); }
    static constexpr std::string_view email = "email";
    static constexpr std::string_view caldav = "caldav";
    static constexpr std::string_view webdav = "webdav";
    static constexpr std::string_view nextcloud = "nextcloud";
};

struct Account {
    AccountId id;
    std::string type_id;
    std::string display_name;
    records::json config;  // any JSON value; null when absent
    bool enabled = true;
    std::uint8_t tint = 0;
    std::optional<std::string> owner;  // left out of the JSON when absent

    bool operator==(const Account&) const = default;
};

enum class AccountSyncHealth { never, syncing, healthy, offline, needs_authentication, error };

struct AccountSyncStatus {
    AccountSyncHealth health = AccountSyncHealth::never;
    std::optional<std::int64_t> last_attempt_unix;
    std::optional<std::int64_t> last_success_unix;
    std::optional<std::string> message;

    bool operator==(const AccountSyncStatus&) const = default;
};

class AccountStore {
  public:
    std::vector<Account> accounts;            // insertion order
    std::map<std::string, AccountId> active;  // type id -> account id

    // Reads "accounts.json" of the accounts directory; an empty store when there is none.
    // A file that does not parse is moved aside ("accounts.json.bad", then ".bad.1", …) so that
    // a later save cannot destroy it, and the error is returned.
    static std::expected<AccountStore, safewrite::IoError> load_in(
        const std::filesystem::path& root);
    // Writes the store atomically with mode 0600 (directory 0700).
    safewrite::Status save_in(const std::filesystem::path& root) const;

    std::optional<Account> get(std::string_view id) const;
    std::vector<Account> list(std::string_view type_id) const;
    std::optional<AccountId> active_id(std::string_view type_id) const;
    // Inserts, or replaces the account with the same id in place. Refuses an invalid id.
    std::expected<void, std::string> upsert(Account account);
    // Removes the account and any active-account entry that names it.
    void remove(std::string_view id);

    bool operator==(const AccountStore&) const = default;
};

class AccountSyncStatusStore {
  public:
    std::map<AccountId, AccountSyncStatus> statuses;  // ordered by id

    // Never fails: nothing saved, or a file that cannot be read, gives an empty store (a file
    // that does not parse is moved aside first and a warning is logged).
    static AccountSyncStatusStore load_in(const std::filesystem::path& root);
    safewrite::Status save_in(const std::filesystem::path& root) const;

    std::optional<AccountSyncStatus> get(std::string_view id) const;
    // Refuses an invalid id.
    std::expected<void, std::string> set(std::string_view id, AccountSyncStatus status);
    void remove(std::string_view id);

    bool operator==(const AccountSyncStatusStore&) const = default;
};

// The default root, $XDG_DATA_HOME/vyrn (or ~/.local/share/vyrn); none without either.
std::optional<std::filesystem::path> config_root();
std::filesystem::path accounts_dir_in(const std::filesystem::path& root);
std::filesystem::path vault_dir_in(const std::filesystem::path& root);

inline constexpr std::string_view kStoreFile = "accounts.json";
inline constexpr std::string_view kStatusFile = "sync-status.json";

// JSON layout descriptions (used by the application's journal as well).
const records::Enum<AccountSyncHealth>& describe(records::tag<AccountSyncHealth>);
const records::Record<AccountSyncStatus>& describe(records::tag<AccountSyncStatus>);
const records::Record<AccountStore>& describe(records::tag<AccountStore>);
const records::Record<AccountSyncStatusStore>& describe(records::tag<AccountSyncStatusStore>);

}  // namespace accounts

// `Account` writes its own JSON: `owner` is left out when absent rather than written as null.
template <>
struct records::Codec<accounts::Account> {
    static records::Status read(const records::json& j, accounts::Account& out);
    static records::json write(const accounts::Account& v);
    static std::string expecting();
};
