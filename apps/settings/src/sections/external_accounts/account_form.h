#pragma once
// The add and edit form of an external account turned into the record and credential to save,
// the key-by-key merge of configuration objects that keeps keys the form does not know, and
// the mail provider presets. Plain functions: the pane calls them on the UI thread.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "accounts/records.hpp"
#include "accounts/vault.hpp"
#include "records/records.h"
#include "sections/external_accounts/config.h"
#include "sections/external_accounts/journal.h"
#include "sections/external_accounts/kind.h"

namespace settings::sections::external_accounts {

// What a person typed into the form; texts exactly as typed. The identity is the e-mail
// address for mail and the user name for the other kinds.
struct AccountFormInput {
    AccountKind kind = AccountKind::Mail;
    std::optional<std::string> editing_id;  // the account edited; none when adding
    std::optional<std::string> draft_id;    // the id to give a new account, when one is chosen
    std::string display_name;
    std::string identity;
    std::string username;
    std::string server_url;
    accounts::SecretString password;  // empty keeps the saved one when editing
};

struct AccountFormResult {
    accounts::Account account;
    accounts::Credential credential;
};

// Checks the form and builds the record to save with its credential (the saved one, or the
// typed password in its place). The store and the vault are read, never written. The error is
// the text the form shows.
std::expected<AccountFormResult, std::string> build_account_from_form(
    const AccountsDir& dir, const AccountFormInput& input);

// Why a server address cannot be saved, or none: HTTPS without credentials in the address;
// plain HTTP only to a loopback address literal (a development server on this machine).
std::optional<std::string> server_url_problem(std::string_view url);

// Inserts each key of `patch` into `target` in the patch's order: an existing key is replaced
// in place, a new one appended. A patch that is not an object changes nothing; a target that
// is not an object becomes one first.
void merge_json_object(records::json& target, const records::json& patch);

// Fills in a new mail account from its address: the user name (the whole address) and display
// name (the part before "@") when empty, and the IMAP and SMTP hosts from the provider table,
// else "imap." and "smtp." before the domain as typed. Ports and TLS flags are never changed.
// True when the domain is a known provider; an address without "@" changes nothing.
bool apply_mail_provider_preset(AccountConfig& config);

}  // namespace settings::sections::external_accounts
