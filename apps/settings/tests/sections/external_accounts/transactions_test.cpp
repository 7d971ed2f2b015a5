// Saving and removing accounts: the happy paths, the failure texts with the rollback each one
// does, and that an interruption at any point leaves store, statuses and vault all as before or
// all as after.
#include "sections/external_accounts/transactions.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <random>
#include <set>
#include <thread>

#include "sections/external_accounts/test_env.h"

namespace {

using accounts_env::AccountsRoot;
using accounts_env::credential;
using accounts_env::read_file;
using accounts_env::Snapshot;
using settings::sections::external_accounts::AccountKind;
using Step = settings::sections::external_accounts::account_steps::Step;
namespace fs = std::filesystem;

std::string outcome(const std::expected<void, std::string>& r) { return r ? "ok" : r.error(); }

// '*' matches any run of characters; everything else matches itself.
bool matches(std::string_view pattern, std::string_view text) {
    if (pattern.empty()) return text.empty();
    if (pattern.front() == '*') {
        for (std::size_t i = 0; i <= text.size(); ++i)
            if (matches(pattern.substr(1), text.substr(i))) return true;
        return false;
    }
    return !text.empty() && pattern.front() == text.front() &&
           matches(pattern.substr(1), text.substr(1));
}

class AccountTransactions : public AccountsRoot {
  public:
    void TearDown() override {
        settings::sections::external_accounts::account_steps::set_hook({});
        AccountsRoot::TearDown();
    }

    // A root with one mail account, its status and its password.
    void seed_a1() { seed(account("a1", "email", "Work"), "pw1"); }

    std::expected<void, std::string> add_new1() {
        return settings::sections::external_accounts::save_account(
            dir(), account("new1", "webdav", "Files"), credential("pw-new1"));
    }
    std::expected<void, std::string> edit_a1() {
        return settings::sections::external_accounts::save_account(
            dir(), account("a1", "email", "Renamed"), std::nullopt);
    }
    std::expected<void, std::string> remove_a1() {
        return settings::sections::external_accounts::remove_account(dir(), AccountKind::Mail,
                                                                     "a1");
    }

    // The accounts as a person sees them: ids with names, statuses, passwords.
    std::string state() const {
        std::string out;
        for (const auto& a :
             settings::sections::external_accounts::load_account_store(dir()).accounts)
            out += a.id + "=" + a.display_name + " ";
        out += "| ";
        for (const auto& [id, s] :
             settings::sections::external_accounts::load_sync_statuses(dir()).statuses)
            out += id + " ";
        out += "| ";
        auto vault = accounts::SecretVault::open_in(acc_root);
        if (vault.unreadable()) out += "<unreadable vault>";
        for (const auto& id : vault.ids())
            out += id + ":" + std::string(vault.get(id)->password.view()) + " ";
        if (fs::exists(journal_file())) out += "| journal";
        return out;
    }
};

TEST_F(AccountTransactions, SaveAndRemove) {
    seed_a1();
    const std::string vault_before = *read_file(vault_file());
    EXPECT_EQ(state(), "a1=Work | a1 | a1:pw1 ");

    ASSERT_EQ(outcome(edit_a1()), "ok");
    EXPECT_EQ(state(), "a1=Renamed | a1 | a1:pw1 ");
    EXPECT_EQ(read_file(vault_file()), vault_before) << "no credential given: vault untouched";

    ASSERT_EQ(outcome(add_new1()), "ok");
    EXPECT_EQ(state(), "a1=Renamed new1=Files | a1 | a1:pw1 new1:pw-new1 ");

    // The kind the caller saw must still be the stored one.
    EXPECT_EQ(outcome(settings::sections::external_accounts::remove_account(
                  dir(), AccountKind::CalDav, "a1")),
              "account type changed before removal; refresh Settings and try again");
    ASSERT_EQ(outcome(remove_a1()), "ok");
    EXPECT_EQ(state(), "new1=Files | | new1:pw-new1 ");
}

// An account that has already left the store still takes its credential and status along.
TEST_F(AccountTransactions, RemovingAnAccountThatLeftTheStoreClearsWhatIsLeft) {
    seed_a1();
    ASSERT_TRUE(settings::sections::external_accounts::save_account_store(dir(), {}));
    EXPECT_EQ(state(), "| a1 | a1:pw1 ");
    ASSERT_EQ(outcome(remove_a1()), "ok");
    EXPECT_EQ(state(), "| | ");
    // Nothing at all to remove is fine too.
    EXPECT_EQ(outcome(remove_a1()), "ok");
}

TEST(AccountRollbackText, AppendsOnlyARealFailure) {
    EXPECT_EQ(
        settings::sections::external_accounts::append_rollback_failure("could not x", std::nullopt),
        "could not x");
    EXPECT_EQ(
        settings::sections::external_accounts::append_rollback_failure("could not x", "disk gone"),
        "could not x; rollback also failed: disk gone");
}

// A directory where a file belongs makes that step fail (for root as well); afterwards the
// files hold what they held before.
TEST_F(AccountTransactions, EachPlaceThatCannotBeWritten) {
    struct Case {
        const char* place;
        const char* operation;
        std::string pattern;
    };
    const std::vector<Case> cases = {
        {"accounts.json", "add", "could not persist account: *accounts.json*"},
        {"accounts.json", "remove", "could not remove account metadata: *accounts.json*"},
        {"sync-status.json", "add", "ok"},
        {"sync-status.json", "remove", "could not remove account sync status: *sync-status.json*"},
        {"vault.enc", "add", "could not save credential: *vault.enc*"},
        {"vault.enc", "edit", "ok"},
        {"vault.enc", "remove", "could not remove saved credential: *vault.enc*"},
        {"mutation-journal.json", "add", "could not read account transaction intent: *"},
        {"mutation-journal.json", "remove", "could not read account transaction intent: *"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.place) + " / " + c.operation);
        fs::remove_all(tmp / "acc");
        seed_a1();
        const fs::path place = accounts_dir() / c.place;
        const fs::path aside = replace_with_directory(place);
        const Snapshot before = snapshot();
        const std::string op = c.operation;
        std::string got = outcome(op == "add"    ? add_new1()
                                  : op == "edit" ? edit_a1()
                                                 : remove_a1());
        EXPECT_TRUE(matches(c.pattern, got)) << got;
        EXPECT_TRUE(fs::is_directory(place / "occupied"));
        if (c.pattern != "ok") {
            // The vault may have been written and put back (sealed afresh), so it is compared
            // by its contents below.
            const Snapshot after = snapshot();
            EXPECT_EQ(after.store, before.store);
            EXPECT_EQ(after.statuses, before.statuses);
            EXPECT_EQ(after.journal, before.journal);
        }
        put_back(place, aside);
        if (c.pattern != "ok") {
            EXPECT_EQ(state(), "a1=Work | a1 | a1:pw1 ");
        }
    }
}

// Faults that strike in the middle of a change, after earlier steps were written, and the
// rollback that follows; where the rollback fails too the journal stays, and recovery on the
// next start puts everything back.
TEST_F(AccountTransactions, RollbackTexts) {
    struct Case {
        const char* name;
        const char* operation;
        Step step;
        std::vector<const char*> broken;  // files replaced by directories at that step
        std::string pattern;
        bool journal_stays;
    };
    const std::vector<Case> cases = {
        {"store save fails after the credential was saved",
         "add",
         Step::AfterVaultSave,
         {"accounts.json"},
         "could not persist account: *accounts.json*",
         false},
        {"... and the credential cannot be put back",
         "add",
         Step::AfterVaultSave,
         {"accounts.json", "vault.enc"},
         "could not persist account: *accounts.json*; credential rollback also failed: *vault.enc*",
         true},
        {"removal: store save fails, credential put back",
         "remove",
         Step::AfterVaultSave,
         {"accounts.json"},
         "could not remove account metadata: *accounts.json*",
         false},
        {"removal: store save fails, credential cannot be put back",
         "remove",
         Step::AfterVaultSave,
         {"accounts.json", "vault.enc"},
         "could not remove account metadata: *accounts.json*; rollback also failed: *vault.enc*",
         true},
        {"removal: status save fails, store and credential put back",
         "remove",
         Step::AfterStoreSave,
         {"sync-status.json"},
         "could not remove account sync status: *sync-status.json*",
         false},
        {"removal: status save fails and neither store nor credential can be put back",
         "remove",
         Step::AfterStoreSave,
         {"sync-status.json", "accounts.json", "vault.enc"},
         "could not remove account sync status: *sync-status.json*; rollback also failed: "
         "*accounts.json*; *vault.enc*",
         true},
        {"the journal cannot be cleared and recovery fails",
         "remove",
         Step::BeforeClear,
         {"mutation-journal.json"},
         "could not complete account removal: could not clear account transaction intent: *; "
         "recovery also failed: could not read account transaction intent: *",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings::sections::external_accounts::account_steps::set_hook({});
        fs::remove_all(tmp / "acc");
        seed_a1();
        std::vector<std::pair<fs::path, fs::path>> moved;
        settings::sections::external_accounts::account_steps::set_hook([&](Step s) {
            if (s != c.step) return;
            for (const char* name : c.broken) {
                fs::path p = accounts_dir() / name;
                moved.emplace_back(p, accounts_env::AccountsRoot::replace_with_directory(p));
            }
        });
        const std::string op = c.operation;
        std::string got = outcome(op == "add" ? add_new1() : remove_a1());
        settings::sections::external_accounts::account_steps::set_hook({});
        EXPECT_TRUE(matches(c.pattern, got)) << got;
        EXPECT_FALSE(moved.empty()) << "the step was reached";
        for (auto& [p, aside] : moved) accounts_env::AccountsRoot::put_back(p, aside);
        EXPECT_EQ(fs::exists(journal_file()), c.journal_stays);
        settings::sections::external_accounts::recover_interrupted_account_mutation(dir());
        EXPECT_EQ(state(), "a1=Work | a1 | a1:pw1 ");
    }
}

// Clearing fails once, and the replay that follows undoes the whole save.
TEST_F(AccountTransactions, AJournalThatCannotBeClearedRollsTheChangeBack) {
    seed_a1();
    fs::path aside;
    settings::sections::external_accounts::account_steps::set_hook([&](Step s) {
        if (s == Step::BeforeClear) aside = replace_with_directory(journal_file());
        if (s == Step::BeforeRollback) put_back(journal_file(), aside);
    });
    std::string got = outcome(add_new1());
    EXPECT_TRUE(
        matches("could not complete account save: could not clear account transaction "
                "intent: *mutation-journal.json*; changes were rolled back",
                got))
        << got;
    EXPECT_EQ(state(), "a1=Work | a1 | a1:pw1 ");
}

// The process dies at each step of each change; the next start finds everything as before.
TEST_F(AccountTransactions, CrashAtEachStepIsUndoneAtStart) {
    struct Case {
        const char* operation;
        std::optional<Step> crash;  // none: the change runs to its end
        std::string after;
    };
    on_tmpfs();
    const std::string before = "a1=Work | a1 | a1:pw1 ";
    const std::vector<Case> cases = {
        {"add", Step::AfterBegin, before},
        {"add", Step::AfterVaultSave, before},
        {"add", Step::AfterStoreSave, before},
        {"add", Step::BeforeClear, before},
        {"add", std::nullopt, "a1=Work new1=Files | a1 | a1:pw1 new1:pw-new1 "},
        {"edit", Step::AfterBegin, before},
        {"edit", Step::AfterStoreSave, before},
        {"edit", Step::BeforeClear, before},
        {"edit", std::nullopt, "a1=Renamed | a1 | a1:pw1 "},
        {"remove", Step::AfterBegin, before},
        {"remove", Step::AfterVaultSave, before},
        {"remove", Step::AfterStoreSave, before},
        {"remove", Step::AfterStatusSave, before},
        {"remove", Step::BeforeClear, before},
        {"remove", std::nullopt, "| | "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.operation) + " crash at step " +
                     (c.crash ? std::to_string(static_cast<int>(*c.crash)) : "none"));
        fs::remove_all(acc_root);
        seed_a1();
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (c.crash)
                settings::sections::external_accounts::account_steps::set_hook([&](Step s) {
                    if (s == *c.crash) ::_exit(42);
                });
            const std::string op = c.operation;
            auto r = op == "add" ? add_new1() : op == "edit" ? edit_a1() : remove_a1();
            ::_exit(r ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.crash ? 42 : 0);
        EXPECT_EQ(fs::exists(journal_file()), c.crash.has_value());
        settings::sections::external_accounts::recover_interrupted_account_mutation(dir());
        EXPECT_EQ(state(), c.after);
    }
}

// A child repeats status, add, edit and remove of "a2" and is killed at a random moment, again
// and again; each time recovery leaves one of the states between whole changes, "a1" is
// untouched, and the vault reads back. Every fourth child is killed where it stopped inside a
// journalled change (at a step picked at random), so some kills land inside a change at any
// speed of the build; the others land wherever the moment falls.
TEST_F(AccountTransactions, KilledAtRandomMomentsTheAccountsStayWhole) {
    const fs::path loop =
        fs::read_symlink("/proc/self/exe").parent_path() / "settings_account_change_loop";
    ASSERT_TRUE(fs::exists(loop)) << loop;
    on_tmpfs();
    seed_a1();
    const std::string keep = "a1=Work ";
    const std::set<std::string> whole = {
        keep + "| a1 | a1:pw1 ",                                // a2 gone
        keep + "| a1 a2 | a1:pw1 ",                             // a2's status set, not added
        keep + "a2=Second | a1 a2 | a1:pw1 a2:pw-a2 ",          // added with its password
        keep + "a2=Second renamed | a1 a2 | a1:pw1 a2:pw-a2 ",  // edited without one
    };
    std::mt19937 random(20261214);
    std::uniform_int_distribution<int> delay_us(0, shm.empty() ? 60000 : 2500);
    std::uniform_int_distribution<int> stop_step(1, 12);
    std::set<std::string> seen;
    int interrupted = 0;
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const bool inside = round % 4 == 3;
        // The child is a small program of its own (a fork of this large test program takes
        // tens of milliseconds to get going); it says when it has made its first change, and
        // the random moment is counted from there.
        int started[2];
        ASSERT_EQ(::pipe2(started, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, started[1], STDOUT_FILENO);
        std::string program = loop.string(), root = acc_root.string();
        std::string stop = std::to_string(stop_step(random));
        char* argv[] = {program.data(), root.data(), inside ? stop.data() : nullptr, nullptr};
        pid_t pid = -1;
        const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_EQ(spawned, 0);
        ::close(started[1]);
        // "x" once under way; in a stopping round, "p" once stopped inside a change (which may
        // come first, when its first step was a journalled change).
        auto next_byte = [&] {
            char byte = 0;
            pollfd ready{started[0], POLLIN, 0};
            return ::poll(&ready, 1, 60000) == 1 && ::read(started[0], &byte, 1) == 1 ? byte : 0;
        };
        const char first = next_byte();
        const bool child_started = first == 'x' || first == 'p';
        const bool stopped = inside && (first == 'p' || (first == 'x' && next_byte() == 'p'));
        ::close(started[0]);
        if (!inside) std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(child_started);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped by itself: " << WEXITSTATUS(status);
        if (inside) {
            ASSERT_TRUE(stopped) << "the child never reached step " << stop;
            EXPECT_TRUE(fs::exists(journal_file())) << "a change under way is journalled";
        }
        if (fs::exists(journal_file())) ++interrupted;
        settings::sections::external_accounts::recover_interrupted_account_mutation(dir());
        std::string now = state();
        ASSERT_TRUE(whole.contains(now)) << now;
        seen.insert(now);
    }
    EXPECT_GE(interrupted, 50) << "every stopping round's kill landed inside a change";
    EXPECT_GT(seen.size(), 2u) << "the child got through changes: " << seen.size();
}

}  // namespace
