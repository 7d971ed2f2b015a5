#pragma once
// The Devices & Sync pane: the model and its body. The body is built again whenever the
// model's structure changes (a status text, a finished helper, a pending confirmation).

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "sections/devices_sync/model.h"
#include "settings/panes/model_pane.h"
#include "settings/panes/save_problem.h"
#include "settings/shell_cells.h"

namespace settings::sections::devices_sync {

class DeviceMeshPane : public panes::ModelPane<DeviceMeshModel>, public panes::SaveProblemSource {
  public:
    explicit DeviceMeshPane(DeviceMeshModel::Options options);
    ~DeviceMeshPane() override;

    // The pane the factory builds: the helpers at their installed paths, unless a test in this
    // process handed its own table (no environment variable can redirect a root helper).
    static std::unique_ptr<DeviceMeshPane> new_();
    DeviceMeshPane& with_operation_inbox(PaneInboxCell inbox);
    DeviceMeshPane& with_operation_status(OperationStatusCell status);

    std::string_view type_name() const override {
        return "settings::panes::device_mesh::DeviceMeshPane";
    }
    std::string_view short_type_name() const override { return "DeviceMeshPane"; }
    std::optional<vyrn_ui::PreferencePaneRecord> editing_record() override;
    void handle_event(vyrn_ui::EventContext& ctx) override;
    // A Continuity choice that was not saved (said at the foot of its card too).
    std::string save_problem() const override {
        return model_.settings().continuity_error().value_or("");
    }

  protected:
    vyrn_ui::WidgetPtr build(vyrn_ui::widget::Text*& status) override;

  private:
    bool edited_ = false;
};

// The helper table panes built by the factory use from now on (none: the installed helpers).
void use_helper_programs(std::optional<HelperPrograms> programs);

}  // namespace settings::sections::devices_sync
