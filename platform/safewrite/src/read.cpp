#include "safewrite/read.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace safewrite {

std::expected<std::string, IoError> read_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(IoError::from_errno(errno, "could not open", path));
    std::string data;
    char buf[16384];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            data.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            ::close(fd);
            return std::unexpected(IoError::from_errno(err, "could not read", path));
        }
        break;
    }
    ::close(fd);
    return data;
}

}  // namespace safewrite
