// Reading the login accounts from passwd(5) and group(5) texts.

#include "settings/sections/users/login_users.h"

#include <charconv>
#include <iterator>
#include <optional>

#include "safewrite/read.h"
#include "sysbridge/users.hpp"
#include "textutil/textutil.hpp"

namespace settings::live {

namespace {

constexpr std::uint64_t kFirstLoginUid = 1000;
constexpr std::uint64_t kLastLoginUid = 59999;

// Lines end at a line feed, a carriage return before it is dropped, and a final line feed ends
// the last line rather than starting an empty one.
template <class F>
void for_each_line(std::string_view text, F&& fn) {
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        fn(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

// A decimal number with an optional leading "+"; nothing for anything else or an overflow.
std::optional<std::uint64_t> parse_uid(std::string_view field) {
    if (field.starts_with('+')) field.remove_prefix(1);
    if (field.empty() || field.front() == '+' || field.front() == '-') return std::nullopt;
    std::uint64_t uid = 0;
    const char* end = field.data() + field.size();
    auto [stop, ec] = std::from_chars(field.data(), end, uid);
    if (ec != std::errc() || stop != end) return std::nullopt;
    return uid;
}

bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if ((c & 0xE0) == 0xC0) {
            n = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        for (std::size_t k = 1; k <= n; ++k) {
            if (i + k >= s.size()) return false;
            const auto b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (b & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        static constexpr std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n + 1;
    }
    return true;
}

// The whole file as UTF-8 text; nothing when it cannot be read or is not UTF-8.
std::optional<std::string> read_text(const std::filesystem::path& path) {
    auto text = safewrite::read_file(path);
    if (!text || !valid_utf8(*text)) return std::nullopt;
    return std::move(*text);
}

bool is_login_shell(std::string_view shell) {
    return !shell.ends_with("nologin") && !shell.ends_with("false");
}

}  // namespace

void collect_group_member(std::set<std::string>& admins, std::string_view member) {
    const std::string_view name = textutil::trim(member);
    if (!name.empty()) admins.emplace(name);
}

std::set<std::string> administrator_names(std::string_view group_text) {
    std::set<std::string> admins;
    for_each_line(group_text, [&](std::string_view line) {
        const auto fields = textutil::split(line, ':');
        if (fields.size() < 4 || (fields[0] != "wheel" && fields[0] != "sudo")) return;
        for (const auto& member : textutil::split(fields[3], ','))
            collect_group_member(admins, member);
    });
    return admins;
}

std::vector<LoginUser> parse_login_users(std::string_view passwd_text,
                                         const std::set<std::string>& admins,
                                         std::string_view current_login) {
    std::vector<LoginUser> users;
    for_each_line(passwd_text, [&](std::string_view line) {
        const auto fields = textutil::split(line, ':');
        if (fields.size() < 7) return;
        const auto uid = parse_uid(fields[2]);
        if (!uid || *uid < kFirstLoginUid || *uid > kLastLoginUid) return;
        if (!is_login_shell(fields[6])) return;
        LoginUser u;
        u.username = fields[0];
        const auto comment = textutil::split(fields[4], ',');
        const std::string_view name = textutil::trim(comment.front());
        u.full_name = name.empty() ? u.username : std::string(name);
        u.uid = *uid;
        u.is_admin = admins.contains(u.username);
        u.is_current = !current_login.empty() && u.username == current_login;
        users.push_back(std::move(u));
    });
    return users;
}

std::vector<LoginUser> read_login_users(const std::filesystem::path& passwd,
                                        const std::filesystem::path& group,
                                        std::string_view current_login) {
    const auto group_text = read_text(group);
    const auto admins = group_text ? administrator_names(*group_text) : std::set<std::string>{};
    const auto passwd_text = read_text(passwd);
    if (!passwd_text) return {};
    return parse_login_users(*passwd_text, admins, current_login);
}

std::vector<LoginUser> list_login_users() {
    namespace users = sysbridge::users;
    // AccountsService, where it runs, lists the accounts it changes (as last read by a worker).
    if (auto accounts = users::service_accounts()) {
        const std::string me = users::current_login();
        std::vector<LoginUser> list;
        for (const auto& a : *accounts) {
            LoginUser u;
            u.username = a.login;
            u.full_name = a.full_name.empty() ? a.login : a.full_name;
            u.uid = a.uid;
            u.is_admin = a.admin;
            u.is_current = !me.empty() && a.login == me;
            u.automatic_login = a.automatic_login;
            list.push_back(std::move(u));
        }
        return list;
    }
    // No account files, no accounts: never the machine's own in place of the device's.
    const auto files = users::account_files();
    if (!files) return {};
    auto list = read_login_users(files->passwd, files->group, users::current_login());
    for (auto& u : list) u.automatic_login = users::automatic_login(u.username).value_or(false);
    return list;
}

}  // namespace settings::live
