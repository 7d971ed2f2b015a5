#pragma once
// What the root widget carries out for the External Accounts pane and tells it: the form
// requests of account operations and the newest connection check. Their cells live on the root
// widget (they outlive the pane, which is rebuilt whenever the section is shown) as the
// section's own cells, which only this section names.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "sections/external_accounts/kind.h"
#include "sections/external_accounts/operation.h"
#include "vyrn_ui/local_state.h"

namespace settings {
class SettingsApp;
}

namespace settings::sections::external_accounts {

// A form action for the External Accounts pane. Apart from Add, which carries the kind as a
// value rather than its name, the variants are the account operation's own.
struct AccountsPaneRequest {
    struct Add {
        AccountKind kind = AccountKind::Mail;
        friend bool operator==(const Add&, const Add&) = default;
    };
    using Open = account_operation::Open;
    using Reauthenticate = account_operation::Reauthenticate;
    using SubmitForm = account_operation::SubmitForm;
    using CancelForm = account_operation::CancelForm;
    using SubmitReauthentication = account_operation::SubmitReauthentication;
    using CancelReauthentication = account_operation::CancelReauthentication;
    std::variant<Add, Open, Reauthenticate, SubmitForm, CancelForm, SubmitReauthentication,
                 CancelReauthentication>
        value;
    friend bool operator==(const AccountsPaneRequest&, const AccountsPaneRequest&) = default;
};

// The newest account connection check the shell ran ("Check server", "Verify sign-in", or the
// same action from another program): for which account, and how it went. The pane shows it on
// that account's row.
struct AccountCheckNotice {
    enum class State : std::uint8_t { Running, Succeeded, Failed };
    std::string id;
    State state = State::Running;
    std::string message;  // the probe's answer once there is one
    friend bool operator==(const AccountCheckNotice&, const AccountCheckNotice&) = default;
};

using AccountsRequestCell = vyrn_ui::LocalState<std::optional<AccountsPaneRequest>>;
using AccountCheckCell = vyrn_ui::LocalState<std::optional<AccountCheckNotice>>;

// The section's cells on the root widget; copies share the cells.
struct AccountCells {
    AccountsRequestCell request{std::nullopt};
    AccountCheckCell check_notice{std::nullopt};
};

// The root widget's account cells, made on first use.
AccountCells& account_cells(SettingsApp& app);

}  // namespace settings::sections::external_accounts
