// The External Accounts rows: what each account shows, its badge and its sync line.

#include "sections/external_accounts/choices.h"

#include <fmt/format.h>

#include <limits>

namespace settings::sections::external_accounts {

// The three loops run in turn and do not go back, so an http prefix in front of an https one comes
// off and leaves the https one standing. Only the view is shortened; the caller's text stays as it
// is and the remaining part is copied on return.
std::string without_scheme(std::string_view url) {
    while (url.starts_with("https://")) url.remove_prefix(8);
    while (url.starts_with("http://")) url.remove_prefix(7);
    while (url.ends_with('/')) url.remove_suffix(1);
    return std::string(url);
}

namespace {

// Joins the services in use with commas: mail and files without calendar give "Mail, Files". The
// order is that of the calls below, and with no service on the text is empty.
std::string nextcloud_services(const NextcloudAccount& a) {
    std::string out;
    auto add = [&](bool on, std::string_view word) {
        if (!on) return;
        if (!out.empty()) out += ", ";
        out += word;
    };
    add(a.use_mail, "Mail");
    add(a.use_calendar, "Calendar");
    add(a.use_files, "Files");
    return out;
}

}  // namespace

std::vector<RowEntry> account_rows(const AccountLists& lists, AccountKind kind) {
    std::vector<RowEntry> rows;
    switch (kind) {
        case AccountKind::Mail:
            for (const auto& e : lists.email) {
                const auto& c = e.config;
                // The title falls back from display name to email to "New account", so a
                // half-filled account still has one. A mail config has no enabled flag, so its row
                // is always enabled and row_badge goes by the status alone.
                rows.push_back({e.id,
                                !c.display_name.empty() ? c.display_name
                                : !c.email.empty()      ? c.email
                                                        : std::string("New account"),
                                fmt::format("{} · {}:{}", c.email, c.imap_host, c.imap_port), true,
                                kind});
            }
            break;
        case AccountKind::CalDav:
        case AccountKind::WebDav: {
            const DavStore& store = kind == AccountKind::CalDav ? lists.caldav : lists.webdav;
            const char* prefix = kind == AccountKind::CalDav ? "CalDAV · " : "WebDAV · ";
            for (const auto& a : store.accounts)
                rows.push_back(
                    {a.id, a.label, prefix + without_scheme(a.base_url), a.enabled, kind});
            break;
        }
        case AccountKind::Nextcloud:
            for (const auto& a : lists.nextcloud.accounts)
                rows.push_back({a.id, a.label,
                                without_scheme(a.server_url) + " · " + nextcloud_services(a),
                                a.enabled, kind});
            break;
    }
    return rows;
}

RowBadge row_badge(const RowEntry& row, const std::optional<accounts::AccountSyncStatus>& status) {
    using H = accounts::AccountSyncHealth;
    using vyrn_ui::Tone;
    // Tested before the status, so a disabled account reads "Disabled" even when its last sync
    // failed.
    if (!row.enabled) return {"Disabled", Tone::Neutral};
    if (!status) return {"Not checked yet", Tone::Neutral};
    switch (status->health) {
        case H::never:
            return {"Not checked yet", Tone::Neutral};
        case H::syncing:
            return {"Syncing", Tone::Accent};
        case H::healthy:
            return {"Up to date", Tone::Positive};
        case H::offline:
            return {"Offline", Tone::Warning};
        case H::needs_authentication:
            return {"Sign in again", Tone::Warning};
        case H::error:
            return {"Needs attention", Tone::Critical};
    }
    // Reached only for a health value outside the enumerators above. The switch has no default,
    // which lets a compiler warn when a new enumerator is not handled.
    return {"Not checked yet", Tone::Neutral};
}

std::string age_text(std::int64_t seconds) {
    // Division drops the remainder: 3599 seconds give "59 min ago", 3600 give "1 h ago" and 172799
    // still give "1 d ago".
    if (seconds < 60) return "just now";
    if (seconds < 3600) return fmt::format("{} min ago", seconds / 60);
    if (seconds < 86400) return fmt::format("{} h ago", seconds / 3600);
    return fmt::format("{} d ago", seconds / 86400);
}

std::string sync_line(const std::optional<accounts::AccountSyncStatus>& status,
                      std::int64_t now_unix) {
    if (!status) return "No application has reported a sync for this account.";
    std::string when = "never completed";
    if (status->last_success_unix) {
        // Saturating: a far-off timestamp must not overflow into a wrong age.
        const std::int64_t then = *status->last_success_unix;
        std::int64_t age;
        // Each test adds `then` to the limit of the opposite sign, a sum that cannot overflow.
        // With `then` at -1 and now_unix at the maximum, the sum is one below now_unix, so the age
        // stays at the maximum instead of wrapping.
        if (then < 0 && now_unix > std::numeric_limits<std::int64_t>::max() + then)
            age = std::numeric_limits<std::int64_t>::max();
        else if (then > 0 && now_unix < std::numeric_limits<std::int64_t>::min() + then)
            age = std::numeric_limits<std::int64_t>::min();
        else
            age = now_unix - then;
        when = age_text(age);
    }
    std::string line = "Last successful sync: " + when;
    if (status->message) line += " · " + *status->message;
    return line;
}

}  // namespace settings::sections::external_accounts
