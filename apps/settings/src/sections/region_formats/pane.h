#pragma once
// The Region & Formats pane: currency, date, time, measurement, number and week formats, with
// a preview of what they give.
//
// A thin view of the section's settings (model.h), which the root widget shares with the pane:
// each dropdown edits its key's state key, the settings publish and save what the person chose,
// and the pane shows what the settings hold. The rows put their labels above the controls when
// the pane is narrow; the tree is built again only when that form changes, and the preview
// follows the settings in place.

#include <array>
#include <memory>
#include <optional>
#include <string_view>

#include "sections/region_formats/model.h"
#include "settings/panes/section_pane.h"
#include "vyrn_ui/frame.h"
#include "vyrn_ui/widget.h"

namespace vyrn_ui::widget {
class Dropdown;
class Text;
}  // namespace vyrn_ui::widget

namespace settings::sections::region_formats {

// The pane lays out a little narrower than the column every pane shares.
inline constexpr double kColumnMaxWidth = 720.0;

class RegionPane final : public panes::SectionPane {
  public:
    // Over the root widget's settings; without them, over settings of its own.
    explicit RegionPane(std::shared_ptr<RegionSettings> settings = nullptr);
    static std::unique_ptr<RegionPane> new_(std::shared_ptr<RegionSettings> settings = nullptr) {
        return std::make_unique<RegionPane>(std::move(settings));
    }
    // The content width the factory knows before the first layout.
    RegionPane& with_available_width(std::optional<float> width);

    const Locale& locale() const { return settings_->record(); }
    const RegionSettings& settings() const { return *settings_; }
    // Whether the rows put their labels above their controls.
    bool stacked() const;

    std::string_view type_name() const override {
        return "settings::sections::region_formats::RegionPane";
    }
    std::string_view short_type_name() const override { return "RegionPane"; }
    void sync(vyrn_ui::SyncContext& ctx) override;
    void build_layout(vyrn_ui::LayoutPass& pass) override;
    void apply_layout(const vyrn_ui::LayoutResults& results, vyrn_ui::Point origin) override;
    std::optional<vyrn_ui::PreferencePaneRecord> editing_record() override;

  private:
    vyrn_ui::WidgetPtr build_tree(bool stacked);
    // The placeholders and the preview from the settings; true when a text changed.
    bool show_settings();

    std::shared_ptr<RegionSettings> settings_;
    std::optional<float> available_width_;
    std::optional<bool> built_stacked_;
    std::optional<uint64_t> shown_revision_;
    // Widgets of the tree that show the settings (owned by the tree), in key order.
    std::array<vyrn_ui::widget::Dropdown*, 6> choices_{};
    std::array<vyrn_ui::widget::Text*, 5> preview_{};
};

}  // namespace settings::sections::region_formats
