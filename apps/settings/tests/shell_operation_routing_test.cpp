// Device-local operations through the root widget over a simulated device: routing to the
// owning pane, refusals that leave the window untouched, the one-at-a-time lock and every way it
// is released, and the input, keyboard-source and time-date operations applied by the root.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "resources_device_test_env.h"
#include "sections/region_formats/model.h"
#include "settings/operation_routing.h"
#include "settings/prefs/locale.h"
#include "settings/prefs/prefs.h"
#include "settings/settings_action.h"
#include "settings/settings_app.h"
#include "sysbridge/time.hpp"
#include "vyrn_ui/testing/harness.h"

namespace {

using settings::DeviceLocalStatus;
using settings::PaneOperation;
using settings::Section;
using settings::SettingsApp;
using settings::sections::agent_models::AgentModelOperation;
using settings::sections::devices_sync::DeviceMeshOperation;
using vyrn_ui::NotTaken;
using vyrn_ui::OperationId;
using vyrn_ui::OperationOutcome;
using vyrn_ui::StartError;
using vyrn_ui::StartResult;
using Kind = vyrn_actions::OperationOutcome::Kind;

// The start method must return exactly this text while another operation holds the lock, so a
// change of wording in the app has to be made here too.
constexpr const char* kBusy = "another device-local Settings operation is still running";

// Gives each test number its own id: n goes in the first byte, a fixed 0xAB in the last, and the
// rest stay zero. Equal numbers make equal ids, so op_id(1) used to start and op_id(1) used to
// poll name the same operation, and even op_id(0) is not all zeros.
OperationId op_id(uint8_t n) {
    OperationId id{};
    id[0] = n;
    id[15] = 0xAB;
    return id;
}

// Asks the application's own function for the status key instead of spelling it out, so the tests
// compare keys without fixing their format. A missing key is recorded with EXPECT and not ASSERT,
// because an ASSERT needs a function that returns void and this one has to return a string.
std::string key_of(std::string_view type, std::string_view payload) {
    auto key = settings::device_local_operation_status_key(type, payload);
    EXPECT_TRUE(key.has_value()) << type << " " << payload;
    return key.value_or("");
}

// Accepted means that the variant holds an outcome and that the outcome is Pending. A StartError
// or a NotTaken makes get_if return null, so both count as not accepted.
bool is_pending(const StartResult& r) {
    auto* o = std::get_if<OperationOutcome>(&r);
    return o && o->kind == Kind::Pending;
}

// Gives a readable placeholder when the result is not a StartError, so that an unexpected
// acceptance shows up in the failure text of a string comparison instead of reading the wrong
// variant member.
std::string refusal(const StartResult& r) {
    if (auto* e = std::get_if<StartError>(&r)) return e->message;
    return "<not refused>";
}

// The status expected between acceptance and the final report; it carries only the key, which ties
// it to one type and payload.
DeviceLocalStatus running(std::string key) {
    return DeviceLocalStatus{DeviceLocalStatus::Running{std::move(key)}};
}

// Gives each test a simulated device and a bare SettingsApp. No harness drives this app, so
// nothing takes messages out of the pane inbox; the tests can look at a waiting message and decide
// themselves when the operation finishes.
class Routing : public device_resources_test::DeviceEnv {
  protected:
    // The base set-up runs first, so the app is built only after the device environment has been
    // prepared.
    void SetUp() override {
        DeviceEnv::SetUp();
        app_ = std::make_unique<SettingsApp>();
    }

    SettingsApp& app() { return *app_; }

    // Builds a request and hands it to the root widget without a document. The defaults, id 1 and
    // effect 1, are the usual case; a second operation in the same test needs another n to be told
    // apart from the first.
    StartResult start(std::string_view type, std::string_view payload, uint8_t n = 1,
                      uint8_t effect = 1) {
        vyrn_ui::ResourceOperationRequest req;
        req.effect = effect;
        req.operation_type = std::string(type);
        req.payload = std::string(payload);
        return app().start_resource_operation_with_document(op_id(n), req, nullptr);
    }
    // Three kinds of answer matter to the tests: no value when the id is not the running
    // operation, Pending while it runs, and a final outcome. A final outcome is handed over once,
    // and taking it frees the lock, so a poll changes state and is not a mere query.
    std::optional<OperationOutcome> poll(uint8_t n = 1, bool cancel = false) {
        return app().poll_resource_operation(op_id(n), cancel, vyrn_actions::ActionContext{});
    }
    // Polls until the operation has an outcome (a change the root widget makes on a worker).
    std::optional<OperationOutcome> outcome(uint8_t n) {
        // The wait ends after ten seconds at the latest. The last answer is then returned while
        // still Pending, so the caller's comparison fails with a clear difference instead of
        // hanging the test run.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The first poll stands outside the loop so that an operation which is already finished
        // returns without sleeping. An empty answer also ends the loop at once, since waiting
        // cannot help an id that is not running.
        std::optional<OperationOutcome> o = poll(n);
        while (o && o->kind == Kind::Pending && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            o = poll(n);
        }
        return o;
    }
    // Stands in for a pane that finished the operation.
    void pane_reports(std::string key, std::string message) {
        // Publishes straight into the status cell that the root widget reads when it is polled.
        // The key decides whether the report counts: only the key of the running operation
        // finishes it.
        app().operation_status().publish(
            DeviceLocalStatus{DeviceLocalStatus::Succeeded{std::move(key), std::move(message)}});
    }
    void write_settings(const std::string& text) {
        // The same path under the test's root is where the tests look for the stored document, so
        // text written here is what Prefs::load() reads back.
        auto path = root() / "config" / "vyrn" / "settings.json";
        std::filesystem::create_directories(path.parent_path());
        // The stream is a temporary, so it is closed and its contents are flushed at the end of
        // this statement. The file is complete before the next line of the test starts an
        // operation that reads it.
        std::ofstream(path) << text;
    }

    // Held by pointer so that a test can throw the app away and start with a new one, as the loop
    // over accepted operations does for each case.
    std::unique_ptr<SettingsApp> app_;
};

// ---- Routed operations: one accepted and one refused case per type ----

struct RoutedCase {
    // One accepted request with what it must lead to. The payload is the JSON form that arrives
    // from outside and the inbox holds the typed operation, so a row checks the decoding as well
    // as the routing.
    const char* type;
    const char* payload;
    Section section;
    PaneOperation inbox;  // the pane inbox after acceptance
};

TEST_F(Routing, AcceptedRoutedOperationsReachTheOwningPaneInbox) {
    using namespace settings;
    // A variant with fields is an object with one member named after it, such as
    // {"SetChargeLimit":{"percent":80}}, which must arrive as SetChargeLimit{80}. A variant
    // without fields is a bare JSON string, such as "CleanupCaches".
    const std::vector<RoutedCase> cases = {
        {"settings.update-operation", R"({"SetSchedule":{"schedule":"Daily"}})", Section::Updates,
         PaneOperation{sections::updates::UpdateOperation(
             sections::updates::UpdateOperation::SetSchedule{"Daily"})}},
        {"settings.power-operation", R"({"SetChargeLimit":{"percent":80}})", Section::Power,
         PaneOperation{
             sections::power::PowerOperation(sections::power::PowerOperation::SetChargeLimit{80})}},
        {"settings.network-operation", R"({"SetWiredEnabled":{"enabled":false}})", Section::Network,
         PaneOperation{sections::network::NetworkOperation(
             sections::network::NetworkOperation::SetWiredEnabled{false})}},
        {"settings.bluetooth-operation",
         R"({"Connect":{"path":"/org/bluez/hci0/dev_F4_73_35_9C_20_02"}})", Section::Bluetooth,
         PaneOperation{sections::bluetooth::BluetoothOperation(
             sections::bluetooth::BluetoothOperation::Connect{
                 "/org/bluez/hci0/dev_F4_73_35_9C_20_02"})}},
        {"settings.storage-operation", R"("CleanupCaches")", Section::Storage,
         PaneOperation{sections::storage::StorageOperation(
             sections::storage::StorageOperation::CleanupCaches{})}},
        {"settings.audio-operation",
         R"({"RouteStream":{"stream_id":80,"playback":true,"device_id":53}})", Section::Sound,
         PaneOperation{sections::sound::AudioOperation(
             sections::sound::AudioOperation::RouteStream{80, true, 53u})}},
        {"settings.display-operation", R"({"SetHdr":{"connector":"HDMI-A-1","enabled":true}})",
         Section::Displays,
         PaneOperation{sections::displays::DisplayOperation(
             sections::displays::DisplayOperation::SetHdr{"HDMI-A-1", true})}},
        {"settings.printer-operation", R"({"SetEnabled":{"name":"Home_Inkjet","enabled":true}})",
         Section::Printers,
         PaneOperation{sections::printers::PrinterOperation(
             sections::printers::PrinterOperation::SetEnabled{"Home_Inkjet", true})}},
        {"settings.user-operation", R"({"SetAdmin":{"username":"alex","admin":true}})",
         Section::Users,
         PaneOperation{sections::users::UserOperation(
             sections::users::UserOperation::SetAdmin{"alex", true})}},
        {"settings.agent-model-operation", R"({"Start":{"id":"llama"}})", Section::AgentModels,
         PaneOperation{AgentModelOperation(AgentModelOperation::Start{"llama"})}},
        {"settings.device-mesh-operation",
         R"({"SetService":{"service":"clipboard","enabled":true}})", Section::DevicesSync,
         PaneOperation{DeviceMeshOperation(DeviceMeshOperation::SetService{"clipboard", true})}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        // No case collects its outcome, so each one leaves the lock held. Without a new app the
        // second case would be refused as busy.
        app_ = std::make_unique<SettingsApp>();
        // About owns none of the operations in the table, so finding the expected section selected
        // afterwards proves that the start switched to it.
        app().select_section(Section::About);
        ASSERT_TRUE(is_pending(start(c.type, c.payload)));
        EXPECT_EQ(app().selected(), c.section);
        // The message is still in the inbox because no pane has been built to take it.
        EXPECT_EQ(app().pane_inbox().get(), c.inbox);
        EXPECT_EQ(app().operation_status().get(), running(key_of(c.type, c.payload)));
        EXPECT_EQ(poll(), OperationOutcome::pending()) << "still running until the pane answers";
    }
}

TEST_F(Routing, RefusedRoutedOperationsGiveTheirTextAndChangeNothing) {
    // The simulated device loses its wired adapter before any operation starts; the
    // SetWiredEnabled row depends on this for its refusal. The accepted case in the test above
    // asks for the opposite state on the unedited device.
    edit_device([](device::Json& d) { d["network"]["wired"]["present"] = false; });
    struct Case {
        const char* type;
        const char* payload;
        std::string message;
    };
    // Fetches the expected text from the decoder itself, so these rows check that the message is
    // passed on unchanged without fixing its wording. The type_identity argument carries only a
    // type: a generic lambda cannot easily be called with an explicit template argument, so Op is
    // read back from the tag.
    auto decoder_error = [](auto tag, std::string_view payload) {
        using Op = typename decltype(tag)::type;
        return settings::decode_operation<Op>(payload).error();
    };
    // The rows fail at different stages. "Defragment" does not decode at all, "Hourly" decodes but
    // is not an allowed value, and stream 99 has a valid volume of 0.5 but is not present on the
    // device. All of them must be refused at the start, before anything in the window changes.
    const std::vector<Case> cases = {
        {"settings.update-operation", R"({"SetSchedule":{"schedule":"Hourly"}})",
         "unsupported update schedule"},
        {"settings.power-operation", R"({"SetBlankTimeout":{"label":"2 minutes"}})",
         "unsupported screen blank timeout"},
        {"settings.power-operation", R"({"SetChargeLimit":{"percent":70}})",
         "battery charge-cap control is unavailable on this device"},
        {"settings.power-operation",
         R"({"SetSuspendTimeout":{"profile":"turbo","label":"1 hour"}})",
         "unsupported power profile timeout"},
        {"settings.network-operation", R"({"SetWiredEnabled":{"enabled":true}})",
         "wired networking is unavailable on this device"},
        {"settings.bluetooth-operation",
         R"({"Pair":{"path":"/org/bluez/hci0/dev_38_18_4C_AA_10_01"}})",
         "Bluetooth device state changed; refresh and try again"},
        {"settings.bluetooth-operation", R"({"Forget":{"path":"/org/bluez/hci0/dev_00"}})",
         "Bluetooth device is no longer available"},
        {"settings.storage-operation", R"("Defragment")",
         decoder_error(std::type_identity<settings::sections::storage::StorageOperation>{},
                       R"("Defragment")")},
        {"settings.audio-operation", R"({"SetStreamVolume":{"stream_id":99,"value":0.5}})",
         "audio stream is no longer available"},
        {"settings.audio-operation",
         R"({"RouteStream":{"stream_id":82,"playback":false,"device_id":52}})",
         "audio route is no longer available"},
        {"settings.audio-operation", R"({"SetDeviceProfile":{"device_id":40,"profile_index":3}})",
         "audio profile is no longer available"},
        {"settings.audio-operation", R"({"SetBalance":{"value":1.5}})",
         "output balance must be between 0 and 1"},
        {"settings.display-operation", R"({"SetHdr":{"connector":"eDP-1","enabled":false}})",
         "HDR is not available for that output"},
        {"settings.display-operation", R"({"SetOutputScale":{"connector":"DP-9","label":"100%"}})",
         "display output is no longer available"},
        {"settings.display-operation",
         R"({"SetModeLabel":{"connector":"eDP-1","label":"640 × 480 @ 60.00 Hz"}})",
         "display mode is no longer supported by that output"},
        {"settings.printer-operation",
         R"({"SetEnabled":{"name":"Office_LaserJet","enabled":true}})",
         "printer queue state changed; refresh and try again"},
        {"settings.printer-operation", R"({"CancelJob":{"id":"Office_LaserJet-999"}})",
         "print job is no longer available"},
        {"settings.user-operation", R"({"Promote":{"username":"alex"}})",
         decoder_error(std::type_identity<settings::sections::users::UserOperation>{},
                       R"({"Promote":{"username":"alex"}})")},
        {"settings.agent-model-operation", R"({"Start":{}})",
         decoder_error(std::type_identity<AgentModelOperation>{}, R"({"Start":{}})")},
        {"settings.device-mesh-operation", R"({"SetRole":7})",
         decoder_error(std::type_identity<DeviceMeshOperation>{}, R"({"SetRole":7})")},
    };
    // The app is shared by all the rows, so a refusal that kept the lock would make the next row
    // report the busy text instead of its own.
    app().select_section(Section::Sound);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.payload);
        // Some expected texts come from the decoder. An empty one would make the comparison below
        // meaningless, so the row stops here.
        ASSERT_FALSE(c.message.empty());
        // The versions are read before the start and compared after it, in addition to the stored
        // values. A message put in and taken out again would leave the same value behind, and the
        // versions are there to tell that from no change.
        const auto status_version = app().operation_status().version_for_tests();
        const auto inbox_version = app().pane_inbox().version_for_tests();
        EXPECT_EQ(refusal(start(c.type, c.payload)), c.message);
        EXPECT_EQ(app().selected(), Section::Sound) << "the pane on screen stays";
        EXPECT_EQ(app().operation_status().version_for_tests(), status_version);
        EXPECT_EQ(app().pane_inbox().version_for_tests(), inbox_version);
        EXPECT_EQ(app().operation_status().get(), DeviceLocalStatus{});
    }
    // Nothing was left running: the next operation is taken.
    EXPECT_TRUE(is_pending(start("settings.storage-operation", R"("OpenDisks")")));
}

// The switch must also happen when the user is looking at another pane that has operations of its
// own.
TEST_F(Routing, PrinterOperationWhileSoundIsShownSwitchesToPrinters) {
    app().select_section(Section::Sound);
    ASSERT_TRUE(is_pending(
        start("settings.printer-operation", R"({"SetDefault":{"name":"Home_Inkjet"}})")));
    EXPECT_EQ(app().selected(), Section::Printers);
}

// An effect code other than 1 gives NotTaken, which is neither an acceptance nor a StartError: the
// request is handed back with no message and no side effect. The payload is the same one that is
// accepted with code 1 at the end, so the code alone makes the difference.
TEST_F(Routing, OtherEffectCodesAreNotRunHere) {
    app().select_section(Section::About);
    for (uint8_t effect : {0, 2}) {
        SCOPED_TRACE(int(effect));
        auto r =
            start("settings.audio-operation", R"({"SetOutputMuted":{"muted":true}})", 1, effect);
        EXPECT_TRUE(std::holds_alternative<NotTaken>(r));
        EXPECT_EQ(app().selected(), Section::About);
        EXPECT_EQ(app().pane_inbox().get(), std::nullopt);
        EXPECT_EQ(app().operation_status().get(), DeviceLocalStatus{});
    }
    // Not running: an effect with code 1 is accepted afterwards.
    EXPECT_TRUE(
        is_pending(start("settings.audio-operation", R"({"SetOutputMuted":{"muted":true}})")));
}

// ---- The one-at-a-time lock ----

TEST_F(Routing, SecondOperationIsRefusedUntilTheFirstIsCollected) {
    // Both payloads are valid for the same section, so the second can be refused only because of
    // the lock.
    const std::string first = R"({"SetOutputMuted":{"muted":true}})";
    const std::string second = R"({"SetOutputVolume":{"value":0.4}})";
    // The key is worked out from both type and payload, so the report for this operation can be
    // told from a report for another audio operation.
    const std::string key = key_of("settings.audio-operation", first);
    ASSERT_TRUE(is_pending(start("settings.audio-operation", first, 1)));
    EXPECT_EQ(refusal(start("settings.audio-operation", second, 2)), kBusy);
    // An input operation is applied by the root widget and needs no pane, yet it shares the one
    // lock with the routed operations.
    EXPECT_EQ(
        refusal(start("settings.input-operation", R"({"SetTapToClick":{"enabled":true}})", 2)),
        kBusy);

    // A final status of another operation is not this one's outcome.
    pane_reports("settings.audio-operation:\"Refresh\"", "done");
    // The status cell now holds a final report, but under another key. The running operation
    // therefore stays pending, and the lock stays with id 1.
    EXPECT_EQ(poll(1), OperationOutcome::pending());
    EXPECT_EQ(poll(2), std::nullopt) << "an id that is not running is not answered";
    EXPECT_EQ(refusal(start("settings.audio-operation", second, 2)), kBusy);

    // The report alone does not release the lock. If it did, a second operation could overwrite
    // the status before the caller of the first had read its outcome.
    pane_reports(key, "output muted");
    EXPECT_EQ(refusal(start("settings.audio-operation", second, 2)), kBusy)
        << "reported but not collected yet";
    // Collecting does three things at once: it returns the pane's message as a completed outcome,
    // resets the status to its default and frees the lock. The checks below cover each of them.
    auto outcome = poll(1);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(*outcome, OperationOutcome::completed("output muted"));
    EXPECT_EQ(app().operation_status().get(), DeviceLocalStatus{});
    EXPECT_EQ(poll(1), std::nullopt) << "collected once";

    EXPECT_TRUE(is_pending(start("settings.audio-operation", second, 2)));
}

// Cancelling takes effect in the poll that asks for it. The operation must also vanish from the
// inbox, or a pane built later would still carry it out after the caller was told that it had been
// cancelled.
TEST_F(Routing, CancelledPollReleasesTheLockAndDropsTheWaitingMessage) {
    ASSERT_TRUE(
        is_pending(start("settings.power-operation", R"({"SetProfile":{"profile":"Balanced"}})")));
    EXPECT_EQ(poll(1, false), OperationOutcome::pending());
    // The outcome comes back from this same call, so the caller needs no further poll to see the
    // cancellation or to start something else.
    auto outcome = poll(1, true);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->kind, Kind::Cancelled);
    EXPECT_EQ(outcome->message, "device-local Settings operation cancelled");
    EXPECT_EQ(app().operation_status().get(), DeviceLocalStatus{});
    EXPECT_EQ(app().pane_inbox().get(), std::nullopt)
        << "a cancelled operation is never carried out";
    // A new id and a different payload are accepted straight away, which shows that the lock went
    // with the cancelled operation.
    EXPECT_TRUE(is_pending(
        start("settings.power-operation", R"({"SetAutoSuspend":{"enabled":false}})", 2)));
}

// Only the owning pane can answer a routed operation, so once that pane is left the operation
// could only wait for its time limit. It fails early instead, with a message that names the pane.
TEST_F(Routing, LeavingTheOwningSectionFailsTheOperationAndReleasesTheLock) {
    const std::string payload = R"({"SetLidAction":{"action":"Lock screen"}})";
    ASSERT_TRUE(is_pending(start("settings.power-operation", payload)));
    // Nothing is polled or published between the switch and the next poll, so the section change
    // by itself has to be enough to end the operation.
    app().select_section(Section::Sound);
    auto outcome = poll(1);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(*outcome,
              OperationOutcome::failed("device_local_operation_failed",
                                       "the Power pane was closed before the operation finished"));
    EXPECT_EQ(app().pane_inbox().get(), std::nullopt);
    EXPECT_EQ(app().operation_status().get(), DeviceLocalStatus{});
    // The same payload is accepted again under a new id, and starting it goes back to the Power
    // section from Sound.
    EXPECT_TRUE(is_pending(start("settings.power-operation", payload, 2)));
}

// The time limit depends on the operation: 30 s for the Wi-Fi switch, 120 s for connecting a
// Bluetooth device. Both are tested from just below and just above with a clock that the test
// moves by hand.
TEST_F(Routing, AnOperationThatNeverFinishesTimesOut) {
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    // The lambda captures now by reference, so adding to the variable moves the app's clock as
    // well. It is installed before the start so that the start time and the later polls come from
    // the same clock.
    app().with_operation_clock([&] { return now; });
    ASSERT_TRUE(
        is_pending(start("settings.network-operation", R"({"SetWifiEnabled":{"enabled":false}})")));
    // 29 s after the start is still inside the limit; two more make 31 s, which is past it. The
    // exact boundary of 30 s is not tested.
    now += std::chrono::seconds(29);
    EXPECT_EQ(poll(1), OperationOutcome::pending());
    now += std::chrono::seconds(2);
    auto outcome = poll(1);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(*outcome,
              OperationOutcome::failed("device_local_operation_failed",
                                       "device-local Settings operation timed out after 30 s"));
    // The unanswered message is withdrawn as well, so a pane that opens after the time-out does
    // not carry out an operation already reported as failed.
    EXPECT_EQ(app().pane_inbox().get(), std::nullopt);

    // Connecting a Bluetooth device gets longer.
    ASSERT_TRUE(
        is_pending(start("settings.bluetooth-operation",
                         R"({"Connect":{"path":"/org/bluez/hci0/dev_F4_73_35_9C_20_02"}})", 2)));
    // Time counts from the second start, not from the first. At 31 s the ordinary limit would have
    // ended the operation; with 90 s more it has run for 121 s, just over its own limit of 120 s.
    now += std::chrono::seconds(31);
    EXPECT_EQ(poll(2), OperationOutcome::pending());
    now += std::chrono::seconds(90);
    outcome = poll(2);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->message, "device-local Settings operation timed out after 120 s");
}

// Covers a caller that starts an operation and then stops polling. The time limit is also applied
// when another operation is started, since otherwise the lock would stay held for as long as
// nobody polled.
TEST_F(Routing, AnOperationNobodyCollectsIsDroppedOnceItsTimeIsUp) {
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    app().with_operation_clock([&] { return now; });
    const std::string payload = R"({"SetTapToClick":{"enabled":false}})";
    // An input operation has its result by the time the start returns, so it is only the
    // uncollected outcome that holds the lock here.
    ASSERT_TRUE(is_pending(start("settings.input-operation", payload, 1)));
    now += std::chrono::seconds(29);
    EXPECT_EQ(refusal(start("settings.input-operation", payload, 2)), kBusy);
    // The clock now stands at 31 s, past the limit of 30 s. The next start drops the old operation
    // and takes its place, where the same request was still refused as busy at 29 s.
    now += std::chrono::seconds(2);
    EXPECT_TRUE(is_pending(start("settings.input-operation", payload, 2)));
    EXPECT_EQ(poll(1), std::nullopt) << "the dropped operation is not answered any more";
    EXPECT_EQ(poll(2), OperationOutcome::completed("tap to click updated"));
}

// Runs the app inside a harness so that real panes exist. Here the pane takes the message and
// answers it, where the other tests publish the report themselves.
TEST_F(Routing, TheDevicesSyncPaneAnswersARefusedOperationAtOnce) {
    vyrn_ui::testing::Harness h(std::make_unique<SettingsApp>());
    h.settle();
    // The harness hands out its root as a base widget; the cast is valid because the root given to
    // it above is a SettingsApp. The reference lives only as long as the harness.
    auto& root = static_cast<SettingsApp&>(h.root());
    root.select_section(Section::Sound);
    h.settle();
    // The request is built by hand because the fixture's helpers speak to app_, which is a
    // different object from the app in the harness.
    vyrn_ui::ResourceOperationRequest req;
    req.effect = 1;
    req.operation_type = "settings.device-mesh-operation";
    // The role "hub" is well-formed, so the request decodes and is accepted. It is the pane that
    // turns it down, which is why the start below must still be pending.
    req.payload = R"({"SetRole":{"role":"hub"}})";
    ASSERT_TRUE(is_pending(root.start_resource_operation_with_document(op_id(1), req, nullptr)));
    // Settling gives the newly selected pane the chance to be built, take its message and publish
    // its answer. Only then can the inbox be empty and the outcome ready.
    h.settle();
    EXPECT_EQ(root.pane_inbox().get(), std::nullopt) << "the Devices & Sync pane took its message";
    auto outcome = root.poll_resource_operation(op_id(1), false, {});
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(*outcome,
              OperationOutcome::failed("device_local_operation_failed", "unsupported device role"));

    // Switching away through the window's own section request ends the operation as well.
    req.operation_type = "settings.device-mesh-operation";
    req.payload = R"({"SetRole":{"role":"hub"}})";
    ASSERT_TRUE(is_pending(root.start_resource_operation_with_document(op_id(2), req, nullptr)));
    // The request is only published here. The app acts on it while the harness settles, unlike
    // select_section, which the other tests call directly.
    root.section_request().publish(Section::About);
    h.settle();
    EXPECT_EQ(root.selected(), Section::About);
    outcome = root.poll_resource_operation(op_id(2), false, {});
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->code, "device_local_operation_failed");
}

// ---- Operations applied by the root widget ----

TEST_F(Routing, InputOperationIsAppliedToTheSettingsDocument) {
    // Starts in another section so that the switch to Mouse & Keyboard can be seen.
    app().select_section(Section::Sound);
    const std::string payload = R"({"SetMousePointerSpeed":{"value":0.25}})";
    const std::string key = key_of("settings.input-operation", payload);
    // The start still answers Pending although the work is done inside it. The caller learns the
    // outcome by polling, just as for a routed operation, so it need not know which kind it
    // started.
    ASSERT_TRUE(is_pending(start("settings.input-operation", payload)));
    EXPECT_EQ(app().selected(), Section::MouseKeyboard);
    // The success is already published before the first poll, under the key of this very request.
    EXPECT_EQ(app().operation_status().get(),
              (DeviceLocalStatus{DeviceLocalStatus::Succeeded{key, "mouse speed updated"}}));
    EXPECT_EQ(poll(), OperationOutcome::completed("mouse speed updated"));
    // Loading the preferences afresh reads the stored document, so this checks what was saved and
    // not merely what the app remembers.
    EXPECT_EQ(settings::Prefs::load().input.mouse_pointer_speed, 0.25);

    // The same value again, with the pane already shown: still a success with its message, and
    // the pane is rebuilt so that it shows the stored value.
    app().take_structure_dirty();
    // The dirty flag was taken just above, which clears what the first operation left. A flag
    // found after this start must therefore come from the second one, even though neither the
    // value nor the section changes.
    ASSERT_TRUE(is_pending(start("settings.input-operation", payload, 2)));
    EXPECT_TRUE(app().take_structure_dirty());
    EXPECT_EQ(poll(2), OperationOutcome::completed("mouse speed updated"));
}

// A value that decodes but lies out of range is treated differently from a routed operation. The
// root accepts it, switches the section and reports the failure through the poll, whereas an audio
// balance of 1.5 is refused at the start.
TEST_F(Routing, OutOfRangeInputValueIsAcceptedThenFails) {
    app().select_section(Section::Sound);
    ASSERT_TRUE(
        is_pending(start("settings.input-operation", R"({"SetMousePointerSpeed":{"value":1.5}})")));
    EXPECT_EQ(app().selected(), Section::MouseKeyboard)
        << "an accepted request, even one that fails";
    EXPECT_EQ(poll(), OperationOutcome::failed("device_local_operation_failed",
                                               "input value must be between 0.0 and 1.0"));
    // There was no settings file before, so the speed must still be unset: the range check has to
    // come before any write.
    EXPECT_EQ(settings::Prefs::load().input.mouse_pointer_speed, std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(root() / "config" / "vyrn" / "settings.json"))
        << "a failed check writes nothing";
}

// The field is called "speed" where the decoder expects "value". A payload that cannot be decoded
// is refused at the start, so unlike an out-of-range value it does not switch the section.
TEST_F(Routing, UndecodableRootAppliedOperationIsRefusedWithoutSwitching) {
    app().select_section(Section::Sound);
    const std::string payload = R"({"SetMousePointerSpeed":{"speed":0.5}})";
    EXPECT_EQ(
        refusal(start("settings.input-operation", payload)),
        settings::decode_operation<settings::sections::mouse_keyboard::InputOperation>(payload)
            .error());
    EXPECT_EQ(app().selected(), Section::Sound);
    EXPECT_EQ(app().operation_status().get(), DeviceLocalStatus{});
}

// The cases run in order against one settings document, and some rely on what an earlier one
// stored. A rejected acceleration profile, for instance, must leave the "flat" written by the case
// before it, so the rows cannot be reordered freely.
TEST_F(Routing, InputVariantsChangeTheirFields) {
    // Each seeded value serves a later case. The delay and rate are there to be cleared by
    // SetKeyRepeat; the layout list holds "de", which can therefore be made active, but not "fr",
    // which is in the catalogue and must be refused as not active.
    write_settings(R"({"version":1,"input":{"key_repeat_delay_ms":400,"key_repeat_rate_hz":30,
                       "keyboard_layouts":["us","de"],"keyboard_layout":"us"}})");
    const auto catalog = settings::load_keyboard_layout_catalog();
    // Looks up the label for a layout id, since operations name a source by label while the
    // document stores ids. Taking labels from the loaded catalogue avoids fixing their text here.
    // Both return statements must give a std::string, because the return type of the lambda is
    // deduced.
    auto label_of = [&](std::string_view id) {
        for (const auto& [entry, label] : catalog)
            if (entry == id) return label;
        ADD_FAILURE() << "no catalogue entry " << id;
        return std::string();
    };
    struct Case {
        std::string payload;
        std::string outcome;  // success or failure message
        // Chooses between a completed and a failed outcome when the expected value is built in the
        // loop.
        bool ok;
        // May be empty, as in the rows that pass nullptr; the loop tests it before the call,
        // because calling an empty std::function throws.
        std::function<void(const settings::InputPrefs&)> check;
    };
    const std::vector<Case> cases = {
        {R"({"SetKeyRepeat":{"value":0.7}})", "key repeat updated", true,
         [](const auto& in) {
             // The single value of 0.7 replaces the older pair. The seeded delay of 400 and rate
             // of 30 must disappear, so that two settings for the same thing do not remain side by
             // side.
             EXPECT_EQ(in.key_repeat, 0.7);
             EXPECT_EQ(in.key_repeat_delay_ms, std::nullopt);
             EXPECT_EQ(in.key_repeat_rate_hz, std::nullopt);
         }},
        {R"({"SetAccelerationProfile":{"profile":"Flat"}})", "pointer acceleration updated", true,
         [](const auto& in) { EXPECT_EQ(in.accel_profile, "flat"); }},
        {R"({"SetAccelerationProfile":{"profile":"Ludicrous"}})",
         "unsupported acceleration profile", false,
         [](const auto& in) { EXPECT_EQ(in.accel_profile, "flat"); }},
        {R"({"SetComposeKey":{"key":"Right Alt"}})", "compose key updated", true,
         [](const auto& in) { EXPECT_EQ(in.compose_key, "ralt"); }},
        {R"({"SetComposeKey":{"key":"Disabled"}})", "compose key updated", true,
         [](const auto& in) { EXPECT_EQ(in.compose_key, std::nullopt); }},
        {R"({"SetComposeKey":{"key":"Scroll Lock"}})", "unsupported compose key", false, nullptr},
        {R"({"SetLeftHanded":{"enabled":true}})", "pointer handedness updated", true,
         [](const auto& in) { EXPECT_TRUE(in.left_handed); }},
        {R"({"SetTouchpadNaturalScroll":{"enabled":false}})", "touchpad natural scrolling updated",
         true, [](const auto& in) { EXPECT_EQ(in.touchpad_natural_scroll, false); }},
        {R"({"SetActiveSource":{"label":")" + label_of("de") + R"("}})",
         "active keyboard source updated", true,
         [](const auto& in) { EXPECT_EQ(in.keyboard_layout, "de"); }},
        {R"({"SetActiveSource":{"label":")" + label_of("fr") + R"("}})",
         "keyboard input source is not active on this device", false,
         [](const auto& in) { EXPECT_EQ(in.keyboard_layout, "de"); }},
        {R"({"SetActiveSource":{"label":"Klingon"}})",
         "keyboard input source is no longer installed", false, nullptr},
    };
    // Each case has its own id, so an outcome left over from one case could not be taken for the
    // next one's.
    uint8_t n = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        // Even the failing cases are accepted first; their error arrives through the poll. That
        // poll also frees the lock, without which the next case would be refused as busy.
        ASSERT_TRUE(is_pending(start("settings.input-operation", c.payload, n)));
        auto expected = c.ok ? OperationOutcome::completed(c.outcome)
                             : OperationOutcome::failed("device_local_operation_failed", c.outcome);
        EXPECT_EQ(poll(n), expected);
        // The preferences are loaded again for each case, so the check sees the document as it was
        // written.
        if (c.check) c.check(settings::Prefs::load().input);
        ++n;
    }
}

// The folder name is taken by an ordinary file, so creating the settings document under it must
// fail. The operation is still accepted, and the error comes back as its outcome.
TEST_F(Routing, InputWriteFailureIsReported) {
    // A file where the settings folder belongs: the document cannot be written.
    std::ofstream(root() / "config" / "vyrn") << "in the way";
    ASSERT_TRUE(
        is_pending(start("settings.input-operation", R"({"SetTapToClick":{"enabled":false}})")));
    auto outcome = poll();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->kind, Kind::Failed);
    // Searching backwards from position 0 can match only at the very start, so this is a test for
    // a prefix. What follows the prefix is the error's own text, which is not fixed here.
    EXPECT_EQ(outcome->message.rfind("could not persist input preferences: ", 0), 0u)
        << outcome->message;
}

// Follows a keyboard source change from the request to the stored document; the rules for each
// kind of list change are tested separately on the plain function below.
TEST_F(Routing, KeyboardSourceOperationsThroughTheRoot) {
    const auto catalog = settings::load_keyboard_layout_catalog();
    auto label_of = [&](std::string_view id) {
        for (const auto& [entry, label] : catalog)
            if (entry == id) return label;
        return std::string("?");
    };
    // One source to begin with, so that the first Add has room and "de" is not yet in the list.
    write_settings(R"({"version":1,"input":{"keyboard_layouts":["us"],"keyboard_layout":"us"}})");
    // The first raw string ends with the opening quote of the label and the second begins with its
    // closing quote, so the catalogue label ends up as a JSON string between them.
    const std::string add = R"({"Add":{"label":")" + label_of("de") + R"("}})";
    ASSERT_TRUE(is_pending(start("settings.keyboard-source-operation", add, 1)));
    EXPECT_EQ(app().selected(), Section::MouseKeyboard);
    EXPECT_EQ(poll(1), OperationOutcome::completed("keyboard input source added"));
    EXPECT_EQ(settings::Prefs::load().input.keyboard_layouts,
              (std::vector<std::string>{"us", "de"}));
    EXPECT_EQ(settings::Prefs::load().input.keyboard_layout, "de") << "the added source is active";

    // The same request a second time decodes and is accepted, but fails when it is applied,
    // because the first one has already put the source in the list.
    ASSERT_TRUE(is_pending(start("settings.keyboard-source-operation", add, 2)));
    EXPECT_EQ(poll(2), OperationOutcome::failed("device_local_operation_failed",
                                                "keyboard input source is already active"));

    // The index counts from zero. In the list us, de the entry at 1 is "de", and moving it up
    // swaps it with "us".
    ASSERT_TRUE(
        is_pending(start("settings.keyboard-source-operation", R"({"MoveUp":{"index":1}})", 3)));
    EXPECT_EQ(poll(3), OperationOutcome::completed("keyboard input source moved up"));
    EXPECT_EQ(settings::Prefs::load().input.keyboard_layouts,
              (std::vector<std::string>{"de", "us"}));
}

// Tests the list rules on a plain InputPrefs with a small fixed catalogue, so it needs neither the
// device fixture nor a settings file.
TEST(KeyboardSources, ListChanges) {
    using K = settings::sections::mouse_keyboard::KeyboardSourceOperation;
    // Five entries, one more than the four sources allowed. "Italian" can thus be a known layout
    // that is not yet in the full list, and only the limit can refuse it.
    const std::vector<settings::LayoutEntry> catalog = {{"us", "English (US)"},
                                                        {"de", "German"},
                                                        {"fr", "French"},
                                                        {"es", "Spanish"},
                                                        {"it", "Italian"}};
    auto input_with = [](std::vector<std::string> list, std::string active) {
        settings::InputPrefs in;
        in.keyboard_layouts = std::move(list);
        in.keyboard_layout = std::move(active);
        return in;
    };
    struct Case {
        const char* name;
        settings::InputPrefs before;
        K op;
        // The value is the success message and the error is the failure message, so a single
        // comparison checks both the kind of result and its text.
        std::expected<std::string, std::string> result;
        // The list and active source expected afterwards. For a failing row they repeat the
        // starting state, since a refused change must leave the preferences alone.
        std::vector<std::string> list;
        std::string active;
    };
    using Err = std::unexpected<std::string>;
    // Removing the active source hands the role to a neighbour. From us, de, fr, removing "de" at
    // 1 makes "fr" active, which moves into its place; removing "fr" at 2 leaves nothing there, so
    // the new last entry "de" is used. The rows with UINT64_MAX matter because adding 1 to it
    // wraps to 0, so a bound check written as index + 1 < size would let it through.
    const std::vector<Case> cases = {
        {"add to four",
         input_with({"us", "de", "fr", "es"}, "us"),
         K::Add{"Italian"},
         Err("the maximum number of keyboard input sources is already active"),
         {"us", "de", "fr", "es"},
         "us"},
        {"add makes it active and last",
         input_with({"us", "de"}, "us"),
         K::Add{"French"},
         "keyboard input source added",
         {"us", "de", "fr"},
         "fr"},
        {"add already active",
         input_with({"us", "de"}, "us"),
         K::Add{"German"},
         Err("keyboard input source is already active"),
         {"us", "de"},
         "us"},
        {"add unknown",
         input_with({"us"}, "us"),
         K::Add{"Elvish"},
         Err("keyboard input source is no longer installed"),
         {"us"},
         "us"},
        {"remove active last",
         input_with({"us", "de", "fr"}, "fr"),
         K::Remove{2},
         "keyboard input source removed",
         {"us", "de"},
         "de"},
        {"remove active middle",
         input_with({"us", "de", "fr"}, "de"),
         K::Remove{1},
         "keyboard input source removed",
         {"us", "fr"},
         "fr"},
        {"remove inactive",
         input_with({"us", "de"}, "us"),
         K::Remove{1},
         "keyboard input source removed",
         {"us"},
         "us"},
        {"remove only",
         input_with({"us"}, "us"),
         K::Remove{0},
         Err("keyboard input source can no longer be removed"),
         {"us"},
         "us"},
        {"remove past end",
         input_with({"us", "de"}, "us"),
         K::Remove{2},
         Err("keyboard input source can no longer be removed"),
         {"us", "de"},
         "us"},
        {"move first up",
         input_with({"us", "de"}, "us"),
         K::MoveUp{0},
         Err("keyboard input source can no longer move up"),
         {"us", "de"},
         "us"},
        {"move last down",
         input_with({"us", "de"}, "us"),
         K::MoveDown{1},
         Err("keyboard input source can no longer move down"),
         {"us", "de"},
         "us"},
        {"move huge index down",
         input_with({"us", "de"}, "us"),
         K::MoveDown{UINT64_MAX},
         Err("keyboard input source can no longer move down"),
         {"us", "de"},
         "us"},
        {"move huge index up",
         input_with({"us", "de"}, "us"),
         K::MoveUp{UINT64_MAX},
         Err("keyboard input source can no longer move up"),
         {"us", "de"},
         "us"},
        {"remove huge index",
         input_with({"us", "de"}, "us"),
         K::Remove{UINT64_MAX},
         Err("keyboard input source can no longer be removed"),
         {"us", "de"},
         "us"},
        {"move down",
         input_with({"us", "de"}, "us"),
         K::MoveDown{0},
         "keyboard input source moved down",
         {"de", "us"},
         "us"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The function changes its argument in place, so each row works on a copy of its starting
        // state.
        auto in = c.before;
        EXPECT_EQ(settings::sections::mouse_keyboard::change_keyboard_sources(in, c.op, catalog),
                  c.result);
        // Checked after failures too, which shows that an error is found before the list is
        // touched.
        EXPECT_EQ(in.keyboard_layouts, c.list);
        EXPECT_EQ(in.keyboard_layout, c.active);
    }
}

// These operations change the device's clock or the stored locale. They are collected with the
// waiting helper because the outcome may come from a worker and need not be there at the first
// poll.
TEST_F(Routing, TimeDateOperationsChangeTheDeviceAndTheLocale) {
    app().select_section(Section::Sound);
    ASSERT_TRUE(is_pending(
        start("settings.time-date-operation", R"({"SetAutomaticTime":{"enabled":false}})", 1)));
    // The section changes as part of the start, without waiting for the clock change to finish.
    EXPECT_EQ(app().selected(), Section::TimeDate);
    EXPECT_EQ(outcome(1), OperationOutcome::completed("automatic time updated"));
    // Read back through the device interface, so the test sees the changed setting and not just
    // the success message.
    EXPECT_EQ(sysbridge::time::get_ntp(), false);

    ASSERT_TRUE(is_pending(
        start("settings.time-date-operation", R"({"SetTimezone":{"timezone":"Asia/Tokyo"}})", 2)));
    EXPECT_EQ(outcome(2), OperationOutcome::completed("time zone updated"));
    EXPECT_EQ(sysbridge::time::get_time_sync_status().timezone, "Asia/Tokyo");

    // An unknown zone is a well-formed request, so it is accepted and fails later; the zone set
    // before it must stay.
    ASSERT_TRUE(is_pending(start("settings.time-date-operation",
                                 R"({"SetTimezone":{"timezone":"Mars/Olympus_Mons"}})", 3)));
    EXPECT_EQ(outcome(3), OperationOutcome::failed("device_local_operation_failed",
                                                   "time zone is not available on this device"));
    EXPECT_EQ(sysbridge::time::get_time_sync_status().timezone, "Asia/Tokyo");

    // The region formats the window holds (a currency was set from outside) take the hour
    // cycle too, and a later region change keeps it.
    crdt::Document doc;
    // The context holds a plain pointer to the local document, so the document has to outlive each
    // sync that uses it.
    vyrn_ui::SyncContext ctx;
    ctx.document = &doc;
    ASSERT_TRUE(settings::apply_settings_action(
        settings::SetSetting{"region.currency", std::string("EUR")}, doc));
    // The currency so far exists only in the document. The sync brings it into the region settings
    // that the window holds, which the hour cycle operation below must not lose.
    app().sync(ctx);
    ASSERT_TRUE(
        is_pending(start("settings.time-date-operation", R"({"SetHourCycle":{"h24":false}})", 4)));
    EXPECT_EQ(outcome(4), OperationOutcome::completed("clock format updated"));
    EXPECT_EQ(settings::load_locale().time_format, settings::TimeFormat::H12);
    // The lookup hands back a shared pointer to a base type. The cast gives null if the entry is
    // missing or of another type, and the assertion after it stops the test before it is used.
    auto region = std::dynamic_pointer_cast<settings::sections::region_formats::RegionSettings>(
        app().section_settings().find(Section::RegionFormats));
    ASSERT_TRUE(region);
    // The record in memory must change along with the stored locale. Otherwise the next region
    // change would save the old record and put the previous time format back.
    EXPECT_EQ(region->record().time_format, settings::TimeFormat::H12);
    // A second change from outside, which makes the region settings save again. The final checks
    // then need all three values together: the hour cycle from the operation, and the currency and
    // measurement from the document.
    ASSERT_TRUE(settings::apply_settings_action(
        settings::SetSetting{"region.measurement", std::string("Imperial (°F, mi, lb)")}, doc));
    app().sync(ctx);
    const settings::Locale stored = settings::load_locale();
    EXPECT_EQ(stored.time_format, settings::TimeFormat::H12);
    EXPECT_EQ(stored.currency, settings::CurrencyCode::EUR);
    EXPECT_EQ(stored.measurement, settings::MeasurementSystem::Imperial);
}

TEST_F(Routing, TimeDateFailuresOfTheClockServiceAreReported) {
    // Sets a failure text for each of the two clock calls in the simulated device. The outcome is
    // expected to join a fixed opening with that text, so the user sees the service's own reason.
    edit_device([](device::Json& d) {
        d["faults"]["time.set_ntp"] = "clock service is not running";
        d["faults"]["time.set_timezone"] = "permission denied";
    });
    ASSERT_TRUE(is_pending(
        start("settings.time-date-operation", R"({"SetAutomaticTime":{"enabled":true}})", 1)));
    EXPECT_EQ(outcome(1), OperationOutcome::failed(
                              "device_local_operation_failed",
                              "automatic time could not be changed: clock service is not running"));
    // Accepted right after the first failure was collected, so a failed operation gives up the
    // lock just as a successful one does.
    ASSERT_TRUE(is_pending(
        start("settings.time-date-operation", R"({"SetTimezone":{"timezone":"Asia/Tokyo"}})", 2)));
    EXPECT_EQ(outcome(2),
              OperationOutcome::failed("device_local_operation_failed",
                                       "time zone could not be changed: permission denied"));
}

// The live checks that need the device's outputs, graph, queues and devices, each rule with a
// case it lets through and one it stops.
TEST_F(Routing, LiveChecksAgainstTheSimulatedDevice) {
    using namespace settings;
    using D = sections::displays::DisplayOperation;
    using A = sections::sound::AudioOperation;
    using P = sections::printers::PrinterOperation;
    using B = sections::bluetooth::BluetoothOperation;
    // Each check is kept as a function and run inside the loop, so that a failure is reported
    // under the name of its row.
    struct Case {
        const char* name;
        std::function<OperationCheck()> check;
        // An empty text marks a row that must be accepted; any other text must match the refusal
        // exactly.
        std::string refusal;  // empty: accepted
    };
    const std::string headphones = "/org/bluez/hci0/dev_38_18_4C_AA_10_01";  // paired, connected
    const std::string speaker = "/org/bluez/hci0/dev_A0_B1_C2_D3_40_04";     // not paired
    // One byte more than the 160 that the position row shows to be accepted, so the two rows
    // together mark the limit.
    const std::string long_label(161, 'x');
    const std::vector<Case> cases = {
        {"mode offered",
         [] {
             return validate_operation(D(D::SetMode{"HDMI-A-1", {2560, 1440, 59951}}));
         },
         ""},
        {"mode label offered",
         [] {
             // The label is produced by the mode type itself, so the row does not depend on how a
             // mode is written out.
             return validate_operation(D(D::SetModeLabel{
                 "HDMI-A-1", prefbase::hardware::OutputMode{1920, 1080, 50000}.label()}));
         },
         ""},
        {"mode not offered",
         [] {
             return validate_operation(D(D::SetMode{"eDP-1", {3840, 2160, 60000}}));
         },
         "display mode is no longer supported by that output"},
        {"profile label as offered",
         [] {
             // The same label is refused for eDP-1 further down: profiles are looked up per
             // output, not in one common list.
             return validate_operation(
                 D(D::SetColorProfileLabel{"HDMI-A-1", "DCI-P3 · dell-dcip3"}));
         },
         ""},
        {"system default profile",
         [] {
             return validate_operation(D(D::SetColorProfileLabel{"eDP-1", "System default"}));
         },
         ""},
        {"profile of another output",
         [] {
             return validate_operation(D(D::SetColorProfileLabel{"eDP-1", "DCI-P3 · dell-dcip3"}));
         },
         "colour profile is no longer available for that output"},
        {"profile id absent",
         [] {
             // No id at all is accepted, so there is nothing to look up among the output's
             // profiles.
             return validate_operation(D(D::SetColorProfile{"eDP-1", std::nullopt}));
         },
         ""},
        {"profile id of another output",
         [] {
             return validate_operation(D(D::SetColorProfile{"eDP-1", std::string("dell-srgb")}));
         },
         "colour profile is no longer available for that output"},
        {"vrr unsupported",
         [] {
             // Refused even though it asks for the feature to be off: on an output without
             // variable refresh rate, neither setting is accepted.
             return validate_operation(D(D::SetVrr{"HDMI-A-1", false}));
         },
         "variable refresh rate is not available for that output"},
        {"position 160 bytes",
         [] {
             return validate_operation(D(D::SetPosition{"eDP-1", std::string(160, 'x')}));
         },
         ""},
        {"mirror too long",
         [&] {
             return validate_operation(D(D::SetMirror{"eDP-1", long_label}));
         },
         "display mirror label is too long"},
        {"orientation",
         [] {
             return validate_operation(D(D::SetTransformLabel{"eDP-1", "Sideways"}));
         },
         "unsupported display orientation"},
        {"enable on a gone output",
         [] {
             return validate_operation(D(D::SetEnabled{"DP-7", true}));
         },
         "display output is no longer available"},
        {"brightness not finite",
         [] { return validate_operation(D(D::SetBrightness{std::nan("")})); },
         "display brightness must be between 0 and 1"},
        {"warmth",
         [] { return validate_operation(D(D::SetNightLightTemperature{"Warm · 3700 K"})); }, ""},
        {"scale", [] { return validate_operation(D(D::SetScale{"110%"})); },
         "unsupported display scale"},
        {"route playback to a source",
         [] {
             // Stream 80 is a playback stream that may be routed elsewhere, so the refusal here is
             // about device 60, which is not an output.
             return validate_operation(A(A::RoutePlayback{80, 60}));
         },
         "audio output device is no longer available"},
        {"route recording stream as playback",
         [] {
             // Here it is the stream that does not fit. Stream 82 is accepted for recording in the
             // next row, so it exists but is of the other kind.
             return validate_operation(A(A::RoutePlayback{82, 52}));
         },
         "playback stream is no longer available"},
        {"route recording",
         [] {
             return validate_operation(A(A::RouteRecording{82, 61}));
         },
         ""},
        {"route stream back to default",
         [] {
             // No device given means going back to the default, so there is no target to be
             // checked; only the stream has to exist.
             return validate_operation(A(A::RouteStream{81, true, std::nullopt}));
         },
         ""},
        {"select input", [] { return validate_operation(A(A::SelectInput{52})); },
         "audio input device is no longer available"},
        {"card gone",
         [] {
             return validate_operation(A(A::SetDeviceProfile{49, 0}));
         },
         "audio hardware is no longer available"},
        {"stream volume range first",
         [] {
             // Both parts are wrong: stream 99 does not exist and 2.0 is out of range. The text
             // shows that the range is checked before the stream is looked up; with 0.5 the same
             // stream is reported as no longer available.
             return validate_operation(A(A::SetStreamVolume{99, 2.0}));
         },
         "stream volume must be between 0 and 1"},
        {"disable a printing queue",
         [] {
             return validate_operation(P(P::SetEnabled{"Office_LaserJet", false}));
         },
         ""},
        {"disable a paused queue",
         [] {
             // A queue can be enabled only while it is paused and disabled only while it is not.
             // Asking for the state it already has means that the caller saw an outdated one,
             // hence the request to refresh.
             return validate_operation(P(P::SetEnabled{"Home_Inkjet", false}));
         },
         "printer queue state changed; refresh and try again"},
        {"remove a gone queue", [] { return validate_operation(P(P::Remove{"Basement"})); },
         "printer queue is no longer available"},
        {"retry a job", [] { return validate_operation(P(P::RetryJob{"Home_Inkjet-7"})); }, ""},
        {"disconnect connected", [&] { return validate_operation(B(B::Disconnect{headphones})); },
         ""},
        {"connect connected", [&] { return validate_operation(B(B::Connect{headphones})); },
         "Bluetooth device state changed; refresh and try again"},
        {"pair unpaired", [&] { return validate_operation(B(B::Pair{speaker})); }, ""},
        {"forget unpaired", [&] { return validate_operation(B(B::Forget{speaker})); },
         "Bluetooth device state changed; refresh and try again"},
        {"suspend label",
         [] {
             // The profile "saver" passes and the label is what fails; the earlier refusal with
             // "turbo" covers the other half of this check.
             return validate_operation(sections::power::PowerOperation(
                 sections::power::PowerOperation::SetSuspendTimeout{"saver", "2 hours"}));
         },
         "unsupported suspend timeout"},
        {"critical action",
         [] {
             return validate_operation(sections::power::PowerOperation(
                 sections::power::PowerOperation::SetCriticalAction{"Hibernate"}));
         },
         "unsupported power action"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = c.check();
        // The error may be read only when there is no value. That holds here as well, because the
        // text streamed after EXPECT_TRUE is evaluated only if the check fails, and then r does
        // hold an error.
        if (c.refusal.empty())
            EXPECT_TRUE(r.has_value()) << r.error();
        else
            EXPECT_EQ(r.has_value() ? "<accepted>" : r.error(), c.refusal);
    }

    // Without published output data every output check fails the same way.
    EXPECT_EQ(settings::sections::displays::find_live_output(std::nullopt, "eDP-1").error(),
              "live display capabilities are unavailable");
}

// The interval includes both ends, and an accepted value is returned unchanged.
TEST(UnitInterval, Bounds) {
    for (double ok : {0.0, 0.5, 1.0}) EXPECT_EQ(settings::check_unit_interval(ok), ok);
    // NaN needs its own case: it compares false with every number, so a check that only asked
    // whether the value is below 0 or above 1 would let it through.
    for (double bad : {-0.01, 1.0001, std::nan(""), double(INFINITY)})
        EXPECT_EQ(settings::check_unit_interval(bad).error(),
                  "input value must be between 0.0 and 1.0");
}

}  // namespace
