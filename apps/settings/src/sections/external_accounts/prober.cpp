#include "sections/external_accounts/prober.h"

#include "sections/external_accounts/probe.h"

namespace settings {

std::shared_ptr<AccountProber> default_account_prober() {
    return std::make_shared<NetworkAccountProber>();
}

}  // namespace settings
