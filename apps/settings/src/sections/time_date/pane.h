#pragma once
// The Time & Date pane: the clock card (automatic time, the 24-hour clock, the zone drop-down
// with type-to-find, the current time and date), the zone map, the automatic time source and
// the clock format.
//
// Every control is bound to an action of the section's resource; the root widget carries the
// operation out (network time and the zone on a worker, since the time service may wait for
// the person to authorise the change), then has the pane read everything again and shows the
// outcome under the clock. The pane reads off the UI thread and refreshes the clock texts at
// every minute boundary; values change in place, the tree is built again only when the zone
// list, the map or the zone itself changed.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "sections/time_date/model.h"
#include "settings/panes/model_pane.h"
#include "settings/panes/root_operation_pane.h"
#include "vyrn_ui/widget/display.h"

namespace settings::sections::time_date {

class TimeDatePane final : public panes::ModelPane<TimeDateModel>, public panes::RootOperationPane {
  public:
    explicit TimeDatePane(TimeDatePlatform platform = TimeDatePlatform::real());
    static std::unique_ptr<TimeDatePane> new_(
        TimeDatePlatform platform = TimeDatePlatform::real()) {
        return std::make_unique<TimeDatePane>(std::move(platform));
    }

    // The root widget's side of an operation: one is under way; it ended (the pane then reads
    // everything again).
    void operation_running(std::string_view what) override;
    void operation_finished(const std::expected<std::string, std::string>& outcome) override;

    std::string_view type_name() const override {
        return "settings::panes::time_date::TimeDatePane";
    }
    std::string_view short_type_name() const override { return "TimeDatePane"; }
    void handle_event(vyrn_ui::EventContext& ctx) override;
    std::optional<vyrn_ui::PreferencePaneRecord> editing_record() override;

  protected:
    vyrn_ui::WidgetPtr build(vyrn_ui::widget::Text*& status) override;
    void show() override;

  private:
    struct Lines {
        vyrn_ui::widget::Text* clock = nullptr;
        vyrn_ui::widget::Text* date = nullptr;
        vyrn_ui::widget::Text* synchronization = nullptr;
        vyrn_ui::widget::Text* source = nullptr;
        vyrn_ui::widget::Text* format = nullptr;
    };
    Lines lines_;
    bool interacted_ = false;
};

}  // namespace settings::sections::time_date
