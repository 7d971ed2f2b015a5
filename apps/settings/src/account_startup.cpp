#include "settings/account_startup.h"

namespace settings {

namespace {

class DefaultAccountProber final : public AccountProber {
  public:
    std::expected<std::string, std::string> probe(const accounts::Account& account,
                                                  const accounts::Credential&) const override {
        // The IMAP and WebDAV sign-in checks arrive with the account pane; until then a check
        // reports plainly that it did not run rather than claiming success.
        return std::unexpected("connection checks for " + account.type_id +
                               " accounts are not available in this version");
    }
};

}  // namespace

std::shared_ptr<AccountProber> default_account_prober() {
    return std::make_shared<DefaultAccountProber>();
}

}  // namespace settings
