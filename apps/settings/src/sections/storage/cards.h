#pragma once
// The Storage pane's tree, built from the model.

#include "sections/storage/model.h"
#include "vyrn_ui/widget.h"
#include "vyrn_ui/widget/display.h"

namespace settings::sections::storage {

// The whole tree; `status` points at the status line's text when one is shown.
vyrn_ui::WidgetPtr storage_tree(const StorageModel& model, vyrn_ui::widget::Text*& status);

}  // namespace settings::sections::storage
