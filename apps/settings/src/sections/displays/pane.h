#pragma once
// The Displays pane: the section's model and its cards. It builds its tree only when the
// model's structure changes (outputs, the sensor, what is staged, the transaction's state, a
// first status line), so a drag, an open list or the focus survives every other change; the
// status lines and the safety test's countdown are shown in place.

#include <memory>
#include <string_view>

#include "sections/displays/model.h"
#include "settings/panes/model_pane.h"
#include "settings/panes/pending_apply.h"
#include "vyrn_ui/widget.h"

namespace vyrn_ui::widget {
class Text;
}

namespace settings::sections::displays {

// The configuration card's buttons: apply the staged layout ("Apply", "Try again"), keep it,
// revert it.
inline constexpr std::string_view kApplyButtonId = "settings.display.apply";
inline constexpr std::string_view kKeepButtonId = "settings.display.keep";
inline constexpr std::string_view kRevertButtonId = "settings.display.revert";

// The texts of the tree that change in place.
struct LiveTexts {
    vyrn_ui::widget::Text* brightness_status = nullptr;
    vyrn_ui::widget::Text* layout_status = nullptr;
    vyrn_ui::widget::Text* countdown = nullptr;
};

class DisplayPane : public panes::ModelPane<DisplayModel>, public panes::PendingApplySource {
  public:
    DisplayPane();
    explicit DisplayPane(DisplayPlatform platform);
    ~DisplayPane() override;

    static std::unique_ptr<DisplayPane> new_() { return std::make_unique<DisplayPane>(); }
    // With the inbox attached the pane keeps its control values in its own document.
    DisplayPane& with_operation_inbox(PaneInboxCell inbox);
    DisplayPane& with_operation_status(OperationStatusCell status);

    // vyrn_ui::Widget
    std::string_view type_name() const override { return "settings::panes::display::DisplayPane"; }
    std::string_view short_type_name() const override { return "DisplayPane"; }

    // panes::PendingApplySource: the configuration card's state and buttons (a staged layout,
    // the test under way, the question to keep it, a layout the displays refused).
    panes::PendingApply pending_apply() const override;
    void press_pane_button(std::string_view id) override;

  protected:
    vyrn_ui::WidgetPtr build(vyrn_ui::widget::Text*& status) override;
    void show() override;

  private:
    LiveTexts live_;
};

}  // namespace settings::sections::displays
