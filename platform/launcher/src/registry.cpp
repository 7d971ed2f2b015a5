/*
 * Builds the list of installed applications from package folders and desktop entries, and answers
 * name lookups from it. installed_applications reads packages first, then adds the desktop entries
 * whose ids are still free. The result is shared by the whole process and reused until the
 * entries, the roots or a watched folder change. A PinnedReading holds one result steady for its
 * own thread, and the two lookup functions at the end go through the same call, so a pin covers
 * them too.
 */
#include "launcher/registry.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>

#include "appentries/cache.h"
#include "appentries/desktop.h"
#include "launcher/manifest.h"

namespace launcher::registry {
namespace fs = std::filesystem;

// An id is matched against folder names, so a slash is refused, and the rule on the first
// character shuts out ".", ".." and hidden folders. The unsigned char parameter matters because
// isalnum is undefined for negative values.
bool is_valid_package_id(std::string_view id) {
    if (id.empty() || id.size() > 255 || id.front() == '.') return false;
    return std::all_of(id.begin(), id.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '.' || c == '_' || c == '-' || c == '+';
    });
}

std::vector<fs::path> package_dirs() {
    // The application directories and the package roots share their bases.
    std::vector<fs::path> out;
    // A base's "applications" folder becomes "vyrn/packages" beside it. The order is kept, and
    // scan_packages takes it as precedence.
    for (const auto& apps : appentries::desktop::application_dirs())
        out.push_back(apps.parent_path() / "vyrn" / "packages");
    return out;
}

namespace {

// Packages in precedence order, first root winning for an id.
std::vector<InstalledPackage> scan_packages(const std::vector<fs::path>& roots) {
    std::vector<InstalledPackage> out;
    std::set<std::string> seen;
    for (const auto& root : roots) {
        std::error_code ec;
        fs::directory_iterator it(root, ec);
        // A root that is missing or cannot be opened is skipped, and the others still count.
        if (ec) continue;
        std::vector<InstalledPackage> here;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            std::string id = it->path().filename().string();
            if (!is_valid_package_id(id) || seen.contains(id)) continue;
            fs::path manifest = it->path() / "manifest.json";
            std::error_code e2;
            if (!fs::is_regular_file(manifest, e2)) continue;
            here.push_back({id, manifest});
        }
        // Directory order is unspecified, so each root is sorted by id on its own. Sorting the
        // whole list instead would lose the precedence of the roots.
        std::sort(here.begin(), here.end(),
                  [](const auto& a, const auto& b) { return a.id < b.id; });
        for (auto& p : here) {
            seen.insert(p.id);
            out.push_back(std::move(p));
        }
    }
    return out;
}

}  // namespace

namespace {
// The innermost pin of this thread, or null without one; outer_ links each pin to the one around
// it.
thread_local PinnedReading* t_pinned = nullptr;
}  // namespace

PinnedReading::PinnedReading() : outer_(t_pinned) { t_pinned = this; }
// Restores the enclosing pin, so pins have to end in reverse order of their making, on the thread
// that made them.
PinnedReading::~PinnedReading() { t_pinned = outer_; }

std::shared_ptr<const std::vector<InstalledApplication>> installed_applications() {
    if (PinnedReading* const innermost = t_pinned) {
        // The outermost pin holds the reading of them all.
        PinnedReading* pin = innermost;
        while (pin->outer_) pin = pin->outer_;
        if (!pin->reading_) {
            // With the pin still set, the nested call would come back to this branch and recurse
            // without end. Clearing it sends that call down the shared path below.
            t_pinned = nullptr;
            pin->reading_ = installed_applications();
            t_pinned = innermost;
        }
        return pin->reading_;
    }
    static std::mutex mutex;
    static std::shared_ptr<const appentries::cache::Applications> entries_read;
    static std::vector<fs::path> roots_read;
    static std::optional<appentries::cache::DirectoryStamps> packages_read;
    static std::shared_ptr<const std::vector<InstalledApplication>> value;

    auto entries = appentries::cache::applications();
    auto roots = package_dirs();
    std::lock_guard lock(mutex);
    // Entries are compared by pointer, so a new object counts as a change even with equal content.
    // packages_read is set before value, so it holds stamps whenever value is non-null.
    if (value && entries == entries_read && roots == roots_read && packages_read->still_current())
        return value;
    // A manifest replaced in its package's folder changes that folder's stamp; a package added
    // or removed changes its root's.
    std::vector<fs::path> watched = roots;
    auto packages = scan_packages(roots);
    for (const auto& p : packages) watched.push_back(p.manifest_path.parent_path());
    auto out = std::make_shared<std::vector<InstalledApplication>>();
    std::set<std::string> ids;
    for (auto& p : packages) {
        // The id was recorded before this read, so a package with a broken manifest still hides a
        // desktop entry of the same id. Its error is stored in the list, and p is moved from only
        // after its path has been used.
        ids.insert(p.id);
        auto m = manifest::read_manifest(p.manifest_path);
        out->push_back({std::move(p), std::move(m)});
    }
    for (const auto& e : entries->entries) {
        if (!ids.insert(e.id).second) continue;
        out->push_back({{e.id, e.path}, manifest::from_desktop_entry(e)});
    }
    // Stamped after the read (see appentries::cache): a change during it leaves a racy stamp.
    roots_read = std::move(roots);
    packages_read = appentries::cache::DirectoryStamps::of(watched);
    entries_read = std::move(entries);
    value = std::move(out);
    return value;
}

std::expected<std::vector<InstalledPackage>, RegistryError> list_installed() {
    std::vector<InstalledPackage> out;
    for (const auto& a : *installed_applications()) out.push_back(a.package);
    return out;
}

std::string display_name_for_package_id(std::string_view id) {
    if (!is_valid_package_id(id)) return std::string(id);
    for (const auto& a : *installed_applications()) {
        // Desktop entries are passed over here because the summary below names them. A package
        // without a display name also falls through to that summary, and finally to the bare id.
        if (a.package.id != id || a.package.manifest_path.extension() == ".desktop") continue;
        if (a.manifest && a.manifest->display_name) return *a.manifest->display_name;
        break;
    }
    for (const auto& e : appentries::cache::applications()->summary)
        if (e.id == id) return e.name;
    return std::string(id);
}

}  // namespace launcher::registry
