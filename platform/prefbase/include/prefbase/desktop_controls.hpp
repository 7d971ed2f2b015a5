#pragma once
// Desktop behaviour switches that are not shortcuts (Vim-style window navigation).

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace prefbase::hardware {

struct DesktopControlsConfig {
    // Focus and move windows with H J K L next to the arrow keys.
    bool vim_navigation = false;

    // <config>/vyrn/desktop-controls.json; defaults when missing or unreadable.
    static DesktopControlsConfig load();
    std::expected<void, std::string> save() const;

    bool operator==(const DesktopControlsConfig&) const = default;
};

std::optional<std::filesystem::path> desktop_controls_path();

}  // namespace prefbase::hardware
