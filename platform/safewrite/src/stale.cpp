// Temporary files left by writers that were stopped between creating and renaming them.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "safewrite/safewrite.h"

namespace safewrite {

namespace fs = std::filesystem;

namespace {

std::optional<long long> number(std::string_view text) {
    long long v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return v;
}

// The writer's process id of a name made by replace(): ".<name>.tmp-<pid>-<n>".
std::optional<pid_t> writer_of(std::string_view name) {
    if (!name.starts_with('.')) return std::nullopt;
    const auto tmp = name.rfind(".tmp-");
    if (tmp == std::string_view::npos || tmp < 2) return std::nullopt;
    const auto rest = name.substr(tmp + 5);
    const auto dash = rest.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    auto pid = number(rest.substr(0, dash));
    if (!pid || *pid <= 0 || !number(rest.substr(dash + 1))) return std::nullopt;
    return static_cast<pid_t>(*pid);
}

// When a running process started, in seconds since the epoch (the kernel's boot time plus its
// start in clock ticks); none when it cannot be read.
std::optional<long long> started_at(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return std::nullopt;
    // The command name may hold spaces and brackets: the fields follow its last ')'.
    const auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    // State is field 3; the start time, field 22.
    for (int i = 3; i <= 22; ++i)
        if (!(fields >> field)) return std::nullopt;
    auto ticks = number(field);
    std::ifstream boot("/proc/stat");
    std::optional<long long> btime;
    for (std::string l; std::getline(boot, l);)
        if (l.starts_with("btime ")) btime = number(std::string_view(l).substr(6));
    const long hz = ::sysconf(_SC_CLK_TCK);
    if (!ticks || !btime || hz <= 0) return std::nullopt;
    return *btime + *ticks / hz;
}

// Whether the file may still be renamed by the process that writes it.
bool maybe_in_flight(pid_t pid, const struct stat& file) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return false;
    struct stat proc {};
    if (::stat(("/proc/" + std::to_string(pid)).c_str(), &proc) != 0)
        return true;                               // alive, but nothing more is known: left alone
    if (proc.st_uid != ::geteuid()) return false;  // could not have written into our directory
    const auto start = started_at(pid);
    if (!start) return true;
    // Boot time and ticks round to the second: a file from the second the process started is
    // taken to be its own.
    return file.st_mtime >= *start - 1;
}

}  // namespace

std::size_t remove_stale_temporaries(const fs::path& dir) {
    std::size_t removed = 0;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return 0;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path path = it->path();
        const auto pid = writer_of(path.filename().string());
        if (!pid) continue;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (maybe_in_flight(*pid, st)) continue;
        if (::unlink(path.c_str()) == 0) ++removed;
    }
    return removed;
}

}  // namespace safewrite
