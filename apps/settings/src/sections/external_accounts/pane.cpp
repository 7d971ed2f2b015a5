// The External Accounts pane: the model, the shell's cells and its tree.

#include "sections/external_accounts/pane.h"

#include <utility>

#include "sections/external_accounts/cards.h"

namespace settings::sections::external_accounts {

AccountsPane::AccountsPane(AccountsDir dir) : ModelPane(std::move(dir)) {}

AccountsPane::~AccountsPane() = default;

AccountsPane& AccountsPane::with_account_slot(AccountsRequestCell cell) {
    model_.attach_request_cell(std::move(cell));
    return *this;
}

AccountsPane& AccountsPane::with_check_notice(AccountCheckCell cell) {
    model_.attach_check_notices(std::move(cell));
    return *this;
}

AccountsPane& AccountsPane::with_prober(std::shared_ptr<AccountProber> prober) {
    model_.attach_prober(std::move(prober));
    return *this;
}

AccountsPane& AccountsPane::with_clock(AccountsModel::Clock clock) {
    model_.attach_clock(std::move(clock));
    return *this;
}

// The pending test also covers the first read of the files and a running save or removal, since
// their results are collected by a sync too. Otherwise the built tree decides, and a pane without
// a tree yet answers false.
bool AccountsPane::needs_idle_sync() const {
    if (model_.check_pending()) return true;
    return root_ && root_->needs_idle_sync();
}

vyrn_ui::WidgetPtr AccountsPane::build(vyrn_ui::widget::Text*& status) {
    // Clearing the pointer tells the caller that this tree offers no status text widget.
    status = nullptr;
    return accounts_tree(model_);
}

}  // namespace settings::sections::external_accounts
