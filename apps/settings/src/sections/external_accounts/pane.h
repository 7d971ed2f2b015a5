#pragma once
// The External Accounts pane: the model and its cards. The tree is built again whenever what
// it shows changes (a form opened or closed, a check started or answered, an account saved or
// removed); typed text lives in the model's cells and buffers, so a new tree keeps it.

#include <memory>
#include <string_view>

#include "sections/external_accounts/model.h"
#include "settings/panes/model_pane.h"

namespace settings::sections::external_accounts {

class AccountsPane : public panes::ModelPane<AccountsModel> {
  public:
    explicit AccountsPane(AccountsDir dir = std::nullopt);
    ~AccountsPane() override;

    static std::unique_ptr<AccountsPane> new_(AccountsDir dir = std::nullopt) {
        return std::make_unique<AccountsPane>(std::move(dir));
    }
    // The shell's request cell, shared with every pane of this section.
    AccountsPane& with_account_slot(AccountsRequestCell cell);
    // The shell's account connection checks, shown on the account's row.
    AccountsPane& with_check_notice(AccountCheckCell cell);
    AccountsPane& with_prober(std::shared_ptr<AccountProber> prober);
    // The monotonic clock the ten-second check deadline is measured on.
    AccountsPane& with_clock(AccountsModel::Clock clock);

    std::string_view type_name() const override {
        return "settings::panes::accounts::AccountsPane";
    }
    std::string_view short_type_name() const override { return "AccountsPane"; }
    // Keeps the loop syncing while a check runs, which is how its answer is collected.
    bool needs_idle_sync() const override;

  protected:
    vyrn_ui::WidgetPtr build(vyrn_ui::widget::Text*& status) override;
};

}  // namespace settings::sections::external_accounts
