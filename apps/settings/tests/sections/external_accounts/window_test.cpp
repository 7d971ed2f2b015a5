// The External Accounts section used as a person uses it: the whole window over a private home,
// a scripted prober in place of the network sign-in (and the real one against private servers
// on loopback), clicks and typing aimed at the controls by name, and the account files read back
// from disk.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "accounts/vault.hpp"
#include "sections/external_accounts/account_servers.h"
#include "sections/external_accounts/journal.h"
#include "sections/external_accounts/pane.h"
#include "sections/external_accounts/pane_test_env.h"
#include "sections/external_accounts/requests.h"
#include "sections/external_accounts/transactions.h"
#include "settings/control_document.h"
#include "settings/panes/control_keys.h"
#include "settings/prefs/prefs.h"
#include "settings/settings_app.h"
#include "vyrn_rt/watchdog.h"
#include "vyrn_ui/widget/button.h"
#include "window_test_env.h"
#include "xvfb_test_env.h"

namespace {

namespace fs = std::filesystem;
using accounts_pane_test::ManualClock;
using accounts_pane_test::ScriptedProber;
using settings::sections::external_accounts::AccountsPane;
using vyrn_ui::AccessibilityRole;
using vyrn_ui::Key;
using vyrn_ui::testing::Window;

// An empty optional makes the account helpers work on the default root. The helper files() below
// goes through accounts::config_root() instead, so the two must name the same place for the byte
// comparisons to mean anything.
const settings::sections::external_accounts::AccountsDir kDefault = std::nullopt;

// Fixture for driving the section from end to end. A test first seeds account files, then calls
// open(), scripts the prober or moves the clock, acts through clicks and typing, and finally
// judges both what the window shows and what a fresh read of the files gives. Seeding comes first
// because the pane reads the accounts when the section opens.
class AccountsWindow : public window_test::WindowEnv {
  protected:
    // The base class prepares its environment before anything of this fixture is built. A new
    // prober for each test keeps scripted answers and the record of seen checks from leaking into
    // the next one.
    void SetUp() override {
        WindowEnv::SetUp();
        prober = std::make_shared<ScriptedProber>();
    }
    // A test may end while its check is still held, as the time-out test does. Letting the prober
    // go before the base class tears down its environment means no check is left waiting on it by
    // then.
    void TearDown() override {
        prober->release();
        WindowEnv::TearDown();
    }

    // The section opened in a window tall enough for every card, the prober and clock in place.
    std::unique_ptr<Window> open() {
        auto w = std::make_unique<Window>(settings::launch_descriptor(), vyrn_ui::Size{1280, 2400});
        w->settle();
        // The cast is to a reference, so a root of another type throws std::bad_cast here instead
        // of giving a null pointer. The prober and clock are handed over before the section is
        // clicked, so the section opens with them already in place.
        auto& app = dynamic_cast<settings::SettingsApp&>(w->root());
        app.with_account_prober(window_prober ? window_prober : prober)
            .with_operation_clock(clock.fn());
        EXPECT_TRUE(w->click("External Accounts", AccessibilityRole::SidebarRow));
        // The accounts are read on a worker: the pane shows them once the read has landed.
        EXPECT_TRUE(w->run_until([&] {
            auto* p = pane(*w);
            return p && !p->model().loading();
        }));
        w->settle();
        return w;
    }
    // Searches the live widget tree on every call and returns null while the section is not open.
    // The pointer is borrowed from the window; tests ask again after each step instead of keeping
    // it, since leaving the section may replace the pane.
    static AccountsPane* pane(Window& w) {
        AccountsPane* found = nullptr;
        walk(w.root(), [&](vyrn_ui::Widget& x) {
            if (auto* p = dynamic_cast<AccountsPane*>(&x)) found = p;
        });
        return found;
    }

    // Replaces a field's text as typed by the person.
    static void fill(Window& w, std::string_view id, std::string_view text) {
        // ASSERT_TRUE in a helper returns from the helper, not from the test that called it. When
        // the field is not found, the id is printed and nothing is typed, while the test itself
        // goes on to its next line.
        ASSERT_TRUE(w.click(id, AccessibilityRole::TextInput)) << id;
        // End followed by Shift+Home selects the whole line from its end back to its start, so the
        // typed text replaces the old value instead of being added to it. This holds for
        // single-line fields such as the ones in these forms.
        w.key(Key::End);
        w.key(Key::Home, vyrn_ui::Modifiers{.shift = true});
        w.type(text);
    }
    // Whether any text or string of the window's control document holds `text`.
    static bool document_mentions(const crdt::Document& doc, std::string_view text) {
        // Walks the keys at the root of the document, reading each first as text and then, if it
        // is not text, as a string. The match is on a substring, so a secret embedded in a longer
        // value is found as well.
        auto keys = doc.keys(crdt::ROOT);
        if (!keys) return false;
        for (const auto& key : *keys) {
            auto value = settings::doc_text(doc, crdt::ROOT, key);
            if (!value) value = settings::doc_string(doc, crdt::ROOT, key);
            if (value && value->find(text) != std::string::npos) return true;
        }
        return false;
    }
    // No role is given, so whatever control the window finds by this text counts. Tests pair it
    // with run_until to wait for a text, or call it directly once the state is known to have
    // settled.
    static bool shows(Window& w, std::string_view text) { return w.find(text).has_value(); }
    // The label right after `title` in display order (a row's badge follows its title).
    static std::string label_after(Window& w, std::string_view title) {
        auto tree = w.accessibility();
        // Writing the bound as i + 1 < size keeps an empty tree from wrapping the unsigned size
        // around. The title must equal the node's label exactly; nodes that are not labels, such
        // as buttons, are skipped on the way to the badge. With no title, or no label after it,
        // the result is an empty string, which matches no expected badge.
        for (std::size_t i = 0; i + 1 < tree.size(); ++i)
            if (tree[i].node.label == title) {
                for (std::size_t j = i + 1; j < tree.size(); ++j)
                    if (tree[j].node.role == AccessibilityRole::Label) return tree[j].node.label;
            }
        return {};
    }

    // An account stored in the default root with, when given, a saved password and a status.
    static void seed(const accounts::Account& a, std::optional<std::string> password,
                     std::optional<accounts::AccountSyncStatus> status = std::nullopt) {
        auto store = settings::sections::external_accounts::load_account_store(kDefault);
        ASSERT_TRUE(store.upsert(a));
        ASSERT_TRUE(settings::sections::external_accounts::save_account_store(kDefault, store));
        if (status) {
            auto statuses = settings::sections::external_accounts::load_sync_statuses(kDefault);
            ASSERT_TRUE(statuses.set(a.id, *status));
            ASSERT_TRUE(
                settings::sections::external_accounts::save_sync_statuses(kDefault, statuses));
        }
        if (password) {
            auto vault = settings::sections::external_accounts::open_secret_vault(kDefault);
            accounts::Credential c;
            c.password = accounts::SecretString(*password);
            ASSERT_TRUE(vault.put(a.id, c));
            // The put is followed by an explicit save because the window opens the vault for
            // itself and must find the credential on disk.
            ASSERT_TRUE(vault.try_save());
        }
    }
    // The id, label and enabled flag are given twice, as fields of the account and inside its
    // config, and the two copies are kept equal here. The server address ends in a slash, as a
    // person might type it.
    static accounts::Account dav(std::string id, std::string label, bool enabled = true) {
        accounts::Account a;
        a.id = id;
        a.type_id = "webdav";
        a.display_name = label;
        a.enabled = enabled;
        a.config = {{"id", id},
                    {"label", label},
                    {"base_url", "https://files.example.org/dav/"},
                    {"username", "ada"},
                    {"enabled", enabled},
                    {"tint", 0}};
        return a;
    }
    // The id doubles as the mail address, so the control names of such an account contain an
    // escaped dot. The port argument is the IMAP one; the SMTP port stays at 465, which lets the
    // edit test see that both are carried through.
    static accounts::Account mail(std::string id, int port) {
        accounts::Account a;
        a.id = id;
        a.type_id = "email";
        a.display_name = "Ada";
        a.config = {{"display_name", "Ada"}, {"email", id},      {"imap_host", "127.0.0.1"},
                    {"imap_port", port},     {"imap_tls", true}, {"smtp_host", "127.0.0.1"},
                    {"smtp_port", 465},      {"smtp_tls", true}, {"username", "ada"}};
        return a;
    }
    // Opens the vault afresh on each call, so the answer is what was saved and not what a window
    // holds in memory. The password is copied into a string of its own because the view belongs to
    // the local credential, which is gone on return.
    static std::optional<std::string> saved_password(const std::string& id) {
        auto c = settings::sections::external_accounts::open_secret_vault(kDefault).get(id);
        if (!c) return std::nullopt;
        return std::string(c->password.view());
    }
    // A snapshot of the three account files as raw bytes. The defaulted comparison tells a missing
    // file (nullopt) from an empty one, and it notices a rewrite that changes even a byte, so an
    // equal snapshot means that the contents were left as they were.
    struct Files {
        std::optional<std::string> store, statuses, vault;
        bool operator==(const Files&) const = default;
    };
    // Without a config root the snapshot is three missing files. Reading in binary mode takes the
    // bytes as they are, which matters for the vault; a file that exists but is empty gives an
    // empty string and so still differs from a missing one.
    static Files files() {
        auto root = accounts::config_root();
        if (!root) return {};
        auto read = [](const fs::path& p) -> std::optional<std::string> {
            std::ifstream in(p, std::ios::binary);
            if (!in) return std::nullopt;
            std::stringstream s;
            s << in.rdbuf();
            return s.str();
        };
        const fs::path dir = accounts::accounts_dir_in(*root);
        return {read(dir / accounts::kStoreFile), read(dir / accounts::kStatusFile),
                read(accounts::vault_dir_in(*root) / accounts::kVaultFile)};
    }

    // Shared with the app, so the test can hold, script and release the same object that the
    // window's checks are using.
    std::shared_ptr<ScriptedProber> prober;
    // The window's prober in place of the scripted one, when set.
    std::shared_ptr<settings::AccountProber> window_prober;
    // Time for the section's operations moves when a test advances it, so a time-out can be
    // reached without waiting. The window is a local of the test body and is destroyed before this
    // member.
    ManualClock clock;
};

// Starts from a home without accounts and follows one account through the form, the check, the
// files, the list and the shell. Nothing is seeded, so the store file does not exist until the
// save creates it.
TEST_F(AccountsWindow, AddingAnAccountChecksItThenListsItAndStoresIt) {
    auto w = open();
    EXPECT_TRUE(shows(*w, "You have no accounts yet. Use “Add” to connect your first account."));
    for (const char* caption : {"No email accounts yet.", "No calendar (CalDAV) accounts yet.",
                                "No files (WebDAV) accounts yet.", "No Nextcloud accounts yet."})
        EXPECT_TRUE(shows(*w, caption)) << caption;
    ASSERT_TRUE(w->click("settings.accounts.add.[webdav]", AccessibilityRole::Button));
    ASSERT_TRUE(w->run_until([&] { return shows(*w, "Add Files (WebDAV) account"); }));
    fill(*w, "accounts.form.name", "Home files");
    fill(*w, "accounts.form.identity", "ada");
    fill(*w, "accounts.form.server", "https://files.example.org/dav/");
    fill(*w, "accounts.form.password", "s3cret");
    // The password reached neither the document nor the accessibility tree.
    EXPECT_FALSE(document_mentions(w->document(), "s3cret"));
    for (const auto& e : w->accessibility())
        EXPECT_EQ(e.node.value.value_or("").find("s3cret"), std::string::npos);

    // Holding the prober freezes the flow between the press and the answer. Without it the
    // scripted answer could arrive before the window was looked at, and neither the progress line
    // nor the absence of the store file could be observed reliably.
    prober->hold();
    ASSERT_TRUE(w->click("settings.accounts.form.save", AccessibilityRole::Button));
    ASSERT_TRUE(w->run_until([&] { return shows(*w, "Checking the account before saving…"); }));
    EXPECT_FALSE(files().store);
    prober->release();
    // The row appears after the check has passed and the account is written, so waiting for it
    // also makes the file reads below well timed.
    ASSERT_TRUE(w->run_until([&] { return shows(*w, "Home files"); }));
    EXPECT_FALSE(shows(*w, "Add Files (WebDAV) account"));
    EXPECT_EQ(label_after(*w, "Home files"), "Not checked yet");
    EXPECT_TRUE(shows(*w, "WebDAV · files.example.org/dav"));

    auto stored =
        settings::sections::external_accounts::load_account_store(kDefault).list("webdav");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].display_name, "Home files");
    // The address was typed with a trailing slash and is stored without it. The row's subtitle
    // above shows the same trimmed form, minus the scheme.
    EXPECT_EQ(stored[0].config["base_url"], "https://files.example.org/dav");
    EXPECT_EQ(saved_password(stored[0].id), "s3cret");
    // Each entry the prober records is the account id, a colon and the password. Comparing it with
    // the stored id shows that the id was already chosen for the check and kept for the save, and
    // that one press caused one check.
    EXPECT_EQ(prober->seen(), std::vector<std::string>{stored[0].id + ":s3cret"});
    // The shell's list follows, so the new account is published as a resource.
    auto& app = dynamic_cast<settings::SettingsApp&>(w->root());
    EXPECT_TRUE(w->run_until([&] { return app.accounts().size() == 1; }));
}

// An account is seeded so that the store and vault exist beforehand: the comparison then covers
// the contents of real files, not just the absence of files.
TEST_F(AccountsWindow, AFailedCheckKeepsTheFormAndWritesNothing) {
    seed(dav("webdav-1", "Old files"), "pw");
    const Files before = files();
    auto w = open();
    prober->answer(std::unexpected(std::string("server rejected the saved credential")));
    ASSERT_TRUE(w->click("settings.accounts.add.[webdav]", AccessibilityRole::Button));
    ASSERT_TRUE(w->run_until([&] { return w->find("accounts.form.name").has_value(); }));
    fill(*w, "accounts.form.name", "New files");
    fill(*w, "accounts.form.identity", "ada");
    fill(*w, "accounts.form.server", "https://files.example.org/dav");
    fill(*w, "accounts.form.password", "wrong");
    ASSERT_TRUE(w->click("settings.accounts.form.save", AccessibilityRole::Button));
    ASSERT_TRUE(w->run_until(
        [&] { return shows(*w, "Could not save: server rejected the saved credential"); }));
    // The form must still be open after the refusal, and the second half relies on it: the fields
    // keep their values and just the server is typed again.
    EXPECT_TRUE(shows(*w, "Add Files (WebDAV) account"));
    EXPECT_EQ(files(), before);
    // A refusal of the form itself never reaches the prober.
    fill(*w, "accounts.form.server", "http://files.example.org");
    ASSERT_TRUE(w->click("settings.accounts.form.save", AccessibilityRole::Button));
    ASSERT_TRUE(w->run_until([&] { return shows(*w, "Could not save: use an HTTPS server URL"); }));
    // The count stays at 1, the check made by the first press. The form turns the address down
    // before a check starts, so the message differs from the scripted one as well.
    EXPECT_EQ(prober->seen().size(), 1u);
    EXPECT_EQ(files(), before);
}

// The email form has no fields for hosts or ports, so an edit has to carry them over from the
// stored config. The IMAP port is 10993 and not the usual 993, so a default slipped in during the
// save would show up.
TEST_F(AccountsWindow, EditKeepsHostsAndPortsAndTheSavedPassword) {
    seed(mail("ada@example.org", 10993), "pw");
    const auto vault_before = files().vault;
    auto w = open();
    EXPECT_TRUE(shows(*w, "ada@example.org · 127.0.0.1:10993"));
    // Control names carry the account id in brackets with its dot written as %2E, so that the dot
    // is not taken for one of the separators in the name. The at sign stays as it is.
    ASSERT_TRUE(w->click("settings.accounts.edit.[ada@example%2Eorg]", AccessibilityRole::Button));
    ASSERT_TRUE(w->run_until([&] { return shows(*w, "Edit Email account"); }));
    // The optional is dereferenced without a test because the wait above has already seen the form
    // open.
    EXPECT_EQ(w->find("accounts.form.identity")->node.value, "ada@example.org");
    EXPECT_EQ(w->find("accounts.form.username")->node.value, "ada");
    fill(*w, "accounts.form.name", "Ada at work");
    ASSERT_TRUE(w->click("settings.accounts.form.save", AccessibilityRole::Button));
    ASSERT_TRUE(w->run_until([&] { return shows(*w, "Ada at work"); }));
    EXPECT_FALSE(shows(*w, "Edit Email account"));
    // Checked with the saved password, which stays as it was.
    EXPECT_EQ(prober->seen(), std::vector<std::string>{"ada@example.org:pw"});
    auto stored =
        settings::sections::external_accounts::load_account_store(kDefault).get("ada@example.org");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->config["imap_host"], "127.0.0.1");
    EXPECT_EQ(stored->config["imap_port"], 10993);
    EXPECT_EQ(stored->config["smtp_port"], 465);
    EXPECT_EQ(stored->config["display_name"], "Ada at work");
    EXPECT_EQ(files().vault, vault_before);
}

// The status record is seeded so that the statuses file exists and can be compared. Signing in
// again may replace the credential but must leave the account and its sync record untouched, byte
// for byte.
TEST_F(AccountsWindow, SignInAgainChangesOnlyTheVault) {
    seed(mail("ada@example.org", 10993), "old", accounts::AccountSyncStatus{});
    const Files before = files();
    auto w = open();
    ASSERT_TRUE(
        w->click("settings.accounts.reauth.[ada@example%2Eorg]", AccessibilityRole::Button));
    ASSERT_TRUE(w->run_until([&] { return shows(*w, "Replace saved password"); }));
    // One scripted answer serves one check. The second save below sets no new answer and is
    // expected to pass, so this refusal must not linger.
    prober->answer(std::unexpected(std::string("IMAP server rejected the saved credential")));
    fill(*w, "accounts.reauth.password", "typo");
    ASSERT_TRUE(w->click("settings.accounts.reauth.save", AccessibilityRole::Button));
    ASSERT_TRUE(w->run_until([&] {
        return shows(*w, "Could not update credential: IMAP server rejected the saved credential");
    }));
    // The refused password was not saved either: the snapshot includes the vault, which still
    // holds "old".
    EXPECT_EQ(files(), before);
    fill(*w, "accounts.reauth.password", "new-secret");
    ASSERT_TRUE(w->click("settings.accounts.reauth.save", AccessibilityRole::Button));
    // The prompt closes once the new credential has been accepted, so its disappearance marks the
    // point from which the vault can be read.
    ASSERT_TRUE(w->run_until([&] { return !shows(*w, "Replace saved password"); }));
    EXPECT_EQ(prober->seen(),
              (std::vector<std::string>{"ada@example.org:typo", "ada@example.org:new-secret"}));
    EXPECT_EQ(saved_password("ada@example.org"), "new-secret");
    const Files after = files();
    EXPECT_EQ(after.store, before.store);
    EXPECT_EQ(after.statuses, before.statuses);
}

// A write killed between its temporary file and the rename leaves that file beside the
// account files; the program removes such files when it starts, but never one whose writer
// still runs (here, this test program writing at the same moment).
TEST_F(AccountsWindow, TheStartRemovesFilesOfInterruptedWrites) {
    seed(dav("webdav-1", "Old files"), "pw");
    auto root = accounts::config_root();
    ASSERT_TRUE(root);
    const fs::path dir = accounts::accounts_dir_in(*root);
    const fs::path vault = accounts::vault_dir_in(*root);
    // A child that exits at once yields a process id that was real and belongs to no running
    // program. It leaves with _exit so that it runs none of the test program's exit handlers, and
    // it is waited for because an unreaped child still occupies its id.
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ASSERT_GT(gone, 0);
    ::waitpid(gone, nullptr, 0);
    // A temporary file's name holds the target file's name, the writer's process id and a number,
    // for example "-0" or "-3" at the end. The process id is what separates the leftovers of the
    // ended child from the file that belongs to this running process.
    const std::string stale_store = ".accounts.json.tmp-" + std::to_string(gone) + "-0";
    const std::string stale_vault = ".vault.bin.tmp-" + std::to_string(gone) + "-3";
    const std::string in_flight = ".accounts.json.tmp-" + std::to_string(::getpid()) + "-9";
    // The contents are cut short on purpose, as an interrupted write would leave them. The account
    // and its password must still load from the real files beside them.
    std::ofstream(dir / stale_store) << "{\"accou";
    std::ofstream(vault / stale_vault) << "half";
    std::ofstream(dir / in_flight) << "{";
    // Opening the window in this process is the start that triggers the removal, so the files are
    // looked at right after it.
    auto w = open();
    EXPECT_FALSE(fs::exists(dir / stale_store));
    EXPECT_FALSE(fs::exists(vault / stale_vault));
    EXPECT_TRUE(fs::exists(dir / in_flight));
    EXPECT_TRUE(shows(*w, "Old files"));
    EXPECT_EQ(saved_password("webdav-1"), "pw");
}

// The form buttons carry the section's account actions, as Edit and the check do: what the
// press does is what another program asking for that action gets.
TEST_F(AccountsWindow, FormButtonsAreBoundToTheirAccountActions) {
    seed(dav("webdav-1", "Old files"), "pw");
    auto w = open();
    // Joins the resource and the action of a button into one string for comparison. A missing
    // button or one without a binding gives "unbound", so the test fails with a readable value
    // instead of following a null pointer.
    auto action_of = [&](std::string_view id) -> std::string {
        auto* b = find<vyrn_ui::widget::Button>(*w, id);
        if (!b || !b->binding_info()) return "unbound";
        return b->binding_info()->resource_id + " " + b->binding_info()->action;
    };
    ASSERT_TRUE(w->click("settings.accounts.add.[webdav]", AccessibilityRole::Button));
    ASSERT_TRUE(w->run_until([&] { return shows(*w, "Add Files (WebDAV) account"); }));
    EXPECT_EQ(action_of("settings.accounts.form.save"),
              "settings.section:external_accounts save-form");
    EXPECT_EQ(action_of("settings.accounts.form.cancel"),
              "settings.section:external_accounts cancel-form");
    // Each form is closed by its own cancel button before the next step, which shows that the
    // bound press really works and leaves the seeded password unchanged at the end.
    ASSERT_TRUE(w->click("settings.accounts.form.cancel", AccessibilityRole::Button));
    ASSERT_TRUE(w->run_until([&] { return !shows(*w, "Add Files (WebDAV) account"); }));

    ASSERT_TRUE(w->click("settings.accounts.reauth.[webdav-1]", AccessibilityRole::Button));
    ASSERT_TRUE(w->run_until([&] { return shows(*w, "Replace saved password"); }));
    EXPECT_EQ(action_of("settings.accounts.reauth.save"),
              "settings.section:external_accounts save-reauthentication");
    EXPECT_EQ(action_of("settings.accounts.reauth.cancel"),
              "settings.section:external_accounts cancel-reauthentication");
    // Edit belongs to one account, so its resource carries the account id. The save and cancel
    // actions of the forms belong to the section, whichever account the form is about.
    EXPECT_EQ(action_of("settings.accounts.edit.[webdav-1]"), "settings.account:webdav-1 edit");
    ASSERT_TRUE(w->click("settings.accounts.reauth.cancel", AccessibilityRole::Button));
    ASSERT_TRUE(w->run_until([&] { return !shows(*w, "Replace saved password"); }));
    EXPECT_EQ(saved_password("webdav-1"), "pw");
}

// Two accounts are seeded so that the removal can be seen to touch one and spare the other. The
// first has a status record as well, so its entries in all three files can be checked for removal.
TEST_F(AccountsWindow, RemoveAsksFirstAndOnlyTheConfirmationRemoves) {
    seed(dav("webdav-1", "Home files"), "pw", accounts::AccountSyncStatus{});
    seed(dav("webdav-2", "Work files"), "pw");
    const Files before = files();
    auto w = open();
    ASSERT_TRUE(w->click("settings.accounts.remove.[webdav-1]", AccessibilityRole::Button));
    ASSERT_TRUE(w->run_until([&] { return shows(*w, "Remove account?"); }));
    EXPECT_TRUE(shows(*w,
                      "Home files will be removed from this device. Locally cached copies may be "
                      "removed by its apps; data on the provider is not deleted. The encrypted "
                      "credential and local sync-health record are removed."));
    // Asking must not write, and neither must cancelling: the snapshot is compared once with the
    // question open and again after it was dismissed. The question is then asked anew for the real
    // removal.
    EXPECT_EQ(files(), before);
    ASSERT_TRUE(w->click("settings.accounts.remove.cancel", AccessibilityRole::Button));
    ASSERT_TRUE(w->run_until([&] { return !shows(*w, "Remove account?"); }));
    EXPECT_EQ(files(), before);

    ASSERT_TRUE(w->click("settings.accounts.remove.[webdav-1]", AccessibilityRole::Button));
    ASSERT_TRUE(w->run_until([&] { return shows(*w, "Remove account?"); }));
    ASSERT_TRUE(w->click("Remove from this device", AccessibilityRole::Button));
    // The row leaves the list when the removal is complete, so the files are read after this wait
    // and not straight after the click.
    ASSERT_TRUE(w->run_until([&] { return !shows(*w, "Home files"); }));
    EXPECT_FALSE(shows(*w, "Remove account?"));
    EXPECT_TRUE(shows(*w, "Work files"));
    EXPECT_FALSE(
        settings::sections::external_accounts::load_account_store(kDefault).get("webdav-1"));
    EXPECT_FALSE(
        settings::sections::external_accounts::load_sync_statuses(kDefault).get("webdav-1"));
    EXPECT_EQ(saved_password("webdav-1"), std::nullopt);
    // The vault is one file for both accounts, so this shows that rewriting it without the first
    // credential kept the second.
    EXPECT_EQ(saved_password("webdav-2"), "pw");
}

// The account files are written on a worker: a save or a removal held halfway (a slow disk)
// never holds the window, which says what it is doing; the form closes and the list changes
// only when the files hold the change.
TEST_F(AccountsWindow, WritesHeldOnTheDiskNeverHoldTheWindow) {
    using settings::sections::external_accounts::account_steps::Step;
    seed(dav("webdav-1", "Home files"), "pw", accounts::AccountSyncStatus{});
    auto w = open();
    // Shared between the test and the worker that runs the hook: the worker counts itself in and
    // waits, and the test lets it go. The order of the first two members matters, since the future
    // is taken from the promise when the object is built. The counters are atomic because they are
    // written on one thread and read on another.
    struct Hold {
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::atomic<int> held{0};
        std::atomic<bool> on_window{false};
        // May be called more than once, by the test and again by the destructor. A promise can be
        // fulfilled a single time, so the second call throws future_error, which is swallowed here
        // because the worker has already been let go.
        void free() {
            try {
                release.set_value();
            } catch (const std::future_error&) {
            }
        }
        ~Hold() {
            free();
            settings::sections::external_accounts::account_steps::set_hook({});
        }
    };
    auto hold = std::make_shared<Hold>();
    // The hook captures the shared pointer by value, so the object stays alive for as long as a
    // worker may be waiting in it. Steps other than the chosen one pass straight through.
    settings::sections::external_accounts::account_steps::set_hook([hold](Step step) {
        if (step != Step::AfterStoreSave) return;
        // The thread is noted before the count goes up, so once the test sees held at 1 the flag
        // already has its final value for that step. The wait ends after 20 seconds at the latest,
        // so a test that stopped early does not block the worker for good.
        if (vyrn_rt::on_window_thread()) hold->on_window = true;
        ++hold->held;
        hold->released.wait_for(std::chrono::seconds(20));
    });

    ASSERT_TRUE(w->click("settings.accounts.remove.[webdav-1]", AccessibilityRole::Button));
    ASSERT_TRUE(w->run_until([&] { return shows(*w, "Remove account?"); }));
    ASSERT_TRUE(w->click("Remove from this device", AccessibilityRole::Button));
    // Both conditions are needed: the count shows that the work has reached the held step, and the
    // text shows that the window has said so.
    ASSERT_TRUE(w->run_until([&] {
        return hold->held == 1 &&
               shows(*w, settings::sections::external_accounts::kRemovingAccount);
    }));
    EXPECT_FALSE(hold->on_window) << "the removal ran on the window's thread";
    EXPECT_TRUE(shows(*w, "Home files")) << "listed while the files still hold it";
    // The window answers meanwhile.
    ASSERT_TRUE(w->click("settings.accounts.add.[webdav]", AccessibilityRole::Button));
    ASSERT_TRUE(w->run_until([&] { return shows(*w, "Add Files (WebDAV) account"); }));
    hold->free();
    ASSERT_TRUE(w->run_until([&] { return !shows(*w, "Home files"); }));
    EXPECT_FALSE(shows(*w, settings::sections::external_accounts::kRemovingAccount));
    EXPECT_FALSE(
        settings::sections::external_accounts::load_account_store(kDefault).get("webdav-1"));
    EXPECT_TRUE(shows(*w, "Add Files (WebDAV) account")) << "the form opened meanwhile stays";

    // A save held the same way: the form stays open and says so until the files hold it.
    auto again = std::make_shared<Hold>();
    settings::sections::external_accounts::account_steps::set_hook([again](Step step) {
        if (step != Step::AfterStoreSave) return;
        if (vyrn_rt::on_window_thread()) again->on_window = true;
        ++again->held;
        again->released.wait_for(std::chrono::seconds(20));
    });
    fill(*w, "accounts.form.name", "Work files");
    fill(*w, "accounts.form.identity", "ada");
    fill(*w, "accounts.form.server", "https://files.example.org/dav/");
    fill(*w, "accounts.form.password", "s3cret");
    ASSERT_TRUE(w->click("settings.accounts.form.save", AccessibilityRole::Button));
    // The check has already passed by now, since the account is being written. The progress line
    // is therefore the one for saving, and not the one for checking that the other tests wait for.
    ASSERT_TRUE(w->run_until([&] {
        return again->held == 1 && shows(*w, settings::sections::external_accounts::kSavingAccount);
    }));
    EXPECT_FALSE(again->on_window) << "the save ran on the window's thread";
    EXPECT_TRUE(shows(*w, "Add Files (WebDAV) account")) << "open until the files hold it";
    EXPECT_FALSE(shows(*w, "Work files"));
    again->free();
    ASSERT_TRUE(w->run_until([&] { return shows(*w, "Work files"); }));
    EXPECT_FALSE(shows(*w, "Add Files (WebDAV) account"));
    // One account is left: the removed one has not come back with the save, and the new one was
    // written once.
    EXPECT_EQ(
        settings::sections::external_accounts::load_account_store(kDefault).list("webdav").size(),
        1u);
}

// The prober is held for the whole test, so no answer comes and the section has to end the check
// by its clock.
TEST_F(AccountsWindow, ASilentCheckEndsWithATimeOut) {
    auto w = open();
    prober->hold();
    ASSERT_TRUE(w->click("settings.accounts.add.[caldav]", AccessibilityRole::Button));
    ASSERT_TRUE(w->run_until([&] { return w->find("accounts.form.name").has_value(); }));
    fill(*w, "accounts.form.name", "Team");
    fill(*w, "accounts.form.identity", "ada");
    fill(*w, "accounts.form.server", "https://cal.example.org/.well-known/caldav");
    fill(*w, "accounts.form.password", "pw");
    ASSERT_TRUE(w->click("settings.accounts.form.save", AccessibilityRole::Button));
    ASSERT_TRUE(w->run_until([&] { return shows(*w, "Checking the account before saving…"); }));
    // True while a check is pending and false after it has ended, as the second call below shows.
    // The flag is what the pane uses to ask for attention without any input from the person.
    EXPECT_TRUE(pane(*w)->needs_idle_sync());
    // The limit is met from both sides: at 9990 ms the check is still running, and 10 ms more
    // bring it to 10000 ms, where it ends. The settle in between gives the window a chance to
    // react too early, which would fail the test.
    clock.advance(std::chrono::milliseconds(9990));
    w->settle();
    EXPECT_TRUE(shows(*w, "Checking the account before saving…"));
    clock.advance(std::chrono::milliseconds(10));
    ASSERT_TRUE(
        w->run_until([&] { return shows(*w, "Could not save: connection check timed out"); }));
    EXPECT_FALSE(pane(*w)->needs_idle_sync());
    EXPECT_FALSE(files().store);
    // The form keeps what was typed for another try.
    EXPECT_EQ(w->find("accounts.form.name")->node.value, "Team");
}

// One account for each badge, with the current time read once so that the ages are measured from a
// common point. The few seconds that pass before the window is drawn do not change a whole number
// of hours or days.
TEST_F(AccountsWindow, BadgesAndAgesFollowTheSyncStatuses) {
    const std::int64_t now = std::int64_t(std::time(nullptr));
    // Builds a record from the parts that vary. An empty success time means that no sync ever
    // completed, which the row words differently from having no record at all.
    auto status = [](accounts::AccountSyncHealth h, std::optional<std::int64_t> success,
                     std::optional<std::string> message = std::nullopt) {
        accounts::AccountSyncStatus s;
        s.health = h;
        s.last_success_unix = success;
        s.message = std::move(message);
        return s;
    };
    using H = accounts::AccountSyncHealth;
    // 3 * 3600 seconds back gives "3 h ago", and the message follows it after a middle dot. For
    // the next account 2 * 86400 seconds give "2 d ago", with nothing after it.
    seed(dav("webdav-a", "Alpha"), "pw", status(H::healthy, now - 3 * 3600, "412 files"));
    seed(dav("webdav-b", "Bravo"), "pw", status(H::needs_authentication, now - 2 * 86400));
    seed(dav("webdav-c", "Charlie"), "pw", status(H::error, std::nullopt));
    seed(dav("webdav-d", "Delta"), "pw");
    // The stored health is good, yet the row must read "Disabled": switching the account off takes
    // precedence over its last status.
    seed(dav("webdav-e", "Echo", false), "pw", status(H::healthy, now));
    // The last success lies ten minutes ahead, as it could after the clock was set back. It must
    // not produce a negative age.
    seed(dav("webdav-f", "Foxtrot"), "pw", status(H::syncing, now + 600));
    auto w = open();
    // The rows of the table are compared by title. A null line means that the loop does not look
    // for an age text for that account.
    struct Case {
        const char* title;
        const char* badge;
        const char* line;
    };
    const Case cases[] = {
        {"Alpha", "Up to date", "Last successful sync: 3 h ago · 412 files"},
        {"Bravo", "Sign in again", "Last successful sync: 2 d ago"},
        {"Charlie", "Needs attention", "Last successful sync: never completed"},
        {"Delta", "Not checked yet", "No application has reported a sync for this account."},
        {"Echo", "Disabled", nullptr},
        {"Foxtrot", "Syncing", nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(label_after(*w, c.title), c.badge) << c.title;
        if (c.line) {
            EXPECT_TRUE(shows(*w, c.line)) << c.line;
        }
    }
    // Looked for once and outside the table, because finding a text does not tell which row it
    // stands on. The accounts with a success time of now or later are the ones that can show it.
    EXPECT_TRUE(shows(*w, "Last successful sync: just now"));
}

// Covers a row's check from the press to the answer: one check at a time, navigation during the
// check, where the answer is shown, and a refusal made without any network. The third account is
// seeded without a password for that last case.
TEST_F(AccountsWindow, CheckServerShowsItsAnswerOnTheAccountsRow) {
    seed(mail("ada@example.org", 10993), "pw");
    seed(dav("webdav-1", "Home files"), "pw");
    seed(dav("webdav-bare", "Bare files"), std::nullopt);
    auto w = open();
    auto& app = dynamic_cast<settings::SettingsApp&>(w->root());
    prober->hold();
    ASSERT_TRUE(w->click("settings.accounts.test.[ada@example%2Eorg]", AccessibilityRole::Button));
    ASSERT_TRUE(w->run_until([&] { return shows(*w, "Checking the server…"); }));
    // One check at a time: a second press is refused and the first row keeps its line.
    ASSERT_TRUE(w->click("settings.accounts.test.[webdav-1]", AccessibilityRole::Button));
    w->settle();
    EXPECT_TRUE(shows(*w, "Checking the server…"));
    // The window answers the person while the check waits for the server.
    ASSERT_TRUE(w->click("Sound", AccessibilityRole::SidebarRow));
    ASSERT_TRUE(w->run_until([&] { return app.selected() == settings::Section::Sound; }));
    EXPECT_FALSE(shows(*w, "Checking the server…"));
    ASSERT_TRUE(w->click("External Accounts", AccessibilityRole::SidebarRow));
    ASSERT_TRUE(w->run_until([&] { return shows(*w, "Checking the server…"); }));
    // The answer is set while the check is already waiting, and the release then hands it over. It
    // covers this check; the next one succeeds without being scripted.
    prober->answer(std::unexpected(std::string("IMAP server rejected the saved credential")));
    prober->release();
    ASSERT_TRUE(w->run_until(
        [&] { return shows(*w, "Last check failed: IMAP server rejected the saved credential"); }));

    // The answer belongs to its row: the next check replaces it, on its own row.
    ASSERT_TRUE(w->click("settings.accounts.test.[webdav-1]", AccessibilityRole::Button));
    ASSERT_TRUE(w->run_until(
        [&] { return shows(*w, "Last check: Server accepted the signed-in DAV request"); }));
    EXPECT_FALSE(shows(*w, "Last check failed: IMAP server rejected the saved credential"));
    // The text alone does not say which row it stands on, so the id in the shared notice is
    // compared as well.
    EXPECT_EQ(settings::sections::external_accounts::account_cells(app).check_notice.get()->id,
              "webdav-1");
    // Leaving the section and coming back shows it still.
    ASSERT_TRUE(w->click("Sound", AccessibilityRole::SidebarRow));
    ASSERT_TRUE(w->click("External Accounts", AccessibilityRole::SidebarRow));
    ASSERT_TRUE(w->run_until(
        [&] { return shows(*w, "Last check: Server accepted the signed-in DAV request"); }));

    // A refusal is an answer too; nothing reached the prober for it.
    ASSERT_TRUE(w->click("settings.accounts.test.[webdav-bare]", AccessibilityRole::Button));
    ASSERT_TRUE(w->run_until([&] {
        return shows(*w,
                     "Last check failed: this account has no saved credential; sign in again "
                     "first");
    }));
    // The two entries, in order, belong to the checks that really ran. Neither the press during
    // the first check nor the account without a credential added one.
    EXPECT_EQ(prober->seen(), (std::vector<std::string>{"ada@example.org:pw", "webdav-1:pw"}));
}

// The same flows with the real prober against the shared private servers, trusting only their
// test CA: nothing is saved before a real sign-in.
class AccountsWindowOnServers : public AccountsWindow {
  protected:
    // A skip raised during SetUp keeps the test body from running. With the servers available,
    // window_prober is set before any test calls open(), which then prefers it to the scripted
    // prober.
    void SetUp() override {
        AccountsWindow::SetUp();
        if (!servers().ok()) GTEST_SKIP() << "no private directory for the test servers";
        window_prober =
            std::make_shared<settings::sections::external_accounts::NetworkAccountProber>(
                account_servers::prober_trusting(servers().ca().ca));
    }
    static account_servers::SharedServers& servers() {
        return account_servers::SharedServers::get();
    }
    // Long enough for a sign-in on a loaded machine.
    static constexpr std::chrono::seconds kSignIn{30};
};

// The wrong password comes first, so the refusal comes from a real server, and the same form is
// then used again with the right one.
TEST_F(AccountsWindowOnServers, AddingAWebDavAccountSignsInToNginxFirst) {
    auto& nginx = servers().nginx();
    if (!nginx.ok()) GTEST_SKIP() << "no private WebDAV server: " << nginx.skip_reason();
    const std::string url = "https://127.0.0.1:" + std::to_string(nginx.port()) + "/dav/alice/";
    auto w = open();
    // Taken after the window has opened, so the comparison isolates the effect of the refused save
    // from whatever opening the section may have written.
    const Files before = files();
    ASSERT_TRUE(w->click("settings.accounts.add.[webdav]", AccessibilityRole::Button));
    ASSERT_TRUE(w->run_until([&] { return w->find("accounts.form.name").has_value(); }));
    fill(*w, "accounts.form.name", "Alice files");
    fill(*w, "accounts.form.identity", "alice");
    fill(*w, "accounts.form.server", url);
    fill(*w, "accounts.form.password", "wrong");
    ASSERT_TRUE(w->click("settings.accounts.form.save", AccessibilityRole::Button));
    ASSERT_TRUE(w->run_until(
        [&] { return shows(*w, "Could not save: server rejected the saved credential"); },
        kSignIn));
    EXPECT_TRUE(shows(*w, "Add Files (WebDAV) account"));
    EXPECT_EQ(files(), before);

    // The form kept the other values, so typing the password again is enough for the second try.
    fill(*w, "accounts.form.password", "secret");
    ASSERT_TRUE(w->click("settings.accounts.form.save", AccessibilityRole::Button));
    ASSERT_TRUE(w->run_until([&] { return shows(*w, "Alice files"); }, kSignIn));
    EXPECT_FALSE(shows(*w, "Add Files (WebDAV) account"));
    EXPECT_EQ(label_after(*w, "Alice files"), "Not checked yet");
    auto stored =
        settings::sections::external_accounts::load_account_store(kDefault).list("webdav");
    ASSERT_EQ(stored.size(), 1u);
    // The address ends in a slash, which the save removes, so the expected value is the typed one
    // without its last character.
    EXPECT_EQ(stored[0].config["base_url"], url.substr(0, url.size() - 1));
    EXPECT_EQ(saved_password(stored[0].id), "secret");

    // Its row's check signs in with what was saved.
    ASSERT_TRUE(w->click("Verify sign-in", AccessibilityRole::Button));
    ASSERT_TRUE(w->run_until(
        [&] { return shows(*w, "Last check: Server accepted the signed-in DAV request"); },
        kSignIn));
}

// A single pass with the right password. The row appears after the sign-in has succeeded, so
// finding it together with the saved credential shows the whole path for this kind of account.
TEST_F(AccountsWindowOnServers, AddingACalDavAccountSignsInToRadicale) {
    auto& radicale = servers().radicale();
    if (!radicale.ok()) GTEST_SKIP() << "no private CalDAV server: " << radicale.skip_reason();
    auto w = open();
    ASSERT_TRUE(w->click("settings.accounts.add.[caldav]", AccessibilityRole::Button));
    ASSERT_TRUE(w->run_until([&] { return w->find("accounts.form.name").has_value(); }));
    fill(*w, "accounts.form.name", "Team calendar");
    fill(*w, "accounts.form.identity", "alice");
    fill(*w, "accounts.form.server",
         "https://localhost:" + std::to_string(radicale.port()) + "/alice/");
    fill(*w, "accounts.form.password", "secret");
    ASSERT_TRUE(w->click("settings.accounts.form.save", AccessibilityRole::Button));
    ASSERT_TRUE(w->run_until([&] { return shows(*w, "Team calendar"); }, kSignIn));
    auto stored =
        settings::sections::external_accounts::load_account_store(kDefault).list("caldav");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(saved_password(stored[0].id), "secret");
}

TEST_F(AccountsWindowOnServers, AMailAccountIsCheckedSignedInAgainAndEditedAgainstDovecot) {
    auto& dovecot = servers().dovecot();
    if (!dovecot.ok()) GTEST_SKIP() << "no private IMAP server: " << dovecot.skip_reason();
    // The form has no host fields: the account comes with the server's address and port, and
    // a password the server no longer takes.
    auto account = mail("alice@example.org", dovecot.port());
    // The login name on the server differs from the mail address, and the helper's default name is
    // another one again. The config must therefore supply the name for the sign-in.
    account.config["username"] = "alice";
    seed(account, "stale", accounts::AccountSyncStatus{});
    const Files before = files();
    auto w = open();
    const std::string id = "alice@example.org";
    // named_key builds the bracketed and escaped control name from the plain id, the form that
    // other tests write out by hand.
    ASSERT_TRUE(w->click(settings::panes::named_key("settings.accounts.test.", id),
                         AccessibilityRole::Button));
    ASSERT_TRUE(w->run_until(
        [&] { return shows(*w, "Last check failed: IMAP server rejected the saved credential"); },
        kSignIn));

    ASSERT_TRUE(w->click(settings::panes::named_key("settings.accounts.reauth.", id),
                         AccessibilityRole::Button));
    ASSERT_TRUE(w->run_until([&] { return shows(*w, "Replace saved password"); }));
    fill(*w, "accounts.reauth.password", "typo");
    ASSERT_TRUE(w->click("settings.accounts.reauth.save", AccessibilityRole::Button));
    ASSERT_TRUE(w->run_until(
        [&] {
            return shows(*w,
                         "Could not update credential: IMAP server rejected the saved credential");
        },
        kSignIn));
    // The snapshot dates from before the window opened, so it covers two refusals at once: the
    // row's failed check and the rejected new password have both left the files unchanged.
    EXPECT_EQ(files(), before);
    fill(*w, "accounts.reauth.password", "secret");
    ASSERT_TRUE(w->click("settings.accounts.reauth.save", AccessibilityRole::Button));
    ASSERT_TRUE(w->run_until([&] { return !shows(*w, "Replace saved password"); }, kSignIn));
    EXPECT_EQ(saved_password(id), "secret");
    EXPECT_EQ(files().store, before.store);
    EXPECT_EQ(files().statuses, before.statuses);

    // The same button that failed with the stale password now succeeds, which shows that a row's
    // check reads the newly saved credential.
    ASSERT_TRUE(w->click(settings::panes::named_key("settings.accounts.test.", id),
                         AccessibilityRole::Button));
    ASSERT_TRUE(
        w->run_until([&] { return shows(*w, "Last check: IMAP sign-in succeeded"); }, kSignIn));

    // An edit is checked with the saved password and keeps the server's address and port.
    ASSERT_TRUE(w->click(settings::panes::named_key("settings.accounts.edit.", id),
                         AccessibilityRole::Button));
    ASSERT_TRUE(w->run_until([&] { return shows(*w, "Edit Email account"); }));
    fill(*w, "accounts.form.name", "Alice at work");
    ASSERT_TRUE(w->click("settings.accounts.form.save", AccessibilityRole::Button));
    // Waits for the form to close, as the account is written by then. The config is read back
    // below to see that the address, port and login name were not lost with the new display name.
    ASSERT_TRUE(w->run_until([&] { return !shows(*w, "Edit Email account"); }, kSignIn));
    EXPECT_TRUE(shows(*w, "Alice at work"));
    auto stored = settings::sections::external_accounts::load_account_store(kDefault).get(id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->config["imap_host"], "127.0.0.1");
    EXPECT_EQ(stored->config["imap_port"], dovecot.port());
    EXPECT_EQ(stored->config["username"], "alice");
    EXPECT_EQ(saved_password(id), "secret");
}

// Two phases. A window built in this process supplies the screen positions, then the real
// executable is clicked at those positions on a virtual display. Names cannot be used across the
// process boundary, so both must have the same size and go through the same steps for the
// positions to match.
TEST_F(AccountsWindow, TheExecutableUnderXvfbRemovesAnAccountOnRealClicks) {
    if (auto why = xvfb_test::missing()) GTEST_SKIP() << *why;
    seed(mail("ada@example.org", 993), "pw");
    // The section's sidebar row lies below an 800-high window: it is opened through the search
    // field's list. Where the field and the buttons are comes from the same window built in-process
    // at the same size and driven the same way.
    const std::string remove_id = "settings.accounts.remove.[ada@example%2Eorg]";
    // Filled in the order in which the program is clicked later. The block that follows limits the
    // life of the in-process window, so it is closed before the program starts on the same files.
    vyrn_ui::Point search_at{}, row_at{}, remove_at{}, confirm_at{};
    {
        Window w(settings::launch_descriptor(), {1280, 800});
        w.settle();
        auto search = w.find("Search settings", AccessibilityRole::TextInput);
        ASSERT_TRUE(search);
        search_at = Window::centre_of(*search);
        w.click_at(search_at);
        w.type("external");
        w.settle();
        // "external" also finds Displays, listed first: the section's row in the list is clicked.
        auto row = w.find("External Accounts", AccessibilityRole::SidebarRow);
        ASSERT_TRUE(row);
        row_at = Window::centre_of(*row);
        ASSERT_TRUE(w.click("External Accounts", AccessibilityRole::SidebarRow));
        ASSERT_TRUE(
            w.run_until([&] { return w.find(remove_id, AccessibilityRole::Button).has_value(); }));
        w.settle();
        // Each position is taken after a settle, when the layout has come to rest, and in the
        // state in which the program will be clicked. The question has to be opened here because
        // the confirm button does not exist before that.
        remove_at = Window::centre_of(*w.find(remove_id, AccessibilityRole::Button));
        ASSERT_TRUE(w.click(remove_id, AccessibilityRole::Button));
        ASSERT_TRUE(
            w.run_until([&] { return w.find("settings.accounts.remove.confirm").has_value(); }));
        w.settle();
        confirm_at = Window::centre_of(*w.find("settings.accounts.remove.confirm"));
    }
    // The in-process window opened the question but did not confirm it. The account must still be
    // there, or the program would have nothing to remove.
    ASSERT_TRUE(
        settings::sections::external_accounts::load_account_store(kDefault).get("ada@example.org"));
    xvfb_test::Program program(root() / "vyrn-settings.log");
    if (!program.started()) GTEST_SKIP() << "Xvfb did not start on " << program.display();
    // Reads the store from disk each time, since the removal happens in another process and the
    // files are the common ground.
    auto gone = [] {
        return !settings::sections::external_accounts::load_account_store(kDefault).get(
            "ada@example.org");
    };
    // The first click only asks; nothing is removed until the confirmation is clicked. A slow
    // build draws each step later: the steps are clicked again until the account is gone (or
    // a minute passes), and no removal may come before a confirmation click.
    bool asked_only = true, removed = false;
    if (program.mapped() && program.click(search_at) && program.type("external")) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // The time is compared at the top of a pass, so a pass begun just before the end still
        // finishes. The sleeps take 3.5 seconds and the wait after the confirmation up to 6 more,
        // about 9.5 in all, which leaves room for some six passes in the minute.
        while (!removed && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            if (!program.click(row_at)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            program.click(remove_at);
            std::this_thread::sleep_for(std::chrono::seconds(1));
            asked_only = asked_only && !gone();
            // The wait for the account to vanish starts only when the click was delivered. A
            // failed click counts as not removed and leads to another pass.
            removed = program.click(confirm_at) && xvfb_test::within(std::chrono::seconds(6), gone);
        }
    }
    // Stopped before the results are judged, since a fatal assertion leaves the test at once. A
    // window that was never mapped skipped the loop above and is reported first, ahead of the less
    // telling result about the removal.
    program.stop();
    ASSERT_TRUE(program.mapped()) << "the Settings window never mapped on " << program.display();
    EXPECT_TRUE(asked_only);
    EXPECT_TRUE(removed) << "the program said:\n" << program.log();
}

// Runs on request, as it produces pictures for a person to look at and asserts little beyond the
// steps that lead to them.
TEST_F(AccountsWindow, ScreenshotsInBothThemes) {
    const auto shots = window_test::shots_dir();
    if (!shots) GTEST_SKIP() << "set VYRN_SHOTS_DIR to a folder to take them";
    const std::string dir = shots->string();
    const std::int64_t now = std::int64_t(std::time(nullptr));
    accounts::AccountSyncStatus healthy;
    healthy.health = accounts::AccountSyncHealth::healthy;
    // 1500 seconds are 25 minutes, and the other account's last success lies five days back, so
    // the picture shows a recent and an old age beside a good and a bad status.
    healthy.last_success_unix = now - 1500;
    seed(mail("ada@example.org", 993), "pw", healthy);
    accounts::AccountSyncStatus offline;
    offline.health = accounts::AccountSyncHealth::offline;
    offline.last_success_unix = now - 5 * 86400;
    offline.message = "server unreachable";
    seed(dav("webdav-1", "Home files"), "pw", offline);
    for (const char* theme : {"Dark", "Light"}) {
        // The theme is saved before the window is built, so each round starts a new window that
        // comes up in the wanted theme.
        ASSERT_TRUE(settings::Prefs::update([&](settings::Prefs& p) {
                        p.appearance.theme = theme;
                    }).has_value());
        Window w(settings::launch_descriptor(), {1280, 1900});
        w.settle();
        ASSERT_TRUE(w.click("External Accounts", AccessibilityRole::SidebarRow));
        w.settle();
        // The add form and the removal question are opened one after the other, so one picture
        // holds the list, the form and the question.
        ASSERT_TRUE(w.click("settings.accounts.add.[caldav]", AccessibilityRole::Button));
        w.settle();
        ASSERT_TRUE(w.click("settings.accounts.remove.[webdav-1]", AccessibilityRole::Button));
        w.settle();
        std::string error;
        // The theme's name goes into the file name, giving one picture for each theme in the
        // chosen folder.
        EXPECT_TRUE(w.screenshot(std::string(dir) + "/accounts-" + theme + ".png", &error))
            << error;
    }
}

}  // namespace
