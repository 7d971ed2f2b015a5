// The Bluetooth model without a window, over a scripted backend: device keys, the passes, and
// how operations end.

#include "sections/bluetooth/model.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "settings/control_document.h"
#include "vyrn_ui/widget/control.h"

namespace {

using namespace settings::sections::bluetooth;
// Named apart: a file batched with this one may bring another section's control names.
namespace bluetooth_control = settings::sections::bluetooth::control;
using B = settings::sections::bluetooth::BluetoothOperation;
namespace cw = vyrn_ui::widget::control_doc;

// A key is the last path segment with dots replaced, so "/x/a.b" gives "a_b"; control ids use dots
// between their own parts. A path without a slash is its own key.
TEST(BluetoothKeys, LastSegmentAndUniqueWithinTheList) {
    struct Case {
        std::string path, key;
    };
    for (const Case& c : std::vector<Case>{
             {"/org/bluez/hci0/dev_1", "dev_1"}, {"/x/a.b", "a_b"}, {"dev_9", "dev_9"}})
        EXPECT_EQ(device_key(c.path), c.key) << c.path;
    EXPECT_EQ(bluetooth_control_id("dev_1", "pair"), "bluetooth.device.[dev_1].pair");

    // One address under two adapters: neither shares the other's controls.
    std::vector<BluetoothDevice> devices(3);
    // Both paths end in dev_AA, so the plain key would be shared. Even the first of them gets a
    // suffix after "dev_AA-", while dev_BB, which is unique, keeps its plain key.
    devices[0].path = "/org/bluez/hci0/dev_AA";
    devices[1].path = "/org/bluez/hci1/dev_AA";
    devices[2].path = "/org/bluez/hci0/dev_BB";
    const auto keys = device_keys(devices);
    EXPECT_NE(keys[0], keys[1]);
    EXPECT_TRUE(keys[0].starts_with("dev_AA-"));
    EXPECT_EQ(keys[2], "dev_BB");
}

// A backend whose adapter the test sets; pairing waits until the test lets it finish.
class ScriptedBluez final : public BluetoothBackend {
  public:
    // The model calls the backend from other threads while the test changes it; mu and cv let the
    // test release a call that waits there.
    std::mutex mu;
    std::condition_variable cv;
    std::vector<BluetoothDevice> list;
    bool on = true, scan = false, pair_released = false;
    // Set: the pairing ends with this error. Held: a cancel answers only once released.
    std::optional<std::string> pair_error;
    bool cancel_held = false, cancel_released = false;
    // Error text by operation name, such as "power" or "alias". Starting and stopping a scan share
    // the name "scan".
    std::map<std::string, std::string> faults;
    // Holds the requests for change, refused ones included. Readings are not recorded, so an empty
    // list means that nothing was asked to change.
    std::vector<std::string> calls;

    // Records first and then looks for a fault, so a refused call is still seen by the test. It
    // takes mu itself and must not be called with mu held.
    Status log(const std::string& op, std::string line) {
        std::lock_guard l(mu);
        calls.push_back(std::move(line));
        if (auto it = faults.find(op); it != faults.end()) return std::unexpected(it->second);
        return {};
    }
    // Takes no lock, because its caller already holds mu and a std::mutex cannot be locked twice
    // by one thread. The pointer is good only until the list changes.
    BluetoothDevice* find(const std::string& path) {
        for (auto& d : list)
            if (d.path == path) return &d;
        return nullptr;
    }
    std::expected<std::vector<BluetoothDevice>, std::string> devices() override {
        std::lock_guard l(mu);
        return list;
    }
    // Set: the adapter's power cannot be read (the service is not running).
    std::optional<std::string> power_error;
    std::expected<bool, std::string> is_powered() override {
        std::lock_guard l(mu);
        if (power_error) return std::unexpected(*power_error);
        return on;
    }
    std::expected<bool, std::string> is_scanning() override {
        std::lock_guard l(mu);
        return scan;
    }
    // The state changes only when the call succeeds, so after a fault the next reading still gives
    // the old power.
    Status set_powered(bool v) override {
        auto r = log("power", fmt::format("power {}", v));
        if (r) on = v;
        return r;
    }
    Status start_scan() override {
        auto r = log("scan", "start");
        if (r) scan = true;
        return r;
    }
    Status stop_scan() override {
        auto r = log("scan", "stop");
        if (r) scan = false;
        return r;
    }
    // Logs before taking the lock, since log() locks mu too. The wait checks its condition first,
    // so a release that came earlier is not lost, and five seconds bound a test that never
    // releases. An error set in pair_error leaves the device unpaired.
    sysbridge::bluez::PairResult pair(const std::string& path) override {
        log("pair", "pair " + path);
        std::unique_lock l(mu);
        cv.wait_for(l, std::chrono::seconds(5), [&] { return pair_released; });
        if (pair_error) return sysbridge::bluez::PairFailed{*pair_error};
        if (auto* d = find(path)) d->paired = d->connected = true;
        return sysbridge::bluez::Paired{};
    }
    // The request is recorded before the wait, so it can be seen while its answer is held back.
    // Without cancel_held it answers at once.
    Status cancel_pairing(const std::string& p) override {
        auto r = log("cancel", "cancel " + p);
        std::unique_lock l(mu);
        cv.wait_for(l, std::chrono::seconds(5), [&] { return !cancel_held || cancel_released; });
        return r;
    }
    // Only records the request; the device's flags stay as they were, so tests look at the calls
    // and the status line.
    Status connect(const std::string& p) override { return log("connect", "connect " + p); }
    Status disconnect(const std::string& p) override {
        return log("disconnect", "disconnect " + p);
    }
    Status set_trusted(const std::string& p, bool t) override {
        return log("trust", fmt::format("trust {} {}", p, t));
    }
    Status set_alias(const std::string& p, const std::string& a) override {
        return log("alias", fmt::format("alias {} '{}'", p, a));
    }
    // A refused forget keeps the device; a granted one takes it out of the list, so the model's
    // next reading misses it.
    Status forget(const std::string& p) override {
        auto r = log("forget", "forget " + p);
        std::lock_guard l(mu);
        if (r) std::erase_if(list, [&](const auto& d) { return d.path == p; });
        return r;
    }
    // The flag is set under the lock, so a waiter cannot miss it between testing the condition and
    // going to sleep. The lock is dropped before waking, so the waiter can take it straight away.
    void release_pairing() {
        {
            std::lock_guard l(mu);
            pair_released = true;
        }
        cv.notify_all();
    }
    void release_cancel() {
        {
            std::lock_guard l(mu);
            cancel_released = true;
        }
        cv.notify_all();
    }
};

// Drives the model by hand: requests go in through the inbox or the document, sync() gives the
// model a turn, and answers come out in the status cell or the status line. The backend stands in
// for BlueZ and shows which calls were made.
class BluetoothModelTest : public ::testing::Test {
  protected:
    static constexpr const char* kPhones = "/org/bluez/hci0/dev_1";
    static constexpr const char* kSpeaker = "/org/bluez/hci0/dev_2";
    void SetUp() override {
        backend->list.resize(2);
        // The two devices are opposites: Phones has its three flags set, ready to be disconnected,
        // distrusted or forgotten, and Speaker has none, ready to be paired.
        backend->list[0] = {kPhones, "AA", "Phones", "audio-headphones", -50, 60, true, true, true};
        backend->list[1] = {kSpeaker, "BB",  "Speaker", "audio-speaker", -70, {},
                            false,    false, false};
        model = std::make_unique<BluetoothModel>(backend);
        model->attach_inbox(inbox);
        model->attach_status(status);
        // Each test starts from a loaded model with nothing running.
        settle();
    }
    // Lets go of calls still waiting in the backend, so a test that ended early does not sit out
    // their five seconds.
    void TearDown() override {
        backend->release_pairing();
        backend->release_cancel();
    }
    // Syncs before it checks: a request just written has not been taken yet, and the model would
    // still look idle. It gives up after 400 turns of 5 ms, about two seconds, without failing;
    // the expectation that follows then shows what is missing.
    void settle() {
        for (int i = 0; i < 400; ++i) {
            model->sync(doc);
            if (model->loaded() && !model->call_in_flight() && !model->pairing()) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // Turns the status into one comparable text. An answer for another operation shows as "wrong
    // key", and a state that is neither success nor failure reads as "running".
    std::string outcome(const std::string& key) {
        auto s = status.get();
        if (auto* ok = std::get_if<settings::DeviceLocalStatus::Succeeded>(&s.value))
            return ok->key == key ? "ok: " + ok->message : "wrong key";
        if (auto* f = std::get_if<settings::DeviceLocalStatus::Failed>(&s.value))
            return f->key == key ? "failed: " + f->message : "wrong key";
        return "running";
    }
    // Running is published before the operation, so it cannot overwrite the model's answer, and an
    // operation that is never answered comes out as "running".
    std::string run(const B& op) {
        const std::string key = settings::operation_status_key(op);
        status.publish(settings::DeviceLocalStatus{settings::DeviceLocalStatus::Running{key}});
        inbox.publish(settings::PaneOperation{op});
        settle();
        return outcome(key);
    }
    // Empties the list as it reads it, so each use gives only the calls made since the last one.
    std::vector<std::string> calls() {
        std::lock_guard l(backend->mu);
        return std::exchange(backend->calls, {});
    }
    static std::string id(const char* key, std::string_view c) {
        return bluetooth_control_id(key, c);
    }

    // Shared with the model, so a test can set faults and release calls after the model was built.
    std::shared_ptr<ScriptedBluez> backend = std::make_shared<ScriptedBluez>();
    settings::PaneInboxCell inbox;
    settings::OperationStatusCell status;
    crdt::Document doc;
    // Declared last and so destroyed first, while the cells it was attached to still exist.
    std::unique_ptr<BluetoothModel> model;
};

TEST_F(BluetoothModelTest, OperationsEndEvenWhenTheyChangeNothing) {
    // The adapter starts on, so there is nothing to do, yet the operation must still end with an
    // answer and reach no backend call.
    EXPECT_EQ(run(B::SetPowered{true}), "ok: Bluetooth is already on.");
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(run(B::StartScan{}), "ok: Bluetooth discovery started.");
    // The same operation while a scan runs stops it.
    EXPECT_EQ(run(B::StartScan{}), "ok: Bluetooth discovery stopped.");
    EXPECT_EQ(run(B::Refresh{}), "ok: Bluetooth devices refreshed.");
    EXPECT_EQ(run(B::Connect{"/org/bluez/hci0/dev_gone"}),
              "failed: Bluetooth device is no longer available");
    backend->faults["power"] = "rfkill";
    EXPECT_EQ(run(B::SetPowered{false}), "failed: Could not change Bluetooth power: rfkill");
    // The switch shows what the system has.
    EXPECT_EQ(settings::doc_bool(doc, crdt::ROOT, bluetooth_control::kEnabled), true);
}

// "Already" comes only from a reading: with the adapter's power unreadable, a request for the
// state it would otherwise be said to have is an error with the reason.
TEST_F(BluetoothModelTest, NothingIsAlreadySoWhileThePowerCannotBeRead) {
    backend->power_error = "org.bluez is not running";
    // SetUp's model has already read the power. A new one is needed whose first reading fails.
    model = std::make_unique<BluetoothModel>(backend);
    model->attach_inbox(inbox);
    model->attach_status(status);
    settle();
    EXPECT_EQ(run(B::SetPowered{false}),
              "failed: Bluetooth is not available: org.bluez is not running");
    EXPECT_TRUE(calls().empty());
    // Read again: the answer comes from the reading.
    backend->power_error.reset();
    EXPECT_EQ(run(B::Refresh{}), "ok: Bluetooth devices refreshed.");
    // The backend's adapter was on all along; only after the refresh may the model say so.
    EXPECT_EQ(run(B::SetPowered{true}), "ok: Bluetooth is already on.");
}

TEST_F(BluetoothModelTest, WindowChangesApplyWithoutAnOperationAndPublishNothing) {
    // Writes the control's value into the document, as the window does, without putting an
    // operation in the inbox.
    cw::write_bool(doc, bluetooth_control::kEnabled, false);
    settle();
    EXPECT_FALSE(model->powered());
    EXPECT_EQ(model->status_line(), "Bluetooth is off.");
    cw::write_bool(doc, id("dev_1", bluetooth_control::kTrusted), false);
    settle();
    EXPECT_EQ(model->status_line(), "Phones now requires service authorisation.");
    // Rename pressed with no name typed sends an empty alias, which gives the device its own name
    // back.
    cw::write_bool(doc, id("dev_1", bluetooth_control::kRename), true);
    settle();
    EXPECT_EQ(model->status_line(), "Phones shows its own name again.");
    EXPECT_EQ(calls(), (std::vector<std::string>{"power false", "trust /org/bluez/hci0/dev_1 false",
                                                 "alias /org/bluez/hci0/dev_1 ''"}));
    // The status cell answers operations only. Changes made in the window show in the status line
    // and leave the cell idle.
    EXPECT_TRUE(std::holds_alternative<settings::DeviceLocalStatus::Idle>(status.get().value));
}

TEST_F(BluetoothModelTest, ForgetAsksInTheWindowButNotForAnOperation) {
    cw::write_bool(doc, id("dev_1", bluetooth_control::kForget), true);
    settle();
    // The first press only notes which device is meant and asks; the backend has not been called.
    EXPECT_EQ(model->forget_confirmation(), kPhones);
    EXPECT_EQ(model->status_line(), "Forget Phones? This removes its bond and keys.");
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(run(B::Forget{kPhones}), "ok: Forgot Phones.");
    EXPECT_EQ(calls(), std::vector<std::string>{"forget /org/bluez/hci0/dev_1"});
    EXPECT_EQ(model->devices().size(), 1u);
}

TEST_F(BluetoothModelTest, PairingRunsAloneAndItsOperationWaitsForIt) {
    const B pair{B::Pair{kSpeaker}};
    const std::string key = settings::operation_status_key(pair);
    status.publish(settings::DeviceLocalStatus{settings::DeviceLocalStatus::Running{key}});
    inbox.publish(settings::PaneOperation{pair});
    // Stops as soon as the pairing has started, because settle() would wait for it to end.
    for (int i = 0; i < 100 && !model->pairing(); ++i) model->sync(doc);
    ASSERT_TRUE(model->pairing());
    EXPECT_EQ(model->pairing_device(), kSpeaker);
    EXPECT_EQ(outcome(key), "running");
    // The window stays usable meanwhile; a second pair press does nothing.
    cw::write_bool(doc, id("dev_2", bluetooth_control::kPair), true);
    // Another device is still served during the pairing.
    cw::write_bool(doc, id("dev_1", bluetooth_control::kDisconnect), true);
    // The disconnect is taken first and the second press only once it has ended (on a busy
    // machine that takes a while): the press must be seen while the pairing still runs, so
    // the pairing is released only after it was taken.
    const auto second_press = id("dev_2", bluetooth_control::kPair);
    // A press counts as taken once its value in the document is no longer true. The bound is 6000
    // turns of 5 ms, about half a minute.
    for (int i = 0; i < 6000 && cw::read_bool(doc, second_press).value_or(false); ++i) {
        model->sync(doc);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(cw::read_bool(doc, second_press).value_or(false));
    ASSERT_TRUE(model->pairing());
    // Its answer wakes the loop: waiting for the person to confirm asks for no turns.
    EXPECT_FALSE(model->next_poll());
    backend->release_pairing();
    settle();
    EXPECT_EQ(outcome(key), "ok: Speaker is paired and connected.");
    // The pairing thread and the disconnect ran side by side: their order is the threads'.
    auto made = calls();
    std::sort(made.begin(), made.end());
    // A single pair entry shows that the second press started no other pairing.
    EXPECT_EQ(made, (std::vector<std::string>{"disconnect /org/bluez/hci0/dev_1",
                                              "pair /org/bluez/hci0/dev_2"}));
}

// A cancelled pairing ends with BlueZ's answer to the pairing, whichever of the two answers
// (the pairing's error, the cancel's acknowledgement) the model takes first.
TEST_F(BluetoothModelTest, ACancelledPairingEndsWithThePairingsAnswerInEitherOrder) {
    for (const bool cancel_answers_first : {true, false}) {
        SCOPED_TRACE(cancel_answers_first ? "the cancel answers first" : "the pairing ends first");
        {
            // Each round starts with both answers held back as needed. The pairing fails both
            // times, so Speaker is unpaired again for the second round.
            std::lock_guard l(backend->mu);
            backend->pair_released = backend->cancel_released = false;
            backend->pair_error = "Authentication Canceled";
            backend->cancel_held = !cancel_answers_first;
        }
        // Gives the model turns while the condition holds, at most 2000 of 5 ms, or ten seconds.
        // Running out is not reported here; the checks after it tell.
        auto sync_while = [&](auto&& busy) {
            for (int i = 0; i < 2000 && busy(); ++i) {
                model->sync(doc);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        };
        cw::write_bool(doc, id("dev_2", bluetooth_control::kPair), true);
        sync_while([&] { return !model->pairing(); });
        ASSERT_TRUE(model->pairing());
        cw::write_bool(doc, id("dev_2", bluetooth_control::kCancel), true);
        model->sync(doc);
        if (cancel_answers_first) {
            // The cancel is answered while the pairing still waits, so its own line shows for now
            // and must later give way to the pairing's error.
            sync_while([&] { return model->call_in_flight(); });
            EXPECT_EQ(model->status_line(), "Cancelled pairing Speaker.");
            backend->release_pairing();
        } else {
            // Here the cancel is held and still in flight when the pairing ends. Its late answer
            // must not replace the error already shown.
            ASSERT_TRUE(model->call_in_flight());
            backend->release_pairing();
            sync_while([&] { return model->pairing(); });
            backend->release_cancel();
        }
        settle();
        EXPECT_EQ(model->status_line(),
                  "Could not pair Speaker: Authentication Canceled. Check that it is awake and in "
                  "pairing mode, then retry.");
        // Drops this round's calls so the next starts with an empty list.
        calls();
    }
}

// The inbox is shared between panes. The printer operation is also called Refresh, so only its
// type tells the model to leave it there.
TEST_F(BluetoothModelTest, AnotherPanesOperationStaysInTheInbox) {
    const settings::PaneOperation other{settings::sections::printers::PrinterOperation{
        settings::sections::printers::PrinterOperation::Refresh{}}};
    inbox.publish(other);
    settle();
    EXPECT_EQ(inbox.get(), std::optional<settings::PaneOperation>(other));
}

}  // namespace
