/*
 * Builds a stamp from a file's stat data, to compare with a later one, and marks it untrusted
 * while a write of the file waits for the committer or just after a change.
 */
#include "safewrite/stamp.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <time.h>

#include "committer.hpp"

namespace safewrite {

namespace {

// Two changes within one tick of a file system's clock can leave the same mtime.
constexpr std::int64_t kRacyWindowNs = 2'000'000'000;

std::int64_t realtime_ns() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

std::int64_t ns(const timespec& t) { return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

}  // namespace

bool changed_too_recently(std::int64_t mtime_ns) {
    // An mtime in the future gives a negative age and counts as recent. An age of 1.5 s is
    // 1'500'000'000 ns, below the window, so true.
    return mtime_ns >= 0 && realtime_ns() - mtime_ns < kRacyWindowNs;
}

FileStamp file_stamp(const std::filesystem::path& path) {
    FileStamp s;
    // Looked at before the stat: a write handed over after it shows in the stat or next time.
    const bool pending = detail::has_pending(path);
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        s.dev = std::uint64_t(st.st_dev);
        s.ino = std::uint64_t(st.st_ino);
        s.size = std::uint64_t(st.st_size);
        s.mtime_ns = ns(st.st_mtim);
        s.ctime_ns = ns(st.st_ctim);
    }
    s.trusted = !pending && !changed_too_recently(s.mtime_ns);
    return s;
}

std::string stamp_text(const FileStamp& stamp) {
    if (stamp.mtime_ns < 0) return "-";
    return fmt::format("{}:{}:{}:{}:{}", stamp.dev, stamp.ino, stamp.size, stamp.mtime_ns,
                       stamp.ctime_ns);
}

}  // namespace safewrite
