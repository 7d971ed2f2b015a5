// The External Accounts form: validation, the record built from it, the merge of the changed
// settings into the stored ones and the mail provider presets.

#include "settings/sections/external_accounts/pane_form.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <utility>

#include "settings/sections/external_accounts/transactions.h"
#include "textutil/textutil.hpp"

namespace settings::sections::external_accounts {

// These ids also start the generated account ids, as in "caldav-" followed by a UUID, so a changed
// id shows up in new accounts. A value outside the enum gives an empty view.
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

// Compares exactly, so "Mail" does not match "mail". Unknown text gives nullopt.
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

namespace {

// The range ends at U+200A, so the zero-width space U+200B does not count as space and survives
// trimming.
bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f ||
           c == 0x205f || c == 0x3000;
}

bool has_unicode_space(std::string_view text) {
    for (char32_t c : textutil::decode_utf8_lossy(text))
        if (is_unicode_space(c)) return true;
    return false;
}

std::string strip_trailing_slashes(std::string text) {
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

// A random version 4 UUID, lower-case and hyphenated.
std::string new_uuid() {
    std::random_device rd;
    std::array<std::uint8_t, 16> b{};
    // Each draw supplies 32 bits, cut into four bytes, so four draws fill the array.
    for (std::size_t i = 0; i < b.size(); i += 4) {
        const std::uint32_t r = rd();
        for (std::size_t j = 0; j < 4; ++j) b[i + j] = std::uint8_t(r >> (8 * j));
    }
    // Version 4 fixes six bits: the high nibble of byte 6 is 4 and the top two bits of byte 8 are
    // 10. A drawn 0xff becomes 0x4f in byte 6 and 0xbf in byte 8.
    b[6] = std::uint8_t((b[6] & 0x0f) | 0x40);
    b[8] = std::uint8_t((b[8] & 0x3f) | 0x80);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < b.size(); ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping of hex digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(hex[b[i] >> 4]);
        out.push_back(hex[b[i] & 0x0f]);
    }
    return out;
}

struct ParsedUrl {
    std::string scheme;  // lower case
    std::string host;    // as written, brackets included for IPv6
    bool credentials = false;
};

bool is_scheme_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

// An absolute URL's scheme, host and whether it names a user; nothing when it does not parse.
// Enough of the URL rules to judge a server address: the special schemes need a host and a
// valid port, any other scheme only its name.
std::optional<ParsedUrl> parse_absolute_url(std::string_view url) {
    // The text before the first colon is taken as the scheme. "cloud.example.org/dav" has no colon
    // and fails here, while "cloud.example.org:443" parses with the scheme "cloud.example.org" and
    // is turned down later for not being HTTPS.
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0 ||
        !std::isalpha(static_cast<unsigned char>(url[0])))
        return std::nullopt;
    ParsedUrl out;
    for (char c : url.substr(0, colon)) {
        if (!is_scheme_char(c)) return std::nullopt;
        out.scheme.push_back(char(std::tolower(static_cast<unsigned char>(c))));
    }
    static constexpr std::string_view special[] = {"http", "https", "ws", "wss", "ftp"};
    // For other schemes the host stays empty and credentials stays false, so the scheme has to be
    // judged before those two fields mean anything.
    if (std::find(std::begin(special), std::end(special), out.scheme) == std::end(special))
        return out;
    std::string_view rest = url.substr(colon + 1);
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#\\"));
    // Splits at the last '@', so an earlier one belongs to the user part. An empty user part, or a
    // lone ":", does not count as credentials.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
        const std::string_view userinfo = authority.substr(0, at);
        out.credentials = !userinfo.empty() && userinfo != ":";
        authority.remove_prefix(at + 1);
    }
    std::string_view host = authority, port;
    // The colons inside a bracketed IPv6 address are not port separators, so the host ends at the
    // bracket and what follows must be empty or start with ':'.
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(0, close + 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            port = after.substr(1);
        }
        const std::string inner(host.substr(1, host.size() - 2));
        in6_addr a6{};
        if (::inet_pton(AF_INET6, inner.c_str(), &a6) != 1) return std::nullopt;
    } else if (auto c = authority.rfind(':'); c != std::string_view::npos) {
        // An IPv6 address without brackets is cut at its last colon, and the colons left in the
        // host make the character check below refuse it.
        host = authority.substr(0, c);
        port = authority.substr(c + 1);
    }
    if (host.empty()) return std::nullopt;
    // Refuses control characters, spaces and URL delimiters. Bytes from 0x80 up pass, so a host
    // name in UTF-8 is accepted.
    if (!host.starts_with('[')) {
        for (unsigned char c : host)
            if (c <= 0x20 || c == 0x7f ||
                std::string_view("#%/:<>?@[\\]^|").find(char(c)) != std::string_view::npos)
                return std::nullopt;
    }
    if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c));
        }))
        return std::nullopt;
    if (!port.empty() && std::stoul(std::string(port)) > 65535) return std::nullopt;
    out.host = std::string(host);
    return out;
}

// 127.0.0.0/8 or ::1 written as an address (a name such as "localhost" is not one).
bool is_loopback_literal(const std::string& host) {
    // The parser has already made sure that a host starting with '[' also ends with ']', so
    // cutting one character from each end is valid.
    if (host.starts_with('[')) {
        const std::string inner = host.substr(1, host.size() - 2);
        in6_addr a6{};
        return ::inet_pton(AF_INET6, inner.c_str(), &a6) == 1 && IN6_IS_ADDR_LOOPBACK(&a6);
    }
    in_addr a4{};
    return ::inet_pton(AF_INET, host.c_str(), &a4) == 1 && (ntohl(a4.s_addr) >> 24) == 127;
}

}  // namespace

// Finds the ends in code points, then converts the trimmed spaces back to byte counts. For a
// no-break space followed by "ab" and a blank, lead is 2 and tail is 1 of 5 bytes, which leaves
// "ab".
std::string trim_unicode(std::string_view text) {
    const std::u32string cps = textutil::decode_utf8_lossy(text);
    std::size_t first = 0, last = cps.size();
    while (first < last && is_unicode_space(cps[first])) ++first;
    while (last > first && is_unicode_space(cps[last - 1])) --last;
    // Cut the original bytes, so text that is not UTF-8 keeps its bytes.
    std::size_t lead = 0, tail = 0;
    for (std::size_t i = 0; i < first; ++i) {
        std::string enc;
        textutil::append_utf8(enc, cps[i]);
        lead += enc.size();
    }
    for (std::size_t i = last; i < cps.size(); ++i) {
        std::string enc;
        textutil::append_utf8(enc, cps[i]);
        tail += enc.size();
    }
    // Text made up of spaces, or no text at all, has nothing left between the cuts.
    if (lead + tail >= text.size()) return {};
    return std::string(text.substr(lead, text.size() - lead - tail));
}

std::optional<std::string> server_url_problem(std::string_view url) {
    auto parsed = parse_absolute_url(url);
    if (!parsed) return "enter a valid server URL";
    const bool local_http = parsed->scheme == "http" && is_loopback_literal(parsed->host);
    if (parsed->scheme != "https" && !local_http)
        return "use an HTTPS server URL (localhost HTTP is allowed in development)";
    if (parsed->credentials) return "remove credentials from the server URL";
    return std::nullopt;
}

// Merges one level deep: keys absent from the patch keep their values, and a nested object in the
// patch replaces the old one whole. A target that is not an object is discarded first; a patch
// that is not one changes nothing.
void merge_json_object(records::json& target, const records::json& patch) {
    if (!patch.is_object()) return;
    if (!target.is_object()) target = records::json::object();
    for (const auto& [key, value] : patch.items()) target[key] = value;
}

bool apply_mail_provider_preset(AccountConfig& config) {
    const auto at = config.email.find('@');
    if (at == std::string::npos) return false;
    if (config.username.empty()) config.username = config.email;
    if (config.display_name.empty()) config.display_name = config.email.substr(0, at);
    const std::string domain = config.email.substr(at + 1);
    struct Provider {
        std::initializer_list<std::string_view> domains;
        std::string_view imap, smtp;
    };
    static const Provider providers[] = {
        {{"gmail.com", "googlemail.com"}, "imap.gmail.com", "smtp.gmail.com"},
        {{"outlook.com", "hotmail.com", "live.com"}, "outlook.office365.com", "smtp.office365.com"},
        {{"yahoo.com"}, "imap.mail.yahoo.com", "smtp.mail.yahoo.com"},
        {{"icloud.com", "me.com"}, "imap.mail.me.com", "smtp.mail.me.com"},
    };
    // The table is in lower case, so "Gmail.COM" has to be lowered to match. The fallback hosts
    // below use the domain as typed.
    const std::string lower = textutil::ascii_lower(domain);
    for (const auto& p : providers) {
        if (std::find(p.domains.begin(), p.domains.end(), lower) != p.domains.end()) {
            config.imap_host = std::string(p.imap);
            config.smtp_host = std::string(p.smtp);
            return true;
        }
    }
    config.imap_host = "imap." + domain;
    config.smtp_host = "smtp." + domain;
    return false;
}

// Checks the fields before reading any file, then builds the record and its credential and hands
// both to the caller. The first problem found is returned as the message.
std::expected<FormAccount, std::string> account_from_form(const AccountsDir& dir,
                                                          const FormFields& form) {
    using E = std::unexpected<std::string>;
    const bool mail = form.kind == AccountKind::Mail;
    const std::string display_name = trim_unicode(form.display_name);
    const std::string identity = trim_unicode(form.identity);
    const std::string username = trim_unicode(form.username);
    const std::string server_url = strip_trailing_slashes(trim_unicode(form.server_url));
    // The password is trimmed like the other fields, so one made of spaces counts as empty.
    const accounts::SecretString password(trim_unicode(form.password.view()));

    if (display_name.empty()) return E("enter a display name");
    if (identity.empty()) return E(mail ? "enter an email address" : "enter a username");
    if (mail) {
        if (identity.find('@') == std::string::npos || has_unicode_space(identity))
            return E("enter a valid email address");
    } else if (auto problem = server_url_problem(server_url)) {
        return E(*problem);
    }

    std::string id;
    if (form.editing_id) {
        id = *form.editing_id;
    } else {
        // A new account has no saved password to fall back on, whereas an edit may leave the field
        // blank.
        if (password.empty()) return E("enter a password or app password");
        if (form.draft_id)
            id = *form.draft_id;
        else if (mail)
            id = textutil::ascii_lower(identity);
        else
            id = std::string(kind_id(form.kind)) + "-" + new_uuid();
    }

    const std::string_view type = account_type_of(form.kind);
    const auto stored = load_account_store(dir).get(id);
    accounts::Account account;
    if (form.editing_id) {
        if (!stored) return E("account no longer exists");
        // The form's kind selects the keys written below, so a stored account of another type
        // would receive settings that do not belong to it.
        if (stored->type_id != type)
            return E("account type changed; refresh Settings and try again");
        // Starting from the stored record keeps the settings this form does not show.
        account = *stored;
    } else {
        if (stored) return E("this account is already configured");
        account = new_account(id, type);
    }
    account.display_name = display_name;

    // Holds just the keys this form owns. The identity field is the email address for mail and the
    // username for the other kinds; the separate username field is read for mail alone.
    records::json patch = records::json::object();
    switch (form.kind) {
        case AccountKind::Mail:
            // An edit leaves the mail hosts out of the patch, so the stored ones survive the
            // merge.
            if (form.editing_id) {
                patch["email"] = identity;
                patch["display_name"] = display_name;
                patch["username"] = username.empty() ? identity : username;
            } else {
                AccountConfig config;
                config.display_name = display_name;
                config.email = identity;
                config.username = username;
                // Fills the hosts and an empty username. The result can be ignored because the
                // address is known to contain an '@', so both outcomes set the hosts.
                apply_mail_provider_preset(config);
                patch = records::encode(config);
                if (!patch.is_object()) return E("could not prepare email settings");
            }
            break;
        case AccountKind::CalDav:
            patch["display_name"] = display_name;
            patch["server_url"] = server_url;
            patch["username"] = identity;
            break;
        case AccountKind::WebDav:
            patch["id"] = id;
            patch["label"] = display_name;
            patch["base_url"] = server_url;
            patch["username"] = identity;
            break;
        case AccountKind::Nextcloud:
            patch["id"] = id;
            patch["label"] = display_name;
            patch["server_url"] = server_url;
            patch["username"] = identity;
            break;
    }
    merge_json_object(account.config, patch);

    // With no entry in the vault this starts from an empty credential.
    accounts::Credential credential =
        open_secret_vault(dir).get(id).value_or(accounts::Credential{});
    // A typed password replaces that one member and keeps the rest of the saved credential. A
    // blank one keeps what is saved, and fails when neither a password nor the second member is
    // there.
    if (!password.empty())
        credential.password = password;
    else if (credential.password.empty() && !credential.second)
        return E("this account has no saved credential; enter one");
    return FormAccount{std::move(account), std::move(credential)};
}

}  // namespace settings::sections::external_accounts
