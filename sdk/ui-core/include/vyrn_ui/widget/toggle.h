#pragma once
// Toggle: an on/off pill switch with a sliding knob.
//
// Its value lives in the toggle, optionally in a shared flag cell (`from_state`) and in the
// pane's control document under its key (`new_` with a key, or the id given by `with_id`).
// A click, Space or Enter flips it; the new value is published to the cell, written to the
// document on the next sync, and queued as an invocation of the bound action. A change made
// in the cell or the document from outside is shown on the next sync.

#include <memory>
#include <optional>
#include <string>

#include "vyrn_actions/binding.h"
#include "vyrn_ui/local_state.h"
#include "vyrn_ui/widget/control.h"

namespace vyrn_ui::widget {

class Toggle : public ControlBase {
  public:
    Toggle() = default;
    // A toggle named `label` (its accessible name) whose value lives at `key` in the document.
    static std::unique_ptr<Toggle> new_(std::string label = {}, std::string key = {});
    static std::unique_ptr<Toggle> from_state(LocalState<bool> cell);

    Toggle& with_id(std::string id);
    Toggle& with_label(std::string label);
    Toggle& with_value(bool on);
    Toggle& with_enabled(bool enabled);
    Toggle& on_action(vyrn_actions::ActionBinding<bool> binding);

    bool value() const { return on_; }
    // Flips the toggle as a click would (when enabled); answers whether it changed.
    bool activate();

    std::string_view type_name() const override { return "vyrn_ui::widget::toggle::Toggle"; }
    std::string_view short_type_name() const override { return "Toggle"; }
    std::optional<std::string> widget_id() const override {
        return id_ ? *id_ : std::string("toggle");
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
    std::optional<uint64_t> presence_key() const override {
        return widget_key(widget_id().value_or("toggle"));
    }
    std::optional<std::string> permission_scope() const override;
    void adopt_live_state(ControlBase& old) override;

  protected:
    void on_activated() override { activate(); }

  private:
    void changed_by_person();

    std::optional<std::string> id_;
    std::optional<std::string> key_;
    std::string label_;
    bool on_ = false;
    SharedValue<bool> shared_;
    std::optional<vyrn_actions::ActionBinding<bool>> action_;
};

}  // namespace vyrn_ui::widget
