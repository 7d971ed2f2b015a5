// The login accounts with the signed-in one and automatic login, read again only when the
// account files change.

#include "sections/users/login_users.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "backends/backends.hpp"
#include "device/store.hpp"
#include "settings/panes/file_news.h"

namespace settings::sections::users {

namespace su = sysbridge::users;

std::vector<LoginUser> login_users_of(const std::vector<su::LoginAccount>& accounts,
                                      std::string_view current_login) {
    std::vector<LoginUser> out;
    out.reserve(accounts.size());
    for (const auto& a : accounts)
        out.push_back({a.login, a.full_name, a.uid, a.admin,
                       !current_login.empty() && a.login == current_login, false});
    return out;
}

namespace {

struct Listing {
    std::string version;
    std::vector<LoginUser> users;
};

std::mutex g_mutex;
std::optional<Listing> g_last;

// Whether every file the accounts are read from is watched: each write of one is news.
std::atomic<bool> g_watched{false};

// The files and their version; none when the simulated device cannot give its files.
std::optional<std::pair<su::AccountFiles, std::string>> current_files() {
    auto files = su::account_files();
    if (!files) return std::nullopt;
    std::vector<std::filesystem::path> read{files->passwd, files->group, files->login_defs};
    if (su::simulated_accounts()) read.push_back(device::default_path());
    g_watched.store(panes::watch_files_for_news("users", read), std::memory_order_relaxed);
    // The paths are part of it: a test or a new simulated device file names other files.
    std::string version = files->passwd.string() + '\n' + files->group.string() + '\n' +
                          files->login_defs.string() + '\n' + su::account_files_version(*files);
    return std::pair{std::move(*files), std::move(version)};
}

}  // namespace

std::optional<std::uint64_t> login_users_news() {
    if (!g_watched.load(std::memory_order_relaxed)) return std::nullopt;
    return backends::news("users");
}

std::string login_users_version() {
    auto files = current_files();
    return files ? files->second : std::string();
}

std::vector<LoginUser> list_login_users() {
    // AccountsService, where it runs, lists the accounts it changes (as last read by a worker).
    if (auto accounts = su::service_accounts()) {
        const std::string me = su::current_login();
        std::vector<LoginUser> list;
        for (const auto& a : *accounts) {
            LoginUser u;
            u.username = a.login;
            u.full_name = a.full_name.empty() ? a.login : a.full_name;
            u.uid = a.uid;
            u.is_admin = a.admin;
            u.is_current = !me.empty() && a.login == me;
            u.automatic_login = a.automatic_login;
            list.push_back(std::move(u));
        }
        return list;
    }
    // No account files, no accounts: never the machine's own in place of the device's.
    auto files = current_files();
    if (!files) return {};
    {
        std::lock_guard lock(g_mutex);
        if (g_last && g_last->version == files->second) return g_last->users;
    }
    auto list = login_users_of(su::read_login_accounts(files->first), su::current_login());
    // Only the simulated device keeps automatic login; the machine's display manager is not
    // asked here.
    if (su::simulated_accounts())
        for (auto& u : list) u.automatic_login = su::automatic_login(u.username).value_or(false);
    std::lock_guard lock(g_mutex);
    g_last = Listing{files->second, list};
    return list;
}

panes::LiveSnapshot<std::vector<LoginUser>>& kept_login_users() {
    // Never destroyed: a read still running at exit publishes into it.
    // AccountsService's accounts are read as the pane reads them (its listing first).
    auto read = [] {
        (void)su::unavailable();
        return list_login_users();
    };
    static auto* kept = new panes::LiveSnapshot<std::vector<LoginUser>>(read, [] {
        static const auto bus_source = panes::component_source("USERS");
        auto source = bus_source();
        source.version += '\n' + login_users_version();
        return source;
    });
    return *kept;
}

std::vector<LoginUser> current_login_users() {
    return kept_login_users().current().value_or(std::vector<LoginUser>{});
}

}  // namespace settings::sections::users
