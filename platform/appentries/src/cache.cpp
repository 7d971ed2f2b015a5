#include "appentries/cache.h"

#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>

#include "appentries/desktop.h"

namespace appentries::cache {
namespace fs = std::filesystem;

namespace {

// Directory list plus the modification time of every directory below it: a
// file added, removed or renamed anywhere changes one of them.
using Signature = std::vector<std::pair<std::string, long long>>;

Signature signature_of(const std::vector<fs::path>& dirs) {
    Signature sig;
    for (const auto& dir : dirs) {
        std::error_code ec;
        auto add = [&](const fs::path& p) {
            std::error_code e2;
            auto t = fs::last_write_time(p, e2);
            sig.emplace_back(p.string(), e2 ? -1 : t.time_since_epoch().count());
        };
        if (!fs::is_directory(dir, ec)) {
            sig.emplace_back(dir.string(), -2);
            continue;
        }
        add(dir);
        fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
        for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            std::error_code e3;
            if (it->is_directory(e3)) add(it->path());
        }
    }
    return sig;
}

std::mutex g_mutex;
std::optional<Signature> g_signature;
std::vector<CachedEntry> g_entries;

}  // namespace

std::vector<CachedEntry> cached_scan() {
    auto dirs = desktop::application_dirs();
    auto sig = signature_of(dirs);
    std::lock_guard lock(g_mutex);
    if (g_signature && *g_signature == sig) return g_entries;
    std::vector<CachedEntry> entries;
    for (auto& e : desktop::scan_applications(dirs)) {
        CachedEntry c{e.id,   std::nullopt, e.name,    e.icon, std::move(e.categories),
                      e.exec, e.try_exec,   e.terminal};
        if (e.vyrn_app_id && !e.vyrn_app_id->empty())
            c.app_id = e.vyrn_app_id;
        else if (e.startup_wm_class && !e.startup_wm_class->empty())
            c.app_id = e.startup_wm_class;
        entries.push_back(std::move(c));
    }
    g_entries = entries;
    g_signature = std::move(sig);
    return entries;
}

}  // namespace appentries::cache
