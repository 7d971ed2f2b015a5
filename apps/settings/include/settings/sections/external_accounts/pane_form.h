#pragma once
// What the External Accounts pane's form makes of what was typed: the account record and the
// credential to check and then save, the key-by-key merge of the changed settings into the
// stored ones (so keys the pane does not know survive), and the mail provider presets.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "accounts/records.hpp"
#include "accounts/secret.hpp"
#include "accounts/vault.hpp"
#include "records/records.h"
#include "settings/sections/external_accounts/config.h"
#include "settings/sections/external_accounts/journal.h"
#include "settings/sections/external_accounts/kind.h"

namespace settings::sections::external_accounts {

inline constexpr AccountKind kAllKinds[] = {AccountKind::Mail, AccountKind::CalDav,
                                            AccountKind::WebDav, AccountKind::Nextcloud};

// "mail", "caldav", "webdav", "nextcloud": the text of operations and control ids.
std::string_view kind_id(AccountKind kind);
// "Email", "Calendar (CalDAV)", "Files (WebDAV)", "Nextcloud".
std::string_view kind_label(AccountKind kind);
// The kind named by its id text, if any.
std::optional<AccountKind> kind_of_id(std::string_view id);
// The kind whose stored account type is `type_id`, if any.
std::optional<AccountKind> kind_of_type(std::string_view type_id);

// Unicode white space removed at both ends.
std::string trim_unicode(std::string_view text);

// The form as typed (texts untrimmed), with what it is for.
struct FormFields {
    AccountKind kind = AccountKind::Mail;
    std::optional<std::string> editing_id;
    // The id a check already used; a save after the check keeps it.
    std::optional<std::string> draft_id;
    std::string display_name;
    std::string identity;  // the e-mail address for mail, the username otherwise
    std::string username;
    std::string server_url;
    accounts::SecretString password;
};

struct FormAccount {
    accounts::Account account;
    accounts::Credential credential;
};

// The record and credential the form describes, read against the stored account and vault, or
// the text saying what to fix. Reads the store and the vault; writes nothing.
std::expected<FormAccount, std::string> account_from_form(const AccountsDir& dir,
                                                          const FormFields& form);

// Why a server address cannot be used, or nothing. HTTPS without credentials in the address;
// plain HTTP only to a loopback address literal (a development server on this machine).
std::optional<std::string> server_url_problem(std::string_view url);

// Inserts each key of `patch` into `target` in the patch's order, replacing a key in place and
// appending a new one; a patch that is not an object changes nothing, a target that is not an
// object becomes one first.
void merge_json_object(records::json& target, const records::json& patch);

// Fills a new mail account's missing login name and display name from the address and its
// hosts from the provider table; true when the domain is a known provider. Ports and TLS flags
// are never changed.
bool apply_mail_provider_preset(AccountConfig& config);

}  // namespace settings::sections::external_accounts
