// Where a shared read of a system service comes from.
#include <fmt/format.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>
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

// Each (component, path, what of it) is watched once in the process: a watch is never taken
// back, so a pane opened again adds none; one that ended (its folder went) is set again by the
// next asker. Entries: only the coming and going of the folder's entries that begin with
// `prefix`; a file or a folder: their writes too.
enum class Watched : char { File, Folder, Entries };

bool watch_once(std::string_view component, const std::filesystem::path& path, Watched what,
                std::string_view prefix = {}) {
    using Key = std::tuple<std::string, std::string, Watched, std::string>;
    static std::mutex m;
    // Whether each watch set still holds (cleared on the watcher's thread when it ends).
    static std::map<Key, std::shared_ptr<std::atomic<bool>>> watched;
    if (path.empty()) return true;
    std::lock_guard lock(m);
    Key key{std::string(component), path.string(), what, std::string(prefix)};
    if (auto it = watched.find(key); it != watched.end() && it->second->load()) return true;
    auto holds = std::make_shared<std::atomic<bool>>(true);
    auto told = [c = std::get<0>(key), holds](bool still) {
        if (!still) holds->store(false);
        backends::tell(c);
    };
    auto watcher = backends::system_watcher();
    const std::string& at = std::get<1>(key);
    const bool ok = what == Watched::File     ? watcher->watch_file(at, told)
                    : what == Watched::Folder ? watcher->watch_folder(at, told)
                                              : watcher->watch_entries(at, std::get<3>(key), told);
    if (!ok) return false;
    watched.insert_or_assign(std::move(key), std::move(holds));
    return true;
}

}  // namespace

bool watch_files_for_news(std::string_view component,
                          const std::vector<std::filesystem::path>& files) {
    for (const auto& file : files)
        if (!watch_once(component, file, Watched::File)) return false;
    return true;
}

bool watch_device_file_for_news(std::string_view component) {
    return watch_files_for_news(component, {device::default_path()});
}

bool watch_folder_for_news(std::string_view component, const std::filesystem::path& folder) {
    return watch_once(component, folder, Watched::Folder);
}

bool watch_entries_for_news(std::string_view component, const std::filesystem::path& folder,
                            std::string_view prefix) {
    return watch_once(component, folder, Watched::Entries, prefix);
}

std::shared_ptr<void> follow_news(std::string_view component, std::function<void()> heard) {
    using Heard = std::function<void()>;
    struct Followers {
        std::uint64_t seen = 0;
        std::vector<std::weak_ptr<Heard>> heard;
    };
    // One listener of the process's news for every follower, each dropped with its handle.
    // Never destroyed: the watcher's thread may tell the listener while the process exits.
    static std::mutex& m = *new std::mutex;
    static auto& by_component = *new std::map<std::string, Followers, std::less<>>;
    static std::once_flag listening;
    std::call_once(listening, [] {
        backends::on_change([] {
            std::vector<std::shared_ptr<Heard>> told;
            {
                std::lock_guard lock(m);
                for (auto& [c, f] : by_component) {
                    const auto now = backends::news(c);
                    if (now == f.seen) continue;
                    f.seen = now;
                    std::erase_if(f.heard, [](const auto& h) { return h.expired(); });
                    for (const auto& h : f.heard)
                        if (auto live = h.lock()) told.push_back(std::move(live));
                }
            }
            for (const auto& h : told) (*h)();
        });
    });
    auto handle = std::make_shared<Heard>(std::move(heard));
    std::lock_guard lock(m);
    auto it = by_component.find(component);
    if (it == by_component.end())
        it = by_component.emplace(std::string(component), Followers{backends::news(component), {}})
                 .first;
    std::erase_if(it->second.heard, [](const auto& h) { return h.expired(); });
    it->second.heard.push_back(handle);
    return handle;
}

}  // namespace settings::panes
