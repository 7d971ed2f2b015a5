#pragma once
// Local login accounts: creation, removal, password, administrator role, automatic login.
// Changed through AccountsService (org.freedesktop.Accounts) when it runs, which also lists the
// accounts then; without it the account files are listed and nothing can be changed.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sysbridge::users {

// Nothing when accounts can be changed (through AccountsService, or on the simulated device);
// else what is missing ("AccountsService is not running"), which every change and
// automatic_login then fail with. On AccountsService it also reads the accounts again for
// service_accounts(). Asks the system bus: call it off the UI thread.
std::optional<std::string> unavailable();

// One account as AccountsService lists it.
struct Account {
    std::string login;
    std::string full_name;
    std::uint64_t uid = 0;
    bool admin = false;
    bool automatic_login = false;
    std::string home;
    bool operator==(const Account&) const = default;
};
// The accounts AccountsService listed when unavailable() last reached it, while it is where
// the accounts come from; nothing when the account files are (no AccountsService, the
// simulated device). Asks nothing: safe on the UI thread.
std::optional<std::vector<Account>> service_accounts();

std::expected<bool, std::string> automatic_login(const std::string& login);

// A new standard (or administrator) account; the login must be free and well formed. Answers
// the new account's user id, so a caller can remove exactly that account again.
std::expected<std::uint64_t, std::string> create_user(const std::string& login,
                                                      const std::string& full_name, bool admin);
// Whether a password can be set at all: not empty, no line breaks, no NUL. Checked before an
// account is created for it, so a refused password leaves no account behind.
std::expected<void, std::string> check_password(std::string_view password);
// The password never leaves this call in the clear: not logged, not stored.
std::expected<void, std::string> set_password(const std::string& login,
                                              const std::string& password);
// `uid` must match the account, so a stale list cannot remove a reused name.
std::expected<void, std::string> delete_user(const std::string& username, std::uint64_t uid,
                                             bool remove_files);
std::expected<void, std::string> set_role(const std::string& login, bool admin);
std::expected<void, std::string> set_automatic_login(const std::string& login, bool enabled);

// The system's account files. This component is the only reader of them: everything else
// goes through read_passwd, read_administrators and current_login below.
inline constexpr const char* kSystemPasswd = "/etc/passwd";
inline constexpr const char* kSystemGroup = "/etc/group";

// One account line of a passwd(5) file.
struct PasswdEntry {
    std::string login;
    std::uint64_t uid = 0;
    std::string full_name;  // the first comma-separated part of the comment (GECOS) field
    std::string home;
    std::string shell;
};
// The well-formed lines of a passwd(5) file (seven fields, a login, a decimal uid), in file
// order; an unreadable file gives none.
std::vector<PasswdEntry> read_passwd(const std::filesystem::path& file = kSystemPasswd);
// The members of the administrator groups ("wheel" and "sudo") of a group(5) file, trimmed,
// each once, in file order; an unreadable file gives none.
std::vector<std::string> read_administrators(const std::filesystem::path& file = kSystemGroup);
// The login name of the process's user id; empty when the id has no account entry. Never
// taken from the environment, which any caller can set.
std::string current_login();

// The files that describe the local accounts, in passwd(5) and group(5) form (administrators
// are the members of "wheel"); listings read these rather than assuming /etc.
struct AccountFiles {
    std::filesystem::path passwd;
    std::filesystem::path group;
};
std::expected<AccountFiles, std::string> account_files();

}  // namespace sysbridge::users
