#pragma once
// The Updates request the shell carries out itself: opening the rollback review.

#include "vyrn_ui/widget.h"

namespace settings {
class SettingsApp;
}

namespace settings::sections::updates {

// An effect-2 "ReviewRollback" shows the Updates pane with the review open; another effect is
// left to the panes (false).
vyrn_ui::ExecuteResult execute_update_request(SettingsApp& app,
                                              const vyrn_ui::ResourceOperationRequest& req);

}  // namespace settings::sections::updates
