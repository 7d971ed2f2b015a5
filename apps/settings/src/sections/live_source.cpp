// Where a shared read of a system service comes from.
#include <fmt/format.h>
#include <sys/stat.h>

#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backends/backends.hpp"
#include "device/store.hpp"
#include "safewrite/stamp.h"
#include "settings/panes/file_news.h"
#include "settings/panes/live_snapshot.h"

namespace settings::panes {

ReadSource service_source(std::initializer_list<const char*> variables) {
    ReadSource source;
    for (const char* name : variables) {
        source.where += name;
        if (const char* v = std::getenv(name)) (source.where += '=') += v;
        source.where += '\n';
    }
    // The simulated device is a file: any write of it (an atomic replace) changes its identity.
    const std::string path = device::default_path().string();
    source.where += path;
    struct stat st {};
    // A service's announcement of a change makes every read before it old.
    source.version = std::to_string(backends::generation()) + '/';
    if (::stat(path.c_str(), &st) == 0)
        source.version += std::to_string(st.st_ino) + ':' + std::to_string(st.st_size) + ':' +
                          std::to_string(st.st_mtim.tv_sec) + '.' +
                          std::to_string(st.st_mtim.tv_nsec);
    return source;
}

ReadSource file_source(const std::filesystem::path& path) {
    const auto stamp = safewrite::file_stamp(path);
    return ReadSource{path.string(),
                      fmt::format("{}:{}:{}:{}:{}:{}", stamp.dev, stamp.ino, stamp.size,
                                  stamp.mtime_ns, stamp.ctime_ns, stamp.trusted)};
}

std::function<ReadSource()> component_source(std::string_view component) {
    return [backend = "VYRN_" + std::string(component) + "_BACKEND"] {
        return service_source({backend.c_str(), "VYRN_DEVICE_STATE", "DBUS_SYSTEM_BUS_ADDRESS"});
    };
}

namespace {

// Each (component, path) is watched once in the process: a watch is never taken back, so a pane
// opened again adds none.
bool watch_once(std::string_view component, const std::filesystem::path& path, bool folder) {
    static std::mutex m;
    static std::set<std::pair<std::string, std::string>> watched;
    if (path.empty()) return true;
    std::lock_guard lock(m);
    std::pair<std::string, std::string> key{std::string(component), path.string()};
    if (watched.contains(key)) return true;
    auto told = [c = key.first](bool) { backends::tell(c); };
    auto watcher = backends::system_watcher();
    if (!(folder ? watcher->watch_folder(key.second, told) : watcher->watch_file(key.second, told)))
        return false;
    watched.insert(std::move(key));
    return true;
}

}  // namespace

bool watch_files_for_news(std::string_view component,
                          const std::vector<std::filesystem::path>& files) {
    for (const auto& file : files)
        if (!watch_once(component, file, false)) return false;
    return true;
}

bool watch_folder_for_news(std::string_view component, const std::filesystem::path& folder) {
    return watch_once(component, folder, true);
}

}  // namespace settings::panes
