#include "sections/updates/requests.h"

#include <string>
#include <variant>

#include "sections/updates/model.h"
#include "sections/updates/operation.h"
#include "sections/updates/pane.h"
#include "settings/operations/operation.h"
#include "settings/settings_app.h"

namespace settings::sections::updates {

vyrn_ui::ExecuteResult execute_update_request(SettingsApp& app,
                                              const vyrn_ui::ResourceOperationRequest& req) {
    if (req.effect != 2) return false;
    // Checked before the selection changes, so a refused request leaves the pane as it was.
    auto op = decode_operation<UpdateOperation>(req.payload);
    if (!op) return std::unexpected(op.error());
    if (!std::holds_alternative<UpdateOperation::ReviewRollback>(op->value))
        return std::unexpected(std::string("operation kind does not match update operation"));
    app.select_section(Section::Updates);
    // The review opens in the pane, which the selection has just put on screen.
    if (auto* pane = app.shown_pane<UpdatesPane>(Section::Updates)) pane->model().review_rollback();
    return true;
}

}  // namespace settings::sections::updates
