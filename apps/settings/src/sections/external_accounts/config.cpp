/*
 * Turns the account records into JSON and back, and reads the older store files. The describe
 * overloads tie each struct to its JSON keys, and one table serves both encoding and decoding.
 * Writing goes through config_of, which reports a text that cannot be stored; reading goes through
 * decoded_config for one account or read_store for a whole file, and both drop the reason for a
 * failure. CalDAV accounts take another path: caldav_account_views copies their values by hand.
 */
#include "sections/external_accounts/config.h"

#include "safewrite/read.h"

namespace settings::sections::external_accounts {

const records::Record<AccountConfig>& describe(records::tag<AccountConfig>) {
    using C = AccountConfig;
    // The password has no entry here, which is what keeps it out of the JSON; the same holds for
    // the two account records below. A new struct field also needs an entry, or it is not stored.
    // The table is built on first use and the returned reference stays valid after that.
    static const records::Record<C> r{"AccountConfig",
                                      records::lenient,
                                      {
                                          records::field("display_name", &C::display_name),
                                          records::field("email", &C::email),
                                          records::field("imap_host", &C::imap_host),
                                          records::field("imap_port", &C::imap_port),
                                          records::field("imap_tls", &C::imap_tls),
                                          records::field("smtp_host", &C::smtp_host),
                                          records::field("smtp_port", &C::smtp_port),
                                          records::field("smtp_tls", &C::smtp_tls),
                                          records::field("username", &C::username),
                                      }};
    return r;
}

const records::Record<DavAccount>& describe(records::tag<DavAccount>) {
    using D = DavAccount;
    // The defaults repeat the initialisers in the struct, so a change to one has to be made in the
    // other too.
    static const records::Record<D> r{"DavAccount",
                                      records::lenient,
                                      {
                                          records::field("id", &D::id),
                                          records::field("label", &D::label),
                                          records::field("base_url", &D::base_url),
                                          records::field("username", &D::username),
                                          records::field("enabled", &D::enabled).defaults_to(true),
                                          records::field("tint", &D::tint).defaults_to(0),
                                      }};
    return r;
}

const records::Record<NextcloudAccount>& describe(records::tag<NextcloudAccount>) {
    using N = NextcloudAccount;
    static const records::Record<N> r{
        "NextcloudAccount",
        records::lenient,
        {
            records::field("id", &N::id),
            records::field("label", &N::label),
            records::field("server_url", &N::server_url),
            records::field("username", &N::username),
            records::field("use_files", &N::use_files).defaults_to(true),
            records::field("use_calendar", &N::use_calendar).defaults_to(true),
            records::field("use_mail", &N::use_mail).defaults_to(true),
            records::field("enabled", &N::enabled).defaults_to(true),
            records::field("tint", &N::tint).defaults_to(0),
        }};
    return r;
}

const records::Record<DavStore>& describe(records::tag<DavStore>) {
    // The version is carried along but not compared with anything here, so read_store returns a
    // store whatever number it holds.
    static const records::Record<DavStore> r{
        "DavStore",
        records::lenient,
        {
            records::field("version", &DavStore::version).defaults_to(1),
            records::field("accounts", &DavStore::accounts),
        }};
    return r;
}

const records::Record<NextcloudStore>& describe(records::tag<NextcloudStore>) {
    static const records::Record<NextcloudStore> r{
        "NextcloudStore",
        records::lenient,
        {
            records::field("version", &NextcloudStore::version).defaults_to(1),
            records::field("accounts", &NextcloudStore::accounts),
        }};
    return r;
}

// Only the id and the type are set; the remaining values are those of a fresh Account.
accounts::Account new_account(std::string_view id, std::string_view type_id) {
    accounts::Account a;
    a.id = std::string(id);
    a.type_id = accounts::AccountTypeId::from(type_id);
    return a;
}

namespace {

template <class T>
std::expected<records::json, std::string> config_of(const T& record) {
    records::json j = records::encode(record);
    // Written as the files are written: a text that is not valid UTF-8 cannot be stored.
    if (auto text = records::dump(j); !text) return std::unexpected(text.error().message);
    // The dumped text served only as the check. The caller gets the JSON value, ready to be put in
    // an account's config.
    return j;
}

// A config that does not fit T gives none, without saying which key was at fault.
template <class T>
std::optional<T> decoded_config(const accounts::Account& account) {
    auto decoded = records::decode<T>(records::json(account.config));
    if (!decoded) return std::nullopt;
    return std::move(*decoded);
}

// All three failures give a default Store, version 1 with no accounts. A caller cannot tell that
// from a file that is really empty, so the result must not be written back over the file as if it
// had been read.
template <class Store>
Store read_store(const std::optional<std::filesystem::path>& path) {
    if (!path) return {};
    auto bytes = safewrite::read_file(*path);
    if (!bytes) return {};
    auto decoded = records::decode<Store>(*bytes);
    if (!decoded) return {};
    return std::move(*decoded);
}

}  // namespace

std::expected<records::json, std::string> dav_account_config(const DavAccount& account) {
    return config_of(account);
}

// AccountConfig has no id, enabled flag or tint, so the JSON lacks them and the Account around it
// has to hold them.
std::expected<records::json, std::string> mail_account_config(const AccountConfig& config) {
    return config_of(config);
}

std::expected<records::json, std::string> nextcloud_account_config(
    const NextcloudAccount& account) {
    return config_of(account);
}

// The id, label, enabled flag and tint come from the config, not from the Account's own fields, so
// they agree only as long as both are updated together.
std::optional<DavAccount> dav_account_from(const accounts::Account& account) {
    return decoded_config<DavAccount>(account);
}

std::optional<NextcloudAccount> nextcloud_account_from(const accounts::Account& account) {
    return decoded_config<NextcloudAccount>(account);
}

std::optional<AccountConfig> mail_config_from(const accounts::Account& account) {
    return decoded_config<AccountConfig>(account);
}

std::vector<DavAccount> caldav_account_views(const std::vector<accounts::Account>& list) {
    // The object test comes first because a config may be null, as in a new account, and has no
    // keys to look up. A value of another type, such as the number 5, gives an empty text, so one
    // odd key does not cost the whole row.
    const auto text_at = [](const records::json& config, const char* key) {
        if (!config.is_object()) return std::string();
        auto it = config.find(key);
        if (it == config.end() || !it->is_string()) return std::string();
        return it->get<std::string>();
    };
    std::vector<DavAccount> out;
    out.reserve(list.size());
    for (const auto& a : list) {
        DavAccount v;
        v.id = a.id;
        v.label = a.display_name;
        // The config key is "server_url" while the DavAccount table uses "base_url", so decoding
        // with that table would not pick up the address.
        v.base_url = text_at(a.config, "server_url");
        v.username = text_at(a.config, "username");
        v.enabled = a.enabled;
        v.tint = a.tint;
        out.push_back(std::move(v));
    }
    return out;
}

DavStore read_dav_store(const std::optional<std::filesystem::path>& path) {
    return read_store<DavStore>(path);
}

NextcloudStore read_nextcloud_store(const std::optional<std::filesystem::path>& path) {
    return read_store<NextcloudStore>(path);
}

}  // namespace settings::sections::external_accounts
