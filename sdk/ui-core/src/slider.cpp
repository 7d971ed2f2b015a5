/*
 * Shows a number as a knob on a horizontal rail and lets it be changed by pointer, keyboard or
 * accessibility action. These inputs meet in set_value_by_person, which fits the value to the
 * range and step, stores it, publishes it through shared_ and queues the bound action. Changes
 * from elsewhere arrive in sync, which uses the same fitting. Set the range before a plain value,
 * because a value is clamped to the range in force at that moment.
 */
#include "vyrn_ui/widget/slider.h"

#include <algorithm>
#include <cmath>

#include "vyrn_ui/scene.h"
#include "vyrn_ui/theme.h"

namespace vyrn_ui::widget {

namespace {
constexpr double kSliderHeight = 24.0;
constexpr double kKnob = 9.0;  // knob radius
constexpr double kTrack = 4.0;
}  // namespace

std::unique_ptr<Slider> Slider::new_(double value, std::string key) {
    auto s = std::make_unique<Slider>();
    s->value_ = s->normalise(value);
    if (!key.empty()) s->key_ = std::move(key);
    return s;
}

std::unique_ptr<Slider> Slider::from_state(LocalState<double> cell) {
    auto s = std::make_unique<Slider>();
    // The raw cell value is kept because the range may be set later; with_range fits it again from
    // here.
    s->shared_.last_cell = cell.get();
    s->value_ = s->normalise(s->shared_.last_cell);
    s->shared_.cell = std::move(cell);
    return s;
}

Slider& Slider::with_id(std::string id) {
    // The first non-empty id doubles as the key unless a key was given. It is copied before id is
    // moved from.
    if (!key_ && !id.empty()) key_ = id;
    id_ = std::move(id);
    return *this;
}
Slider& Slider::with_label(std::string label) {
    label_ = std::move(label);
    return *this;
}
Slider& Slider::with_range(double min, double max) {
    // An empty, reversed or non-finite range is ignored and the current one stays.
    if (std::isfinite(min) && std::isfinite(max) && max > min) {
        min_ = min;
        max_ = max;
        mark_paint_dirty();
    }
    // A value from a cell is fitted again from its raw form. A plain value has only its already
    // clamped form to start from.
    set_drawn(value_, normalise(shared_.cell ? shared_.last_cell : value_));
    return *this;
}
Slider& Slider::with_step(double step) {
    // Zero stands for a continuous slider, and unusable steps fall back to it.
    step_ = std::isfinite(step) && step > 0 ? step : 0.0;
    set_drawn(value_, normalise(value_));
    return *this;
}
Slider& Slider::with_value(double value) {
    set_drawn(value_, normalise(value));
    return *this;
}
Slider& Slider::with_width(double width) {
    width_ = width;
    return *this;
}
Slider& Slider::with_enabled(bool enabled) {
    set_enabled(enabled);
    return *this;
}
Slider& Slider::on_action(vyrn_actions::ActionBinding<double> binding) {
    // The address is read before the binding is moved into action_.
    binding_ = ActionBindingInfo{binding.resource_id(), binding.action()};
    action_ = std::move(binding);
    return *this;
}

// Steps count from min_, not from zero. With range 0 to 10 and step 4, 7 becomes 8, while 10
// rounds to 12 and needs the second clamp to come back to 10. NaN and infinities become min_.
double Slider::normalise(double v) const {
    if (!std::isfinite(v)) return min_;
    v = std::clamp(v, min_, max_);
    if (step_ > 0) v = std::clamp(min_ + std::round((v - min_) / step_) * step_, min_, max_);
    return v;
}

double Slider::key_step() const { return step_ > 0 ? step_ : (max_ - min_) / 100.0; }

// Returns true only if the stored value changed. A drag that stays within one step therefore
// publishes once and queues the action at most once.
bool Slider::set_value_by_person(double v) {
    if (!is_enabled()) return false;
    v = normalise(v);
    if (v == value_) return false;
    value_ = v;
    mark_paint_dirty();
    shared_.publish(value_, key_.has_value());
    if (action_) {
        if (auto inv = action_->invocation_for(value_)) queue_invocation(std::move(*inv));
    }
    return true;
}

void Slider::sync(SyncContext& ctx) {
    // Another party may have changed the cell or the document; the person's hand wins while
    // it is on the knob.
    auto shape = [this](double v) { return normalise(v); };
    if (shared_.exchange(ctx.document, key_, value_, dragging_, shape)) mark_paint_dirty();
}

void Slider::build_layout(LayoutPass& pass) {
    register_sized_node(pass, width_, 96.0, kSliderHeight);
}

// Inset by the knob's radius, so the knob stays inside the control at both ends: a control from 0
// to 200 has its track from 9 to 191.
Rect Slider::track_rect() const {
    double cy = (rect_.y0 + rect_.y1) / 2;
    return {rect_.x0 + kKnob, cy - kTrack / 2, rect_.x1 - kKnob, cy + kTrack / 2};
}

// The inverse of the knob position computed in draw. On a track from 9 to 191 with range 0 to 100,
// x = 100 gives f = 0.5 and the value 50. The minimum width of 1 avoids dividing by zero in a very
// narrow control, and the clamp covers a drag beyond the ends.
double Slider::value_at(double x) const {
    Rect t = track_rect();
    double w = std::max(1.0, t.width());
    double f = std::clamp((x - t.x0) / w, 0.0, 1.0);
    return min_ + f * (max_ - min_);
}

void Slider::draw(DrawContext& ctx) {
    const auto& pal = ctx.theme.palette();
    bool enabled = is_enabled();
    // A disabled slider is drawn into a group and faded as a whole; fading each shape separately
    // would let the rail show through the knob. The matching pop_alpha tests the same stored flag,
    // so the two stay paired.
    if (!enabled) {
        const double m = paint_margin(ctx.theme);
        ctx.scene.push_alpha(Rect{rect_.x0 - m, rect_.y0 - m, rect_.x1 + m, rect_.y1 + m});
    }
    Rect t = track_rect();
    double f = max_ > min_ ? (value_ - min_) / (max_ - min_) : 0.0;
    double kx = t.x0 + f * t.width();
    ctx.scene.fill_rounded(Rect{t.x0 - 2, t.y0, t.x1 + 2, t.y1}, kTrack / 2, pal.track);
    ctx.scene.fill_rounded(Rect{t.x0 - 2, t.y0, kx, t.y1}, kTrack / 2, pal.accent);
    Point c{kx, (t.y0 + t.y1) / 2};
    double r = kKnob - (dragging_ || pressed_ ? 0.0 : 0.5);
    ctx.scene.fill_circle({c.x, c.y + 0.75}, r + 0.5,
                          Color{0, 0, 0, ctx.theme.is_dark() ? 0.35 : 0.20});
    ctx.scene.fill_circle(c, r, pal.knob);
    // The knob's rim in the rail's colour keeps it apart from a card of its own colour.
    if (enabled && (hovered_ || dragging_))
        ctx.scene.stroke_circle(c, r - 0.75, pal.accent, {1.5, true});
    else
        ctx.scene.stroke_circle(c, r - 0.5, pal.track, {1.0, true});
    if (!enabled) ctx.scene.pop_alpha(0.45);
    // Drawn after the group is closed, so the ring is not faded. Its inner edge lies 2 outside the
    // knob whatever the ring's width.
    if (focused_ && ctx.focus_visible) {
        double w = ctx.theme.focus_ring_width();
        ctx.scene.stroke_circle(c, r + w / 2 + 2, pal.focus_ring, {w, true});
    }
}

void Slider::handle_event(EventContext& ctx) {
    const Event& e = ctx.event;
    bool inside = rect_.contains(e.position);
    switch (e.kind) {
        case Event::Kind::PointerMove:
            // A drag goes on while the pointer is outside the control, so inside is not tested
            // here.
            if (dragging_) {
                set_value_by_person(value_at(e.position.x));
                ctx.consume();
            } else {
                track_hover(ctx, inside);
            }
            return;
        case Event::Kind::PointerLeave:
            set_hovered(false);
            return;
        case Event::Kind::PointerDown:
            if (!inside || e.button != 1) return;
            // A disabled slider still takes focus and consumes the press, but starts no drag.
            ctx.request_focus(this);
            if (is_enabled()) {
                set_dragging(true);
                set_value_by_person(value_at(e.position.x));
            }
            ctx.consume();
            return;
        case Event::Kind::PointerUp:
            if (!dragging_) return;
            set_dragging(false);
            // The release position counts too, in case the pointer moved since the last move
            // event.
            set_value_by_person(value_at(e.position.x));
            ctx.consume();
            return;
        case Event::Kind::KeyDown: {
            if (!focused_ || e.modifiers.ctrl || e.modifiers.alt) return;
            // At least one step: with range 0 to 10 and step 4, a tenth is 1, which normalise
            // would round straight back.
            double page = step_ > 0 ? std::max(step_, (max_ - min_) / 10.0) : (max_ - min_) / 10.0;
            switch (e.key) {
                case Key::Left:
                case Key::Down:
                    set_value_by_person(value_ - key_step());
                    break;
                case Key::Right:
                case Key::Up:
                    set_value_by_person(value_ + key_step());
                    break;
                case Key::PageDown:
                    set_value_by_person(value_ - page);
                    break;
                case Key::PageUp:
                    set_value_by_person(value_ + page);
                    break;
                case Key::Home:
                    set_value_by_person(min_);
                    break;
                case Key::End:
                    set_value_by_person(max_);
                    break;
                default:
                    return;
            }
            // The listed keys are consumed even at a limit where the value cannot change.
            ctx.consume();
            return;
        }
        default:
            return;
    }
}

std::optional<AccessibilityNode> Slider::accessibility() const {
    AccessibilityNode n(AccessibilityRole::Slider, label_);
    fill_accessibility(n);
    n.numeric_value = value_;
    // The share of the range, not the value: 30 in a range of 20 to 40 reads "50%". The value
    // itself goes into numeric_value.
    double pct = max_ > min_ ? (value_ - min_) / (max_ - min_) * 100.0 : 0.0;
    n.value = std::to_string(static_cast<int>(std::lround(pct))) + "%";
    return n;
}

bool Slider::perform_action(AccessibilityAction action) {
    switch (action) {
        case AccessibilityAction::Increment:
            // An enabled slider already at its limit still reports the action as handled.
            return set_value_by_person(value_ + key_step()) || is_enabled();
        case AccessibilityAction::Decrement:
            return set_value_by_person(value_ - key_step()) || is_enabled();
        case AccessibilityAction::Default:
            return is_enabled();
        default:
            return false;
    }
}

std::optional<std::string> Slider::permission_scope() const { return bound_address(); }

// Keeps a rebuild from moving the knob under the hand or dropping an unwritten value; otherwise
// the new slider's own value stands. old must be a Slider, since the cast is unchecked.
void Slider::adopt_live_state(ControlBase& old) {
    ControlBase::adopt_live_state(old);
    auto& o = static_cast<Slider&>(old);
    // A knob under the hand, or a value not yet written, stays as the person left it.
    if (o.dragging_ || o.shared_.doc_dirty) {
        set_drawn(value_, o.value_);
        // The flag travels with the value, so it still counts as unwritten in the new slider.
        shared_.doc_dirty = shared_.doc_dirty || o.shared_.doc_dirty;
    }
    set_dragging(o.dragging_);
}

}  // namespace vyrn_ui::widget
