/*
 * Supplies the default account prober: a newly made NetworkAccountProber with its default step
 * bound.
 */
#include "sections/external_accounts/prober.h"

#include "sections/external_accounts/probe.h"

namespace settings::sections::external_accounts {

std::shared_ptr<AccountProber> default_account_prober() {
    return std::make_shared<NetworkAccountProber>();
}

}  // namespace settings::sections::external_accounts
