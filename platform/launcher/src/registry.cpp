#include "launcher/registry.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <set>
#include <system_error>

#include "appentries/cache.h"
#include "appentries/desktop.h"
#include "launcher/manifest.h"

namespace launcher::registry {
namespace fs = std::filesystem;

bool is_valid_package_id(std::string_view id) {
    if (id.empty() || id.size() > 255 || id.front() == '.') return false;
    return std::all_of(id.begin(), id.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '.' || c == '_' || c == '-' || c == '+';
    });
}

std::vector<fs::path> package_dirs() {
    // The application directories and the package roots share their bases.
    std::vector<fs::path> out;
    for (const auto& apps : appentries::desktop::application_dirs())
        out.push_back(apps.parent_path() / "vyrn" / "packages");
    return out;
}

namespace {

// Packages in precedence order, first root winning for an id.
std::vector<InstalledPackage> scan_packages() {
    std::vector<InstalledPackage> out;
    std::set<std::string> seen;
    for (const auto& root : package_dirs()) {
        std::error_code ec;
        fs::directory_iterator it(root, ec);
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

std::expected<std::vector<InstalledPackage>, RegistryError> list_installed() {
    auto out = scan_packages();
    std::set<std::string> ids;
    for (const auto& p : out) ids.insert(p.id);
    for (auto& e :
         appentries::desktop::scan_applications(appentries::desktop::application_dirs())) {
        if (ids.contains(e.id)) continue;
        ids.insert(e.id);
        out.push_back({e.id, e.path});
    }
    return out;
}

std::string display_name_for_package_id(std::string_view id) {
    if (!is_valid_package_id(id)) return std::string(id);
    for (const auto& root : package_dirs()) {
        fs::path manifest = root / std::string(id) / "manifest.json";
        std::error_code ec;
        if (!fs::is_regular_file(manifest, ec)) continue;
        auto m = manifest::read_manifest(manifest);
        if (m && m->display_name) return *m->display_name;
        break;
    }
    for (const auto& e : appentries::cache::cached_scan())
        if (e.id == id) return e.name;
    return std::string(id);
}

}  // namespace launcher::registry
