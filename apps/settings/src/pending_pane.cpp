/*
 * Shows a card saying that a settings section has no controls, and answers requests sent to that
 * section so that the operation behind them does not stay in the running state. The constructor
 * builds the card, and the with_ setters hand over the cells through which requests and their
 * status travel. Each sync then empties the inboxes it has been given and, if a status cell is
 * set, turns a running operation into a failed one.
 */
#include "settings/pending_pane.h"

#include <string>
#include <variant>

#include "vyrn_ui/widget/display.h"

namespace settings {

using namespace vyrn_ui::widget;

PendingPane::PendingPane(Section section) : section_(section) {
    with_spacing(16);

    auto icon = IconWidget::new_(std::string(icon_name_for_code(section.icon())), 28);
    icon->with_color(TextColor::Accent);

    auto heading = Text::new_("Not available yet");
    heading->as_heading();
    auto body = Text::new_("The " + std::string(section.title()) +
                           " controls are not part of this version of Settings. "
                           "Everything else keeps working; this page fills in with an update.");
    body->with_color(TextColor::Secondary).with_wrap(true);

    auto words = Column::new_();
    words->with_spacing(6);
    words->push(std::move(heading));
    words->push(std::move(body));
    vyrn_ui::layout::Style grow;
    grow.direction = vyrn_ui::layout::Direction::Column;
    grow.flex_grow = 1.0;
    grow.flex_shrink = 1.0;
    // A minimum width of zero lets the column shrink below the natural width of its text, which is
    // what makes the long body wrap beside the icon instead of pushing the row wider.
    grow.min_width = vyrn_ui::layout::Dimension::points(0);
    grow.gap_row = 6;
    words->with_style(grow);

    auto row = Row::new_();
    row->with_spacing(16).with_align(vyrn_ui::layout::Align::Start);
    row->push(std::move(icon));
    row->push(std::move(words));

    auto card = Card::new_(std::move(row));
    card->with_padding(24);
    push(std::move(card));
}

// The numbers are compared with the index() of the inbox message's variant, so they must follow
// the order of its alternatives.
std::optional<std::size_t> pane_inbox_variant(Section section) {
    switch (section) {
        case Section::Updates:
            return 0;
        case Section::Power:
            return 1;
        case Section::Network:
            return 2;
        case Section::Bluetooth:
            return 3;
        case Section::Sound:
            return 4;
        case Section::Displays:
            return 5;
        case Section::Storage:
            return 6;
        case Section::Printers:
            return 7;
        case Section::Users:
            return 8;
        case Section::AgentModels:
            return 9;
        default:
            return std::nullopt;
    }
}

namespace {

void fail_running(OperationStatusCell& status, const std::string& why) {
    // Only the operation still waiting for its outcome is answered.
    DeviceLocalStatus now = status.get();
    // The pointer refers into the local copy, so the key stays readable while the new status,
    // which carries that same key, is published.
    if (auto* running = std::get_if<DeviceLocalStatus::Running>(&now.value))
        status.publish(DeviceLocalStatus{DeviceLocalStatus::Failed{running->key, why}});
}

}  // namespace

// Returns true only if it consumed a message. A message for another section stays in the inbox:
// index 4 seen by the Printers pane, whose number is 7, gives false. Sections without a number
// hold nullopt, which equals no index, so they consume nothing.
bool fail_section_operation(Section section, PaneInboxCell& inbox, OperationStatusCell* status,
                            const std::string& why) {
    auto message = inbox.get();
    if (!message || pane_inbox_variant(section) != message->value.index()) return false;
    inbox.publish(std::nullopt);
    if (status) fail_running(*status, why);
    return true;
}

void PendingPane::sync(vyrn_ui::SyncContext& ctx) {
    Column::sync(ctx);
    const std::string why =
        std::string(section_.title()) + " settings are not available in this version";
    OperationStatusCell* status = status_ ? &*status_ : nullptr;
    if (pane_inbox_) fail_section_operation(section_, *pane_inbox_, status, why);
    // The mesh inbox has no section check, so whatever message it holds is consumed.
    if (mesh_inbox_ && mesh_inbox_->get()) {
        mesh_inbox_->publish(std::nullopt);
        if (status) fail_running(*status, why);
    }
}

PendingPane& PendingPane::with_operation_inbox(PaneInboxCell cell) {
    pane_inbox_ = std::move(cell);
    return *this;
}
PendingPane& PendingPane::with_operation_inbox(DeviceMeshInboxCell cell) {
    mesh_inbox_ = std::move(cell);
    return *this;
}
// Optional: without this cell, requests are still cleared from the inboxes but no failure is
// published.
PendingPane& PendingPane::with_operation_status(OperationStatusCell cell) {
    status_ = std::move(cell);
    return *this;
}
PendingPane& PendingPane::with_account_slot(AccountsRequestCell cell) {
    account_slot_ = std::move(cell);
    return *this;
}
PendingPane& PendingPane::with_prober(std::shared_ptr<AccountProber> prober) {
    prober_ = std::move(prober);
    return *this;
}
PendingPane& PendingPane::with_available_width(std::optional<float> width) {
    available_width_ = width;
    return *this;
}

}  // namespace settings
