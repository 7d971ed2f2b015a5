#include "hw_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include <fmt/format.h>

namespace prefbase::detail {

namespace fs = std::filesystem;

std::optional<fs::path> xdg_config_dir() {
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x && fs::path(x).is_absolute())
        return fs::path(x);
    if (const char* h = std::getenv("HOME"); h && *h && fs::path(h).is_absolute())
        return fs::path(h) / ".config";
    return std::nullopt;
}

std::optional<fs::path> vyrn_config_file(std::string_view name) {
    auto dir = xdg_config_dir();
    if (!dir) return std::nullopt;
    return *dir / "vyrn" / fs::path(std::string(name));
}

std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return std::move(ss).str();
}

namespace {

std::string errno_text(int err) { return std::strerror(err); }

bool write_all(int fd, std::string_view bytes) {
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::expected<void, std::string> write_atomic(const fs::path& path, std::string_view bytes,
                                              mode_t mode) {
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    std::error_code ec;
    if (!fs::exists(dir, ec)) {
        fs::create_directories(dir, ec);
        if (ec) return std::unexpected(fmt::format("could not create {}: {}", dir.string(), ec.message()));
        ::chmod(dir.c_str(), 0700);
    }
    thread_local std::mt19937_64 rng{std::random_device{}()};
    const fs::path tmp =
        dir / fmt::format(".{}.{:016x}.tmp", path.filename().string(), rng());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return std::unexpected(fmt::format("could not write {}: {}", path.string(), errno_text(errno)));
    ::fchmod(fd, mode);  // the umask must not widen or narrow the asked mode
    const bool ok = write_all(fd, bytes) && ::fsync(fd) == 0;
    const int err = errno;
    ::close(fd);
    if (!ok) {
        ::unlink(tmp.c_str());
        return std::unexpected(fmt::format("could not write {}: {}", path.string(), errno_text(err)));
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const int rerr = errno;
        ::unlink(tmp.c_str());
        return std::unexpected(fmt::format("could not write {}: {}", path.string(), errno_text(rerr)));
    }
    if (int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

}  // namespace prefbase::detail
