#pragma once
// The device's login accounts as the Users pane and the Users resource both list them:
// sysbridge's listing of the account files, with the signed-in account and automatic login.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/panes/live_snapshot.h"
#include "sysbridge/users.hpp"

namespace settings::sections::users {

struct LoginUser {
    std::string username;
    // The first comma-separated piece of the comment field, trimmed; else the login name.
    std::string full_name;
    std::uint64_t uid = 0;
    // Listed as a member of "wheel" or "sudo".
    bool is_admin = false;
    // The account of this process's user id.
    bool is_current = false;
    bool automatic_login = false;
    friend bool operator==(const LoginUser&, const LoginUser&) = default;
};

// The listed accounts with `current_login` (when not empty) marked as the signed-in one;
// automatic login is left false.
std::vector<LoginUser> login_users_of(const std::vector<sysbridge::users::LoginAccount>& accounts,
                                      std::string_view current_login);

// The listing of the account files sysbridge names (the machine's own, or the simulated
// device's when that is chosen), the current account from the process's user id, and each
// account's automatic login (false when that query fails). Read again only when the files
// changed since the last call; blocks while they are read.
std::vector<LoginUser> list_login_users();

// What list_login_users would read now: changes whenever the files do. Costs a few stat()
// calls (and, on the simulated device, a read of its document).
std::string login_users_version();
// Moves with each write of the files login_users_version looks at, once a version was taken
// and they are watched; nothing before, or when they cannot be.
std::optional<std::uint64_t> login_users_news();

// The listing as a kept read (panes::LiveSnapshot): a worker lists the accounts, the Users pane
// publishes each listing it reads, and the resources read it on the window's thread without
// waiting. A change of the account files (or of the simulated device) makes it not current.
panes::LiveSnapshot<std::vector<LoginUser>>& kept_login_users();
// The kept listing (see LiveSnapshot::get); empty before the first read.
std::vector<LoginUser> current_login_users();

}  // namespace settings::sections::users
