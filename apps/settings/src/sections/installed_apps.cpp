#include "settings/sections/installed_apps.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>

#include "appentries/desktop.h"
#include "backends/backends.hpp"
#include "launcher/registry.h"
#include "vyrn_ui/wake.h"

namespace settings::sections {

std::shared_ptr<const std::vector<InstalledApp>> installed_gui_apps() {
    static std::mutex mutex;
    static std::shared_ptr<const std::vector<launcher::registry::InstalledApplication>> source;
    static std::shared_ptr<const std::vector<InstalledApp>> value;
    auto installed = launcher::registry::installed_applications();
    std::lock_guard lock(mutex);
    if (value && installed == source) return value;
    auto out = std::make_shared<std::vector<InstalledApp>>();
    for (const auto& pkg : *installed) {
        const auto& manifest = pkg.manifest;
        if (!manifest || !launcher::manifest::Entrypoint::gui_bin(manifest->entrypoint)) continue;
        InstalledApp app;
        app.id = manifest->id.empty() ? pkg.package.id : manifest->id;
        app.name = manifest->display_name && !manifest->display_name->empty()
                       ? *manifest->display_name
                       : launcher::registry::display_name_for_package_id(app.id);
        app.package_id = pkg.package.id;
        if (pkg.package.manifest_path.extension() == ".desktop")
            app.desktop_id = pkg.package.id + ".desktop";
        app.manifest = *manifest;
        out->push_back(std::move(app));
    }
    source = std::move(installed);
    value = std::move(out);
    return value;
}

namespace {

namespace fs = std::filesystem;

struct FolderWatches {
    std::mutex mutex;
    // "d" and a folder watched for its entries; "c" and a missing path watched for its coming.
    std::set<std::string> watched;
    std::atomic<std::uint64_t> changes{0};
};

// Never destroyed: the watcher's thread keeps calling back into it until the process ends.
FolderWatches& folder_watches() {
    static auto* w = new FolderWatches;
    return *w;
}

// Watches `path` as `kind` once; a watch that ended is forgotten, so that it is taken up again.
bool watch_once(char kind, const fs::path& path) {
    auto& w = folder_watches();
    const std::string key = kind + path.string();
    {
        std::lock_guard lock(w.mutex);
        if (!w.watched.insert(key).second) return true;
    }
    // The watcher's thread calls back while holding nothing of ours: no lock held here either.
    const auto changed = [key](bool still_watching) {
        auto& watches = folder_watches();
        if (!still_watching) {
            std::lock_guard lock(watches.mutex);
            watches.watched.erase(key);
        }
        watches.changes.fetch_add(1, std::memory_order_acq_rel);
        vyrn_ui::WakeHandle::new_handle().wake();
    };
    auto watcher = backends::system_watcher();
    if (kind == 'd' ? watcher->watch_folder(path.string(), changed)
                    : watcher->watch(backends::Announce{{}, {path.string()}}, changed))
        return true;
    std::lock_guard lock(w.mutex);
    w.watched.erase(key);
    return false;
}

}  // namespace

std::uint64_t application_folder_changes() {
    return folder_watches().changes.load(std::memory_order_acquire);
}

bool watch_application_folders() {
    bool all = true;
    for (const auto& root : appentries::desktop::application_dirs()) {
        std::error_code ec;
        if (fs::is_directory(root, ec)) {
            all = watch_once('d', root) && all;
            // The entries of sub-folders count too ("kde/partitionmanager.desktop").
            fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied,
                                                ec);
            for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
                if (it->is_directory(ec)) all = watch_once('d', it->path()) && all;
            continue;
        }
        // Missing: its first missing part's coming is the news.
        fs::path missing = root;
        while (missing.has_parent_path() && missing.parent_path() != missing &&
               !fs::is_directory(missing.parent_path(), ec))
            missing = missing.parent_path();
        all = watch_once('c', missing) && all;
    }
    return all;
}

bool is_valid_app_id(std::string_view id) {
    if (id.empty() || id.size() > 160) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '.' || c == '_';
    });
}

}  // namespace settings::sections
