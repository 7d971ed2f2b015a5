// The Updates model without a window, over a scripted backend: operations taken from the
// inbox once, outcomes under their own key, old values put back on failure, the check and
// firmware workers, installation events and the one restart.

#include "sections/updates/model.h"

#include <gtest/gtest.h>
#include <prefbase/settings_store.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "prefs_test_env.h"
#include "settings/control_document.h"
#include "vyrn_ui/widget/control.h"

namespace {

using namespace settings::sections::updates;
// Named apart: a file batched with this one may bring another section's control names.
namespace updates_control = settings::sections::updates::control;
using settings::DeviceLocalStatus;
using settings::OperationStatusCell;
using settings::PaneInboxCell;
using settings::PaneOperation;
using U = settings::sections::updates::UpdateOperation;
namespace doc = vyrn_ui::widget::control_doc;
using namespace std::chrono_literals;

// Scripted answers; every call is recorded ("set_schedule Daily"). Called from workers.
class ScriptedBackend final : public UpdatesBackend, public SystemPower {
  public:
    std::optional<bool> automatic_timer_enabled() override {
        std::lock_guard l(mu);
        // Reads of the timer are logged as well as changes, because the model reads it back after
        // changing it.
        log.push_back("automatic_timer_enabled");
        return timer;
    }
    Status set_automatic_timer(bool enabled) override {
        std::lock_guard l(mu);
        // The call is logged before the failure is looked at, so a refused command still shows up
        // in the log.
        log.push_back(std::string("set_automatic_timer ") + (enabled ? "on" : "off"));
        if (fail_with) return std::unexpected(*fail_with);
        // With timer_follows off the command reports success and the timer stays as it was, which
        // only a read-back can reveal.
        if (timer_follows) timer = enabled;
        return {};
    }
    std::optional<std::string> rollback_image() override {
        std::lock_guard l(mu);
        log.push_back("rollback_image");
        return image;
    }
    Status rollback() override {
        std::lock_guard l(mu);
        log.push_back("rollback");
        if (fail_with) return std::unexpected(*fail_with);
        // A new image takes the old one's place, so a test can tell whether the model asked again
        // after the rollback.
        image = "the image we came from";
        return {};
    }
    std::string schedule() override {
        std::lock_guard l(mu);
        // Not logged, and neither is metered_allowed, so a row's expected calls need not list
        // these reads.
        return sched;
    }
    Status set_schedule(std::string_view label) override {
        std::lock_guard l(mu);
        log.push_back("set_schedule " + std::string(label));
        if (fail_with) return std::unexpected(*fail_with);
        sched = label;
        return {};
    }
    bool metered_allowed() override {
        std::lock_guard l(mu);
        return metered;
    }
    Status set_metered_allowed(bool allowed) override {
        std::lock_guard l(mu);
        log.push_back(std::string("set_metered_allowed ") + (allowed ? "yes" : "no"));
        if (fail_with) return std::unexpected(*fail_with);
        metered = allowed;
        return {};
    }
    Status run_deployment_update() override {
        // A unique_lock, because the wait has to give up the mutex. With it held, release_update
        // and calls would block for as long as the update is held.
        std::unique_lock l(mu);
        log.push_back("run_deployment_update");
        // The call is already in the log at this point, so a test can count a check that has
        // started but not finished. Whether it fails is decided after the release.
        cv.wait(l, [&] { return !hold_update; });
        if (update_error) return std::unexpected(*update_error);
        return {};
    }
    std::expected<FirmwareLists, std::string> refresh_firmware() override {
        std::lock_guard l(mu);
        log.push_back("refresh_firmware");
        if (firmware_error) return std::unexpected(*firmware_error);
        // The updates come from the script and the history is empty.
        return FirmwareLists{firmware, {}};
    }
    Status reboot() override {
        std::lock_guard l(mu);
        log.push_back("reboot");
        if (reboot_error) return std::unexpected(*reboot_error);
        return {};
    }
    void release_update() {
        {
            // The flag changes under the mutex so that a worker between testing it and going to
            // sleep cannot miss the change and wait for good.
            std::lock_guard l(mu);
            hold_update = false;
        }
        cv.notify_all();
    }
    std::vector<std::string> calls() {
        std::lock_guard l(mu);
        // Returns a copy made under the lock, since workers may append while the test looks at it.
        return log;
    }
    std::size_t count(const std::string& call) {
        // calls takes and releases the mutex itself. It is not recursive, so this method must not
        // be called with mu held.
        auto all = calls();
        return std::size_t(std::count(all.begin(), all.end(), call));
    }

    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> log;
    // An empty value plays a timer whose state cannot be read.
    std::optional<bool> timer = true;
    bool timer_follows = true;
    std::optional<std::string> image = "quay.io/vyrn/os:40";
    std::string sched = "System schedule";
    bool metered = false;
    // Shared by the timer, schedule, metered and rollback commands. The update, the firmware
    // refresh and the reboot have their own errors, so a test can fail one without the others.
    std::optional<std::string> fail_with;
    std::optional<std::string> update_error;
    std::optional<std::string> firmware_error;
    std::optional<std::string> reboot_error;
    // Keeps run_deployment_update from returning, which holds a check in its running state until
    // release_update.
    bool hold_update = false;
    std::vector<FirmwareUpdate> firmware{{"Laptop BIOS", {"AC power"}, "1.0", "1.1", "Fixes"}};
};

class UpdatesModelTest : public ::testing::Test {
  protected:
    // ValueHandlers calls this again for every row. It replaces the backend and both cells but
    // leaves d, saved and stored alone, so a caller that repeats it has to reset what it needs
    // fresh.
    void SetUp() override {
        backend = std::make_shared<ScriptedBackend>();
        status = OperationStatusCell(DeviceLocalStatus{DeviceLocalStatus::Idle{}});
        inbox = PaneInboxCell(std::nullopt);
    }

    // Builds a platform whose callbacks all end in the fixture. One object serves as backend and
    // as power, so image commands and reboots land in a single log. Tests change the returned
    // struct before they build a model from it.
    UpdatesPlatform platform() {
        UpdatesPlatform p;
        p.backend = backend;
        p.power = backend;
        p.os_image_probe = [] { return OsImageStatus{"Vyrn 42", std::string("42.1")}; };
        // Confirmation is always on here, so the protection text varies only with the image the
        // model passes in.
        p.health_probe = [](const std::optional<std::string>& image) {
            return UpdateHealth{{"journal line"}, std::nullopt, protection_text(true, image)};
        };
        // A fixed time, so the stamp of a check can be compared word for word.
        p.clock = [] { return std::string("Monday 14 December 2026 22:05"); };
        p.firmware_updates = [this]() -> FirmwareUpdates { return backend->firmware; };
        p.firmware_history = []() -> FirmwareHistory {
            return std::vector<FirmwareHistoryEntry>{};
        };
        // The test plays the installer: it keeps the sending end and the model gets the receiving
        // one. A second installation replaces the sender, which also drops the end of the earlier
        // channel.
        p.start_install = [this](const std::vector<FirmwareUpdate>& updates)
            -> std::expected<sysbridge::firmware::InstallReceiver, std::string> {
            installed_with = updates;
            auto [tx, rx] = sysbridge::firmware::install_channel();
            sender.emplace(std::move(tx));
            return std::move(rx);
        };
        p.load_prefs = [this] { return stored; };
        // Captures the shared Saves and not the fixture, so a worker that finishes late still
        // writes into live memory.
        p.save_prefs = [saves = saves_](const settings::UpdatePrefs&,
                                        const settings::UpdatePrefs& prefs) -> Status {
            std::lock_guard l(saves->mu);
            // A failing save records nothing, so an empty list proves that nothing was stored.
            if (saves->error) return std::unexpected(*saves->error);
            saves->list.push_back(prefs);
            return {};
        };
        // Long enough for a scripted answer to arrive inside the call, which lets most tests see
        // an outcome after one sync. A test that wants late answers sets both waits to zero.
        p.call_wait = 5s;
        p.open_wait = 5s;
        return p;
    }

    std::unique_ptr<UpdatesModel> model() {
        auto m = std::make_unique<UpdatesModel>(platform());
        m->attach_inbox(inbox);
        m->attach_status(status);
        // Holds because open_wait gives the opening reads time to finish. The sync that follows
        // puts the values into the document, so tests start from a filled one.
        EXPECT_TRUE(m->loaded());
        m->sync(d);
        return m;
    }

    // Hands `op` over as the shell does: Running under its key, the message in the inbox.
    void hand_over(const U& op) {
        status.publish(
            DeviceLocalStatus{DeviceLocalStatus::Running{settings::operation_status_key(op)}});
        // Published after the status, so a sync that takes the message finds the operation already
        // marked as running.
        inbox.publish(PaneOperation{op});
    }
    // The outcome published for the running operation: "ok: text" or "failed: text".
    std::string outcome() {
        // Turns the cell's variant into one comparable string. "running" means that no outcome has
        // been published yet, which several tests use as the condition to wait on.
        auto s = status.get();
        if (auto* ok = std::get_if<DeviceLocalStatus::Succeeded>(&s.value))
            return "ok: " + ok->message;
        if (auto* f = std::get_if<DeviceLocalStatus::Failed>(&s.value))
            return "failed: " + f->message;
        if (std::holds_alternative<DeviceLocalStatus::Running>(s.value)) return "running";
        return "idle";
    }
    // Syncs until `done` holds (workers answer on their own threads).
    bool sync_until(UpdatesModel& m, const std::function<bool()>& done) {
        // Ten seconds is a limit for a stuck worker and not an expected duration. The steady clock
        // keeps it unaffected by changes of the system time.
        auto end = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < end) {
            // Syncs before asking, because answers of workers reach the model's state in a sync.
            // The condition is therefore tested against fresh state even on the first pass.
            m.sync(d);
            if (done()) return true;
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }

    // Shared with the platform's backend and power, so workers and the test look at the same
    // script and log.
    std::shared_ptr<ScriptedBackend> backend;
    OperationStatusCell status;
    PaneInboxCell inbox;
    // Stands for the pane's document: the model writes its values here, and tests write presses
    // into it.
    crdt::Document d;
    // What load_prefs returns, so it has to be set before the model is built to have an effect at
    // opening.
    settings::UpdatePrefs stored;
    struct Saves {
        std::mutex mu;
        std::vector<settings::UpdatePrefs> list;
        // Set: every save fails with it.
        std::optional<std::string> error;
    };
    // Shared with the model's save worker, which may still run when a test has ended.
    std::shared_ptr<Saves> saves_ = std::make_shared<Saves>();
    // The two references are bound once, to the object saves_ points at. That member has to be
    // declared above them and must not be given a new object later, or they would refer to a dead
    // one.
    std::mutex& save_mu = saves_->mu;
    std::vector<settings::UpdatePrefs>& saved = saves_->list;
    std::vector<FirmwareUpdate> installed_with;
    // Optional so that a test can destroy it, which closes the channel as an installer that dies
    // would.
    std::optional<sysbridge::firmware::InstallSender> sender;
};

TEST_F(UpdatesModelTest, OpensWithTheSystemStateInTheDocument) {
    stored.auto_ = false;  // the timer the system reports wins over the stored setting
    backend->sched = "Weekly";
    auto m = model();
    // The stored false has lost to the timer's true, and the control shows what the system does.
    EXPECT_EQ(doc::read_bool(d, updates_control::kAuto), true);
    EXPECT_EQ(doc::read_text(d, updates_control::kSchedule), "Weekly");
    EXPECT_EQ(doc::read_bool(d, updates_control::kMetered), false);
    EXPECT_EQ(m->os_image().os_name, "Vyrn 42");
    EXPECT_EQ(m->rollback_image(), "quay.io/vyrn/os:40");
    // The text contains the backend's image, so the health probe was given the answer of the
    // rollback look-up.
    EXPECT_EQ(m->health().protection, "Protected · fallback available: quay.io/vyrn/os:40");
    // Nothing was changed by opening.
    for (const auto& c : backend->calls()) EXPECT_FALSE(c.starts_with("set_")) << c;
}

// Runs each operation on a model of its own and compares three things: the published outcome, the
// commands that changed something, and the state left in the document and the model.
TEST_F(UpdatesModelTest, ValueHandlers) {
    struct Case {
        const char* name;
        // Runs before the model is built, so it can shape what the model finds at opening.
        std::function<void()> arrange;
        U op;
        std::string outcome;
        std::vector<std::string> calls;
        std::function<void(UpdatesModel&)> check;
    };
    // The rows follow the same pattern for each setting. A value already in force succeeds without
    // a command; a change runs exactly one; a failure names the setting and the backend's reason,
    // and the old value is back in the document. With "unit failed", for example, the control
    // reads "System schedule" again although "Weekly" was asked for.
    const std::vector<Case> cases = {
        {"schedule already selected",
         [] {},
         U::SetSchedule{"System schedule"},
         "ok: update schedule was already selected",
         {},
         [&](UpdatesModel&) {
             EXPECT_EQ(doc::read_text(d, updates_control::kSchedule), "System schedule");
         }},
        {"schedule changed",
         [] {},
         U::SetSchedule{"Daily"},
         "ok: update schedule changed",
         {"set_schedule Daily"},
         [&](UpdatesModel& m) {
             EXPECT_EQ(m.schedule(), "Daily");
             EXPECT_EQ(m.status_line(), std::nullopt);
         }},
        {"schedule refused",
         [] {},
         U::SetSchedule{"Monthly"},
         "failed: unsupported update schedule",
         {},
         [&](UpdatesModel& m) {
             EXPECT_EQ(doc::read_text(d, updates_control::kSchedule), "System schedule");
             // An unsupported label is refused before the backend is asked, and only the outcome
             // says so. The failed command in the next case also leaves its text in the pane's
             // status line.
             EXPECT_EQ(m.status_line(), std::nullopt);
         }},
        {"schedule failed",
         [&] { backend->fail_with = "unit failed"; },
         U::SetSchedule{"Weekly"},
         "failed: Download schedule could not be changed: unit failed",
         {"set_schedule Weekly"},
         [&](UpdatesModel& m) {
             EXPECT_EQ(doc::read_text(d, updates_control::kSchedule), "System schedule");
             EXPECT_EQ(m.status_line(), "Download schedule could not be changed: unit failed");
         }},
        {"metered already selected",
         [] {},
         U::SetMetered{false},
         "ok: metered-network policy was already selected",
         {},
         [](UpdatesModel&) {}},
        {"metered changed",
         [] {},
         U::SetMetered{true},
         "ok: metered-network policy changed",
         {"set_metered_allowed yes"},
         [&](UpdatesModel& m) { EXPECT_EQ(m.metered_allowed(), true); }},
        {"metered failed",
         [&] { backend->fail_with = "denied"; },
         U::SetMetered{true},
         "failed: Metered-network policy could not be changed: denied",
         {"set_metered_allowed yes"},
         [&](UpdatesModel&) { EXPECT_EQ(doc::read_bool(d, updates_control::kMetered), false); }},
        {"automatic already selected",
         [] {},
         U::SetAutomatic{true},
         "ok: automatic-update timer was already selected",
         {},
         [](UpdatesModel&) {}},
        // The stored setting says on, but nothing says the timer is: not "already".
        {"automatic while the timer cannot be read",
         [&] {
             // With the timer unreadable, the stored "on" must not be taken as proof of the
             // system's state. The model answers with a failure and runs no command.
             backend->timer = std::nullopt;
             stored.auto_ = true;
         },
         U::SetAutomatic{true},
         "failed: the automatic-update timer's state cannot be read, so it is not known to be as "
         "asked",
         {},
         [](UpdatesModel&) {}},
        {"automatic changed",
         [] {},
         U::SetAutomatic{false},
         "ok: automatic-update timer changed",
         {"set_automatic_timer off", "automatic_timer_enabled"},
         [&](UpdatesModel& m) {
             // The new value comes from reading the timer back, and the stored setting follows it.
             EXPECT_EQ(m.automatic_timer(), false);
             EXPECT_FALSE(m.prefs().auto_);
         }},
        {"automatic failed",
         [&] { backend->fail_with = "no such unit"; },
         U::SetAutomatic{false},
         "failed: Automatic updates could not be changed: no such unit",
         {"set_automatic_timer off", "automatic_timer_enabled"},
         [&](UpdatesModel& m) {
             EXPECT_EQ(doc::read_bool(d, updates_control::kAuto), true);
             EXPECT_TRUE(m.prefs().auto_);
         }},
        // The command ran but the timer stays as it was: the system refused.
        {"automatic refused by the system",
         [&] { backend->timer_follows = false; },
         U::SetAutomatic{false},
         "failed: the system did not accept the automatic-update timer change",
         {"set_automatic_timer off", "automatic_timer_enabled"},
         [&](UpdatesModel& m) {
             // The command succeeded, but the timer read back as on while off was asked for. The
             // read-back wins over the command's success, so the control returns to on and the
             // status line explains it.
             EXPECT_EQ(doc::read_bool(d, updates_control::kAuto), true);
             EXPECT_EQ(m.status_line(),
                       "Automatic updates are still on. The system did not accept the change.");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // New backend and cells per row, so the log and the scripted failures of one row do not
        // reach the next.
        SetUp();
        d = crdt::Document();
        saved.clear();
        // Has to come before model(), which reads the timer, the schedule and the stored settings
        // as it opens.
        c.arrange();
        auto m = model();
        hand_over(c.op);
        m->sync(d);
        EXPECT_EQ(outcome(), c.outcome);
        auto calls = backend->calls();
        // Opening the model makes the same reads, so they are dropped from the log, and the timer
        // read is dropped from the expected list as well. For "automatic changed" both sides come
        // down to "set_automatic_timer off".
        std::erase_if(calls, [](const std::string& s) {
            return s == "rollback_image" || s == "automatic_timer_enabled";
        });
        auto expected = c.calls;
        std::erase(expected, std::string("automatic_timer_enabled"));
        EXPECT_EQ(calls, expected);
        c.check(*m);
    }
}

TEST_F(UpdatesModelTest, AnOperationAndThePressThatStartedItRunOnce) {
    auto m = model();
    // Holds the worker inside the backend, so the state during a check can be looked at without a
    // race.
    backend->hold_update = true;
    doc::write_bool(d, updates_control::kCheck, true);  // the button's press
    hand_over(U::Check{});                              // and the operation its action started
    // One sync finds the press and the operation together and has to fold them into a single
    // check; the count of 1 further down confirms it.
    m->sync(d);
    EXPECT_TRUE(m->checking());
    EXPECT_EQ(outcome(), "running");
    backend->release_update();
    ASSERT_TRUE(sync_until(*m, [&] { return !m->checking(); }));
    EXPECT_EQ(outcome(), "ok: update check finished");
    EXPECT_EQ(backend->count("run_deployment_update"), 1u);

    // A request while a check runs meets it and starts nothing.
    backend->hold_update = true;
    // This time the button alone starts the check, so the operation that follows is a real second
    // request. It is answered with a failure at once and does not wait for the running check.
    doc::write_bool(d, updates_control::kCheck, true);
    m->sync(d);
    ASSERT_TRUE(m->checking());
    hand_over(U::Check{});
    m->sync(d);
    EXPECT_EQ(outcome(), "failed: an update check is already running");
    backend->release_update();
    ASSERT_TRUE(sync_until(*m, [&] { return !m->checking(); }));
    // One check from the first half and one from the button; the refused request added none.
    EXPECT_EQ(backend->count("run_deployment_update"), 2u);
    EXPECT_EQ(m->prefs().last_checked, "Monday 14 December 2026 22:05");
    EXPECT_EQ(m->check_answer(), "A newer system image is ready.");
    // Saving runs on a worker of its own, so the list can still be empty when the check has ended.
    // The lock is the one the save callback takes.
    ASSERT_TRUE(sync_until(*m, [&] {
        std::lock_guard l(save_mu);
        return !saved.empty();
    }));
    EXPECT_EQ(saved.back().last_checked, "Monday 14 December 2026 22:05");
}

TEST_F(UpdatesModelTest, AFailedCheckSaysWhy) {
    // Set before the model exists, so the worker finds it whenever it starts.
    backend->update_error = "update service failed; see its system journal";
    auto m = model();
    hand_over(U::Check{});
    m->sync(d);
    ASSERT_TRUE(sync_until(*m, [&] { return !m->checking(); }));
    EXPECT_EQ(outcome(),
              "failed: Updates could not be checked: update service failed; see its system "
              "journal");
    EXPECT_EQ(m->status_line(),
              "Updates could not be checked: update service failed; see its system journal");
    // A failed check leaves no time behind, so the pane does not claim a check that gave no
    // result. The same sentence serves as outcome, status line and answer.
    EXPECT_EQ(m->prefs().last_checked, "Never");
    EXPECT_EQ(m->check_answer(),
              "Updates could not be checked: update service failed; see its system journal");
}

// A check whose time cannot be saved: the pane shows the stored time again and says why, so
// it never shows what a restart would not.
TEST_F(UpdatesModelTest, ACheckTimeThatCannotBeSavedShowsTheStoredOne) {
    {
        // Taken because the save callback reads the error under the same mutex on a worker.
        std::lock_guard l(save_mu);
        saves_->error = "could not write /config/vyrn/settings.json: No space left on device";
    }
    auto m = model();
    hand_over(U::Check{});
    m->sync(d);
    // The end of the check comes first and the failed save is reported later, so both have to be
    // waited for.
    ASSERT_TRUE(sync_until(*m, [&] { return !m->checking() && m->status_line().has_value(); }));
    EXPECT_EQ(m->prefs().last_checked, "Never") << "the stored time";
    EXPECT_EQ(m->status_line(),
              "Update preferences could not be saved: could not write "
              "/config/vyrn/settings.json: No space left on device");
    EXPECT_TRUE(m->status_is_failure());
    std::lock_guard l(save_mu);
    EXPECT_TRUE(saved.empty());
}

// The update settings in a private settings document that another program changes too: each
// save writes the fields that changed since the model's last read or save, so the other
// program's channel, and the time of its own later check, stay. The second save follows one
// that was still running when the switch changed.
TEST_F(UpdatesModelTest, ASaveKeepsAnotherProgramsChangeOfOtherFields) {
    // Comes before the first read or write of settings, so everything below works on the private
    // document.
    prefs_test::ScopedConfigDir config;
    // Lets the test stop a save before it reaches the disk and learn when it has. One condition
    // variable serves both directions, so each waiter tests its own predicate.
    struct Gate {
        std::mutex mu;
        std::condition_variable cv;
        bool hold = true;
        int written = 0;
    };
    // Shared with the save worker.
    auto gate = std::make_shared<Gate>();
    auto p = platform();
    // These two lines swap the scripted storage for the real load and save, because the merging of
    // fields is what is under test.
    p.load_prefs = [] { return settings::Prefs::load().updates; };
    p.save_prefs = [gate](const settings::UpdatePrefs& before, const settings::UpdatePrefs& now) {
        std::unique_lock l(gate->mu);
        // Waits before the settings document is touched, so a held save has not read or written
        // anything yet.
        gate->cv.wait(l, [&] { return !gate->hold; });
        auto saved = save_update_prefs(before, now);
        // Counted after the write and still under the mutex, so whoever sees the number can read
        // the finished document.
        ++gate->written;
        gate->cv.notify_all();
        return saved;
    };
    auto written = [gate] {
        std::lock_guard l(gate->mu);
        return gate->written;
    };
    ASSERT_TRUE(prefbase::update_section(
        "updates", {{"auto", true}, {"channel", "Stable"}, {"last_checked", "Never"}}));
    UpdatesModel m(p);
    ASSERT_TRUE(m.loaded());
    m.sync(d);
    // Changed after the model has loaded, so the model still believes "Stable". Writing all its
    // fields back would undo this.
    ASSERT_TRUE(prefbase::update_section("updates", {{"channel", "Beta"}}));

    // The check's time is saved; the save is held while the automatic-update switch turns off.
    doc::write_bool(d, updates_control::kCheck, true);
    // The check has ended and its save now stands at the gate.
    ASSERT_TRUE(sync_until(m, [&] { return !m.checking(); }));
    doc::write_bool(d, updates_control::kAuto, false);
    // The switch is off in the model's memory while the first save is still held, so the second
    // one has to wait its turn.
    ASSERT_TRUE(sync_until(m, [&] { return !m.call_in_flight() && !m.prefs().auto_; }));
    {
        std::unique_lock l(gate->mu);
        gate->hold = false;
        gate->cv.notify_all();
        // Waiting releases the mutex, which lets the save go past the gate. No sync runs here, so
        // the switch's own save stays pending for the reads below.
        ASSERT_TRUE(gate->cv.wait_for(l, 10s, [&] { return gate->written == 1; }));
    }
    auto stored = settings::Prefs::load().updates;
    // The first save differs from its starting point only in last_checked ("Never" to the Monday
    // time), so that field alone is written and "Beta" survives.
    EXPECT_EQ(stored.channel, "Beta");
    EXPECT_EQ(stored.last_checked, "Monday 14 December 2026 22:05");
    EXPECT_TRUE(stored.auto_) << "not yet saved";

    // Another program's check stamps its time before the switch is saved.
    ASSERT_TRUE(prefbase::update_section("updates", {{"last_checked", "Tuesday 15 December"}}));
    // The syncs in this wait let the model start the second save. It compares with what the first
    // one wrote, so only the switch differs, and the Tuesday time of the other program is kept.
    ASSERT_TRUE(sync_until(m, [&] { return written() == 2; }));
    stored = settings::Prefs::load().updates;
    EXPECT_FALSE(stored.auto_);
    EXPECT_EQ(stored.channel, "Beta");
    EXPECT_EQ(stored.last_checked, "Tuesday 15 December");
}

TEST_F(UpdatesModelTest, RestartIsAskedForOnce) {
    auto m = model();
    // The first request reaches the backend. The second is answered from the model's own record,
    // so the log still holds one reboot.
    hand_over(U::Restart{});
    m->sync(d);
    EXPECT_EQ(outcome(), "ok: restart command accepted by the system");
    hand_over(U::Restart{});
    m->sync(d);
    EXPECT_EQ(outcome(), "failed: a restart was already requested");
    EXPECT_EQ(backend->count("reboot"), 1u);

    // A pane built again does not restart on its own, whatever the status cell says.
    auto again = model();
    // A running restart in the status cell without a message in the inbox. The model must act on
    // messages only, or a rebuilt pane would restart the machine again.
    status.publish(DeviceLocalStatus{
        DeviceLocalStatus::Running{settings::operation_status_key(U(U::Restart{}))}});
    again->sync(d);
    again->sync(d);
    EXPECT_EQ(backend->count("reboot"), 1u);
}

TEST_F(UpdatesModelTest, AFailedRestartSaysWhy) {
    backend->reboot_error = "Access denied";
    auto m = model();
    // The button's way in, without an operation, so the status line is the place where the reason
    // appears.
    doc::write_bool(d, updates_control::kRestart, true);
    m->sync(d);
    EXPECT_EQ(m->status_line(), "Restarting into the staged update failed: Access denied");
    EXPECT_TRUE(m->restart_requested());
}

TEST_F(UpdatesModelTest, RollbackIsReviewedThenConfirmed) {
    // Opening and reviewing do not use this error, so it first shows up when the rollback is
    // confirmed.
    backend->fail_with = "unit failed";
    auto m = model();
    hand_over(U::ReviewRollback{});
    m->sync(d);
    EXPECT_EQ(outcome(), "ok: rollback details opened");
    EXPECT_TRUE(m->rollback_confirming());
    hand_over(U::Rollback{});
    m->sync(d);
    EXPECT_EQ(outcome(), "failed: Rolling back failed: unit failed");
    // The confirmation stays open after a failure, so the person can try again without going back
    // through the review.
    EXPECT_TRUE(m->rollback_confirming());
    backend->fail_with.reset();
    hand_over(U::Rollback{});
    m->sync(d);
    EXPECT_EQ(outcome(), "ok: previous system image selected for next boot");
    EXPECT_FALSE(m->rollback_confirming());
    // The image is asked for again after a successful rollback; the value kept from opening would
    // still name the old one.
    EXPECT_EQ(m->rollback_image(), "the image we came from");
    // The recovery health is read again: its fallback is the new previous image.
    EXPECT_EQ(m->health().protection, "Protected · fallback available: the image we came from");
    EXPECT_FALSE(m->status_is_failure());
    EXPECT_TRUE(m->status_line()->starts_with("Done. The previous image"));
}

TEST_F(UpdatesModelTest, FirmwareInstallationEvents) {
    using namespace sysbridge::firmware;
    auto m = model();
    // From here the test feeds the installer's events through sender, and each sync takes in what
    // has been queued.
    hand_over(U::InstallFirmware{});
    m->sync(d);
    ASSERT_TRUE(m->installing());
    EXPECT_EQ(installed_with.size(), 1u);
    // Before the first event arrives the pane already shows a text and a bar at 0.
    EXPECT_EQ(m->firmware_install(),
              FirmwareInstallState(InstallInProgress{"Preparing firmware transaction…", 0}));
    // Refresh and a second install meet the running one.
    doc::write_bool(d, updates_control::kRefreshFirmware, true);
    m->sync(d);
    // The refused press came from the document and belongs to no operation, so it must not
    // overwrite the outcome the installation still owes.
    EXPECT_EQ(outcome(), "running");
    sender->send(Preparing{2});
    sender->send(Progress{"Installing BIOS", 40});
    sender->send(Progress{"Installing BIOS", 37});  // lower: the bar never goes back
    m->sync(d);
    // One sync takes all three events. The bar went to 40, and the 37 that followed did not lower
    // it.
    EXPECT_EQ(m->firmware_install(),
              FirmwareInstallState(InstallInProgress{"Installing BIOS", 40}));
    // The flag leads to the advice to restart in the status line.
    sender->send(Finished{true});
    m->sync(d);
    EXPECT_EQ(outcome(), "ok: firmware installation finished");
    EXPECT_EQ(m->firmware_install(), FirmwareInstallState(InstallFinished{true}));
    EXPECT_EQ(m->status_line(), "Firmware installation finished. Restart to activate the update.");
    EXPECT_FALSE(m->status_is_failure());
    // The lists are read again after the installation.
    ASSERT_TRUE(sync_until(*m, [&] { return !m->firmware_busy(); }));

    // A channel that closes without a final event ends the installation as failed.
    hand_over(U::InstallFirmware{});
    m->sync(d);
    ASSERT_TRUE(sync_until(*m, [&] { return m->installing(); }));
    sender->send(Progress{"Installing BIOS", 10});
    // Destroying the sender closes the channel after a last report of 10 percent, with neither
    // Finished nor Failed sent.
    sender.reset();
    ASSERT_TRUE(sync_until(*m, [&] { return !m->installing(); }));
    EXPECT_EQ(outcome(), "failed: firmware installation ended without a result");
    // An installation without a result goes back to idle, unlike the finished one above, which
    // keeps its result on show.
    EXPECT_EQ(m->firmware_install(), FirmwareInstallState(InstallIdle{}));
    EXPECT_EQ(m->status_line(),
              "Firmware installation failed: firmware installation ended without a result");
}

TEST_F(UpdatesModelTest, FirmwareWorkOneAtATime) {
    using namespace sysbridge::firmware;
    auto m = model();
    hand_over(U::InstallFirmware{});
    m->sync(d);
    // The refusal is this operation's own outcome. The installation goes on, as the next refused
    // request shows.
    hand_over(U::RefreshFirmware{});
    m->sync(d);
    EXPECT_EQ(outcome(), "failed: firmware work is already in progress");
    hand_over(U::InstallFirmware{});
    m->sync(d);
    EXPECT_EQ(outcome(), "failed: firmware work is already in progress");
    EXPECT_EQ(m->status_line(), "Firmware work is already in progress");
    // A final event ends the installation and frees the model for the refresh that follows.
    sender->send(Failed{"device refused the image"});
    m->sync(d);
    EXPECT_EQ(m->status_line(), "Firmware installation failed: device refused the image");

    backend->firmware_error = "fwupd is not running";
    hand_over(U::RefreshFirmware{});
    m->sync(d);
    ASSERT_TRUE(sync_until(*m, [&] { return !m->refreshing_firmware(); }));
    EXPECT_EQ(outcome(), "failed: Firmware metadata could not be refreshed: fwupd is not running");
    // The failed refresh replaces the earlier list with its error, so the old updates are no
    // longer on offer.
    EXPECT_FALSE(m->firmware_updates());
    hand_over(U::InstallFirmware{});
    m->sync(d);
    // Without a readable list there is nothing to install, and the reason given is the one the
    // refresh left behind.
    EXPECT_EQ(outcome(), "failed: Firmware upgrades could not be installed: fwupd is not running");
}

TEST_F(UpdatesModelTest, AnotherPanesMessageStaysInTheInbox) {
    auto m = model();
    // The inbox is shared by the sections, and a message carries the operation type of the one it
    // is for. Taking this one would lose it for its own pane.
    inbox.publish(PaneOperation{settings::sections::power::PowerOperation{
        settings::sections::power::PowerOperation::SetProfile{"Balanced"}}});
    m->sync(d);
    EXPECT_TRUE(inbox.get().has_value());
}

TEST_F(UpdatesModelTest, ASlowCommandNeverHoldsTheSync) {
    auto p = platform();
    // With no waiting allowed, opening and commands are still unanswered when the calls return.
    // The test therefore has to sync until the model is loaded and until the outcome appears.
    p.call_wait = 0ms;
    p.open_wait = 0ms;
    auto m = std::make_unique<UpdatesModel>(p);
    m->attach_inbox(inbox);
    m->attach_status(status);
    ASSERT_TRUE(sync_until(*m, [&] { return m->loaded(); }));
    hand_over(U::SetSchedule{"Daily"});
    m->sync(d);
    // The answer is taken on a later sync; the outcome waits for it.
    ASSERT_TRUE(sync_until(*m, [&] { return outcome() != "running"; }));
    EXPECT_EQ(outcome(), "ok: update schedule changed");
}

// Without systemd and bootc the image part answers what is missing and asks the system nothing;
// firmware and a restart still go through.
TEST_F(UpdatesModelTest, WithoutImageUpdatesTheImageOperationsSayWhatIsMissing) {
    auto p = platform();
    p.image_unavailable = "bootc is not installed";
    // Calling an empty std::function throws, so the test would also fail if the model still used
    // the probe.
    p.health_probe = nullptr;
    auto m = std::make_unique<UpdatesModel>(p);
    m->attach_inbox(inbox);
    m->attach_status(status);
    ASSERT_TRUE(m->loaded());
    m->sync(d);
    EXPECT_EQ(m->os_image().os_name, "Vyrn 42");
    // The scripted backend would answer all four of these, so the empty values show that the model
    // did not take its answers.
    EXPECT_EQ(m->automatic_timer(), std::nullopt);
    EXPECT_EQ(m->rollback_image(), std::nullopt);
    EXPECT_EQ(m->schedule(), std::nullopt);
    EXPECT_EQ(m->metered_allowed(), std::nullopt);

    const std::string why =
        "failed: System image updates are not available on this machine: bootc is not installed";
    // Both values of the automatic switch are in the list, so neither can pass as already
    // selected.
    for (const U& op :
         {U{U::Check{}}, U{U::ReviewRollback{}}, U{U::Rollback{}}, U{U::SetAutomatic{true}},
          U{U::SetAutomatic{false}}, U{U::SetSchedule{"Daily"}}, U{U::SetMetered{true}}}) {
        SCOPED_TRACE(settings::operation_status_key(op));
        hand_over(op);
        ASSERT_TRUE(sync_until(*m, [&] { return outcome() != "running"; }));
        EXPECT_EQ(outcome(), why);
    }
    // The review was among the refused operations, so its confirmation must not have opened.
    EXPECT_FALSE(m->rollback_confirming());
    // A press that reached the document some other way is refused the same way, once.
    doc::write_bool(d, control::kCheck, true);
    m->sync(d);
    // The press is taken back to false, otherwise the next sync would see it again and repeat the
    // refusal.
    EXPECT_EQ(doc::read_bool(d, control::kCheck), false);
    // The status line carries the same sentence without the 8 characters of "failed: " that
    // outcome() puts in front.
    EXPECT_EQ(m->status_line(), why.substr(std::string_view("failed: ").size()));
    EXPECT_FALSE(m->checking());

    hand_over(U::RefreshFirmware{});
    ASSERT_TRUE(sync_until(*m, [&] { return outcome() != "running"; }));
    EXPECT_EQ(outcome(), "ok: firmware metadata refreshed");
    hand_over(U::Restart{});
    ASSERT_TRUE(sync_until(*m, [&] { return outcome() != "running"; }));
    EXPECT_EQ(outcome(), "ok: restart command accepted by the system");
    // The whole log of the test: the refused operations and the opening left no entry, and the two
    // that do not need image updates left one each.
    EXPECT_EQ(backend->calls(), (std::vector<std::string>{"refresh_firmware", "reboot"}));
}

TEST(UpdatesImageChoice, SystemdAndBootcOrTheSimulatedDeviceByChoice) {
    using Source = ImageUpdates::Source;
    using backends::Backend;
    struct Case {
        const char* name;
        Backend backend;
        // The reason that comes with the choice; it is passed on unchanged when systemd is the
        // part that is missing.
        const char* why;
        std::vector<std::string_view> installed;
        Source source;
        const char* missing;
    };
    // The choice is looked at before the programs. In the second row both are installed and the
    // source is still unavailable, with the choice's own reason. Once systemd is there, a missing
    // bootc is what decides. The simulated device needs no program at all, so its list is empty.
    const std::vector<Case> cases = {
        {"a bootc machine", Backend::Real, "", {"systemctl", "bootc"}, Source::System, ""},
        {"no systemd, bootc installed",
         Backend::Unavailable,
         "this machine is not running systemd",
         {"systemctl", "bootc"},
         Source::Unavailable,
         "this machine is not running systemd"},
        {"systemd without bootc",
         Backend::Real,
         "",
         {"systemctl"},
         Source::Unavailable,
         "bootc is not installed"},
        {"the simulated device chosen", Backend::Simulated, "", {}, Source::Simulated, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        backends::Choice choice;
        choice.backend = c.backend;
        choice.why = c.why;
        // Answers from the row's list and not from PATH, so the result does not depend on what the
        // test machine has installed.
        const auto found = [&](std::string_view program) {
            return std::find(c.installed.begin(), c.installed.end(), program) != c.installed.end();
        };
        const auto r = choose_image_updates(choice, found);
        EXPECT_EQ(r.source, c.source);
        EXPECT_EQ(r.missing, c.missing);
    }
}

}  // namespace
