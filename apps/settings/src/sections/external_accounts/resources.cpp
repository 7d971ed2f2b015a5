// The External Accounts section: adding an account of each kind and one item per account the
// root widget holds.
#include "sections/external_accounts/resources.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "resources/device_common.h"
#include "settings/actions/operation_specs.h"

namespace settings::sections::external_accounts {

using namespace device_sections;

// The section's own actions go on first, then one child item per account in list order. Each
// action spec arrives as an optional and passes through `add`, so an operation without a spec
// needs no branch here.
vyrn_actions::Resource external_accounts_section_resource(
    const std::vector<accounts::Account>& accounts) {
    using A = AccountOperation;
    Resource r("settings.section:external_accounts", "settings.accounts", "External Accounts");
    const std::pair<const char*, const char*> adds[] = {{"mail", "Add email account"},
                                                        {"caldav", "Add calendar account"},
                                                        {"webdav", "Add WebDAV account"},
                                                        {"nextcloud", "Add Nextcloud account"}};
    // The short name serves twice, as the end of the action id and as the operation's argument:
    // {"mail", "Add email account"} gives the id "add-mail" and A::Add{"mail"}. A new kind needs a
    // row here and a matching name wherever Add is carried out.
    for (const auto& [kind, title] : adds)
        add(r,
            account_operation_spec(std::string("add-") + kind, title, A::Add{kind}, std::nullopt));
    // The open form's buttons: saving checks and stores, cancelling only closes.
    add(r, account_operation_spec("save-form", "Save account", A::SubmitForm{}, true));
    add(r, account_operation_spec("cancel-form", "Cancel account form", A::CancelForm{},
                                  std::nullopt));
    add(r, account_operation_spec("save-reauthentication", "Update credential",
                                  A::SubmitReauthentication{}, true));
    add(r, account_operation_spec("cancel-reauthentication", "Cancel credential update",
                                  A::CancelReauthentication{}, std::nullopt));

    // Accounts past the first kMaxItems get no item; an empty list leaves the section with its own
    // actions alone.
    for (std::size_t i = 0; i < std::min(accounts.size(), kMaxItems); ++i) {
        const auto& account = accounts[i];
        const std::string& id = account.id;
        // An account without a display name is titled by its id: id "a1" gives the item
        // "settings.account:a1" with the title "a1".
        Resource child("settings.account:" + id, "settings.external-account",
                       account.display_name.empty() ? id : account.display_name);
        add(child, account_operation_spec("open", "Open account", A::Open{id}, std::nullopt));
        add(child,
            account_operation_spec("edit", "Edit account details", A::Edit{id}, std::nullopt));
        add(child, account_operation_spec("reauthenticate", "Sign in again", A::Reauthenticate{id},
                                          std::nullopt));
        // One action id, "test", under two titles, chosen by the stored type id: "email" gives
        // "Check server reachability", any other type "Verify sign-in".
        add(child,
            account_operation_spec(
                "test", account.type_id == "email" ? "Check server reachability" : "Verify sign-in",
                A::Test{id}, true));
        add(child, destructive(account_operation_spec("remove", "Remove from this device",
                                                      A::Remove{id}, true)));
        // The child is moved in, so its actions must all be added before this line.
        r = std::move(r).with_child(std::move(child));
    }
    return r;
}

// The query's accounts are copied into a temporary vector, which lives until the other overload
// has returned.
Resource external_accounts_section_resource(const resources::SectionInputs& in) {
    return external_accounts_section_resource(
        std::vector<accounts::Account>(in.accounts.begin(), in.accounts.end()));
}

std::optional<resources::UnitBinding> bind_external_account_action(
    std::string_view item_id, std::string_view item_title, std::string_view action_id,
    std::string_view action_title, std::optional<bool> marker2, const AccountOperation& op,
    bool destructive) {
    // `item_id` is used as it comes, without the "settings.account:" prefix, so a caller who wants
    // the id of the tree's item passes it whole.
    auto spec = account_operation_spec(action_id, action_title, op, marker2);
    if (!spec) return std::nullopt;
    // The parameter hides the helper `destructive` used for the tree above, so the mark is set
    // through the spec's own method.
    if (destructive) spec = std::move(*spec).destructive();
    Resource item =
        Resource(std::string(item_id), "settings.external-account", std::string(item_title))
            .with_action(std::move(*spec));
    return resources::bind_unit_action(item, action_id);
}

std::optional<vyrn_actions::ActionSpec> account_operation_spec(std::string_view id,
                                                               std::string_view title,
                                                               const AccountOperation& op,
                                                               std::optional<bool> marker2) {
    // The contract depends on the operation held, not on `id` or `title`, so the tree and the
    // button binding both get it for Test. For other operations it stays empty.
    std::optional<vyrn_actions::ActionContract> contract;
    if (std::holds_alternative<AccountOperation::Test>(op.value))
        contract =
            vyrn_actions::ActionContract::operation({"device-local", "accounts", "network-probe"});
    return operation_spec(id, title, op, marker2, std::move(contract));
}

}  // namespace settings::sections::external_accounts
