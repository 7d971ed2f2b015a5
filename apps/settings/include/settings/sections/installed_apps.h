#pragma once
// The installed graphical applications as the launcher registry gives them (our packages, then
// the machine's desktop entries), the one check of an application id, and the watch of the
// application folders. The Notifications and Apps & Files sections build their lists from this
// walk; the panes that offer a companion tool look for it again when a folder changes.

#include <cstdint>
#include <memory>
#include <mutex>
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

// Registry order. An application whose manifest cannot be read, or whose entry point has no
// graphical program, is left out. The same object until the registry's reading changes
// (launcher::registry::installed_applications), so lists derived from it can be kept as long.
std::shared_ptr<const std::vector<InstalledApp>> installed_gui_apps();

// Keeps one value derived from the newest installed_gui_apps(): `make` runs again only when the
// registry's reading changed. Thread-safe; the value is shared, never copied.
template <class T>
class PerInstalledApps {
  public:
    template <class Make>
    std::shared_ptr<const T> get(Make make) {
        auto apps = installed_gui_apps();
        std::lock_guard lock(mutex_);
        if (!value_ || apps != source_) {
            value_ = std::make_shared<const T>(make(*apps));
            source_ = std::move(apps);
        }
        return value_;
    }

  private:
    std::mutex mutex_;
    std::shared_ptr<const std::vector<InstalledApp>> source_;
    std::shared_ptr<const T> value_;
};

// 1 to 160 bytes, each an ASCII letter or digit, "-", "." or "_".
bool is_valid_app_id(std::string_view id);

// How many changes were seen in the watched application folders: a reading of the installed
// applications taken at one count holds until the count moves. Each change wakes the event loop.
std::uint64_t application_folder_changes();

// Watches every application folder of appentries::desktop::application_dirs() and the folders
// under them; one that does not exist is watched for its coming through its nearest existing
// parent. Folders already watched are not asked again. May wait for the watcher's thread: never
// on the window's thread. False when a folder could not be watched: the caller then looks again
// on its own.
bool watch_application_folders();

}  // namespace settings::sections
