// The Users section: one item per other login user of the device, with the administrator,
// automatic login and removal actions.
#include "sections/users/resources.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "resources/device_common.h"
#include "sections/users/login_users.h"
#include "sections/users/operation.h"
#include "settings/resources/kept.h"

namespace settings::sections::users {

using namespace device_sections;

namespace {

// The section as the listing shows it; nothing else is read.
Resource build_users_section(const std::vector<LoginUser>& users) {
    using U = UserOperation;
    Resource r("settings.section:users", "settings.section", "Users");
    const std::vector<std::string> tags{"device-local", "users", "live-account"};
    for (std::size_t i = 0; i < std::min(users.size(), kMaxItems); ++i) {
        const auto& u = users[i];
        if (u.is_current) continue;
        Resource child("settings.user:" + u.username, "settings.user", u.full_name);
        // Changing who administers the device is asked about first, in either direction.
        auto admin =
            fixed_action("set-admin", u.is_admin ? "Make standard user" : "Make administrator",
                         UserOperation(U::SetAdmin{u.username, !u.is_admin}), true, tags);
        if (admin) admin = std::move(*admin).privileged();
        add(child, std::move(admin));
        // Signing in as another person without their password is theirs to allow, as the
        // administrator role is: asked about first, in either direction.
        auto autologin = fixed_action(
            "set-autologin",
            u.automatic_login ? "Disable automatic login" : "Enable automatic login",
            UserOperation(U::SetAutologin{u.username, !u.automatic_login}), true, tags);
        if (autologin) autologin = std::move(*autologin).privileged();
        add(child, std::move(autologin));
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

}  // namespace

vyrn_actions::Resource users_section_resource() {
    // Built again only when another read of the accounts is answered.
    static resources::KeptResource<std::uint64_t> kept;
    using std::chrono::milliseconds;
    auto [users, read] = kept_login_users().get_numbered(milliseconds(2000), milliseconds(5000));
    return kept.get(read,
                    [&] { return build_users_section(users.value_or(std::vector<LoginUser>{})); });
}

}  // namespace settings::sections::users
