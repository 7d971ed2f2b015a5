// The Users model without a window: operations taken from the inbox (accepted, refused, stale,
// answered under their own key only), the form and its password, two-press removal and
// promotion, and the identity actions, over a scripted backend.

#include "sections/users/model.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "resources_device_test_env.h"
#include "sections/users/operation.h"
#include "settings/control_document.h"
#include "vyrn_ui/widget/control.h"

namespace {

using namespace settings::sections::users;
// Named apart: a file batched with this one may bring another section's control names.
namespace users_control = settings::sections::users::control;
using settings::DeviceLocalStatus;
using settings::PaneOperation;
using settings::sections::users::UserOperation;
namespace doc_write = vyrn_ui::widget::control_doc;

// The accounts, the identities and every call made, shared by the fakes.
struct World {
    // The lock covers the fields below and is taken inside call(), in the fakes and in the listing
    // lambda. It is not recursive, so a fake must let call() return, or close its own lock scope,
    // before it locks again.
    std::mutex mutex;
    // The three flags are administrator, signed in, and automatic login. So "me" is the signed-in
    // administrator, alex an administrator with a password login, and sam a standard user who
    // signs in automatically. Tests index this list by position, so keep the order.
    std::vector<LoginUser> users{
        {"me", "Me", 1000, true, true, false},
        {"alex", "Alex", 1001, true, false, false},
        {"sam", "Sam", 1002, false, false, true},
    };
    std::vector<IdentitySummary> identities;
    std::vector<std::string> calls;
    std::map<std::string, std::string> errors;  // call name -> error text
    // The listing throws this, when set.
    std::string listing_error;
    // The password create_user was given, to see that it arrived whole.
    std::string password_seen;

    // Logs the call before looking up a scripted error, so a refused call still shows in the log.
    // Name and detail are joined by one space: "set_role" with "sam admin" is logged as "set_role
    // sam admin".
    Status call(const std::string& name, const std::string& detail) {
        std::lock_guard l(mutex);
        calls.push_back(name + " " + detail);
        if (auto it = errors.find(name); it != errors.end()) return std::unexpected(it->second);
        return {};
    }
    // Takes no lock itself, so the caller must hold the mutex for as long as it uses the pointer.
    // An unknown login gives nullptr, and adding or erasing a user can leave an earlier pointer
    // dangling.
    LoginUser* find(const std::string& login) {
        for (auto& u : users)
            if (u.username == login) return &u;
        return nullptr;
    }
};

// Each method asks World::call() first and edits the account list only when that succeeded. The
// next listing therefore shows a change that worked and nothing of one that a scripted error
// refused.
class FakeBackend : public UsersBackend {
  public:
    explicit FakeBackend(std::shared_ptr<World> w) : w_(std::move(w)) {}
    Status create_user(const std::string& login, const std::string& full_name,
                       const std::string& password) override {
        {
            // The password is kept apart from the call log, and is stored even when the creation
            // is then refused. The inner scope releases the lock before call() takes the same
            // mutex.
            std::lock_guard l(w_->mutex);
            w_->password_seen = password;
        }
        auto r = w_->call("create_user", login + "|" + full_name);
        if (r) {
            std::lock_guard l(w_->mutex);
            // A new account is a standard one, not signed in and without automatic login. It goes
            // to the end of the list, which is where the creation test looks for it.
            w_->users.push_back({login, full_name, 1010, false, false, false});
        }
        return r;
    }
    Status delete_user(const LoginUser& user, bool remove_files) override {
        // The log entry carries the uid and the choice about files, so removing alex while keeping
        // the files reads "delete_user alex 1001 keep".
        auto r = w_->call("delete_user", user.username + " " + std::to_string(user.uid) + " " +
                                             (remove_files ? "files" : "keep"));
        if (r) {
            std::lock_guard l(w_->mutex);
            std::erase_if(w_->users,
                          [&](const LoginUser& u) { return u.username == user.username; });
        }
        return r;
    }
    Status set_role(const std::string& login, bool admin) override {
        auto r = w_->call("set_role", login + (admin ? " admin" : " standard"));
        // Locked only after call() has released the mutex, and held over both look-ups and the
        // write. A login that is not in the list changes nothing and still returns what call()
        // said.
        std::lock_guard l(w_->mutex);
        if (r && w_->find(login)) w_->find(login)->is_admin = admin;
        return r;
    }
    Status set_automatic_login(const std::string& login, bool enabled) override {
        auto r = w_->call("set_automatic_login", login + (enabled ? " on" : " off"));
        std::lock_guard l(w_->mutex);
        if (r && w_->find(login)) w_->find(login)->automatic_login = enabled;
        return r;
    }

  private:
    std::shared_ptr<World> w_;
};

// These methods only log the call and give back a scripted error. World::identities is left as it
// is, so an identity "removed" here is still listed afterwards, and tests judge by the calls, the
// notice and the pending question.
class FakeIdentities : public IdentityStore {
  public:
    explicit FakeIdentities(std::shared_ptr<World> w) : w_(std::move(w)) {}
    Status set_active_identity(const std::string& id) override { return w_->call("activate", id); }
    Status remove_identity(const std::string& id) override { return w_->call("remove", id); }
    Status secure_identity(const std::string& id) override { return w_->call("secure", id); }

  private:
    std::shared_ptr<World> w_;
};

class UsersModelTest : public ::testing::Test {
  protected:
    // Shared ownership, because the two fakes and the listing lambda each keep their own pointer
    // and may still use the world while a model winds down.
    std::shared_ptr<World> world = std::make_shared<World>();
    settings::OperationStatusCell status;
    settings::PaneInboxCell inbox;
    crdt::Document doc;

    // Returns a model that has already finished its first listing, whether that listing worked or
    // threw. With `with_store` false the model gets a null identity store, the case of a machine
    // without an identity directory.
    std::unique_ptr<UsersModel> make(bool with_store = true) {
        auto w = world;
        auto m = std::make_unique<UsersModel>(
            std::make_shared<FakeBackend>(w),
            with_store ? std::make_shared<FakeIdentities>(w) : nullptr, UsersTiming{}, [w] {
                std::lock_guard l(w->mutex);
                // Thrown while the lock is held; unwinding releases it. The model turns the
                // exception into its notice instead of letting it out of sync().
                if (!w->listing_error.empty()) throw std::runtime_error(w->listing_error);
                return UsersListing{w->users, w->identities};
            });
        m->attach_inbox(inbox);
        m->attach_status(status);
        settle(*m);
        return m;
    }
    // Syncs until no change runs.
    void settle(UsersModel& m) {
        // A limit on the steady clock keeps a model that never finishes from hanging the whole
        // run. Reaching it records a failure but does not stop the test, so later checks may fail
        // as a consequence.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        do {
            // The loop body runs before any check, so there is at least one sync even for an idle
            // model. That is what picks up a press or an inbox message written just before.
            m.sync(doc);
            // Being idle is not enough: loaded() is asked too, so that settle() cannot return
            // before the first listing has come in.
            if (!m.busy() && m.loaded()) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } while (std::chrono::steady_clock::now() < until);
        ADD_FAILURE() << "the model stayed busy";
    }
    void press(UsersModel& m, const std::string& key) {
        // A button press is a true written under the control's key in the document; the model
        // finds it at its next sync. Anything the press starts has ended when press() returns.
        doc_write::write_bool(doc, key, true);
        settle(m);
    }
    std::vector<std::string> calls() {
        std::lock_guard l(world->mutex);
        // Hands over the log and leaves it empty, so each use sees only the calls made since the
        // one before. Reading it twice in a row gives an empty list the second time.
        return std::exchange(world->calls, {});
    }
    // Hands an operation over as the shell does: Running under its key, then the inbox.
    std::string key_of(const UserOperation& op) { return settings::operation_status_key(op); }
    void hand_over(const UserOperation& op, bool running = true) {
        // The running status must carry this operation's key, or the model treats the message as
        // stale. Passing `running` as false keeps whatever status the test has published, which is
        // how the stale case is made.
        if (running) status.publish(DeviceLocalStatus{DeviceLocalStatus::Running{key_of(op)}});
        inbox.publish(PaneOperation{op});
    }
};

TEST_F(UsersModelTest, OperationsFromTheInboxAreAcceptedOrRefused) {
    using U = UserOperation;
    // The two answers the model gives by itself. Text from the platform is passed on only when a
    // backend call was made and failed.
    const std::string gone(kNoLongerAvailable), updated(kUpdated);
    struct Row {
        UserOperation op;
        std::vector<std::string> calls;
        bool succeeds;
        std::string message;
    };
    // The rows run in order on one model and build on each other. The last one is refused only
    // because the row before it has already removed alex, and the promotion of sam is what the
    // check after the loop looks for.
    const Row rows[] = {
        // The signed-in account and an unknown one are never changed.
        {U(U::SetAdmin{"me", false}), {}, false, gone},
        {U(U::Remove{"me", true}), {}, false, gone},
        {U(U::SetAutologin{"nobody", true}), {}, false, gone},
        // Already so: answered without a call.
        {U(U::SetAdmin{"alex", true}), {}, true, updated},
        {U(U::SetAutologin{"sam", true}), {}, true, updated},
        // From outside, promotion was asked about by the caller: carried out at once.
        {U(U::SetAdmin{"sam", true}), {"set_role sam admin"}, true, updated},
        {U(U::SetAutologin{"alex", true}), {"set_automatic_login alex on"}, true, updated},
        {U(U::Remove{"alex", false}), {"delete_user alex 1001 keep"}, true, updated},
        {U(U::Remove{"alex", true}), {}, false, gone},
    };
    auto m = make();
    for (const auto& r : rows) {
        const std::string key = key_of(r.op);
        SCOPED_TRACE(key);
        hand_over(r.op);
        settle(*m);
        // The second round gives at least one more sync after the model first reported itself
        // idle, so follow-up work such as the new listing is in before the next row relies on it.
        settle(*m);
        EXPECT_EQ(calls(), r.calls);
        // A success must also clear the notice of the refusal before it: the third row leaves one,
        // and the fourth expects none. A refusal puts the same text in the status and in the
        // notice.
        if (r.succeeds) {
            EXPECT_EQ(status.get(),
                      (DeviceLocalStatus{DeviceLocalStatus::Succeeded{key, r.message}}));
            EXPECT_FALSE(m->notice());
        } else {
            EXPECT_EQ(status.get(), (DeviceLocalStatus{DeviceLocalStatus::Failed{key, r.message}}));
            EXPECT_EQ(m->notice(), r.message);
        }
        // The message is taken out of the inbox in either case, so a refused operation is not
        // tried again at the next sync.
        EXPECT_FALSE(inbox.get());
    }
    // The lists were read again after each change.
    ASSERT_EQ(m->users().size(), 2u);
    // With alex gone the list is "me" and sam, so index 1 is sam, whom the sixth row made an
    // administrator.
    EXPECT_TRUE(m->users()[1].is_admin);

    // A platform error ends the operation with its text.
    world->errors["set_role"] = "at least one administrator account must remain";
    // Sam is an administrator by now, so this demotion is a real change. Were it already so, the
    // model would answer without a call and the scripted error would never be met.
    hand_over(U(U::SetAdmin{"sam", false}));
    settle(*m);
    settle(*m);
    EXPECT_EQ(status.get(), (DeviceLocalStatus{DeviceLocalStatus::Failed{
                                key_of(U(U::SetAdmin{"sam", false})),
                                "at least one administrator account must remain"}}));
}

TEST_F(UsersModelTest, AListingThatFailsIsShownAndOperationsStillEnd) {
    // Set before make(), because the first listing already runs in there. No lock is needed while
    // no model exists.
    world->listing_error = "cannot read the account files";
    auto m = make();
    EXPECT_TRUE(m->users().empty());
    EXPECT_EQ(m->notice(), "cannot read the account files");
    const UserOperation op(UserOperation::SetAutologin{"alex", true});
    // With an empty account list alex counts as unknown. The operation is refused without a
    // backend call, yet it still gets an answer under its key, so whoever sent it is not left
    // waiting.
    hand_over(op);
    settle(*m);
    EXPECT_EQ(status.get(), (DeviceLocalStatus{DeviceLocalStatus::Failed{
                                key_of(op), std::string(kNoLongerAvailable)}}));
    EXPECT_TRUE(calls().empty());
}

TEST_F(UsersModelTest, StaleOperationsAndOtherPanesMessagesAreLeftAlone) {
    using U = UserOperation;
    auto m = make();
    // The status moved on before the pane took the operation: nothing changes or is answered.
    const DeviceLocalStatus other{DeviceLocalStatus::Running{"settings.user-operation:other"}};
    status.publish(other);
    // No running status is published here, so the status still names the other key. The operation
    // is dropped with a notice in the pane, and the foreign status must stay as it was.
    hand_over(U(U::SetAutologin{"alex", true}), false);
    settle(*m);
    EXPECT_EQ(m->notice(), std::string(kStale));
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(status.get(), other);
    EXPECT_FALSE(inbox.get());

    // Another pane's operation stays in the inbox.
    const PaneOperation printer{settings::sections::printers::PrinterOperation(
        settings::sections::printers::PrinterOperation::Refresh{})};
    inbox.publish(printer);
    settle(*m);
    // The printer message is still there after several syncs, whereas the stale user operation
    // above was taken out. The model may consume only its own kind of operation.
    EXPECT_EQ(inbox.get(), printer);
}

TEST_F(UsersModelTest, ChangesInThePaneAnswerNoOtherOperation) {
    auto m = make();
    // Another user operation runs (its message not yet taken); a press in the pane must not
    // end it with the press's outcome.
    const DeviceLocalStatus running{DeviceLocalStatus::Running{
        key_of(UserOperation(UserOperation::SetAutologin{"sam", false}))}};
    // Only the status is published, not the message. Its key names sam, so the outcome of a press
    // about alex must not be written over it.
    status.publish(running);
    press(*m, "settings.users.autologin.[alex]");
    press(*m, "settings.users.confirm_autologin.[alex]");
    EXPECT_EQ(calls(), std::vector<std::string>{"set_automatic_login alex on"});
    EXPECT_EQ(status.get(), running);
}

// Signing in as another person automatically is asked about first, as a promotion is; stopping
// it is not.
TEST_F(UsersModelTest, AutomaticLoginTakesTwoPressesAndStoppingItOne) {
    auto m = make();
    // Alex signs in with a password: starting automatic login for Alex asks first.
    press(*m, "settings.users.autologin.[alex]");
    EXPECT_TRUE(calls().empty()) << "the first press only asks";
    // The first press leaves its question in pending_autologin(), and the confirmation both
    // carries out the change and clears it.
    EXPECT_EQ(m->pending_autologin(), "alex");
    press(*m, "settings.users.confirm_autologin.[alex]");
    EXPECT_EQ(calls(), std::vector<std::string>{"set_automatic_login alex on"});
    EXPECT_FALSE(m->pending_autologin());
    settle(*m);
    // Sam signs in automatically: stopping it takes one press.
    press(*m, "settings.users.autologin.[sam]");
    EXPECT_EQ(calls(), std::vector<std::string>{"set_automatic_login sam off"});
    EXPECT_FALSE(m->pending_autologin());
}

TEST_F(UsersModelTest, PromotionAndRemovalTakeTwoPressesDemotionOne) {
    auto m = make();
    press(*m, "settings.users.role.[sam]");
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(m->pending_promotion(), "sam");
    press(*m, "settings.users.confirm_role.[sam]");
    EXPECT_EQ(calls(), std::vector<std::string>{"set_role sam admin"});
    EXPECT_FALSE(m->pending_promotion());
    EXPECT_TRUE(m->users()[2].is_admin);

    // The role key flips the listed state. Alex is an administrator, so the same kind of press
    // that only asked for sam is a demotion here and reaches the backend at once.
    press(*m, "settings.users.role.[alex]");
    EXPECT_EQ(calls(), std::vector<std::string>{"set_role alex standard"});

    press(*m, "settings.users.remove.[alex]");
    EXPECT_EQ(m->pending_user_removal(), "alex");
    press(*m, "settings.users.remove.[sam]");  // another row replaces it
    EXPECT_EQ(m->pending_user_removal(), "sam");
    EXPECT_TRUE(calls().empty());
    // Of the two ways to confirm a removal, this one keeps the files, hence "keep" in the log. The
    // uid 1002 comes from the listed account, not from the key.
    press(*m, "settings.users.confirm_remove_keep.[sam]");
    EXPECT_EQ(calls(), std::vector<std::string>{"delete_user sam 1002 keep"});
    EXPECT_FALSE(m->pending_user_removal());
    ASSERT_EQ(m->users().size(), 2u);

    // Two presses in one pass are both carried out, one after the other.
    doc_write::write_bool(doc, "settings.users.confirm_autologin.[alex]", true);
    // Written straight to the document rather than through press(), which would settle between the
    // two and never give the model both in one sync.
    doc_write::write_bool(doc, "settings.users.remove.[alex]", true);
    settle(*m);
    settle(*m);
    EXPECT_EQ(calls(), std::vector<std::string>{"set_automatic_login alex on"});
    // The removal press makes no call; its open question is the proof that it was not lost while
    // the change before it ran.
    EXPECT_EQ(m->pending_user_removal(), "alex");
}

TEST_F(UsersModelTest, CreateTakesThePasswordFromItsBufferAndClearsTheForm) {
    auto m = make();
    press(*m, "settings.users.add");
    EXPECT_TRUE(m->form_open());
    // Fills the form as typing would: the two names go into text fields of the document, the
    // password into the model's buffer outside it.
    auto fill = [&](const char* full, const char* login, const char* password) {
        for (auto [key, text] :
             {std::pair{users_control::kFullName, full}, {users_control::kUsername, login}}) {
            const auto id = settings::seed_text_field(doc, crdt::ROOT, key);
            // Deletes the whole old text from position 0 and inserts the new one, so filling twice
            // does not join the values. The assertion leaves only this lambda, not the test.
            ASSERT_TRUE(doc.splice_text(id, 0, doc.text(id)->size(), text).has_value());
        }
        // The buffer has its own mutex, which must be held for a direct write to its text.
        std::lock_guard l(m->password_buffer()->mutex);
        m->password_buffer()->text = password;
    };
    auto fields_empty = [&] {
        // The comparison with "" holds only for a field that exists and is empty; a missing field
        // gives no value and counts as a failure.
        return settings::doc_text(doc, crdt::ROOT, users_control::kFullName) == "" &&
               settings::doc_text(doc, crdt::ROOT, users_control::kUsername) == "" &&
               m->password_buffer()->get().empty();
    };

    world->errors["create_user"] = "user \"taken\" already exists";
    fill("Taken", "taken", "a long password");
    press(*m, "settings.users.form.save");
    EXPECT_EQ(calls(), std::vector<std::string>{"create_user taken|Taken"});
    // A refused creation keeps the form open but empties all three fields, so the password has to
    // be typed again for the next try.
    EXPECT_TRUE(m->form_open());
    EXPECT_TRUE(fields_empty());
    EXPECT_EQ(m->notice(), "user \"taken\" already exists");

    world->errors.clear();
    // The blanks around both names are there to be trimmed: the call must read "nia|Nia Nox". The
    // password must arrive exactly as it was typed, inner space included.
    fill("  Nia Nox ", " nia ", "correct horse");
    press(*m, "settings.users.form.save");
    EXPECT_EQ(calls(), std::vector<std::string>{"create_user nia|Nia Nox"});
    EXPECT_EQ(world->password_seen, "correct horse");
    EXPECT_FALSE(m->form_open());
    EXPECT_FALSE(m->notice());
    EXPECT_TRUE(fields_empty());
    EXPECT_EQ(m->users().back().username, "nia");
    // Nothing of the password reached the document.
    const auto keys = doc.keys(crdt::ROOT);
    ASSERT_TRUE(keys.has_value());
    for (const auto& key : *keys)
        EXPECT_NE(settings::doc_text(doc, crdt::ROOT, key).value_or(""), "correct horse") << key;

    press(*m, "settings.users.add");
    // Cancelling must drop typed text as thoroughly as saving does, password buffer included, and
    // must make no backend call.
    fill("X", "x", "typed");
    press(*m, "settings.users.form.cancel");
    EXPECT_FALSE(m->form_open());
    EXPECT_TRUE(fields_empty());
    EXPECT_TRUE(calls().empty());
}

TEST_F(UsersModelTest, IdentityActions) {
    world->identities = {{"work", "Work", {}, 1, 1, true, 3}, {"home", "", {}, 2, 3, false, 1}};
    auto m = make();
    ASSERT_EQ(m->identities().size(), 2u);
    // Activating and protecting act on the first press, while removing only asks. That is why the
    // log below holds two calls after three presses.
    press(*m, "settings.users.identity.activate.[home]");
    press(*m, "settings.users.identity.protect.[work]");
    press(*m, "settings.users.identity.remove.[home]");
    EXPECT_EQ(m->pending_identity_removal(), "home");
    EXPECT_EQ(calls(), (std::vector<std::string>{"activate home", "secure work"}));
    press(*m, "settings.users.identity.confirm_remove.[home]");
    EXPECT_EQ(calls(), std::vector<std::string>{"remove home"});
    EXPECT_FALSE(m->pending_identity_removal());

    // "secure" is the name the fake logs and looks errors up by, although the control for it is
    // called "protect".
    world->errors["secure"] = "identity directory is not private";
    press(*m, "settings.users.identity.protect.[work]");
    EXPECT_EQ(m->notice(), "identity directory is not private");

    // Without an identity directory the actions end with a clear error.
    auto bare = make(false);
    // Throws away the logged "secure work" call from the failed press above, so the last check
    // sees only what the model without a store did.
    calls();
    press(*bare, "settings.users.identity.activate.[home]");
    EXPECT_EQ(bare->notice(), std::string(kNoIdentityStore));
    EXPECT_TRUE(calls().empty());
}

}  // namespace

namespace {

// A pane left open looks at the account files' version only when there is news of them, or
// after a long while; with no news to go by, every `recheck`.
TEST_F(UsersModelTest, TheVersionIsLookedAtOnlyOnNewsUnlessThereIsNone) {
    using std::chrono::milliseconds;
    auto w = world;
    // Atomics, so that the lambdas count and read correctly on whichever thread the model calls
    // them. They are declared before the model because it holds references to them and must be
    // destroyed first.
    std::atomic<int> looks{0};
    std::atomic<std::uint64_t> news{0};
    std::atomic<bool> have_news{true};
    UsersTiming timing;
    // A recheck of 20 ms keeps the part without news short enough for a test.
    timing.recheck = milliseconds(20);
    UsersModel m(
        std::make_shared<FakeBackend>(w), nullptr, timing,
        [w] {
            std::lock_guard l(w->mutex);
            return UsersListing{w->users, std::nullopt};
        },
        [&] {
            ++looks;
            return std::string("v1");
        },
        [&]() -> std::optional<std::uint64_t> {
            if (!have_news) return std::nullopt;
            return news.load();
        });
    settle(m);
    // Syncs every 5 ms for the given span, as an open pane would, and returns how many times the
    // version was looked at within it.
    auto looks_over = [&](milliseconds span) {
        const int before = looks;
        const auto end = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < end) {
            m.sync(doc);
            std::this_thread::sleep_for(milliseconds(5));
        }
        return looks - before;
    };
    looks_over(milliseconds(100));  // the first look takes the news count
    EXPECT_EQ(looks_over(milliseconds(300)), 0) << "nothing new: nothing looked at";
    ASSERT_TRUE(m.next_poll());
    // While there is a source of news, the next poll may be far off; more than 30 seconds shows
    // that the short recheck is not in use.
    EXPECT_GT(*m.next_poll(), milliseconds(30'000)) << "the loop sleeps";
    // One step of the counter is worth one round of looking. The next span expects none, so the
    // model must remember the count it has seen.
    ++news;
    EXPECT_GE(looks_over(milliseconds(200)), 1) << "news is looked at";
    EXPECT_EQ(looks_over(milliseconds(200)), 0);
    have_news = false;
    // With a recheck of 20 ms, 300 ms has room for about 15 looks. Asking for only 4 leaves slack
    // for a slow machine.
    EXPECT_GE(looks_over(milliseconds(300)), 4) << "without news, every recheck";
}

// Runs the real SystemUsersBackend over the simulated device's store, and reads the accounts back
// from that store rather than from the backend's answers.
class SystemUsersBackendTest : public device_resources_test::DeviceEnv {
  protected:
    // A store that cannot be read and a device without accounts both give a null value, over which
    // has() loops zero times and finds nobody.
    static device::Json accounts() {
        auto a = device::store().read(
            [](const device::Json& d) { return d["users"].value("accounts", device::Json()); });
        return a ? *a : device::Json();
    }
    static bool has(const std::string& login) {
        for (const auto& a : accounts())
            if (a.value("login", "") == login) return true;
        return false;
    }
    // A fault stays in the store once set, so a second one adds to the first; the last case below
    // needs both at once.
    void fault(const char* op, const char* text) {
        ASSERT_TRUE(
            device::store().update([&](device::Json& d) { d["faults"][op] = text; }).has_value());
    }
};

TEST_F(SystemUsersBackendTest, ACreateThatCannotFinishLeavesNoAccountOrSaysWhyOneStayed) {
    edit_device([](device::Json& d) {
        d["users"]["accounts"] = device::Json::array(
            {{{"login", "alex"}, {"full_name", "Alex"}, {"uid", 1000}, {"admin", true}}});
    });
    SystemUsersBackend backend;
    // A password that could never be set is refused before any account exists.
    for (const char* bad : {"", "two\nlines"}) {
        auto r = backend.create_user("nia", "Nia", bad);
        ASSERT_FALSE(r);
        EXPECT_FALSE(has("nia")) << r.error();
    }
    ASSERT_TRUE(backend.create_user("nia", "Nia", "fine password"));
    EXPECT_TRUE(has("nia"));

    fault("users.set_password", "pam said no");
    // The account is made first and the password set after it, so a failed password means undoing
    // the creation. The error must name the cause and say that the account was removed again.
    auto r = backend.create_user("omar", "Omar", "fine password");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "Setting the password of \"omar\" failed: pam said no. The new account was removed "
              "again.");
    EXPECT_FALSE(has("omar"));

    // When even the removal fails, the notice says so rather than hiding the account.
    fault("users.delete_user", "userdel is busy");
    // Both faults are active now: setting the password fails, and so does the removal that should
    // undo the account. Pia therefore stays, and the error gives both reasons.
    r = backend.create_user("pia", "Pia", "fine password");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "Setting the password of \"pia\" failed: pam said no. Removing the new account "
              "again also failed: userdel is busy");
    EXPECT_TRUE(has("pia"));
}

}  // namespace
