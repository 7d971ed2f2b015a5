/*
 * Lists the login accounts of the machine or of a simulated device and changes them. A change asks
 * route() whether it goes to AccountsService or into the device's JSON document, and fails with
 * the reason when neither can take it. Listing from files runs from account_files() through
 * read_login_accounts(), which parses text in passwd, group and login.defs form; the simulated
 * device writes its own passwd and group files so that the same parsers serve it. unavailable()
 * has to run first for service_accounts() and automatic_login() to find a list from the service,
 * because it fills the mutex-guarded snapshot they read.
 */
#include <basedirs/basedirs.h>
#include <crypt.h>
#include <fmt/format.h>
#include <pwd.h>
#include <safewrite/read.h>
#include <safewrite/safewrite.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <backends/backends.hpp>
#include <charconv>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <sysbridge/users.hpp>
#include <textutil/textutil.hpp>

#include "device_call.hpp"
#include "users_accounts.hpp"

namespace sysbridge::users {

using detail::Json;

namespace {

// Fills in for a bound that login.defs lacks, and replaces both bounds when they are reversed. New
// accounts on the simulated device take their ids from it too, whatever login.defs says.
constexpr UidRange kDefaultRange{};

// Lines end at a line feed, a carriage return before it is dropped, and a final line feed ends
// the last line rather than starting an empty one.
template <class F>
void for_each_line(std::string_view text, F&& fn) {
    // Empty text gives no call at all, while an empty line between two others is passed on as an
    // empty view. "a\r\n\nb" yields "a", "" and "b". The views point into the caller's text, so fn
    // must copy what it wants to keep.
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Only a carriage return in front of a line feed is dropped; one at the end of an
        // unterminated last line stays part of that line.
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        fn(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

// A decimal number with an optional leading "+"; nothing for anything else or an overflow.
std::optional<std::uint64_t> parse_decimal(std::string_view field) {
    // std::from_chars takes no plus sign, so one is removed by hand. The next test then refuses a
    // second sign: "+1000" gives 1000, "++1000" and "+-5" give nothing.
    if (field.starts_with('+')) field.remove_prefix(1);
    if (field.empty() || field.front() == '+' || field.front() == '-') return std::nullopt;
    std::uint64_t value = 0;
    const char* end = field.data() + field.size();
    auto [stop, ec] = std::from_chars(field.data(), end, value);
    // from_chars stops at the first character that is no digit and still reports success, so "10a"
    // is only caught by stop != end. A number past 64 bits, such as 18446744073709551616, is
    // caught by ec.
    if (ec != std::errc() || stop != end) return std::nullopt;
    return value;
}

// The whole file as UTF-8 text; nothing when it cannot be read or is not UTF-8.
std::optional<std::string> read_text(const std::filesystem::path& path) {
    // The simulated device's AccountFiles has an empty login_defs path; it ends here, and
    // uid_range() then works on empty text and gives the default range.
    if (path.empty()) return std::nullopt;
    auto text = safewrite::read_file(path);
    if (!text || !textutil::is_utf8(*text)) return std::nullopt;
    return std::move(*text);
}

// An unreadable passwd file counts as one without entries, so callers get an empty list and no
// error.
std::vector<PasswdEntry> system_passwd() {
    return parse_passwd(read_text(system_account_files().passwd).value_or(""));
}

// The simulated account database. A device file without one starts from the machine's own
// login accounts (by the same rule the listing uses), so the accounts the Users page lists can
// be changed.
Json& accounts_of(Json& doc) {
    // Repairs the shape on the way down: a "users" value that is no object or an "accounts" value
    // that is no array is replaced. An empty array counts as present, so a device whose last
    // account was deleted is not filled from the machine again.
    Json& users = doc["users"];
    if (!users.is_object()) users = Json::object();
    Json& accounts = users["accounts"];
    if (!accounts.is_array()) {
        accounts = Json::array();
        const auto files = system_account_files();
        // Groups and the id range are read once, before the loop. If either file cannot be read,
        // the import still goes on, with no administrators or with the default range.
        const auto admins = administrator_names(read_text(files.group).value_or(""));
        const auto range = uid_range(read_text(files.login_defs).value_or(""));
        for (const auto& a : parse_passwd(read_text(files.passwd).value_or(""))) {
            if (!is_login_account(a, range)) continue;
            accounts.push_back(Json{{"login", a.login},
                                    {"full_name", a.full_name},
                                    {"uid", a.uid},
                                    {"admin", admins.contains(a.login)},
                                    {"password_set", true},
                                    {"home", a.home},
                                    {"shell", a.shell}});
        }
    }
    return accounts;
}

// Gives the array of login names that sign in automatically, creating it empty when it is missing
// or misshapen. It adds to the document, so it suits changes only; automatic_login() has a const
// document and looks the keys up itself.
Json& autologin_of(Json& doc) {
    Json& users = doc["users"];
    if (!users.is_object()) users = Json::object();
    Json& list = users["automatic_login"];
    if (!list.is_array()) list = Json::array();
    return list;
}

std::string unknown(std::string_view login) {
    return fmt::format("user \"{}\" does not exist", login);
}

std::expected<void, std::string> check_login(const std::string& login) {
    // The length is tested first, so login[0] is only looked at when there is a first character.
    // "anna-2" and "_svc" pass; "2anna", "Anna" and "anna.b" do not.
    const bool ok = !login.empty() && login.size() <= 32 &&
                    (std::islower(static_cast<unsigned char>(login[0])) || login[0] == '_') &&
                    std::all_of(login.begin(), login.end(), [](char c) {
                        // The ctype functions are undefined for negative values, which a plain
                        // char above 127 can be; hence the cast to unsigned char.
                        return std::islower(static_cast<unsigned char>(c)) ||
                               std::isdigit(static_cast<unsigned char>(c)) || c == '_' || c == '-';
                    });
    if (!ok)
        return std::unexpected(fmt::format(
            "\"{}\" is not a valid login name: use 1 to 32 lower-case letters, digits, '-' or '_', "
            "starting with a letter or '_'",
            login));
    return {};
}

// Chosen by the environment alone, so it asks nothing.
bool simulated() {
    return backends::named("users", "accountsservice") == backends::Backend::Simulated;
}

backends::Choice chosen() {
    return backends::choose("users", "accountsservice", accountsservice::missing,
                            {"DBUS_SYSTEM_BUS_ADDRESS"},
                            backends::Announce{{"org.freedesktop.Accounts"}, {}});
}

// The accounts AccountsService listed last; never destroyed, as a detached worker may still
// read it while the process exits.
std::mutex& snapshot_mu() {
    static auto& mu = *new std::mutex;
    return mu;
}
// Hold snapshot_mu() for as long as the returned reference is used, as keep() and
// service_accounts() do. An empty optional means that no current list is held, which differs from
// a list without accounts.
std::optional<std::vector<Account>>& snapshot() {
    static auto& accounts = *new std::optional<std::vector<Account>>;
    return accounts;
}

// Replaces the list as a whole; passing nullopt forgets it, so that readers do not go on with
// accounts from before a failure or a change of backend.
void keep(std::optional<std::vector<Account>> accounts) {
    std::lock_guard lock(snapshot_mu());
    snapshot() = std::move(accounts);
}

// Where a change goes: AccountsService (true), the simulated device (false), or nowhere, with
// what is missing.
std::expected<bool, std::string> route() {
    // The bool inside the result picks the backend and is no sign of success, so callers test the
    // expected first and only then its value: `!via` is a failure, `*via` is AccountsService.
    const auto c = chosen();
    if (c.unavailable()) return std::unexpected(c.missing());
    return c.real();
}

// The crypt(3) form of the password with a fresh salt of the system's preferred method: the
// only form AccountsService takes, so the password itself never leaves this process.
std::expected<std::string, std::string> hashed(const std::string& password) {
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    // The null prefix selects the library's default method, the count of 0 its default cost, and
    // the null random bytes make it fetch them from the system. The salt string also names the
    // method, which is how crypt_r() knows which one to use.
    if (!crypt_gensalt_rn(nullptr, 0, nullptr, 0, salt, sizeof salt))
        return std::unexpected(std::string("the password could not be prepared (no salt)"));
    // crypt_data is tens of kilobytes large, so it goes on the heap and not on the stack of
    // whichever thread calls. crypt_r() needs it zeroed before its first use.
    auto data = std::make_unique<crypt_data>();
    std::memset(data.get(), 0, sizeof *data);
    const char* out = crypt_r(password.c_str(), salt, data.get());
    // crypt reports failure by a null pointer or by a string starting with '*', which must not be
    // stored as a hash. The result points into data, so it is copied before data, which holds
    // traces of the password, is wiped.
    std::string h = out && *out != '*' ? out : "";
    ::explicit_bzero(data.get(), sizeof *data);
    // The failure is reported only after the wipe above, so that data is cleared on this path as
    // well.
    if (h.empty()) return std::unexpected(std::string("the password could not be prepared"));
    return h;
}

}  // namespace

// Returns the reason why accounts cannot be handled, or nothing when they can. For AccountsService
// it finds out by listing the accounts, and the list becomes the snapshot; this is the only place
// that fills it.
std::optional<std::string> unavailable() {
    const auto c = chosen();
    if (!c.real()) {
        // With the simulated device or no backend, a list from an earlier real choice no longer
        // applies and is dropped.
        keep(std::nullopt);
        if (c.unavailable()) return c.missing();
        return std::nullopt;
    }
    auto accounts = accountsservice::list();
    if (!accounts) {
        // The old list goes as soon as a listing fails, so service_accounts() returns nothing
        // rather than accounts that may have changed.
        keep(std::nullopt);
        backends::recheck("users");
        return accounts.error();
    }
    keep(std::move(*accounts));
    return std::nullopt;
}

// Uses the last backend choice and the stored list, so it makes no request. Nothing comes back
// until unavailable() has listed the accounts successfully.
std::optional<std::vector<Account>> service_accounts() {
    const auto c = backends::last("users");
    if (!c || !c->real()) return std::nullopt;
    std::lock_guard lock(snapshot_mu());
    // The copy is made while the lock is still held, as the guard is destroyed after the return
    // value is built. Callers can then go through it freely while keep() replaces the original.
    return snapshot();
}

// Looks up the real user id of this process. The result is empty when there is no entry, the
// lookup fails or the entry needs more than the 4096 bytes of buf. pw_name points into buf, so it
// has to leave as a std::string.
std::string current_login() {
    struct passwd pw {};
    struct passwd* res = nullptr;
    char buf[4096];
    if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &res) == 0 && res) return pw.pw_name;
    return {};
}

// With a snapshot, an unknown login is an error. The simulated device instead answers false for
// it, as only the list of automatic logins is searched there.
std::expected<bool, std::string> automatic_login(const std::string& login) {
    // Read for every listed account, also on the UI thread: decided without asking a service.
    if (auto accounts = service_accounts()) {
        for (const auto& a : *accounts)
            if (a.login == login) return a.automatic_login;
        return std::unexpected(unknown(login));
    }
    if (!simulated())
        return std::unexpected(
            std::string("automatic login cannot be read without AccountsService"));
    // Reading must not alter the document, so each level is looked up with find() and checked for
    // its type. A missing or misshapen list means that nobody signs in automatically.
    return detail::read_op("users.automatic_login", [&](const Json& doc) {
        auto u = doc.find("users");
        if (u == doc.end() || !u->is_object()) return false;
        auto list = u->find("automatic_login");
        if (list == u->end() || !list->is_array()) return false;
        return std::any_of(list->begin(), list->end(), [&](const Json& l) {
            return l.is_string() && l.get<std::string>() == login;
        });
    });
}

// Returns the new user id. The login name is checked before a backend is chosen, so a bad name is
// reported even when no backend is there.
std::expected<std::uint64_t, std::string> create_user(const std::string& login,
                                                      const std::string& full_name, bool admin) {
    if (auto ok = check_login(login); !ok) return std::unexpected(ok.error());
    const auto via = route();
    if (!via) return std::unexpected(via.error());
    // In a passwd line ':' would shift the fields after the name, a line break would end the
    // entry, and parse_passwd() cuts the name at the first ','.
    if (full_name.size() > 256 || full_name.find_first_of(":,\n\r") != std::string::npos)
        return std::unexpected(
            std::string("the full name must not contain ':', ',' or line breaks"));
    if (*via) return accountsservice::create(login, full_name, admin);
    return detail::update_op(
        "users.create_user", [&](Json& doc) -> std::expected<std::uint64_t, std::string> {
            Json& accounts = accounts_of(doc);
            // The machine's passwd is searched as well as the device's accounts. The import skips
            // system accounts, so a name like "daemon" is only found here.
            const auto system = system_passwd();
            const bool taken = detail::find_by(accounts, "login", login) ||
                               std::any_of(system.begin(), system.end(),
                                           [&](const PasswdEntry& a) { return a.login == login; });
            if (taken) return std::unexpected(fmt::format("user \"{}\" already exists", login));
            // Ends one above the highest id used within the default range, going through both
            // lists. If the range starts at 1000 and the ids are 1000, 1005 and 1002, uid goes to
            // 1001, then 1006, and 1002 leaves it there. Gaps such as 1001 are not filled. Ids
            // outside the range are ignored.
            std::uint64_t uid = kDefaultRange.first;
            for (const auto& a : accounts)
                if (auto u = detail::opt_uint(a, "uid"); u && *u >= uid && *u <= kDefaultRange.last)
                    uid = *u + 1;
            for (const auto& a : system)
                if (a.uid >= uid && a.uid <= kDefaultRange.last) uid = a.uid + 1;
            // The loops let uid get at most one past the end of the range, which happens when the
            // last id is in use. This is an error even if lower ids are unused.
            if (uid > kDefaultRange.last)
                return std::unexpected(std::string("no free user id is left"));
            accounts.push_back(Json{{"login", login},
                                    {"full_name", full_name},
                                    {"uid", uid},
                                    {"admin", admin},
                                    {"password_set", false},
                                    {"home", "/home/" + login},
                                    {"shell", "/bin/bash"}});
            return uid;
        });
}

// A zero byte is refused along with line breaks because hashed() passes the password as a C
// string: "abc\0def" would be hashed as "abc".
std::expected<void, std::string> check_password(std::string_view password) {
    if (password.empty()) return std::unexpected(std::string("the password must not be empty"));
    if (password.find_first_of("\n\r") != std::string_view::npos ||
        password.find('\0') != std::string_view::npos)
        return std::unexpected(std::string("the password must not contain line breaks"));
    return {};
}

// The backend is settled before the password is looked at, so a missing service is reported ahead
// of an unsuitable password.
std::expected<void, std::string> set_password(const std::string& login,
                                              const std::string& password) {
    const auto via = route();
    if (!via) return std::unexpected(via.error());
    if (auto ok = check_password(password); !ok) return ok;
    if (*via) {
        auto h = hashed(password);
        if (!h) return std::unexpected(h.error());
        // The result is held in r so that the hash can be wiped before returning, whether the call
        // succeeded or not.
        auto r = accountsservice::set_password_hash(login, *h);
        ::explicit_bzero(h->data(), h->size());
        return r;
    }
    return detail::update_op(
        "users.set_password", [&](Json& doc) -> std::expected<void, std::string> {
            Json* account = detail::find_by(accounts_of(doc), "login", login);
            if (!account) return std::unexpected(unknown(login));
            // The simulated machine keeps no password, not even a hash: only that one is set.
            using namespace std::chrono;
            (*account)["password_set"] = true;
            (*account)["password_changed"] =
                duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
            return {};
        });
}

// Login and user id must both fit. The id guards against a name that was deleted and created anew
// since the caller listed it.
std::expected<void, std::string> delete_user(const std::string& username, std::uint64_t uid,
                                             bool remove_files) {
    const auto via = route();
    if (!via) return std::unexpected(via.error());
    if (*via) {
        // Checked here before AccountsService is asked. The simulated branch makes the same check,
        // after it has found the account and compared the id.
        if (username == current_login())
            return std::unexpected(
                fmt::format("user \"{}\" is signed in and cannot be deleted", username));
        return accountsservice::remove(username, uid, remove_files);
    }
    return detail::update_op(
        "users.delete_user", [&](Json& doc) -> std::expected<void, std::string> {
            Json& accounts = accounts_of(doc);
            // The position is needed for erase(), so the array is searched by index and not with
            // find_by(). If a login occurs twice, the last entry is taken.
            std::optional<std::size_t> index;
            for (std::size_t i = 0; i < accounts.size(); ++i)
                if (accounts[i].is_object() && detail::str_or(accounts[i], "login") == username)
                    index = i;
            if (!index) return std::unexpected(unknown(username));
            // The id is narrowed to unsigned for the comparison, so 4294968296 would pass for
            // 1000. The test of the full value against the end of the default range is there to
            // refuse it.
            if (detail::opt_uint(accounts[*index], "uid") !=
                    std::optional<unsigned>(static_cast<unsigned>(uid)) ||
                uid > kDefaultRange.last)
                return std::unexpected(
                    fmt::format("user \"{}\" no longer has user id {}", username, uid));
            if (username == current_login())
                return std::unexpected(
                    fmt::format("user \"{}\" is signed in and cannot be deleted", username));
            // Has to be read before the erase below, which removes the entry it comes from.
            const std::string home = detail::str_or(accounts[*index], "home", "/home/" + username);
            accounts.erase(*index);
            Json& auto_list = autologin_of(doc);
            // Drops the login from the automatic logins too; otherwise a later account of the same
            // name would start out signing in automatically.
            Json kept = Json::array();
            for (auto& l : auto_list)
                if (!(l.is_string() && l.get<std::string>() == username)) kept.push_back(l);
            auto_list = std::move(kept);
            // No directory is deleted for the simulated device: the path of the home is only noted
            // in this list, and only when remove_files is set.
            Json& removed = doc["users"]["removed_homes"];
            if (!removed.is_array()) removed = Json::array();
            if (remove_files) removed.push_back(home);
            return {};
        });
}

// Both branches refuse to take the role from the last administrator. Granting it needs no such
// check.
std::expected<void, std::string> set_role(const std::string& login, bool admin) {
    const auto via = route();
    if (!via) return std::unexpected(via.error());
    if (*via) {
        if (!admin) {
            // Asks the service for a fresh list and does not use the snapshot, whose administrator
            // count may be out of date.
            auto accounts = accountsservice::list();
            if (!accounts) return std::unexpected(accounts.error());
            const auto admins = std::count_if(accounts->begin(), accounts->end(),
                                              [](const Account& a) { return a.admin; });
            const bool is_admin =
                std::any_of(accounts->begin(), accounts->end(),
                            [&](const Account& a) { return a.login == login && a.admin; });
            // Both conditions are needed. With one administrator, "anna", removing the role from
            // "anna" is refused, but the same call for "ben", who does not have it, goes through.
            if (is_admin && admins <= 1)
                return std::unexpected(
                    std::string("at least one administrator account must remain"));
        }
        return accountsservice::set_admin(login, admin);
    }
    return detail::update_op("users.set_role", [&](Json& doc) -> std::expected<void, std::string> {
        Json& accounts = accounts_of(doc);
        Json* account = detail::find_by(accounts, "login", login);
        if (!account) return std::unexpected(unknown(login));
        if (!admin && detail::bool_or(*account, "admin")) {
            // Entries that are not objects are left out of the count, as they can be no
            // administrator.
            const auto admins = std::count_if(accounts.begin(), accounts.end(), [](const Json& a) {
                return a.is_object() && detail::bool_or(a, "admin");
            });
            if (admins <= 1)
                return std::unexpected(
                    std::string("at least one administrator account must remain"));
        }
        (*account)["admin"] = admin;
        return {};
    });
}

// On the simulated device, enabling it for one account turns it off for whichever had it before,
// while disabling removes just the given login.
std::expected<void, std::string> set_automatic_login(const std::string& login, bool enabled) {
    const auto via = route();
    if (!via) return std::unexpected(via.error());
    if (*via) return accountsservice::set_automatic_login(login, enabled);
    return detail::update_op("users.set_automatic_login",
                             [&](Json& doc) -> std::expected<void, std::string> {
                                 if (!detail::find_by(accounts_of(doc), "login", login))
                                     return std::unexpected(unknown(login));
                                 Json& list = autologin_of(doc);
                                 // The display manager signs in one account automatically at most.
                                 if (enabled) {
                                     list = Json::array({login});
                                 } else {
                                     // Builds a new array without the login, so disabling it for
                                     // an account that is not in the list changes nothing and
                                     // still succeeds.
                                     Json kept = Json::array();
                                     for (auto& l : list)
                                         if (!(l.is_string() && l.get<std::string>() == login))
                                             kept.push_back(l);
                                     list = std::move(kept);
                                 }
                                 return {};
                             });
}

AccountFiles system_account_files() {
    return {basedirs::system_file("/etc/passwd"), basedirs::system_file("/etc/group"),
            basedirs::system_file("/etc/login.defs")};
}

bool simulated_accounts() { return simulated(); }

namespace {

// A file as stat() sees it; all zero when it is missing.
struct FileIdentity {
    std::uint64_t dev = 0, ino = 0;
    // The size stays -1 for an empty path or a failed stat(). No existing file has that size, so
    // an empty file and a missing one compare as different.
    std::int64_t size = -1, mtime_ns = 0;
    bool operator==(const FileIdentity&) const = default;
};

FileIdentity identity_of(const std::filesystem::path& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return {};
    // Seconds and nanoseconds are joined into one number, so two writes within the same second can
    // still be told apart.
    return {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), std::int64_t(st.st_size),
            std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// What the simulated device's account files were last made from, and the files as left then:
// the accounts are listed for every resource tree, and making the files copies the whole
// device document.
struct MadeAccountFiles {
    // Compared by pointer, not by content. Holding the pointer keeps the old document alive, so a
    // new one cannot turn up at the same address and be taken for it.
    std::shared_ptr<const Json> document;
    // The machine's files a device without accounts starts from.
    std::array<FileIdentity, 3> machine;
    // The passwd and group files, in this order, as they were right after they were made.
    std::array<FileIdentity, 2> made;
    AccountFiles files;
};

std::array<FileIdentity, 3> machine_identities() {
    const auto files = system_account_files();
    return {identity_of(files.passwd), identity_of(files.group), identity_of(files.login_defs)};
}

}  // namespace

// Without the simulated device these are the system's own paths. Otherwise the document's accounts
// are written out in passwd and group form, and the result is remembered until the document, the
// machine's files or the made files change.
std::expected<AccountFiles, std::string> account_files() {
    // This machine's own accounts, unless the simulated device was chosen for them.
    if (!simulated()) return system_account_files();
    auto& store = device::store();
    if (auto f = store.fault("users.account_files")) return std::unexpected(*f);
    static std::mutex made_mutex;
    static std::optional<MadeAccountFiles> made;
    auto document = store.snapshot();
    if (!document) return std::unexpected(document.error());
    // Taken before the accounts are read: if one of the machine's files changes in between, the
    // stored identity is the older one, and the next call makes the files again.
    const auto machine = machine_identities();
    {
        std::lock_guard lock(made_mutex);
        // The made files are checked on disk as well, so one that was deleted or altered from
        // outside is written again even if the document is the same.
        if (made && made->document == *document && made->machine == machine &&
            made->made[0] == identity_of(made->files.passwd) &&
            made->made[1] == identity_of(made->files.group))
            return made->files;
    }
    // A copy of the document, so that importing the machine's accounts writes nothing here.
    auto text = store.read([](const Json& doc) {
        Json copy = doc;
        const Json& accounts = accounts_of(copy);
        std::string passwd, wheel;
        for (const auto& a : accounts) {
            if (!a.is_object()) continue;
            const std::string login = detail::str_or(a, "login");
            const auto uid = detail::opt_uint(a, "uid");
            // An entry without a login or a usable id cannot form a passwd line and is left out.
            if (login.empty() || !uid) continue;
            // Seven fields, as parse_passwd() requires: login, "x", the id as user and as group,
            // full name, home and shell. A login "anna" with id 1000 and no other fields gives
            // "anna:x:1000:1000::/home/anna:/bin/bash".
            passwd += fmt::format("{}:x:{}:{}:{}:{}:{}\n", login, *uid, *uid,
                                  detail::str_or(a, "full_name"),
                                  detail::str_or(a, "home", "/home/" + login),
                                  detail::str_or(a, "shell", "/bin/bash"));
            if (detail::bool_or(a, "admin")) wheel += (wheel.empty() ? "" : ",") + login;
        }
        // Administrators become the members of "wheel", which is where administrator_names() looks
        // for them. With "anna" and "ben" the line reads "wheel:x:10:anna,ben".
        return std::pair{passwd, fmt::format("wheel:x:10:{}\nusers:x:100:\n", wheel)};
    });
    if (!text) return std::unexpected(text.error());
    const auto dir = store.path().parent_path();
    const std::string stem = store.path().stem().string();
    // The files lie beside the device file and take its stem: "device.json" gives "device-passwd"
    // and "device-group". The login.defs path stays empty, so the default id range applies.
    AccountFiles files{dir / (stem + "-passwd"), dir / (stem + "-group"), {}};
    for (const auto& [path, bytes] :
         {std::pair{files.passwd, text->first}, std::pair{files.group, text->second}}) {
        // Equal content is not written again. This keeps inode and modification time, and with
        // them the text account_files_version() makes from these files.
        if (auto current = safewrite::read_file(path); current && *current == bytes) continue;
        if (auto w = safewrite::write_with_mode(path, bytes, 0644); !w)
            return std::unexpected(w.error().message);
    }
    std::lock_guard lock(made_mutex);
    made = MadeAccountFiles{
        *document, machine, {identity_of(files.passwd), identity_of(files.group)}, files};
    return files;
}

// Meant to be compared for equality: it changes when one of the files is replaced, resized,
// rewritten, created or removed.
std::string account_files_version(const AccountFiles& files) {
    std::string version;
    // The simulated device keeps more than its files show (automatic login): its own file
    // counts as well.
    const std::filesystem::path device_file =
        simulated_accounts() ? device::store().path() : std::filesystem::path();
    for (const auto* path : {&files.passwd, &files.group, &files.login_defs, &device_file}) {
        struct stat st {};
        if (path->empty() || ::stat(path->c_str(), &st) != 0) {
            // A missing file or an empty path still takes its place in the text, so the parts of
            // different files cannot be mistaken for one another.
            version += "-;";
            continue;
        }
        version += fmt::format("{}:{}:{}:{}.{};", st.st_dev, st.st_ino, st.st_size,
                               st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    }
    return version;
}

// If a key occurs more than once, the last well-formed value counts. "UID_MIN 1000 # first" is
// malformed, because the value runs to the end of the line and is no plain number.
UidRange uid_range(std::string_view login_defs) {
    std::optional<std::uint64_t> first, last;
    for_each_line(login_defs, [&](std::string_view line) {
        line = textutil::trim(line);
        if (line.empty() || line.front() == '#') return;
        const auto gap = line.find_first_of(" \t");
        if (gap == std::string_view::npos) return;
        const std::string_view key = line.substr(0, gap);
        const std::string_view value = textutil::trim(line.substr(gap));
        if (key != "UID_MIN" && key != "UID_MAX") return;
        // A malformed setting leaves the bound as it was.
        if (auto n = parse_decimal(value)) (key == "UID_MIN" ? first : last) = *n;
    });
    UidRange range{first.value_or(kDefaultRange.first), last.value_or(kDefaultRange.last)};
    // Reversed bounds would let no account through. Both are given up then, even if only one came
    // from the text: 5000 and 4000 give the default range.
    if (range.first > range.last) return kDefaultRange;
    return range;
}

std::vector<PasswdEntry> parse_passwd(std::string_view text) {
    std::vector<PasswdEntry> out;
    for_each_line(text, [&](std::string_view line) {
        const auto f = textutil::split(line, ':');
        // Lines with too few fields, such as empty ones, or without a decimal id are skipped one
        // by one; the entries around them are still returned.
        if (f.size() < 7) return;
        const auto uid = parse_decimal(f[2]);
        if (!uid) return;
        // The fifth field may hold further details after commas; only the part before the first is
        // the name: "Anna Berg,Room 3,," gives "Anna Berg".
        out.push_back({f[0], *uid, std::string(textutil::trim(textutil::split(f[4], ',').front())),
                       f[5], f[6]});
    });
    return out;
}

// Collects the listed members of "wheel" and "sudo" into one set, so someone in both appears once.
// Membership through the primary group in passwd is not seen here.
std::set<std::string> administrator_names(std::string_view group_text) {
    std::set<std::string> admins;
    for_each_line(group_text, [&](std::string_view line) {
        const auto f = textutil::split(line, ':');
        if (f.size() < 4 || (f[0] != "wheel" && f[0] != "sudo")) return;
        for (const auto& member : textutil::split(f[3], ',')) {
            const std::string_view name = textutil::trim(member);
            // An empty member field or a stray comma, as in "wheel:x:10:anna,,ben", must not add
            // an empty name.
            if (!name.empty()) admins.emplace(name);
        }
    });
    return admins;
}

// Both ends of the range belong to it. Comparing the end of the shell's path covers
// "/sbin/nologin", "/usr/sbin/nologin" and "/bin/false" alike.
bool is_login_account(const PasswdEntry& entry, UidRange range) {
    return entry.uid >= range.first && entry.uid <= range.last &&
           !entry.shell.ends_with("nologin") && !entry.shell.ends_with("false");
}

std::vector<LoginAccount> login_accounts(std::string_view passwd_text,
                                         const std::set<std::string>& admins, UidRange range) {
    std::vector<LoginAccount> out;
    for (auto& e : parse_passwd(passwd_text)) {
        if (!is_login_account(e, range)) continue;
        // Looked up before e.login is moved into the result below; afterwards the name would no
        // longer be there to compare.
        const bool admin = admins.contains(e.login);
        // An account without a full name is shown under its login, which is copied here because
        // the entry still needs it.
        std::string name = e.full_name.empty() ? e.login : std::move(e.full_name);
        out.push_back({std::move(e.login), std::move(name), e.uid, admin});
    }
    return out;
}

// Only the passwd file is essential: if it cannot be read, the list is empty. Without the group
// file nobody counts as administrator, and without login.defs the default range is used.
std::vector<LoginAccount> read_login_accounts(const AccountFiles& files) {
    const auto passwd = read_text(files.passwd);
    if (!passwd) return {};
    return login_accounts(*passwd, administrator_names(read_text(files.group).value_or("")),
                          uid_range(read_text(files.login_defs).value_or("")));
}

}  // namespace sysbridge::users
