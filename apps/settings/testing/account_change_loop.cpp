// For the crash tests of the account changes: repeats, without end, the cycle of changes a
// person makes to one account ("a2", a calendar account) under the accounts root given as the
// only argument, each step picked from what the files hold now, so that a run killed at any
// moment and recovered carries on where it stopped:
//   no trace of a2 -> its sync status is set (a plain save)
//   status only    -> a2 is added with the password "pw-a2" (journalled)
//   added          -> a2 is renamed "Second renamed" without a password (journalled)
//   renamed        -> a2 is removed (journalled)
// After its first step it writes one byte to standard output, so the test can count its random
// moment from a child that is under way. With a second argument N, it stops for good at the
// N-th step reached inside a journalled change and says so with a second byte ("p"), so the
// test can kill it there for certain, whatever the speed of the build. A failed step ends it
// with status 3.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "sections/external_accounts/transactions.h"

namespace {

accounts::Account calendar(const char* name) {
    accounts::Account a;
    a.id = "a2";
    a.type_id = "caldav";
    a.display_name = name;
    a.config = {
        {"display_name", name}, {"server_url", "https://dav.example.org"}, {"username", "ann"}};
    return a;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fputs("usage: settings_account_change_loop ACCOUNTS_ROOT [STOP_AT_STEP]\n", stderr);
        return 2;
    }
    const long stop_at = argc == 3 ? std::strtol(argv[2], nullptr, 10) : 0;
    long steps = 0;
    if (stop_at > 0)
        settings::sections::external_accounts::account_steps::set_hook(
            [&](settings::sections::external_accounts::account_steps::Step) {
                if (++steps != stop_at) return;
                if (::write(STDOUT_FILENO, "p", 1) != 1) std::_Exit(4);
                for (;;) ::pause();
            });
    const settings::sections::external_accounts::AccountsDir dir = std::filesystem::path(argv[1]);
    const accounts::Account added = calendar("Second");
    const accounts::Account renamed = calendar("Second renamed");
    bool told = false;
    for (;;) {
        auto stored = settings::sections::external_accounts::load_account_store(dir).get("a2");
        bool ok = true;
        if (stored && stored->display_name == renamed.display_name) {
            ok = bool(settings::sections::external_accounts::remove_account(
                dir, settings::sections::external_accounts::AccountKind::CalDav, "a2"));
        } else if (stored) {
            ok = bool(
                settings::sections::external_accounts::save_account(dir, renamed, std::nullopt));
        } else if (settings::sections::external_accounts::load_sync_statuses(dir).get("a2")) {
            accounts::Credential password{accounts::SecretString("pw-a2"), std::nullopt};
            ok = bool(settings::sections::external_accounts::save_account(dir, added, password));
        } else {
            auto statuses = settings::sections::external_accounts::load_sync_statuses(dir);
            ok = statuses.set("a2", accounts::AccountSyncStatus{}) &&
                 settings::sections::external_accounts::save_sync_statuses(dir, statuses);
        }
        if (!ok) return 3;
        if (!told) {
            told = ::write(STDOUT_FILENO, "x", 1) == 1;
            if (stop_at == 0) ::close(STDOUT_FILENO);
        }
    }
}
