// The Users section used as a person uses it, over the simulated device and a private identity
// directory: the whole window, clicks and typing aimed at the controls by name, and operations
// sent through the root widget.

#include <crypt.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "device_pane_window_env.h"
#include "keyboard_test_util.h"
#include "sections/sound/test_env.h"
#include "sections/users/pane.h"
#include "settings/control_document.h"
#include "settings/panes/control_keys.h"
#include "settings/settings_action.h"
#include "signkeys/signkeys.h"
#include "sysbridge/testing/accountsservice_mock.hpp"
#include "vyrn_ui/widget/text_input.h"
#include "xvfb_test_env.h"

namespace {

namespace fs = std::filesystem;
using device_pane_test::DevicePaneWindow;
using device_pane_test::Window;
using settings::DeviceLocalStatus;
using settings::sections::users::UsersPane;
using vyrn_ui::AccessibilityRole;
using vyrn_ui::widget::TextInput;

// The id under which user operations are sent through the root widget, with a JSON payload.
constexpr const char* kOp = "settings.user-operation";
// A text that would not turn up by chance, so finding it outside the password buffer can only mean
// that the typed password got there.
constexpr const char* kSecret = "Tr0ub4dor&3-never-shown";

// Seeds the simulated device with three accounts and offers helpers for both ways of driving the
// section: a window inside the test process, and the real program at screen positions. Results are
// checked on the device or on disk as well as in the window.
class UsersWindow : public DevicePaneWindow {
  protected:
    void SetUp() override {
        DevicePaneWindow::SetUp();
        // The pane tells the signed-in account by the user running the process, so the first
        // seeded account must bear that real login.
        struct passwd* pw = ::getpwuid(::getuid());
        ASSERT_NE(pw, nullptr);
        me_ = pw->pw_name;
        // Run as alex or sam, the seeded list would hold one login twice, so the set-up stops
        // here.
        ASSERT_NE(me_, "alex");
        ASSERT_NE(me_, "sam");
        // Only the path is set; nothing is created. A test that does not call make_identities()
        // sees the section without any identity.
        identities_ = root() / "identities";
        env_.set("VYRN_SIGNKEYS_DIR", identities_.string());
        edit_device([&](device::Json& d) {
            // The uids end at 1002, which is why an account created later is expected as 1003. Sam
            // has no full name, to show the fallback to the login, and is the only standard user.
            d["users"]["accounts"] = device::Json::array({
                {{"login", me_}, {"full_name", "Me Myself"}, {"uid", 1000}, {"admin", true}},
                {{"login", "alex"},
                 {"full_name", "Alex Doe"},
                 {"uid", 1001},
                 {"admin", true},
                 {"home", "/home/alex"}},
                {{"login", "sam"}, {"full_name", ""}, {"uid", 1002}, {"admin", false}},
            });
        });
    }

    static std::unique_ptr<Window> users_window() {
        return open_section("Users", [](Window& w) {
            // The pane may not be there yet while the section opens, so the null check comes
            // before the model is asked. The window is handed out only once the first listing is
            // in.
            auto* p = pane_of<UsersPane>(w.root());
            return p && p->model().loaded();
        });
    }
    // Dereferences without a check, so it is only for a window that users_window() has returned
    // with the pane in place.
    static UsersPane& pane(Window& w) { return *pane_of<UsersPane>(w.root()); }
    static bool idle(Window& w) { return !pane(w).model().busy(); }
    // Waits until no change is running and the control is there, then lets the layout settle so
    // that the click hits its final place. A control that never comes makes the click return
    // false, so the wait's own result is not needed.
    static bool click_when_shown(Window& w, const std::string& id) {
        w.run_until([&] { return idle(w) && w.find(id).has_value(); });
        w.settle();
        return w.click(id, AccessibilityRole::Button);
    }
    // Reads the device anew each time, so it can be used inside a wait. An unknown login gives an
    // empty object: empty() then means "no such account", and its fields compare equal to neither
    // true nor false.
    static device::Json account(const std::string& login) {
        const device::Json users = device_part("users");
        for (const auto& a : users["accounts"])
            if (a["login"] == login) return a;
        return device::Json::object();
    }
    // Clicks a field and types into it.
    static void type_into(Window& w, const std::string& id, std::string_view text) {
        ASSERT_TRUE(w.click(id)) << id;
        w.type(text);
        w.settle();
    }
    // Opens the add form and types an account into it.
    static void fill_form(Window& w) {
        // Assertions in a helper leave only the helper, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE. The form is filled but not sent.
        ASSERT_TRUE(click_when_shown(w, "settings.users.add"));
        ASSERT_TRUE(w.run_until([&] { return w.find("users.form.password").has_value(); }));
        type_into(w, "users.form.full_name", "Nia Nox");
        type_into(w, "users.form.username", "nia");
        type_into(w, "users.form.password", kSecret);
    }
    // Searches the widget tree for a text input with this id, and returns nullptr if there is
    // none. Needed where the test looks at the text a field really holds.
    static TextInput* field(Window& w, std::string_view id) {
        TextInput* found = nullptr;
        walk(w.root(), [&](vyrn_ui::Widget& x) {
            if (auto* t = dynamic_cast<TextInput*>(&x); t && x.widget_id() == id) found = t;
        });
        return found;
    }
    // Visits a widget before its children, down to the leaves.
    static void walk(vyrn_ui::Widget& w, const std::function<void(vyrn_ui::Widget&)>& visit) {
        visit(w);
        for (auto* c : w.children_mut()) walk(*c, visit);
    }
    // Whether any text of a document holds `needle`.
    static bool document_holds(const crdt::Document& doc, std::string_view needle) {
        auto keys = doc.keys(crdt::ROOT);
        // An unreadable document also gives false, which looks like "not found". A test that
        // expects false should therefore also look for a text it knows is there.
        if (!keys) return false;
        for (const auto& k : *keys)
            if (settings::doc_text(doc, crdt::ROOT, k).value_or("").find(needle) !=
                std::string::npos)
                return true;
        return false;
    }
    static bool tree_holds(Window& w, std::string_view needle) {
        // Looks at the label and the value of each node and accepts a match inside a longer text,
        // so a secret embedded in a sentence would be found too.
        for (const auto& e : w.accessibility())
            if (e.node.label.find(needle) != std::string::npos ||
                e.node.value.value_or("").find(needle) != std::string::npos)
                return true;
        return false;
    }
    void make_identities() {
        // "work" is created first and is the active identity in the tests that follow; "home" has
        // no label and is the one whose key gets loose permissions.
        ASSERT_TRUE(signkeys::create_identity(identities_, "work", "Work laptop"));
        ASSERT_TRUE(signkeys::create_identity(identities_, "home", ""));
        // A key others can read is waiting to be moved to protected storage.
        fs::permissions(identities_ / "home" / "key.bin",
                        fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    }

    // Where the real program's clicks go, found in the whole window at the program's size: the
    // search field that opens Users, the control `id`, and the confirmation `confirm` its
    // first press asks for.
    struct ClickTargets {
        // Points in window coordinates. They hold for the program only while it shows the same
        // section at the same size as the window they were measured in.
        vyrn_ui::Point search, control, confirm;
    };
    // Returns through `out` because the fatal assertions used here need a void function. The
    // confirmation is located but never clicked, so the device is left unchanged for the program.
    static void find_click_targets(const std::string& id, const std::string& confirm,
                                   ClickTargets& out) {
        Window w(settings::launch_descriptor(), {1280, 800});
        w.settle();
        auto search = xvfb_test::open_by_search(w, "Users");
        ASSERT_TRUE(search);
        out.search = *search;
        w.run_until([&] { return w.find(id, AccessibilityRole::Button).has_value(); });
        w.settle();
        ASSERT_NE(pane_of<UsersPane>(w.root()), nullptr) << "the search opened the section";
        auto control = w.find(id, AccessibilityRole::Button);
        ASSERT_TRUE(control);
        // Taken before the first press, because the question it opens can move the layout. The
        // program also makes its first click with no question showing.
        out.control = Window::centre_of(*control);
        ASSERT_TRUE(w.click(id, AccessibilityRole::Button));
        w.run_until([&] { return w.find(confirm, AccessibilityRole::Button).has_value(); });
        w.settle();
        auto asked = w.find(confirm, AccessibilityRole::Button);
        ASSERT_TRUE(asked);
        out.confirm = Window::centre_of(*asked);
    }

    // In the real program: opens Users by the search field and presses the control (then its
    // confirmation, where it asks one) until `done` holds; a press that came before the pane
    // was drawn is tried once more.
    static bool search_and_click(xvfb_test::Program& program, vyrn_ui::Point search_at,
                                 vyrn_ui::Point control_at, const std::function<bool()>& done,
                                 std::optional<vyrn_ui::Point> confirm_at = std::nullopt) {
        // Stops at the first step that fails, so no clicks are sent to a window that never
        // appeared.
        if (!program.mapped() || !program.click(search_at) || !program.type("Users") ||
            !program.keys({"Return"}))
            return false;
        // The test cannot look inside another process to see the section open, so it waits a fixed
        // time.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        auto press = [&](std::chrono::seconds wait) {
            if (!program.click(control_at)) return false;
            if (confirm_at) {
                // Time for the program to draw the confirmation; an earlier click would land where
                // the button is not yet.
                std::this_thread::sleep_for(std::chrono::milliseconds(700));
                if (!program.click(*confirm_at)) return false;
            }
            return xvfb_test::within(wait, done);
        };
        if (press(std::chrono::seconds(4))) return true;
        // done() is asked again before the second try. If the first one took effect late, another
        // press on the automatic login button would switch it off again, since stopping takes only
        // one press.
        return !done() && press(std::chrono::seconds(6));
    }

    std::string me_;
    fs::path identities_;
    sound_test::SavedEnv env_;
};

TEST_F(UsersWindow, AccountsAreListedAndTheSignedInOneHasNoButtons) {
    auto w = users_window();
    EXPECT_TRUE(w->find("Alex Doe"));
    EXPECT_TRUE(w->find("alex · UID 1001"));
    EXPECT_TRUE(w->find("sam"));  // an empty comment shows the login name
    EXPECT_TRUE(w->find(me_ + " · UID 1000 · signed in"));
    EXPECT_TRUE(w->find("settings.users.remove.[alex]"));
    // The signed-in account is listed, but without the controls that could remove it or change its
    // role.
    EXPECT_FALSE(w->find(settings::panes::named_key("settings.users.remove.", me_)));
    EXPECT_FALSE(w->find(settings::panes::named_key("settings.users.role.", me_)));
    // Sam is the only standard account, so this label can come only from sam's row.
    EXPECT_TRUE(w->find("Make administrator…"));
    EXPECT_TRUE(
        w->find("No signing identity is available. Identity setup runs in your personal "
                "session; it never runs as root."));
}

// Outside the simulated device the machine's own account files are listed by their rule, and a
// change made to them by the machine's tools shows while the section is open.
TEST_F(UsersWindow, TheMachinesAccountsAreListedAndReadAgainWhenTheFilesChange) {
    const fs::path sysroot = root() / "sysroot";
    fs::create_directories(sysroot / "etc");
    // The temporary stream is closed at the end of the statement, so each file is complete before
    // anything reads it.
    auto write = [&](const char* name, const std::string& text) {
        std::ofstream(sysroot / "etc" / name, std::ios::binary) << text;
    };
    // Each line but Ada's breaks one part of the rule: root and "low" lie under UID_MIN, while
    // sshd and backup are within the range but have shells that allow no login. Ada's name is
    // shown up to its first comma.
    write("passwd",
          "root:x:0:0:root:/root:/bin/bash\n"
          "sshd:x:1100:65534:Privilege separation:/run/sshd:/usr/sbin/nologin\n"
          "ada:x:1100:1100:Ada Lovelace,,,:/home/ada:/bin/bash\n"
          "backup:x:1101:1101:Backup Service:/var/backups:/bin/false\n"
          "low:x:1000:1000:Below The Range:/home/low:/bin/bash\n");
    write("group", "sudo:x:27:ada\n");
    // Moves the lower bound from the usual 1000 to 1100, so an account at 1000 is left out only if
    // this file is really read.
    write("login.defs", "UID_MIN\t1100\nUID_MAX\t60000\n");
    // Both variables must be set before the window opens. The second one selects the machine's
    // accounts over the simulated device, so the names seeded in SetUp() must not appear.
    env_.set("VYRN_SYSTEM_ROOT", sysroot.string());
    env_.set("VYRN_USERS_BACKEND", "accountsservice");
    auto w = users_window();
    EXPECT_TRUE(w->find("Ada Lovelace"));
    EXPECT_TRUE(w->find("ada · UID 1100"));
    for (const char* hidden :
         {"Privilege separation", "Backup Service", "Below The Range", "Alex Doe", "Me Myself"})
        EXPECT_FALSE(tree_holds(*w, hidden)) << hidden;

    // Replaced as useradd does: a new file renamed over the old one.
    write("passwd.new",
          "ada:x:1100:1100:Ada Lovelace,,,:/home/ada:/bin/bash\n"
          "grace:x:1102:1102:Grace Hopper:/home/grace:/bin/zsh\n");
    // The rename swaps the file in one step, so a reader sees the old list or the new one, never
    // half of it. It also leaves a different file under the name, not the old one with new
    // content.
    fs::rename(sysroot / "etc/passwd.new", sysroot / "etc/passwd");
    // Nothing is pressed here; the open section has to notice the change by itself, hence the long
    // limit.
    EXPECT_TRUE(
        w->run_until([&] { return tree_holds(*w, "Grace Hopper"); }, std::chrono::seconds(20)));
    EXPECT_TRUE(w->find("grace · UID 1102"));

    // Without AccountsService the accounts are not changed from here: the page says what is
    // missing and offers no control that would only fail.
    EXPECT_TRUE(w->run_until([&] {
        // Checked in two parts, so the wording between them is left open.
        return tree_holds(*w, "Account changes are unavailable: ") &&
               tree_holds(*w, "need AccountsService (Debian: accountsservice)");
    }));
    EXPECT_FALSE(w->find("settings.users.autologin.[ada]"));
    // Controls for single rows and the one for adding an account are both withheld, though the
    // accounts themselves are still listed.
    EXPECT_FALSE(w->find("settings.users.add"));
}

TEST_F(UsersWindow, TheTypedPasswordNeverReachesTheDocumentOrTheAccessibilityTree) {
    auto w = users_window();
    ASSERT_NO_FATAL_FAILURE(fill_form(*w));
    // Shows that the typing did arrive. Without this, the searches below would also succeed if
    // nothing had been typed.
    ASSERT_EQ(pane(*w).model().password_buffer()->get(), kSecret);
    EXPECT_FALSE(document_holds(w->document(), kSecret));
    // The pane keeps a document of its own beside the window's, and the password must be in
    // neither of them.
    EXPECT_FALSE(document_holds(pane(*w).own_document(), kSecret));
    EXPECT_TRUE(document_holds(pane(*w).own_document(), "Nia Nox"));  // the check can see text
    EXPECT_FALSE(tree_holds(*w, kSecret));

    ASSERT_TRUE(w->click("Create", AccessibilityRole::Button));
    // Waits for the device to show the account as well as for the model to be idle, since the
    // click alone finishes nothing.
    ASSERT_TRUE(w->run_until([&] { return idle(*w) && !account("nia").empty(); }));
    EXPECT_EQ(account("nia")["full_name"], "Nia Nox");
    EXPECT_EQ(account("nia")["admin"], false);
    EXPECT_EQ(account("nia")["password_set"], true);
    // The highest seeded uid is 1002, so the new account gets 1003. The row appears only after the
    // list is read again, hence the wait.
    EXPECT_TRUE(w->run_until([&] { return w->find("nia · UID 1003").has_value(); }));
    EXPECT_FALSE(w->find("users.form.password")) << "a created account closes the form";
    EXPECT_TRUE(pane(*w).model().password_buffer()->get().empty());
}

TEST_F(UsersWindow, APasswordThatCannotBeSetLeavesNoAccountBehind) {
    // Only setting the password fails, so the account is first created and then has to be taken
    // back.
    set_fault("users.set_password", "the password service refused it");
    auto w = users_window();
    ASSERT_NO_FATAL_FAILURE(fill_form(*w));
    ASSERT_TRUE(w->click("Create", AccessibilityRole::Button));
    const std::string notice =
        "Setting the password of \"nia\" failed: the password service refused it. The new "
        "account was removed again.";
    ASSERT_TRUE(w->run_until([&] { return idle(*w) && w->find(notice).has_value(); }));
    EXPECT_TRUE(account("nia").empty()) << device_part("users").dump();
    // The home of the new account being listed as removed proves that the account did exist for a
    // moment and was undone together with its files.
    EXPECT_EQ(device_part("users")["removed_homes"], device::Json::array({"/home/nia"}));
    // The form stays open with its three fields empty.
    w->settle();
    for (const char* id : {"users.form.full_name", "users.form.username", "users.form.password"}) {
        // Reads the widgets themselves, so text left over in a field would be found even if the
        // model's copy were already empty.
        auto* f = field(*w, id);
        ASSERT_NE(f, nullptr) << id;
        EXPECT_EQ(f->text(), "") << id;
    }
    EXPECT_TRUE(w->find("Could not apply that change"));
}

TEST_F(UsersWindow, RemovalAndPromotionTakeTwoPresses) {
    auto w = users_window();
    ASSERT_TRUE(click_when_shown(*w, "settings.users.role.[sam]"));
    ASSERT_TRUE(
        w->run_until([&] { return w->find("settings.users.confirm_role.[sam]").has_value(); }));
    // Read from the device, not from the window: asking must not have changed the account.
    EXPECT_EQ(account("sam")["admin"], false) << "the first press only asks";
    ASSERT_TRUE(click_when_shown(*w, "settings.users.confirm_role.[sam]"));
    EXPECT_TRUE(w->run_until([] { return account("sam")["admin"] == true; }));

    ASSERT_TRUE(click_when_shown(*w, "settings.users.remove.[alex]"));
    ASSERT_TRUE(w->run_until([&] { return w->find("Remove account and files").has_value(); }));
    EXPECT_FALSE(account("alex").empty()) << "the first press only asks";
    EXPECT_TRUE(w->find("Remove, keep files"));
    // This confirmation removes the files too, which is why alex's home turns up as removed below.
    // The one that keeps them has a key of its own.
    ASSERT_TRUE(click_when_shown(*w, "settings.users.confirm_remove.[alex]"));
    EXPECT_TRUE(w->run_until([] { return account("alex").empty(); }));
    EXPECT_EQ(device_part("users")["removed_homes"], device::Json::array({"/home/alex"}));
    // The device changes before the list in the window does, so the row's disappearance is waited
    // for separately.
    EXPECT_TRUE(w->run_until([&] { return idle(*w) && !w->find("Alex Doe"); }));

    ASSERT_TRUE(click_when_shown(*w, "settings.users.autologin.[sam]"));
    ASSERT_TRUE(w->run_until([&] {
        return w->find("Confirm: sign in as sam automatically", AccessibilityRole::Button)
            .has_value();
    }));
    // The list of automatic logins is there but still empty, so the question alone has not written
    // to it.
    EXPECT_EQ(device_part("users")["automatic_login"], device::Json::array())
        << "the first press only asks";
    ASSERT_TRUE(click_when_shown(*w, "settings.users.confirm_autologin.[sam]"));
    EXPECT_TRUE(w->run_until(
        [] { return device_part("users")["automatic_login"] == device::Json::array({"sam"}); }));
}

// The keyboard to the end: Enter on Add user puts the keyboard in the form's first field, Tab
// goes through it, Enter in a field creates the account; Escape closes the form; every question
// opens with the keyboard on its Cancel, and Escape takes it back with nothing changed.
TEST_F(UsersWindow, TheFormAndEveryQuestionByKeyboardAlone) {
    using keyboard_test::focused_is;
    using keyboard_test::press;
    using vyrn_ui::Key;
    // Needed for the last of the three questions, which is about removing the "home" identity.
    make_identities();
    auto w = users_window();
    ASSERT_TRUE(
        w->run_until([&] { return idle(*w) && w->find("settings.users.add").has_value(); }));
    ASSERT_TRUE(keyboard_test::tab_to(*w, "settings.users.add"));
    press(*w, Key::Enter);
    // The form's field exists only once the form is drawn, so the focus is waited for rather than
    // read at once.
    ASSERT_TRUE(w->run_until([&] { return focused_is(*w, "users.form.full_name"); }))
        << "the focus is on " << keyboard_test::focused(*w);
    w->type("Nia Nox");
    press(*w, Key::Tab);
    ASSERT_TRUE(focused_is(*w, "users.form.username"));
    w->type("nia");
    press(*w, Key::Tab);
    ASSERT_TRUE(focused_is(*w, "users.form.password"));
    w->type(kSecret);
    // Enter in the last field sends the form, with no step to the Create button.
    press(*w, Key::Enter);
    ASSERT_TRUE(w->run_until([] { return !account("nia").empty(); }));
    EXPECT_EQ(account("nia")["full_name"], "Nia Nox");

    // The creation may still be running when the account first shows on the device. The add button
    // is looked for only after the model is idle.
    ASSERT_TRUE(
        w->run_until([&] { return idle(*w) && w->find("settings.users.add").has_value(); }));
    ASSERT_TRUE(keyboard_test::tab_to(*w, "settings.users.add"));
    press(*w, Key::Enter);
    ASSERT_TRUE(w->run_until([&] { return focused_is(*w, "users.form.full_name"); }));
    // Text is typed first so that Escape is tried on a form that is not empty.
    w->type("Not wanted");
    press(*w, Key::Escape);
    EXPECT_TRUE(w->run_until([&] { return !w->find("users.form.full_name"); }));

    // One question: the control that opens it, its confirm and cancel buttons, and a check that
    // nothing has happened to the account or identity.
    struct Question {
        const char* ask;
        const char* confirm;
        const char* cancel;
        std::function<bool()> unchanged;
    };
    const Question questions[] = {
        {"settings.users.role.[sam]", "settings.users.confirm_role.[sam]",
         "settings.users.keep.[sam]", [] { return account("sam")["admin"] == false; }},
        {"settings.users.remove.[alex]", "settings.users.confirm_remove.[alex]",
         "settings.users.keep.[alex]", [] { return !account("alex").empty(); }},
        {"settings.users.identity.remove.[home]", "settings.users.identity.confirm_remove.[home]",
         "settings.users.identity.keep.[home]", [&] { return fs::exists(identities_ / "home"); }},
    };
    // All three questions run in one window. Each is taken back, so the next one starts from the
    // same state.
    for (const auto& q : questions) {
        SCOPED_TRACE(q.ask);
        ASSERT_TRUE(w->run_until([&] { return idle(*w) && w->find(q.ask).has_value(); }));
        ASSERT_TRUE(keyboard_test::tab_to(*w, q.ask));
        press(*w, Key::Enter);
        ASSERT_TRUE(w->run_until([&] { return w->find(q.confirm).has_value(); }));
        // With the focus on the cancel button, a second Enter pressed by mistake cannot confirm
        // anything.
        EXPECT_TRUE(focused_is(*w, q.cancel)) << "the focus is on " << keyboard_test::focused(*w);
        press(*w, Key::Escape);
        // The confirmation must go and the control that asked must come back, so the same question
        // can be opened again.
        EXPECT_TRUE(w->run_until([&] { return !w->find(q.confirm) && w->find(q.ask); }));
        EXPECT_TRUE(q.unchanged());
    }
}

TEST_F(UsersWindow, IdentitiesAreUsedProtectedAndRemovedWithTwoPresses) {
    make_identities();
    auto w = users_window();
    EXPECT_TRUE(w->find("Work laptop"));
    EXPECT_TRUE(w->find("Active"));
    EXPECT_FALSE(w->find("settings.users.identity.activate.[work]")) << "already active";
    // The button is there because others may read the key file of "home"; once the permissions are
    // tightened it has to disappear.
    ASSERT_TRUE(w->find("settings.users.identity.protect.[home]"));

    ASSERT_TRUE(click_when_shown(*w, "settings.users.identity.protect.[home]"));
    EXPECT_TRUE(w->run_until(
        [&] { return idle(*w) && !w->find("settings.users.identity.protect.[home]"); }));
    // Masks out the one bit that make_identities() had added and checks it on disk, not only in
    // the window.
    EXPECT_EQ(fs::status(identities_ / "home" / "key.bin").permissions() & fs::perms::others_read,
              fs::perms::none);

    ASSERT_TRUE(click_when_shown(*w, "settings.users.identity.activate.[home]"));
    EXPECT_TRUE(w->run_until([&] {
        // Asked through signkeys itself, which uses the same directory from the environment, so
        // this is the stored choice and not the pane's view of it.
        auto active = signkeys::resolve_active_identity();
        return active && active->id == "home";
    }));

    // "home" has become the active identity by now, so what is removed here is one no longer in
    // use.
    ASSERT_TRUE(click_when_shown(*w, "settings.users.identity.remove.[work]"));
    ASSERT_TRUE(w->run_until([&] { return w->find("Remove identity").has_value(); }));
    EXPECT_TRUE(fs::exists(identities_ / "work")) << "the first press only asks";
    ASSERT_TRUE(click_when_shown(*w, "settings.users.identity.confirm_remove.[work]"));
    EXPECT_TRUE(w->run_until([&] { return !fs::exists(identities_ / "work"); }));
    EXPECT_TRUE(w->run_until([&] { return idle(*w) && !w->find("Work laptop"); }));
}

TEST_F(UsersWindow, OperationsThroughTheRootWidgetAllEnd) {
    auto w = users_window();
    // Were a call made, it would fail with this.
    set_fault("users.set_role", "set_role was called");
    // The result joins the outcome and its message, such as "completed: User account updated."
    struct Case {
        std::string payload;
        std::string result;
    };
    // The second case completes although set_role is set to fail: alex already is an
    // administrator, so no call is made. The third needs the call and gets the fault's text. The
    // cases share one window, and the state they leave is checked after the loop.
    const Case cases[] = {
        {R"({"SetAdmin":{"username":")" + me_ + R"(","admin":false}})",
         "failed: User account is no longer available."},
        {R"({"SetAdmin":{"username":"alex","admin":true}})", "completed: User account updated."},
        {R"({"SetAdmin":{"username":"sam","admin":true}})", "failed: set_role was called"},
        {R"({"SetAutologin":{"username":"sam","enabled":true}})",
         "completed: User account updated."},
        {R"({"Remove":{"username":"nobody","remove_files":false}})",
         "failed: User account is no longer available."},
        {R"({"Remove":{"username":"alex","remove_files":false}})",
         "completed: User account updated."},
    };
    for (const auto& c : cases) EXPECT_EQ(through_root(*w, kOp, c.payload), c.result) << c.payload;
    EXPECT_TRUE(account("alex").empty());
    EXPECT_EQ(device_part("users")["automatic_login"], device::Json::array({"sam"}));
    EXPECT_EQ(account("sam")["admin"], false);

    // An operation whose status moved on is not carried out and nothing is answered.
    auto& app = dynamic_cast<settings::SettingsApp&>(w->root());
    // The copied cells still reach the running app: what is published on them arrives in the pane,
    // and what the pane answers is read back from them.
    settings::PaneInboxCell inbox = app.pane_inbox();
    settings::OperationStatusCell status = app.operation_status();
    // An idle status carries no key, so the operation that follows no longer matches it and counts
    // as stale.
    status.publish(DeviceLocalStatus{DeviceLocalStatus::Idle{}});
    inbox.publish(settings::PaneOperation{settings::sections::users::UserOperation(
        settings::sections::users::UserOperation::SetAutologin{"sam", false})});
    EXPECT_TRUE(w->run_until(
        [&] { return w->find("Ignored a stale user-management command.").has_value(); }));
    EXPECT_EQ(status.get(), DeviceLocalStatus{DeviceLocalStatus::Idle{}});
    // The stale operation asked to switch sam's automatic login off. It is still on from the cases
    // above.
    EXPECT_EQ(device_part("users")["automatic_login"], device::Json::array({"sam"}));
}

// With VYRN_SHOTS_DIR set, the pane is rendered in the light and the dark theme there.
TEST_F(UsersWindow, LooksInTheLightAndTheDarkTheme) {
    make_identities();
    auto w = users_window();
    // Opens a removal question and then the form, so that both are on the page when it is
    // rendered. The texts checked in each theme belong to these two.
    ASSERT_TRUE(click_when_shown(*w, "settings.users.remove.[alex]"));
    w->run_until([&] { return w->find("Remove account and files").has_value(); });
    ASSERT_TRUE(click_when_shown(*w, "settings.users.add"));
    w->run_until([&] { return w->find("users.form.password").has_value(); });
    w->settle();
    for (const char* theme : {"Light", "Dark"}) {
        // The theme is changed as a setting in the window's document, and the driver's theme is
        // then checked to have followed it.
        ASSERT_TRUE(settings::apply_settings_action(
            settings::SetSetting{"appearance.theme", std::string(theme)}, w->document()));
        w->settle();
        EXPECT_EQ(w->driver().theme().name(), theme);
        EXPECT_TRUE(w->find("Add login account"));
        EXPECT_TRUE(w->find("Remove, keep files"));
        // Without a directory for pictures the test still switches themes and looks for the texts.
        if (auto dir = window_test::shots_dir()) {
            EXPECT_TRUE(w->screenshot((*dir / ("users-" + std::string(theme) + ".png")).string()));
        }
    }
}

// The real executable under Xvfb: the section found by typing in the search field (its row
// is below the fold at this size), then a real click on a row's button.
TEST_F(UsersWindow, TheExecutableUnderXvfbEnablesAutomaticLoginOnTwoRealClicks) {
    if (auto why = xvfb_test::missing()) GTEST_SKIP() << *why;
    const std::string id = "settings.users.autologin.[sam]";
    const std::string confirm = "settings.users.confirm_autologin.[sam]";
    ClickTargets at;
    // Measured in a window of this process, at the size the program opens with.
    ASSERT_NO_FATAL_FAILURE(find_click_targets(id, confirm, at));
    // Measuring pressed the button once, which only asks. The list must still be empty, or the
    // wait for the program's change would prove nothing.
    ASSERT_EQ(device_part("users")["automatic_login"], device::Json::array());
    xvfb_test::Program program(root() / "vyrn-settings.log",
                               {"VYRN_SIGNKEYS_DIR=" + identities_.string()});
    if (!program.started()) GTEST_SKIP() << "Xvfb did not start on " << program.display();
    // The program works on the same simulated device, so its effect is read from there and not
    // from its window.
    auto done = [] {
        return device_part("users")["automatic_login"] == device::Json::array({"sam"});
    };
    const bool changed = search_and_click(program, at.search, at.control, done, at.confirm);
    program.stop();
    ASSERT_TRUE(program.mapped()) << "the Settings window never mapped on " << program.display();
    EXPECT_TRUE(changed) << "the program said:\n" << program.log();
}

// The same pane on AccountsService (our template of it on a private bus): the service lists
// the accounts, every change made in the window reaches it with its arguments, and a refusal is
// the notice the window shows.
class UsersOnAccountsService : public UsersWindow {
  protected:
    // Starts the service template on the private bus and only then points the environment at it. A
    // skip in here leaves only this function, so each caller has to check IsSkipped() itself.
    void start(const std::string& parameters = {}) {
        if (!bus_.available()) GTEST_SKIP() << bus_.reason();
        if (auto why = backends::testing::PrivateBus::dbusmock_unavailable(); !why.empty())
            GTEST_SKIP() << why;
        // The function returns an error text; an empty one means that the service is up.
        ASSERT_EQ(sysbridge::testing::start_accountsservice_mock(bus_, parameters), "");
        env_.emplace(bus_.use(backends::testing::PrivateBus::As::System));
        env_->set("VYRN_USERS_BACKEND", std::string("accountsservice"));
    }
    // A property of an account object of the service as dbus-send prints it.
    std::string property(std::uint64_t uid, const std::string& iface,
                         const std::string& name) const {
        // Returns the raw printed reply, so callers look for a part of it, such as "int32 1". The
        // object path ends in the uid: 1001 gives ".../User1001".
        return bus_
            .call("org.freedesktop.Accounts",
                  "/org/freedesktop/Accounts/User" + std::to_string(uid),
                  "org.freedesktop.DBus.Properties.Get", {"string:" + iface, "string:" + name})
            .out;
    }
    // The same for the service's main object, which holds what is not tied to one account.
    std::string accounts_property(const std::string& iface, const std::string& name) const {
        return bus_
            .call("org.freedesktop.Accounts", "/org/freedesktop/Accounts",
                  "org.freedesktop.DBus.Properties.Get", {"string:" + iface, "string:" + name})
            .out;
    }
    static bool holds(const std::string& text, std::string_view part) {
        return text.find(part) != std::string::npos;
    }

    // Declared before env_, so it is destroyed after it: the environment stops naming the bus
    // before the bus goes away.
    backends::testing::PrivateBus bus_;
    // Hides the member of the same name in UsersWindow, which still holds the identity directory
    // set there. It stays empty until the bus is known to be usable.
    std::optional<backends::testing::ScopedEnv> env_;
};

TEST_F(UsersOnAccountsService, EveryChangeInTheWindowReachesTheService) {
    ASSERT_NO_FATAL_FAILURE(start());
    // When start() has skipped, the test body would still run on without a service.
    if (HasFatalFailure() || IsSkipped()) return;
    auto w = users_window();
    EXPECT_TRUE(w->find("Ada Lovelace"));
    EXPECT_TRUE(w->find("brook · UID 1001"));
    EXPECT_FALSE(w->find("Alex Doe")) << "the service lists the accounts, not the device file";
    EXPECT_FALSE(w->find("daemon"));

    ASSERT_NO_FATAL_FAILURE(fill_form(*w));
    ASSERT_TRUE(w->click("Create", AccessibilityRole::Button));
    // The template's last account is brook with 1001, so the new one gets 1002 here, not the 1003
    // of the simulated device.
    ASSERT_TRUE(w->run_until([&] { return idle(*w) && w->find("nia · UID 1002").has_value(); }));
    EXPECT_TRUE(holds(property(1002, "org.freedesktop.Accounts.User", "RealName"), "Nia Nox"));
    // Account type 0 is a standard user and 1 an administrator; the promotion of brook below waits
    // for the 1.
    EXPECT_TRUE(holds(property(1002, "org.freedesktop.Accounts.User", "AccountType"), "int32 0"));
    const std::string hash_out =
        property(1002, sysbridge::testing::kAccountsTestIface, "PasswordHash");
    EXPECT_FALSE(holds(hash_out, kSecret));
    const auto open = hash_out.find("string \"");
    ASSERT_NE(open, std::string::npos) << hash_out;
    // The marker `string "` is 8 characters long, so the hash starts at open + 8 and runs up to
    // the last quote in the reply.
    const std::string hash = hash_out.substr(open + 8, hash_out.rfind('"') - open - 8);
    crypt_data data{};
    // A crypt hash begins with its own method and salt. Hashing the same password with the whole
    // hash as the setting must therefore give the same hash again. The data block has to start
    // zeroed.
    const char* again = crypt_r(kSecret, hash.c_str(), &data);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(std::string(again), hash) << "the service got the hash of the typed password";

    ASSERT_TRUE(click_when_shown(*w, "settings.users.role.[brook]"));
    ASSERT_TRUE(click_when_shown(*w, "settings.users.confirm_role.[brook]"));
    EXPECT_TRUE(w->run_until([&] {
        return holds(property(1001, "org.freedesktop.Accounts.User", "AccountType"), "int32 1");
    }));

    ASSERT_TRUE(click_when_shown(*w, "settings.users.autologin.[brook]"));
    ASSERT_TRUE(click_when_shown(*w, "settings.users.confirm_autologin.[brook]"));
    EXPECT_TRUE(w->run_until([&] {
        // The service names automatic logins by the account's object path, not by login.
        return holds(accounts_property("org.freedesktop.Accounts", "AutomaticLoginUsers"),
                     "/org/freedesktop/Accounts/User1001");
    }));

    ASSERT_TRUE(click_when_shown(*w, "settings.users.remove.[nia]"));
    // Keeps the files, so the service must have been given the uid 1002 together with false; both
    // are read back from its record of removals.
    ASSERT_TRUE(click_when_shown(*w, "settings.users.confirm_remove_keep.[nia]"));
    EXPECT_TRUE(w->run_until([&] { return idle(*w) && !w->find("nia · UID 1002"); }));
    const std::string removed =
        accounts_property(sysbridge::testing::kAccountsTestIface, "Removed");
    EXPECT_TRUE(holds(removed, "uint64 1002")) << removed;
    EXPECT_TRUE(holds(removed, "boolean false")) << "the files were kept: " << removed;
}

TEST_F(UsersOnAccountsService, ARefusalIsTheNoticeAndChangesNothing) {
    // The parameter makes the template refuse changes, while listing the accounts still works, so
    // brook's row can be pressed.
    ASSERT_NO_FATAL_FAILURE(start(R"({"refuse": true})"));
    if (HasFatalFailure() || IsSkipped()) return;
    auto w = users_window();
    ASSERT_TRUE(click_when_shown(*w, "settings.users.autologin.[brook]"));
    ASSERT_TRUE(click_when_shown(*w, "settings.users.confirm_autologin.[brook]"));
    EXPECT_TRUE(w->run_until([&] {
        // The service's own reason follows the pane's wording, so a person sees why nothing
        // happened.
        return idle(*w) && w->find("the change was not authorised: Not authorized").has_value();
    }));
    // Checked at the service itself, since a notice alone would not prove that nothing was
    // changed.
    EXPECT_FALSE(
        holds(accounts_property("org.freedesktop.Accounts", "AutomaticLoginUsers"), "User1001"));
}

// The real executable under Xvfb on the same service: a real click on a row's button reaches
// AccountsService.
TEST_F(UsersOnAccountsService, TheExecutableUnderXvfbEnablesAutomaticLoginThroughTheService) {
    if (auto why = xvfb_test::missing()) GTEST_SKIP() << *why;
    ASSERT_NO_FATAL_FAILURE(start());
    // Without the service there is nothing to measure or click, so the body ends here when start()
    // has skipped.
    if (IsSkipped()) return;
    const std::string id = "settings.users.autologin.[brook]";
    const std::string confirm = "settings.users.confirm_autologin.[brook]";
    ClickTargets at;
    ASSERT_NO_FATAL_FAILURE(find_click_targets(id, confirm, at));
    xvfb_test::Program program(
        root() / "vyrn-settings.log",
        {"VYRN_SIGNKEYS_DIR=" + identities_.string(), "DBUS_SYSTEM_BUS_ADDRESS=" + bus_.address(),
         "VYRN_USERS_BACKEND=accountsservice"});
    if (!program.started()) GTEST_SKIP() << "Xvfb did not start on " << program.display();
    // Asks the service on each poll, so the test passes only if the click in the program has gone
    // all the way through the bus.
    auto done = [&] {
        return holds(accounts_property("org.freedesktop.Accounts", "AutomaticLoginUsers"),
                     "/org/freedesktop/Accounts/User1001");
    };
    const bool changed = search_and_click(program, at.search, at.control, done, at.confirm);
    program.stop();
    ASSERT_TRUE(program.mapped()) << "the Settings window never mapped on " << program.display();
    EXPECT_TRUE(changed) << "the program said:\n" << program.log();
}

}  // namespace
