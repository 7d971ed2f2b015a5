#pragma once
// The External Accounts pane's tree: the header, the open form, the password replacement, the
// removal confirmation and one card per kind of account.

#include "sections/external_accounts/model.h"
#include "vyrn_ui/widget.h"

namespace settings::sections::external_accounts {

vyrn_ui::WidgetPtr accounts_tree(const AccountsModel& model);

}  // namespace settings::sections::external_accounts
