/*
 * An on/off switch whose value can be shared through a state cell or a document key. A person's
 * change goes through activate(), which flips the value, then publishes it and queues the bound
 * action. Changes from elsewhere arrive in sync(), which only asks for a repaint. Drawing takes
 * its colours from the theme palette.
 */
#include "vyrn_ui/widget/toggle.h"

#include "vyrn_ui/scene.h"
#include "vyrn_ui/theme.h"

namespace vyrn_ui::widget {

namespace {
constexpr double kToggleWidth = 44.0;
constexpr double kToggleHeight = 24.0;
}  // namespace

std::unique_ptr<Toggle> Toggle::new_(std::string label, std::string key) {
    auto t = std::make_unique<Toggle>();
    t->label_ = std::move(label);
    // An empty key leaves key_ unset, so with_id() can still supply one.
    if (!key.empty()) t->key_ = std::move(key);
    return t;
}

std::unique_ptr<Toggle> Toggle::from_state(LocalState<bool> cell) {
    auto t = std::make_unique<Toggle>();
    // The value has to be read before the cell is moved into shared_ below.
    t->on_ = cell.get();
    t->shared_.last_cell = t->on_;
    t->shared_.cell = std::move(cell);
    return t;
}

Toggle& Toggle::with_id(std::string id) {
    // A toggle without a document key of its own keeps its value under its id.
    if (!key_ && !id.empty()) key_ = id;
    id_ = std::move(id);
    return *this;
}
Toggle& Toggle::with_label(std::string label) {
    label_ = std::move(label);
    return *this;
}
Toggle& Toggle::with_value(bool on) {
    set_drawn(on_, on);
    return *this;
}
Toggle& Toggle::with_enabled(bool enabled) {
    set_enabled(enabled);
    return *this;
}
Toggle& Toggle::on_action(vyrn_actions::ActionBinding<bool> binding) {
    // Read from the binding before the next line moves it away.
    binding_ = ActionBindingInfo{binding.resource_id(), binding.action()};
    action_ = std::move(binding);
    return *this;
}

bool Toggle::activate() {
    if (!is_enabled()) return false;
    // Flipped before changed_by_person(), which publishes on_ and builds the invocation from the
    // new value.
    on_ = !on_;
    mark_paint_dirty();
    changed_by_person();
    return true;
}

void Toggle::changed_by_person() {
    shared_.publish(on_, key_.has_value());
    if (action_) {
        // The binding may give no invocation for this value, in which case nothing is queued.
        if (auto inv = action_->invocation_for(on_)) queue_invocation(std::move(*inv));
    }
}

void Toggle::sync(SyncContext& ctx) {
    // Another party may have changed the cell or the document.
    if (shared_.exchange(ctx.document, key_, on_, false, std::identity{})) mark_paint_dirty();
}

void Toggle::build_layout(LayoutPass& pass) {
    layout::Style s;
    s.width = layout::Dimension::points(kToggleWidth);
    s.height = layout::Dimension::points(kToggleHeight);
    // Keeps the full 44 by 24 size in a crowded row. The label takes no room here; it is passed on
    // in accessibility().
    s.flex_shrink = 0.0;
    pass.register_node(*this, pass.tree().new_leaf(s));
}

void Toggle::draw(DrawContext& ctx) {
    const auto& pal = ctx.theme.palette();
    Rect r = ctx.scene.snap(rect_);
    double radius = r.height() / 2;
    // Read once, so that push_alpha and pop_alpha below stay paired.
    bool enabled = is_enabled();
    if (!enabled) {
        const double m = paint_margin(ctx.theme);
        ctx.scene.push_alpha(Rect{rect_.x0 - m, rect_.y0 - m, rect_.x1 + m, rect_.y1 + m});
    }
    // Hover and press leave the colours alone, which are measured to stand apart, and grow
    // the knob instead.
    Color track = on_ ? pal.accent : pal.track;
    ctx.scene.fill_rounded(r, radius, track);
    // At a height of 24 the radius is 12, so the knob is 9.5 at rest, 10.25 hovered and 11
    // pressed. Pressed wins over hovered, and a disabled toggle stays at rest size.
    double knob_r = radius - 2.5 + (enabled && pressed_ ? 1.5 : enabled && hovered_ ? 0.75 : 0.0);
    double cx = on_ ? r.x1 - radius : r.x0 + radius;
    Point centre{cx, (r.y0 + r.y1) / 2};
    ctx.scene.fill_circle({centre.x, centre.y + 0.75}, knob_r + 0.5, Color{0, 0, 0, 0.18});
    Color knob = on_ ? pal.knob_on : pal.knob;
    ctx.scene.fill_circle(centre, knob_r, knob);
    if (!enabled) ctx.scene.pop_alpha(0.5);
    // Drawn after the alpha group is closed, so the ring is not faded with a disabled toggle.
    if (focused_) draw_focus_ring(ctx, r, radius);
}

void Toggle::handle_event(EventContext& ctx) { handle_activation_event(ctx, {}); }

std::optional<AccessibilityNode> Toggle::accessibility() const {
    AccessibilityNode n(AccessibilityRole::Toggle, label_);
    fill_accessibility(n);
    n.checked = on_;
    n.value = on_ ? "on" : "off";
    return n;
}

// Takes the same path as a person's activation, so a disabled toggle refuses it and returns false.
bool Toggle::perform_action(AccessibilityAction action) {
    if (action != AccessibilityAction::Default) return false;
    return activate();
}

std::optional<std::string> Toggle::permission_scope() const { return bound_address(); }

void Toggle::adopt_live_state(ControlBase& old) {
    ControlBase::adopt_live_state(old);
    // The cast is unchecked: old must be a Toggle.
    auto& o = static_cast<Toggle&>(old);
    // The old widget holds a change still marked for the document. Its value and the mark are
    // carried over so that replacing the widget does not lose it; otherwise the new widget's own
    // value stands.
    if (o.shared_.doc_dirty) {
        set_drawn(on_, o.on_);
        shared_.doc_dirty = true;
    }
}

}  // namespace vyrn_ui::widget
