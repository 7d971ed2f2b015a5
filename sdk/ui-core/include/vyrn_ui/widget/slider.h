#pragma once
// Slider: a horizontal track with a filled part and a round knob.
//
// Values run from a minimum to a maximum (0 to 1 unless `with_range` says otherwise), with an
// optional step. Dragging the knob or clicking the track moves it; Left/Down and Right/Up move
// by one step (a hundredth of the range without a step), Page keys by a tenth, Home and End to
// the ends. The value is shared like a toggle's: a number cell (`from_state`), the control
// document under its key, and the bound action.

#include <memory>
#include <optional>
#include <string>

#include "vyrn_actions/binding.h"
#include "vyrn_ui/local_state.h"
#include "vyrn_ui/widget/control.h"

namespace vyrn_ui::widget {

class Slider : public ControlBase {
  public:
    Slider() = default;
    static std::unique_ptr<Slider> new_(double value = 0.0, std::string key = {});
    static std::unique_ptr<Slider> from_state(LocalState<double> cell);

    Slider& with_id(std::string id);
    Slider& with_label(std::string label);
    Slider& with_range(double min, double max);
    Slider& with_step(double step);
    Slider& with_value(double value);
    Slider& with_width(double width);
    Slider& with_enabled(bool enabled);
    Slider& on_action(vyrn_actions::ActionBinding<double> binding);

    double value() const { return value_; }
    double min() const { return min_; }
    double max() const { return max_; }
    bool dragging() const { return dragging_; }
    // Moves the value as the person would (clamped and stepped); answers whether it changed.
    bool set_value_by_person(double value);

    std::string_view type_name() const override { return "vyrn_ui::widget::slider::Slider"; }
    std::string_view short_type_name() const override { return "Slider"; }
    std::optional<std::string> widget_id() const override {
        return id_ ? *id_ : std::string("slider");
    }
    void set_interaction_environment(const InteractionEnvironment& env) override {
        store_environment(env, true);
    }
    void sync(SyncContext& ctx) override;
    void build_layout(LayoutPass& pass) override;
    void draw(DrawContext& ctx) override;
    void handle_event(EventContext& ctx) override;
    std::optional<AccessibilityNode> accessibility() const override;
    bool is_focusable() const override { return true; }
    void set_focus(bool focused) override { set_focused_flag(focused); }
    bool perform_action(AccessibilityAction action) override;
    bool wants_pointer_capture() const override { return dragging_; }
    void adopt_live_state(ControlBase& old) override;
    std::optional<uint64_t> presence_key() const override {
        return widget_key(widget_id().value_or("slider"));
    }
    std::optional<std::string> permission_scope() const override;

  private:
    void set_dragging(bool dragging) { set_drawn(dragging_, dragging); }
    double normalise(double v) const;
    double value_at(double x) const;
    double key_step() const;
    Rect track_rect() const;

    std::optional<std::string> id_;
    std::optional<std::string> key_;
    std::string label_;
    double value_ = 0.0;
    double min_ = 0.0;
    double max_ = 1.0;
    double step_ = 0.0;
    double width_ = 200.0;
    bool dragging_ = false;
    SharedValue<double> shared_;
    std::optional<vyrn_actions::ActionBinding<double>> action_;
};

}  // namespace vyrn_ui::widget
