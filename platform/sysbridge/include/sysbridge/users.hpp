#pragma once
// Local login accounts: creation, removal, password, administrator role, automatic login.
// Changed through AccountsService (org.freedesktop.Accounts) when it runs, which also lists the
// accounts then; without it the account files are listed and nothing can be changed.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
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

// ---- The login accounts of a machine -------------------------------------------------------
// This component is the one reader of the account files: everything else lists the accounts
// through the functions below.

// The account files a listing reads.
struct AccountFiles {
    std::filesystem::path passwd;
    std::filesystem::path group;
    // login.defs(5), for the range of user ids; empty where the default range holds.
    std::filesystem::path login_defs;
};
// The machine's own: /etc/passwd, /etc/group and /etc/login.defs (basedirs::system_file, so
// under $VYRN_SYSTEM_ROOT when that is set).
AccountFiles system_account_files();
// The files a listing reads now: the simulated device's accounts written out in passwd(5) and
// group(5) form when the simulated device is chosen for "users" (VYRN_USERS_BACKEND or
// VYRN_DEVICE_STATE), else the machine's own. An error only from the simulated device.
std::expected<AccountFiles, std::string> account_files();
// Whether the simulated device holds the accounts (see account_files).
bool simulated_accounts();
// Changes whenever one of the files does (each one's identity, size and modification time),
// and on the simulated device whenever its document does, so a listing need only be read
// again when this changes. Costs a few stat() calls.
std::string account_files_version(const AccountFiles& files);

// The user ids given to people's accounts, both ends included.
struct UidRange {
    std::uint64_t first = 1000;
    std::uint64_t last = 59999;
    friend bool operator==(const UidRange&, const UidRange&) = default;
};
// UID_MIN and UID_MAX of a login.defs(5) text, the last setting of each winning; a bound that
// is missing or not a decimal number keeps its default, and an empty range (first above last)
// gives the defaults.
UidRange uid_range(std::string_view login_defs);

// One account line of a passwd(5) text.
struct PasswdEntry {
    std::string login;
    std::uint64_t uid = 0;
    // The first comma-separated piece of the comment (GECOS) field, trimmed; may be empty.
    std::string full_name;
    std::string home;
    std::string shell;
};
// The lines of a passwd(5) text with seven fields or more and a decimal user id (a leading "+"
// allowed), in file order. Lines end at a line feed; a carriage return before it is dropped.
std::vector<PasswdEntry> parse_passwd(std::string_view text);
// The members of the administrator groups ("wheel" and "sudo", spelled exactly) of a group(5)
// text: each member of the fourth field, trimmed, empty ones left out.
std::set<std::string> administrator_names(std::string_view group_text);
// A person's account: a user id in `range` and a shell that does not end in "nologin" or
// "false" (service accounts have those; an empty shell means the default one and counts).
bool is_login_account(const PasswdEntry& entry, UidRange range);

// One listed account.
struct LoginAccount {
    std::string login;
    // The entry's full name, else the login name.
    std::string full_name;
    std::uint64_t uid = 0;
    // Listed as a member of an administrator group.
    bool admin = false;
    friend bool operator==(const LoginAccount&, const LoginAccount&) = default;
};
// The login accounts of a passwd text in its line order, neither sorted nor de-duplicated.
std::vector<LoginAccount> login_accounts(std::string_view passwd_text,
                                         const std::set<std::string>& admins, UidRange range);
// The same over files: a passwd file that cannot be read or is not UTF-8 gives no accounts,
// such a group file no administrators, such a login.defs file the default range.
std::vector<LoginAccount> read_login_accounts(const AccountFiles& files);

// The login name of the process's user id; empty when the id has no account entry. Never
// taken from the environment, which any caller can set.
std::string current_login();

}  // namespace sysbridge::users
