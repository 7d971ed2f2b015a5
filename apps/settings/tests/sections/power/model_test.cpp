// The Power section's tables and model, driven with a control document alone over a platform
// of fakes: the label look-ups, the profile messages at construction, the first control values,
// the readings of the charge-cap control, the gate by operation key, failed saves and calls, and
// platform calls that answer late.

#include "sections/power/model.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "backends/backends.hpp"
#include "call_gate.h"
#include "sections/power/choices.h"
#include "settings/control_document.h"
#include "vyrn_ui/widget/control.h"

namespace {

using namespace settings;
using namespace settings::sections::power;
// Named apart: a file batched with this one may bring another section's control names.
namespace power_control = settings::sections::power::control;
using settings::PowerAction;
using sysbridge::battery::ChargeCapability;
using sysbridge::power::PowerProfile;
namespace doc_write = vyrn_ui::widget::control_doc;
using P = sections::power::PowerOperation;

// ---- The tables -----------------------------------------------------------------------------

TEST(PowerChoices, LabelsOfStoredValuesAndTheirFallbacks) {
    using namespace settings::sections::power;
    struct Case {
        std::string got, want;
    };
    // Each timeout list has its own fallback for minutes it does not offer: "10 minutes" for
    // blank, "5 minutes" for lock, "15 minutes" for suspend. One stored number can therefore read
    // differently by control: 1 is "1 minute" for blank but "15 minutes" for suspend.
    const Case cases[] = {
        {blank_timeout_label(45), "10 minutes"},  // 45 is offered only for suspend
        {lock_timeout_label(45), "5 minutes"},
        {suspend_timeout_label(1), "15 minutes"},  // 1 is offered only for blank and lock
        {blank_timeout_label(1), "1 minute"},
        {lock_timeout_label(0), "Never"},
        {suspend_timeout_label(60), "1 hour"},
        {suspend_timeout_label(0), "Never"},
        {profile_label(PowerProfile::PowerSaver), "Power Saver"},
        {profile_label(PowerProfile::Performance), "Performance"},
        {power_action_label(PowerAction::Lock), "Lock screen"},
        {power_action_label(PowerAction::Ignore), "Do nothing"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// The look-ups from text match the whole label, case included, and give nullopt where the look-ups
// from values would fall back. "Never" reads as 0, a real setting, so a caller has to test for
// nullopt and not for zero.
TEST(PowerChoices, LabelsReadBackExactlyOrNotAtAll) {
    using namespace settings::sections::power;
    // "1 minute" belongs to the idle list and "45 minutes" to the suspend list, so both parsers
    // are tried with a label that is valid only for the other.
    EXPECT_EQ(suspend_minutes_from_label("1 minute"), std::nullopt);
    EXPECT_EQ(suspend_minutes_from_label("Never"), 0u);
    EXPECT_EQ(suspend_minutes_from_label("45 minutes"), 45u);
    EXPECT_EQ(idle_minutes_from_label("45 minutes"), std::nullopt);
    EXPECT_EQ(idle_minutes_from_label("1 minute"), 1u);
    EXPECT_EQ(power_action_from_label("lock screen"), std::nullopt);
    EXPECT_EQ(power_action_from_label("Lock screen"), PowerAction::Lock);
    EXPECT_EQ(profile_from_label("performance"), std::nullopt);
    EXPECT_EQ(profile_from_label("Power Saver"), PowerProfile::PowerSaver);
    EXPECT_EQ(action_choice_labels(),
              (std::vector<std::string>{"Suspend", "Lock screen", "Do nothing"}));
    // Every label offered reads back to the minutes it stands for.
    for (const auto& row : kSuspendTimeouts)
        EXPECT_EQ(suspend_timeout_label(row.minutes), row.label);
    // A row the look-up missed would come back as the fallback "10 minutes" and fail here, unless
    // it is the fallback's own row.
    for (const auto& row : kIdleTimeouts) EXPECT_EQ(blank_timeout_label(row.minutes), row.label);
}

TEST(PowerChoices, ChargeTextsOfTheControl) {
    struct Case {
        const char* text;
        std::optional<std::uint32_t> percent;
    };
    // The percent sign is required, one leading plus is allowed, and everything between must be
    // digits. 99999999999 does not fit in 32 bits and has to give nullopt, not a wrapped number.
    // Whether the device supports the limit is not decided here but in the model.
    const Case cases[] = {{"80%", 80},
                          {"+80%", 80},
                          {"80", std::nullopt},
                          {"abc%", std::nullopt},
                          {"%", std::nullopt},
                          {"+%", std::nullopt},
                          {"-80%", std::nullopt},
                          {"8 0%", std::nullopt},
                          {"99999999999%", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(charge_percent_from_text(c.text), c.percent) << c.text;
}

// ---- A platform of fakes ----------------------------------------------------------------------

using test_gate::Gate;

// The callbacks made by platform() capture `this`, so a Fake has to outlive every use of them. The
// tests declare it before the model, which is then destroyed first.
struct Fake {
    PowerReadings readings;
    // Guards `calls` alone, which the callbacks fill and the test drains, possibly on different
    // threads. The other fields have no lock, so a test may change them only while no callback is
    // using them.
    std::mutex mutex;
    std::vector<std::string> calls;
    // A set error makes the matching callback fail with that text. The call is noted before the
    // error is looked at, so an entry in `calls` means the model asked, not that it succeeded.
    std::optional<std::string> profile_error, cap_error, save_error;
    std::shared_ptr<Gate> gate;  // set: the profile call and the reading wait on it
    // Chooses which side waits once a gate is set: false holds set_profile, true holds read. The
    // two are not held together.
    bool gate_reading = false;
    // Plays the settings store: load_prefs copies it out and a successful save_prefs changes it in
    // place, so a test can compare it with what the model believes.
    PowerPrefs stored;

    Fake() {
        readings.profile = PowerProfile::Balanced;
        readings.profiles = std::vector<PowerProfile>{
            PowerProfile::PowerSaver, PowerProfile::Balanced, PowerProfile::Performance};
        readings.battery.present = true;
        readings.battery.percent = 78;
        // The capability has three states in these tests: a value, an empty optional for a device
        // without the control, and an error for data that cannot be read. Here the cap stands at
        // 100 out of 60, 80 and 100.
        readings.capability = std::optional<ChargeCapability>(ChargeCapability{{60, 80, 100}, 100});
    }

    // The wait decides which path a test takes. With 2 s an ungated fake call is over within the
    // sync that started it, so results can be checked at once; with 1 ms and a held gate the sync
    // returns while the call is still out.
    PowerPlatform platform(std::chrono::milliseconds call_wait = std::chrono::milliseconds(2000)) {
        PowerPlatform p;
        p.read = [this] {
            if (gate_reading && gate) gate->wait();
            return readings;
        };
        p.set_profile = [this](PowerProfile profile) -> PowerPlatform::Status {
            // Noted ahead of the gate, so a call that is still held already shows in the log.
            note("profile " + std::string(sysbridge::power::profile_id(profile)));
            if (gate && !gate_reading) gate->wait();
            if (profile_error) return std::unexpected(*profile_error);
            return {};
        };
        p.set_charge_limit =
            [this](std::uint32_t n) -> std::expected<ChargeCapability, std::string> {
            note("cap " + std::to_string(n));
            if (cap_error) return std::unexpected(*cap_error);
            // Answers with whatever number it was given, listed or not. A limit such as 70 must
            // therefore be stopped by the model before it gets here.
            return ChargeCapability{{60, 80, 100}, n};
        };
        p.load_prefs = [this] { return stored; };
        p.save_prefs =
            [this](const std::function<void(PowerPrefs&)>& change) -> PowerPlatform::Status {
            note("save");
            // The error is returned before `change` runs, so a failed save leaves `stored`
            // untouched. The model passes a change and not a whole PowerPrefs, which is what lets
            // a save touch one field and leave the rest.
            if (save_error) return std::unexpected(*save_error);
            change(stored);
            return {};
        };
        p.call_wait = call_wait;
        // Long enough for an ungated reading to arrive during construction. The test of a late
        // reading cuts it to 1 ms.
        p.probe_wait = std::chrono::milliseconds(2000);
        return p;
    }
    void note(std::string s) {
        std::lock_guard l(mutex);
        calls.push_back(std::move(s));
    }
    std::vector<std::string> take() {
        std::lock_guard l(mutex);
        // Empties the log as it returns it, so a check covers just the calls made since the last
        // take().
        return std::exchange(calls, {});
    }
};

std::string text_at(const crdt::Document& doc, std::string_view key) {
    return doc_text(doc, crdt::ROOT, key).value_or("<none>");
}

std::string key_of(const sections::power::PowerOperation& op) {
    // The expected outcomes below are built with this same key, so a comparison also fails when
    // the model answers with the right text under another operation's key.
    return operation_status_key("settings.power-operation", op);
}

// A model handed the shell's cells, as the pane factory hands them.
struct Shell {
    // The tests declare the Shell ahead of the model, so both cells still exist when the model is
    // destroyed.
    OperationStatusCell status{DeviceLocalStatus{DeviceLocalStatus::Idle{}}};
    PaneInboxCell inbox{std::nullopt};
    void attach(PowerModel& m) {
        m.attach_inbox(inbox);
        m.attach_status(status);
    }
    // What the shell does when it routes `op`.
    void hand_over(const sections::power::PowerOperation& op) {
        // Running is published before the operation. The model reports only under the running key,
        // so when it finds the operation in the inbox that key must already be there.
        status.publish(DeviceLocalStatus{DeviceLocalStatus::Running{key_of(op)}});
        inbox.publish(PaneOperation{op});
    }
    DeviceLocalStatus outcome() const { return status.get(); }
};

DeviceLocalStatus succeeded(const sections::power::PowerOperation& op, std::string text) {
    return DeviceLocalStatus{DeviceLocalStatus::Succeeded{key_of(op), std::move(text)}};
}
DeviceLocalStatus failed(const sections::power::PowerOperation& op, std::string text) {
    return DeviceLocalStatus{DeviceLocalStatus::Failed{key_of(op), std::move(text)}};
}

// ---- Construction -----------------------------------------------------------------------------

TEST(PowerModel, ProfileMessagesAtConstruction) {
    using Profiles = std::vector<PowerProfile>;
    using PR = std::expected<PowerProfile, std::string>;
    using LR = std::expected<Profiles, std::string>;
    struct Case {
        const char* name;
        PR current;
        LR offered;
        PowerProfile active;
        Profiles listed;
        std::optional<std::string> message;
    };
    // std::unexpected converts to either expected type, so one helper fills both the current and
    // the offered column.
    const auto err = [](const char* s) { return std::unexpected(std::string(s)); };
    // When the current profile cannot be read, the first one offered stands in, or Balanced if
    // none is offered. When the offer cannot be read, the list holds just the current profile. A
    // current profile missing from the offer is appended: two offered plus Performance gives
    // three, with no message. If both fail, the message joins the two errors, "A; capabilities:
    // B".
    const Case cases[] = {
        {"both answer", PowerProfile::Balanced,
         Profiles{PowerProfile::Balanced, PowerProfile::Performance}, PowerProfile::Balanced,
         Profiles{PowerProfile::Balanced, PowerProfile::Performance}, std::nullopt},
        {"current fails, nothing offered", err("A"), Profiles{}, PowerProfile::Balanced, Profiles{},
         "Power-profile service is unavailable: A"},
        {"current fails, two offered", err("A"),
         Profiles{PowerProfile::Performance, PowerProfile::Balanced}, PowerProfile::Performance,
         Profiles{PowerProfile::Performance, PowerProfile::Balanced},
         "Power-profile service is unavailable: A"},
        {"offered fails", PowerProfile::Balanced, err("E"), PowerProfile::Balanced,
         Profiles{PowerProfile::Balanced}, "Power-profile service is unavailable: capabilities: E"},
        {"both fail", err("A"), err("B"), PowerProfile::Balanced, Profiles{},
         "Power-profile service is unavailable: A; capabilities: B"},
        {"current not offered", PowerProfile::Performance,
         Profiles{PowerProfile::PowerSaver, PowerProfile::Balanced}, PowerProfile::Performance,
         Profiles{PowerProfile::PowerSaver, PowerProfile::Balanced, PowerProfile::Performance},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fake fake;
        fake.readings.profile = c.current;
        fake.readings.profiles = c.offered;
        // No sync follows: the constructor itself waits for the reading, so the getters must be
        // right as soon as it returns.
        PowerModel m(fake.platform());
        EXPECT_EQ(m.active_profile(), c.active);
        EXPECT_EQ(m.profiles(), c.listed);
        EXPECT_EQ(m.profile_message(), c.message);
    }
}

TEST(PowerModel, AnUnreadableCapabilityCountsAsNone) {
    Fake fake;
    fake.readings.capability =
        std::unexpected(std::string("battery charge-cap data is unreadable"));
    PowerModel m(fake.platform());
    // An error and an empty optional end the same way, with no capability, and the error text does
    // not reach the charge line.
    EXPECT_FALSE(m.capability());
    EXPECT_EQ(m.charge_message(), std::nullopt);
}

// ---- The first sync ---------------------------------------------------------------------------

TEST(PowerModel, TheFirstSyncWritesEveryControl) {
    for (bool with_cap : {true, false}) {
        SCOPED_TRACE(with_cap ? "with a charge cap" : "without one");
        Fake fake;
        // These four values differ from the defaults, so a control seeded from a default instead
        // of the stored setting would show the wrong text.
        fake.stored.blank_minutes = 1;
        fake.stored.saver_suspend_minutes = 60;
        fake.stored.lid_close_action = PowerAction::Ignore;
        fake.stored.auto_suspend = false;
        if (!with_cap) fake.readings.capability = std::optional<ChargeCapability>();
        PowerModel m(fake.platform());
        crdt::Document doc;
        m.sync(doc);
        EXPECT_EQ(text_at(doc, power_control::kProfile), "Balanced");
        // The one control here held as a bool, so it is read with doc_bool and not text_at.
        EXPECT_EQ(doc_bool(doc, crdt::ROOT, power_control::kAutoSuspend), false);
        EXPECT_EQ(text_at(doc, power_control::kSuspend), "15 minutes");
        EXPECT_EQ(text_at(doc, power_control::kBlank), "1 minute");
        EXPECT_EQ(text_at(doc, power_control::kLock), "5 minutes");
        EXPECT_EQ(text_at(doc, power_control::kSaverSuspend), "1 hour");
        EXPECT_EQ(text_at(doc, power_control::kBalancedSuspend), "15 minutes");
        EXPECT_EQ(text_at(doc, power_control::kPerformanceSuspend), "30 minutes");
        EXPECT_EQ(text_at(doc, power_control::kLid), "Do nothing");
        EXPECT_EQ(text_at(doc, power_control::kPowerKey), "Suspend");
        EXPECT_EQ(text_at(doc, power_control::kCritical), "Suspend");
        EXPECT_EQ(text_at(doc, power_control::kChargeLimit), with_cap ? "100%" : "<none>");
        // The sync writes these controls itself and must not take its own writes for a person's
        // changes. Otherwise opening the pane would save settings and call the service.
        EXPECT_TRUE(fake.take().empty()) << "seeding changes nothing";
    }
}

TEST(PowerModel, AStoredValueNoLabelStandsForIsKeptUntilAnotherIsPicked) {
    Fake fake;
    fake.stored.blank_minutes = 45;  // hand-edited
    PowerModel m(fake.platform());
    crdt::Document doc;
    m.sync(doc);
    EXPECT_EQ(text_at(doc, power_control::kBlank), "10 minutes");
    // The control now reads "10 minutes" while 45 is stored. A sync that simply compared the two
    // would take that for a pick and save 10, so this second pass checks that an untouched control
    // counts as no change.
    m.sync(doc);
    EXPECT_EQ(m.prefs().blank_minutes, 45u);
    EXPECT_TRUE(fake.take().empty());
    // A real pick ends the mismatch: 30 replaces 45 both in the applied settings and in the store.
    doc_write::write_string(doc, power_control::kBlank, "30 minutes");
    m.sync(doc);
    EXPECT_EQ(m.prefs().blank_minutes, 30u);
    EXPECT_EQ(fake.stored.blank_minutes, 30u);
}

// ---- Control changes --------------------------------------------------------------------------

TEST(PowerModel, UnusableControlValuesAreIgnoredAndPutBack) {
    Fake fake;
    PowerModel m(fake.platform());
    crdt::Document doc;
    // Seeds the controls, so that the writes below count as changes from a known value.
    m.sync(doc);
    struct Case {
        std::string_view control;
        const char* text;
        const char* shown_after;
    };
    // The rows fail for different reasons. "80" has no percent sign; "70%" parses but is not among
    // 60, 80 and 100; "45 minutes" is a suspend label given to blank, and "1 minute" an idle label
    // given to suspend; "lock screen" differs from its label in case alone.
    const Case cases[] = {
        {power_control::kChargeLimit, "80", "100%"},
        {power_control::kChargeLimit, "abc%", "100%"},
        {power_control::kChargeLimit, "70%", "100%"},  // not a supported limit
        {power_control::kProfile, "Turbo", "Balanced"},
        {power_control::kBlank, "45 minutes", "10 minutes"},
        {power_control::kLid, "lock screen", "Suspend"},
        {power_control::kSuspend, "1 minute", "15 minutes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        doc_write::write_string(doc, c.control, c.text);
        m.sync(doc);
        // One sync must both reject the text and restore the previous label, so the pane does not
        // go on showing a value that is not in force.
        EXPECT_EQ(text_at(doc, c.control), c.shown_after);
    }
    // Checked after all the rows: bad text must be stopped before a save or a platform call, not
    // fail inside one.
    EXPECT_TRUE(fake.take().empty());
}

TEST(PowerModel, APersonsChangesApplyWithoutAnOperation) {
    Fake fake;
    Shell shell;
    PowerModel m(fake.platform());
    shell.attach(m);
    crdt::Document doc;
    m.sync(doc);
    // Four controls change before a single sync, which has to pick them all up in one pass.
    doc_write::write_string(doc, power_control::kChargeLimit, "+80%");
    doc_write::write_string(doc, power_control::kProfile, "Performance");
    doc_write::write_string(doc, power_control::kPerformanceSuspend, "1 hour");
    doc_write::write_string(doc, power_control::kCritical, "Lock screen");
    m.sync(doc);
    // The cap was written before the profile, yet the profile call comes first: the sync follows
    // its own order, not the order of the writes. The two preferences make two separate saves.
    EXPECT_EQ(fake.take(),
              (std::vector<std::string>{"profile performance", "cap 80", "save", "save"}));
    EXPECT_EQ(m.active_profile(), PowerProfile::Performance);
    EXPECT_EQ(m.capability()->current_limit, 80u);
    // The limit is kept in both the capability and the battery reading, and a confirmed cap must
    // move the two together.
    EXPECT_EQ(m.battery().charge_limit, 80u);
    EXPECT_EQ(fake.stored.performance_suspend_minutes, 60u);
    EXPECT_EQ(fake.stored.critical_action, PowerAction::Lock);
    EXPECT_EQ(m.profile_message(), "Performance is now active.");
    EXPECT_EQ(m.charge_message(), "Hardware confirmed an 80% charge cap.");
    EXPECT_EQ(shell.outcome(), DeviceLocalStatus{}) << "nothing ran, nothing is reported";
    m.sync(doc);
    // The typed "+80%" is replaced by the label form "80%". That rewrite must not count as another
    // change, hence no second cap call.
    EXPECT_EQ(text_at(doc, power_control::kChargeLimit), "80%");
    EXPECT_TRUE(fake.take().empty());
}

TEST(PowerModel, OutcomesGoOnlyUnderTheRunningKey) {
    Fake fake;
    Shell shell;
    PowerModel m(fake.platform());
    shell.attach(m);
    crdt::Document doc;
    m.sync(doc);
    const sections::power::PowerOperation lid = P::SetLidAction{"Lock screen"};
    const sections::power::PowerOperation blank = P::SetBlankTimeout{"5 minutes"};
    // Only the status is published here; the lid operation itself reaches the inbox further down.
    // In between, a change to another control must not be reported as the running operation's
    // result.
    shell.status.publish(DeviceLocalStatus{DeviceLocalStatus::Running{key_of(lid)}});
    // may_apply compares the operation's key with the running one, so the same model says yes to
    // lid and no to blank.
    EXPECT_TRUE(m.may_apply(lid));
    EXPECT_FALSE(m.may_apply(blank));
    // The blank control changes while the lid operation runs: applied, never reported.
    doc_write::write_string(doc, power_control::kBlank, "5 minutes");
    m.sync(doc);
    EXPECT_EQ(fake.stored.blank_minutes, 5u);
    // The status still says Running. An outcome published here would end the lid operation before
    // it was carried out.
    EXPECT_EQ(shell.outcome(), DeviceLocalStatus{DeviceLocalStatus::Running{key_of(lid)}});
    shell.inbox.publish(PaneOperation{lid});
    m.sync(doc);
    EXPECT_EQ(shell.outcome(), succeeded(lid, "Lid-close action saved."));
    EXPECT_EQ(text_at(doc, power_control::kLid), "Lock screen");
}

TEST(PowerModel, HandedOverOperationsAreWrittenAppliedAndAnswered) {
    struct Case {
        sections::power::PowerOperation op;
        std::string_view control;
        const char* shown;
        // Points at succeeded() or failed(), so a row names the kind of outcome it expects and the
        // loop builds it with the row's own key.
        DeviceLocalStatus (*outcome)(const sections::power::PowerOperation&, std::string);
        const char* text;
        // The power-profile service does not answer: nothing is "already" so.
        bool service_down = false;
    };
    // Asking for the value already in force succeeds with an "already" text: saver is at 10
    // minutes and the cap at 100. A refused value leaves the control as it was. "45 minutes" is
    // accepted for the default suspend timeout and refused for blank, as the two lists differ.
    const Case cases[] = {
        {P::SetSuspendTimeout{"performance", "1 hour"}, power_control::kPerformanceSuspend,
         "1 hour", succeeded, "performance suspend timeout saved."},
        {P::SetSuspendTimeout{"default", "45 minutes"}, power_control::kSuspend, "45 minutes",
         succeeded, "Suspend timeout saved."},
        {P::SetSuspendTimeout{"saver", "10 minutes"}, power_control::kSaverSuspend, "10 minutes",
         succeeded, "The saver suspend timeout is already 10 minutes."},
        {P::SetAutoSuspend{false}, power_control::kAutoSuspend, nullptr, succeeded,
         "Automatic suspend preference saved."},
        {P::SetBlankTimeout{"45 minutes"}, power_control::kBlank, "10 minutes", failed,
         "unsupported screen blank timeout"},
        {P::SetProfile{"Balanced"}, power_control::kProfile, "Balanced", succeeded,
         "Balanced is already active."},
        {P::SetProfile{"Balanced"}, power_control::kProfile, "Balanced", failed,
         "the power-profile service is unavailable: no power-profile service on the bus", true},
        {P::SetChargeLimit{100}, power_control::kChargeLimit, "100%", succeeded,
         "The charge cap is already 100%."},
        {P::SetChargeLimit{70}, power_control::kChargeLimit, "100%", failed,
         "battery charge-cap control is unavailable on this device"},
        {P::SetCriticalAction{"Hibernate"}, power_control::kCritical, "Suspend", failed,
         "unsupported power action"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(key_of(c.op) + (c.service_down ? " (service down)" : ""));
        Fake fake;
        if (c.service_down) {
            fake.readings.profile =
                std::unexpected(std::string("no power-profile service on the bus"));
            fake.readings.profiles =
                std::unexpected(std::string("no power-profile service on the bus"));
        }
        Shell shell;
        PowerModel m(fake.platform());
        shell.attach(m);
        crdt::Document doc;
        m.sync(doc);
        shell.hand_over(c.op);
        m.sync(doc);
        EXPECT_EQ(shell.outcome(), c.outcome(c.op, c.text));
        // The inbox is emptied on failure as well as on success, or the next sync would find the
        // same operation again.
        EXPECT_EQ(shell.inbox.get(), std::nullopt);
        // Null for automatic suspend, whose control is a bool that text_at cannot read.
        if (c.shown) {
            EXPECT_EQ(text_at(doc, c.control), c.shown);
        }
    }
}

// The inbox cell can carry operations of other sections. The model must leave those in place,
// because emptying the cell would lose an operation its own pane has yet to take.
TEST(PowerModel, AnotherPanesOperationStaysInTheInbox) {
    Fake fake;
    Shell shell;
    PowerModel m(fake.platform());
    shell.attach(m);
    crdt::Document doc;
    const PaneOperation other{sections::network::NetworkOperation(
        sections::network::NetworkOperation::SetWifiEnabled{false})};
    shell.inbox.publish(other);
    m.sync(doc);
    EXPECT_EQ(shell.inbox.get(), other);
}

TEST(PowerModel, UnsupportedProfileIsRefusedAndShownAsSuch) {
    Fake fake;
    // Performance has a valid label but is not offered, so it passes the label look-up and is
    // refused by the support check. "Turbo" in the earlier test fails one step sooner.
    fake.readings.profiles =
        std::vector<PowerProfile>{PowerProfile::PowerSaver, PowerProfile::Balanced};
    Shell shell;
    PowerModel m(fake.platform());
    shell.attach(m);
    crdt::Document doc;
    m.sync(doc);
    const sections::power::PowerOperation op = P::SetProfile{"Performance"};
    shell.hand_over(op);
    m.sync(doc);
    // The refusal has two texts: the outcome speaks of the profile in general, while the pane's
    // own line names Performance.
    EXPECT_EQ(shell.outcome(), failed(op, "Power profile is not supported by this device."));
    EXPECT_EQ(m.profile_message(), "Performance is not supported by this device.");
    EXPECT_EQ(text_at(doc, power_control::kProfile), "Balanced");
    EXPECT_TRUE(fake.take().empty());
}

TEST(PowerModel, FailuresPutTheControlAndTheSettingsBack) {
    Fake fake;
    // All three kinds of change fail from here on, after the same calls a successful change would
    // make.
    fake.save_error = "disk full";
    fake.profile_error = "daemon refused";
    fake.cap_error = "write denied";
    Shell shell;
    PowerModel m(fake.platform());
    shell.attach(m);
    crdt::Document doc;
    m.sync(doc);
    struct Case {
        sections::power::PowerOperation op;
        std::string_view control;
        const char* shown;
        const char* failure;
    };
    const Case cases[] = {
        {P::SetLockTimeout{"30 minutes"}, power_control::kLock, "5 minutes",
         "Power preference was not saved: disk full"},
        {P::SetPowerKeyAction{"Do nothing"}, power_control::kPowerKey, "Suspend",
         "Power preference was not saved: disk full"},
        {P::SetProfile{"Power Saver"}, power_control::kProfile, "Balanced",
         "Could not change the power profile: daemon refused"},
        {P::SetChargeLimit{60}, power_control::kChargeLimit, "100%",
         "Charge cap was not applied: write denied"},
    };
    // The rows share one model, unlike in the test above, so the messages left by the four
    // failures can be checked together after the loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failure);
        shell.hand_over(c.op);
        m.sync(doc);
        EXPECT_EQ(shell.outcome(), failed(c.op, c.failure));
        EXPECT_EQ(text_at(doc, c.control), c.shown);
    }
    EXPECT_EQ(m.prefs(), PowerPrefs{}) << "a failed save changes no applied value";
    EXPECT_EQ(fake.stored, PowerPrefs{});
    // The lock timeout and the power key report on separate lines, idle and action. Both hold the
    // save error, since a failure on one must not clear the other.
    EXPECT_EQ(m.idle_message(), "Power preference was not saved: disk full");
    EXPECT_EQ(m.action_message(), "Power preference was not saved: disk full");
    EXPECT_EQ(m.profile_message(), "Could not change the power profile: daemon refused");
    EXPECT_EQ(m.charge_message(), "Charge cap was not applied: write denied");
    EXPECT_EQ(m.active_profile(), PowerProfile::Balanced);
    EXPECT_EQ(m.capability()->current_limit, 100u);

    // The next save that works stores only its own field and clears the line.
    fake.save_error.reset();
    // Blank shares the idle line with the lock timeout that failed, so its success is what clears
    // that line.
    doc_write::write_string(doc, power_control::kBlank, "1 minute");
    m.sync(doc);
    EXPECT_EQ(fake.stored.blank_minutes, 1u);
    // If the refused 30 minutes had been kept anywhere as pending, this save would have carried it
    // along. The lock timeout is still 5.
    EXPECT_EQ(fake.stored.lock_minutes, 5u);
    EXPECT_EQ(m.idle_message(), std::nullopt);
}

// ---- Off the UI thread ------------------------------------------------------------------------

TEST(PowerModel, ALateReadingIsTakenOnALaterSync) {
    Fake fake;
    fake.gate = std::make_shared<Gate>();
    fake.gate_reading = true;
    auto platform = fake.platform();
    // With the gate held and a wait of 1 ms, the constructor gives up on the reading and the model
    // starts without one.
    platform.probe_wait = std::chrono::milliseconds(1);
    Shell shell;
    PowerModel m(std::move(platform));
    shell.attach(m);
    crdt::Document doc;
    m.sync(doc);
    EXPECT_TRUE(m.reading_pending());
    // The profile is left unwritten while nothing is known, so the pane does not show a guess that
    // a person could take for the real state.
    EXPECT_EQ(text_at(doc, power_control::kProfile), "<none>");
    EXPECT_EQ(text_at(doc, power_control::kBlank), "10 minutes") << "settings need no reading";
    // A profile operation waits for the reading instead of being answered blind.
    const sections::power::PowerOperation op = P::SetProfile{"Performance"};
    shell.hand_over(op);
    m.sync(doc);
    // Still Running: the operation is kept, neither failed nor carried out, until the reading says
    // which profiles are offered.
    EXPECT_EQ(shell.outcome(), DeviceLocalStatus{DeviceLocalStatus::Running{key_of(op)}});
    const std::string before = m.structure_key();
    fake.gate->release();
    // Polls for at most about a second, 200 rounds of 5 ms, and stops when the reading is in. The
    // sync in the loop is what adopts it.
    for (int i = 0; i < 200 && m.reading_pending(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        m.sync(doc);
    }
    EXPECT_FALSE(m.reading_pending());
    // The key has to change when the reading arrives, since the pane then has other content to
    // build.
    EXPECT_NE(m.structure_key(), before);
    // The operation was handed over once and is not sent again. The sync that takes the reading
    // must also finish the waiting operation, as the loop ends right there.
    EXPECT_EQ(shell.outcome(), succeeded(op, "Performance is now active."));
}

// Moves the backend rule's generation as a service's coming or going does: a shown pane reads
// its services again.
void announce_a_change() {
    // A new component name for each call, power-model-test-0, then 1, so its two probes do not mix
    // with those of an earlier call.
    static int n = 0;
    const std::string component = "power-model-test-" + std::to_string(n++);
    const auto before = backends::generation();
    backends::choose(component, "svc", [] { return std::optional<std::string>(); });
    backends::recheck(component);
    // The second probe gives another answer than the first for the same component, and that
    // difference is what moves the generation.
    backends::choose(component, "svc", [] { return std::optional<std::string>("gone"); });
    // A fatal assertion leaves just this helper, which must return void for that reason; the
    // calling test goes on.
    ASSERT_NE(backends::generation(), before);
}

// A later reading keeps the pane as it is until it answers, and the controls stay usable
// meanwhile. One that a change crossed may not hold it: it is dropped and the services read
// again, so the control never goes back to the value from before the change, and the change's
// line stays. What another program changed is shown, not undone; a battery text a reading
// changed is a new tree.
TEST(PowerModel, ALaterReadingKeepsThePaneAndYieldsToAChangeMadeMeanwhile) {
    std::mutex mutex;
    Fake fake;
    // The state of the imagined service. The read and set callbacks and the test itself all touch
    // it, so it is used under `mutex` once the model exists.
    PowerReadings held = fake.readings;
    auto gate = std::make_shared<Gate>();
    std::atomic<int> reads{0}, sets{0};
    auto platform = fake.platform();
    platform.read = [&] {
        PowerReadings r;
        {
            // The copy is made before the wait, so the held second reading still carries Balanced
            // although it arrives after the change to Performance. The lock is dropped before
            // waiting; otherwise set_profile would block on it.
            std::lock_guard l(mutex);
            r = held;
        }
        // The second reading has its answer and is slow to bring it.
        if (reads.fetch_add(1) == 1) gate->wait();
        return r;
    };
    platform.set_profile = [&](PowerProfile p) -> PowerPlatform::Status {
        ++sets;
        std::lock_guard l(mutex);
        held.profile = p;
        return {};
    };
    Shell shell;
    PowerModel m(std::move(platform));
    shell.attach(m);
    crdt::Document doc;
    m.sync(doc);
    ASSERT_FALSE(m.reading_out());
    const std::string shape = m.structure_key();

    announce_a_change();
    m.sync(doc);
    ASSERT_TRUE(m.reading_out());
    // reading_out means a reading is under way; reading_pending means none has answered yet. A
    // repeated reading sets the first and not the second.
    EXPECT_FALSE(m.reading_pending()) << "the pane shows the last reading meanwhile";
    EXPECT_EQ(m.structure_key(), shape);

    doc_write::write_string(doc, power_control::kProfile, "Performance");
    m.sync(doc);
    EXPECT_EQ(m.active_profile(), PowerProfile::Performance);
    EXPECT_EQ(m.profile_message(), "Performance is now active.");
    // Taken after the change and before the stale reading is released, to show later that the
    // stale reading left no mark on the pane.
    const std::string changed = m.structure_key();

    gate->release();
    bool went_back = false;
    // Waits until the third reading has started and none is out, up to about 2 s. The control is
    // looked at after every sync, since a brief return to Balanced would be gone by the final
    // checks.
    for (int i = 0; i < 400 && (reads.load() < 3 || m.reading_out()); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        m.sync(doc);
        went_back = went_back || text_at(doc, power_control::kProfile) != "Performance";
    }
    EXPECT_FALSE(went_back) << "a reading from before the change was shown";
    // One reading at construction, one that the change crossed and that is dropped, and one to
    // replace it.
    EXPECT_EQ(reads.load(), 3) << "the services were not read again after the change";
    EXPECT_EQ(m.active_profile(), PowerProfile::Performance);
    EXPECT_EQ(m.profile_message(), "Performance is now active.");
    EXPECT_EQ(m.structure_key(), changed);

    {
        std::lock_guard l(mutex);
        // Set directly and not through set_profile, as another program would do it, so `sets`
        // stays at 1 unless the model itself calls.
        held.profile = PowerProfile::PowerSaver;
        held.battery.percent = 41;
    }
    announce_a_change();
    m.sync(doc);
    for (int i = 0; i < 400 && m.reading_out(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        m.sync(doc);
    }
    EXPECT_EQ(m.active_profile(), PowerProfile::PowerSaver);
    EXPECT_EQ(text_at(doc, power_control::kProfile), "Power Saver");
    // The sync moves the control from Performance to Power Saver. Taking its own write, or the
    // older choice, for a new pick would call set_profile a second time.
    EXPECT_EQ(sets.load(), 1) << "another program's profile was set back";
    EXPECT_EQ(m.battery().percent, 41u);
    EXPECT_NE(m.structure_key(), changed);
}

TEST(PowerModel, ASlowCallNeverHoldsTheSyncAndIsAdoptedLater) {
    Fake fake;
    fake.gate = std::make_shared<Gate>();
    Shell shell;
    // A call_wait of 1 ms with the gate held makes the sync return while the profile call is still
    // out.
    PowerModel m(fake.platform(std::chrono::milliseconds(1)));
    shell.attach(m);
    crdt::Document doc;
    m.sync(doc);
    const sections::power::PowerOperation op = P::SetProfile{"Power Saver"};
    shell.hand_over(op);
    const auto start = std::chrono::steady_clock::now();
    m.sync(doc);
    // The bound is far above the 1 ms wait to leave room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(m.calls_in_flight(), 1u);
    // The answer is collected by a later sync, so the model has to ask for one while a call is in
    // flight.
    EXPECT_TRUE(m.next_poll().has_value());
    // The person picks again meanwhile: the control keeps the newer choice.
    doc_write::write_string(doc, power_control::kProfile, "Performance");
    m.sync(doc);
    EXPECT_EQ(text_at(doc, power_control::kProfile), "Performance");
    fake.gate->release();
    // The first call's answer must still be reported under its own operation, although the control
    // already shows the newer pick.
    for (int i = 0; i < 400 && shell.outcome() != succeeded(op, "Power Saver is now active.");
         ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        m.sync(doc);
    }
    EXPECT_EQ(shell.outcome(), succeeded(op, "Power Saver is now active."));
    // A second loop, because the later pick may be finished some syncs after the first outcome is
    // published.
    for (int i = 0; i < 400 && m.active_profile() != PowerProfile::Performance; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        m.sync(doc);
    }
    EXPECT_EQ(m.active_profile(), PowerProfile::Performance);
    // Both calls were made once and in the order of the picks. Run the other way round, the older
    // choice would have won.
    EXPECT_EQ(fake.take(),
              (std::vector<std::string>{"profile power-saver", "profile performance"}));
}

TEST(PowerModel, ACallPastItsLimitFailsAndALateAnswerIsAdopted) {
    Fake fake;
    fake.gate = std::make_shared<Gate>();
    auto platform = fake.platform(std::chrono::milliseconds(1));
    // Two limits are at work: after 1 ms the sync stops waiting, and after 20 ms the call counts
    // as failed. Sleeping 30 ms passes the second, and the message gives 20 ms as 0.02 s.
    platform.call_limit = std::chrono::milliseconds(20);
    Shell shell;
    PowerModel m(std::move(platform));
    shell.attach(m);
    crdt::Document doc;
    m.sync(doc);
    const sections::power::PowerOperation op = P::SetProfile{"Performance"};
    shell.hand_over(op);
    m.sync(doc);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    m.sync(doc);
    EXPECT_EQ(shell.outcome(),
              failed(op,
                     "Could not change the power profile: the power service did not answer "
                     "within 0.02 s"));
    // The control goes back although the call is still held: the failure is judged by time, not by
    // an answer from the service.
    EXPECT_EQ(text_at(doc, power_control::kProfile), "Balanced");
    fake.gate->release();
    // The late answer is a success, so the service did switch. The model must adopt it, or the
    // pane would go on showing Balanced while Performance is active.
    for (int i = 0; i < 400 && m.active_profile() != PowerProfile::Performance; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        m.sync(doc);
    }
    EXPECT_EQ(m.active_profile(), PowerProfile::Performance);
    EXPECT_EQ(text_at(doc, power_control::kProfile), "Performance");
    // The operation was already answered as failed, so the late change is explained on the profile
    // line.
    EXPECT_EQ(m.profile_message(),
              "The power profile changed after all: the service answered late.");
}

}  // namespace
