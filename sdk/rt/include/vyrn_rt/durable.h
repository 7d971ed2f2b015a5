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

#include <filesystem>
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

  private:
    friend bool defer_directory_sync(const std::filesystem::path& dir);
    DeferredDirectorySyncs* outer_ = nullptr;
    std::vector<std::filesystem::path> dirs_;
};

// For writers: leaves the sync of `dir` to the deferral alive on this thread; false when there
// is none (the writer syncs it now).
bool defer_directory_sync(const std::filesystem::path& dir);

// Syncs each directory. One that cannot be synced (some file systems refuse) is passed: the
// renames into it have happened.
void sync_directories(const std::vector<std::filesystem::path>& dirs);

}  // namespace vyrn_rt
