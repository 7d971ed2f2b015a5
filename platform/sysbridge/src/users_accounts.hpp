#pragma once
// Local accounts through AccountsService (org.freedesktop.Accounts) over the system bus.
// Private to the users module; sysbridge::users calls these when the backend rule chose it.
// Reads are bounded by a few seconds; changes, which polkit may first ask the person to
// authorise, by longer. A refusal is AccountsService's own error, in its words.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "sysbridge/users.hpp"

namespace sysbridge::users::accountsservice {

// Nothing when AccountsService answers on the system bus; else what is missing.
std::optional<std::string> missing();

// The service's non-system accounts, in its order.
std::expected<std::vector<Account>, std::string> list();

// Answers the new account's user id.
std::expected<std::uint64_t, std::string> create(const std::string& login,
                                                 const std::string& full_name, bool admin);
// `hashed` is the crypt(3) form of the password: AccountsService takes nothing else.
std::expected<void, std::string> set_password_hash(const std::string& login,
                                                   const std::string& hashed);
// Deletes the account with this login after checking that it still has `uid`.
std::expected<void, std::string> remove(const std::string& login, std::uint64_t uid,
                                        bool remove_files);
std::expected<void, std::string> set_admin(const std::string& login, bool admin);
std::expected<void, std::string> set_automatic_login(const std::string& login, bool enabled);

}  // namespace sysbridge::users::accountsservice
