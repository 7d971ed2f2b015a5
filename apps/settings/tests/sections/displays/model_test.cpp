// The Displays section without a window: its label tables, the staged layout, the transaction
// watch and the countdown, handed-over operations and their answers, over the simulated device.

#include "sections/displays/model.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <vector>

#include "device/json.hpp"
#include "device/store.hpp"
#include "resources_device_test_env.h"
#include "sections/displays/choices.h"
#include "settings/control_document.h"
#include "settings/prefs/prefs.h"
#include "vyrn_ui/widget/control.h"

namespace {

using namespace settings::sections::displays;
// Named apart: a file batched with this one may bring another section's control names.
namespace displays_control = settings::sections::displays::control;
using prefbase::hardware::DisplayConfig;
using prefbase::hardware::DisplayTransaction;
using prefbase::hardware::OutputMode;
using prefbase::hardware::OutputTransform;
using settings::DeviceLocalStatus;
using settings::OperationStatusCell;
using settings::PaneInboxCell;
using settings::PaneOperation;
using settings::sections::displays::DisplayOperation;
namespace labels = settings::sections::displays;
namespace doc_write = vyrn_ui::widget::control_doc;

// ---- Label tables --------------------------------------------------------------------------

TEST(DisplayLabels, NearestScaleAndWarmthWithTiesToTheEarlierEntry) {
    // The entries are 100, 125, 150, 175 and 200 percent. 1.125 lies exactly midway between 1.0
    // and 1.25 and goes to the earlier one, while 1.1250001 is already nearer to 1.25. Values
    // outside the range clamp to an end (0.5 to 100%, 3.0 to 200%), and NaN, which is near to
    // nothing, must still give the first label.
    const std::vector<std::pair<double, std::string>> scales = {
        {1.0, "100%"}, {1.125, "100%"}, {1.1250001, "125%"}, {0.5, "100%"},
        {3.0, "200%"}, {1.74, "175%"},  {1.5, "150%"},       {std::nan(""), "100%"}};
    for (const auto& [value, label] : scales)
        EXPECT_EQ(labels::display_scale_label(value), label) << value;
    // The same tie rule on a descending table: 4100 is 400 K from both 4500 and 3700 and takes
    // 4500, the earlier entry. 3250 is 450 K from both 3700 and 2800 and stays Warm, but 3249 is
    // 451 from one and 449 from the other and tips over. The values are unsigned, so distances for
    // 0 and 9000 must not wrap.
    const std::vector<std::pair<std::uint32_t, std::string>> warmths = {
        {4100, "Subtle · 4500 K"}, {3250, "Warm · 3700 K"},   {3249, "Very warm · 2800 K"},
        {0, "Very warm · 2800 K"}, {9000, "Subtle · 4500 K"}, {3700, "Warm · 3700 K"}};
    for (const auto& [kelvin, label] : warmths)
        EXPECT_EQ(labels::night_light_label(kelvin), label) << kelvin;
}

// Writing a label rounds to the nearest entry, but reading one back must not: a text that differs
// by a space, a missing suffix or a capital gives no value, so a stray text in the document cannot
// turn into a setting.
TEST(DisplayLabels, LabelsReadBackOnlyWhenExact) {
    EXPECT_EQ(labels::display_scale_from_label("125%"), 1.25);
    EXPECT_FALSE(labels::display_scale_from_label("125 %"));
    EXPECT_EQ(labels::night_light_from_label("Warm · 3700 K"), 3700u);
    EXPECT_FALSE(labels::night_light_from_label("Warm"));
    const std::vector<std::pair<OutputTransform, std::string>> orientations = {
        {OutputTransform::Normal, "Landscape"},
        {OutputTransform::Rotate90, "Portrait right"},
        {OutputTransform::Rotate180, "Upside down"},
        {OutputTransform::Rotate270, "Portrait left"}};
    // Each orientation is taken both ways, so the two tables cannot drift apart: the label written
    // for a transform must read back as that same transform.
    for (const auto& [t, label] : orientations) {
        EXPECT_EQ(labels::orientation_label(t), label);
        EXPECT_EQ(labels::orientation_from_label(label), t);
    }
    EXPECT_FALSE(labels::orientation_from_label("landscape"));
}

TEST(DisplayLabels, HighestRefreshModeOfASize) {
    // The list is unsorted, holds 1920 by 1080 at 60000 twice and mixes in a larger size. The
    // search must match width and height exactly, then take the largest rate, and the duplicate
    // must do no harm.
    const std::vector<OutputMode> modes = {
        {1920, 1080, 50000}, {1920, 1080, 60000}, {2560, 1440, 59951}, {1920, 1080, 60000}};
    auto m = labels::highest_refresh_mode(modes, 1920, 1080);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->refresh_mhz, 60000u);
    // A size that is not offered gives no mode, not the closest one, and an empty list behaves the
    // same way.
    EXPECT_FALSE(labels::highest_refresh_mode(modes, 1280, 720));
    EXPECT_FALSE(labels::highest_refresh_mode({}, 1920, 1080));
}

TEST(DisplayLabels, CountdownCountsAStartedSecondAsWholeAndNeverGoesBelowZero) {
    const std::uint64_t now = 1'000'000;
    // Milliseconds are rounded up to seconds: 14200 left shows 15 and 300 left shows 1, so zero
    // appears only when the time is really over. An exact 15000 stays 15 and is not pushed to 16.
    EXPECT_EQ(countdown_seconds(now + 14'200, now), 15u);
    EXPECT_EQ(countdown_seconds(now + 300, now), 1u);
    EXPECT_EQ(countdown_seconds(now + 15'000, now), 15u);
    EXPECT_EQ(countdown_seconds(now, now), 0u);
    // The deadline lies 5 seconds in the past. Both times are unsigned, so subtracting without a
    // check would wrap to a huge count; the answer must be 0.
    EXPECT_EQ(countdown_seconds(now - 5'000, now), 0u);
}

TEST(DisplayOperationCodec, DecodingErrorsAreTheReadersOwn) {
    using settings::decode_operation;
    // An operation with several fields may also come as a JSON array, with its values taken by
    // position: the connector first, then the mode.
    auto array = decode_operation<DisplayOperation>(
        R"({"SetMode":["HDMI-A-1",{"width":1920,"height":1080,"refresh_mhz":60000}]})");
    ASSERT_TRUE(array) << array.error();
    EXPECT_EQ(array->value, DisplayOperation::Variant(DisplayOperation::SetMode{
                                "HDMI-A-1", OutputMode{1920, 1080, 60000}}));
    // One payload for each way of being refused: an array that is too short, an object without a
    // required field, and a field given twice. The duplicate is an error and not a case of the
    // last value winning.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {R"({"SetMode":["HDMI-A-1"]})", "invalid length 1"},
        {R"({"SetOutputScale":{"connector":"HDMI-A-1"}})", "missing field `label`"},
        {R"({"SetOutputScale":{"connector":"a","label":"100%","label":"125%"}})",
         "duplicate field `label`"},
    };
    for (const auto& [payload, error] : refused) {
        auto r = decode_operation<DisplayOperation>(payload);
        ASSERT_FALSE(r) << payload;
        // The expected text is searched for within the error, so the decoder may add words around
        // it, such as where the error occurred.
        EXPECT_NE(r.error().find(error), std::string::npos) << r.error();
    }
}

// ---- The model over the simulated device ----------------------------------------------------

class DisplayModelTest : public device_resources_test::DeviceEnv {
  protected:
    // Reads the store afresh on each call, so expectations built on it see what reached the device
    // and not what the model believes. A failed read gives a default, empty value.
    static device::Json displays() {
        auto d = device::store().read([](const device::Json& doc) { return doc["displays"]; });
        return d ? *d : device::Json();
    }
    // Makes the named device call fail with the text "device busy", which the failure messages
    // below then carry at their end. It returns void because gtest's ASSERT macros leave the
    // function with a plain return.
    static void set_fault(const std::string& name) {
        ASSERT_TRUE(device::store()
                        .update([&](device::Json& doc) { doc["faults"][name] = "device busy"; })
                        .has_value());
    }
    // Syncs until no call is out (each call is waited for in the sync that starts it anyway).
    static void settle(DisplayModel& m, crdt::Document& doc) {
        for (int i = 0; i < 200; ++i) {
            m.sync(doc);
            // Quiet means that no brightness call is out and that the model does not ask for a
            // wake-up in exactly 50 ms. An empty next_poll differs from 50 ms as well and so
            // counts as quiet. After 200 rounds the loop gives up without an error, and the
            // caller's expectations have to show it.
            if (!m.brightness_in_flight() && m.next_poll() != std::chrono::milliseconds(50)) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    static std::string out(std::string_view connector, std::string_view f) {
        return labels::output_control_id(connector, f);
    }
    // A model taking operations through the shell's cells, and what it answered.
    struct Shell {
        OperationStatusCell status{DeviceLocalStatus{DeviceLocalStatus::Idle{}}};
        PaneInboxCell inbox{std::nullopt};
        // Hands over an operation as the shell does: first the Running status with the operation's
        // key, then the operation itself. Publishing Running also wipes the previous answer, which
        // answer() would otherwise take for the new one.
        void start(DisplayOperation op) {
            // The key is made from the operation, so it has to be computed before the operation is
            // moved into the inbox.
            const std::string key =
                settings::operation_status_key("settings.display-operation", op);
            status.publish(DeviceLocalStatus{DeviceLocalStatus::Running{key}});
            inbox.publish(PaneOperation{std::move(op)});
        }
        // Syncs until the operation is answered; "running" when it is not within `tries`.
        std::string answer(DisplayModel& m, crdt::Document& doc, int tries = 200) {
            // Each round syncs first and looks at the status afterwards, so an operation that ends
            // within one sync is answered without a sleep. 200 tries with 5 ms between them allow
            // about a second.
            for (int i = 0; i < tries; ++i) {
                m.sync(doc);
                // The status is held in a local because the get_if pointers below point into it.
                auto s = status.get();
                if (auto* ok = std::get_if<DeviceLocalStatus::Succeeded>(&s.value))
                    return "ok: " + ok->message;
                if (auto* no = std::get_if<DeviceLocalStatus::Failed>(&s.value))
                    return "failed: " + no->message;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            // Not an error in itself: tests that hold an operation back pass a small number of
            // tries and expect this value.
            return "running";
        }
        // Start and answer in one step, for operations that are expected to end. The result starts
        // with "ok: " or "failed: ", so one string comparison checks both the outcome and its
        // message.
        std::string run(DisplayModel& m, crdt::Document& doc, DisplayOperation op) {
            start(std::move(op));
            return answer(m, doc);
        }
    };
    // Builds a model on the real platform functions with a chosen watch interval and connects it
    // to the shell's cells. The interval has to be set before the platform is moved into the
    // model. Callers declare the Shell before the model, so the cells are destroyed after it.
    static std::unique_ptr<DisplayModel> attached(
        Shell& shell, std::chrono::milliseconds watch = std::chrono::milliseconds(1000)) {
        auto platform = DisplayPlatform::real();
        platform.watch_interval = watch;
        auto m = std::make_unique<DisplayModel>(std::move(platform));
        m->attach_inbox(shell.inbox);
        m->attach_status(shell.status);
        return m;
    }
};

TEST_F(DisplayModelTest, OutputsAreListedBuiltInFirstWithTheirEntries) {
    edit_device([](device::Json& d) {
        auto& outs = d["displays"]["outputs"];
        // An external output without a name comes first in the device's list.
        device::Json nameless = outs[1];
        // The copy needs a connector of its own, since entries and control ids are keyed by
        // connector and it would otherwise collide with HDMI-A-1.
        nameless["connector"] = "DP-2";
        nameless["name"] = "";
        outs.insert(outs.begin(), nameless);
    });
    DisplayModel m;
    crdt::Document doc;
    m.sync(doc);
    ASSERT_EQ(m.outputs().size(), 3u);
    // The panel is now second in the device's list, so finding it first shows that the model sorts
    // the built-in display to the front.
    EXPECT_EQ(m.outputs()[0].name, "Built-in display");
    // An output with an empty name is shown under its connector.
    EXPECT_EQ(m.outputs()[1].name, "DP-2");
    EXPECT_EQ(m.outputs()[2].name, "Dell U2720Q");
    // Default entries: the first listed is primary, the others 1920 apart.
    EXPECT_TRUE(m.entry_of(0).primary);
    EXPECT_FALSE(m.entry_of(1).primary);
    // The default place is the index times a fixed 1920, here 2 × 1920 = 3840. The outputs' real
    // widths do not enter into it: the monitor itself runs 3840 pixels wide.
    EXPECT_EQ(m.entry_of(2).position, (std::pair<std::int32_t, std::int32_t>{3840, 0}));
    EXPECT_EQ(settings::doc_text(doc, crdt::ROOT, out("HDMI-A-1", field::kMode)),
              "3840 × 2160 @ 60.00 Hz");
    EXPECT_NEAR(m.applied_brightness(), 0.7f, 1e-6);
}

// Staging, as a table: the values the person chose and the entry that gets staged.
TEST_F(DisplayModelTest, StagingLaysThePersonsChoicesOverTheRunningLayout) {
    edit_device([](device::Json& d) {
        // A panel that offers only 1920 × 1080.
        auto& panel = d["displays"]["outputs"][0];
        // With a single mode the expected numbers follow directly: the panel is 1920 wide for
        // "Right of", 1080 high for "Above of", and 1920 by 1080 is the one size it can share when
        // mirrored.
        panel["modes"] =
            device::Json::array({{{"width", 1920}, {"height", 1080}, {"refresh_mhz", 60000}}});
        // The current mode has to follow, or the panel would still run a mode that it no longer
        // offers.
        panel["current_mode"] = panel["modes"][0];
    });
    // The texts and flags are control values keyed by control id, written into the document as if
    // the person had chosen them; the check then looks at the layout that results.
    struct Case {
        std::string what;
        std::vector<std::pair<std::string, std::string>> texts;
        std::vector<std::pair<std::string, bool>> flags;
        std::function<void(const DisplayConfig&)> check;
    };
    const std::vector<Case> cases = {
        {"right of the panel",
         {{out("HDMI-A-1", field::kPosition), "Right of Built-in display"}},
         {},
         [](const DisplayConfig& c) {
             // The panel sits at x = 0 and is 1920 wide, so its right edge, 0 + 1920, becomes the
             // monitor's x.
             EXPECT_EQ(c.outputs.at("HDMI-A-1").position,
                       (std::pair<std::int32_t, std::int32_t>{1920, 0}));
         }},
        {"above the monitor",
         {{out("eDP-1", field::kPosition), "Above of Dell U2720Q"}},
         {},
         [](const DisplayConfig& c) {
             // The monitor sits at (1920, 0) by default; the panel is 1080 high.
             EXPECT_EQ(c.outputs.at("eDP-1").position,
                       (std::pair<std::int32_t, std::int32_t>{1920, -1080}));
         }},
        {"primary moves",
         {},
         {{out("HDMI-A-1", field::kPrimary), true}},
         [](const DisplayConfig& c) {
             // Exactly one output may be primary: switching the flag on for the monitor must also
             // take it from the panel, although only the monitor's control was written.
             EXPECT_TRUE(c.outputs.at("HDMI-A-1").primary);
             EXPECT_FALSE(c.outputs.at("eDP-1").primary);
         }},
        {"disabling the primary moves it to the first enabled",
         {},
         {{out("eDP-1", field::kEnabled), false}},
         [](const DisplayConfig& c) {
             // A disabled output cannot stay primary, and the layout must not be left without one,
             // so the flag passes to the monitor although its own control was not touched.
             EXPECT_FALSE(c.outputs.at("eDP-1").enabled);
             EXPECT_FALSE(c.outputs.at("eDP-1").primary);
             EXPECT_TRUE(c.outputs.at("HDMI-A-1").primary);
         }},
        {"mirroring runs both at the size they share, each at its best rate",
         {{out("HDMI-A-1", field::kMirror), "Mirror Built-in display"}},
         {},
         [](const DisplayConfig& c) {
             // The monitor runs at 3840 × 2160 and the panel offers only 1920 × 1080, so the
             // monitor comes down to the shared size. Mirroring thus changes the mode of an output
             // whose mode control nobody touched.
             EXPECT_EQ(c.outputs.at("HDMI-A-1").mirror, "eDP-1");
             EXPECT_EQ(c.outputs.at("HDMI-A-1").mode, (OutputMode{1920, 1080, 60000}));
             EXPECT_EQ(c.outputs.at("eDP-1").mode, (OutputMode{1920, 1080, 60000}));
         }},
        {"scale and mode",
         {{out("HDMI-A-1", field::kScale), "150%"},
          {out("HDMI-A-1", field::kMode), "2560 × 1440 @ 59.95 Hz"}},
         {},
         [](const DisplayConfig& c) {
             EXPECT_EQ(c.outputs.at("HDMI-A-1").scale, 1.5);
             // The label shows 59.95 Hz but the mode is 59951 mHz. The label has to be matched
             // against the offered modes; parsing the number out of it would give 59950, which no
             // mode has.
             EXPECT_EQ(c.outputs.at("HDMI-A-1").mode, (OutputMode{2560, 1440, 59951}));
         }},
        {"labels nothing offers change nothing",
         {{out("HDMI-A-1", field::kScale), "150 %"},
          {out("HDMI-A-1", field::kPosition), "Right of Nowhere"},
          {out("HDMI-A-1", field::kMode), "1 × 1 @ 1.00 Hz"}},
         {},
         [](const DisplayConfig& c) {
             // A label that cannot be resolved is skipped and the running value stays: scale 1.0
             // and the default place at (1920, 0). The same kind of position label handed over as
             // an operation is refused with a message instead.
             EXPECT_EQ(c.outputs.at("HDMI-A-1").scale, 1.0);
             EXPECT_EQ(c.outputs.at("HDMI-A-1").position,
                       (std::pair<std::int32_t, std::int32_t>{1920, 0}));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new model and document for each case, so that no choice leaks into the next one.
        DisplayModel m;
        crdt::Document doc;
        // The first sync fills in the outputs, the running layout and the controls' values. Only
        // after it can the person's choices be laid over them; written earlier, they would have
        // nothing to differ from.
        m.sync(doc);
        for (const auto& [key, text] : c.texts) doc_write::write_string(doc, key, text);
        for (const auto& [key, flag] : c.flags) doc_write::write_bool(doc, key, flag);
        // The candidate is computed straight from the running layout, the outputs and the
        // document. No sync follows the writes, so nothing is staged or sent to the device here.
        c.check(staging_candidate(m.current_config(), m.outputs(), doc));
    }
}

TEST_F(DisplayModelTest, PositionsFallBackTo1920By1080WithoutACurrentMode) {
    // Without a current mode there is no width to place a neighbour by, so 1920 stands in for it
    // and "Right of" gives 0 + 1920.
    edit_device([](device::Json& d) { d["displays"]["outputs"][0].erase("current_mode"); });
    DisplayModel m;
    crdt::Document doc;
    m.sync(doc);
    doc_write::write_string(doc, out("HDMI-A-1", field::kPosition), "Right of Built-in display");
    const DisplayConfig c = staging_candidate(m.current_config(), m.outputs(), doc);
    EXPECT_EQ(c.outputs.at("HDMI-A-1").position, (std::pair<std::int32_t, std::int32_t>{1920, 0}));
}

TEST_F(DisplayModelTest, ARefusedLayoutIsAFailureWithItsReasonAndNothingIsStaged) {
    Shell shell;
    auto m = attached(shell);
    crdt::Document doc;
    m->sync(doc);
    // With the monitor staged as off, the panel is the last enabled output. Switching that off
    // next must be judged against the staged layout, since in the running one the monitor is still
    // on.
    EXPECT_EQ(shell.run(*m, doc, DisplayOperation::SetEnabled{"HDMI-A-1", false}),
              "ok: " + std::string(kStagedText));
    ASSERT_TRUE(m->staged_config());
    EXPECT_EQ(shell.run(*m, doc, DisplayOperation::SetEnabled{"eDP-1", false}),
              "failed: at least one output must stay enabled");
    // The earlier change stays staged; the refused one is written back.
    ASSERT_TRUE(m->staged_config());
    EXPECT_FALSE(m->staged_config()->outputs.at("HDMI-A-1").enabled);
    EXPECT_EQ(settings::doc_bool(doc, crdt::ROOT, out("eDP-1", field::kEnabled)), true);
}

TEST_F(DisplayModelTest, EveryOperationEndsEvenWhenItChangesNothing) {
    Shell shell;
    auto m = attached(shell);
    crdt::Document doc;
    m->sync(doc);
    using D = DisplayOperation;
    // An operation that changes nothing still has to publish an answer, or the shell would show it
    // as running for good. The seeded scale is 1.0, so 100% is such a case.
    EXPECT_EQ(shell.run(*m, doc, D::SetOutputScale{"HDMI-A-1", "100%"}),
              "ok: The displays already use this setting.");
    EXPECT_EQ(shell.run(*m, doc, D::SetPosition{"HDMI-A-1", "Automatic"}),
              "ok: The displays already use this setting.");
    EXPECT_EQ(shell.run(*m, doc, D::SetOutputScale{"HDMI-A-1", "150%"}),
              "ok: " + std::string(kStagedText));
    // The second 150% is compared with the staged layout, not the running one, which is still at
    // 100%. That is why its answer differs from the one for a setting already in use.
    EXPECT_EQ(shell.run(*m, doc, D::SetOutputScale{"HDMI-A-1", "150%"}),
              "ok: This display change is already staged.");
    // Operations name their output and label from outside the pane, so both are checked: an
    // unknown neighbour and an unknown connector each end as a failure with its own reason.
    EXPECT_EQ(shell.run(*m, doc, D::SetPosition{"HDMI-A-1", "Right of Nowhere"}),
              "failed: display position is not offered for that output");
    EXPECT_EQ(shell.run(*m, doc, D::SetOutputScale{"DP-9", "150%"}),
              "failed: display output is no longer available");
    // Night Light, its warmth and the overall scale skip the staging: they take effect at once and
    // are saved, so a repeated request is answered as already done.
    EXPECT_EQ(shell.run(*m, doc, D::SetNightLight{true}), "ok: Night Light turned on.");
    EXPECT_EQ(shell.run(*m, doc, D::SetNightLight{true}), "ok: Night Light is already on.");
    EXPECT_EQ(shell.run(*m, doc, D::SetNightLightTemperature{"Very warm · 2800 K"}),
              "ok: Night Light warmth set to Very warm · 2800 K.");
    EXPECT_EQ(shell.run(*m, doc, D::SetScale{"125%"}), "ok: Display scale set to 125%.");
    EXPECT_EQ(shell.run(*m, doc, D::SetScale{"125%"}), "ok: Display scale is already 125%.");
    EXPECT_EQ(shell.run(*m, doc, D::SetBrightness{0.7}), "ok: Brightness is already 70%.");
    // Loaded anew from the preferences instead of asked of the model, so this shows that the
    // values were really saved. The scale here is the overall one from SetScale, not the staged
    // scale of HDMI-A-1.
    const auto saved = settings::Prefs::load().display;
    EXPECT_TRUE(saved.night_light);
    EXPECT_EQ(saved.night_light_temperature, 2800u);
    EXPECT_EQ(saved.scale, 1.25);
}

// An operation that comes before the first brightness reading waits for it, so the reading
// neither puts back the asked-for level nor lets it be answered as already applied.
TEST_F(DisplayModelTest, AnOperationBeforeTheFirstReadingIsAppliedAfterIt) {
    Shell shell;
    std::promise<void> release;
    // A shared future lets the lambda that captures it be copied and lets the wait be repeated;
    // once released, later readings pass straight through.
    auto released = release.get_future().share();
    auto platform = DisplayPlatform::real();
    // A sync waits only this long for a call it has started, so the held reading is left out and
    // the loop in answer() can go on.
    platform.call_wait = std::chrono::milliseconds(1);
    // The capture copies the platform's own function before the assignment replaces it, so the
    // wrapper calls the real reading and not itself.
    platform.get_brightness = [released, read = platform.get_brightness] {
        released.wait();
        return read();
    };
    DisplayModel m(std::move(platform));
    m.attach_inbox(shell.inbox);
    m.attach_status(shell.status);
    crdt::Document doc;
    // Handed over before the first sync, when the model does not know any level yet. The device
    // stands at 0.7, so a late reading could overwrite the requested 0.2.
    shell.start(DisplayOperation::SetBrightness{0.2});
    // Ten tries, about 50 ms, while the reading is held: the operation must neither end nor fail
    // in that time.
    EXPECT_EQ(shell.answer(m, doc, 10), "running");
    release.set_value();
    EXPECT_EQ(shell.answer(m, doc), "ok: Brightness set to 20%.");
    // Checked on the device itself, since the message alone would not prove that the level arrived
    // there.
    EXPECT_NEAR(displays()["outputs"][0]["brightness"].get<double>(), 0.2, 1e-9);
}

TEST_F(DisplayModelTest, ApplyEndsWhenTheLayoutAwaitsThePersonAndKeepEndsIt) {
    Shell shell;
    auto m = attached(shell);
    crdt::Document doc;
    m->sync(doc);
    using D = DisplayOperation;
    // Without a staged layout Apply has nothing to request, and without a transaction Confirm has
    // nothing to keep. Both must end as failures and not wait.
    EXPECT_EQ(shell.run(*m, doc, D::Apply{}),
              "failed: There are no staged display changes to apply.");
    EXPECT_EQ(shell.run(*m, doc, D::Confirm{}), "failed: There is no display transaction to keep.");
    ASSERT_EQ(shell.run(*m, doc, D::SetOutputScale{"HDMI-A-1", "150%"}),
              "ok: " + std::string(kStagedText));
    // Apply is answered as soon as the layout awaits the person, not when it is kept. Waiting
    // longer would leave the shell busy while the person still has to send Confirm or Revert.
    EXPECT_EQ(shell.run(*m, doc, D::Apply{}),
              "ok: Display changes applied. Keep them within 15 seconds, or the previous layout "
              "comes back.");
    ASSERT_TRUE(m->transaction());
    EXPECT_EQ(m->transaction()->state, DisplayTransaction::kAwaitingUser);
    // Slightly less than 15 seconds remain by now, and rounding up still shows 15.
    EXPECT_EQ(m->countdown(), 15u);
    // One transaction per Apply: syncing on requests nothing more.
    const auto id = m->transaction()->id;
    for (int i = 0; i < 5; ++i) m->sync(doc);
    // A second request would have given the transaction another id.
    EXPECT_EQ(displays()["transaction"]["id"], id);
    EXPECT_EQ(shell.run(*m, doc, D::Confirm{}), "ok: Display changes kept.");
    EXPECT_EQ(m->layout_status(), "Display changes kept.");
    EXPECT_FALSE(m->staged_config());
    EXPECT_EQ(DisplayConfig::load().outputs.at("HDMI-A-1").scale, 1.5);
    // Kept once: the same record read again reports nothing new.
    shell.status.publish(DeviceLocalStatus{DeviceLocalStatus::Idle{}});
    // Idle serves as a marker: if the sync took the finished record for news, it would publish a
    // status over it.
    m->sync(doc);
    EXPECT_EQ(shell.status.get(), (DeviceLocalStatus{DeviceLocalStatus::Idle{}}));
    // The record of the kept change is still there, so Revert does reach the transaction, and the
    // refusal's own reason is appended to the message.
    EXPECT_EQ(shell.run(*m, doc, D::Revert{}),
              "failed: Display configuration could not be reverted: the display change was "
              "already kept");
}

// The countdown is redrawn every second without anything else happening: the pane asks to be
// woken at the next whole second while the layout awaits the person, and not otherwise.
TEST_F(DisplayModelTest, TheCountdownWakesThePaneEverySecondWhileTheLayoutAwaitsThePerson) {
    using std::chrono::milliseconds;
    Shell shell;
    // With a watch only once a minute, the countdown alone can account for a wake-up within a
    // second.
    auto m = attached(shell, std::chrono::minutes(1));
    crdt::Document doc;
    m->sync(doc);
    // An empty optional compares as less than any value, so this also fails when the model asks
    // for no wake-up at all.
    EXPECT_GT(m->next_poll(), milliseconds(1000));
    ASSERT_EQ(shell.run(*m, doc, DisplayOperation::SetOutputScale{"HDMI-A-1", "150%"}),
              "ok: " + std::string(kStagedText));
    // The first 27 characters are exactly "ok: Display changes applied"; the rest of the message
    // holds the number of seconds.
    ASSERT_EQ(shell.run(*m, doc, DisplayOperation::Apply{}).substr(0, 27),
              "ok: Display changes applied");
    ASSERT_TRUE(m->next_poll());
    // The next whole second is at most 1000 ms away; the extra millisecond allows for rounding.
    EXPECT_LE(*m->next_poll(), milliseconds(1001));
    ASSERT_EQ(shell.run(*m, doc, DisplayOperation::Confirm{}), "ok: Display changes kept.");
    EXPECT_GT(m->next_poll(), milliseconds(1000));
}

// Apply waits while the compositor works on the layout, and ends with its verdict.
TEST_F(DisplayModelTest, ApplyEndsWithTheCompositorsVerdict) {
    struct Case {
        int state;
        device::Json message;
        std::string answer;
    };
    // State 6 is a rejection, reported with the compositor's message or, when that is null, with a
    // general text. 5 is a revert and counts as a success. 7 is not a known state, and it must
    // still end the operation, with the number in the message.
    const std::vector<Case> cases = {
        {6, "the output plan exceeds the GPU's bandwidth",
         "failed: the output plan exceeds the GPU's bandwidth"},
        {6, nullptr, "failed: Display configuration was rejected."},
        {7, nullptr, "failed: Display configuration ended in an unknown state (7)."},
        {5, nullptr, "ok: Display changes reverted."},
    };
    // Plays the compositor's part by writing the state and message straight into the stored
    // transaction. It needs the transaction that the first Apply creates.
    auto transaction_set = [](int state, const device::Json& message) {
        return device::store()
            .update([&](device::Json& d) {
                d["displays"]["transaction"]["state"] = state;
                d["displays"]["transaction"]["message"] = message;
            })
            .has_value();
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        edit_device([](device::Json&) {});  // the seeded device again
        Shell shell;
        // A short interval, so that each state written into the store is noticed well within the
        // tries of answer().
        auto m = attached(shell, std::chrono::milliseconds(10));
        crdt::Document doc;
        m->sync(doc);
        ASSERT_EQ(shell.run(*m, doc, DisplayOperation::SetOutputScale{"HDMI-A-1", "150%"}),
                  "ok: " + std::string(kStagedText));
        ASSERT_EQ(shell.run(*m, doc, DisplayOperation::Apply{}).substr(0, 27),
                  "ok: Display changes applied");
        // Asked again while the compositor still verifies the same layout: Apply waits.
        ASSERT_TRUE(transaction_set(DisplayTransaction::kVerifying, nullptr));
        // The staged layout is still the one in the transaction, so this Apply joins the running
        // transaction and must wait for its verdict.
        shell.start(DisplayOperation::Apply{});
        EXPECT_EQ(shell.answer(*m, doc, 10), "running");
        ASSERT_TRUE(transaction_set(c.state, c.message));
        EXPECT_EQ(shell.answer(*m, doc), c.answer);
        // Once there is a verdict the staged layout is gone, whether it was reverted, rejected or
        // ended in an unknown state.
        EXPECT_FALSE(m->staged_config());
    }
}

TEST_F(DisplayModelTest, StoreFailuresAreReportedAndTheStagedLayoutStays) {
    Shell shell;
    auto m = attached(shell);
    crdt::Document doc;
    m->sync(doc);
    ASSERT_EQ(shell.run(*m, doc, DisplayOperation::SetOutputScale{"HDMI-A-1", "150%"}),
              "ok: " + std::string(kStagedText));
    set_fault("hardware.display_transaction.request");
    EXPECT_EQ(shell.run(*m, doc, DisplayOperation::Apply{}),
              "failed: Display configuration could not be staged: device busy");
    // The request did not get through, so the person's changes must survive for another Apply,
    // which succeeds below once the fault is cleared.
    EXPECT_TRUE(m->staged_config());
    ASSERT_TRUE(
        device::store().update([](device::Json& d) { d["faults"] = device::Json::object(); }));
    // The first fault was cleared above and only the revert now fails, so the next Apply can bring
    // the layout to the point where a revert is possible.
    set_fault("hardware.display_transaction.request_revert");
    ASSERT_EQ(shell.run(*m, doc, DisplayOperation::Apply{}).substr(0, 27),
              "ok: Display changes applied");
    EXPECT_EQ(shell.run(*m, doc, DisplayOperation::Revert{}),
              "failed: Display configuration could not be reverted: device busy");
    // A failed revert must not end the transaction on the model's side: it still awaits the
    // person.
    EXPECT_EQ(m->transaction()->state, DisplayTransaction::kAwaitingUser);
}

TEST_F(DisplayModelTest, BrightnessFailureWritesTheSliderBack) {
    set_fault("display.set_brightness");
    DisplayModel m;
    crdt::Document doc;
    m.sync(doc);
    // Written directly into the document, as when the slider is dragged: no operation is handed
    // over, so the failure has to show in the pane's own status line.
    doc_write::write_f64(doc, displays_control::kBrightness, 0.3);
    settle(m, doc);
    // The slider returns to the level the device still has. The tolerance is wider than for the
    // device's value below because 0.7 as a float is off by about 1.2e-8, more than 1e-9.
    EXPECT_NEAR(*settings::doc_f64(doc, crdt::ROOT, displays_control::kBrightness), 0.7, 1e-6);
    EXPECT_EQ(m.brightness_status(), "Brightness could not be changed: device busy");
    EXPECT_NEAR(displays()["outputs"][0]["brightness"].get<double>(), 0.7, 1e-9);
}

TEST_F(DisplayModelTest, AutomaticBrightnessWithoutASensorIsRefusedAndNotSaved) {
    edit_device([](device::Json& d) { d["displays"]["ambient_light_sensor"] = false; });
    Shell shell;
    auto m = attached(shell);
    crdt::Document doc;
    m->sync(doc);
    EXPECT_EQ(shell.run(*m, doc, DisplayOperation::SetAutoBrightness{true}),
              "failed: Automatic brightness is unavailable because this device has no "
              "ambient-light sensor.");
    // The refusal has to undo both sides: the switch in the document goes back to off, and the
    // preference is not written, or it would return on the next load.
    EXPECT_EQ(settings::doc_bool(doc, crdt::ROOT, displays_control::kAutoBrightness), false);
    EXPECT_FALSE(settings::Prefs::load().display.auto_brightness);
}

// An applied change that gave a display another mode makes the published snapshot be written
// again; the watch that reads it finds the same displays and keeps what was staged since.
TEST_F(DisplayModelTest, AStagedLayoutOutlivesTheSnapshotOfAnAppliedModeChange) {
    using D = DisplayOperation;
    Shell shell;
    // No watch before the second layout is staged; one soon after.
    auto m = attached(shell, std::chrono::milliseconds(3000));
    crdt::Document doc;
    m->sync(doc);
    ASSERT_EQ(shell.run(*m, doc, D::SetModeLabel{"HDMI-A-1", "2560 × 1440 @ 59.95 Hz"}),
              "ok: " + std::string(kStagedText));
    ASSERT_EQ(shell.run(*m, doc, D::Apply{}).substr(0, 27), "ok: Display changes applied");
    ASSERT_EQ(shell.run(*m, doc, D::Confirm{}), "ok: Display changes kept.");
    ASSERT_EQ(shell.run(*m, doc, D::SetOutputScale{"HDMI-A-1", "150%"}),
              "ok: " + std::string(kStagedText));
    // The watch reads the snapshot the mode change rewrote.
    const auto watched = m->snapshot_reads();
    // At most 800 rounds of 10 ms, about 8 seconds, which leaves ample room for the 3-second
    // watch. The loop ends on the read counter, because the list of displays stays the same and
    // would show nothing.
    for (int i = 0; i < 800 && m->snapshot_reads() == watched; ++i) {
        m->sync(doc);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Without a proven read the next check would mean nothing: the staged layout would have
    // survived simply because nobody looked.
    ASSERT_GT(m->snapshot_reads(), watched) << "the watch never read the rewritten snapshot";
    ASSERT_TRUE(m->staged_config());
    EXPECT_EQ(shell.run(*m, doc, D::Apply{}).substr(0, 27), "ok: Display changes applied");
    EXPECT_EQ(shell.run(*m, doc, D::Confirm{}), "ok: Display changes kept.");
    const auto running = DisplayConfig::load().outputs.at("HDMI-A-1");
    // Both changes are there: the scale was staged on top of the mode kept before, so applying it
    // must not bring back the old mode.
    EXPECT_EQ(running.scale, 1.5);
    EXPECT_EQ(running.mode, (prefbase::hardware::OutputMode{2560, 1440, 59951}));

    // A display unplugged: what was staged for the old set goes.
    ASSERT_EQ(shell.run(*m, doc, D::SetOutputScale{"HDMI-A-1", "100%"}),
              "ok: " + std::string(kStagedText));
    ASSERT_TRUE(
        device::store()
            .update([](device::Json& d) { d["displays"]["outputs"][1]["connected"] = false; })
            .has_value());
    // This time the list itself changes, so its size tells when the watch has seen the unplugged
    // monitor.
    for (int i = 0; i < 800 && m->outputs().size() != 1; ++i) {
        m->sync(doc);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(m->outputs().size(), 1u);
    // The staged layout names an output that is gone, so it is dropped and not trimmed to what is
    // left.
    EXPECT_FALSE(m->staged_config());
}

// A pane left open looks at the displays only when there is news, or after a long while; with
// no news to go by, every interval; while a layout waits for the person, every interval.
TEST_F(DisplayModelTest, TheWatchLooksOnlyAtNewsUnlessThereIsNone) {
    using std::chrono::milliseconds;
    std::atomic<std::uint64_t> news{0};
    bool have_news = true;
    auto platform = DisplayPlatform::real();
    platform.watch_interval = milliseconds(20);
    // A number stands for the latest news and is compared with the one seen before; an empty value
    // means that there is nothing to compare, so the model must look at every interval.
    platform.news = [&]() -> std::optional<std::uint64_t> {
        if (!have_news) return std::nullopt;
        return news.load();
    };
    DisplayModel m(std::move(platform));
    crdt::Document doc;
    // Syncs every 5 ms for the given span and returns how many watches ran in it. That is finer
    // than the 20 ms interval, so the interval limits the count and not the loop.
    auto watches_over = [&](milliseconds span) {
        const auto before = m.watches();
        const auto end = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < end) {
            m.sync(doc);
            std::this_thread::sleep_for(milliseconds(5));
        }
        return m.watches() - before;
    };
    watches_over(milliseconds(300));  // the first look
    // 400 ms hold about 20 intervals, and none of them may lead to a look while the number stays
    // the same.
    EXPECT_EQ(watches_over(milliseconds(400)), 0u) << "nothing new: nothing looked at";
    ASSERT_TRUE(m.next_poll());
    // Asking for a wake-up every 20 ms only to find nothing new would keep the process busy, so
    // the wait has to stretch along with the watch.
    EXPECT_GT(*m.next_poll(), milliseconds(30'000)) << "the loop sleeps";
    ++news;
    EXPECT_GE(watches_over(milliseconds(200)), 1u) << "news is looked at";
    // The same number is news only once: after the look it counts as seen.
    EXPECT_EQ(watches_over(milliseconds(300)), 0u);
    have_news = false;
    // About 20 intervals fit into 400 ms; asking for only 4 leaves room for a slow machine.
    EXPECT_GE(watches_over(milliseconds(400)), 4u) << "without news, every interval";
}

TEST_F(DisplayModelTest, SettingsSavedElsewhereAreReadAgainOnAHotplug) {
    DisplayModel m;
    crdt::Document doc;
    m.sync(doc);
    // Saved past the model, after it has loaded its own copy, as another program would do it.
    // Nothing tells the model until the displays change.
    ASSERT_TRUE(settings::Prefs::update([](settings::Prefs& p) {
                    p.display.night_light = true;
                }).has_value());
    // A monitor is unplugged: the published snapshot changes.
    ASSERT_TRUE(
        device::store()
            .update([](device::Json& d) { d["displays"]["outputs"][1]["connected"] = false; })
            .has_value());
    // No interval is set here, so the platform's own applies. The pause lets it run out before the
    // loop, which then adds about another second in steps of 10 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    for (int i = 0; i < 100 && m.outputs().size() != 1; ++i) {
        m.sync(doc);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One more sync after the list has changed, so that the preferences read again can also reach
    // the document's switch.
    m.sync(doc);
    EXPECT_EQ(m.outputs().size(), 1u);
    EXPECT_TRUE(m.stored_prefs().night_light);
    EXPECT_EQ(settings::doc_bool(doc, crdt::ROOT, displays_control::kNightLight), true);
}

}  // namespace
