#include "prefbase/desktop_controls.hpp"

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "hw_files.hpp"

namespace prefbase::hardware {

using Json = nlohmann::ordered_json;

std::optional<std::filesystem::path> desktop_controls_path() {
    return detail::vyrn_config_file("desktop-controls.json");
}

DesktopControlsConfig DesktopControlsConfig::load() {
    DesktopControlsConfig cfg;
    auto path = desktop_controls_path();
    if (!path) return cfg;
    auto text = detail::read_file(*path);
    if (!text) return cfg;
    try {
        auto doc = Json::parse(*text);
        if (auto it = doc.find("vim_navigation"); it != doc.end() && it->is_boolean())
            cfg.vim_navigation = it->get<bool>();
    } catch (const nlohmann::json::exception& e) {
        spdlog::warn("desktop controls file {} is not valid JSON, using the defaults: {}", path->string(),
                     e.what());
    }
    return cfg;
}

std::expected<void, std::string> DesktopControlsConfig::save() const {
    auto path = desktop_controls_path();
    if (!path) return std::unexpected(std::string("no config dir"));
    return detail::write_atomic(*path, Json{{"version", 1}, {"vim_navigation", vim_navigation}}.dump(2), 0600);
}

}  // namespace prefbase::hardware
