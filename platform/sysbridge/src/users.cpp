#include <crypt.h>
#include <fmt/format.h>
#include <pwd.h>
#include <safewrite/read.h>
#include <safewrite/safewrite.h>
#include <unistd.h>

#include <algorithm>
#include <backends/backends.hpp>
#include <charconv>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <sysbridge/users.hpp>
#include <textutil/textutil.hpp>

#include "device_call.hpp"
#include "users_accounts.hpp"

namespace sysbridge::users {

using detail::Json;

namespace {

constexpr std::uint64_t kFirstUid = 1000;
constexpr std::uint64_t kLastUid = 59999;

// The simulated account database. A device file without one starts from the machine's own
// login accounts, so the accounts the Users page lists can be changed.
Json& accounts_of(Json& doc) {
    Json& users = doc["users"];
    if (!users.is_object()) users = Json::object();
    Json& accounts = users["accounts"];
    if (!accounts.is_array()) {
        accounts = Json::array();
        const auto admins = read_administrators();
        for (const auto& a : read_passwd()) {
            if (a.uid < kFirstUid || a.uid > kLastUid) continue;
            accounts.push_back(
                Json{{"login", a.login},
                     {"full_name", a.full_name},
                     {"uid", a.uid},
                     {"admin", std::find(admins.begin(), admins.end(), a.login) != admins.end()},
                     {"password_set", true},
                     {"home", a.home}});
        }
    }
    return accounts;
}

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
    const bool ok = !login.empty() && login.size() <= 32 &&
                    (std::islower(static_cast<unsigned char>(login[0])) || login[0] == '_') &&
                    std::all_of(login.begin(), login.end(), [](char c) {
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
std::optional<std::vector<Account>>& snapshot() {
    static auto& accounts = *new std::optional<std::vector<Account>>;
    return accounts;
}

void keep(std::optional<std::vector<Account>> accounts) {
    std::lock_guard lock(snapshot_mu());
    snapshot() = std::move(accounts);
}

// Where a change goes: AccountsService (true), the simulated device (false), or nowhere, with
// what is missing.
std::expected<bool, std::string> route() {
    const auto c = chosen();
    if (c.unavailable()) return std::unexpected(c.missing());
    return c.real();
}

// The crypt(3) form of the password with a fresh salt of the system's preferred method: the
// only form AccountsService takes, so the password itself never leaves this process.
std::expected<std::string, std::string> hashed(const std::string& password) {
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    if (!crypt_gensalt_rn(nullptr, 0, nullptr, 0, salt, sizeof salt))
        return std::unexpected(std::string("the password could not be prepared (no salt)"));
    auto data = std::make_unique<crypt_data>();
    std::memset(data.get(), 0, sizeof *data);
    const char* out = crypt_r(password.c_str(), salt, data.get());
    std::string h = out && *out != '*' ? out : "";
    ::explicit_bzero(data.get(), sizeof *data);
    if (h.empty()) return std::unexpected(std::string("the password could not be prepared"));
    return h;
}

}  // namespace

std::optional<std::string> unavailable() {
    const auto c = chosen();
    if (!c.real()) {
        keep(std::nullopt);
        if (c.unavailable()) return c.missing();
        return std::nullopt;
    }
    auto accounts = accountsservice::list();
    if (!accounts) {
        keep(std::nullopt);
        backends::recheck("users");
        return accounts.error();
    }
    keep(std::move(*accounts));
    return std::nullopt;
}

std::optional<std::vector<Account>> service_accounts() {
    const auto c = backends::last("users");
    if (!c || !c->real()) return std::nullopt;
    std::lock_guard lock(snapshot_mu());
    return snapshot();
}

std::vector<PasswdEntry> read_passwd(const std::filesystem::path& file) {
    std::vector<PasswdEntry> out;
    std::istringstream in(safewrite::read_file(file).value_or(""));
    std::string line;
    while (std::getline(in, line)) {
        auto f = textutil::split(line, ':');
        if (f.size() != 7 || f[0].empty()) continue;
        std::uint64_t uid = 0;
        const char* end = f[2].data() + f[2].size();
        auto [stop, ec] = std::from_chars(f[2].data(), end, uid);
        if (f[2].empty() || ec != std::errc() || stop != end) continue;
        out.push_back({f[0], uid, textutil::split(f[4], ',').front(), f[5], f[6]});
    }
    return out;
}

std::vector<std::string> read_administrators(const std::filesystem::path& file) {
    std::vector<std::string> out;
    std::istringstream in(safewrite::read_file(file).value_or(""));
    std::string line;
    while (std::getline(in, line)) {
        auto f = textutil::split(line, ':');
        if (f.size() < 4 || (f[0] != "wheel" && f[0] != "sudo")) continue;
        for (const auto& m : textutil::split(f[3], ',')) {
            std::string name(textutil::trim(m));
            if (!name.empty() && std::find(out.begin(), out.end(), name) == out.end())
                out.push_back(std::move(name));
        }
    }
    return out;
}

std::string current_login() {
    struct passwd pw {};
    struct passwd* res = nullptr;
    char buf[4096];
    if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &res) == 0 && res) return pw.pw_name;
    return {};
}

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

std::expected<std::uint64_t, std::string> create_user(const std::string& login,
                                                      const std::string& full_name, bool admin) {
    if (auto ok = check_login(login); !ok) return std::unexpected(ok.error());
    const auto via = route();
    if (!via) return std::unexpected(via.error());
    if (full_name.size() > 256 || full_name.find_first_of(":,\n\r") != std::string::npos)
        return std::unexpected(
            std::string("the full name must not contain ':', ',' or line breaks"));
    if (*via) return accountsservice::create(login, full_name, admin);
    return detail::update_op(
        "users.create_user", [&](Json& doc) -> std::expected<std::uint64_t, std::string> {
            Json& accounts = accounts_of(doc);
            const auto system = read_passwd();
            const bool taken = detail::find_by(accounts, "login", login) ||
                               std::any_of(system.begin(), system.end(),
                                           [&](const PasswdEntry& a) { return a.login == login; });
            if (taken) return std::unexpected(fmt::format("user \"{}\" already exists", login));
            std::uint64_t uid = kFirstUid;
            for (const auto& a : accounts)
                if (auto u = detail::opt_uint(a, "uid"); u && *u >= uid && *u <= kLastUid)
                    uid = *u + 1;
            for (const auto& a : system)
                if (a.uid >= uid && a.uid <= kLastUid) uid = a.uid + 1;
            if (uid > kLastUid) return std::unexpected(std::string("no free user id is left"));
            accounts.push_back(Json{{"login", login},
                                    {"full_name", full_name},
                                    {"uid", uid},
                                    {"admin", admin},
                                    {"password_set", false},
                                    {"home", "/home/" + login}});
            return uid;
        });
}

std::expected<void, std::string> check_password(std::string_view password) {
    if (password.empty()) return std::unexpected(std::string("the password must not be empty"));
    if (password.find_first_of("\n\r") != std::string_view::npos ||
        password.find('\0') != std::string_view::npos)
        return std::unexpected(std::string("the password must not contain line breaks"));
    return {};
}

std::expected<void, std::string> set_password(const std::string& login,
                                              const std::string& password) {
    const auto via = route();
    if (!via) return std::unexpected(via.error());
    if (auto ok = check_password(password); !ok) return ok;
    if (*via) {
        auto h = hashed(password);
        if (!h) return std::unexpected(h.error());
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

std::expected<void, std::string> delete_user(const std::string& username, std::uint64_t uid,
                                             bool remove_files) {
    const auto via = route();
    if (!via) return std::unexpected(via.error());
    if (*via) {
        if (username == current_login())
            return std::unexpected(
                fmt::format("user \"{}\" is signed in and cannot be deleted", username));
        return accountsservice::remove(username, uid, remove_files);
    }
    return detail::update_op(
        "users.delete_user", [&](Json& doc) -> std::expected<void, std::string> {
            Json& accounts = accounts_of(doc);
            std::optional<std::size_t> index;
            for (std::size_t i = 0; i < accounts.size(); ++i)
                if (accounts[i].is_object() && detail::str_or(accounts[i], "login") == username)
                    index = i;
            if (!index) return std::unexpected(unknown(username));
            if (detail::opt_uint(accounts[*index], "uid") !=
                    std::optional<unsigned>(static_cast<unsigned>(uid)) ||
                uid > kLastUid)
                return std::unexpected(
                    fmt::format("user \"{}\" no longer has user id {}", username, uid));
            if (username == current_login())
                return std::unexpected(
                    fmt::format("user \"{}\" is signed in and cannot be deleted", username));
            const std::string home = detail::str_or(accounts[*index], "home", "/home/" + username);
            accounts.erase(*index);
            Json& auto_list = autologin_of(doc);
            Json kept = Json::array();
            for (auto& l : auto_list)
                if (!(l.is_string() && l.get<std::string>() == username)) kept.push_back(l);
            auto_list = std::move(kept);
            Json& removed = doc["users"]["removed_homes"];
            if (!removed.is_array()) removed = Json::array();
            if (remove_files) removed.push_back(home);
            return {};
        });
}

std::expected<void, std::string> set_role(const std::string& login, bool admin) {
    const auto via = route();
    if (!via) return std::unexpected(via.error());
    if (*via) {
        if (!admin) {
            auto accounts = accountsservice::list();
            if (!accounts) return std::unexpected(accounts.error());
            const auto admins = std::count_if(accounts->begin(), accounts->end(),
                                              [](const Account& a) { return a.admin; });
            const bool is_admin =
                std::any_of(accounts->begin(), accounts->end(),
                            [&](const Account& a) { return a.login == login && a.admin; });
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
                                     Json kept = Json::array();
                                     for (auto& l : list)
                                         if (!(l.is_string() && l.get<std::string>() == login))
                                             kept.push_back(l);
                                     list = std::move(kept);
                                 }
                                 return {};
                             });
}

std::expected<AccountFiles, std::string> account_files() {
    // This machine's own accounts, unless the simulated device was chosen for them.
    if (!simulated()) return AccountFiles{kSystemPasswd, kSystemGroup};
    auto& store = device::store();
    if (auto f = store.fault("users.account_files")) return std::unexpected(*f);
    // A copy of the document, so that importing the machine's accounts writes nothing here.
    auto text = store.read([](const Json& doc) {
        Json copy = doc;
        const Json& accounts = accounts_of(copy);
        std::string passwd, wheel;
        for (const auto& a : accounts) {
            if (!a.is_object()) continue;
            const std::string login = detail::str_or(a, "login");
            const auto uid = detail::opt_uint(a, "uid");
            if (login.empty() || !uid) continue;
            passwd += fmt::format("{}:x:{}:{}:{}:{}:/bin/bash\n", login, *uid, *uid,
                                  detail::str_or(a, "full_name"),
                                  detail::str_or(a, "home", "/home/" + login));
            if (detail::bool_or(a, "admin")) wheel += (wheel.empty() ? "" : ",") + login;
        }
        return std::pair{passwd, fmt::format("wheel:x:10:{}\nusers:x:100:\n", wheel)};
    });
    if (!text) return std::unexpected(text.error());
    const auto dir = store.path().parent_path();
    const std::string stem = store.path().stem().string();
    AccountFiles files{dir / (stem + "-passwd"), dir / (stem + "-group")};
    for (const auto& [path, bytes] :
         {std::pair{files.passwd, text->first}, std::pair{files.group, text->second}}) {
        if (auto current = safewrite::read_file(path); current && *current == bytes) continue;
        if (auto w = safewrite::write_with_mode(path, bytes, 0644); !w)
            return std::unexpected(w.error().message);
    }
    return files;
}

}  // namespace sysbridge::users
