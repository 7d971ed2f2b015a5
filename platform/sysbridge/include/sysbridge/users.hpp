#pragma once
// Local login accounts: creation, removal, password, administrator role, automatic login.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace sysbridge::users {

std::expected<bool, std::string> automatic_login(const std::string& login);

// A new standard (or administrator) account; the login must be free and well formed.
std::expected<void, std::string> create_user(const std::string& login, const std::string& full_name,
                                             bool admin);
// The password never leaves this call in the clear: not logged, not stored.
std::expected<void, std::string> set_password(const std::string& login,
                                              const std::string& password);
// `uid` must match the account, so a stale list cannot remove a reused name.
std::expected<void, std::string> delete_user(const std::string& username, std::uint64_t uid,
                                             bool remove_files);
std::expected<void, std::string> set_role(const std::string& login, bool admin);
std::expected<void, std::string> set_automatic_login(const std::string& login, bool enabled);

// The files that describe the local accounts, in passwd(5) and group(5) form (administrators
// are the members of "wheel"); listings read these rather than assuming /etc.
struct AccountFiles {
    std::filesystem::path passwd;
    std::filesystem::path group;
};
std::expected<AccountFiles, std::string> account_files();

}  // namespace sysbridge::users
