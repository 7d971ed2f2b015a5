// The Network pane: wires the model to its cards.

#include "sections/network/pane.h"

#include <utility>

#include "settings/control_document.h"

namespace settings::sections::network {

NetworkPane::NetworkPane() : NetworkPane(NetworkPlatform::real()) {}

NetworkPane::NetworkPane(NetworkPlatform platform) : model_(std::move(platform)) {}

NetworkPane::~NetworkPane() = default;

NetworkPane& NetworkPane::with_operation_inbox(PaneInboxCell inbox) {
    model_.attach_inbox(std::move(inbox));
    return *this;
}

NetworkPane& NetworkPane::with_operation_status(OperationStatusCell status) {
    model_.attach_status(std::move(status));
    return *this;
}

void NetworkPane::sync(vyrn_ui::SyncContext& ctx) {
    // Without a document from the caller the pane keeps its values in its own one as well.
    crdt::Document* place = model_.inbox_attached() || !ctx.document ? &own_doc_ : ctx.document;
    HeldDocument held(*place, spare_doc_);
    crdt::Document& doc = held.get();
    vyrn_ui::SyncContext child = ctx;
    child.document = &doc;
    child.layout_requested = false;
    // The controls first hand over what was pressed since the last sync (a button's trigger is
    // written in its sync), so the model takes it in this sync: no later turn comes for it.
    if (root_) root_->sync(child);
    model_.sync(doc);
    if (!root_ || built_ != model_.structure_key())
        build_tree();
    else
        show_in_place();
    root_->sync(child);
    if (child.layout_requested) ctx.request_layout();
}

void NetworkPane::show_in_place() {
    for (vyrn_ui::widget::Text* line : {status_, echo_})
        if (line && model_.status_line() && line->text() != *model_.status_line())
            line->set_text(*model_.status_line());
    if (vpn_error_ && model_.vpn_error() && vpn_error_->text() != *model_.vpn_error())
        vpn_error_->set_text(*model_.vpn_error());
    if (activity_) {
        const std::string now(model_.activity().value_or(""));
        if (activity_->text() != now) activity_->set_text(now);
    }
}

void NetworkPane::build_tree() {
    NetworkCardTexts texts;
    replace_root(network_cards(model_, texts));
    status_ = texts.status;
    vpn_error_ = texts.vpn_error;
    activity_ = texts.activity;
    echo_ = texts.echo;
    built_ = model_.structure_key();
    structure_dirty_ = true;
    ++builds_;
}

void NetworkPane::build_layout(vyrn_ui::LayoutPass& pass) {
    if (!root_) build_tree();
    register_root_layout(pass);
}

}  // namespace settings::sections::network
