#pragma once
// The Apps & Files pane: for each kind of file or link an installed application declares, the
// application that opens it.
//
// A thin view of the section's settings (model.h), which the root widget shares with the pane:
// each dropdown edits its kind's state key, the settings publish and store what the person
// chose, and the pane shows what they hold. The candidates are collected when the pane opens;
// the tree is built once and then updated in place.

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "crdt/document.h"
#include "sections/default_apps/model.h"
#include "settings/panes/section_pane.h"

namespace vyrn_ui::widget {
class Dropdown;
}  // namespace vyrn_ui::widget

namespace settings::sections::default_apps {

class PersonalAppsPane final : public panes::SectionPane {
  public:
    // Over the root widget's settings; without them, over settings of its own.
    explicit PersonalAppsPane(std::shared_ptr<DefaultAppSettings> settings = nullptr);
    static std::unique_ptr<PersonalAppsPane> new_(
        std::shared_ptr<DefaultAppSettings> settings = nullptr) {
        return std::make_unique<PersonalAppsPane>(std::move(settings));
    }

    const DefaultAppSettings& settings() const { return *settings_; }
    // The kinds that have a row, in order.
    const std::vector<ResourceKind>& kinds() const { return kinds_; }

    std::string_view type_name() const override {
        return "settings::panes::personal_apps::PersonalAppsPane";
    }
    std::string_view short_type_name() const override { return "PersonalAppsPane"; }
    void sync(vyrn_ui::SyncContext& ctx) override;
    void build_layout(vyrn_ui::LayoutPass& pass) override;
    std::optional<vyrn_ui::PreferencePaneRecord> editing_record() override;

  protected:
    void seed_family_keys(crdt::Document& doc) override;

  private:
    vyrn_ui::WidgetPtr build_tree();
    // The placeholders; true when one changed.
    bool show_settings();
    // Why the last choice could not be stored, or nothing.
    std::string status() const;

    std::shared_ptr<DefaultAppSettings> settings_;
    std::vector<ResourceKind> kinds_;
    std::optional<uint64_t> shown_revision_;
    std::vector<vyrn_ui::widget::Dropdown*> dropdowns_;  // one per kind, owned by the tree
    std::string built_status_;
};

}  // namespace settings::sections::default_apps
