#pragma once
// The installed graphical applications as the launcher registry gives them (our packages, then
// the machine's desktop entries), and the one check of an application id. The Notifications and
// Apps & Files sections build their lists from this walk.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/manifest.h"

namespace settings::sections {

struct InstalledApp {
    // The manifest's id, else the registry's package id.
    std::string id;
    // The manifest's display name, else the registry's name for the id.
    std::string name;
    std::string package_id;
    // "<package id>.desktop" for an application read from a desktop entry.
    std::optional<std::string> desktop_id;
    launcher::manifest::Manifest manifest;
};

// Registry order. A failing registry gives nothing; an application whose manifest cannot be
// read, or whose entry point has no graphical program, is left out.
std::vector<InstalledApp> installed_gui_apps();

// 1 to 160 bytes, each an ASCII letter or digit, "-", "." or "_".
bool is_valid_app_id(std::string_view id);

}  // namespace settings::sections
