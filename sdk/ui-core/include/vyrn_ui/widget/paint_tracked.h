#pragma once
// Widgets that report exactly what they need repainted.

#include <vector>

#include "vyrn_ui/geometry.h"

namespace vyrn_ui {
class Theme;
}

namespace vyrn_ui::widget {

// A widget that knows exactly when what it draws changed. The frame driver asks such widgets
// for their damage instead of `needs_redraw`, whose public answer (always true for a widget
// without children) stays as the interface gives it.
class PaintTracked {
  public:
    virtual ~PaintTracked() = default;
    // Appends the areas to repaint since the last call (none when nothing drawn changed) and
    // forgets them. `theme` gives the size of what is drawn outside the rectangle.
    virtual void take_paint_damage(const Theme& theme, std::vector<Rect>& out) = 0;
    // Whether take_paint_damage would append anything now.
    virtual bool has_paint_damage() const = 0;
};

}  // namespace vyrn_ui::widget
