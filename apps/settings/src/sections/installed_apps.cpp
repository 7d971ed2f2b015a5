#include "settings/sections/installed_apps.h"

#include <algorithm>
#include <mutex>

#include "launcher/registry.h"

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

bool is_valid_app_id(std::string_view id) {
    if (id.empty() || id.size() > 160) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '.' || c == '_';
    });
}

}  // namespace settings::sections
