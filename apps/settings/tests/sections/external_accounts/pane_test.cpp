// The External Accounts pane without a window: the rows with their badges and sync lines, and the
// model's flows (the check before saving, its deadline, re-authentication and the two-step removal)
// over a temporary accounts root.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "crdt/document.h"
#include "sections/external_accounts/choices.h"
#include "sections/external_accounts/model.h"
#include "sections/external_accounts/pane_test_env.h"
#include "sections/external_accounts/test_env.h"
#include "settings/control_document.h"
#include "vyrn_rt/watchdog.h"

namespace {

namespace ea = settings::sections::external_accounts;
using accounts::AccountSyncHealth;
using accounts_env::AccountsRoot;
using accounts_pane_test::ManualClock;
using accounts_pane_test::ScriptedProber;
using ea::AccountsModel;
using settings::sections::external_accounts::AccountKind;

// Checks the row, badge and age helpers on hand-built lists, then drives AccountsModel with no
// window. Input reaches the model as true flags put in the document, as requests published in a
// cell, or as direct calls; sync(doc) takes up the first two and collects finished work. Checks
// run through ScriptedProber on another thread, so a test holds the prober to look at a pending
// state and settles to wait for the end. The deadline follows ManualClock, which moves only by
// advance(). Outcomes are read from the model and from the account files under the temporary root.
TEST(AccountsRows, RowsBadgesAndSyncLines) {
    settings::sections::external_accounts::AccountLists lists;
    settings::sections::external_accounts::AccountConfig c;
    c.email = "ada@example.org";
    c.imap_host = "imap.example.org";
    lists.email.push_back({"ada@example.org", c, 0});
    c.display_name = "Work";
    lists.email.push_back({"w", c, 0});
    // An empty configuration has neither a name nor an address to show, which leaves the "New
    // account" title.
    lists.email.push_back({"x", settings::sections::external_accounts::AccountConfig{}, 0});
    settings::sections::external_accounts::DavAccount cal_record;
    cal_record.id = "cal";
    cal_record.label = "Team";
    // The doubled scheme and the trailing slashes are deliberate input: the summary has to come
    // down to the bare host, cal.example.org.
    cal_record.base_url = "https://https://cal.example.org//";
    cal_record.enabled = false;
    lists.caldav.accounts.push_back(cal_record);
    settings::sections::external_accounts::NextcloudAccount nc;
    nc.id = "nc";
    nc.label = "Cloud";
    nc.server_url = "http://cloud.example.org/";
    nc.use_mail = false;
    lists.nextcloud.accounts.push_back(nc);
    nc.id = "nc2";
    // The record is reused with mail still off from before, so nc2 has all three services off and
    // its summary ends right after the separator.
    nc.use_files = nc.use_calendar = false;
    lists.nextcloud.accounts.push_back(nc);

    auto mail = ea::account_rows(lists, AccountKind::Mail);
    ASSERT_EQ(mail.size(), 3u);
    EXPECT_EQ(mail[0].title, "ada@example.org");
    // No port was set on the configuration, so the 993 shown here is a default.
    EXPECT_EQ(mail[0].summary, "ada@example.org · imap.example.org:993");
    EXPECT_EQ(mail[1].title, "Work");
    EXPECT_EQ(mail[2].title, "New account");
    auto cal = ea::account_rows(lists, AccountKind::CalDav);
    ASSERT_EQ(cal.size(), 1u);
    EXPECT_EQ(cal[0].summary, "CalDAV · cal.example.org");
    EXPECT_FALSE(cal[0].enabled);
    auto cloud = ea::account_rows(lists, AccountKind::Nextcloud);
    ASSERT_EQ(cloud.size(), 2u);
    EXPECT_EQ(cloud[0].summary, "cloud.example.org · Calendar, Files");
    EXPECT_EQ(cloud[1].summary, "cloud.example.org · ");

    using vyrn_ui::Tone;
    using H = AccountSyncHealth;
    auto status = [](H h) {
        accounts::AccountSyncStatus s;
        s.health = h;
        return std::optional(s);
    };
    const ea::RowEntry on{"a", "A", "", true, AccountKind::WebDav};
    const ea::RowEntry off{"b", "B", "", false, AccountKind::CalDav};
    struct Badge {
        const ea::RowEntry& row;
        std::optional<accounts::AccountSyncStatus> status;
        ea::RowBadge want;
    };
    // The first case pairs a disabled row with a healthy status: being disabled wins over whatever
    // was reported. A missing status and a status of never must read the same, so both cases are
    // listed.
    const Badge badges[] = {
        {off, status(H::healthy), {"Disabled", Tone::Neutral}},
        {on, std::nullopt, {"Not checked yet", Tone::Neutral}},
        {on, status(H::never), {"Not checked yet", Tone::Neutral}},
        {on, status(H::syncing), {"Syncing", Tone::Accent}},
        {on, status(H::healthy), {"Up to date", Tone::Positive}},
        {on, status(H::offline), {"Offline", Tone::Warning}},
        {on, status(H::needs_authentication), {"Sign in again", Tone::Warning}},
        {on, status(H::error), {"Needs attention", Tone::Critical}},
    };
    for (const auto& b : badges) EXPECT_EQ(ea::row_badge(b.row, b.status), b.want) << b.want.text;

    // The ages sit on both sides of each change of unit: 59 and 60 seconds, 3599 and 3600, 86399
    // and 86400. A negative age, from a success stamped later than now, reads "just now". Days are
    // the largest unit, so 864000 / 86400 gives "10 d ago" and not weeks.
    const std::pair<std::int64_t, const char*> ages[] = {
        {-5, "just now"},  {59, "just now"},    {60, "1 min ago"},  {3599, "59 min ago"},
        {3600, "1 h ago"}, {86399, "23 h ago"}, {86400, "1 d ago"}, {864000, "10 d ago"}};
    for (auto [seconds, text] : ages) EXPECT_EQ(ea::age_text(seconds), text) << seconds;

    EXPECT_EQ(ea::sync_line(std::nullopt, 100),
              "No application has reported a sync for this account.");
    accounts::AccountSyncStatus s;
    // A status that exists but holds no success reads differently from no status at all, which the
    // line before covers.
    EXPECT_EQ(ea::sync_line(s, 100), "Last successful sync: never completed");
    s.last_success_unix = 1000;
    s.message = "3 calendars";
    EXPECT_EQ(ea::sync_line(s, 1000 + 7200), "Last successful sync: 2 h ago · 3 calendars");
    // The true age, 100 minus the int64 minimum, is 2^63 + 100 and does not fit in an int64, so a
    // plain subtraction would overflow. An age held at the int64 maximum, 9223372036854775807 /
    // 86400, gives the 106751991167300 days expected below.
    s.last_success_unix = std::numeric_limits<std::int64_t>::min();
    EXPECT_EQ(ea::sync_line(s, 100), "Last successful sync: 106751991167300 d ago · 3 calendars");
}

// The model over a temporary root, with a scripted prober and a clock that moves when told.
class AccountsModelTest : public AccountsRoot {
  protected:
    void SetUp() override {
        AccountsRoot::SetUp();
        prober = std::make_shared<ScriptedProber>();
    }
    // A test may end with the prober still held, for instance after a failed assertion. Releasing
    // it first lets a thread waiting in probe() return before the base class tears down its part.
    void TearDown() override {
        prober->release();
        AccountsRoot::TearDown();
    }
    // Builds a model over the fixture's root, so accounts are seeded before the call. The prober
    // is shared with the fixture, and the clock function holds the same time point as the
    // fixture's clock, so a test can go on scripting answers and advancing time after the model
    // exists.
    std::unique_ptr<AccountsModel> model() {
        auto m = std::make_unique<AccountsModel>(dir());
        m->attach_prober(prober);
        m->attach_clock(clock.fn());
        return m;
    }
    // Syncs until no check is pending (the worker answers on its own thread).
    void settle(AccountsModel& m) {
        // Gives up after 500 rounds, about 2.5 seconds of sleep, so a check that never ends shows
        // up as a failed expectation in the caller and not as a hang. The second look at
        // check_pending() saves a sleep when that sync has just finished the check.
        for (int i = 0; i < 500 && m.check_pending(); ++i) {
            m.sync(doc);
            if (m.check_pending()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // Stands for a click: the key is set to true and the next sync acts on it. The assertion
    // returns only from this helper, so a failed put marks the test as failed but does not stop
    // it.
    void press(std::string_view key) {
        ASSERT_TRUE(doc.put(crdt::ROOT, std::string(key), true).has_value());
    }
    // The password is kept in a buffer with its own mutex, not in a published cell like the other
    // fields, so the text must be replaced under that lock.
    static void type_password(AccountsModel& m, std::string text) {
        std::lock_guard lock(m.password_buffer()->mutex);
        m.password_buffer()->text = std::move(text);
    }
    std::shared_ptr<ScriptedProber> prober;
    ManualClock clock;
    crdt::Document doc;
};

// Made in a turn of the window's loop, the model reads the account files on a worker and asks
// to be looked at again until the read lands: an idle window would otherwise keep saying that it
// is reading them.
TEST_F(AccountsModelTest, AReadOnItsWorkerAsksForTheLoopUntilItLands) {
    std::unique_ptr<AccountsModel> m;
    {
        // The turn has to be alive while the model is constructed, since that is what sends the
        // read to a worker. It ends with this block, before the first sync.
        vyrn_rt::watchdog::Turn turn;
        m = model();
    }
    ASSERT_TRUE(m->loading());
    ASSERT_TRUE(m->next_poll().has_value());
    EXPECT_LE(*m->next_poll(), std::chrono::milliseconds(100));
    // Waits for at most 1000 rounds of 5 ms, about 5 seconds, and leaves the verdict to the
    // expectation after the loop.
    for (int i = 0; i < 1000 && m->loading(); ++i) {
        m->sync(doc);
        if (m->loading()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(m->loading());
    // With nothing left to wait for, the model must stop asking for wake-ups, or an idle window
    // would keep polling.
    EXPECT_FALSE(m->next_poll().has_value());
}

TEST_F(AccountsModelTest, AddChecksFirstThenSavesAndAFailureWritesNothing) {
    auto m = model();
    press("settings.accounts.add.[nextcloud]");
    press("settings.accounts.add.[webdav]");  // kinds in order: the later one finds the form open
    m->sync(doc);
    ASSERT_EQ(m->form_kind(), AccountKind::WebDav);
    // A handled press is set back to false in the document, so a later sync does not open the form
    // again.
    EXPECT_EQ(settings::doc_bool(doc, crdt::ROOT, "settings.accounts.add.[nextcloud]"), false);

    m->name_cell().publish("Files");
    m->username_cell().publish("ada");
    m->server_cell().publish("https://dav.example.org/");
    type_password(*m, "wrong");
    // Only one answer is scripted. The second save finds the list empty and gets the prober's
    // default success.
    prober->answer(std::unexpected(std::string("server rejected the saved credential")));
    const auto before = snapshot();
    // Held: the answer cannot come within the pass that starts the check.
    prober->hold();
    press("settings.accounts.form.save");
    m->sync(doc);
    EXPECT_EQ(m->form_message(), "Checking the account before saving…");
    prober->release();
    settle(*m);
    EXPECT_EQ(m->form_message(), "server rejected the saved credential");
    EXPECT_EQ(m->form_kind(), AccountKind::WebDav);
    // The snapshot taken before the save covers the store, the vault and the statuses, so a
    // refused check may not leave a trace in any of them.
    EXPECT_EQ(snapshot(), before);

    // The refused form stayed open with its other fields filled, so only the password is typed
    // again.
    type_password(*m, "right");
    press("settings.accounts.form.save");
    m->sync(doc);
    settle(*m);
    EXPECT_EQ(m->form_kind(), std::nullopt);
    ASSERT_EQ(m->rows(AccountKind::WebDav).size(), 1u);
    // The test never chose an id for the new account, so it is read back from the row and used to
    // look up the password and the probe record.
    const std::string id = m->rows(AccountKind::WebDav)[0].id;
    EXPECT_EQ(saved_password(id), "right");
    ASSERT_EQ(prober->seen().size(), 2u);
    // Entry 0 is the refused attempt. Entry 1 shows that the account was checked under the same id
    // it was then saved with.
    EXPECT_EQ(prober->seen()[1], id + ":right");
    // The form's cells and buffer are emptied once saved.
    EXPECT_EQ(m->name_cell().get(), "");
    EXPECT_EQ(m->password_buffer()->get(), "");
}

TEST_F(AccountsModelTest, ACheckThatNeverAnswersTimesOutAndSubmittingMeanwhileIsIgnored) {
    auto m = model();
    // With the prober held no answer can arrive, so only the clock can end the check.
    prober->hold();
    m->open_add_form(AccountKind::CalDav);
    m->name_cell().publish("Team");
    m->username_cell().publish("ada");
    m->server_cell().publish("https://cal.example.org");
    type_password(*m, "pw");
    m->submit_form();
    ASSERT_TRUE(m->account_check_running());
    // The manual clock has not moved since the submit, so the wait asked for is the whole 10000 ms
    // deadline.
    EXPECT_EQ(m->next_poll(), std::chrono::milliseconds(10000));
    m->submit_form();  // ignored while the check runs
    // One millisecond short of the deadline the check still runs; the next millisecond makes
    // exactly 10000 and ends it.
    clock.advance(std::chrono::milliseconds(9999));
    m->sync(doc);
    EXPECT_TRUE(m->account_check_running());
    clock.advance(std::chrono::milliseconds(1));
    m->sync(doc);
    EXPECT_FALSE(m->account_check_running());
    EXPECT_EQ(m->form_message(), "connection check timed out");
    EXPECT_TRUE(m->rows(AccountKind::CalDav).empty());
    // Cancelling abandons a running check: its answer is dropped.
    m->submit_form();
    // The prober is still held, so the timed-out probe has not been answered, yet a new check may
    // start.
    ASSERT_TRUE(m->account_check_running());
    press("settings.accounts.form.cancel");
    m->sync(doc);
    EXPECT_FALSE(m->check_pending());
    EXPECT_EQ(m->form_kind(), std::nullopt);
    // The abandoned probes now return the default success, and that must not turn into a saved
    // account.
    prober->release();
    EXPECT_TRUE(m->rows(AccountKind::CalDav).empty());
}

TEST_F(AccountsModelTest, EditFillsFromTheStoreAndKeepsHostsAndTheVault) {
    auto mail = account("ada@example.org", "email", "Ada");
    // The loopback host and port 10993 cannot be worked out from the address, so a save that
    // filled in fresh defaults would show up in the stored values.
    mail.config = {
        {"display_name", "Ada"}, {"email", "ada@example.org"}, {"imap_host", "127.0.0.1"},
        {"imap_port", 10993},    {"imap_tls", true},           {"smtp_host", "smtp.x"},
        {"smtp_port", 465},      {"smtp_tls", true},           {"username", "ada"}};
    seed(mail, "pw");
    // Only the vault is compared at the end, since the edit is meant to change the store.
    const auto vault_before = snapshot().vault;
    auto m = model();
    // An id that is not in the store opens no form.
    m->open_edit_form("nobody");
    EXPECT_EQ(m->form_kind(), std::nullopt);
    // The dot of the id is written as %2E inside the key; the model decodes it, so editing_id()
    // gives the plain address again.
    press("settings.accounts.edit.[ada@example%2Eorg]");
    m->sync(doc);
    ASSERT_EQ(m->form_kind(), AccountKind::Mail);
    EXPECT_EQ(m->editing_id(), "ada@example.org");
    EXPECT_EQ(m->email_cell().get(), "ada@example.org");
    EXPECT_EQ(m->username_cell().get(), "ada");
    // The server field stays empty for this mail account although hosts are stored. The save
    // therefore has to carry the hosts over from the store and not take them from the form.
    EXPECT_EQ(m->server_cell().get(), "");
    m->name_cell().publish("Ada at work");
    m->username_cell().publish("");
    m->submit_form();
    settle(*m);
    EXPECT_EQ(m->form_kind(), std::nullopt) << m->form_message().value_or("");
    // No password was typed, so the check ran with the saved one, and only once.
    EXPECT_EQ(prober->seen(), std::vector<std::string>{"ada@example.org:pw"});
    auto stored =
        settings::sections::external_accounts::load_account_store(dir()).get("ada@example.org");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->display_name, "Ada at work");
    EXPECT_EQ(stored->config["imap_host"], "127.0.0.1");
    EXPECT_EQ(stored->config["imap_port"], 10993);
    EXPECT_EQ(stored->config["username"], "ada@example.org");
    EXPECT_EQ(snapshot().vault, vault_before);
}

TEST_F(AccountsModelTest, SignInAgainChangesOnlyTheVault) {
    seed(account("cal-1", "caldav", "Team"), "old");
    auto m = model();
    const auto before = snapshot();
    press("settings.accounts.reauth.[cal-1]");
    m->sync(doc);
    ASSERT_EQ(m->reauth_target(), "cal-1");
    // An empty password is turned down before any probe: the list of probes at the end holds just
    // the two later attempts.
    m->submit_reauthentication();
    EXPECT_EQ(m->reauth_message(), "enter a password or app password");
    prober->answer(std::unexpected(std::string("server rejected the saved credential")));
    {
        std::lock_guard lock(m->new_password_buffer()->mutex);
        // The surrounding spaces are dropped before the check and the save, so the prober sees
        // "cal-1:new" and the vault gets "new".
        m->new_password_buffer()->text = " new ";
    }
    m->submit_reauthentication();
    EXPECT_EQ(m->reauth_message(), "Checking the replacement credential…");
    settle(*m);
    EXPECT_EQ(m->reauth_message(), "server rejected the saved credential");
    EXPECT_EQ(saved_password("cal-1"), "old");
    // The refused password is still in the buffer, so submitting again needs no retyping. The
    // scripted refusal is used up and this attempt succeeds.
    m->submit_reauthentication();
    settle(*m);
    EXPECT_EQ(m->reauth_target(), std::nullopt);
    EXPECT_EQ(prober->seen(), (std::vector<std::string>{"cal-1:new", "cal-1:new"}));
    EXPECT_EQ(saved_password("cal-1"), "new");
    const auto after = snapshot();
    EXPECT_EQ(after.store, before.store);
    EXPECT_EQ(after.statuses, before.statuses);
    // The vault is the one file that may differ; the store and the statuses must be unchanged.
    EXPECT_NE(after.vault, before.vault);
    EXPECT_EQ(m->new_password_buffer()->get(), "");
}

TEST_F(AccountsModelTest, RemovalAsksFirstAndAStaleKeyOpensNothing) {
    seed(account("cal-1", "caldav", "Team"), "pw");
    // The second account is there to prove that the removal takes only the one it was asked for.
    seed(account("cal-2", "caldav", "Other"), "pw");
    auto m = model();
    const auto before = snapshot();
    press("settings.accounts.remove.[cal-1]");
    m->sync(doc);
    ASSERT_TRUE(m->pending_removal());
    EXPECT_EQ(m->pending_removal()->second, "cal-1");
    // Asking writes nothing; the files change only after the confirmation.
    EXPECT_EQ(snapshot(), before);
    press("settings.accounts.remove.cancel");
    m->sync(doc);
    EXPECT_FALSE(m->pending_removal());

    press("settings.accounts.remove.[cal-1]");
    m->sync(doc);
    press("settings.accounts.remove.confirm");
    m->sync(doc);
    // The question closes in the pass that handles the confirmation, before the test waits for the
    // files.
    EXPECT_FALSE(m->pending_removal());
    settle(*m);  // the files are written on a worker
    EXPECT_EQ(m->rows(AccountKind::CalDav).size(), 1u);
    // A removal has to clear three places: the store, the vault and the sync statuses. A leftover
    // password or status would outlive its account.
    EXPECT_FALSE(settings::sections::external_accounts::load_account_store(dir()).get("cal-1"));
    EXPECT_EQ(saved_password("cal-1"), std::nullopt);
    EXPECT_FALSE(settings::sections::external_accounts::load_sync_statuses(dir()).get("cal-1"));
    EXPECT_EQ(saved_password("cal-2"), "pw");
    // A stale key of the removed account asks nothing.
    m->ask_removal(AccountKind::CalDav, "cal-1");
    EXPECT_FALSE(m->pending_removal());
}

TEST_F(AccountsModelTest, TheShellsRequestsSteerTheForms) {
    seed(account("cal-1", "caldav", "Team"), "pw");
    auto m = model();
    using R = settings::sections::external_accounts::AccountsPaneRequest;
    m->request_cell().publish(R{R::Add{AccountKind::Nextcloud}});
    m->sync(doc);
    EXPECT_EQ(m->form_kind(), AccountKind::Nextcloud);
    // A handled request is cleared from the cell, so the next sync does not carry it out again.
    EXPECT_EQ(m->request_cell().get(), std::nullopt);
    // The add form is still open here, and opening an account replaces it with that account's edit
    // form.
    m->request_cell().publish(R{R::Open{"cal-1"}});
    m->sync(doc);
    EXPECT_EQ(m->editing_id(), "cal-1");
    EXPECT_EQ(m->server_cell().get(), "https://dav.example.org");
    m->username_cell().publish("ada");
    prober->hold();  // the check runs on until looked at
    m->request_cell().publish(R{R::SubmitForm{}});
    m->sync(doc);
    EXPECT_TRUE(m->account_check_running()) << m->form_message().value_or("");
    prober->release();
    settle(*m);
    // The password was left untouched in the form, so the check used the one saved in the vault.
    EXPECT_EQ(prober->seen(), std::vector<std::string>{"cal-1:pw"});
    m->request_cell().publish(R{R::Reauthenticate{"cal-1"}});
    m->sync(doc);
    EXPECT_EQ(m->reauth_target(), "cal-1");
    m->request_cell().publish(R{R::CancelReauthentication{}});
    m->sync(doc);
    EXPECT_EQ(m->reauth_target(), std::nullopt);
}

}  // namespace
