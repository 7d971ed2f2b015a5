/*
 * Keeps the desktop controls in a small JSON file in the configuration directory. Loading hands
 * the decoder and a recovery pair to the shared stored-file reader and falls back to the defaults
 * when no value comes out. Saving uses the same decoder to look for damage before it replaces the
 * file, and reports failure as text.
 */
#include "prefbase/desktop_controls.hpp"

#include <records/records.h>
#include <safewrite/stored.h>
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

namespace {

std::expected<DesktopControlsConfig, std::string> decode_file(std::string_view text) {
    auto file = records::decode<DesktopControlsConfig>(text);
    if (!file) return std::unexpected(file.error().message);
    return *file;
}

std::expected<void, std::string> write_file(const std::filesystem::path& path,
                                            const DesktopControlsConfig& cfg) {
    auto text = records::encode_text(cfg, 2);
    if (!text) return std::unexpected(text.error().message);
    // Mode 0600 lets only the owner read or write the file.
    return detail::write_atomic(path, *text, 0600);
}

}  // namespace

DesktopControlsConfig DesktopControlsConfig::load() {
    auto path = desktop_controls_path();
    // Without a configuration directory, load answers the defaults with no warning, while save
    // reports an error.
    if (!path) return {};
    // What the damaged file still says carries on, written back so no change loses it.
    const safewrite::Recovery<DesktopControlsConfig> recovery{
        .salvage = [](std::string_view text) -> std::optional<DesktopControlsConfig> {
            const auto doc = records::salvage(text);
            // The key has to be present: the record fills a missing one with false, so without
            // this test a salvaged {} would pass for a kept setting.
            if (!doc.is_object() || !doc.contains("vim_navigation")) return std::nullopt;
            auto kept = records::decode<DesktopControlsConfig>(doc);
            if (!kept) return std::nullopt;
            return *kept;
        },
        .write_back = [&](const DesktopControlsConfig& cfg) { return write_file(*path, cfg); },
    };
    auto found = safewrite::read_stored<DesktopControlsConfig>(*path, decode_file, recovery);
    if (!found) {
        vyrn_rt::log::warn("vyrn::prefbase",
                           "could not read the desktop controls file; using the defaults",
                           {{"path", path->string()}, {"error", found.error().message}});
        return {};
    }
    // Damage does not count as a read error: the result is still usable, but its value may be
    // empty, which kept_setting shows in the log and value_or turns into the defaults.
    if (const auto& damage = found->damage)
        vyrn_rt::log::warn("vyrn::prefbase", "desktop controls file is damaged; kept aside",
                           {{"path", path->string()},
                            {"error", damage->reason},
                            {"kept_as", damage->kept_as.string()},
                            {"kept_setting", found->value.has_value()}});
    return found->value.value_or(DesktopControlsConfig{});
}

std::expected<void, std::string> DesktopControlsConfig::save() const {
    auto path = desktop_controls_path();
    if (!path) return std::unexpected(std::string("no config dir"));
    // Has to come before the write, which replaces the file. If the damaged file cannot be kept
    // aside, the save ends here and does not overwrite it.
    if (auto kept = detail::keep_damage_aside<DesktopControlsConfig>(*path, decode_file,
                                                                     "desktop controls file");
        !kept)
        return kept;
    return write_file(*path, *this);
}

}  // namespace prefbase::hardware
