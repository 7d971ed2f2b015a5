#pragma once
// ShortcutRecorder: shows a key chord and records a new one.
//
// Activating it (click, Space, Enter, or its default action) starts recording; the next key
// pressed with its modifiers becomes the chord ("Ctrl+Alt+Shift+Super+<key>", the key as its
// XKB name or its upper-cased character), which is shown and written as text at the edit path
// of the control document. Escape cancels; losing focus ends recording.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vyrn_ui/widget/control.h"

namespace vyrn_ui::widget {

// The chord text of a key event, or nothing for a lone modifier key.
std::optional<std::string> chord_text(const Event& event);
// How a chord text is shown: its key in words a person reads ("Super+space" is shown as
// "Super+Space", "Super+Page_Up" as "Super+Page Up", "XF86AudioMute" as "Audio Mute"). The
// text itself is what is stored, written and read out.
std::string chord_display_text(std::string_view chord);

class ShortcutRecorder : public ControlBase {
  public:
    ShortcutRecorder(std::string id, std::string edit_path, std::string current_label,
                     std::string default_label);
    static std::unique_ptr<ShortcutRecorder> new_(std::string id, std::string edit_path,
                                                  std::string current_label,
                                                  std::string default_label) {
        return std::make_unique<ShortcutRecorder>(std::move(id), std::move(edit_path),
                                                  std::move(current_label),
                                                  std::move(default_label));
    }
    ShortcutRecorder& with_unavailable(bool unavailable);

    bool recording() const { return recording_; }
    bool unavailable() const { return unavailable_; }
    const std::string& current_label() const { return current_; }
    const std::string& default_label() const { return default_; }
    const std::string& edit_path() const { return edit_path_; }
    bool hook_33_flag() const { return flag_; }
    bool hook_33_inverse() const { return inverse_; }

    std::string_view type_name() const override {
        return "vyrn_ui::widget::shortcut_recorder::ShortcutRecorder";
    }
    std::string_view short_type_name() const override { return "ShortcutRecorder"; }
    std::optional<std::string> widget_id() const override { return id_; }
    void hook_33(bool flag) override {
        flag_ = flag;
        inverse_ = !flag;
    }
    void set_interaction_environment(const InteractionEnvironment& env) override { env_ = env; }
    void sync(SyncContext& ctx) override;
    void build_layout(LayoutPass& pass) override;
    void draw(DrawContext& ctx) override;
    void handle_event(EventContext& ctx) override;
    std::optional<AccessibilityNode> accessibility() const override;
    std::optional<CursorKind> cursor_at(Point p) const override;
    std::optional<std::string> tooltip() const override;
    bool is_focusable() const override { return true; }
    bool is_enabled() const override { return true; }
    void set_focus(bool focused) override;
    bool perform_action(AccessibilityAction action) override;
    std::optional<vyrn_actions::ControlInvocation> take_control_invocation() override {
        return std::nullopt;
    }
    std::vector<ControlActionBinding> control_action_bindings() override;
    void refresh_control_action_availability(const AvailabilityQuery&) override {}
    void adopt_live_state(ControlBase& old) override;

  protected:
    void on_activated() override { perform_action(AccessibilityAction::Default); }

  private:
    // The chord keys while recording: the chord, Escape to cancel, Tab to leave.
    void record_key(EventContext& ctx);

    std::string id_;
    std::string edit_path_;
    std::string current_;
    std::string default_;
    bool recording_ = false;
    bool unavailable_ = false;
    bool flag_ = false;
    bool inverse_ = true;
    bool pending_write_ = false;
    std::string last_doc_;
};

}  // namespace vyrn_ui::widget
