#pragma once
// The Users pane: the model and its cards. The tree is built again only when the model's
// structure changes (the lists, the form, a confirmation, a notice appearing or going); a new
// notice text is shown in place.

#include <memory>
#include <string_view>

#include "sections/users/model.h"
#include "settings/panes/model_pane.h"

namespace settings::sections::users {

class UsersPane : public panes::ModelPane<UsersModel> {
  public:
    explicit UsersPane(
        std::shared_ptr<UsersBackend> backend = std::make_shared<SystemUsersBackend>(),
        std::shared_ptr<IdentityStore> identities = environment_identity_store());
    ~UsersPane() override;

    static std::unique_ptr<UsersPane> new_() { return std::make_unique<UsersPane>(); }
    UsersPane& with_operation_inbox(PaneInboxCell inbox);
    UsersPane& with_operation_status(OperationStatusCell status);

    std::string_view type_name() const override { return "settings::panes::users::UsersPane"; }
    std::string_view short_type_name() const override { return "UsersPane"; }

  protected:
    vyrn_ui::WidgetPtr build(vyrn_ui::widget::Text*& status) override;
};

}  // namespace settings::sections::users
