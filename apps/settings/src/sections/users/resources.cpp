// The Users section: one item per other login user of the device, with the administrator,
// automatic login and removal actions.
#include "settings/sections/users/resources.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "resources/device_common.h"
#include "sysbridge/users.hpp"

namespace settings {

using namespace device_sections;

namespace live {

namespace {

bool is_login_shell(std::string_view shell) {
    return !shell.empty() && !shell.ends_with("/nologin") && !shell.ends_with("/false");
}

}  // namespace

std::vector<LoginUser> list_login_users() {
    namespace users = sysbridge::users;
    auto files = users::account_files();
    const auto admins =
        files ? users::read_administrators(files->group) : users::read_administrators();
    const auto accounts = files ? users::read_passwd(files->passwd) : users::read_passwd();
    const std::string me = users::current_login();
    std::vector<LoginUser> out;
    for (const auto& a : accounts) {
        if (a.uid < 1000 || a.uid > 60000 || !is_login_shell(a.shell)) continue;
        LoginUser u;
        u.username = a.login;
        u.display_name = a.full_name.empty() ? a.login : a.full_name;
        u.admin = std::find(admins.begin(), admins.end(), a.login) != admins.end();
        u.current = a.login == me;
        u.autologin = users::automatic_login(a.login).value_or(false);
        out.push_back(std::move(u));
    }
    return out;
}

}  // namespace live

vyrn_actions::Resource users_section_resource() {
    using U = UserOperation;
    Resource r("settings.section:users", "settings.section", "Users");
    const auto users = live::list_login_users();
    const std::vector<std::string> tags{"device-local", "users", "live-account"};
    for (std::size_t i = 0; i < std::min(users.size(), kMaxItems); ++i) {
        const auto& u = users[i];
        if (u.current) continue;
        Resource child("settings.user:" + u.username, "settings.user", u.display_name);
        // Changing who administers the device is asked about first, in either direction.
        auto admin =
            fixed_action("set-admin", u.admin ? "Make standard user" : "Make administrator",
                         UserOperation(U::SetAdmin{u.username, !u.admin}), true, tags);
        if (admin) admin = std::move(*admin).privileged();
        add(child, std::move(admin));
        add(child,
            fixed_action("set-autologin",
                         u.autologin ? "Disable automatic login" : "Enable automatic login",
                         UserOperation(U::SetAutologin{u.username, !u.autologin}), true, tags));
        for (bool files : {false, true}) {
            auto remove =
                fixed_action(files ? "remove-files" : "remove-keep-files",
                             files ? "Remove account and files" : "Remove account, keep files",
                             UserOperation(U::Remove{u.username, files}), true, tags);
            if (remove) remove = std::move(*remove).destructive().privileged();
            add(child, std::move(remove));
        }
        r = std::move(r).with_child(std::move(child));
    }
    return r;
}

}  // namespace settings
