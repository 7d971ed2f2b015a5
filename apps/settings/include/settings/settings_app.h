#pragma once
// The root widget of the window.

#include <memory>
#include <string>

#include "vyrn_ui/local_state.h"
#include "vyrn_ui/widget.h"
#include "vyrn_ui/widget/app_shell.h"

namespace settings {

class SettingsApp : public vyrn_ui::Widget {
public:
    SettingsApp();

    std::string_view type_name() const override { return "settings::settings_app::SettingsApp"; }
    std::string_view short_type_name() const override { return "SettingsApp"; }
    vyrn_ui::Rect get_rect() const override { return rect_; }
    std::optional<vyrn_ui::AccessibilityNode> accessibility() const override;
    void sync(vyrn_ui::SyncContext& ctx) override;
    void build_layout(vyrn_ui::LayoutPass& pass) override;
    void apply_layout(const vyrn_ui::LayoutResults& results, vyrn_ui::Point origin) override;
    void draw(vyrn_ui::DrawContext& ctx) override;
    void handle_event(vyrn_ui::EventContext& ctx) override;
    std::vector<const vyrn_ui::Widget*> children() const override;
    std::vector<vyrn_ui::Widget*> children_mut() override;
    bool take_structure_dirty() override;
    bool needs_animation_frame() override;
    bool needs_idle_sync() const override { return false; }

    bool is_narrow() const { return shell_ && shell_->is_narrow(); }
    vyrn_ui::widget::AppShell* shell() const { return shell_.get(); }

private:
    void build_shell(double ui_scale);

    std::unique_ptr<vyrn_ui::widget::AppShell> shell_;
    vyrn_ui::LocalState<vyrn_ui::widget::NarrowScreen> narrow_;
    vyrn_ui::LocalState<std::string> search_text_;
    double ui_scale_ = 0.0;
    bool structure_dirty_ = false;
    vyrn_ui::Rect rect_;
};

}  // namespace settings
