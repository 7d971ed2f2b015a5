#pragma once
// The Accessibility pane: vision, pointer, typing and assistive-technology settings.
//
// A thin view of the section's settings (model.h), which the root widget shares with the pane.
// Every control's key is its settings key and the control is bound to the section's published
// action of that setting, so a click changes the key as an outside invoke does and the settings
// save it. What the device offers (a speech engine, the on-screen keyboard) is found once, when
// the pane is made, and the controls are bound against one resource built with it. The tree is
// built once; the placeholders follow the settings in place.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sections/accessibility/model.h"
#include "settings/panes/section_pane.h"
#include "vyrn_actions/resource.h"
#include "vyrn_ui/frame.h"
#include "vyrn_ui/widget.h"

namespace vyrn_ui::widget {
class Dropdown;
}  // namespace vyrn_ui::widget

namespace settings::sections::accessibility {

class AccessibilityPane final : public panes::SectionPane {
  public:
    // Over the root widget's settings (without them, settings of its own) and what the device
    // offers (probed when not given).
    explicit AccessibilityPane(std::shared_ptr<AccessibilitySettings> settings = nullptr,
                               std::optional<Assistive> assistive = std::nullopt);
    static std::unique_ptr<AccessibilityPane> new_(
        std::shared_ptr<AccessibilitySettings> settings = nullptr,
        std::optional<Assistive> assistive = std::nullopt) {
        return std::make_unique<AccessibilityPane>(std::move(settings), std::move(assistive));
    }

    const AccessibilityRecord& record() const { return settings_->record(); }
    const AccessibilitySettings& settings() const { return *settings_; }
    const Assistive& assistive() const { return assistive_; }

    std::string_view type_name() const override {
        return "settings::sections::accessibility::AccessibilityPane";
    }
    std::string_view short_type_name() const override { return "AccessibilityPane"; }
    void sync(vyrn_ui::SyncContext& ctx) override;
    void build_layout(vyrn_ui::LayoutPass& pass) override;
    std::optional<vyrn_ui::PreferencePaneRecord> editing_record() override;

  private:
    vyrn_ui::WidgetPtr build_tree();
    vyrn_ui::WidgetPtr toggle_row(std::string_view key, std::string_view action,
                                  std::string_view title, std::string_view description);
    vyrn_ui::WidgetPtr choice_row(std::string_view key, std::string_view action,
                                  std::string_view title, std::vector<std::string> options);
    // The placeholders from the settings.
    void show_settings();

    std::shared_ptr<AccessibilitySettings> settings_;
    Assistive assistive_;
    vyrn_actions::Resource resource_;
    std::optional<uint64_t> shown_revision_;
    // The dropdowns of the tree with their keys (owned by the tree).
    std::vector<std::pair<std::string, vyrn_ui::widget::Dropdown*>> choices_;
};

}  // namespace settings::sections::accessibility
