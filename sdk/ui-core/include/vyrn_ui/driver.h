#pragma once
// The frame pipeline shared by the window loop and the headless harness:
// sync → update → (layout when needed) → draw of the damaged area → mark drawn.
//
// The damaged area: after a layout, a theme change or a forced frame, the whole window.
// Otherwise the controls, the texts, the progress bars and the scrollers' own drawing
// (widget::PaintTracked) report exactly what they changed, in every frame, also without input,
// so that a value another party put in a cell or the document, or a pane set in place, shows;
// other leaves add their rectangle when their needs_redraw says so in a frame that follows
// input or animation. A scroller moved without placing its content again (a reveal for the
// focus), or a text or label set in place (its size may have changed), has the tree laid out
// first.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vyrn_ui/accessibility.h"
#include "vyrn_ui/events.h"
#include "vyrn_ui/frame.h"
#include "vyrn_ui/layout.h"
#include "vyrn_ui/scene.h"
#include "vyrn_ui/text.h"
#include "vyrn_ui/theme.h"
#include "vyrn_ui/widget.h"

namespace vyrn_ui {

namespace app {
class App;
}

struct FrameStats {
    bool synced = false;
    bool laid_out = false;
    bool drawn = false;
    // The damaged rectangles found (0 for a full redraw) and their union, clipped to the window.
    size_t damage_rects = 0;
    Rect damage;
};

class FrameDriver {
  public:
    FrameDriver(WidgetPtr root, Size viewport, double pixel_ratio = 1.0);
    ~FrameDriver();

    Widget& root() { return *root_; }
    const Theme& theme() const { return theme_; }
    void set_theme(Theme theme);
    TextRenderer& text() { return text_; }
    Surface& surface() { return *surface_; }
    Size viewport() const { return viewport_; }
    double pixel_ratio() const { return pixel_ratio_; }
    void set_app(app::App* app) { app_ = app; }
    app::App* app() const { return app_; }
    void set_document(crdt::Document* doc) { document_ = doc; }
    crdt::Document* document() const { return document_; }
    void set_clipboard(Clipboard* cb) { clipboard_ = cb; }

    // A new window size (logical pixels) or pixel ratio: relayout and full redraw.
    void resize(Size viewport, double pixel_ratio);

    // Delivers one input event: pointer capture, focus and Tab order are handled here.
    void dispatch(const Event& event);

    // Runs one frame. `force` redraws everything.
    FrameStats frame(bool force = false);
    // Without a screen nobody sees the pixels: frames still sync and lay out the tree (what
    // other programs read comes from it) but paint nothing. The surface keeps the last paint.
    void set_paint(bool paint) { paint_ = paint; }

    // True while something (animation, pending layout, input) wants another frame soon.
    bool wants_frame();
    // The earliest deadline the widgets asked to be woken at.
    std::optional<Deadline> next_deadline() { return root_->next_wake_deadline(); }

    // The accessibility nodes of the tree in display order.
    std::vector<AccessibilityEntry> accessibility_tree();
    // The cursor and tooltip at a point.
    std::optional<CursorKind> cursor_at(Point p);
    std::optional<std::pair<Rect, std::string>> tooltip_at(Point p);

    // The focused widget, if any (found by asking the tree).
    Widget* focused();
    // Whether the focus ring shows: set by keyboard use, cleared by a pointer press. The focus
    // itself moves either way.
    bool focus_visible() const { return focus_visible_; }
    void focus(Widget* w);
    void move_focus(bool backwards);

    uint64_t frames() const { return frames_; }

  private:
    void layout_now();
    void layout_pass();
    bool theme_from_tree();

    WidgetPtr root_;
    Size viewport_;
    double pixel_ratio_;
    Theme theme_;
    Theme base_theme_;
    TextRenderer text_;
    layout::Tree tree_;
    std::unique_ptr<LayoutPass> pass_;
    std::unique_ptr<Surface> surface_;
    app::App* app_ = nullptr;
    crdt::Document* document_ = nullptr;
    Clipboard* clipboard_ = nullptr;
    bool needs_layout_ = true;
    bool needs_full_redraw_ = true;
    bool paint_ = true;
    bool input_since_frame_ = true;
    bool focus_visible_ = false;
    bool focus_visible_drawn_ = false;
    // The widget the focus was last given to or found on; compared, never followed (it may be
    // gone). A control that was hidden while focused keeps its mark; when it shows again after
    // the focus went elsewhere, the mark is taken from it.
    const Widget* focus_holder_ = nullptr;
    // Where the pointer rests in the window (raw coordinates), and whether a button is held:
    // after the widgets move under a resting pointer, hover follows it to what is now there.
    std::optional<Point> pointer_;
    int buttons_held_ = 0;
    uint64_t frames_ = 0;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace vyrn_ui
