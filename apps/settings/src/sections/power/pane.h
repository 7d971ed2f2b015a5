#pragma once
// The Power pane: the section's model and its cards. It builds its tree only when the model's
// structure changes (the readings arrive, the capability changes, a status line appears), so
// an open list or the focus survives every other change; status lines are shown in place.

#include <memory>
#include <optional>
#include <string_view>

#include "sections/power/model.h"
#include "settings/panes/model_pane.h"
#include "vyrn_ui/frame.h"
#include "vyrn_ui/widget.h"

namespace settings::sections::power {

class StatusLines;

class PowerPane final : public panes::ModelPane<PowerModel> {
  public:
    PowerPane();
    explicit PowerPane(PowerPlatform platform);
    ~PowerPane() override;

    static std::unique_ptr<PowerPane> new_() { return std::make_unique<PowerPane>(); }
    static std::unique_ptr<PowerPane> with_platform(PowerPlatform platform) {
        return std::make_unique<PowerPane>(std::move(platform));
    }
    // With the inbox attached the pane keeps its control values in its own document.
    PowerPane& with_operation_inbox(PaneInboxCell inbox);
    PowerPane& with_operation_status(OperationStatusCell status);

    // vyrn_ui::Widget
    std::string_view type_name() const override { return "settings::panes::power::PowerPane"; }
    std::string_view short_type_name() const override { return "PowerPane"; }
    void handle_event(vyrn_ui::EventContext& ctx) override;
    std::optional<vyrn_ui::PreferencePaneRecord> editing_record() override;

  protected:
    vyrn_ui::WidgetPtr build(vyrn_ui::widget::Text*& status) override;
    void show() override;

  private:
    std::unique_ptr<StatusLines> lines_;
    bool changed_ = false;
};

}  // namespace settings::sections::power
