#include "settings/account_startup.h"

#include "vyrn_rt/log.h"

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

std::optional<std::filesystem::path> accounts_root(
    const std::optional<std::filesystem::path>& accounts_dir) {
    if (accounts_dir) return accounts_dir;
    return accounts::config_root();
}

std::string_view type_id_of(AccountKind kind) {
    switch (kind) {
        case AccountKind::Mail:
            return accounts::AccountTypeId::email;
        case AccountKind::CalDav:
            return accounts::AccountTypeId::caldav;
        case AccountKind::WebDav:
            return accounts::AccountTypeId::webdav;
        case AccountKind::Nextcloud:
            return accounts::AccountTypeId::nextcloud;
    }
    return {};
}

}  // namespace

void recover_interrupted_account_mutation(const std::optional<std::filesystem::path>&) {
    // Account changes are not journalled yet, so no change can have been left half-done.
}

accounts::AccountStore load_account_store(
    const std::optional<std::filesystem::path>& accounts_dir) {
    auto root = accounts_root(accounts_dir);
    if (!root) return {};
    auto loaded = accounts::AccountStore::load_in(*root);
    if (!loaded) {
        vyrn_rt::log::warn("vyrn::settings", "could not load the account store",
                           {{"error", loaded.error().message}});
        return {};
    }
    return std::move(*loaded);
}

accounts::SecretVault open_secret_vault(const std::optional<std::filesystem::path>& accounts_dir) {
    if (accounts_dir) return accounts::SecretVault::open_in(*accounts_dir);
    return accounts::SecretVault::open();
}

std::expected<void, std::string> remove_account(
    const std::optional<std::filesystem::path>& accounts_dir, AccountKind kind,
    std::string_view id) {
    auto root = accounts_root(accounts_dir);
    if (!root)
        return std::unexpected(
            std::string("could not remove account metadata: no accounts directory"));
    auto loaded = accounts::AccountStore::load_in(*root);
    if (!loaded)
        return std::unexpected("could not remove account metadata: " + loaded.error().what());
    const accounts::AccountStore before = *loaded;
    auto account = before.get(id);
    if (!account) return std::unexpected(std::string("account no longer exists"));
    if (account->type_id != type_id_of(kind))
        return std::unexpected(
            std::string("account type changed before removal; refresh Settings and try again"));

    // The credential goes first: it is the part that must not outlive the account, and it is
    // held here so it can be put back when a later step fails.
    accounts::SecretVault vault = open_secret_vault(accounts_dir);
    std::optional<accounts::Credential> secret = vault.get(id);
    if (vault.unreadable())
        return std::unexpected("could not remove account credential: " + *vault.unreadable());
    if (secret) {
        vault.remove(id);
        if (auto saved = vault.try_save(); !saved)
            return std::unexpected("could not remove account credential: " + saved.error());
    }
    auto restore_secret = [&] {
        if (!secret) return;
        if (auto put = vault.put(id, *secret); !put || !vault.try_save())
            vyrn_rt::log::error("vyrn::settings",
                                "could not put back an account credential after a failed removal",
                                {{"account", id}});
    };

    accounts::AccountStore after = before;
    after.remove(id);
    if (auto saved = after.save_in(*root); !saved) {
        restore_secret();
        return std::unexpected("could not remove account metadata: " + saved.error().what());
    }

    auto statuses = accounts::AccountSyncStatusStore::load_in(*root);
    if (statuses.get(id)) {
        statuses.remove(id);
        if (auto saved = statuses.save_in(*root); !saved) {
            if (!before.save_in(*root))
                vyrn_rt::log::error("vyrn::settings",
                                    "could not put back an account after a failed removal",
                                    {{"account", id}});
            restore_secret();
            return std::unexpected("could not remove account sync status: " + saved.error().what());
        }
    }
    return {};
}

std::shared_ptr<AccountProber> default_account_prober() {
    return std::make_shared<DefaultAccountProber>();
}

}  // namespace settings
