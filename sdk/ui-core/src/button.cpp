/*
 * Draws a push button and runs what a press sets off. Accessibility actions and resource
 * operations both end in press(), which checks the enabled state, runs the callbacks and queues
 * the bound action. A trigger key is only flagged there; the document is written later, in sync().
 * build_layout() and draw() measure the label separately with the same padding and icon width, so
 * a change in one has to be made in the other. A button made by for_control() also carries a
 * resource; without one, resource operations are declined.
 */
#include "vyrn_ui/widget/button.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "vyrn_ui/icons.h"
#include "vyrn_ui/scene.h"
#include "vyrn_ui/theme.h"
#include "vyrn_ui/widget/text_styles.h"

namespace vyrn_ui::widget {

namespace {
constexpr double kPadX = 16.0;
constexpr double kHeight = 32.0;

// Prints the message and ends the process. for_control() calls it for results that should not
// occur, so the code after its checks can rely on a payload and a binding.
[[noreturn]] void impossible(const char* message) {
    std::fprintf(stderr, "%s\n", message);
    std::abort();
}
}  // namespace

Button::Button(std::string id, std::string label) : id_(std::move(id)), label_(std::move(label)) {}

std::unique_ptr<Button> Button::new_(std::string id, std::string label,
                                     std::optional<std::string> trigger_key) {
    auto b = std::make_unique<Button>(std::move(id), std::move(label));
    if (trigger_key && !trigger_key->empty()) b->trigger_key_ = std::move(trigger_key);
    return b;
}

// Builds the resource, its "invoke" action and the binding from the button's id and label. The
// order matters: unit_for() reads the resource while it is still intact, and only afterwards is it
// moved into the button.
std::unique_ptr<Button> Button::for_control(std::unique_ptr<Button> button, InvokeHandler handler) {
    std::string resource_id = std::string(kControlResourcePrefix) + button->id_;
    // Writing a text as a JSON string cannot fail; an empty payload would mean it did.
    vyrn_actions::EncodedAction payload =
        vyrn_actions::encode_text_action(std::string(kControlInvokeType), button->id_);
    if (payload.payload.empty()) impossible("a control id is always JSON serializable");
    auto spec = vyrn_actions::ActionSpec::with_fixed("invoke", button->label_, false, true,
                                                     std::move(payload));
    auto resource = vyrn_actions::Resource::new_(resource_id, "vyrn.control", button->label_)
                        .with_action(std::move(spec));
    auto binding = vyrn_actions::UnitBinding::unit_for(resource, "invoke");
    if (!binding) impossible("the synthesized invoke action is nullary");
    button->on_action(std::move(*binding));
    button->resource_ = std::move(resource);
    button->handler_ = std::move(handler);
    return button;
}

Button& Button::on_action(vyrn_actions::UnitBinding binding) {
    binding_ = ActionBindingInfo{binding.resource_id(), binding.action()};
    action_ = std::move(binding);
    mark_paint_dirty();
    return *this;
}
Button& Button::with_accessible_name(std::string name) {
    accessible_name_ = std::move(name);
    return *this;
}
Button& Button::with_tooltip(std::string tooltip) {
    tooltip_ = std::move(tooltip);
    return *this;
}
Button& Button::with_variant(uint8_t code) {
    set_drawn(variant_, code);
    return *this;
}
Button& Button::with_fixed_size(double width, double height) {
    fixed_ = Size{width, height};
    layout_dirty_ = true;
    return *this;
}
Button& Button::with_enabled(bool enabled) {
    set_enabled(enabled);
    return *this;
}
Button& Button::with_on_press(std::function<void()> fn) {
    on_press_ = std::move(fn);
    return *this;
}
Button& Button::with_icon(std::string icon_name) {
    icon_ = std::move(icon_name);
    mark_paint_dirty();
    layout_dirty_ = true;
    return *this;
}

void Button::set_label(std::string label) {
    if (label == label_) return;
    label_ = std::move(label);
    mark_size_changed();
    label_redraw_ = true;
    layout_dirty_ = true;
}

// Returns false and does nothing while disabled. Otherwise the trigger flag, handler_, on_press_
// and the bound action follow in that order, so the callbacks have run before the invocation is
// queued. Form::handle_event() uses the result to decide whether to consume the key.
bool Button::press() {
    if (!is_enabled()) return false;
    if (trigger_key_) trigger_pending_ = true;
    if (handler_) handler_();
    if (on_press_) on_press_();
    if (action_) {
        if (auto inv = action_->invocation_for(vyrn_actions::Unit{}))
            queue_invocation(std::move(*inv));
    }
    mark_paint_dirty();
    return true;
}

void Button::sync(SyncContext& ctx) {
    // Several presses between two syncs collapse into one write of true. The flag is lowered even
    // without a document, so such a press is not kept for a later sync.
    if (trigger_pending_ && ctx.document && trigger_key_) {
        (void)ctx.document->put(crdt::ROOT, *trigger_key_, true);
    }
    trigger_pending_ = false;
}

TextStyle Button::label_style() const { return text_styles::button_label(); }

void Button::build_layout(LayoutPass& pass) {
    auto m = pass.text().measure(label_, label_style());
    double icon_w = icon_ ? 22.0 : 0.0;
    // Rounding up keeps a fraction of a pixel from cutting the label: a text 40.2 wide gives 41 +
    // 32 = 73, or 95 with an icon. The 22 is the 16 wide icon of draw() plus a gap of 6.
    measured_ = {std::ceil(m.size.width) + 2 * kPadX + icon_w, kHeight};
    if (fixed_) measured_ = *fixed_;
    layout::Style s;
    s.width = layout::Dimension::points(measured_.width);
    s.height = layout::Dimension::points(measured_.height);
    s.flex_shrink = 0.0;
    pass.register_node(*this, pass.tree().new_leaf(s));
}

void Button::apply_layout(const LayoutResults& results, Point origin) {
    ControlBase::apply_layout(results, origin);
    layout_dirty_ = false;
}

void Button::draw(DrawContext& ctx) {
    const auto& pal = ctx.theme.palette();
    Rect r = ctx.scene.snap(rect_);
    double radius = ctx.theme.control_radius();
    bool enabled = is_enabled();
    if (!enabled) {
        // Opens a group that pop_alpha() closes at 45 percent. The local enabled decides both
        // calls, which keeps them paired; the margin takes in what is painted outside the rect,
        // such as the shadow.
        const double m = paint_margin(ctx.theme);
        ctx.scene.push_alpha(Rect{rect_.x0 - m, rect_.y0 - m, rect_.x1 + m, rect_.y1 + m});
    }
    Color fill = pal.surface_raised;
    Color text = pal.text;
    bool outline = true;
    switch (static_cast<ButtonVariant>(variant_)) {
        case ButtonVariant::Primary:
            fill = pal.accent;
            text = pal.accent_text;
            outline = false;
            break;
        case ButtonVariant::Destructive:
            fill = pal.destructive;
            text = pal.destructive_text;
            outline = false;
            break;
        case ButtonVariant::Plain:
            fill = Color{0, 0, 0, 0};
            text = pal.accent;
            outline = false;
            break;
        default:
            break;
    }
    bool solid = variant_ == 1 || variant_ == 2;
    // Hover and press shade a solid fill away from its label, so the label only gains contrast.
    const Color away = text.r + text.g + text.b > 1.5 ? Color{0, 0, 0, 1} : Color{1, 1, 1, 1};
    // A solid fill moves 16 percent towards black or white when pressed and 10 percent on hover:
    // white text sums to 3.0, above 1.5, and picks black. Other fills use the alpha of the palette
    // tint as the mixing weight.
    if (enabled && pressed_) {
        fill = solid ? fill.mix(away, 0.16) : fill.mix(pal.pressed.with_alpha(1.0), pal.pressed.a);
    } else if (enabled && hovered_) {
        fill = solid ? fill.mix(away, 0.10) : fill.mix(pal.hover.with_alpha(1.0), pal.hover.a);
    }
    // A flat button's label is the accent, which reads on the card with little room to spare:
    // its hover is half as strong.
    if (variant_ == 3 && (hovered_ || pressed_) && enabled)
        fill = pal.hover.with_alpha(pal.hover.a * (pressed_ ? 0.7 : 0.5));
    // In high contrast every button shows its shape.
    if (ctx.theme.is_high_contrast()) outline = true;
    if (!ctx.theme.is_dark() && outline)
        ctx.scene.shadow(r, radius, 1.5, pal.shadow.with_alpha(pal.shadow.a * 0.5));
    if (fill.a > 0) ctx.scene.fill_rounded(r, radius, fill);
    // A one pixel line centred half a pixel inside stays within the button's edge, and the smaller
    // radius keeps the corners parallel.
    if (outline) ctx.scene.stroke_rounded(r.inset(0.5), radius - 0.5, pal.edge, {1.0, true});

    TextStyle st = label_style();
    auto m = ctx.text.measure(label_, st);
    double icon_w = icon_ ? 22.0 : 0.0;
    double content = m.size.width + icon_w;
    // Centres icon and label together but keeps 8 free on the left. At a width of 60 with content
    // of 62 the formula gives -1, so x starts at 8; after the icon it is 30, and the label may use
    // 60 - 30 - 8 = 22.
    double x = r.x0 + std::max(kPadX / 2, (r.width() - content) / 2);
    double y = r.y0 + (r.height() - m.size.height) / 2;
    if (icon_) {
        double s = 16.0;
        icons::draw(ctx.scene, *icon_, Rect::from_xywh(x, r.y0 + (r.height() - s) / 2, s, s), text);
        x += icon_w;
    }
    ctx.text.draw_text(ctx.scene, label_, st, {x, y}, text, std::max(1.0, r.x1 - x - kPadX / 2));
    if (!enabled) ctx.scene.pop_alpha(0.45);
    if (focused_) draw_focus_ring(ctx, r, radius);
}

void Button::handle_event(EventContext& ctx) { handle_activation_event(ctx, {}); }

std::optional<AccessibilityNode> Button::accessibility() const {
    AccessibilityNode n(AccessibilityRole::Button,
                        accessible_name_.empty() ? label_ : accessible_name_);
    fill_accessibility(n);
    if (tooltip_) n.description = *tooltip_;
    return n;
}

std::optional<CursorKind> Button::cursor_at(Point p) const {
    if (!rect_.contains(p)) return std::nullopt;
    return CursorKind::Pointer;
}

void Button::set_focus(bool focused) { set_focused_flag(focused); }

bool Button::perform_action(AccessibilityAction action) {
    if (action != AccessibilityAction::Default) return false;
    return press();
}

std::vector<vyrn_actions::Resource> Button::resources(SyncContext&) {
    if (!resource_) return {};
    return {*resource_};
}

// Has three outcomes: an empty optional when the request is not for this button, an error when it
// is but the button is disabled, and completed after press() ran. The payload is matched by
// encoding this button's id again and comparing the two.
InvokeResult Button::invoke_resource_operation_v2(const ResourceOperationRequest& req) {
    if (!resource_ || req.operation_type != kControlInvokeType)
        return std::optional<OperationOutcome>{};
    auto expected = vyrn_actions::encode_text_action(std::string(kControlInvokeType), id_);
    if (req.payload != expected.payload) return std::optional<OperationOutcome>{};
    if (!is_enabled()) return std::unexpected(std::string("control is disabled: ") + id_);
    press();
    return std::optional<OperationOutcome>{OperationOutcome::completed()};
}

StartResult Button::start_resource_operation(const OperationId&,
                                             const ResourceOperationRequest& req) {
    // Unpacks the nested result: an error becomes StartError, an empty optional NotTaken, and a
    // value is the finished outcome. The work ends within the call, so the operation id is not
    // used.
    auto r = invoke_resource_operation_v2(req);
    if (!r) return StartError{r.error()};
    if (!*r) return NotTaken{};
    return **r;
}

StartResult Button::start_resource_operation_with_document(const OperationId& id,
                                                           const ResourceOperationRequest& req,
                                                           crdt::Document*) {
    return start_resource_operation(id, req);
}

}  // namespace vyrn_ui::widget
