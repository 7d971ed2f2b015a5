/*
 * Turns an account kind into its words through one table indexed by the kind's number, and turns
 * an id or a stored account type back into a kind by trying the entries of kAllKinds until one
 * matches.
 */
#include "sections/external_accounts/kind.h"

#include <cstddef>
#include <iterator>

#include "sections/external_accounts/transactions.h"

namespace settings::sections::external_accounts {

namespace {

struct KindWords {
    std::string_view id, label, in_sentence;
};

// In the order of the kind's byte. Within a sentence common nouns go lower case; protocol and
// product names keep their capitals.
constexpr KindWords kWords[] = {{"mail", "Email", "email"},
                                {"caldav", "Calendar (CalDAV)", "calendar (CalDAV)"},
                                {"webdav", "Files (WebDAV)", "files (WebDAV)"},
                                {"nextcloud", "Nextcloud", "Nextcloud"}};

KindWords words(AccountKind kind) {
    const auto i = static_cast<std::size_t>(kind);
    // A value past the table, such as 4, gives empty words instead of reading beyond the array.
    return i < std::size(kWords) ? kWords[i] : KindWords{};
}

}  // namespace

std::string_view kind_id(AccountKind kind) { return words(kind).id; }

std::string_view kind_label(AccountKind kind) { return words(kind).label; }

std::string_view kind_in_sentence(AccountKind kind) { return words(kind).in_sentence; }

std::optional<AccountKind> kind_of_id(std::string_view id) {
    for (AccountKind k : kAllKinds)
        if (kind_id(k) == id) return k;
    return std::nullopt;
}

// Compares against account_type_of for each kind, so no second list of type names is kept here.
std::optional<AccountKind> kind_of_type(std::string_view type_id) {
    for (AccountKind k : kAllKinds)
        if (account_type_of(k) == type_id) return k;
    return std::nullopt;
}

}  // namespace settings::sections::external_accounts
