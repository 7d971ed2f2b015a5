#pragma once
// The four kinds of external account, as the pane and its forms number them, and their words.

#include <cstdint>
#include <optional>
#include <string_view>

namespace settings::sections::external_accounts {

enum class AccountKind : std::uint8_t { Mail = 0, CalDav = 1, WebDav = 2, Nextcloud = 3 };

inline constexpr AccountKind kAllKinds[] = {AccountKind::Mail, AccountKind::CalDav,
                                            AccountKind::WebDav, AccountKind::Nextcloud};

// "mail", "caldav", "webdav", "nextcloud": the word of operations, control ids and new record
// ids.
std::string_view kind_id(AccountKind kind);
// "Email", "Calendar (CalDAV)", "Files (WebDAV)", "Nextcloud".
std::string_view kind_label(AccountKind kind);
// The label inside a sentence: "No files (WebDAV) accounts yet.", "No Nextcloud accounts yet."
std::string_view kind_in_sentence(AccountKind kind);
// The kind named by its id text, if any.
std::optional<AccountKind> kind_of_id(std::string_view id);
// The kind whose stored account type is `type_id`, if any.
std::optional<AccountKind> kind_of_type(std::string_view type_id);

}  // namespace settings::sections::external_accounts
