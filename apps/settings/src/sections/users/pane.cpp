// The Users pane: the model, its cells and its tree.

#include "sections/users/pane.h"

#include <utility>

#include "sections/users/cards.h"

namespace settings::sections::users {

// The base gets everything it needs for reading here: the backend, the identities, the timing, and
// read_listing with its version and news functions.
UsersPane::UsersPane(std::shared_ptr<UsersBackend> backend,
                     std::shared_ptr<IdentityStore> identities)
    : ModelPane(std::move(backend), std::move(identities), UsersTiming(), read_listing,
                login_users_version, login_users_news) {}

UsersPane::~UsersPane() = default;

UsersPane& UsersPane::with_operation_inbox(PaneInboxCell inbox) {
    model_.attach_inbox(std::move(inbox));
    return *this;
}

UsersPane& UsersPane::with_operation_status(OperationStatusCell status) {
    model_.attach_status(std::move(status));
    return *this;
}

// status is a reference to a pointer, so users_tree can set the caller's own pointer while it
// builds.
vyrn_ui::WidgetPtr UsersPane::build(vyrn_ui::widget::Text*& status) {
    return users_tree(model_, status);
}

}  // namespace settings::sections::users
