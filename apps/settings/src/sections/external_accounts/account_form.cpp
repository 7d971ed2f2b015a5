/*
 * Turns the typed form into an account record and a credential, and returns them without saving.
 * The text is trimmed and checked first, then the account id is settled, because both the store
 * and the vault are looked up by it. A new or stored record then takes a patch built for its kind,
 * merged key by key so that other configuration stays. The credential comes last, from the typed
 * password or the vault. The first check that fails ends the work with its message.
 */
#include "sections/external_accounts/account_form.h"

#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "sections/external_accounts/transactions.h"
#include "settings/prefs/utility.h"
#include "vyrn_net/url.hpp"

namespace settings::sections::external_accounts {

namespace {

// `domain` has to be lower-case, since the lookup lower-cases the typed domain and compares the
// whole of it.
struct Provider {
    std::string_view domain;
    std::string_view imap_host;
    std::string_view smtp_host;
};

// Four providers: two domains, three, one and two.
constexpr std::array<Provider, 8> kProviders = {{
    {"gmail.com", "imap.gmail.com", "smtp.gmail.com"},
    {"googlemail.com", "imap.gmail.com", "smtp.gmail.com"},
    {"outlook.com", "outlook.office365.com", "smtp.office365.com"},
    {"hotmail.com", "outlook.office365.com", "smtp.office365.com"},
    {"live.com", "outlook.office365.com", "smtp.office365.com"},
    {"fastmail.com", "imap.fastmail.com", "smtp.fastmail.com"},
    {"icloud.com", "imap.mail.me.com", "smtp.mail.me.com"},
    {"me.com", "imap.mail.me.com", "smtp.mail.me.com"},
}};

// A random version 4 UUID, lower-case and hyphenated; none when the system has no randomness.
std::optional<std::string> random_uuid() {
    std::array<unsigned char, 16> b{};
    if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) return std::nullopt;
    // The high four bits of byte 6 hold the version and the top two bits of byte 8 the variant;
    // the rest stays random. 0xAB in byte 6 becomes 0x4B, and 0xFF in byte 8 becomes 0xBF.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    std::string out;
    for (std::size_t i = 0; i < b.size(); ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        // Two digits and the terminating null.
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", b[i]);
        out += hex;
    }
    return out;
}

// Removes every slash at the end, not just one, so the same server typed with or without them is
// stored alike.
std::string cleaned_server_url(std::string_view typed) {
    std::string_view url = trim_unicode(typed);
    while (!url.empty() && url.back() == '/') url.remove_suffix(1);
    return std::string(url);
}

// The kinds store the same values under different keys, so the caller names them. A null `id_key`
// leaves the id out, as CalDAV does.
records::json dav_patch(const char* id_key, const std::string& id, const char* name_key,
                        const std::string& name, const char* url_key, const std::string& url,
                        const std::string& user) {
    records::json patch = records::json::object();
    if (id_key != nullptr) patch[id_key] = id;
    patch[name_key] = name;
    patch[url_key] = url;
    patch["username"] = user;
    return patch;
}

}  // namespace

// Parsing comes first because the other checks read the parsed address. One that fails both of
// those is reported for its transport.
std::optional<std::string> server_url_problem(std::string_view url) {
    auto parsed = vyrn_net::parse_url(url);
    if (!parsed) return "enter a valid server URL";
    if (!vyrn_net::credentials_may_travel(*parsed)) return "use an HTTPS server URL";
    if (parsed->has_user || parsed->has_password) return "remove credentials from the server URL";
    return std::nullopt;
}

std::expected<AccountFormResult, std::string> build_account_from_form(
    const AccountsDir& dir, const AccountFormInput& input) {
    const bool mail = input.kind == AccountKind::Mail;
    const std::string identity(trim_unicode(input.identity));
    const std::string username(trim_unicode(input.username));
    const std::string server_url = cleaned_server_url(input.server_url);
    const std::string display_name(trim_unicode(input.display_name));
    // The password is trimmed as well, so one made only of spaces counts as not typed.
    const accounts::SecretString password(trim_unicode(input.password.view()));

    if (display_name.empty()) return std::unexpected("enter a display name");
    if (identity.empty())
        return std::unexpected(mail ? "enter an email address" : "enter a username");
    if (mail) {
        if (identity.find('@') == std::string::npos || has_unicode_space(identity))
            return std::unexpected("enter a valid email address");
    } else if (auto problem = server_url_problem(server_url)) {
        return std::unexpected(std::move(*problem));
    }

    std::string id;
    // An edited account keeps its id whatever was typed. A new mail account uses its address in
    // lower case, so the same address typed in another case meets the duplicate check below. Other
    // kinds get their kind id, a hyphen and a UUID, unless a draft id is given.
    if (input.editing_id) {
        id = *input.editing_id;
    } else {
        if (password.empty()) return std::unexpected("enter a password or app password");
        if (input.draft_id) {
            id = *input.draft_id;
        } else if (mail) {
            id = ascii_lower(identity);
        } else {
            auto uuid = random_uuid();
            if (!uuid) return std::unexpected("could not create an account id");
            id = std::string(sections::external_accounts::kind_id(input.kind)) + "-" + *uuid;
        }
    }

    const std::string_view type = account_type_of(input.kind);
    auto stored = load_account_store(dir).get(id);
    accounts::Account account;
    if (input.editing_id) {
        if (!stored) return std::unexpected("account no longer exists");
        if (stored->type_id != type)
            return std::unexpected("account type changed; refresh Settings and try again");
        // Starting from the stored record keeps what the form does not show.
        account = std::move(*stored);
    } else {
        if (stored) return std::unexpected("this account is already configured");
        account = new_account(id, type);
    }
    account.display_name = display_name;

    records::json patch;
    switch (input.kind) {
        case AccountKind::Mail:
            // An edit patches only these three keys, so the stored server settings stay. A new
            // account gets a whole configuration, with its hosts from the preset.
            if (input.editing_id) {
                patch = records::json::object();
                patch["email"] = identity;
                patch["display_name"] = display_name;
                patch["username"] = username.empty() ? identity : username;
            } else {
                AccountConfig config;
                config.display_name = display_name;
                config.email = identity;
                config.username = username;
                apply_mail_provider_preset(config);
                auto json = mail_account_config(config);
                if (!json) return std::unexpected("could not prepare email settings");
                patch = std::move(*json);
            }
            break;
        case AccountKind::CalDav:
            patch = dav_patch(nullptr, id, "display_name", display_name, "server_url", server_url,
                              identity);
            break;
        case AccountKind::WebDav:
            patch = dav_patch("id", id, "label", display_name, "base_url", server_url, identity);
            break;
        case AccountKind::Nextcloud:
            patch = dav_patch("id", id, "label", display_name, "server_url", server_url, identity);
            break;
    }
    merge_json_object(account.config, patch);

    // The saved credential is the starting point, so a typed password replaces only that part and
    // `second` is kept. With nothing typed, either a saved password or `second` is enough.
    accounts::Credential credential =
        open_secret_vault(dir).get(id).value_or(accounts::Credential{});
    if (!password.empty())
        credential.password = password;
    else if (credential.password.empty() && !credential.second)
        return std::unexpected("this account has no saved credential; enter one");
    return AccountFormResult{std::move(account), std::move(credential)};
}

// The merge is one level deep: a nested object in the patch replaces the old one whole.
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
    const std::string lower = ascii_lower(domain);
    for (const auto& p : kProviders) {
        // Only the exact domain matches, so a subdomain of a listed provider falls through to the
        // prefixed hosts below.
        if (p.domain == lower) {
            config.imap_host = std::string(p.imap_host);
            config.smtp_host = std::string(p.smtp_host);
            return true;
        }
    }
    config.imap_host = "imap." + domain;
    config.smtp_host = "smtp." + domain;
    return false;
}

}  // namespace settings::sections::external_accounts
