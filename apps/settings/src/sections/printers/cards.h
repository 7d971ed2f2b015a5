#pragma once
// The Printers pane's tree, built from the model.

#include "sections/printers/model.h"
#include "vyrn_ui/widget.h"
#include "vyrn_ui/widget/button.h"
#include "vyrn_ui/widget/display.h"

namespace settings::sections::printers {

// The whole tree; `status` points at the attention card's text when one is shown, `refresh` at
// the Refresh button (the Printers card's; without a print service, the Scanners card's).
vyrn_ui::WidgetPtr printers_tree(const PrintersModel& model, vyrn_ui::widget::Text*& status,
                                 vyrn_ui::widget::Button*& refresh);
// The refresh button's label.
std::string refresh_label(const PrintersModel& model);

}  // namespace settings::sections::printers
