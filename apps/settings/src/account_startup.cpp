/*
 * Supplies a new NetworkAccountProber on each call, held through the AccountProber interface.
 */
#include "settings/account_startup.h"

#include "settings/account_probe.h"

namespace settings {

std::shared_ptr<AccountProber> default_account_prober() {
    return std::make_shared<NetworkAccountProber>();
}

}  // namespace settings
