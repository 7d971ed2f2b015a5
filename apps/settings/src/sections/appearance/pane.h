#pragma once
// The Appearance pane: theme, UI scale, text size, high contrast and reduced motion, and the
// theme they give.
//
// A thin view of the section's settings (model.h), which the root widget shares
// with the pane: each control edits its key's state key, the settings publish and save what
// the person chose, and the pane shows what the settings hold. The tree is built once; what
// changes afterwards (the placeholders, the applied theme) is updated in place, so an open list
// or the focus survives.

#include <memory>
#include <optional>
#include <string_view>

#include "sections/appearance/model.h"
#include "settings/panes/section_pane.h"
#include "vyrn_ui/frame.h"
#include "vyrn_ui/widget.h"

namespace vyrn_ui::widget {
class Dropdown;
class Text;
}  // namespace vyrn_ui::widget

namespace settings::sections::appearance {

class AppearancePane final : public panes::SectionPane {
  public:
    // Over the root widget's settings; without them, over settings of its own.
    explicit AppearancePane(std::shared_ptr<AppearanceSettings> settings = nullptr);
    static std::unique_ptr<AppearancePane> new_(
        std::shared_ptr<AppearanceSettings> settings = nullptr) {
        return std::make_unique<AppearancePane>(std::move(settings));
    }

    const AppearancePrefs& appearance() const { return settings_->record(); }
    const AppearanceSettings& settings() const { return *settings_; }

    std::string_view type_name() const override {
        return "settings::sections::appearance::AppearancePane";
    }
    std::string_view short_type_name() const override { return "AppearancePane"; }
    void sync(vyrn_ui::SyncContext& ctx) override;
    void build_layout(vyrn_ui::LayoutPass& pass) override;
    std::optional<vyrn_ui::PreferencePaneRecord> editing_record() override;
    std::optional<vyrn_ui::ThemePreview> theme_override() const override;

  private:
    vyrn_ui::WidgetPtr build_tree();
    // The placeholders and the applied theme card from the settings; true when a text changed.
    bool show_settings();

    std::shared_ptr<AppearanceSettings> settings_;
    // The revision of the settings last shown.
    std::optional<uint64_t> shown_revision_;
    // Widgets of the tree that show the settings (owned by the tree).
    vyrn_ui::widget::Dropdown* theme_ = nullptr;
    vyrn_ui::widget::Dropdown* ui_scale_ = nullptr;
    vyrn_ui::widget::Dropdown* text_size_ = nullptr;
    vyrn_ui::widget::Text* active_theme_ = nullptr;
    vyrn_ui::widget::Text* applied_ui_scale_ = nullptr;
    vyrn_ui::widget::Text* applied_text_scale_ = nullptr;
    vyrn_ui::widget::Text* reduced_motion_ = nullptr;
};

}  // namespace settings::sections::appearance
