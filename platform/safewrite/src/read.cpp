#include "safewrite/read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string_view>

#include "committer.hpp"
#include "safewrite/kept_aside.h"
#include "safewrite/stored.h"

namespace safewrite {

namespace {

class RefusalCategory final : public std::error_category {
  public:
    const char* name() const noexcept override { return "stored file"; }
    std::string message(int value) const override {
        switch (static_cast<Refusal>(value)) {
            case Refusal::TooLarge:
                return "larger than a stored file may be";
            case Refusal::NotAFile:
                return "not a regular file";
        }
        return "refused";
    }
};

std::string_view kind_of(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "not a regular file";
}

IoError refused(Refusal why, const std::filesystem::path& path, std::string_view detail) {
    return IoError{make_error_code(why),
                   "could not read " + path.string() + ": " + std::string(detail)};
}

// A directory is something a person made and may hold anything: it cannot be read, but it is
// no damaged file to put aside (and nothing can be saved over it). A FIFO, a socket or a
// device holds no stored data and is refused as damaged.
IoError not_a_file(const std::filesystem::path& path, mode_t mode) {
    if (S_ISDIR(mode)) return IoError::from_errno(EISDIR, "could not read", path);
    return refused(Refusal::NotAFile, path, kind_of(mode));
}

IoError too_large(const std::filesystem::path& path, std::size_t limit) {
    return refused(Refusal::TooLarge, path,
                   "larger than the limit of " + std::to_string(limit) + " bytes");
}

}  // namespace

const std::error_category& refusal_category() {
    static const RefusalCategory category;
    return category;
}

std::error_code make_error_code(Refusal refusal) {
    return {static_cast<int>(refusal), refusal_category()};
}

namespace {

void wipe(std::string& bytes) {
    ::explicit_bzero(bytes.data(), bytes.size());
    bytes.clear();
}

std::expected<std::string, IoError> read_whole(const std::filesystem::path& path, std::size_t limit,
                                               bool secret, bool follow) {
    // Looked at before it is opened: opening a device may already do something.
    struct stat st {};
    if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0)
        return std::unexpected(IoError::from_errno(errno, "could not read", path));
    if (S_ISLNK(st.st_mode))
        return std::unexpected(IoError::from_errno(ELOOP, "could not read", path));
    if (!S_ISREG(st.st_mode)) return std::unexpected(not_a_file(path, st.st_mode));
    if (static_cast<std::uintmax_t>(st.st_size) > limit)
        return std::unexpected(too_large(path, limit));

    // O_NONBLOCK: a FIFO put in the file's place after the look must not hang the open.
    int fd = ::open(path.c_str(),
                    O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
    if (fd < 0) return std::unexpected(IoError::from_errno(errno, "could not read", path));
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return std::unexpected(IoError::from_errno(err, "could not read", path));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::unexpected(not_a_file(path, st.st_mode));
    }

    // Read straight into the result, one byte more than the size says, so the end shows as a
    // short read. A size may be stale (or 0, as in /proc): it grows on demand, never past
    // limit + 1, and a secret's old buffer is wiped before it is let go.
    std::string data(std::min(static_cast<std::size_t>(st.st_size), limit) + 1, '\0');
    std::size_t got = 0;
    auto fail = [&](IoError error) {
        ::close(fd);
        if (secret) wipe(data);
        return std::unexpected(std::move(error));
    };
    for (;;) {
        if (got == data.size()) {
            if (got > limit) return fail(too_large(path, limit));
            std::string bigger(std::min(limit + 1, std::max<std::size_t>(got * 2, 4096)), '\0');
            std::copy(data.begin(), data.end(), bigger.begin());
            if (secret) wipe(data);
            data.swap(bigger);
        }
        ssize_t n = ::read(fd, data.data() + got, data.size() - got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(IoError::from_errno(errno, "could not read", path));
        break;
    }
    ::close(fd);
    if (got > limit) {
        if (secret) wipe(data);
        return std::unexpected(too_large(path, limit));
    }
    data.resize(got);  // shrinking keeps the buffer: no copy is left behind
    return data;
}

}  // namespace

std::expected<std::string, IoError> read_file(const std::filesystem::path& path,
                                              const ReadOptions& options) {
    // A write of this process not yet committed is what the file holds for it.
    if (auto pending = detail::pending_bytes(path)) {
        if (pending->size() > options.limit) {
            if (options.secret) wipe(*pending);
            return std::unexpected(too_large(path, options.limit));
        }
        return std::move(*pending);
    }
    return read_whole(path, options.limit, options.secret, options.follow_links);
}

bool is_missing(const IoError& error) { return error.code == std::errc::no_such_file_or_directory; }

bool is_damaged(const IoError& error) { return error.code.category() == refusal_category(); }

}  // namespace safewrite

namespace safewrite::detail {

bool is_blank(std::string_view text) {
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

std::mutex& repair_mutex() {
    static std::mutex m;
    return m;
}

std::expected<std::filesystem::path, IoError> copy_aside(const std::filesystem::path& path,
                                                         std::string_view bytes) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path aside = aside_path(path);
        // Created exclusively: a copy another process kept at the same moment is never replaced.
        int fd = ::open(aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return std::unexpected(IoError::from_errno(errno, "could not keep a copy of", path));
        }
        const char* p = bytes.data();
        std::size_t left = bytes.size();
        while (left > 0) {
            ssize_t n = ::write(fd, p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                const int err = errno;
                ::close(fd);
                ::unlink(aside.c_str());
                return std::unexpected(IoError::from_errno(err, "could not keep a copy of", path));
            }
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        int err = ::fsync(fd) == 0 ? 0 : errno;
        if (::close(fd) != 0 && err == 0) err = errno;
        if (err != 0) {
            ::unlink(aside.c_str());
            return std::unexpected(IoError::from_errno(err, "could not keep a copy of", path));
        }
        note_kept_aside(path, aside);
        return aside;
    }
    return std::unexpected(IoError::from_errno(EEXIST, "could not keep a copy of", path));
}

}  // namespace safewrite::detail
