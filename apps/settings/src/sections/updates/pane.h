#pragma once
// The Updates pane: the model and its cards. The tree is built again only when what it shows
// changes (a reading, a check or a command starting or ending, the firmware state, the
// rollback review); the status line's text is shown in place.

#include <memory>
#include <string_view>

#include "sections/updates/model.h"
#include "settings/panes/model_pane.h"

namespace settings::sections::updates {

class UpdatesPane : public panes::ModelPane<UpdatesModel> {
  public:
    explicit UpdatesPane(UpdatesPlatform platform = UpdatesPlatform::real());
    ~UpdatesPane() override;

    static std::unique_ptr<UpdatesPane> new_() { return std::make_unique<UpdatesPane>(); }
    static std::unique_ptr<UpdatesPane> with_platform(UpdatesPlatform platform) {
        return std::make_unique<UpdatesPane>(std::move(platform));
    }
    UpdatesPane& with_operation_inbox(PaneInboxCell inbox);
    UpdatesPane& with_operation_status(OperationStatusCell status);

    std::string_view type_name() const override { return "settings::panes::updates::UpdatesPane"; }
    std::string_view short_type_name() const override { return "UpdatesPane"; }

  protected:
    vyrn_ui::WidgetPtr build(vyrn_ui::widget::Text*& status) override;
};

}  // namespace settings::sections::updates
