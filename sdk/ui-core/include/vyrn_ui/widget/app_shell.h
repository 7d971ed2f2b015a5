/*
 * Declares a shell widget that owns up to three child widgets and keeps the state deciding whether
 * the navigation column is visible. Builder calls return the shell itself, so they chain after
 * construction. Two flags, narrow_ and sidebar_open_, hold the fold state, and an optional
 * LocalState cell of NarrowScreen carries the same pair of facts outside the widget. The position
 * queries answer from stored rectangles, so they are only as current as the last values stored
 * there.
 */
#pragma once
// The window frame: a navigation column (search field above the navigation widget) beside
// the content. Below the narrow breakpoint the navigation column folds away behind a menu
// button and opens over the content.

#include <memory>
#include <optional>
#include <string>

#include "vyrn_ui/frame.h"
#include "vyrn_ui/local_state.h"
#include "vyrn_ui/widget.h"

namespace vyrn_ui::widget {

struct NarrowScreen {
    bool narrow = false;
    bool sidebar_open = false;
    // Both flags must match for equality; being defaulted, it also covers a field added later.
    friend bool operator==(const NarrowScreen&, const NarrowScreen&) = default;
};

class AppShell : public Widget {
  public:
    AppShell(WidgetPtr nav, WidgetPtr content);
    static std::unique_ptr<AppShell> new_(WidgetPtr nav, WidgetPtr content) {
        return std::make_unique<AppShell>(std::move(nav), std::move(content));
    }
    AppShell& with_search(WidgetPtr search);
    AppShell& with_narrow_screen(bool enabled, LocalState<NarrowScreen> cell);
    AppShell& with_id(std::string id);
    AppShell& with_nav_width(double width);
    AppShell& with_narrow_breakpoint(double width);
    void set_nav(WidgetPtr nav);
    void set_content(WidgetPtr content);
    void notify_selection();

    bool is_narrow() const { return narrow_; }
    // The open flag counts only while narrow: narrow with the flag false gives true, but a wide
    // shell gives false whatever the flag holds.
    bool sidebar_collapsed() const { return narrow_ && !sidebar_open_; }
    void set_sidebar_open(bool open);
    // Borrowed pointer: the shell keeps ownership, so do not delete it or hold it past the shell's
    // life.
    Widget* nav() const { return nav_.get(); }
    Widget* content() const { return content_.get(); }
    // Null when no search widget has been given, so check before use.
    Widget* search() const { return search_.get(); }
    // Content area edges in window coordinates.
    double content_left() const { return content_rect_.x0; }
    double content_right() const { return content_rect_.x1; }

    std::string_view type_name() const override { return "vyrn_ui::widget::app_shell::AppShell"; }
    std::string_view short_type_name() const override { return "AppShell"; }
    Rect get_rect() const override { return rect_; }
    std::optional<std::string> widget_id() const override { return id_; }
    void sync(SyncContext& ctx) override;
    bool update() override;
    void build_layout(LayoutPass& pass) override;
    void apply_layout(const LayoutResults& results, Point origin) override;
    void draw(DrawContext& ctx) override;
    void handle_event(EventContext& ctx) override;
    std::vector<const Widget*> children() const override;
    void for_each_child(const std::function<void(Widget&)>& visit) override;
    std::vector<Widget*> children_mut() override;
    bool needs_idle_sync() const override;
    bool needs_animation_frame() override;
    bool take_structure_dirty() override;
    bool layout_needs_measure() override;
    void draw_with_presence(DrawContext& ctx, const Presence& presence) override;
    std::optional<CursorKind> cursor_at(Point p) const override;

  private:
    Rect menu_button_rect() const;
    void publish_state();

    WidgetPtr nav_;
    WidgetPtr content_;
    WidgetPtr search_;
    std::optional<std::string> id_;
    // Empty until a cell is supplied, so it must be tested before it is read or published to.
    std::optional<LocalState<NarrowScreen>> narrow_cell_;
    bool narrow_enabled_ = false;
    double nav_width_ = 264.0;
    // With the defaults, a shell 720 wide has about 456 left for the content beside a 264 column.
    double breakpoint_ = 720.0;
    bool narrow_ = false;
    bool sidebar_open_ = false;
    bool structure_dirty_ = false;
    bool changed_ = false;
    bool menu_hover_ = false;
    Rect rect_;
    Rect nav_rect_;
    Rect content_rect_;
    layout::NodeId nav_col_node_ = layout::kNoNode;
    layout::NodeId content_col_node_ = layout::kNoNode;
};

}  // namespace vyrn_ui::widget
