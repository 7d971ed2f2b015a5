#pragma once
// The External Accounts section's published resource (adding an account of each kind and one
// item per account the root widget holds, "settings.account:<id>") and the binding of an
// account's buttons.

#include <optional>
#include <string_view>
#include <vector>

#include "accounts/records.hpp"
#include "sections/external_accounts/operation.h"
#include "settings/resources/tree.h"
#include "vyrn_actions/binding.h"
#include "vyrn_actions/resource.h"

namespace settings::sections::external_accounts {

vyrn_actions::Resource external_accounts_section_resource(
    const std::vector<accounts::Account>& accounts);

// The tree's entry: the query's account list.
vyrn_actions::Resource external_accounts_section_resource(const resources::SectionInputs& in);

// A one-action item resource (kind "settings.external-account") built for the binding.
std::optional<vyrn_actions::ActionBinding<vyrn_actions::Unit>> bind_external_account_action(
    std::string_view item_id, std::string_view item_title, std::string_view action_id,
    std::string_view action_title, std::optional<bool> marker2, const AccountOperation& op,
    bool destructive);

// An account operation's action, marker2 as the caller gives it; only `Test` carries a
// contract ("device-local", "accounts", "network-probe").
std::optional<vyrn_actions::ActionSpec> account_operation_spec(std::string_view id,
                                                               std::string_view title,
                                                               const AccountOperation& op,
                                                               std::optional<bool> marker2);

}  // namespace settings::sections::external_accounts
