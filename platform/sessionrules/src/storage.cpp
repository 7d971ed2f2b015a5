/*
 * Measures what is stored under four kinds of directory and empties selected entries of a cache
 * directory. Scanning and deletion share the same approach: open a directory without following a
 * link, then reach its children through that handle. Cleanup takes two calls in order:
 * preview_cache_cleanup checks the directory, lists it and records its resolved path in a
 * process-wide set, and apply_cleanup accepts only a root found in that set. A failure to size an
 * entry is passed over, while a failure to remove one is reported.
 */
#include "sessionrules/storage.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "basedirs/basedirs.h"
#include "launcher/registry.h"

namespace sessionrules::storage {
namespace fs = std::filesystem;

namespace {

// Owns a descriptor and closes it on every return path. Copying is disabled because two owners
// would close the same number twice.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

std::string errno_text(int e) { return std::strerror(e); }

// Bytes of the regular files below a directory handle (which it consumes),
// never following links and never leaving the filesystem `dev`.
std::uint64_t size_below(int dirfd, dev_t dev) {
    // On success the stream owns the descriptor and closedir closes it; on failure the caller's
    // handle has to be closed by hand.
    DIR* d = ::fdopendir(dirfd);
    if (!d) {
        ::close(dirfd);
        return 0;
    }
    std::uint64_t total = 0;
    while (dirent* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        // An entry that vanished since readdir or cannot be examined adds nothing and does not
        // stop the count.
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(st.st_mode)) {
            total += static_cast<std::uint64_t>(st.st_size);
        } else if (S_ISDIR(st.st_mode) && st.st_dev == dev) {
            int sub =
                ::openat(::dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) total += size_below(sub, dev);
        }
    }
    ::closedir(d);
    return total;
}

// One direct child of a scanned directory; for a directory, size is the sum of the files below it.
struct Entry {
    std::string name;
    bool is_dir = false;
    std::uint64_t size = 0;
};

// The files and directories directly inside `dir` with their sizes; links
// and special files are left out. Nothing when the directory cannot be read.
std::optional<std::vector<Entry>> list_entries(const fs::path& dir) {
    // With O_NOFOLLOW the open fails if the last part of the path is a symbolic link, so such a
    // root counts as unreadable.
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat root {};
    ::fstat(fd, &root);
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return std::nullopt;
    }
    std::vector<Entry> out;
    while (dirent* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(st.st_mode)) {
            out.push_back({std::string(name), false, static_cast<std::uint64_t>(st.st_size)});
        } else if (S_ISDIR(st.st_mode)) {
            // A directory that is a mount point, or one that cannot be opened, is still listed,
            // with size 0.
            std::uint64_t size = 0;
            if (st.st_dev == root.st_dev) {
                int sub = ::openat(::dirfd(d), e->d_name,
                                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (sub >= 0) size = size_below(sub, root.st_dev);
            }
            out.push_back({std::string(name), true, size});
        }
    }
    ::closedir(d);
    // readdir gives no particular order; sorting by name makes the result the same from one scan
    // to the next.
    std::sort(out.begin(), out.end(),
              [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return out;
}

// Adds one item per entry of `dir`; false when the directory exists but
// cannot be read.
bool scan_into(const std::optional<fs::path>& dir, StorageCategory cat,
               std::vector<StorageItem>& items, bool dirs_only = false) {
    if (!dir) return false;
    std::error_code ec;
    // Asks about the link itself, so a dangling link counts as existing and is then reported as
    // unreadable rather than as empty.
    if (!fs::exists(fs::symlink_status(*dir, ec))) return true;
    auto entries = list_entries(*dir);
    if (!entries) return false;
    for (auto& e : *entries) {
        if (dirs_only && !e.is_dir) continue;
        items.push_back({e.name, e.size, cat});
    }
    return true;
}

// Guards g_scanned_roots, which previews and cleanups may reach from different threads.
std::mutex g_scanned_mutex;
// Resolved roots that passed every check in preview_cache_cleanup. Entries are only added, so a
// root stays accepted for the life of the process.
std::set<fs::path> g_scanned_roots;

std::unexpected<CleanupError> cleanup_error(std::string text) {
    return std::unexpected(CleanupError{std::move(text)});
}

// Removes `name` inside the directory handle, depth first, through handles
// only. Directories on another filesystem are refused, links are removed as
// links.
std::expected<void, std::string> remove_at(int dirfd, const char* name, dev_t dev) {
    struct stat st {};
    if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // Something else may have removed the entry already; the goal is reached, so this is a
        // success.
        if (errno == ENOENT) return {};  // already gone
        return std::unexpected(errno_text(errno));
    }
    if (S_ISDIR(st.st_mode)) {
        if (st.st_dev != dev) return std::unexpected(std::string("it is on another filesystem"));
        int sub = ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) return std::unexpected(errno_text(errno));
        DIR* d = ::fdopendir(sub);
        if (!d) {
            // Saved first because close may change errno.
            int e = errno;
            ::close(sub);
            return std::unexpected(errno_text(e));
        }
        std::expected<void, std::string> result;
        // Names are collected before anything is deleted, since it is unspecified how readdir
        // treats entries that change while the directory is being read.
        std::vector<std::string> names;
        while (dirent* e = ::readdir(d)) {
            std::string_view n = e->d_name;
            if (n != "." && n != "..") names.emplace_back(n);
        }
        for (const auto& n : names) {
            auto r = remove_at(::dirfd(d), n.c_str(), dev);
            // Keeps the first error but carries on with the siblings, so as much as possible is
            // removed.
            if (!r && result) result = r;
        }
        ::closedir(d);
        // With a child left over the directory is not empty and removing it would fail; returning
        // here keeps the original cause instead of a "not empty" message.
        if (!result) return result;
        if (::unlinkat(dirfd, name, AT_REMOVEDIR) != 0) return std::unexpected(errno_text(errno));
        return {};
    }
    // Files and links both end up here. unlinkat removes a link itself and leaves its target
    // alone.
    if (::unlinkat(dirfd, name, 0) != 0 && errno != ENOENT)
        return std::unexpected(errno_text(errno));
    return {};
}

}  // namespace

StorageRoots StorageRoots::discover() {
    StorageRoots r;
    r.app_cache_dir = basedirs::cache_dir();
    r.package_dirs = launcher::registry::package_dirs();
    if (auto data = basedirs::data_dir()) {
        // Without a data directory both paths stay unset, and scan_storage then lists their
        // categories as unavailable.
        r.app_data_dir = *data / "vyrn" / "apps";
        r.synced_dir = *data / "vyrn" / "sync";
    }
    // The override works even when there is no data directory. An empty or relative value is
    // ignored and the default stays.
    if (const char* sync = std::getenv("VYRN_SYNC_DIR");
        sync && *sync && fs::path(sync).is_absolute())
        r.synced_dir = fs::path(sync);
    return r;
}

std::map<StorageCategory, std::uint64_t> StorageSnapshot::totals() const {
    std::map<StorageCategory, std::uint64_t> t;
    // operator[] starts a category at zero on first use, so a category without items is absent
    // from the map rather than present with 0.
    for (const auto& i : items) t[i.category] += i.size;
    return t;
}

StorageSnapshot scan_storage(const StorageRoots& roots) {
    StorageSnapshot s;
    // No package root at all counts as unavailable, not as zero installed apps.
    bool apps_ok = !roots.package_dirs.empty();
    std::set<std::string> seen;
    for (const auto& dir : roots.package_dirs) {
        // Collected separately because the names still have to be filtered before they join the
        // result.
        std::vector<StorageItem> here;
        if (!scan_into(dir, StorageCategory::InstalledApps, here, true)) {
            // One unreadable root marks the whole category unavailable, yet apps from the other
            // roots are still listed. Both can therefore be true at once.
            apps_ok = false;
            continue;
        }
        for (auto& item : here) {
            // The first root that has a package is the one in use.
            if (!launcher::registry::is_valid_package_id(item.name) ||
                !seen.insert(item.name).second)
                continue;
            // Replaced only after the duplicate check, which has to compare package ids: two
            // different packages may share a display name.
            item.name = launcher::registry::display_name_for_package_id(item.name);
            s.items.push_back(std::move(item));
        }
    }
    if (!apps_ok) s.unavailable.push_back(StorageCategory::InstalledApps);
    if (!scan_into(roots.app_data_dir, StorageCategory::AppData, s.items))
        s.unavailable.push_back(StorageCategory::AppData);
    if (!scan_into(roots.app_cache_dir, StorageCategory::Cache, s.items))
        s.unavailable.push_back(StorageCategory::Cache);
    if (!scan_into(roots.synced_dir, StorageCategory::SyncedFiles, s.items))
        s.unavailable.push_back(StorageCategory::SyncedFiles);
    return s;
}

std::expected<CachePreview, CleanupError> preview_cache_cleanup(const fs::path& cache_dir) {
    if (!cache_dir.is_absolute()) return cleanup_error("cache directory must be an absolute path");
    std::error_code ec;
    // Looks at the path itself without following it, so the link test below can see a link.
    auto st = fs::symlink_status(cache_dir, ec);
    if (ec) return cleanup_error("cannot read " + cache_dir.string() + ": " + ec.message());
    if (fs::is_symlink(st))
        return cleanup_error(cache_dir.string() + " is a symbolic link; not cleaning it");
    if (!fs::is_directory(st)) return cleanup_error(cache_dir.string() + " is not a directory");
    // Resolves links in the parent directories, so the comparisons below and the recorded root use
    // one spelling of the path.
    fs::path root = fs::canonical(cache_dir, ec);
    if (ec) return cleanup_error("cannot resolve " + cache_dir.string() + ": " + ec.message());
    if (root == root.root_path()) return cleanup_error("refusing to clean the root directory");
    if (auto home = basedirs::home_dir()) {
        fs::path h = fs::weakly_canonical(*home, ec);
        if (!ec) {
            // The relative path starts with ".." unless root is the home directory or above it.
            // For home /home/u, root /home gives "u" and /home/u gives ".", both refused;
            // /home/u/.cache gives ".." and passes.
            auto rel = h.lexically_relative(root);
            // The home directory or anything that contains it is never a cache.
            if (!rel.empty() && *rel.begin() != "..")
                return cleanup_error("refusing to clean " + root.string() +
                                     ": it holds the home directory");
        }
    }
    auto entries = list_entries(root);
    if (!entries) return cleanup_error("cannot read " + root.string() + ": " + errno_text(errno));
    CachePreview p;
    p.root = root;
    for (auto& e : *entries) {
        p.items.push_back({root / e.name, e.size});
        p.total += e.size;
    }
    // Recorded last, so a directory refused by any check above cannot be cleaned.
    std::lock_guard lock(g_scanned_mutex);
    g_scanned_roots.insert(root);
    return p;
}

std::expected<void, CleanupError> apply_cleanup(const CachePreview& preview,
                                                const std::vector<std::size_t>& indices) {
    {
        // The lock covers only the lookup and is released before the deletion, which may take
        // long.
        std::lock_guard lock(g_scanned_mutex);
        if (!g_scanned_roots.contains(preview.root))
            return cleanup_error(preview.root.string() + " was not scanned as a cache directory");
    }
    // A set, so an index given twice is removed once.
    std::set<std::size_t> chosen;
    for (auto i : indices) {
        // With three items the valid indices are 0 to 2. This loop finishes before the first
        // removal, so one bad index leaves everything in place.
        if (i >= preview.items.size())
            return cleanup_error("cleanup item " + std::to_string(i) + " does not exist");
        // The preview is a plain struct that the caller could have changed, so each path is
        // compared with the root again: for root /c, "/c/a" passes and "/c/a/b" does not.
        const fs::path& p = preview.items[i].path;
        auto name = p.filename().string();
        if (p.parent_path() != preview.root || name.empty() || name == "." || name == "..")
            return cleanup_error(p.string() + " is not inside " + preview.root.string());
        chosen.insert(i);
    }
    if (chosen.empty()) return {};
    // The root must still be the very directory that was scanned.
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(preview.root, ec)) ||
        fs::canonical(preview.root, ec) != preview.root || ec)
        return cleanup_error(preview.root.string() + " changed since it was scanned");
    // From here on the directory is reached through this handle, so renaming the path or putting
    // another directory in its place does not redirect the removal.
    Fd root(::open(preview.root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (root.fd < 0)
        return cleanup_error("cannot open " + preview.root.string() + ": " + errno_text(errno));
    struct stat rst {};
    if (::fstat(root.fd, &rst) != 0) return cleanup_error("cannot read " + preview.root.string());
    // Later items are still tried after a failure, and only the first error is returned. An error
    // therefore does not mean that nothing was removed.
    std::optional<std::string> first_error;
    for (auto i : chosen) {
        const fs::path& p = preview.items[i].path;
        // Only the last path component is passed, resolved against the open root; the root's
        // device number keeps the removal on that filesystem.
        auto r = remove_at(root.fd, p.filename().c_str(), rst.st_dev);
        if (!r && !first_error) first_error = "could not remove " + p.string() + ": " + r.error();
    }
    if (first_error) return cleanup_error(*first_error);
    return {};
}

}  // namespace sessionrules::storage
