/*
 * Keeps accounts and their sync states as JSON files in one owner-only directory, and holds the
 * in-memory lookups and edits on them. The record descriptions name the JSON fields once, and both
 * reading and writing follow them. Loading goes through load_record, which tells a missing file, a
 * file that cannot be read for now and a damaged one apart. Saving goes through save_record, which
 * load_record also uses to write back salvaged content. Edits stay in memory until save_in is
 * called.
 */
#include "accounts/records.hpp"

#include <basedirs/basedirs.h>
#include <fmt/format.h>
#include <safewrite/stored.h>
#include <vyrn_rt/log.h>

#include <algorithm>

#include "accounts/ids.hpp"
#include "accounts/sealed_file.hpp"

namespace fs = std::filesystem;

namespace {

// A field holding any JSON value as it stands.
struct AnyJson {
    // Accepts whatever value is there, null included, so an account's config passes through with
    // no check of its shape.
    static records::Status read(const records::json& j, records::json& out) {
        out = j;
        return {};
    }
    static records::json write(const records::json& v) { return v; }
    static std::string expecting() { return "any value"; }
};

// Built once, on the first call, and shared by read, write and the description. A missing id is an
// error, while the fields with defaults are filled in: {"id":"x","type_id":"webdav"} gives an
// empty name, a null config, enabled true and tint 0.
const records::Record<accounts::Account>& account_record() {
    using accounts::Account;
    static const records::Record<Account> r{
        "Account",
        records::lenient,
        {
            records::field("id", &Account::id),
            records::field("type_id", &Account::type_id),
            records::field("display_name", &Account::display_name).defaults_to(""),
            records::field<AnyJson>("config", &Account::config).defaults_to(nullptr),
            records::field("enabled", &Account::enabled).defaults_to(true),
            records::field("tint", &Account::tint).defaults_to(0),
            records::field("owner", &Account::owner),
        }};
    return r;
}

template <class T>
std::expected<T, std::string> decode_text(std::string_view text) {
    auto decoded = records::decode<T>(text);
    if (!decoded) return std::unexpected(decoded.error().message);
    return std::move(*decoded);
}

// What a damaged file still holds: for the account store, every account that reads whole on
// its own (once per id) and the active choices naming one of them; nothing for the others.
template <class T>
std::optional<T> salvaged(std::string_view) {
    // The general case salvages nothing, so a damaged sync-status file has no content written back
    // and the next load finds no file.
    return std::nullopt;
}

template <>
std::optional<accounts::AccountStore> salvaged<accounts::AccountStore>(std::string_view text) {
    accounts::AccountStore store;
    const auto doc = records::salvage(text);
    if (!doc.is_object()) return std::nullopt;
    // Entries are decoded one by one, so a bad one costs only itself. The first account with an id
    // wins: without the get test, upsert would let a later duplicate replace it. An id that
    // check_id refuses is dropped, as upsert's error is ignored here.
    if (auto it = doc.find("accounts"); it != doc.end() && it->is_array())
        for (const auto& entry : *it)
            if (auto account = records::decode<accounts::Account>(entry);
                account && !store.get(account->id))
                (void)store.upsert(std::move(*account));
    // Runs after the accounts are in, because a choice is kept only when its account survived:
    // with a1 read and a2 lost, "email": "a2" is dropped.
    if (auto it = doc.find("active"); it != doc.end() && it->is_object())
        for (auto a = it->begin(); a != it->end(); ++a)
            if (a.value().is_string() && store.get(a.value().get_ref<const std::string&>()))
                store.active[a.key()] = a.value().get<std::string>();
    // No whole account counts as nothing salvaged, so no empty store is written in the damaged
    // file's place.
    if (store.accounts.empty()) return std::nullopt;
    return store;
}

template <class T>
safewrite::Status save_record(const fs::path& root, std::string_view name, const T& value);

// A file that is there but cannot be read for now (a directory, an I/O error) is an error and
// stays, never mistaken for an empty or damaged one: that would let a save replace it. A
// damaged file (it does not parse, is too large, or is a FIFO or a device) is kept under a
// numbered name beside the original, so no later save (nor a second damaged file) destroys it;
// what it still holds is written back in its place, and the damage is returned once.
template <class T>
std::expected<T, safewrite::IoError> load_record(const fs::path& root, std::string_view name) {
    const fs::path path = accounts::accounts_dir_in(root) / name;
    const safewrite::Recovery<T> recovery{
        .salvage = salvaged<T>,
        .write_back = [&](const T& kept) -> std::expected<void, std::string> {
            if (auto saved = save_record(root, name, kept); !saved)
                return std::unexpected(saved.error().message);
            return {};
        },
    };
    auto found = safewrite::read_stored<T>(path, decode_text<T>, recovery);
    // Callers see io_error here and illegal_byte_sequence for damage below, so the two can be told
    // apart by their code.
    if (!found)
        return std::unexpected(
            safewrite::IoError{std::make_error_code(std::errc::io_error), found.error().message});
    // No damage and no value means that the file is not there yet, which loads as an empty T.
    if (!found->damage) return std::move(found->value).value_or(T{});
    std::string message =
        fmt::format("{} is not valid: {}; it was kept as {}", path.string(), found->damage->reason,
                    found->damage->kept_as.filename().string());
    // A failed write-back is added to the message and does not take its place: the damage stays
    // the main report.
    if (!found->damage->write_back_error.empty())
        message +=
            "; what it still holds could not be written back: " + found->damage->write_back_error;
    vyrn_rt::log::warn("vyrn::accounts", message);
    // Damage is an error even when accounts were salvaged. A caller that loads again gets the
    // salvaged content, which is the file by then.
    return std::unexpected(
        safewrite::IoError{std::make_error_code(std::errc::illegal_byte_sequence), message});
}

template <class T>
safewrite::Status save_record(const fs::path& root, std::string_view name, const T& value) {
    auto dir = accounts::accounts_dir_in(root);
    if (auto d = accounts::sealed::ensure_private_dir(dir); !d)
        return std::unexpected(
            safewrite::IoError{std::make_error_code(std::errc::io_error), d.error()});
    // The value is encoded in full before the file is touched, so one that cannot be encoded
    // leaves the stored file as it was.
    auto text = records::encode_text(value, 2);
    if (!text)
        return std::unexpected(safewrite::IoError{std::make_error_code(std::errc::invalid_argument),
                                                  text.error().message});
    *text += '\n';
    return safewrite::write_creating_parent_with_mode(dir / name, *text, 0600);
}

}  // namespace

records::Status records::Codec<accounts::Account>::read(const records::json& j,
                                                        accounts::Account& out) {
    return account_record().read(j, out);
}

records::json records::Codec<accounts::Account>::write(const accounts::Account& v) {
    records::json j = account_record().write(v);
    // An empty optional would otherwise be written as null; erasing it leaves an account without
    // an owner with no such key.
    if (!v.owner) j.erase("owner");
    return j;
}

std::string records::Codec<accounts::Account>::expecting() {
    return account_record().description();
}

namespace accounts {

// These strings are what status files hold, so a renamed one no longer matches files already
// saved.
const records::Enum<AccountSyncHealth>& describe(records::tag<AccountSyncHealth>) {
    static const records::Enum<AccountSyncHealth> e{
        "AccountSyncHealth",
        {{AccountSyncHealth::never, "never"},
         {AccountSyncHealth::syncing, "syncing"},
         {AccountSyncHealth::healthy, "healthy"},
         {AccountSyncHealth::offline, "offline"},
         {AccountSyncHealth::needs_authentication, "needs_authentication"},
         {AccountSyncHealth::error, "error"}}};
    return e;
}

// health has no default, so a status without it fails to decode. Unset optional fields are written
// as null.
const records::Record<AccountSyncStatus>& describe(records::tag<AccountSyncStatus>) {
    static const records::Record<AccountSyncStatus> r{
        "AccountSyncStatus",
        records::lenient,
        {
            records::field("health", &AccountSyncStatus::health),
            records::field("last_attempt_unix", &AccountSyncStatus::last_attempt_unix),
            records::field("last_success_unix", &AccountSyncStatus::last_success_unix),
            records::field("message", &AccountSyncStatus::message),
        }};
    return r;
}

const records::Record<AccountStore>& describe(records::tag<AccountStore>) {
    static const records::Record<AccountStore> r{
        "AccountStore",
        records::lenient,
        {
            records::field("accounts", &AccountStore::accounts).defaults_to({}),
            records::field("active", &AccountStore::active).defaults_to({}),
        }};
    return r;
}

const records::Record<AccountSyncStatusStore>& describe(records::tag<AccountSyncStatusStore>) {
    static const records::Record<AccountSyncStatusStore> r{
        "AccountSyncStatusStore",
        records::lenient,
        {records::field("statuses", &AccountSyncStatusStore::statuses).defaults_to({})}};
    return r;
}

// None when the platform names no data directory, for example with neither HOME nor XDG_DATA_HOME
// set; the vault then lives in memory only.
std::optional<fs::path> config_root() {
    auto data = basedirs::data_dir();
    if (!data) return std::nullopt;
    return *data / "vyrn";
}

// The same directory as the vault's, so its owner-only mode covers the vault files too.
fs::path accounts_dir_in(const fs::path& root) { return root / "accounts"; }
fs::path vault_dir_in(const fs::path& root) { return root / "accounts"; }

std::expected<AccountStore, safewrite::IoError> AccountStore::load_in(const fs::path& root) {
    return load_record<AccountStore>(root, kStoreFile);
}

safewrite::Status AccountStore::save_in(const fs::path& root) const {
    return save_record(root, kStoreFile, *this);
}

std::optional<Account> AccountStore::get(std::string_view id) const {
    auto it = std::find_if(accounts.begin(), accounts.end(),
                           [&](const Account& a) { return a.id == id; });
    if (it == accounts.end()) return std::nullopt;
    return *it;
}

std::vector<Account> AccountStore::list(std::string_view type_id) const {
    std::vector<Account> out;
    for (const auto& a : accounts)
        if (a.type_id == type_id) out.push_back(a);
    return out;
}

std::optional<AccountId> AccountStore::active_id(std::string_view type_id) const {
    auto it = active.find(std::string(type_id));
    if (it == active.end()) return std::nullopt;
    return it->second;
}

// Checks the id before touching the list. A known id is replaced where it stands, so the order
// holds: m1, d1, m2 given a new m1 is still m1, d1, m2.
std::expected<void, std::string> AccountStore::upsert(Account account) {
    if (auto ok = check_id(account.id, "account id"); !ok) return ok;
    auto it = std::find_if(accounts.begin(), accounts.end(),
                           [&](const Account& a) { return a.id == account.id; });
    if (it != accounts.end())
        *it = std::move(account);
    else
        accounts.push_back(std::move(account));
    return {};
}

// Also drops the active choices that name the account, so none is left pointing at an account that
// is gone.
void AccountStore::remove(std::string_view id) {
    std::erase_if(accounts, [&](const Account& a) { return a.id == id; });
    std::erase_if(active, [&](const auto& entry) { return entry.second == id; });
}

// Unlike the account store, this does not pass a failed load on: the caller gets an empty store.
AccountSyncStatusStore AccountSyncStatusStore::load_in(const fs::path& root) {
    auto loaded = load_record<AccountSyncStatusStore>(root, kStatusFile);
    if (loaded) return std::move(*loaded);
    return {};  // the reason was logged where it was found
}

safewrite::Status AccountSyncStatusStore::save_in(const fs::path& root) const {
    return save_record(root, kStatusFile, *this);
}

std::optional<AccountSyncStatus> AccountSyncStatusStore::get(std::string_view id) const {
    auto it = statuses.find(std::string(id));
    if (it == statuses.end()) return std::nullopt;
    return it->second;
}

std::expected<void, std::string> AccountSyncStatusStore::set(std::string_view id,
                                                             AccountSyncStatus status) {
    if (auto ok = check_id(id, "account id"); !ok) return ok;
    // A status already there is replaced as a whole, not merged with the new one.
    statuses[std::string(id)] = std::move(status);
    return {};
}

void AccountSyncStatusStore::remove(std::string_view id) { statuses.erase(std::string(id)); }

}  // namespace accounts
