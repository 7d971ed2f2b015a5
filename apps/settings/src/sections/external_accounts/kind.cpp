#include "settings/sections/external_accounts/kind.h"

#include "settings/sections/external_accounts/transactions.h"

namespace settings::sections::external_accounts {

std::string_view kind_id(AccountKind kind) {
    switch (kind) {
        case AccountKind::Mail:
            return "mail";
        case AccountKind::CalDav:
            return "caldav";
        case AccountKind::WebDav:
            return "webdav";
        case AccountKind::Nextcloud:
            return "nextcloud";
    }
    return {};
}

std::string_view kind_label(AccountKind kind) {
    switch (kind) {
        case AccountKind::Mail:
            return "Email";
        case AccountKind::CalDav:
            return "Calendar (CalDAV)";
        case AccountKind::WebDav:
            return "Files (WebDAV)";
        case AccountKind::Nextcloud:
            return "Nextcloud";
    }
    return {};
}

std::optional<AccountKind> kind_of_id(std::string_view id) {
    for (AccountKind k : kAllKinds)
        if (kind_id(k) == id) return k;
    return std::nullopt;
}

std::optional<AccountKind> kind_of_type(std::string_view type_id) {
    for (AccountKind k : kAllKinds)
        if (account_type_of(k) == type_id) return k;
    return std::nullopt;
}

}  // namespace settings::sections::external_accounts
