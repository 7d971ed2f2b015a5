#pragma once
// Local storage accounting and application cache cleanup.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sessionrules::storage {

enum class StorageCategory : std::uint8_t {
    InstalledApps = 0,
    AppData = 1,
    Cache = 2,
    SyncedFiles = 3
};

struct StorageRoots {
    std::optional<std::filesystem::path> app_cache_dir;  // $XDG_CACHE_HOME
    std::vector<std::filesystem::path> package_dirs;     // launcher package roots
    std::optional<std::filesystem::path> app_data_dir;   // <data dir>/vyrn/apps
    std::optional<std::filesystem::path> synced_dir;  // $VYRN_SYNC_DIR, else <data dir>/vyrn/sync

    static StorageRoots discover();
};

struct StorageItem {
    std::string name;
    std::uint64_t size = 0;
    StorageCategory category = StorageCategory::Cache;
};

struct StorageSnapshot {
    std::vector<StorageItem> items;
    std::vector<StorageCategory> unavailable;
    std::map<StorageCategory, std::uint64_t> totals() const;
};

// Infallible: a category whose root is unknown or unreadable is listed as
// unavailable. A root that does not exist holds nothing. Sizes are the bytes
// of regular files, never following symbolic links.
StorageSnapshot scan_storage(const StorageRoots& roots);

struct CacheItem {
    std::filesystem::path path;
    std::uint64_t size = 0;
};

struct CachePreview {
    std::filesystem::path root;  // the scanned cache directory, resolved
    std::vector<CacheItem> items;
    std::uint64_t total = 0;
};

struct CleanupError {
    std::string message;
    const std::string& display() const { return message; }
};

// Lists every file and directory directly inside the cache directory
// (symbolic links are left alone). Refuses a relative path, "/", the home
// directory or one of its ancestors, and a path that is a symbolic link.
std::expected<CachePreview, CleanupError> preview_cache_cleanup(
    const std::filesystem::path& cache_dir);

// Removes the selected items. Only a directory that preview_cache_cleanup
// scanned in this process is accepted, only direct children of it are removed,
// and removal works through directory handles without following symbolic links
// or crossing into another filesystem, so a link or a swapped path can never
// lead it outside. Indices are all checked before anything is removed.
std::expected<void, CleanupError> apply_cleanup(const CachePreview& preview,
                                                const std::vector<std::size_t>& indices);

}  // namespace sessionrules::storage
