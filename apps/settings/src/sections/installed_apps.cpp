#include "settings/sections/installed_apps.h"

#include <algorithm>

#include "launcher/registry.h"

namespace settings::sections {

std::vector<InstalledApp> installed_gui_apps() {
    std::vector<InstalledApp> out;
    auto installed = launcher::registry::list_installed();
    if (!installed) return out;
    for (const auto& pkg : *installed) {
        auto manifest = launcher::manifest::read_manifest(pkg.manifest_path);
        if (!manifest || !launcher::manifest::Entrypoint::gui_bin(manifest->entrypoint)) continue;
        InstalledApp app;
        app.id = manifest->id.empty() ? pkg.id : manifest->id;
        app.name = manifest->display_name && !manifest->display_name->empty()
                       ? *manifest->display_name
                       : launcher::registry::display_name_for_package_id(app.id);
        app.package_id = pkg.id;
        if (pkg.manifest_path.extension() == ".desktop") app.desktop_id = pkg.id + ".desktop";
        app.manifest = std::move(*manifest);
        out.push_back(std::move(app));
    }
    return out;
}

bool is_valid_app_id(std::string_view id) {
    if (id.empty() || id.size() > 160) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '.' || c == '_';
    });
}

}  // namespace settings::sections
