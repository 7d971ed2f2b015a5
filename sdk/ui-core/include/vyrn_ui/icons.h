#pragma once
// Icons by freedesktop icon name, drawn from the installed icon theme (symbolic SVGs through
// librsvg, recoloured to the requested colour), with a drawn fallback glyph when a name is
// missing. Rendered icons are cached per name, device pixel size and colour; a colour change
// recolours the cached shape, and each vector file is parsed once. Within a theme, the bitmap
// made for exactly the asked size is drawn instead of the vector image, and so is a bitmap in
// place of a vector file too heavy to draw quickly (one carrying embedded pictures).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vyrn_ui/geometry.h"

namespace vyrn_ui {

class Scene;

namespace icons {

// Draws the icon `name` (for example "network-wireless-symbolic") into `rect`.
void draw(Scene& scene, std::string_view name, const Rect& rect, const Color& color);
// Whether the icon theme has the name (otherwise the fallback glyph is drawn).
bool available(std::string_view name);
// Directories searched, in order (tests may point this at a fixture directory). Each is a
// base like "/usr/share/icons" holding Adwaita/ and hicolor/ theme folders; icon files placed
// directly in it are found too. An empty list restores the default ($XDG_DATA_HOME/icons,
// then each of $XDG_DATA_DIRS/icons). Clears the cache of rendered icons.
void set_search_path(std::vector<std::string> dirs);

// Keeps the shapes drawn from vector files in `dir` (created when first written, private to
// the user) and draws from there in later runs, so a start whose icons were drawn before does
// not load the vector renderer. Empty: none kept (the default; tests name a folder of their
// own). The program keeps them under the user's cache folder.
void set_disk_cache(std::string dir);

// Reads the icon theme's index on a background thread, so the first frame's icons do not wait
// for it, and loads the vector renderer there too unless shapes kept on disk will draw them.
// Call it early (after set_disk_cache); later calls do nothing.
void prepare();

// What the cache has done since the search path was last set: shapes drawn from files (one
// per name and device size), vector files parsed (one per file), and shapes taken from the
// disk cache instead of being drawn.
struct CacheStats {
    uint64_t renders = 0;
    uint64_t svg_parses = 0;
    uint64_t from_disk = 0;
};
CacheStats cache_stats();

// Icon names for the settings areas, all present in the Adwaita theme (symbolic SVGs).
namespace names {
inline constexpr std::string_view network = "preferences-system-network-symbolic";
inline constexpr std::string_view wifi = "network-wireless-symbolic";
inline constexpr std::string_view wired = "network-wired-symbolic";
inline constexpr std::string_view bluetooth = "bluetooth-symbolic";
inline constexpr std::string_view sound = "audio-volume-high-symbolic";
inline constexpr std::string_view speakers = "audio-speakers-symbolic";
inline constexpr std::string_view headphones = "audio-headphones-symbolic";
inline constexpr std::string_view microphone = "audio-input-microphone-symbolic";
inline constexpr std::string_view muted = "audio-volume-muted-symbolic";
inline constexpr std::string_view display = "preferences-desktop-display-symbolic";
inline constexpr std::string_view brightness = "display-brightness-symbolic";
inline constexpr std::string_view power = "power-profile-balanced-symbolic";
inline constexpr std::string_view battery = "battery-good-symbolic";
inline constexpr std::string_view mouse = "input-mouse-symbolic";
inline constexpr std::string_view touchpad = "input-touchpad-symbolic";
inline constexpr std::string_view keyboard = "input-keyboard-symbolic";
inline constexpr std::string_view shortcuts = "preferences-desktop-keyboard-shortcuts-symbolic";
inline constexpr std::string_view printer = "printer-symbolic";
inline constexpr std::string_view appearance = "preferences-desktop-appearance-symbolic";
inline constexpr std::string_view wallpaper = "preferences-desktop-wallpaper-symbolic";
inline constexpr std::string_view accessibility = "preferences-desktop-accessibility-symbolic";
inline constexpr std::string_view notifications = "preferences-system-notifications-symbolic";
inline constexpr std::string_view applications = "view-app-grid-symbolic";
inline constexpr std::string_view storage = "drive-harddisk-symbolic";
inline constexpr std::string_view time = "preferences-system-time-symbolic";
inline constexpr std::string_view users = "system-users-symbolic";
inline constexpr std::string_view user = "avatar-default-symbolic";
inline constexpr std::string_view region = "preferences-desktop-locale-symbolic";
inline constexpr std::string_view online_accounts = "goa-panel-symbolic";
inline constexpr std::string_view model = "applications-science-symbolic";  // no AI icon exists
inline constexpr std::string_view privacy = "preferences-system-privacy-symbolic";
inline constexpr std::string_view security = "security-high-symbolic";
inline constexpr std::string_view sharing = "preferences-system-sharing-symbolic";
inline constexpr std::string_view multitasking = "preferences-desktop-multitasking-symbolic";
inline constexpr std::string_view updates = "software-update-available-symbolic";
inline constexpr std::string_view about = "help-about-symbolic";
inline constexpr std::string_view search = "system-search-symbolic";
inline constexpr std::string_view go_next = "go-next-symbolic";
inline constexpr std::string_view menu = "open-menu-symbolic";
}  // namespace names

}  // namespace icons
}  // namespace vyrn_ui
