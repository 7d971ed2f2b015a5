#pragma once
// The device's login accounts as the Users pane and the Users resource both list them: one
// reader over the account files (passwd(5) and group(5) texts) that sysbridge names.

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace settings::live {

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

// Adds `member` trimmed of white space, unless that leaves nothing.
void collect_group_member(std::set<std::string>& admins, std::string_view member);
// The members of the administrator groups ("wheel" and "sudo", spelled exactly) of a group text.
std::set<std::string> administrator_names(std::string_view group_text);
// The login accounts of a passwd text, in its line order, neither sorted nor de-duplicated:
// uid 1000-59999 and a shell that does not end in "nologin" or "false" (an empty shell stays).
// Automatic login is left false.
std::vector<LoginUser> parse_login_users(std::string_view passwd_text,
                                         const std::set<std::string>& admins,
                                         std::string_view current_login);
// The same over files; an unreadable or non-UTF-8 group file gives no administrators, such a
// passwd file no accounts.
std::vector<LoginUser> read_login_users(const std::filesystem::path& passwd,
                                        const std::filesystem::path& group,
                                        std::string_view current_login);
// The listing of the account files sysbridge names, the current account from the process's
// user id, and each account's automatic login (false when that query fails). Blocks while the
// files are read; call it off the UI thread.
std::vector<LoginUser> list_login_users();

}  // namespace settings::live
