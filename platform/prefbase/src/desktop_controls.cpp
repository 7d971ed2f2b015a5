#include "prefbase/desktop_controls.hpp"

#include <records/records.h>
#include <vyrn_rt/log.h>

#include "hw_files.hpp"

namespace prefbase::hardware {

// The file: {"vim_navigation": false}.
inline const records::Record<DesktopControlsConfig>& describe(records::tag<DesktopControlsConfig>) {
    static const records::Record<DesktopControlsConfig> r{
        "DesktopControlsConfig",
        records::lenient,
        {
            records::field("vim_navigation", &DesktopControlsConfig::vim_navigation)
                .defaults_to(false),
        }};
    return r;
}

std::optional<std::filesystem::path> desktop_controls_path() {
    return detail::vyrn_config_file("desktop-controls.json");
}

DesktopControlsConfig DesktopControlsConfig::load() {
    DesktopControlsConfig cfg;
    auto path = desktop_controls_path();
    if (!path) return cfg;
    auto text = detail::read_file(*path);
    if (!text) return cfg;
    auto file = records::decode<DesktopControlsConfig>(std::string_view(*text));
    if (!file) {
        vyrn_rt::log::warn("vyrn::prefbase",
                           "desktop controls file is unreadable, using the defaults",
                           {{"path", path->string()}, {"error", file.error().message}});
        return cfg;
    }
    cfg = *file;
    return cfg;
}

std::expected<void, std::string> DesktopControlsConfig::save() const {
    auto path = desktop_controls_path();
    if (!path) return std::unexpected(std::string("no config dir"));
    auto text = records::encode_text(*this, 2);
    if (!text) return std::unexpected(text.error().message);
    return detail::write_atomic(*path, *text, 0600);
}

}  // namespace prefbase::hardware
