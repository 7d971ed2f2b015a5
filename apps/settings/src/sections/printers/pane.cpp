// The Printers pane: the model, its cells and its tree.

#include "sections/printers/pane.h"

#include <utility>

#include "sections/printers/cards.h"

namespace settings::sections::printers {

// Connects the shared pane base to the printers model: the attach calls hand their cells to the
// model and return the pane for chaining, build() makes the tree, and show() updates the refresh
// button in place.
PrintersPane::PrintersPane(std::shared_ptr<PrintingBackend> backend)
    : ModelPane(std::move(backend)) {}

PrintersPane::~PrintersPane() = default;

PrintersPane& PrintersPane::with_operation_inbox(PaneInboxCell inbox) {
    model_.attach_inbox(std::move(inbox));
    return *this;
}

PrintersPane& PrintersPane::with_operation_status(OperationStatusCell status) {
    model_.attach_status(std::move(status));
    return *this;
}

vyrn_ui::WidgetPtr PrintersPane::build(vyrn_ui::widget::Text*& status) {
    return printers_tree(model_, status, refresh_);
}

void PrintersPane::show() {
    // refresh_ is null until a build sets it, hence the check before the label is compared; an
    // unchanged label is not set again.
    if (std::string label = refresh_label(model_); refresh_ && refresh_->label() != label)
        refresh_->set_label(std::move(label));
}

}  // namespace settings::sections::printers
