#pragma once
// The Users pane's tree, built from the model.

#include "sections/users/model.h"
#include "vyrn_ui/widget.h"
#include "vyrn_ui/widget/display.h"

namespace settings::sections::users {

// The whole tree; `notice` points at the notice card's text when one is shown.
vyrn_ui::WidgetPtr users_tree(const UsersModel& model, vyrn_ui::widget::Text*& notice);

// The line under an account's name: "alex · UID 1000", with " · signed in" for the current one.
std::string account_line(const LoginUser& user);
// The line under an identity's name: id, key prefix, counts and protection.
std::string identity_line(const IdentitySummary& identity);

}  // namespace settings::sections::users
