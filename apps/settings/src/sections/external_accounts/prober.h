#pragma once
// The prober the root widget holds unless it is given another (settings/account_prober.h).

#include <memory>

#include "settings/account_prober.h"

namespace settings::sections::external_accounts {

// The stateless default prober: a network round to the account's server.
std::shared_ptr<AccountProber> default_account_prober();

}  // namespace settings::sections::external_accounts
