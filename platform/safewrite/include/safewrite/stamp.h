#pragma once
// A file's stamp (device, inode, size, modification and change times): one stat call that tells
// whether a file may have changed since it was read, so a reader can keep what it parsed instead of
// reading and parsing the file again.
//
// Take the stamp before reading; while a later stamp equals it and it is trusted, what was read
// is still what the file holds. A stamp is not trusted when the file changed within the last
// two seconds (a change in the same tick of the file system's clock, and an inode reused by an
// atomic replacement, would leave it equal) or while a write of it waits for the committer
// (reads give the new bytes before the file holds them).

#include <cstdint>
#include <filesystem>
#include <string>

namespace safewrite {

struct FileStamp {
    std::uint64_t dev = 0, ino = 0, size = 0;
    std::int64_t mtime_ns = -1, ctime_ns = -1;  // -1: missing
    bool trusted = false;
    bool operator==(const FileStamp&) const = default;
};

FileStamp file_stamp(const std::filesystem::path& path);

// Whether something last modified at `mtime_ns` (since the epoch; negative: missing) changed so
// recently that it may change again within the same tick of the file system's clock (coarse,
// and on some file systems whole seconds) without a new modification time.
bool changed_too_recently(std::int64_t mtime_ns);

// The stamp as text ("-" for a missing file), for keys that tell one state of a file from
// another; whether it is trusted is left out.
std::string stamp_text(const FileStamp& stamp);

// Whether what was read after `before` was taken is still current by `now`.
inline bool still_current(const FileStamp& before, const FileStamp& now) {
    return before.trusted && before == now;
}

}  // namespace safewrite
