#pragma once
// Button: a rounded push button with hover, pressed, focus and disabled states.
//
// A press (click, Space or Enter, or the accessibility default action) writes true at its
// document key when it has one (a one-shot trigger the pane reads with take_doc_flag), runs its
// press handler, and queues an invocation of its bound action. `Button::for_control` publishes
// the button as a resource of its own ("vyrn.control:" + id, action "invoke") so that it can
// also be pressed from outside the window.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "vyrn_actions/binding.h"
#include "vyrn_actions/resource.h"
#include "vyrn_ui/text.h"
#include "vyrn_ui/widget/control.h"

namespace vyrn_ui::widget {

// Look codes: 0 standard, 1 primary (accent), 2 destructive, 3 plain (no surface at rest).
enum class ButtonVariant : uint8_t { Standard = 0, Primary = 1, Destructive = 2, Plain = 3 };

inline constexpr std::string_view kControlInvokeType = "vyrn.ui.control.invoke";
inline constexpr std::string_view kControlResourcePrefix = "vyrn.control:";

class Button : public ControlBase {
  public:
    using InvokeHandler = std::function<void()>;

    Button(std::string id, std::string label);
    // `trigger_key`: a control-document key at which a press writes true.
    static std::unique_ptr<Button> new_(std::string id, std::string label,
                                        std::optional<std::string> trigger_key = std::nullopt);
    // Publishes the button as "vyrn.control:" + id with the action "invoke" and binds it to
    // that action; `handler` runs on every press, in the window or from outside.
    static std::unique_ptr<Button> for_control(std::unique_ptr<Button> button,
                                               InvokeHandler handler);

    Button& on_action(vyrn_actions::UnitBinding binding);
    Button& with_accessible_name(std::string name);
    Button& with_tooltip(std::string tooltip);
    Button& with_variant(uint8_t code);
    Button& with_variant(ButtonVariant v) { return with_variant(static_cast<uint8_t>(v)); }
    Button& with_fixed_size(double width, double height);
    Button& with_enabled(bool enabled);
    Button& with_on_press(std::function<void()> fn);
    Button& with_icon(std::string icon_name);
    void set_label(std::string label);

    const std::string& id() const { return id_; }
    const std::string& label() const { return label_; }
    uint8_t variant() const { return variant_; }
    const std::optional<vyrn_actions::Resource>& control_resource() const { return resource_; }
    // Presses the button (when enabled); answers whether it did.
    bool press();

    std::string_view type_name() const override { return "vyrn_ui::widget::button::Button"; }
    std::string_view short_type_name() const override { return "Button"; }
    std::optional<std::string> widget_id() const override { return id_; }
    void set_interaction_environment(const InteractionEnvironment& env) override {
        store_environment(env, true);
    }
    void sync(SyncContext& ctx) override;
    void build_layout(LayoutPass& pass) override;
    Size measure() const override { return measured_; }
    void apply_layout(const LayoutResults& results, Point origin) override;
    void draw(DrawContext& ctx) override;
    void handle_event(EventContext& ctx) override;
    std::optional<AccessibilityNode> accessibility() const override;
    std::optional<CursorKind> cursor_at(Point p) const override;
    std::optional<std::string> tooltip() const override { return tooltip_; }
    bool is_focusable() const override { return true; }
    void set_focus(bool focused) override;
    bool perform_action(AccessibilityAction action) override;
    bool has_action_control_bindings() override { return binding_.has_value(); }
    bool needs_idle_sync() const override { return false; }
    std::optional<uint64_t> presence_key() const override { return widget_key(id_); }
    std::optional<std::string> permission_scope() const override { return bound_address(); }
    std::vector<vyrn_actions::Resource> resources(SyncContext& ctx) override;
    InvokeResult invoke_resource_operation_v2(const ResourceOperationRequest& req) override;
    StartResult start_resource_operation(const OperationId& id,
                                         const ResourceOperationRequest& req) override;
    StartResult start_resource_operation_with_document(const OperationId& id,
                                                       const ResourceOperationRequest& req,
                                                       crdt::Document* doc) override;
    bool needs_redraw() override { return redraw_ || label_redraw_; }
    void mark_drawn() override {
        redraw_ = false;
        label_redraw_ = false;
    }
    bool is_layout_dirty() override { return layout_dirty_; }

  protected:
    void on_activated() override { press(); }

  private:
    TextStyle label_style() const;

    std::string id_;
    std::string label_;
    std::string accessible_name_;
    std::optional<std::string> tooltip_;
    std::optional<std::string> trigger_key_;
    std::optional<std::string> icon_;
    uint8_t variant_ = 0;
    std::optional<Size> fixed_;
    Size measured_;
    bool label_redraw_ = true;
    bool layout_dirty_ = true;
    bool trigger_pending_ = false;
    std::optional<vyrn_actions::UnitBinding> action_;
    std::optional<vyrn_actions::Resource> resource_;
    InvokeHandler handler_;
    std::function<void()> on_press_;
};

}  // namespace vyrn_ui::widget
