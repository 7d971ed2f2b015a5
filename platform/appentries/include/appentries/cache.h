#pragma once
// The desktop entry cache: the machine's visible application entries, read once and shared by
// every caller (and thread) until one of the application directories changes.
//
// A directory's stamp is its device, inode and modification time; adding, removing or renaming
// an entry anywhere changes the stamp of the directory holding it, and a new sub-directory
// changes its parent's. A directory changed within the last moments of a scan cannot be told
// from one changed again in the same clock tick, so such a stamp is never trusted: the next
// call reads again until the directory has aged. An entry edited in place (without a rename)
// is read again at the next change of its directory.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "appentries/desktop.h"

namespace appentries::cache {

// The stamps of a set of directories, comparable in one pass of stat calls.
class DirectoryStamps {
  public:
    // Stamps `dirs` now; a missing directory is stamped as missing.
    static DirectoryStamps of(const std::vector<std::filesystem::path>& dirs);
    // Whether every directory still carries its stamp (false when one was racy when taken).
    bool still_current() const;
    const std::vector<std::filesystem::path>& dirs() const { return dirs_; }

  private:
    struct Stamp {
        std::uint64_t dev = 0, ino = 0;
        std::int64_t mtime_ns = -1;  // -1: missing
        bool operator==(const Stamp&) const = default;
    };
    static Stamp stamp(const std::filesystem::path& dir);

    std::vector<std::filesystem::path> dirs_;
    std::vector<Stamp> stamps_;
    bool racy_ = false;
};

struct CachedEntry {
    std::string id;                     // desktop-file id without ".desktop"
    std::optional<std::string> app_id;  // X-Vyrn-AppId, else StartupWMClass
    std::string name;
    std::optional<std::string> icon;  // Icon: a theme icon name or an absolute path
    std::vector<std::string> categories;
    std::optional<std::string> exec;
    std::optional<std::string> try_exec;
    bool terminal = false;
};

// One reading of the application directories.
struct Applications {
    // As desktop::scan_applications gives them (sorted by id).
    std::vector<desktop::DesktopEntry> entries;
    // The same entries with their application ids, in the same order.
    std::vector<CachedEntry> summary;
};

// The visible application entries of desktop::application_dirs(); the same object until a
// directory changes. Never fails: unreadable directories and files are left out.
std::shared_ptr<const Applications> applications();

// The summary of applications(), copied.
std::vector<CachedEntry> cached_scan();

// How many times the directories were read (each read parses every entry).
std::uint64_t scans();

}  // namespace appentries::cache
