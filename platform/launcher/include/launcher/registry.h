#pragma once
// The registry of installed applications: our packages first, then the
// applications of the machine's desktop entries.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/manifest.h"

namespace launcher::registry {

struct InstalledPackage {
    std::string id;
    std::filesystem::path manifest_path;
};

struct RegistryError {
    std::string message;
    const std::string& display() const { return message; }
};

// A package id is one path component of [A-Za-z0-9._+-], 1-255 bytes, not
// starting with "." (so never "." or ".."). Ids from outside are checked with
// this before they touch a path.
bool is_valid_package_id(std::string_view id);

// Package roots in precedence order: $XDG_DATA_HOME/vyrn/packages (or
// ~/.local/share/vyrn/packages), then <dir>/vyrn/packages for each absolute
// entry of $XDG_DATA_DIRS (default /usr/local/share:/usr/share).
std::vector<std::filesystem::path> package_dirs();

// Registry order: packages (<root>/<id>/manifest.json) in root precedence then
// id order, the first root that has an id winning; then visible desktop
// entries (see appentries::desktop::scan_applications) whose id no package has.
// Unreadable roots are skipped; never fails today.
std::expected<std::vector<InstalledPackage>, RegistryError> list_installed();

// One installed application with its manifest read (or why it cannot be).
struct InstalledApplication {
    InstalledPackage package;
    std::expected<manifest::Manifest, manifest::ManifestError> manifest;
};
// The registry in list_installed order with every manifest read: the same object until a
// package root, a package's folder or an application directory changes (see
// appentries::cache), so every section that lists applications shares one reading.
std::shared_ptr<const std::vector<InstalledApplication>> installed_applications();

// While one lives, installed_applications() on its thread answers the first reading taken in
// its life: a caller that asks several times for one answer (the resource tree, once for each
// section that lists applications) looks at the folders once. An inner pin answers what the
// outermost one does.
class PinnedReading {
  public:
    PinnedReading();
    ~PinnedReading();
    PinnedReading(const PinnedReading&) = delete;
    PinnedReading& operator=(const PinnedReading&) = delete;

  private:
    friend std::shared_ptr<const std::vector<InstalledApplication>> installed_applications();
    std::shared_ptr<const std::vector<InstalledApplication>> reading_;
    PinnedReading* outer_;
};

// The package manifest's display name, else the desktop entry's Name, else the
// id itself. An invalid id is answered with itself, untouched by any path.
std::string display_name_for_package_id(std::string_view id);

}  // namespace launcher::registry
