#pragma once
// Icons by freedesktop icon name, drawn from the installed icon theme (symbolic SVGs through
// librsvg, recoloured to the requested colour), with a drawn fallback glyph when a name is
// missing. Rendered icons are cached per name, size and colour.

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

}  // namespace icons
}  // namespace vyrn_ui
