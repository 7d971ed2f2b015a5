#pragma once
// The Users section's published resource: one item per other login user of the device
// ("settings.user:<name>"), read with the login-user reader the pane uses.

#include <string>
#include <vector>

#include "sections/users/login_users.h"
#include "vyrn_actions/resource.h"

namespace settings::sections::users {

// Reads the device's login users when called.
vyrn_actions::Resource users_section_resource();

}  // namespace settings::sections::users
