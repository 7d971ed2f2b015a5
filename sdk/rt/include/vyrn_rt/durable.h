#pragma once
// Directory syncs left for later, for a caller that tells others of a change only once it is
// durable and wants that wait off its own thread (the window's, which answers other programs).
//
// A file is replaced durably by writing a temporary file, syncing it, renaming it over the
// old one and syncing the directory, which makes the rename itself survive a crash. While a
// DeferredDirectorySyncs is alive on a thread, the writers on that thread (safewrite) leave
// that last step to it: `take` gives the directories, and `sync_directories` (on any thread)
// syncs them. Until then a crash may bring back the old file, so nobody may be told of the new
// one before.
//
// A write whose last steps run on another thread (safewrite, on the window's thread) leaves a
// wait for them here too: `take_writes` gives the waits, and a caller runs them (on any
// thread) before it tells anybody of the change.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vyrn_rt {

class DeferredDirectorySyncs {
  public:
    DeferredDirectorySyncs();
    // A sync nobody took is done here rather than never.
    ~DeferredDirectorySyncs();
    DeferredDirectorySyncs(const DeferredDirectorySyncs&) = delete;
    DeferredDirectorySyncs& operator=(const DeferredDirectorySyncs&) = delete;

    // The directories written into since the start or the last take, each once.
    std::vector<std::filesystem::path> take();

    // Waits until a write handed to another thread ended; its error, if it failed.
    using WriteWait = std::function<std::optional<std::string>()>;
    // The waits of the writes handed over since the start or the last take.
    std::vector<WriteWait> take_writes();

  private:
    friend bool defer_directory_sync(const std::filesystem::path& dir);

    // For writers that finish a write on another thread: leaves the wait for it to the deferral
    // alive on this thread; false when there is none.
    bool defer_write_wait(DeferredDirectorySyncs::WriteWait wait);
    friend bool defer_write_wait(WriteWait wait);
    DeferredDirectorySyncs* outer_ = nullptr;
    std::vector<std::filesystem::path> dirs_;
    std::vector<WriteWait> writes_;
};

// For writers: leaves the sync of `dir` to the deferral alive on this thread; false when there
// is none (the writer syncs it now).
bool defer_directory_sync(const std::filesystem::path& dir);

// For writers that finish a write on another thread: leaves the wait for it to the deferral
// alive on this thread; false when there is none.
bool defer_write_wait(DeferredDirectorySyncs::WriteWait wait);

// Syncs each directory. One that cannot be synced (some file systems refuse) is passed: the
// renames into it have happened.
void sync_directories(const std::vector<std::filesystem::path>& dirs);

}  // namespace vyrn_rt
