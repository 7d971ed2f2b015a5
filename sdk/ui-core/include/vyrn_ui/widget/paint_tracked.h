#pragma once
// Widgets that report exactly what they need repainted.

#include <cmath>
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
    // Whether a change since the last call may have changed the widget's size (a text or a
    // label set in place), so the tree must be laid out again before it is drawn; the request
    // is taken. Such a change also counts as paint damage until the damage is taken.
    virtual bool take_layout_request() { return false; }

  protected:
    // The rectangle grown by `margin` to whole pixels, so a clipped repaint leaves no
    // half-covered edge.
    static Rect paint_area(const Rect& r, double margin) {
        Rect g = r.inset(-margin);
        return {std::floor(g.x0), std::floor(g.y0), std::ceil(g.x1), std::ceil(g.y1)};
    }
};

}  // namespace vyrn_ui::widget
