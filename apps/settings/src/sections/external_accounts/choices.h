#pragma once
// How the External Accounts pane shows each account: its row (title, summary, enabled), the
// badge its sync health gives, and the line saying when it last synced.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/records.hpp"
#include "sections/external_accounts/account_lists.h"
#include "sections/external_accounts/kind.h"
#include "vyrn_ui/theme.h"

namespace settings::sections::external_accounts {

struct RowEntry {
    std::string id;
    std::string title;
    std::string summary;
    bool enabled = true;
    AccountKind kind = AccountKind::Mail;

    bool operator==(const RowEntry&) const = default;
};

// One row per account of the kind, in list order.
std::vector<RowEntry> account_rows(const AccountLists& lists, AccountKind kind);

// Every leading "https://", then every leading "http://", then every trailing "/" removed.
std::string without_scheme(std::string_view url);

struct RowBadge {
    std::string text;
    vyrn_ui::Tone tone = vyrn_ui::Tone::Neutral;

    bool operator==(const RowBadge&) const = default;
};
RowBadge row_badge(const RowEntry& row, const std::optional<accounts::AccountSyncStatus>& status);

// "just now", "N min ago", "N h ago", "N d ago" for an age in seconds (a negative age, a time
// in the future, reads "just now").
std::string age_text(std::int64_t seconds);
// What the row says of the last sync, against the wall clock `now_unix`.
std::string sync_line(const std::optional<accounts::AccountSyncStatus>& status,
                      std::int64_t now_unix);

}  // namespace settings::sections::external_accounts
