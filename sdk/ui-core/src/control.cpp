/*
 * Holds the behaviour that controls share: pointer and key events become activation, and a change
 * made by the person waits as one pending invocation until the host takes it. When a widget tree
 * is rebuilt, carry_live_state matches old and new controls by id and moves focus, hover, press
 * and the pending invocation across. A control bound to an action also reports that action's
 * address and availability to accessibility and to the host. The control_doc functions at the end
 * read and write control values at the root of a CRDT document, skipping writes that change
 * nothing.
 */
#include "vyrn_ui/widget/control.h"

#include <algorithm>
#include <iterator>
#include <typeinfo>
#include <unordered_map>

#include "vyrn_actions/resource.h"
#include "vyrn_ui/scene.h"
#include "vyrn_ui/theme.h"

namespace vyrn_ui::widget {

// Availability counts only for a control with a binding. An unbound control with available_ false
// is still enabled, while a bound one is not.
bool ControlBase::is_enabled() const {
    if (!enabled_) return false;
    if (!binding_) return true;
    return available_;
}

void ControlBase::set_enabled(bool enabled) { set_drawn(enabled_, enabled); }

void ControlBase::set_action_available(bool available) { set_drawn(available_, available); }

void ControlBase::apply_layout(const LayoutResults& results, Point origin) {
    set_drawn(rect_, results.rect_for(*this, origin));
}

// Has to cover the focus ring, which reaches its width plus 1 beyond the rectangle. With a ring
// width of 2 the ring ends 3 outside and the margin is 5. A wider ring in draw_focus_ring needs a
// larger margin here.
double ControlBase::paint_margin(const Theme& theme) { return theme.focus_ring_width() + 3.0; }

// Reading the damage clears the flag, so a second call without a change in between adds nothing.
void ControlBase::take_paint_damage(const Theme& theme, std::vector<Rect>& out) {
    if (!paint_dirty_) return;
    paint_dirty_ = false;
    out.push_back(rect_.inset(-paint_margin(theme)));
    add_paint_damage(theme, out);
}

void ControlBase::track_hover(EventContext& ctx, bool inside) {
    if (inside == hovered_) return;
    set_hovered(inside);
    ctx.request_redraw();
}

// With on_press the control acts on the press itself; otherwise the press only arms it and the
// release acts. Events that are not consumed here stay open to other handlers.
void ControlBase::handle_activation_event(EventContext& ctx, ActivationStyle style) {
    const Event& e = ctx.event;
    bool inside = rect_.contains(e.position);
    switch (e.kind) {
        case Event::Kind::PointerMove:
            track_hover(ctx, inside);
            return;
        case Event::Kind::PointerLeave:
            set_hovered(false);
            set_pressed(false);
            return;
        case Event::Kind::PointerDown:
            if (!inside || e.button != 1) return;
            ctx.request_focus(this);
            if (style.on_press) {
                // The flag is set at once, ahead of on_activated, in addition to the focus request
                // made through the context.
                set_focused_flag(true);
                on_activated();
            } else if (is_enabled()) {
                set_pressed(true);
            }
            ctx.consume();
            return;
        case Event::Kind::PointerUp:
            // Only a press that began on this control while it was enabled gets past this line.
            // Releasing outside clears the press without activating, so the person can drag off to
            // cancel.
            if (!pressed_) return;
            set_pressed(false);
            if (inside) on_activated();
            ctx.consume();
            return;
        case Event::Kind::KeyDown: {
            if (!focused_) return;
            // With bare_keys_only any modifier blocks the key; otherwise only Ctrl or Alt does. A
            // blocked key is not consumed.
            bool blocked =
                style.bare_keys_only ? e.modifiers.any() : (e.modifiers.ctrl || e.modifiers.alt);
            if (!blocked && (e.key == Key::Space || e.key == Key::Enter)) {
                on_activated();
                ctx.consume();
            }
            return;
        }
        default:
            return;
    }
}

// An invocation already queued on the new control wins over the old one. The old slot is reset
// explicitly because moving from an optional leaves it engaged, and the same change could then be
// taken twice.
void ControlBase::adopt_live_state(ControlBase& old) {
    set_focused_flag(old.focused_);
    set_hovered(old.hovered_);
    set_pressed(old.pressed_);
    if (!pending_invocation_) pending_invocation_ = std::move(old.pending_invocation_);
    old.pending_invocation_.reset();
}

namespace {
// The controls of a tree in display order, each with its id.
void collect_controls(Widget& w, std::vector<std::pair<std::string, ControlBase*>>& out) {
    // A control without an id is left out, since nothing could match it between two trees. Its
    // children are still visited, after their parent.
    if (auto* c = dynamic_cast<ControlBase*>(&w)) {
        if (auto id = c->widget_id()) out.emplace_back(std::move(*id), c);
    }
    for (Widget* child : w.children_mut()) collect_controls(*child, out);
}
}  // namespace

// Both trees must be alive during the call, as the lists hold plain pointers into them. State is
// carried over first; only if no control kept the focus is a neighbour of the old focused control
// looked for.
void carry_live_state(Widget& from, Widget& to) {
    std::vector<std::pair<std::string, ControlBase*>> before, after;
    collect_controls(from, before);
    collect_controls(to, after);
    // The first control of an id in the old tree is the one the new control of that id takes
    // over from, as the focus search of the driver finds the first.
    std::unordered_map<std::string_view, ControlBase*> old;
    // The map keys are views of the strings in before, so that list must not change from here on.
    // emplace ignores an id already present, which keeps the first.
    for (auto& [id, c] : before) old.emplace(id, c);
    std::unordered_map<std::string_view, ControlBase*> next;
    // Only a tree the person works in may hand the focus to a control that appears in its
    // place: one rebuilt while the focus is elsewhere (a pane filling in as it opens) takes none.
    const bool had_focus = std::any_of(before.begin(), before.end(),
                                       [](const auto& e) { return e.second->is_focused(); });
    bool focus_kept = false;
    for (auto& [id, c] : after) {
        next.emplace(id, c);
        auto it = old.find(id);
        // The same id on a different control class counts as a new control, because its press or
        // pending value may mean nothing there.
        if (it != old.end() && typeid(*it->second) == typeid(*c)) {
            c->adopt_live_state(*it->second);
            focus_kept = focus_kept || c->is_focused();
        } else {
            c->appeared_ = had_focus;
        }
    }
    if (focus_kept) return;
    // No focus in the old tree means none is handed out in the new one.
    auto focused = std::find_if(before.begin(), before.end(),
                                [](const auto& e) { return e.second->is_focused(); });
    if (focused == before.end()) return;
    // The nearest survivor that can take the focus: before the lost control first (the button
    // that opened what closed, the row above the one removed), then after it.
    auto takes = [&](const std::pair<std::string, ControlBase*>& e) -> ControlBase* {
        auto it = next.find(e.first);
        if (it == next.end()) return nullptr;
        ControlBase* c = it->second;
        // Uses the plain enabled flag, so a control whose action is unavailable at the moment is
        // not ruled out by that.
        return c->is_focusable() && c->enabled_flag() ? c : nullptr;
    };
    // A reverse iterator made from focused refers to the element before it. With a, b, c, d and
    // the focus on a lost c, the order tried is b, a, then d.
    for (auto it = std::make_reverse_iterator(focused); it != before.rend(); ++it) {
        if (ControlBase* c = takes(*it)) return c->set_focus(true);
    }
    for (auto it = std::next(focused); it != before.end(); ++it) {
        if (ControlBase* c = takes(*it)) return c->set_focus(true);
    }
}

// Hands the value over once: the reset makes the next call return nothing until a new invocation
// is queued.
std::optional<vyrn_actions::ControlInvocation> ControlBase::take_control_invocation() {
    auto out = std::move(pending_invocation_);
    pending_invocation_.reset();
    return out;
}

std::vector<ControlActionBinding> ControlBase::control_action_bindings() {
    if (!binding_) return {};
    ControlActionBinding b;
    b.widget_id = widget_id().value_or("");
    b.resource_id = binding_->resource_id;
    b.action = binding_->action;
    b.bound = true;
    b.available = available_;
    return {b};
}

// With no binding or an empty query, the last known availability stays as it is.
void ControlBase::refresh_control_action_availability(const AvailabilityQuery& query) {
    if (binding_ && query) set_action_available(query(binding_->resource_id, binding_->action));
}

std::optional<std::string> ControlBase::bound_address() const {
    if (!binding_) return std::nullopt;
    return vyrn_actions::ActionAddress{binding_->resource_id, binding_->action}.encode();
}

// A control is reported as disabled both when it was switched off and when its bound action is
// unavailable.
void ControlBase::fill_accessibility(AccessibilityNode& node) const {
    if (auto id = widget_id()) node.identifier = *id;
    if (auto address = bound_address()) node.with_action(*address);
    node.focused = focused_;
    node.focusable = is_focusable();
    node.disabled = !is_enabled();
}

// The environment is stored in every case. Hover and press are dropped only if the caller asks for
// it and the lowest bit of the first entry is set.
void ControlBase::store_environment(const InteractionEnvironment& env, bool clears_pointer) {
    env_ = env;
    if (clears_pointer && (env[0] & 1u)) {
        set_hovered(false);
        set_pressed(false);
    }
}

void ControlBase::queue_invocation(std::optional<vyrn_actions::ControlInvocation> inv) {
    // Only the newest value matters to the host; an older one not yet taken is replaced.
    if (inv) pending_invocation_ = std::move(inv);
}

// The stroke path runs through the middle of the ring. With a width of 2 and a radius of 6, the
// ring's outer edge lies 3 outside r and its path 2 outside, so the path radius is 6 + 1 + 1 = 8
// and the corners stay concentric.
void ControlBase::draw_focus_ring(DrawContext& ctx, const Rect& r, double radius) const {
    if (!ctx.focus_visible) return;
    double w = ctx.theme.focus_ring_width();
    Rect ring{r.x0 - w - 1, r.y0 - w - 1, r.x1 + w + 1, r.y1 + w + 1};
    ctx.scene.stroke_rounded(ring.inset(w / 2), radius + w / 2 + 1, ctx.theme.palette().focus_ring,
                             {w, true});
}

// The overlay colour is made opaque and its alpha becomes the mixing weight, so the overlay is
// blended into the base here. Pressed takes precedence over hovered.
Color control_fill(const Theme& theme, bool hovered, bool pressed) {
    const auto& p = theme.palette();
    Color base = p.surface_sunken;
    if (pressed) return base.mix(p.pressed.with_alpha(1.0), p.pressed.a);
    if (hovered) return base.mix(p.hover.with_alpha(1.0), p.hover.a);
    return base;
}

// A width of zero or less asks for a control that fills its container, never narrower than
// fill_min_width.
void ControlBase::register_sized_node(LayoutPass& pass, double width, double fill_min_width,
                                      double height) {
    layout::Style s;
    if (width > 0) {
        // At least its width, and the whole width of a container that stretches it.
        s.min_width = layout::Dimension::points(width);
        s.flex_shrink = 0.0;
    } else {
        s.width = layout::Dimension::percent(1.0);
        s.flex_grow = 1.0;
        s.min_width = layout::Dimension::points(fill_min_width);
    }
    s.height = layout::Dimension::points(height);
    pass.register_node(*this, pass.tree().new_leaf(s));
}

namespace control_doc {

namespace {
// A failed read and a missing key both come back as nullopt, so callers cannot tell them apart.
std::optional<crdt::Value> read(const crdt::Document& doc, std::string_view key) {
    auto v = doc.get(crdt::ROOT, key);
    if (!v || !*v) return std::nullopt;
    return **v;
}
// The stored type must match exactly and nothing is converted: a string "1" is not read as a
// number.
template <class T>
std::optional<T> scalar(const crdt::Document& doc, std::string_view key) {
    auto v = read(doc, key);
    if (!v) return std::nullopt;
    const auto* s = std::get_if<crdt::ScalarValue>(&*v);
    if (!s) return std::nullopt;
    const auto* t = std::get_if<T>(s);
    if (!t) return std::nullopt;
    return *t;
}
}  // namespace

std::optional<bool> read_bool(const crdt::Document& doc, std::string_view key) {
    return scalar<bool>(doc, key);
}
std::optional<double> read_f64(const crdt::Document& doc, std::string_view key) {
    return scalar<double>(doc, key);
}
std::optional<std::string> read_string(const crdt::Document& doc, std::string_view key) {
    return scalar<std::string>(doc, key);
}

// Accepts both a plain string and a Text object, so a value is readable whichever form it was
// stored in. Any other type gives nullopt.
std::optional<std::string> read_text(const crdt::Document& doc, std::string_view key) {
    auto v = read(doc, key);
    if (!v) return std::nullopt;
    if (const auto* s = std::get_if<crdt::ScalarValue>(&*v)) {
        if (const auto* t = std::get_if<std::string>(s)) return *t;
        return std::nullopt;
    }
    const auto& obj = std::get<crdt::ObjectRef>(*v);
    if (obj.type != crdt::ObjType::Text) return std::nullopt;
    auto t = doc.text(obj.id);
    if (!t) return std::nullopt;
    return *t;
}

// A missing key compares unequal to every value, so the first write of false is still stored.
// Skipping equal values avoids needless changes in the document.
void write_bool(crdt::Document& doc, std::string_view key, bool value) {
    if (read_bool(doc, key) == value) return;
    (void)doc.put(crdt::ROOT, key, value);
}

void write_f64(crdt::Document& doc, std::string_view key, double value) {
    if (read_f64(doc, key) == value) return;
    (void)doc.put(crdt::ROOT, key, value);
}

void write_string(crdt::Document& doc, std::string_view key, const std::string& value) {
    if (read_string(doc, key) == value) return;
    (void)doc.put(crdt::ROOT, key, value);
}

// Edits an existing Text object with one splice over the part that differs, so the unchanged text
// keeps its identity for merging. From "hello world" to "hello brave world" the prefix is 6 and
// the suffix 5, so nothing is deleted and "brave " is inserted at 6.
void write_text(crdt::Document& doc, std::string_view key, const std::string& value) {
    auto v = read(doc, key);
    if (v) {
        if (const auto* obj = std::get_if<crdt::ObjectRef>(&*v);
            obj && obj->type == crdt::ObjType::Text) {
            auto current = doc.text(obj->id);
            // If the Text object cannot be read, it is left alone instead of being replaced by a
            // plain string.
            if (!current) return;
            const std::string& old = *current;
            if (old == value) return;
            size_t prefix = 0;
            while (prefix < old.size() && prefix < value.size() && old[prefix] == value[prefix])
                ++prefix;
            // Keep splices on character boundaries.
            while (prefix > 0 && (static_cast<unsigned char>(old[prefix]) & 0xC0) == 0x80) --prefix;
            size_t suffix = 0;
            // The limits keep the suffix from overlapping the prefix. From "aa" to "aaa" the
            // prefix takes 2, the suffix gets 0, and one "a" is inserted at 2.
            while (suffix < old.size() - prefix && suffix < value.size() - prefix &&
                   old[old.size() - 1 - suffix] == value[value.size() - 1 - suffix]) {
                ++suffix;
            }
            // Two characters can share their last byte: C3 A9 and C4 A9 match in A9, giving a
            // suffix of 1 that starts inside a character. Stepping back to 0 replaces the whole
            // character.
            while (suffix > 0 &&
                   (static_cast<unsigned char>(old[old.size() - suffix]) & 0xC0) == 0x80)
                --suffix;
            (void)doc.splice_text(
                obj->id, prefix, old.size() - prefix - suffix,
                std::string_view(value).substr(prefix, value.size() - prefix - suffix));
            return;
        }
    }
    // Reached when the key is missing or holds something other than a Text object; the value is
    // then stored as a plain string, and no Text object is created.
    write_string(doc, key, value);
}

}  // namespace control_doc

}  // namespace vyrn_ui::widget
