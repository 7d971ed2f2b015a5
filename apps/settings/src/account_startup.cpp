#include "settings/account_startup.h"

#include <spdlog/spdlog.h>

namespace settings {

namespace {

class DefaultAccountProber final : public AccountProber {
public:
    std::expected<std::string, std::string> probe(const accounts::Account& account,
                                                  const std::string&) const override {
        // The IMAP and WebDAV sign-in checks arrive with the account pane; until then a check
        // reports plainly that it did not run rather than claiming success.
        return std::unexpected("connection checks for " + account.type_id +
                               " accounts are not available in this version");
    }
};

}  // namespace

void recover_interrupted_account_mutation(const std::optional<std::filesystem::path>&) {
    // Account changes are not journalled yet, so no change can have been left half-done.
}

accounts::AccountStore load_account_store(const std::optional<std::filesystem::path>& accounts_dir) {
    std::optional<std::filesystem::path> root = accounts_dir;
    if (!root) root = accounts::config_root();
    if (!root) return {};
    auto loaded = accounts::AccountStore::load_in(*root);
    if (!loaded) {
        spdlog::warn("could not load the account store: {}", loaded.error().message);
        return {};
    }
    return std::move(*loaded);
}

std::shared_ptr<AccountProber> default_account_prober() {
    return std::make_shared<DefaultAccountProber>();
}

}  // namespace settings
