#include "safewrite/safewrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>

#include "committer.hpp"
#include "safewrite/kept_aside.h"
#include "vyrn_rt/durable.h"
#include "vyrn_rt/watchdog.h"

namespace safewrite {

namespace fs = std::filesystem;

IoError IoError::from_errno(int err, std::string_view action, const fs::path& path) {
    return IoError{std::error_code(err, std::system_category()),
                   std::string(action) + " " + path.string() + ": " + std::strerror(err)};
}

namespace detail {

std::expected<fs::path, IoError> resolve_links(fs::path path) {
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::string buf(4096, '\0');
        ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
        if (n < 0) return std::unexpected(IoError::from_errno(errno, "could not read link", path));
        buf.resize(static_cast<std::size_t>(n));
        fs::path next(buf);
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    return std::unexpected(IoError::from_errno(ELOOP, "could not resolve", path));
}

namespace {

Status write_all(int fd, std::string_view bytes, const fs::path& named) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(IoError::from_errno(errno, "could not write", named));
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace

std::expected<fs::path, IoError> write_temporary(const fs::path& target, const fs::path& dir,
                                                 std::string_view bytes, mode_t mode, bool exact) {
    static std::atomic<unsigned> counter{0};
    fs::path tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        tmp = dir / ("." + target.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                     std::to_string(counter.fetch_add(1)));
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, exact ? 0600 : mode);
        if (fd < 0 && errno != EEXIST)
            return std::unexpected(IoError::from_errno(errno, "could not create", target));
    }
    if (fd < 0) return std::unexpected(IoError::from_errno(EEXIST, "could not create", target));
    auto fail = [&](IoError e) -> std::expected<fs::path, IoError> {
        if (fd >= 0) ::close(fd);
        ::unlink(tmp.c_str());
        return std::unexpected(std::move(e));
    };
    if (exact && ::fchmod(fd, mode) != 0)
        return fail(IoError::from_errno(errno, "could not set mode of", target));
    if (auto s = write_all(fd, bytes, target); !s) return fail(s.error());
    if (::fsync(fd) != 0) return fail(IoError::from_errno(errno, "could not sync", target));
    const int rc = ::close(fd);
    fd = -1;
    if (rc != 0) return fail(IoError::from_errno(errno, "could not close", target));
    return tmp;
}

Unchanged::~Unchanged() {
    if (text && !text->empty()) ::explicit_bzero(text->data(), text->size());
}

namespace {

// Whether `target` still holds what `expected` says; otherwise an error that says another
// program changed it.
Status still_unchanged(const fs::path& target, const Unchanged& expected) {
    auto changed = [&] {
        return std::unexpected(IoError{
            std::make_error_code(std::errc::operation_canceled),
            target.string() + " was changed by another program meanwhile; that change is kept"});
    };
    const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return expected.text ? Status(changed()) : Status{};
        return std::unexpected(IoError::from_errno(errno, "could not read", target));
    }
    struct stat st {};
    bool same = expected.text && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                std::uint64_t(st.st_size) == expected.text->size();
    if (same) {
        // One read more than the size: a file that grew meanwhile is seen too.
        std::string now(expected.text->size() + 1, '\0');
        std::size_t got = 0;
        while (got < now.size()) {
            const ssize_t n = ::read(fd, now.data() + got, now.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += std::size_t(n);
        }
        same = got == expected.text->size() &&
               std::memcmp(now.data(), expected.text->data(), got) == 0;
        ::explicit_bzero(now.data(), now.size());
    }
    ::close(fd);
    if (!same) return changed();
    return {};
}

}  // namespace

Status rename_into_place(const fs::path& tmp, const fs::path& target, const Unchanged* expected) {
    Status outcome = expected ? still_unchanged(target, *expected) : Status{};
    if (outcome && ::rename(tmp.c_str(), target.c_str()) != 0)
        outcome = std::unexpected(IoError::from_errno(errno, "could not replace", target));
    if (!outcome) ::unlink(tmp.c_str());
    return outcome;
}

}  // namespace detail

namespace {

using detail::resolve_links;

// `exact` set: the file gets `mode` exactly; otherwise `mode` is reduced by the umask. With
// `expected`, only while the file still holds it.
Status replace(const fs::path& requested, std::string_view bytes, mode_t mode, bool exact,
               std::shared_ptr<const detail::Unchanged> expected = nullptr) {
    auto resolved = resolve_links(requested);
    if (!resolved) return std::unexpected(resolved.error());
    const fs::path target = *resolved;
    fs::path dir = target.parent_path();
    if (dir.empty()) dir = ".";

    // What would make the rename fail is found now, while the caller can still hear of it.
    struct stat at {};
    if (::stat(target.c_str(), &at) == 0 && S_ISDIR(at.st_mode))
        return std::unexpected(IoError::from_errno(EISDIR, "could not replace", target));
    if (vyrn_rt::on_window_thread() && detail::committing_later()) {
        // So is a directory that is missing, is not one or cannot be written (the trailing slash
        // makes a file at its place fail as not a directory), without making a file: the
        // whole write takes its turn on the committer (this one's bytes are read meanwhile); the
        // wait is left to whoever tells others of it.
        if (::faccessat(AT_FDCWD, (dir / "").c_str(), W_OK | X_OK, AT_EACCESS) != 0)
            return std::unexpected(IoError::from_errno(errno, "could not write", target));
        auto commit =
            detail::hand_over(target, dir, std::string(bytes), mode, exact, std::move(expected));
        vyrn_rt::defer_write_wait([commit]() -> std::optional<std::string> {
            auto outcome = detail::wait(*commit);
            if (!outcome) return outcome.error().message;
            return std::nullopt;
        });
        return {};
    }

    auto tmp = detail::write_temporary(target, dir, bytes, mode, exact);
    if (!tmp) return std::unexpected(tmp.error());
    // An earlier write of this file still with the committer is renamed first.
    detail::wait_for_target(target);
    if (auto s = detail::rename_into_place(*tmp, target, expected.get()); !s) return s;

    // The rename survives a crash once the directory is synced, now or by a caller that
    // tells nobody of the new file before it does.
    if (!vyrn_rt::defer_directory_sync(dir)) vyrn_rt::sync_directories({dir});
    return {};
}

}  // namespace

namespace {

// Keeps the mode of an existing file; a new file gets 0666 less the umask.
Status replace_keeping_mode(const fs::path& path, std::string_view bytes,
                            std::shared_ptr<const detail::Unchanged> expected) {
    auto resolved = resolve_links(path);
    if (!resolved) return std::unexpected(resolved.error());
    struct stat st {};
    if (::stat(resolved->c_str(), &st) == 0)
        return replace(*resolved, bytes, st.st_mode & 07777, true, std::move(expected));
    return replace(*resolved, bytes, 0666, false, std::move(expected));
}

}  // namespace

Status write(const fs::path& path, std::string_view bytes) {
    return replace_keeping_mode(path, bytes, nullptr);
}

Status write_if_unchanged(const fs::path& path, std::string_view bytes,
                          std::optional<std::string> read) {
    return replace_keeping_mode(path, bytes,
                                std::make_shared<const detail::Unchanged>(std::move(read)));
}

Status write_with_mode(const fs::path& path, std::string_view bytes, mode_t mode) {
    return replace(path, bytes, mode, true);
}

Status create_parent_dirs(const fs::path& dir) {
    if (dir.empty()) return {};
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        return std::unexpected(
            IoError{ec, "could not create directory " + dir.string() + ": " + ec.message()});
    return {};
}

Status write_creating_parent_with_mode(const fs::path& path, std::string_view bytes, mode_t mode) {
    if (auto s = create_parent_dirs(path.parent_path()); !s) return s;
    return replace(path, bytes, mode, true);
}

fs::path aside_path(const fs::path& path) {
    fs::path p = path;
    p += ".bad";
    std::error_code ec;
    for (unsigned i = 1; fs::exists(fs::symlink_status(p, ec)); ++i) {
        p = path;
        p += ".bad." + std::to_string(i);
    }
    return p;
}

std::expected<fs::path, IoError> move_aside(const fs::path& path) {
    fs::path aside = aside_path(path);
    // link + unlink instead of rename: a copy kept by another process at the same moment is
    // never replaced (link refuses an existing name).
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (::link(path.c_str(), aside.c_str()) == 0) {
            if (::unlink(path.c_str()) != 0)
                return std::unexpected(IoError::from_errno(errno, "could not move aside", path));
            note_kept_aside(path, aside);
            return aside;
        }
        if (errno != EEXIST) break;
        aside = aside_path(path);
    }
    // File systems without hard links: a plain rename.
    if (::rename(path.c_str(), aside.c_str()) != 0)
        return std::unexpected(IoError::from_errno(errno, "could not move aside", path));
    note_kept_aside(path, aside);
    return aside;
}

}  // namespace safewrite
