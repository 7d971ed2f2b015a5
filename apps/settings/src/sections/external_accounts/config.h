#pragma once
// The per-type settings an account keeps in its `config` value, which are also the layouts of
// the two older account files: a mail account's settings, a WebDAV account and a Nextcloud
// account, with the stores those files hold. Each record has one in-memory text, the password
// typed into a form, that is never written and is empty after reading.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/records.hpp"
#include "accounts/secret.hpp"
#include "records/records.h"

namespace settings::sections::external_accounts {

struct AccountConfig {
    std::string display_name;
    std::string email;
    std::string imap_host;
    std::uint16_t imap_port = 993;
    bool imap_tls = true;
    std::string smtp_host;
    std::uint16_t smtp_port = 465;
    bool smtp_tls = true;
    std::string username;
    accounts::SecretString password;  // never written

    bool operator==(const AccountConfig&) const = default;
};

struct DavAccount {
    std::string id;
    std::string label;
    std::string base_url;
    std::string username;
    bool enabled = true;
    std::uint8_t tint = 0;
    accounts::SecretString password;  // never written

    bool operator==(const DavAccount&) const = default;
};

struct NextcloudAccount {
    std::string id;
    std::string label;
    std::string server_url;
    std::string username;
    bool use_files = true;
    bool use_calendar = true;
    bool use_mail = true;
    bool enabled = true;
    std::uint8_t tint = 0;
    accounts::SecretString password;  // never written

    bool operator==(const NextcloudAccount&) const = default;
};

struct DavStore {
    std::uint32_t version = 1;
    std::vector<DavAccount> accounts;

    bool operator==(const DavStore&) const = default;
};

struct NextcloudStore {
    std::uint32_t version = 1;
    std::vector<NextcloudAccount> accounts;

    bool operator==(const NextcloudStore&) const = default;
};

const records::Record<AccountConfig>& describe(records::tag<AccountConfig>);
const records::Record<DavAccount>& describe(records::tag<DavAccount>);
const records::Record<NextcloudAccount>& describe(records::tag<NextcloudAccount>);
const records::Record<DavStore>& describe(records::tag<DavStore>);
const records::Record<NextcloudStore>& describe(records::tag<NextcloudStore>);

// An account with that id and type: no display name, null config, enabled, tint 0, no owner.
accounts::Account new_account(std::string_view id, std::string_view type_id);

// The record as a JSON object with all its keys; an error text when it cannot be written.
std::expected<records::json, std::string> dav_account_config(const DavAccount& account);
std::expected<records::json, std::string> nextcloud_account_config(const NextcloudAccount& account);
std::expected<records::json, std::string> mail_account_config(const AccountConfig& config);

// The record held in an account's config, or none when it does not decode.
std::optional<DavAccount> dav_account_from(const accounts::Account& account);
std::optional<NextcloudAccount> nextcloud_account_from(const accounts::Account& account);
std::optional<AccountConfig> mail_config_from(const accounts::Account& account);

// CalDAV accounts shown in the WebDAV shape: id, display name, the config's "server_url" and
// "username" when they are texts (else empty), enabled and tint. Never fails.
std::vector<DavAccount> caldav_account_views(const std::vector<accounts::Account>& accounts);

// The older account files; a missing path, a read error or a file that does not parse gives an
// empty store.
DavStore read_dav_store(const std::optional<std::filesystem::path>& path);
NextcloudStore read_nextcloud_store(const std::optional<std::filesystem::path>& path);

}  // namespace settings::sections::external_accounts
