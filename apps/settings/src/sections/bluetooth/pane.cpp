// The Bluetooth pane: wires the model to its card.

#include "settings/sections/bluetooth/pane.h"

#include <utility>

#include "sections/bluetooth/rows.h"
#include "settings/control_document.h"

namespace settings::sections::bluetooth {

BluetoothPane::BluetoothPane(std::shared_ptr<BluetoothBackend> backend)
    : model_(std::move(backend)) {}

BluetoothPane::~BluetoothPane() = default;

BluetoothPane& BluetoothPane::with_operation_inbox(PaneInboxCell inbox) {
    model_.attach_inbox(std::move(inbox));
    return *this;
}

BluetoothPane& BluetoothPane::with_operation_status(OperationStatusCell status) {
    model_.attach_status(std::move(status));
    return *this;
}

void BluetoothPane::sync(vyrn_ui::SyncContext& ctx) {
    crdt::Document* place = model_.inbox_attached() || !ctx.document ? &own_doc_ : ctx.document;
    crdt::Document doc = take_state_document(*place);
    model_.sync(doc);
    if (std::string key = model_.structure_key(); built_ != key) {
        build_tree();
    } else if (status_ && model_.status_line() && status_->text() != *model_.status_line()) {
        status_->set_text(*model_.status_line());
    }
    vyrn_ui::SyncContext child = ctx;
    child.document = &doc;
    child.layout_requested = false;
    root_->sync(child);
    if (child.layout_requested) ctx.request_layout();
    *place = std::move(doc);
}

void BluetoothPane::build_tree() {
    replace_root(bluetooth_card(model_, status_));
    built_ = model_.structure_key();
    structure_dirty_ = true;
    ++builds_;
}

void BluetoothPane::build_layout(vyrn_ui::LayoutPass& pass) {
    if (!root_) build_tree();
    register_root_layout(pass);
}

std::optional<vyrn_ui::Deadline> BluetoothPane::next_wake_deadline() {
    std::optional<vyrn_ui::Deadline> own;
    if (auto poll = model_.next_poll()) own = vyrn_ui::Deadline::after_ms(poll->count());
    std::optional<vyrn_ui::Deadline> child = root_ ? root_->next_wake_deadline() : std::nullopt;
    if (own && child) return std::min(*own, *child);
    return own ? own : child;
}

}  // namespace settings::sections::bluetooth
