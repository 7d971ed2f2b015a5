#pragma once
// Application manifests: our JSON manifests and, for applications installed the
// usual way, their desktop entries read as manifests.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "appentries/desktop.h"

namespace launcher::manifest {

struct Entrypoint {
    std::optional<std::string> gui_program;  // the graphical program; never run here

    // The graphical program of the entry point, if it has one.
    static std::optional<std::string> gui_bin(const Entrypoint& ep) { return ep.gui_program; }
};

struct Manifest {
    std::string id;  // may be empty
    std::optional<std::string> display_name;
    std::string kind;                 // "application", "service", ...
    std::optional<std::string> icon;  // theme icon name or absolute path
    Entrypoint entrypoint;
    std::vector<std::string> extensions;
    std::vector<std::string> schemes;
    std::vector<std::string> mime_types;
};

struct ManifestError {
    std::string message;
    const std::string& display() const { return message; }
};

// Reads "manifest.json" files:
//   {"id","display_name","kind","icon","entrypoint":{"gui_bin"},"extensions","schemes","mime_types"}
// (every member optional; unknown members ignored; a member of the wrong type
// is an error). A path ending in ".desktop" is read as a desktop entry: id =
// X-Vyrn-AppId, else StartupWMClass, else the file name without ".desktop"
// (as appentries names it), display name = Name, icon = Icon, kind "application", GUI
// program = the program of Exec, schemes from x-scheme-handler/<scheme> and
// MIME types from MimeType=.
std::expected<Manifest, ManifestError> read_manifest(const std::filesystem::path& path);

// A desktop entry already read, as read_manifest reads its file.
Manifest from_desktop_entry(const appentries::desktop::DesktopEntry& entry);

}  // namespace launcher::manifest
