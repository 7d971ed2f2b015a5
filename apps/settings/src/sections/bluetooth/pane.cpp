// The Bluetooth pane: the model, its cells and its tree.

#include "sections/bluetooth/pane.h"

#include <utility>

#include "sections/bluetooth/cards.h"

namespace settings::sections::bluetooth {

BluetoothPane::BluetoothPane(std::shared_ptr<BluetoothBackend> backend)
    : ModelPane(std::move(backend)) {}

BluetoothPane::~BluetoothPane() = default;

// Returns the pane itself so that setup calls can be chained.
BluetoothPane& BluetoothPane::with_operation_inbox(PaneInboxCell inbox) {
    model_.attach_inbox(std::move(inbox));
    return *this;
}

BluetoothPane& BluetoothPane::with_operation_status(OperationStatusCell status) {
    model_.attach_status(std::move(status));
    return *this;
}

// The status parameter is a reference to a pointer, so bluetooth_card can hand the text widget
// back to the caller, which needs it to change the text without a new tree.
vyrn_ui::WidgetPtr BluetoothPane::build(vyrn_ui::widget::Text*& status) {
    return bluetooth_card(model_, status);
}

}  // namespace settings::sections::bluetooth
