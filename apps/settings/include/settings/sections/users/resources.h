#pragma once
// The Users section's published resource: one item per other login user of the device
// ("settings.user:<name>"), and the login users it reads.

#include <string>
#include <vector>

#include "vyrn_actions/resource.h"

namespace settings {

// Reads the device's login users when called.
vyrn_actions::Resource users_section_resource();

}  // namespace settings

namespace settings::live {

struct LoginUser {
    std::string username;
    std::string display_name;
    bool admin = false;
    bool current = false;
    bool autologin = false;
};
// The device's login users (uid 1000-60000 with a login shell), as sysbridge's account files
// list them. The current user is the one of the process's user id; USER is used only when the
// id has no passwd entry.
std::vector<LoginUser> list_login_users();

}  // namespace settings::live
