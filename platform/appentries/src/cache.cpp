/*
 * Keeps one parsed reading of the application directories in a process-wide object and hands out
 * shared pointers to it. A call works out the current roots, takes the lock, and returns the held
 * reading if roots and directory stamps still match. Otherwise it scans again, then stamps the
 * roots together with the sub-directories the scan reported. Readings are const and replaced
 * whole, so a caller may keep an old one while others get the new.
 */
#include "appentries/cache.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

#include "safewrite/stamp.h"

namespace appentries::cache {
namespace fs = std::filesystem;

DirectoryStamps::Stamp DirectoryStamps::stamp(const fs::path& dir) {
    struct stat st {};
    // A path that is not a directory gets the same default stamp as a missing one, so two such
    // results compare equal and count as unchanged.
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
    return {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino),
            std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

DirectoryStamps DirectoryStamps::of(const std::vector<fs::path>& dirs) {
    DirectoryStamps s;
    s.dirs_ = dirs;
    s.stamps_.reserve(dirs.size());
    for (const auto& d : dirs) {
        Stamp st = stamp(d);
        // One recent directory marks the whole set, since still_current() then refuses without a
        // stat call.
        if (safewrite::changed_too_recently(st.mtime_ns)) s.racy_ = true;
        s.stamps_.push_back(st);
    }
    return s;
}

bool DirectoryStamps::still_current() const {
    if (racy_) return false;
    for (size_t i = 0; i < dirs_.size(); ++i)
        if (!(stamp(dirs_[i]) == stamps_[i])) return false;
    return true;
}

namespace {

// The mutex guards roots, stamps and value, which describe the same reading and must change
// together. The counter is atomic so that scans() can read it without waiting for a scan.
struct Cache {
    std::mutex mutex;
    std::vector<fs::path> roots;
    std::optional<DirectoryStamps> stamps;
    std::shared_ptr<const Applications> value;
    std::atomic<std::uint64_t> scans{0};
};

Cache& cache() {
    static Cache c;
    return c;
}

std::shared_ptr<const Applications> read_applications(const std::vector<fs::path>& roots,
                                                      std::vector<fs::path>& visited) {
    auto apps = std::make_shared<Applications>();
    apps->entries = desktop::scan_applications(roots, &visited);
    apps->summary.reserve(apps->entries.size());
    for (const auto& e : apps->entries) {
        CachedEntry c{e.id,         std::nullopt, e.name,     e.icon,
                      e.categories, e.exec,       e.try_exec, e.terminal};
        // An empty X-Vyrn-AppId counts as absent and falls through to StartupWMClass; if that is
        // empty too, app_id stays unset.
        if (e.vyrn_app_id && !e.vyrn_app_id->empty())
            c.app_id = e.vyrn_app_id;
        else if (e.startup_wm_class && !e.startup_wm_class->empty())
            c.app_id = e.startup_wm_class;
        apps->summary.push_back(std::move(c));
    }
    return apps;
}

}  // namespace

std::shared_ptr<const Applications> applications() {
    auto roots = desktop::application_dirs();
    Cache& c = cache();
    // One reader at a time: callers that arrive during a read take its result.
    std::lock_guard lock(c.mutex);
    // The roots are compared as well because they come from the environment, which stamps of the
    // old directories would not reflect.
    if (c.value && c.roots == roots && c.stamps && c.stamps->still_current()) return c.value;
    std::vector<fs::path> visited;
    c.value = read_applications(roots, visited);
    c.scans.fetch_add(1, std::memory_order_relaxed);
    // Stamped after the read: a directory changed during it is recent, so its stamp is racy
    // and the next call reads again. A root that does not exist is stamped as missing, so one
    // that appears is seen.
    std::vector<fs::path> watched = roots;
    // The scan also reports the roots it could open, so they are skipped here to avoid stamping
    // them twice.
    for (const auto& d : visited)
        if (std::find(roots.begin(), roots.end(), d) == roots.end()) watched.push_back(d);
    c.stamps = DirectoryStamps::of(watched);
    c.roots = std::move(roots);
    return c.value;
}

std::vector<CachedEntry> cached_scan() { return applications()->summary; }

std::uint64_t scans() { return cache().scans.load(std::memory_order_relaxed); }

}  // namespace appentries::cache
