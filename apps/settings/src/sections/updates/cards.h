#pragma once
// The Updates pane's tree, built from the model as it is.

#include "sections/updates/model.h"
#include "vyrn_ui/widget.h"
#include "vyrn_ui/widget/display.h"

namespace settings::sections::updates {

// `status` is set to the status line's text when one is shown.
vyrn_ui::WidgetPtr updates_tree(const UpdatesModel& model, vyrn_ui::widget::Text*& status);

}  // namespace settings::sections::updates
