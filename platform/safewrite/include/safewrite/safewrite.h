// Atomic replacement of a file: the bytes go to a temporary file in the same
// directory (created with the final mode), which is fsynced and renamed over the
// target; then the directory is fsynced (or that is left to a caller that defers it,
// vyrn_rt/durable.h). On any failure the old file is untouched
// and the temporary file is removed. A symbolic link at the path is followed: its
// target is replaced and the link stays.
//
// The window's thread need not wait for the disk: a write made there (vyrn_rt::on_window_thread)
// under a CommitLater (commit_later.h) checks that the file's directory can be written and hands
// the rest (the temporary file made, written and synced, the rename and the directory's sync)
// to the committer, which takes such writes in the order made, preparing the next one's file
// while the one before is renamed (a later write of the same file by any thread waits for
// them). Until its write is committed this
// process reads the new bytes (read_file); the wait for the commit is left to a deferral alive on
// the window's thread (vyrn_rt/durable.h), so that nobody is told of the change before it is
// durable. A failure found only by the committer is logged, reported to that deferral's wait,
// and told to the writer through its CommitLater (commit_later.h).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace safewrite {

// An I/O failure: the system error and a readable text naming what failed.
struct IoError {
    std::error_code code;
    std::string message;

    const std::string& what() const noexcept { return message; }
    // An error of kind "other" with only a text (e.g. "no config dir").
    static IoError other(std::string text) {
        return IoError{std::make_error_code(std::errc::invalid_argument), std::move(text)};
    }
    static IoError from_errno(int err, std::string_view action, const std::filesystem::path& path);
};

using Status = std::expected<void, IoError>;

// Keeps the mode of an existing file; a new file gets 0666 less the umask.
Status write(const std::filesystem::path& path, std::string_view bytes);
// As write, only while the file still holds `read` (nothing: it is missing), what the caller
// made its change on, when the replacement comes (later, for a write the committer finishes):
// a change another program made since is not overwritten. The write fails instead ("changed by
// another program meanwhile") and the file keeps that change.
Status write_if_unchanged(const std::filesystem::path& path, std::string_view bytes,
                          std::optional<std::string> read);
// The file ends up with exactly `mode` (e.g. 0600), whatever it had before.
Status write_with_mode(const std::filesystem::path& path, std::string_view bytes, mode_t mode);
// As write_with_mode, creating missing parent directories first (0777 less the umask).
Status write_creating_parent_with_mode(const std::filesystem::path& path, std::string_view bytes,
                                       mode_t mode);
// Creates the directory and its missing parents (0777 less the umask).
Status create_parent_dirs(const std::filesystem::path& path);

// Where a damaged file is kept: the first of "<path>.bad", "<path>.bad.1", "<path>.bad.2", …
// that does not exist yet, so an earlier kept copy is never overwritten.
std::filesystem::path aside_path(const std::filesystem::path& path);
// Moves a damaged file to its aside path (a rename: nothing is copied or lost) and answers
// where it went.
std::expected<std::filesystem::path, IoError> move_aside(const std::filesystem::path& path);

// Removes, from `dir` (not below it), the temporary files that writers stopped midway left
// behind (".<name>.tmp-<pid>-<n>", regular files only): those whose writing process is gone,
// and those whose process id now names a process of another user or one started after the
// file was last written (the id was reused). A file whose writer may still be running is left
// alone. Answers how many were removed; a directory that cannot be read removes nothing.
std::size_t remove_stale_temporaries(const std::filesystem::path& dir);

// Waits until no write handed to the committer is left (a test between turns of the window, so
// that what it reads from outside the program is what was written).
void wait_for_writes();
// How many writes were handed to the committer so far.
std::uint64_t writes_handed_over();
// As wait_for_writes; then the error of a write handed over after the first `count` that
// failed, if any (an answer that waits for every write its change made).
std::optional<std::string> wait_for_writes_since(std::uint64_t count);
// Tests: `gate` runs on the committer before each commit (a test holds commits back with it);
// an empty one takes it away.
void set_commit_gate(std::function<void()> gate);
// Tests: `fault(target)` runs on the committer before each commit and answers an errno the
// commit of `target` then fails with, as a full disk would make its sync fail (0: none); an
// empty one takes it away.
void set_commit_fault(std::function<int(const std::filesystem::path& target)> fault);

}  // namespace safewrite
