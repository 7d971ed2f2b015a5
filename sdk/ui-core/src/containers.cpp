/*
 * Holds child widgets and passes layout, events, drawing and damage down to them. A layout pass
 * runs build_layout(), which makes the children's nodes before their parent's, and then
 * apply_layout(), which sets rects from the parent down. Flags carry changes: dirty_ asks for a
 * repaint, layout_dirty_ for a layout, and structure_dirty_ reports a child added after the first
 * placement. The scroller keeps the wanted offset apart from the placed one, so its content moves
 * only when apply_layout() runs again. The form adds Enter and Escape handling after the normal
 * dispatch.
 */
#include "vyrn_ui/widget/containers.h"

#include <algorithm>
#include <cmath>

#include "vyrn_ui/events.h"
#include "vyrn_ui/scene.h"
#include "vyrn_ui/theme.h"
#include "vyrn_ui/widget/button.h"
#include "vyrn_ui/widget/text_input.h"

namespace vyrn_ui::widget {

using layout::Align;
using layout::Dimension;
using layout::Direction;

// ---- ContainerBase ----

void ContainerBase::append(WidgetPtr child) {
    // A null child is dropped, so the loops over the children need no test. Before the first
    // placement no structure change is reported, since there is no placed content yet that it
    // could alter.
    if (!child) return;
    children_.push_back(std::move(child));
    layout_dirty_ = true;
    dirty_ = true;
    if (laid_out_) structure_dirty_ = true;
}

void ContainerBase::sync(SyncContext& ctx) {
    for (auto& c : children_) c->sync(ctx);
}

bool ContainerBase::update() {
    bool any = false;
    // The call stands before the || so that one child reporting true does not keep the later ones
    // from updating.
    for (auto& c : children_) any = c->update() || any;
    return any;
}

void ContainerBase::handle_event(EventContext& ctx) {
    const Event& e = ctx.event;
    for (auto& c : children_) {
        if (ctx.handled) break;
        // A press or a wheel turn goes only to the child under the pointer; motion and
        // release go to every child so hover and pressed states can end.
        if ((e.kind == Event::Kind::PointerDown || e.kind == Event::Kind::Wheel) &&
            !c->get_rect().contains(e.position)) {
            continue;
        }
        c->handle_event(ctx);
    }
}

std::vector<const Widget*> ContainerBase::children() const {
    std::vector<const Widget*> out;
    out.reserve(children_.size());
    for (auto& c : children_) out.push_back(c.get());
    return out;
}

void ContainerBase::for_each_child(const std::function<void(Widget&)>& visit) {
    for (auto& c : children_) visit(*c);
}

std::vector<Widget*> ContainerBase::children_mut() {
    std::vector<Widget*> out;
    out.reserve(children_.size());
    for (auto& c : children_) out.push_back(c.get());
    return out;
}

bool ContainerBase::needs_commit() {
    for (auto& c : children_) {
        if (c->needs_commit()) return true;
    }
    return false;
}

void ContainerBase::on_commit() {
    for (auto& c : children_) c->on_commit();
}

bool ContainerBase::wants_pointer_capture() const {
    for (auto& c : children_) {
        if (c->wants_pointer_capture()) return true;
    }
    return false;
}

bool ContainerBase::take_structure_dirty() {
    bool own = structure_dirty_;
    structure_dirty_ = false;
    bool any = false;
    // Reading clears the flag, so the children are asked even when the answer is already known; a
    // skipped one would report its old change next time.
    for (auto& c : children_) any = c->take_structure_dirty() || any;
    return own || any;
}

void ContainerBase::mark_drawn() {
    dirty_ = false;
    for (auto& c : children_) c->mark_drawn();
}

void ContainerBase::draw_with_presence(DrawContext& ctx, const Presence& presence) {
    // draw_children() hands the damaged area down as the clip, so a container wholly outside it is
    // skipped together with its children.
    if (presence.clip && !rect_.intersects(*presence.clip)) return;
    Widget::draw_with_presence(ctx, presence);
}

layout::NodeId ContainerBase::build_node(LayoutPass& pass, const layout::Style& style) {
    std::vector<layout::NodeId> kids;
    kids.reserve(children_.size());
    // The children come first because new_node() takes their ids. A child that yields kNoNode is
    // left out of the parent's node.
    for (auto& c : children_) {
        auto id = pass.build_child(*c);
        if (id != layout::kNoNode) kids.push_back(id);
    }
    auto node = pass.tree().new_node(style, kids);
    pass.register_node(*this, node);
    return node;
}

void ContainerBase::place(const LayoutResults& results, Point origin, Point child_offset) {
    Rect r = results.rect_for(*this, origin);
    if (r != rect_) dirty_ = true;
    rect_ = r;
    // The offset shifts the children against the scroll: with a top of 50 and an offset of 100
    // they are placed from y = -50.
    Point inner{rect_.x0 - child_offset.x, rect_.y0 - child_offset.y};
    for (auto& c : children_) c->apply_layout(results, inner);
    layout_dirty_ = false;
    laid_out_ = true;
}

void ContainerBase::draw_children(DrawContext& ctx) {
    Presence p{ctx.damage};
    for (auto& c : children_) c->draw_with_presence(ctx, p);
}

namespace {

// Takes a member function pointer, so a virtual method runs the child's own override. It stops at
// the first true, which suits queries but not calls that have to reach the remaining children.
bool any_child(std::vector<WidgetPtr>& kids, bool (Widget::*op)()) {
    for (auto& c : kids) {
        if (((*c).*op)()) return true;
    }
    return false;
}

}  // namespace

// ---- Row ----

Row::Row() {
    style_.direction = Direction::Row;
    style_.align_items = Align::Center;
    style_.gap_column = 12.0;
}

Row& Row::push(WidgetPtr child) {
    append(std::move(child));
    return *this;
}
Row& Row::with_spacing(double gap) {
    style_.gap_column = gap;
    return *this;
}
// Replaces the whole style, including spacing and alignment set before, so with_spacing() and
// with_align() have to come after it. Only the direction is forced back, which keeps a row a row.
Row& Row::with_style(const layout::Style& style) {
    style_ = style;
    style_.direction = Direction::Row;
    return *this;
}
Row& Row::with_align(Align align) {
    style_.align_items = align;
    return *this;
}
Row& Row::with_justify(layout::Justify justify) {
    style_.justify_content = justify;
    return *this;
}

void Row::build_layout(LayoutPass& pass) { build_node(pass, style_); }
void Row::apply_layout(const LayoutResults& results, Point origin) { place(results, origin); }
void Row::draw(DrawContext& ctx) { draw_children(ctx); }
bool Row::needs_redraw() { return dirty_ || any_child(children_, &Widget::needs_redraw); }
void Row::collect_damage(std::vector<Rect>& damage) {
    if (dirty_) {
        damage.push_back(rect_);
        return;
    }
    for (auto& c : children_) c->collect_damage(damage);
}
void Row::release_scene_cache() {
    for (auto& c : children_) c->release_scene_cache();
}
bool Row::is_layout_dirty() {
    return layout_dirty_ || any_child(children_, &Widget::is_layout_dirty);
}

// ---- Column ----

Column::Column() {
    style_.direction = Direction::Column;
    style_.align_items = Align::Stretch;
}

Column& Column::push(WidgetPtr child) {
    append(std::move(child));
    return *this;
}
Column& Column::with_spacing(double gap) {
    style_.gap_row = gap;
    return *this;
}
Column& Column::with_padding(double padding) {
    style_.padding = layout::Edges::all(padding);
    return *this;
}
Column& Column::with_padding_axes(double horizontal, double vertical) {
    style_.padding = layout::Edges::axes(horizontal, vertical);
    return *this;
}
Column& Column::with_style(const layout::Style& style) {
    style_ = style;
    style_.direction = Direction::Column;
    return *this;
}
Column& Column::with_align(Align align) {
    style_.align_items = align;
    return *this;
}

void Column::build_layout(LayoutPass& pass) { build_node(pass, style_); }
void Column::apply_layout(const LayoutResults& results, Point origin) { place(results, origin); }
void Column::draw(DrawContext& ctx) { draw_children(ctx); }
bool Column::needs_redraw() { return dirty_ || any_child(children_, &Widget::needs_redraw); }
void Column::collect_damage(std::vector<Rect>& damage) {
    if (dirty_) {
        damage.push_back(rect_);
        return;
    }
    for (auto& c : children_) c->collect_damage(damage);
}
void Column::release_scene_cache() {
    for (auto& c : children_) c->release_scene_cache();
}
bool Column::is_layout_dirty() {
    return layout_dirty_ || any_child(children_, &Widget::is_layout_dirty);
}
bool Column::has_action_control_bindings() {
    for (auto& c : children_) {
        if (c->has_action_control_bindings()) return true;
    }
    return false;
}

// ---- Card ----

Card::Card(WidgetPtr child) {
    style_.direction = Direction::Column;
    style_.align_items = Align::Stretch;
    style_.padding = layout::Edges::axes(20.0, 16.0);
    style_.border = layout::Edges::all(1.0);
    append(std::move(child));
}

Card& Card::with_padding(double padding) {
    style_.padding = layout::Edges::all(padding);
    return *this;
}
// Unlike Row and Column this takes the caller's direction as well, and it replaces the default
// padding and border.
Card& Card::with_style(const layout::Style& style) {
    style_ = style;
    return *this;
}

void Card::build_layout(LayoutPass& pass) { build_node(pass, style_); }

// Stacks the children as a column does: the widest width and the sum of the heights. Children of
// 100 x 20 and 80 x 30 give 100 x 50 before padding and border are added.
Size Card::measure() const {
    Size inner;
    for (auto& c : children_) {
        Size s = c->measure();
        inner.width = std::max(inner.width, s.width);
        inner.height += s.height;
    }
    return {inner.width + style_.padding.horizontal() + style_.border.horizontal(),
            inner.height + style_.padding.vertical() + style_.border.vertical()};
}

void Card::apply_layout(const LayoutResults& results, Point origin) { place(results, origin); }

void Card::draw(DrawContext& ctx) {
    const auto& pal = ctx.theme.palette();
    double radius = ctx.theme.card_radius();
    if (!ctx.theme.is_dark()) ctx.scene.shadow(rect_, radius, 6.0, pal.shadow);
    ctx.scene.fill_rounded(rect_, radius, pal.surface);
    ctx.scene.stroke_rounded(rect_.inset(0.5), radius - 0.5, pal.edge, {1.0, true});
    draw_children(ctx);
}

// ---- Container ----

Container::Container(WidgetPtr child) {
    style_.direction = Direction::Column;
    style_.align_items = Align::Stretch;
    append(std::move(child));
}

Container& Container::with_style(const layout::Style& style) {
    style_ = style;
    return *this;
}
Container& Container::with_flags(bool first, bool second) {
    flag_a_ = first;
    flag_b_ = second;
    return *this;
}
Container& Container::with_background(Color color) {
    background_ = color;
    return *this;
}

void Container::build_layout(LayoutPass& pass) { build_node(pass, style_); }
void Container::apply_layout(const LayoutResults& results, Point origin) { place(results, origin); }
void Container::draw(DrawContext& ctx) {
    if (background_) ctx.scene.fill_rect(rect_, *background_);
    draw_children(ctx);
}

// ---- Form ----

Form& Form::with_submit(std::string button_id) {
    submit_ = std::move(button_id);
    return *this;
}
Form& Form::with_cancel(std::string button_id) {
    cancel_ = std::move(button_id);
    return *this;
}

namespace {
Widget* focused_below(Widget& w) {
    for (Widget* c : w.children_mut()) {
        if (c->is_focused()) return c;
        if (Widget* f = focused_below(*c)) return f;
    }
    return nullptr;
}

Button* button_below(Widget& w, const std::string& id) {
    for (Widget* c : w.children_mut()) {
        // Both type and id must match, so another kind of widget with the same id is passed over
        // and the search goes on below it.
        if (auto* b = dynamic_cast<Button*>(c); b && b->id() == id) return b;
        if (Button* b = button_below(*c, id)) return b;
    }
    return nullptr;
}
}  // namespace

// The focused widget is looked up before the children see the key, because their handling may move
// the focus. An event that arrives already handled finishes nothing. Shift does not prevent
// finishing; Ctrl, Alt and Super do.
void Form::handle_event(EventContext& ctx) {
    const Event& e = ctx.event;
    const bool finishing = e.kind == Event::Kind::KeyDown &&
                           (e.key == Key::Enter || e.key == Key::Escape) && !e.modifiers.ctrl &&
                           !e.modifiers.alt && !e.modifiers.super;
    Widget* focus = finishing ? focused_below(*this) : nullptr;
    const bool was_handled = ctx.handled;
    ContainerBase::handle_event(ctx);
    if (!focus || was_handled) return;
    if (e.key == Key::Enter) {
        // Only a text field's Enter finishes the form: on a button, a switch or a list, Enter
        // is that control's own.
        if (!submit_ || !dynamic_cast<TextInput*>(focus)) return;
        // The submit runs even if the text field has consumed Enter. With a missing or disabled
        // button the key is not consumed here.
        if (Button* b = button_below(*this, *submit_); b && b->press()) ctx.consume();
        return;
    }
    // Escape, unlike Enter, is left alone once a child has handled it. Otherwise it cancels from
    // whichever control has the focus, and the focus moves to the cancel button.
    if (ctx.handled || !cancel_) return;
    if (Button* b = button_below(*this, *cancel_); b && b->press()) {
        ctx.request_focus(b);
        ctx.consume();
    }
}

// ---- Scrollable ----

namespace {
constexpr double kBarWidth = 6.0;
constexpr double kBarMargin = 3.0;
constexpr double kLineStep = 48.0;
}  // namespace

Scrollable::Scrollable(WidgetPtr child) {
    style_.direction = Direction::Column;
    style_.align_items = Align::Stretch;
    style_.overflow_scroll_y = true;
    style_.flex_grow = 1.0;
    style_.flex_shrink = 1.0;
    // A flex item does not normally shrink below its content. A minimum of zero lets the area
    // become smaller than its child, which is what leaves something to scroll.
    style_.min_height = Dimension::points(0.0);
    append(std::move(child));
}

Scrollable& Scrollable::with_style(const layout::Style& style) {
    style_ = style;
    // Restores only the scrolling flag; grow, shrink and the minimum height now come from the
    // caller's style.
    style_.overflow_scroll_y = true;
    return *this;
}

Scrollable& Scrollable::with_id(std::string id) {
    id_ = std::move(id);
    return *this;
}

Scrollable& Scrollable::with_offset(double y) {
    // Before the first layout the content height is unknown, so only the lower bound is applied
    // here; apply_layout() enforces the upper one.
    if (laid_out_)
        scroll_to(y);
    else
        offset_ = std::max(0.0, y);
    return *this;
}

std::optional<AccessibilityNode> Scrollable::accessibility() const {
    AccessibilityNode node(AccessibilityRole::ScrollView, "");
    node.identifier = id_;
    node.focusable = is_focusable();
    node.focused = focused_;
    node.numeric_value = offset_;
    return node;
}

void Scrollable::sync(SyncContext& ctx) { ContainerBase::sync(ctx); }

bool Scrollable::update() {
    bool own = offset_changed_;
    offset_changed_ = false;
    return ContainerBase::update() || own;
}

// Changes only the wanted offset; the children keep their rects until apply_layout() runs, so the
// event code requests a layout after it. Returns false when the clamped value is within 0.01 of
// the current one, as at either end. std::clamp requires that max_offset() is not negative.
bool Scrollable::scroll_to(double y) {
    double clamped = std::clamp(y, 0.0, max_offset());
    if (std::abs(clamped - offset_) < 0.01) return false;
    offset_ = clamped;
    offset_changed_ = true;
    dirty_ = true;
    add_own_damage(rect_);
    return true;
}

// Serves moves made by hand. It ends the hold of keep_in_view() even when the offset does not
// change, so the content is not pulled back to a target the person scrolled away from.
bool Scrollable::person_scroll_to(double y) {
    keep_revealed_ = false;
    return scroll_to(y);
}

bool Scrollable::placement_stale() const {
    return laid_out_ && std::abs(offset_ - placed_offset_) >= 0.01;
}

void Scrollable::build_layout(LayoutPass& pass) { build_node(pass, style_); }

bool Scrollable::adjust_layout_style(LayoutPass&) { return false; }

void Scrollable::apply_layout(const LayoutResults& results, Point origin) {
    Rect r = results.rect_for(*this, origin);
    rect_ = r;
    content_height_ = 0.0;
    if (auto l = results.layout_of(*this)) content_height_ = l->content_height;
    for (auto& c : children_) {
        if (auto cl = results.layout_of(*c)) {
            content_height_ = std::max(content_height_, cl->y + cl->height);
        }
    }
    // The content may have shrunk: an offset of 300 with a new max_offset() of 120 becomes 120
    // before the children are placed.
    offset_ = std::clamp(offset_, 0.0, max_offset());
    place(results, origin, Point{0.0, offset_});
    placed_offset_ = offset_;
    // A folded area (no height) cannot show the target yet: the reveal waits until it opens.
    if (pending_reveal_ && rect_.height() > 0) {
        const Widget* t = pending_reveal_;
        pending_reveal_ = nullptr;
        // reveal_descendant() returns true for a target that was found, moved or not, so
        // placement_stale() decides whether a second placement is needed.
        if (reveal_descendant(t) && placement_stale()) {
            // Place again at the new offset right away, so this frame is already correct.
            place(results, origin, Point{0.0, offset_});
            placed_offset_ = offset_;
        }
    }
}

Rect Scrollable::thumb_rect() const {
    double view = rect_.height();
    if (content_height_ <= view || view <= 0) return {};
    // The thumb takes the visible share of the track: a view of 200 over content of 800 gives 200
    // * 200 / 800 = 50 and leaves 150 of travel, so half the maximum offset puts the top at 75.
    // Long content still gets a length of 32. The returned rect is then shortened by 3 at both
    // ends.
    double len = std::max(32.0, view * view / content_height_);
    double travel = view - len;
    double top = rect_.y0 + (max_offset() > 0 ? travel * offset_ / max_offset() : 0.0);
    double w = (hover_bar_ || dragging_) ? kBarWidth + 2 : kBarWidth;
    return {rect_.x1 - w - kBarMargin, top + kBarMargin, rect_.x1 - kBarMargin,
            top + len - kBarMargin};
}

Rect Scrollable::bar_strip() const {
    // Spans the widest thumb, 6 + 2, plus the margin of 3 and one spare pixel, which makes the
    // last 12 pixels of the area.
    return {rect_.x1 - kBarWidth - 2 - kBarMargin - 1, rect_.y0, rect_.x1, rect_.y1};
}

void Scrollable::add_own_damage(const Rect& r) {
    if (r.width() <= 0 || r.height() <= 0) return;
    own_damage_ = own_damage_ ? own_damage_->united(r) : r;
}

void Scrollable::take_paint_damage(const Theme&, std::vector<Rect>& out) {
    if (!own_damage_) return;
    out.push_back(*own_damage_);
    own_damage_.reset();
}

namespace {
bool focus_stop_inside(const Widget& w) {
    for (const Widget* c : w.children()) {
        if ((c->is_focusable() && c->is_enabled()) || focus_stop_inside(*c)) return true;
    }
    return false;
}
}  // namespace

// The area takes the keyboard focus only if there is something to scroll and no enabled, focusable
// widget lies inside it.
bool Scrollable::is_focusable() const { return max_offset() > 0.5 && !focus_stop_inside(*this); }

void Scrollable::set_focus(bool focused) {
    if (focused == focused_) return;
    focused_ = focused;
    add_own_damage(rect_);
}

void Scrollable::draw(DrawContext& ctx) {
    ctx.scene.save();
    ctx.scene.clip(rect_);
    // Works on a copy, so the caller's damage stays as it was. The children get the damage cut to
    // the visible area, which lets containers scrolled out of it skip their drawing; the thumb is
    // drawn after restore(), over the content.
    DrawContext inner = ctx;
    Rect visible = rect_;
    if (ctx.damage) {
        visible = Rect{std::max(rect_.x0, ctx.damage->x0), std::max(rect_.y0, ctx.damage->y0),
                       std::min(rect_.x1, ctx.damage->x1), std::min(rect_.y1, ctx.damage->y1)};
    }
    inner.damage = visible;
    draw_children(inner);
    ctx.scene.restore();
    Rect thumb = thumb_rect();
    if (thumb.width() > 0) {
        Color c = ctx.theme.palette().text.with_alpha(dragging_ ? 0.45 : hover_bar_ ? 0.35 : 0.22);
        ctx.scene.fill_rounded(thumb, thumb.width() / 2, c);
    }
    if (focused_ && ctx.focus_visible) {
        // Inside the area: a scroller usually fills its parent, which would clip a ring outside.
        double w = ctx.theme.focus_ring_width();
        ctx.scene.stroke_rounded(rect_.inset(w / 2 + 1), ctx.theme.control_radius(),
                                 ctx.theme.palette().focus_ring, {w, true});
    }
}

void Scrollable::draw_with_presence(DrawContext& ctx, const Presence& presence) {
    if (presence.clip && !rect_.intersects(*presence.clip)) return;
    draw(ctx);
}

void Scrollable::handle_event(EventContext& ctx) {
    const Event& e = ctx.event;
    bool inside = rect_.contains(e.position);
    Rect thumb = thumb_rect();
    switch (e.kind) {
        case Event::Kind::PointerDown:
            if (!inside) return;
            // The zone starts 4 left of the thumb and runs to the area's right edge, so the thin
            // bar is easier to hit. The next test in effect compares only the height, since its x
            // is taken from the thumb.
            if (e.button == 1 && thumb.width() > 0 && e.position.x >= thumb.x0 - 4) {
                if (thumb.contains({thumb.x0 + 1, e.position.y})) {
                    dragging_ = true;
                    drag_start_y_ = e.position.y;
                    drag_start_offset_ = offset_;
                    add_own_damage(bar_strip());
                } else {
                    // A press on the track pages towards the pointer.
                    double page = rect_.height() * 0.9;
                    // A page is 90 percent of the height, so 20 of 200 pixels stay in view as an
                    // overlap.
                    person_scroll_to(offset_ + (e.position.y < thumb.y0 ? -page : page));
                    ctx.request_layout();
                }
                ctx.consume();
                return;
            }
            break;
        case Event::Kind::PointerMove: {
            if (dragging_) {
                double view = rect_.height();
                double len = std::max(32.0, view * view / std::max(content_height_, 1.0));
                double travel = std::max(1.0, view - len);
                // Counts from the start of the drag instead of adding up steps, so clamping at an
                // end leaves no drift. With a travel of 150 and a max_offset() of 600, 15 pixels
                // of pointer move the content by 60. len must follow the formula in thumb_rect(),
                // or the thumb would slip from under the pointer.
                if (person_scroll_to(drag_start_offset_ +
                                     (e.position.y - drag_start_y_) * max_offset() / travel)) {
                    ctx.request_layout();
                }
                ctx.consume();
                return;
            }
            bool over = inside && thumb.width() > 0 && e.position.x >= thumb.x0 - 4;
            // The move is not consumed here, so the content still receives it and can update its
            // own hover state.
            if (over != hover_bar_) {
                hover_bar_ = over;
                dirty_ = true;
                add_own_damage(bar_strip());
                ctx.request_redraw();
            }
            break;
        }
        case Event::Kind::PointerUp:
            if (dragging_) {
                dragging_ = false;
                dirty_ = true;
                add_own_damage(bar_strip());
                ctx.consume();
                return;
            }
            break;
        default:
            break;
    }

    // The content first: an inner scroller or a control may take the event.
    if (e.kind != Event::Kind::Wheel || inside) ContainerBase::handle_event(ctx);
    if (ctx.handled) return;

    if (e.kind == Event::Kind::Wheel && inside) {
        // A wheel turn that moves nothing is not consumed, so at the end of an inner scroller the
        // outer one takes over.
        if (person_scroll_to(offset_ + e.wheel_dy)) {
            ctx.request_layout();
            ctx.consume();
        }
        return;
    }
    if (e.kind == Event::Kind::KeyDown && focused_) {
        double page = rect_.height() * 0.9;
        std::optional<double> target;
        switch (e.key) {
            case Key::Up:
                target = offset_ - kLineStep;
                break;
            case Key::Down:
                target = offset_ + kLineStep;
                break;
            case Key::PageUp:
                target = offset_ - page;
                break;
            case Key::PageDown:
                target = offset_ + page;
                break;
            case Key::Space:
                target = offset_ + (e.modifiers.shift ? -page : page);
                break;
            case Key::Home:
                target = 0.0;
                break;
            case Key::End:
                target = max_offset();
                break;
            default:
                break;
        }
        // scroll_to() limits the target, so the key cases need no bounds of their own. The key is
        // consumed even if nothing moves, as with End at the bottom.
        if (target) {
            person_scroll_to(*target);
            ctx.request_layout();
            ctx.consume();
        }
    }
}

bool Scrollable::reveal_descendant(const Widget* target) {
    bool inside = false;
    for (auto& c : children_) {
        // Children are asked before this area moves, so nested scrollers adjust from the inside
        // out.
        if (c.get() == target || c->reveal_descendant(target)) {
            inside = true;
            break;
        }
    }
    if (!inside) return false;
    keep_revealed_ = true;
    // Without a layout the rects say nothing yet, so the target is only noted for apply_layout()
    // and still counts as found.
    if (!laid_out_) {
        pending_reveal_ = target;
        return true;
    }
    scroll_to_show(target->get_rect());
    return true;
}

// Scrolls just far enough to show t with 12 to spare. In a view from 0 to 200 a target at 230 to
// 260 needs 260 - 188 = 72. A tall one at 50 to 400 would need 212 but is held to 50 - 0 - 12 =
// 38, which puts its top at 12.
bool Scrollable::scroll_to_show(Rect t) {
    constexpr double margin = 12.0;
    if (t.y0 < rect_.y0 + margin) return scroll_to(offset_ - (rect_.y0 + margin - t.y0));
    if (t.y1 > rect_.y1 - margin) {
        double need = t.y1 - (rect_.y1 - margin);
        // Never push the top of a tall target out of view.
        need = std::min(need, t.y0 - rect_.y0 - margin);
        if (need > 0) return scroll_to(offset_ + need);
    }
    return false;
}

namespace {

// Does not match w itself, which is why keep_in_view() compares the direct child first.
bool holds(Widget& w, const Widget* target) {
    for (Widget* c : w.children_mut())
        if (c == target || holds(*c, target)) return true;
    return false;
}

}  // namespace

bool Scrollable::keep_in_view(const Widget* target) {
    bool inside = false, moved = false;
    for (auto& c : children_) {
        if (c.get() == target) {
            inside = true;
            break;
        }
        if (holds(*c, target)) {
            inside = true;
            moved = c->keep_in_view(target);
            break;
        }
    }
    // Acts only while a reveal is in force, that is, until person_scroll_to() is called. Even when
    // this area stays put, moved passes on that a scroller further in has shifted.
    if (!inside || !keep_revealed_ || !laid_out_ || rect_.height() <= 0) return moved;
    // Only a control pushed out is moved back; one still in view stays where the person sees it.
    const Rect t = target->get_rect();
    if (t.y0 >= rect_.y0 && t.y1 <= rect_.y1) return moved;
    return scroll_to_show(t) || moved;
}

bool Scrollable::has_action_control_bindings() {
    for (auto& c : children_) {
        if (c->has_action_control_bindings()) return true;
    }
    return false;
}

bool Scrollable::wants_pointer_capture() const {
    // A thumb drag goes on when the pointer leaves the area, so capture is wanted for as long as
    // the thumb is held.
    return dragging_ || ContainerBase::wants_pointer_capture();
}

bool Scrollable::needs_animation_frame() { return Widget::needs_animation_frame(); }

std::optional<Deadline> Scrollable::next_wake_deadline() { return Widget::next_wake_deadline(); }

bool Scrollable::take_structure_dirty() { return ContainerBase::take_structure_dirty(); }

bool Scrollable::needs_redraw() { return dirty_ || any_child(children_, &Widget::needs_redraw); }

void Scrollable::collect_damage(std::vector<Rect>& damage) {
    if (dirty_) {
        damage.push_back(rect_);
        return;
    }
    std::vector<Rect> inner;
    for (auto& c : children_) c->collect_damage(inner);
    for (Rect r : inner) {
        // Children scrolled out of view add no damage, and partly visible ones only the part
        // inside the area.
        if (!r.intersects(rect_)) continue;
        damage.push_back({std::max(r.x0, rect_.x0), std::max(r.y0, rect_.y0),
                          std::min(r.x1, rect_.x1), std::min(r.y1, rect_.y1)});
    }
}

void Scrollable::mark_drawn() { ContainerBase::mark_drawn(); }

bool Scrollable::is_layout_dirty() {
    return layout_dirty_ || any_child(children_, &Widget::is_layout_dirty);
}

bool Scrollable::layout_needs_measure() {
    return layout_dirty_ || any_child(children_, &Widget::layout_needs_measure);
}

}  // namespace vyrn_ui::widget
