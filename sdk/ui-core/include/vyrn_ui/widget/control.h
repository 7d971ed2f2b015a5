#pragma once
// What the input controls share: a rectangle, focus, an enabled flag, an optional binding to
// one published action with that action's availability, the interaction environment, a
// pending control invocation, and small helpers to read and write their value in the pane's
// control document.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "crdt/document.h"
#include "vyrn_actions/args.h"
#include "vyrn_actions/binding.h"
#include "vyrn_ui/events.h"
#include "vyrn_ui/frame.h"
#include "vyrn_ui/widget.h"

namespace vyrn_ui::widget {

// The published action a control is bound to.
struct ActionBindingInfo {
    std::string resource_id;
    std::string action;
};

class ControlBase : public Widget {
public:
    Rect get_rect() const override { return rect_; }
    bool is_focused() const override { return focused_; }
    // Enabled flag first; then, when bound, whether the bound action is available.
    bool is_enabled() const override;
    void apply_layout(const LayoutResults& results, Point origin) override;
    std::optional<vyrn_actions::ControlInvocation> take_control_invocation() override;
    std::vector<ControlActionBinding> control_action_bindings() override;
    void refresh_control_action_availability(const AvailabilityQuery& query) override;

    bool enabled_flag() const { return enabled_; }
    void set_enabled(bool enabled);
    bool is_bound() const { return binding_.has_value(); }
    bool action_available() const { return available_; }
    // Test and host support: the availability of the bound action as last refreshed.
    void set_action_available(bool available);
    const std::optional<ActionBindingInfo>& binding_info() const { return binding_; }
    const InteractionEnvironment& interaction_environment() const { return env_; }
    // Whether the pointer is over the control (its hover state).
    bool pointer_over() const { return hovered_; }

protected:
    // The key under which accessibility and bindings name this control: the encoded address
    // of the bound action, when bound.
    std::optional<std::string> bound_address() const;
    void fill_accessibility(AccessibilityNode& node) const;
    // A fixed-height leaf node: at least `width` wide when given, otherwise filling its
    // container with `fill_min_width` as the smallest width.
    void register_sized_node(LayoutPass& pass, double width, double fill_min_width, double height);
    // Stores the environment; the pointer-left bit clears the hover flag.
    void store_environment(const InteractionEnvironment& env, bool clears_pointer);
    void queue_invocation(std::optional<vyrn_actions::ControlInvocation> inv);
    void draw_focus_ring(DrawContext& ctx, const Rect& r, double radius) const;

    Rect rect_;
    bool focused_ = false;
    bool enabled_ = true;
    bool hovered_ = false;
    bool pressed_ = false;
    bool available_ = true;
    std::optional<ActionBindingInfo> binding_;
    InteractionEnvironment env_{};
    std::optional<vyrn_actions::ControlInvocation> pending_invocation_;
};

// Reading and writing control values in a control document's root map. Reads never fail: a
// missing key, another kind or a library error reads as nothing.
namespace control_doc {
std::optional<bool> read_bool(const crdt::Document& doc, std::string_view key);
std::optional<double> read_f64(const crdt::Document& doc, std::string_view key);
std::optional<std::string> read_string(const crdt::Document& doc, std::string_view key);
// A string scalar, or the whole content of a Text object.
std::optional<std::string> read_text(const crdt::Document& doc, std::string_view key);
void write_bool(crdt::Document& doc, std::string_view key, bool value);
void write_f64(crdt::Document& doc, std::string_view key, double value);
void write_string(crdt::Document& doc, std::string_view key, const std::string& value);
// Edits a Text object at the key in place (only the changed middle is spliced); writes a
// string scalar when the key holds no Text object.
void write_text(crdt::Document& doc, std::string_view key, const std::string& value);
}  // namespace control_doc

// The palette colours the controls draw with.
Color control_fill(const Theme& theme, bool hovered, bool pressed);

}  // namespace vyrn_ui::widget
