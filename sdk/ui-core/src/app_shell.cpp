/*
 * Lays out a navigation column, with an optional search field on top, beside a content column, and
 * folds the navigation into an overlay when the viewport is narrow. build_layout picks the mode
 * and stores the two column nodes, apply_layout turns those nodes into rectangles, and drawing and
 * event handling then work from the rectangles, so they depend on the latest layout. Opening or
 * closing the sidebar marks the structure dirty and, through an optional shared cell, is published
 * to others, while sync reads their changes back. An empty navigation rectangle means that the
 * navigation is neither drawn nor sent events.
 */
#include "vyrn_ui/widget/app_shell.h"

#include <algorithm>

#include "vyrn_ui/events.h"
#include "vyrn_ui/icons.h"
#include "vyrn_ui/scene.h"
#include "vyrn_ui/theme.h"

namespace vyrn_ui::widget {

using layout::Dimension;

namespace {
// Height kept free above the content in the narrow layout, so that the menu button does not cover
// it.
constexpr double kTopBar = 52.0;
}

AppShell::AppShell(WidgetPtr nav, WidgetPtr content)
    : nav_(std::move(nav)), content_(std::move(content)) {}

AppShell& AppShell::with_search(WidgetPtr search) {
    search_ = std::move(search);
    structure_dirty_ = true;
    return *this;
}

AppShell& AppShell::with_narrow_screen(bool enabled, LocalState<NarrowScreen> cell) {
    narrow_enabled_ = enabled;
    narrow_cell_ = std::move(cell);
    return *this;
}

AppShell& AppShell::with_id(std::string id) {
    id_ = std::move(id);
    return *this;
}

AppShell& AppShell::with_nav_width(double width) {
    nav_width_ = width;
    return *this;
}

AppShell& AppShell::with_narrow_breakpoint(double width) {
    breakpoint_ = width;
    return *this;
}

void AppShell::set_nav(WidgetPtr nav) {
    nav_ = std::move(nav);
    structure_dirty_ = true;
}

void AppShell::set_content(WidgetPtr content) {
    content_ = std::move(content);
    structure_dirty_ = true;
}

void AppShell::notify_selection() {
    // Choosing a section in the folded layout closes the navigation again.
    if (narrow_ && sidebar_open_) set_sidebar_open(false);
}

// Does nothing when the state is unchanged, which avoids a needless rebuild and publish. Event
// handlers that call this also request a layout, since the rectangles change only when layout runs
// again.
void AppShell::set_sidebar_open(bool open) {
    if (sidebar_open_ == open) return;
    sidebar_open_ = open;
    structure_dirty_ = true;
    publish_state();
}

void AppShell::publish_state() {
    if (narrow_cell_) narrow_cell_->publish(NarrowScreen{narrow_, sidebar_open_});
}

void AppShell::sync(SyncContext& ctx) {
    if (narrow_cell_) {
        // Someone else (a keyboard shortcut, the root widget) may open or close the sidebar.
        NarrowScreen wanted = narrow_cell_->get();
        // The cell is obeyed only while narrow, as the wide layout has no overlay to open. Nothing
        // is published back, because the new value came from the cell.
        if (narrow_ && wanted.sidebar_open != sidebar_open_) {
            sidebar_open_ = wanted.sidebar_open;
            structure_dirty_ = true;
        }
    }
    for (Widget* c : children_mut()) c->sync(ctx);
}

bool AppShell::update() {
    bool c = changed_;
    changed_ = false;
    // The child's update comes first in the expression so that it runs even when c is already
    // true; swapping the operands would skip the remaining children after the first change.
    for (Widget* w : children_mut()) c = w->update() || c;
    return c;
}

void AppShell::build_layout(LayoutPass& pass) {
    auto& tree = pass.tree();
    Size vp = pass.viewport();
    // The comparison is strict: with a breakpoint of 600, a viewport 599 wide is narrow and one
    // 600 wide is not.
    bool narrow = narrow_enabled_ && vp.width < breakpoint_;
    if (narrow != narrow_) {
        narrow_ = narrow;
        // Leaving the narrow layout closes the sidebar, so a later return to it starts with the
        // navigation folded away. Publishing afterwards gives the cell both new values at once.
        if (!narrow_) sidebar_open_ = false;
        publish_state();
    }

    // Navigation column: search field, then the navigation widget filling the rest.
    std::vector<layout::NodeId> nav_kids;
    if (search_) {
        layout::Style wrap;
        wrap.padding = layout::Edges{12, 14, 12, 8};
        wrap.flex_shrink = 0.0;
        auto s = pass.build_child(*search_);
        nav_kids.push_back(tree.new_node(wrap, std::span(&s, 1)));
    }
    if (nav_) {
        auto n = pass.build_child(*nav_);
        tree.style_mut(n).flex_grow = 1.0;
        // A zero minimum lets the navigation shrink to the column's height instead of being held
        // open by tall contents.
        tree.style_mut(n).min_height = Dimension::points(0.0);
        nav_kids.push_back(n);
    }
    layout::Style nav_style;
    nav_style.direction = layout::Direction::Column;
    nav_style.width = Dimension::points(nav_width_);
    nav_style.flex_shrink = 0.0;
    nav_style.align_items = layout::Align::Stretch;
    if (narrow_) {
        // Absolute positioning takes the column out of the row, so the content gets the full width
        // and the navigation lies over it. The column is still built while closed, merely not
        // displayed, so its node stays valid for apply_layout.
        nav_style.position = layout::Position::Absolute;
        nav_style.inset_left = Dimension::points(0);
        nav_style.inset_top = Dimension::points(0);
        nav_style.inset_bottom = Dimension::points(0);
        nav_style.display_none = !sidebar_open_;
    }
    nav_col_node_ = tree.new_node(nav_style, nav_kids);

    std::vector<layout::NodeId> content_kids;
    if (content_) {
        auto c = pass.build_child(*content_);
        tree.style_mut(c).flex_grow = 1.0;
        tree.style_mut(c).min_height = Dimension::points(0.0);
        content_kids.push_back(c);
    }
    layout::Style content_style;
    content_style.direction = layout::Direction::Column;
    content_style.flex_grow = 1.0;
    content_style.min_width = Dimension::points(0.0);
    content_style.align_items = layout::Align::Stretch;
    if (narrow_) content_style.padding.top = kTopBar;
    content_col_node_ = tree.new_node(content_style, content_kids);

    layout::Style root;
    root.direction = layout::Direction::Row;
    root.width = Dimension::percent(1.0);
    root.height = Dimension::percent(1.0);
    root.align_items = layout::Align::Stretch;
    // The wide row needs navigation first to put it on the left, hence the swap below. In the
    // narrow layout it stays last, after the content it overlays.
    std::array<layout::NodeId, 2> kids{content_col_node_, nav_col_node_};
    if (!narrow_) std::swap(kids[0], kids[1]);
    auto node = tree.new_node(root, kids);
    pass.register_node(*this, node);
}

void AppShell::apply_layout(const LayoutResults& results, Point origin) {
    rect_ = results.rect_for(*this, origin);
    const auto& tree = results.tree();
    // Node positions are relative to their parent, so the shell's own corner is added to get a
    // column's place. A node without a layout gives an empty rectangle at that corner.
    auto place_col = [&](layout::NodeId col, Rect& out) {
        auto l = tree.layout(col);
        if (!l) {
            out = {rect_.x0, rect_.y0, rect_.x0, rect_.y0};
            return Point{rect_.x0, rect_.y0};
        }
        out = Rect::from_xywh(rect_.x0 + l->x, rect_.y0 + l->y, l->width, l->height);
        return Point{out.x0, out.y0};
    };
    Point nav_origin = place_col(nav_col_node_, nav_rect_);
    Point content_origin = place_col(content_col_node_, content_rect_);
    // Forces the empty rectangle that draw and handle_event test for, whatever layout reported for
    // the hidden column.
    if (narrow_ && !sidebar_open_) nav_rect_ = {rect_.x0, rect_.y0, rect_.x0, rect_.y0};
    if (search_) {
        // The search field sits in a padding wrapper, the first child of the column.
        auto wrapper = tree.first_child(nav_col_node_);
        // The wrapper's offset must be added by hand because the search field is positioned
        // relative to the wrapper, not to the column.
        Point o = nav_origin;
        if (wrapper) {
            if (auto wl = tree.layout(*wrapper)) o = {nav_origin.x + wl->x, nav_origin.y + wl->y};
        }
        search_->apply_layout(results, o);
    }
    if (nav_) nav_->apply_layout(results, nav_origin);
    if (content_) content_->apply_layout(results, content_origin);
}

// With the content at 0,0 the button spans 12 to 48 across and 8 to 44 down, which leaves 8 of the
// 52 reserved at the top below it.
Rect AppShell::menu_button_rect() const {
    return Rect::from_xywh(content_rect_.x0 + 12, content_rect_.y0 + 8, 36, 36);
}

void AppShell::draw(DrawContext& ctx) {
    const auto& p = ctx.theme.palette();
    Presence presence{ctx.damage};
    // Content is painted first so that the open overlay, its dimming layer and its shadow land on
    // top.
    if (content_) content_->draw_with_presence(ctx, presence);
    if (narrow_) {
        Rect b = menu_button_rect();
        if (menu_hover_) ctx.scene.fill_rounded(b, 8, p.hover);
        // An inset of 9 on each side leaves an 18 by 18 icon in the 36 by 36 button.
        icons::draw(ctx.scene, "open-menu-symbolic", b.inset(9), p.text);
    }
    if (nav_rect_.width() > 0) {
        if (narrow_) {
            ctx.scene.fill_rect(content_rect_, p.shadow.with_alpha(0.25));
            ctx.scene.shadow(nav_rect_, 0, 12, p.shadow);
        }
        ctx.scene.fill_rect(nav_rect_, p.sidebar);
        ctx.scene.line({nav_rect_.x1 - 0.5, nav_rect_.y0}, {nav_rect_.x1 - 0.5, nav_rect_.y1},
                       p.edge);
        if (search_) search_->draw_with_presence(ctx, presence);
        if (nav_) nav_->draw_with_presence(ctx, presence);
    }
}

void AppShell::draw_with_presence(DrawContext& ctx, const Presence& presence) {
    if (presence.clip && !rect_.intersects(*presence.clip)) return;
    draw(ctx);
}

void AppShell::handle_event(EventContext& ctx) {
    const Event& e = ctx.event;
    bool nav_visible = nav_rect_.width() > 0;
    // Hover is tracked without consuming the move, and a redraw is requested only when the pointer
    // crosses the button's edge.
    if (narrow_ && e.kind == Event::Kind::PointerMove) {
        bool over = menu_button_rect().contains(e.position);
        if (over != menu_hover_) {
            menu_hover_ = over;
            ctx.request_redraw();
        }
    }
    if (narrow_ && e.kind == Event::Kind::PointerDown) {
        if (!sidebar_open_ && menu_button_rect().contains(e.position)) {
            set_sidebar_open(true);
            ctx.consume();
            ctx.request_layout();
            return;
        }
        // A press outside the open sidebar only closes it. It is consumed, so it does not also
        // activate the content underneath.
        if (sidebar_open_ && !nav_rect_.contains(e.position)) {
            set_sidebar_open(false);
            ctx.consume();
            ctx.request_layout();
            return;
        }
    }
    if (narrow_ && sidebar_open_ && e.kind == Event::Kind::KeyDown && e.key == Key::Escape) {
        set_sidebar_open(false);
        ctx.consume();
        ctx.request_layout();
        return;
    }
    // The open overlay takes pointer input before the content under it.
    auto deliver = [&](Widget* w) {
        if (!w || ctx.handled) return;
        if ((e.kind == Event::Kind::PointerDown || e.kind == Event::Kind::Wheel) &&
            !w->get_rect().contains(e.position)) {
            // Containers below check their children; a widget whose rect misses is skipped.
            if (w != nav_.get() && w != content_.get()) return;
        }
        w->handle_event(ctx);
    };
    if (nav_visible) {
        deliver(search_.get());
        deliver(nav_.get());
    }
    // While the overlay is open, content gets no pointer events at all, even unhandled ones, but
    // other kinds such as keys still reach it.
    if (!(narrow_ && sidebar_open_ && e.is_pointer())) deliver(content_.get());
}

std::optional<CursorKind> AppShell::cursor_at(Point p) const {
    if (narrow_ && !sidebar_open_ && menu_button_rect().contains(p)) return CursorKind::Pointer;
    return std::nullopt;
}

std::vector<const Widget*> AppShell::children() const {
    std::vector<const Widget*> out;
    if (search_) out.push_back(search_.get());
    if (nav_) out.push_back(nav_.get());
    if (content_) out.push_back(content_.get());
    return out;
}

void AppShell::for_each_child(const std::function<void(Widget&)>& visit) {
    for (Widget* w : children_mut()) visit(*w);
}

// Order matters to callers: search, navigation, content. Absent widgets are left out, so no
// pointer in the list is null.
std::vector<Widget*> AppShell::children_mut() {
    std::vector<Widget*> out;
    if (search_) out.push_back(search_.get());
    if (nav_) out.push_back(nav_.get());
    if (content_) out.push_back(content_.get());
    return out;
}

bool AppShell::needs_idle_sync() const { return false; }

bool AppShell::needs_animation_frame() {
    for (Widget* w : children_mut()) {
        if (w->needs_animation_frame()) return true;
    }
    return false;
}

bool AppShell::take_structure_dirty() {
    bool own = structure_dirty_;
    structure_dirty_ = false;
    bool any = false;
    // Each child is asked before the or, since asking also clears its flag; a short circuit would
    // leave later flags set and cause an extra rebuild.
    for (Widget* w : children_mut()) any = w->take_structure_dirty() || any;
    return own || any;
}

bool AppShell::layout_needs_measure() {
    for (Widget* w : children_mut()) {
        if (w->layout_needs_measure()) return true;
    }
    // A zero rectangle, as before the first layout, also calls for measuring.
    return rect_.is_zero();
}

}  // namespace vyrn_ui::widget
