// AccountsService over sd-bus. Every call opens its own connection (calls come from worker
// threads).

#include "users_accounts.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "sdbus.hpp"
#include "system_bus.hpp"

namespace sysbridge::users::accountsservice {

namespace {

using detail::BusError;
using detail::Msg;
using detail::SystemBus;

constexpr const char* kName = "org.freedesktop.Accounts";
constexpr const char* kPath = "/org/freedesktop/Accounts";
constexpr const char* kIface = "org.freedesktop.Accounts";
constexpr const char* kUserIface = "org.freedesktop.Accounts.User";

constexpr std::uint64_t kReadLimitUsec = 3'000'000;
// Polkit may ask the person for a password first; below the pane's bound on a change, so the
// call ends first and says why.
constexpr std::uint64_t kChangeLimitUsec = 100'000'000;

// A refusal reads as the service's own sentence; the error's name says it was a refusal.
std::string translate(std::string_view name, std::string_view message) {
    if (name == "org.freedesktop.Accounts.Error.PermissionDenied" ||
        name == "org.freedesktop.DBus.Error.AccessDenied" ||
        name == "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired")
        return message.empty() ? std::string("the change was not authorised")
                               : fmt::format("the change was not authorised: {}", message);
    return {};
}

std::expected<SystemBus, std::string> open(std::uint64_t limit) {
    return SystemBus::open({kName, "AccountsService", translate}, limit);
}

// A change: polkit may ask the person to authorise it.
std::expected<SystemBus, std::string> open_for_change() {
    auto bus = open(kChangeLimitUsec);
    if (bus) sd_bus_set_allow_interactive_authorization(bus->get(), 1);
    return bus;
}

std::expected<std::string, std::string> read_path(std::expected<Msg, std::string> reply) {
    if (!reply) return std::unexpected(reply.error());
    const char* p = nullptr;
    if (sd_bus_message_read(reply->get(), "o", &p) < 0 || !p)
        return std::unexpected(std::string("AccountsService gave no account"));
    return std::string(p);
}

std::expected<std::string, std::string> find(SystemBus& bus, const std::string& login) {
    return read_path(bus.call(kPath, kIface, "FindUserByName", "s", login.c_str()));
}

// The account's properties (GetAll); nothing for a system account.
std::expected<std::optional<Account>, std::string> read_account(SystemBus& bus,
                                                                const std::string& path) {
    auto reply =
        bus.call(path.c_str(), "org.freedesktop.DBus.Properties", "GetAll", "s", kUserIface);
    if (!reply) return std::unexpected(reply.error());
    sd_bus_message* m = reply->get();
    Account a;
    bool system = false, has_uid = false;
    const std::string unreadable = "AccountsService gave an unreadable account";
    if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return std::unexpected(unreadable);
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char* key = nullptr;
        if (sd_bus_message_read(m, "s", &key) < 0 || !key) return std::unexpected(unreadable);
        const std::string_view k = key;
        if (k == "UserName") {
            sdbus::read_string_variant(m, a.login);
        } else if (k == "RealName") {
            sdbus::read_string_variant(m, a.full_name);
        } else if (k == "HomeDirectory") {
            sdbus::read_string_variant(m, a.home);
        } else if (k == "Uid") {
            has_uid = sdbus::read_variant(m, 't', a.uid);
        } else if (k == "AccountType") {
            std::int32_t type = 0;
            if (sdbus::read_variant(m, 'i', type)) a.admin = type == 1;
        } else if (k == "AutomaticLogin") {
            sdbus::read_bool_variant(m, a.automatic_login);
        } else if (k == "SystemAccount") {
            sdbus::read_bool_variant(m, system);
        } else {
            sd_bus_message_skip(m, "v");
        }
        sd_bus_message_exit_container(m);
    }
    sd_bus_message_exit_container(m);
    if (a.login.empty() || !has_uid) return std::unexpected(unreadable);
    if (system) return std::nullopt;
    return a;
}

std::expected<void, std::string> done(std::expected<Msg, std::string> reply) {
    if (!reply) return std::unexpected(reply.error());
    return {};
}

}  // namespace

std::optional<std::string> missing() {
    auto bus = open(kReadLimitUsec);
    if (!bus) return "AccountsService is not running (" + bus.error() + ")";
    if (bus->name_has_owner(kName) || bus->name_activatable(kName)) return std::nullopt;
    return std::string("AccountsService is not running");
}

std::expected<std::vector<Account>, std::string> list() {
    auto bus = open(kReadLimitUsec);
    if (!bus) return std::unexpected(bus.error());
    auto reply = bus->call(kPath, kIface, "ListCachedUsers");
    if (!reply) return std::unexpected(reply.error());
    auto paths = bus->read_paths(reply->get());
    if (!paths) return std::unexpected(paths.error());
    std::vector<Account> out;
    for (const auto& p : *paths) {
        auto a = read_account(*bus, p);
        if (!a) return std::unexpected(a.error());
        if (*a) out.push_back(std::move(**a));
    }
    return out;
}

std::expected<std::uint64_t, std::string> create(const std::string& login,
                                                 const std::string& full_name, bool admin) {
    auto bus = open_for_change();
    if (!bus) return std::unexpected(bus.error());
    auto path = read_path(bus->call(kPath, kIface, "CreateUser", "ssi", login.c_str(),
                                    full_name.c_str(), static_cast<std::int32_t>(admin ? 1 : 0)));
    if (!path) return std::unexpected(path.error());
    auto uid = bus->trivial<std::uint64_t>(path->c_str(), kUserIface, "Uid", 't');
    if (!uid) return std::unexpected(uid.error());
    return *uid;
}

std::expected<void, std::string> set_password_hash(const std::string& login,
                                                   const std::string& hashed) {
    auto bus = open_for_change();
    if (!bus) return std::unexpected(bus.error());
    auto path = find(*bus, login);
    if (!path) return std::unexpected(path.error());
    return done(bus->call(path->c_str(), kUserIface, "SetPassword", "ss", hashed.c_str(), ""));
}

std::expected<void, std::string> remove(const std::string& login, std::uint64_t uid,
                                        bool remove_files) {
    auto bus = open_for_change();
    if (!bus) return std::unexpected(bus.error());
    auto path = find(*bus, login);
    if (!path) return std::unexpected(path.error());
    auto now = bus->trivial<std::uint64_t>(path->c_str(), kUserIface, "Uid", 't');
    if (!now) return std::unexpected(now.error());
    // A stale list must not remove an account that took over the name.
    if (*now != uid)
        return std::unexpected(fmt::format("user \"{}\" no longer has user id {}", login, uid));
    return done(bus->call(kPath, kIface, "DeleteUser", "xb", static_cast<std::int64_t>(uid),
                          static_cast<int>(remove_files)));
}

std::expected<void, std::string> set_admin(const std::string& login, bool admin) {
    auto bus = open_for_change();
    if (!bus) return std::unexpected(bus.error());
    auto path = find(*bus, login);
    if (!path) return std::unexpected(path.error());
    return done(bus->call(path->c_str(), kUserIface, "SetAccountType", "i",
                          static_cast<std::int32_t>(admin ? 1 : 0)));
}

std::expected<void, std::string> set_automatic_login(const std::string& login, bool enabled) {
    auto bus = open_for_change();
    if (!bus) return std::unexpected(bus.error());
    auto path = find(*bus, login);
    if (!path) return std::unexpected(path.error());
    return done(
        bus->call(path->c_str(), kUserIface, "SetAutomaticLogin", "b", static_cast<int>(enabled)));
}

}  // namespace sysbridge::users::accountsservice
