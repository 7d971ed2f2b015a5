// The Storage pane: the model, its cells and its tree.

#include "sections/storage/pane.h"

#include <utility>

#include "sections/storage/cards.h"

namespace settings::sections::storage {

StoragePane::StoragePane(StorageRoots roots, StorageTiming timing)
    : ModelPane(std::move(roots), timing) {}

StoragePane::~StoragePane() = default;

// Moves the cell into the model and returns the pane itself, so the two setters can be chained.
StoragePane& StoragePane::with_operation_inbox(PaneInboxCell inbox) {
    model_.attach_inbox(std::move(inbox));
    return *this;
}

StoragePane& StoragePane::with_operation_status(OperationStatusCell status) {
    model_.attach_status(std::move(status));
    return *this;
}

// `status` is a reference to a pointer: storage_tree can hand back the status line's widget, whose
// text then changes without a new tree.
vyrn_ui::WidgetPtr StoragePane::build(vyrn_ui::widget::Text*& status) {
    return storage_tree(model_, status);
}

}  // namespace settings::sections::storage
