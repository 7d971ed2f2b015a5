// The pane's account changes over sysbridge::users and its identity changes over signkeys.

#include <fmt/format.h>

#include "sections/users/model.h"
#include "sysbridge/users.hpp"

namespace settings::sections::users {

namespace su = sysbridge::users;

// The steps run in a fixed order: check the password, create the account, set the password, and
// delete the account again if setting it failed. Success therefore means an account with its
// chosen password.
Status SystemUsersBackend::create_user(const std::string& login, const std::string& full_name,
                                       const std::string& password) {
    // A password that cannot be set is refused before there is an account to set it on.
    if (auto ok = su::check_password(password); !ok) return ok;
    auto uid = su::create_user(login, full_name, false);
    if (!uid) return std::unexpected(uid.error());
    auto set = su::set_password(login, password);
    // The undo names the account by login and by the uid just returned, and its last argument
    // removes the files too.
    if (set) return {};
    // No account stays without the password its creator chose.
    if (auto undo = su::delete_user(login, *uid, true); !undo)
        return std::unexpected(fmt::format(
            "Setting the password of \"{}\" failed: {}. Removing the new account again also "
            "failed: {}",
            login, set.error(), undo.error()));
    // Still an error although the undo worked: the caller must learn that no account was made.
    return std::unexpected(
        fmt::format("Setting the password of \"{}\" failed: {}. The new account was removed again.",
                    login, set.error()));
}

Status SystemUsersBackend::delete_user(const LoginUser& user, bool remove_files) {
    return su::delete_user(user.username, user.uid, remove_files);
}

Status SystemUsersBackend::set_role(const std::string& login, bool admin) {
    return su::set_role(login, admin);
}

Status SystemUsersBackend::set_automatic_login(const std::string& login, bool enabled) {
    return su::set_automatic_login(login, enabled);
}

namespace {

// Drops the value of a success and keeps only the message of an error, so results of different
// types fit one Status.
template <class T>
Status status_of(const std::expected<T, signkeys::Error>& r) {
    if (!r) return std::unexpected(r.error().message);
    return {};
}

}  // namespace

Status DirectoryIdentityStore::set_active_identity(const std::string& id) {
    return status_of(signkeys::set_active_identity(dir_, id));
}

Status DirectoryIdentityStore::remove_identity(const std::string& id) {
    return status_of(signkeys::remove_identity(dir_, id));
}

Status DirectoryIdentityStore::secure_identity(const std::string& id) {
    return status_of(signkeys::secure_identity(dir_, id));
}

// Returns null when the environment yields no identity directory, so the caller must test the
// pointer before using it.
std::shared_ptr<IdentityStore> environment_identity_store() {
    auto dir = signkeys::identity_dir_from_env();
    if (!dir) return nullptr;
    return std::make_shared<DirectoryIdentityStore>(*dir);
}

// Takes the raw protection code of an identity summary. A code outside 0 to 2 reads as "Migration
// required", so an unknown one is never shown as protected. The Users cards test for codes 1 and 2
// by number, so the numbering must stay in step with them.
std::string_view protection_text(std::uint8_t code) {
    switch (code) {
        case 0:
            return "Secret Service + app-scoped signing broker";
        case 1:
            return "Private session file + app-scoped signing broker";
        case 2:
            return "Hardware-backed + app-scoped signing broker";
        default:
            return "Migration required";
    }
}

}  // namespace settings::sections::users
