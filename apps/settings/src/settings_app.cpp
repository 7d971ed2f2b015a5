#include "settings/settings_app.h"

#include "vyrn_ui/frame.h"
#include "vyrn_ui/theme.h"
#include "vyrn_ui/widget/containers.h"
#include "vyrn_ui/widget/display.h"

namespace settings {

using namespace vyrn_ui;
using namespace vyrn_ui::widget;

SettingsApp::SettingsApp() : narrow_(NarrowScreen{}), search_text_(std::string()) {}

std::optional<AccessibilityNode> SettingsApp::accessibility() const {
    AccessibilityNode n(AccessibilityRole::Application, "");
    n.with_label("Settings");
    n.identifier = "settings.app";
    return n;
}

void SettingsApp::build_shell(double ui_scale) {
    ui_scale_ = ui_scale;
    auto nav = std::make_unique<Column>();
    nav->with_padding_axes(12.0, 8.0).with_spacing(2.0);
    auto content_col = std::make_unique<Column>();
    content_col->with_padding(32.0).with_spacing(12.0);
    auto title = std::make_unique<Text>("Settings");
    title->as_title();
    content_col->push(std::move(title));
    content_col->push(std::make_unique<Text>("Choose a section in the sidebar."));
    auto shell = std::make_unique<AppShell>(Container::with_child(std::move(nav)),
                                            Container::with_child(Scrollable::with_child(std::move(content_col))));
    shell->with_nav_width(264).with_narrow_breakpoint(720).with_narrow_screen(true, narrow_);
    shell_ = std::move(shell);
    structure_dirty_ = true;
}

void SettingsApp::sync(SyncContext& ctx) {
    if (shell_) shell_->sync(ctx);
}

void SettingsApp::build_layout(LayoutPass& pass) {
    double scale = pass.theme().ui_scale();
    if (!shell_ || scale != ui_scale_) build_shell(scale);
    auto shell_node = pass.build_child(*shell_);
    layout::Style s;
    s.width = layout::Dimension::percent(1.0);
    s.height = layout::Dimension::percent(1.0);
    auto node = pass.tree().new_node(s, std::span(&shell_node, 1));
    pass.register_node(*this, node);
}

void SettingsApp::apply_layout(const LayoutResults& results, Point origin) {
    rect_ = results.rect_for(*this, origin);
    if (shell_) shell_->apply_layout(results, {rect_.x0, rect_.y0});
}

void SettingsApp::draw(DrawContext& ctx) {
    if (shell_) shell_->draw_with_presence(ctx, Presence{ctx.damage});
}

void SettingsApp::handle_event(EventContext& ctx) {
    if (shell_) shell_->handle_event(ctx);
}

std::vector<const Widget*> SettingsApp::children() const {
    if (!shell_) return {};
    return {shell_.get()};
}

std::vector<Widget*> SettingsApp::children_mut() {
    if (!shell_) return {};
    return {shell_.get()};
}

bool SettingsApp::take_structure_dirty() {
    bool own = structure_dirty_;
    structure_dirty_ = false;
    bool shell = shell_ && shell_->take_structure_dirty();
    return own || shell;
}

bool SettingsApp::needs_animation_frame() { return shell_ && shell_->needs_animation_frame(); }

}  // namespace settings
