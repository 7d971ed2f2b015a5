// Another program's change of the settings document, seen while the window is open.
//
// The file is watched on the machine's watcher thread (backends::Watcher::watch_file). Each time
// it is replaced, written or removed, that thread reads it and compares the bytes with what this
// process wrote last (prefbase::last_written) and with the bytes it judged last: only other bytes
// count as a change, and only then is the window woken. The program's own saves, however many,
// cost the window's thread nothing. While the document's folder is missing, its coming is
// watched instead. Nothing runs on a timer: with nothing changing, nothing wakes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "backends/backends.hpp"

namespace settings {

// The changes of other programs any watch of this process saw, for a part of the window that
// keeps its own read of the document: it reads again when the number moves (the watch woke the
// loop for it).
std::uint64_t document_changes_elsewhere();

class DocumentWatch {
  public:
    explicit DocumentWatch(std::shared_ptr<backends::Watcher> watcher = backends::system_watcher());

    // On the window's thread, once a pass: asks for the watch when it is not in place yet (never
    // waiting for it); true when another program changed the document since the last call.
    bool changed_elsewhere();
    // The changes of other programs seen so far (a folder's coming or going counts as one).
    std::uint64_t changes() const;

  private:
    // What was asked: the file, or the coming of its first missing folder; with the identity of
    // the folder that holds it, so that a watch that ended is asked again only once something
    // moved.
    struct Target {
        std::filesystem::path path;
        bool coming = false;
        std::uint64_t folder_device = 0, folder_inode = 0;
        bool operator==(const Target&) const = default;
    };
    struct State;

    void ask();

    std::shared_ptr<backends::Watcher> watcher_;
    std::shared_ptr<State> state_;
    std::optional<Target> asked_;
    std::uint64_t taken_ = 0;
};

}  // namespace settings
