// The Devices & Sync section used as a person uses it, and as another program drives it: the
// whole window over a private home and identity, the helpers replaced by fakes that record what
// they were handed (pkexec found on PATH, the others through the pane's program table).
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "device_pane_window_env.h"
#include "sections/devices_sync/fakes.h"
#include "sections/devices_sync/pane.h"
#include "sections/devices_sync/test_env.h"
#include "settings/row_builders.h"
#include "settings/settings_action.h"
#include "settings/settings_app.h"
#include "vyrn_rt/watchdog.h"
#include "xvfb_test_env.h"

namespace {

using device_mesh_test::FakeHelpers;
using device_mesh_test::MeshEnv;
using vyrn_ui::AccessibilityRole;
using vyrn_ui::testing::Window;
namespace dm = settings::sections::devices_sync;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The operation type shared by the cases that act as another program, whether through through_root
// or a request built by hand.
constexpr const char* kType = "settings.device-mesh-operation";
// The outcome as through_root words it: the kind, a colon, then the message. The test that polls
// an operation itself compares the message without the "completed: " prefix.
constexpr const char* kSaved = "completed: Device & Sync settings saved on this device";

// Fixture for whole-window tests. SetUp puts the fakes in place before a window exists, a test
// writes the files it needs, and open() then returns a window whose pane has loaded them. From
// there tests act by clicks or by through_root, and check the accessibility tree, the files on
// disk and the runs the fakes recorded.
class MeshWindow : public MeshEnv {
  protected:
    void SetUp() override {
        MeshEnv::SetUp();
        // Made before PATH is set, since the fakes' directory has to come first there for pkexec
        // to resolve to the fake.
        fakes = std::make_unique<FakeHelpers>(root() / "fakes");
        set("PATH", fakes->dir().string() + ":/usr/bin:/bin");
        set("VYRN_RELAY_CONFIG", root() / "relay.toml");
        // Every helper the pane may reach is one of ours.
        ASSERT_EQ(device_mesh_test::on_path("pkexec"), fakes->dir() / "pkexec");
        // The table outlives the fixture object, which is why TearDown sets it back to nullopt.
        dm::use_helper_programs(fakes->programs());
        // The ids are stored as 9 then 7, while the always-on case expects [7,9], so the order in
        // the document handed to the helper is checked as well.
        write(root() / "config" / "vyrn" / "state.json",
              R"({"workspaces":[{"id":9,"name":"Notes"},{"id":7,"name":"Atlas"}]})");
    }
    void TearDown() override {
        // Put back while the fakes still exist, so the table does not go on naming programs of a
        // finished test.
        dm::use_helper_programs(std::nullopt);
        MeshEnv::TearDown();
    }
    // Creates the parent directories first, because a stream does not, and replaces whatever the
    // file held.
    static void write(const fs::path& p, const std::string& text) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }

    // Searches the whole widget tree by type and gives null while the section is not open. The
    // pointer belongs to the window, so callers look it up again instead of keeping it.
    static dm::DeviceMeshPane* pane(Window& w) {
        dm::DeviceMeshPane* found = nullptr;
        walk(w.root(), [&](vyrn_ui::Widget& x) {
            if (auto* p = dynamic_cast<dm::DeviceMeshPane*>(&x)) found = p;
        });
        return found;
    }
    static std::unique_ptr<Window> open() {
        // The height of 900 is also the lower bound the in-view check of the Continuity failure
        // test uses; change both together.
        auto w = std::make_unique<Window>(settings::launch_descriptor(), vyrn_ui::Size{1280, 900});
        w->settle();
        EXPECT_TRUE(w->click("Devices & Sync", AccessibilityRole::SidebarRow));
        // The fleet and the files are loaded separately, and rows depend on both, so a test that
        // looked after the first alone could miss controls. A timeout is recorded as a failure but
        // the window is still returned.
        EXPECT_TRUE(w->run_until(
            [&] {
                auto* p = pane(*w);
                return p && p->model().fleet_loaded() && p->model().files_loaded();
            },
            15s))
            << "Devices & Sync did not open";
        w->settle();
        return w;
    }
    // Dereferences the pane directly, so it may be called only once the section is open.
    static const dm::DeviceMeshModel& model(Window& w) { return pane(w)->model(); }
    static bool idle(Window& w) { return !model(w).busy(); }
    // Scrolls until the node is inside the window, then clicks it.
    static bool click_shown(Window& w, std::string_view name,
                            std::optional<AccessibilityRole> role = AccessibilityRole::Button) {
        if (!device_pane_test::reveal(w, name, role)) return false;
        return w.click(name, role);
    }
    // Each node becomes one line, "label|value", with nothing after the bar when there is no
    // value. A search for "\nSaved|" therefore matches a node whose whole label is "Saved", where
    // plain "Saved" would also match a longer text.
    static std::string tree_text(Window& w) {
        std::string all;
        for (const auto& e : w.accessibility())
            all += e.node.label + "|" + e.node.value.value_or("") + "\n";
        return all;
    }
    // A substring search over labels and values, including nodes scrolled out of sight. Tests that
    // care about visibility compare rectangles instead.
    static bool shows(Window& w, std::string_view text) {
        return tree_text(w).find(text) != std::string::npos;
    }
    // Builds the expected helper input as exact text, so key order and spacing count too.
    // `workspaces` is inserted as raw JSON, such as "[7,9]" or "[]", and the last three services
    // are fixed at false.
    std::string stdin_for(const std::string& role, const std::string& workspaces,
                          const std::string& replication, bool inbound) const {
        return R"({"identity_root":")" + identity_root.string() + R"(","role":")" + role +
               R"(","workspace_ids":)" + workspaces + R"(,"replication":")" + replication +
               R"(","inbound_relay":)" + (inbound ? "true" : "false") +
               R"(,"remote_control_relay":false,"app_serving":false,"compute":false})";
    }

    // With VYRN_SHOTS_DIR set, the window is rendered there in a light and a dark
    // theme, to look at.
    static void shots(Window& w, const std::string& name) {
        const auto shots = window_test::shots_dir();
        if (!shots) return;
        const std::string dir = shots->string();
        for (const char* theme : {"Catppuccin Latte", "Vyrn Blue"}) {
            // The theme is changed through the window's own document, then a turn and a settle let
            // it be redrawn before the picture is taken. The window stays in the second theme
            // afterwards.
            ASSERT_TRUE(settings::apply_settings_action(
                settings::SetSetting{"appearance.theme", std::string(theme)}, w.document()));
            w.turn();
            w.settle();
            EXPECT_TRUE(w.screenshot(std::string(dir) + "/" + name + "-" +
                                     (std::string(theme) == "Vyrn Blue" ? "dark" : "light") +
                                     ".png"));
        }
    }

    // Held by pointer because it needs root(), which is used only after the base SetUp has run.
    std::unique_ptr<FakeHelpers> fakes;
};

// The cases a person or another program meets first, each in a window of its own.
TEST_F(MeshWindow, HarnessCases) {
    // A fatal assertion inside `run` returns from that function alone, so the loop still cleans up
    // and goes on to the next case.
    struct Case {
        std::string name;
        std::function<void(Window&)> run;
    };
    const std::vector<Case> cases = {
        {"an always-on server is applied with the exact document",
         [this](Window& w) {
             EXPECT_EQ(device_pane_test::through_root(w, kType,
                                                      R"({"SetRole":{"role":"Always-on server"}})"),
                       kSaved);
             // One change must give exactly one helper run; a second would mean a second
             // administrator prompt.
             const auto runs = fakes->runs();
             ASSERT_EQ(runs.size(), 1u);
             // The recorded arguments start after pkexec itself, with the program it is asked to
             // run.
             EXPECT_EQ(runs[0].argv,
                       (std::vector<std::string>{"/usr/libexec/vyrn-home-peer-control", "apply"}));
             // The label "Always-on server" turns into the role "always-on", with both workspaces,
             // full replication and the inbound relay on.
             EXPECT_EQ(runs[0].stdin_text, stdin_for("always-on", "[7,9]", "full", true));
             // The window shows what was applied: the services of a serving device.
             EXPECT_TRUE(w.run_until([&] { return idle(w) && shows(w, "Device services"); }));
             EXPECT_TRUE(shows(w, "Always-on server"));
         }},
        {"changes made while an apply runs are saved by one more apply with the latest state",
         [this](Window& w) {
             ASSERT_EQ(device_pane_test::through_root(
                           w, kType, R"({"SetRole":{"role":"Available while active"}})"),
                       kSaved);
             ASSERT_TRUE(w.run_until([&] { return idle(w) && shows(w, "Device services"); }));
             // Held only after the role's own apply has finished, so the next apply is the one
             // that stays open.
             fakes->hold("pkexec");
             ASSERT_TRUE(click_shown(w, "Remote-control relay", AccessibilityRole::Toggle));
             // The role was the first run and the relay toggle is the second, now waiting in the
             // held fake.
             ASSERT_TRUE(w.run_until([&] { return fakes->started() == 2; }));
             // Two more changes land while the second run is still open; neither may start a
             // helper of its own.
             for (const char* name : {"Serve app backends", "Accept distributed jobs"})
                 ASSERT_TRUE(click_shown(w, name, AccessibilityRole::Toggle)) << name;
             ASSERT_TRUE(w.run_until([&] { return shows(w, "Saving latest changes…"); }))
                 << tree_text(w);
             // Checked once the pane has said it has newer changes, so the count shows they were
             // queued and not started.
             EXPECT_EQ(fakes->started(), 2u);
             fakes->release("pkexec");
             // The full-label form is needed here, so that no longer text containing "Saved" ends
             // the wait early.
             ASSERT_TRUE(w.run_until([&] { return idle(w) && shows(w, "\nSaved|"); }));
             const auto runs = fakes->runs();
             // Four changes give three runs: the role, the relay toggle, and one apply for the
             // last two toggles together.
             ASSERT_EQ(runs.size(), 3u);
             // The document of the held run was fixed when it started, so it has the relay on and
             // app serving still off.
             EXPECT_NE(
                 runs[1].stdin_text.find(R"("remote_control_relay":true,"app_serving":false)"),
                 std::string::npos)
                 << runs[1].stdin_text;
             // The last run carries the whole state, not only the two late changes. The closing
             // brace in the pattern pins "compute" as the final key.
             EXPECT_NE(runs[2].stdin_text.find(
                           R"("remote_control_relay":true,"app_serving":true,"compute":true})"),
                       std::string::npos)
                 << runs[2].stdin_text;
         }},
        {"the role it has is applied again, repairing what changed behind the program",
         [this](Window& w) {
             EXPECT_EQ(device_pane_test::through_root(w, kType,
                                                      R"({"SetRole":{"role":"Personal device"}})"),
                       kSaved);
             const auto runs = fakes->runs();
             // The role is the one already in effect, so a run here shows that an equal value is
             // not skipped.
             ASSERT_EQ(runs.size(), 1u);
             EXPECT_EQ(runs[0].program, "pkexec");
             // The state file still lists two workspaces, but a personal device sends an empty
             // list with on-demand replication and no inbound relay.
             EXPECT_EQ(runs[0].stdin_text, stdin_for("interactive", "[]", "on-demand", false));
         }},
        {"a refused prompt with nothing said is not saved",
         [this](Window& w) {
             // With no output and a status of 1 there is no helper message to pass on, so the
             // pane's own wording is what gets checked.
             fakes->answer("pkexec", "", 1);
             EXPECT_EQ(device_pane_test::through_root(
                           w, kType, R"({"SetService":{"service":"compute","enabled":true}})"),
                       "failed: Not saved: administrator approval was not granted");
             EXPECT_TRUE(w.run_until(
                 [&] { return shows(w, "Not saved: administrator approval was not granted"); }));
         }},
        {"a role whose save failed shows the stored role again",
         [this](Window& w) {
             fakes->answer("pkexec", "", 1);
             // Chosen through the list and not through an operation, so the combo box already
             // shows the new role when the save fails and has to be turned back.
             ASSERT_TRUE(click_shown(w, "This device", AccessibilityRole::ComboBox));
             w.settle();
             ASSERT_TRUE(w.click("Always-on server", AccessibilityRole::ListItem));
             ASSERT_TRUE(w.run_until([&] {
                 return idle(w) && shows(w, "Not saved: administrator approval was not granted");
             }));
             w.settle();
             const auto role = w.find("This device", AccessibilityRole::ComboBox);
             ASSERT_TRUE(role);
             EXPECT_EQ(role->node.value, "Personal device");
             // The body must go back with the combo box: a personal device has no services card.
             EXPECT_FALSE(shows(w, "Device services"));
         }},
        {"an unknown role is refused and nothing starts",
         [this](Window& w) {
             EXPECT_EQ(device_pane_test::through_root(w, kType, R"({"SetRole":{"role":"Nope"}})"),
                       "failed: unsupported device role");
             // The refusal comes before any helper starts, so an unknown role never causes a
             // prompt.
             EXPECT_EQ(fakes->started(), 0u);
         }},
        {"a discovered id that reads as an option is never approved",
         [this](Window& w) {
             // An id of "-x" placed after --expected-device could be read as another option by the
             // approving program, so it must be stopped before that command line is built.
             fakes->answer(
                 "vyrn-enroll",
                 R"({"device_node_id":"-x","relay_service_node_id":"svc-1","label":"Phone","verification_code":"123456"})");
             ASSERT_TRUE(click_shown(w, "Add device"));
             ASSERT_TRUE(w.run_until(
                 [&] { return shows(w, "Nearby discovery returned an invalid identity"); }));
             // The second press has to wait for the first discovery to end, or it would meet a
             // busy pane.
             ASSERT_TRUE(w.run_until([&] { return idle(w); }));
             ASSERT_TRUE(click_shown(w, "Add device"));
             // The second press starts discovery again. Had the bad id been kept as a pending
             // device, this run would have been an approval through pkexec.
             ASSERT_TRUE(w.run_until([&] { return idle(w) && fakes->runs().size() == 2; }));
             for (const auto& run : fakes->runs()) EXPECT_EQ(run.program, "vyrn-enroll");
         }},
        {"the approval of a personal device names exactly the discovered ids",
         [this](Window& w) {
             fakes->answer(
                 "vyrn-enroll",
                 R"({"device_node_id":"dev-1","relay_service_node_id":"svc-1","label":"Phone","verification_code":"123456"})");
             ASSERT_TRUE(click_shown(w, "Add device"));
             // The button's text is put together from the label and the verification code in the
             // answer, so the person can compare the code before approving.
             ASSERT_TRUE(w.run_until([&] { return shows(w, "Approve Phone · 123456"); }));
             w.settle();
             ASSERT_TRUE(click_shown(w, "Approve Phone · 123456"));
             ASSERT_TRUE(w.run_until([&] { return shows(w, "Personal device added"); }));
             const auto runs = fakes->runs();
             // One discovery and one approval; the order matters, as runs[1] is read as the
             // approval below.
             ASSERT_EQ(runs.size(), 2u);
             EXPECT_EQ(runs[1].program, "pkexec");
             // Both discovered ids are handed on, so the approval is tied to the device and
             // service that were shown, and the two directories are given as absolute paths.
             EXPECT_EQ(runs[1].argv, (std::vector<std::string>{
                                         "/usr/libexec/vyrn-home-peer-control", "approve-device",
                                         "--identity-root", identity_root.string(),
                                         "--identity-dir", identities.string(), "--expected-device",
                                         "dev-1", "--expected-service", "svc-1"}));
         }},
    };
    // Made once for all cases, because the loop clears only the runs, the answers and the settings
    // file.
    make_identity("me");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases compare absolute run counts, so records left by the case before would break
        // them. The directory is made again for the fakes to write into.
        fs::remove_all(fakes->dir() / "runs");
        fs::create_directories(fakes->dir() / "runs");
        // Undoes holds and answers of the case before; without it the status 1 of a refused prompt
        // would carry over into the next case.
        for (const char* name : {"pkexec", "vyrn-enroll", "vyrn-relay-admin"}) {
            fakes->release(name);
            fakes->answer(name, "");
        }
        fs::remove(settings_file());
        // A new window for each case, opened after the reset, so no pane state passes from one
        // case to the next.
        auto w = open();
        c.run(*w);
        // A case that stopped at a failed assertion may have left the fake held. It is released
        // and the pane given time to become idle before the window is destroyed.
        fakes->release("pkexec");
        w->run_until([&] { return idle(*w); });
    }
}

TEST_F(MeshWindow, WithoutAnIdentityRootNothingStarts) {
    std::error_code ec;
    // The error_code form keeps an unreadable path from throwing. Where this directory exists the
    // pane could find a root there, and the expected failure would not happen.
    if (fs::is_directory("/var/lib/vyrn/device", ec)) GTEST_SKIP() << "this machine has a root";
    set("VYRN_IDENTITY_ROOT", "relative/root");
    // The root set above is relative, and without these two variables there is no home directory
    // to derive another from, so the pane is left with no usable root.
    unset("XDG_DATA_HOME");
    unset("HOME");
    auto w = open();
    EXPECT_EQ(device_pane_test::through_root(
                  *w, kType, R"({"SetService":{"service":"inbound_relay","enabled":true}})"),
              "failed: Not saved: the identity root is not set");
    // The missing root is noticed before the helper is started, so nobody is asked to approve a
    // change that cannot be made.
    EXPECT_EQ(fakes->started(), 0u);
}

TEST_F(MeshWindow, AContinuitySwitchIsSavedWithoutAPrompt) {
    auto w = open();
    ASSERT_TRUE(click_shown(*w, "Clipboard", AccessibilityRole::Toggle));
    // Waits on the file and not on the window, since the saved file is what other programs see.
    ASSERT_TRUE(w->run_until([&] { return settings_json()["continuity"]["clipboard"] == true; }));
    EXPECT_EQ(settings_json()["continuity"]["audit"].size(), 1u);
    EXPECT_TRUE(w->run_until([&] { return shows(*w, "Clipboard allowed"); })) << tree_text(*w);
    // The condition is never true, so this simply keeps the window turning for 200 ms, giving a
    // late second save the time to show itself.
    w->run_until([&] { return false; }, 200ms);
    EXPECT_EQ(settings_json()["continuity"]["audit"].size(), 1u) << "one click, one entry";
    // Another program setting the value it has: recorded all the same.
    EXPECT_EQ(device_pane_test::through_root(
                  *w, kType, R"({"SetService":{"service":"continuity.clipboard","enabled":true}})"),
              kSaved);
    // The value did not change, yet the trail grows from one entry to two: each request is
    // recorded, not each difference.
    EXPECT_EQ(settings_json()["continuity"]["audit"].size(), 2u);
    // Continuity is this user's own setting, so neither the click nor the operation may reach
    // pkexec.
    EXPECT_EQ(fakes->started(), 0u);
}

// A Continuity choice the settings file cannot take: the switch shows the stored choice, and the
// failure is said in view, under the pane, as well as at the foot of the long card.
TEST_F(MeshWindow, AContinuityChoiceThatCannotBeSavedIsSaidInView) {
    auto w = open();
    // Done after open(), so the pane has already loaded its choices. A directory in the file's
    // place then makes the next read fail with EISDIR, whatever rights the test runs with.
    fs::remove_all(settings_file());
    fs::create_directories(settings_file());
    ASSERT_TRUE(click_shown(*w, "Allow Continuity from this device", AccessibilityRole::Toggle));
    // The reason is taken from strerror, so the expected text follows the platform's own wording.
    const std::string said = "Continuity choices were not saved: could not read " +
                             settings_file().string() + ": " + std::strerror(EISDIR);
    auto in_view = [&] {
        // The same text also stands at the foot of the card, possibly out of sight, so one copy
        // must lie wholly between 0 and 900, the height open() uses.
        for (const auto& e : w->accessibility())
            if (e.node.label == said && e.rect.y0 >= 0 && e.rect.y1 <= 900) return true;
        return false;
    };
    EXPECT_TRUE(w->run_until(in_view)) << tree_text(*w);
    // The click had turned the switch on; it must be back at the stored value, off.
    EXPECT_EQ(w->find("Allow Continuity from this device", AccessibilityRole::Toggle)->node.checked,
              false);

    // Saved again once the file can be written: the notice goes.
    fs::remove_all(settings_file());
    // The same click as before. It ends in "enabled" being true only because the failed attempt
    // left the switch off; a switch still on would now be turned off.
    ASSERT_TRUE(click_shown(*w, "Allow Continuity from this device", AccessibilityRole::Toggle));
    EXPECT_TRUE(w->run_until([&] { return settings_json()["continuity"]["enabled"] == true; }));
    // Looks for the start of the message only, so no copy of it may remain, whatever reason it
    // gave.
    EXPECT_TRUE(w->run_until([&] { return !shows(*w, "Continuity choices were not saved"); }))
        << tree_text(*w);
}

// Another program turns Media on while the pane is open: a click on Clipboard keeps it, in the
// file, in the trail and on the Media switch, which the window does not take back.
TEST_F(MeshWindow, AClickKeepsTheSwitchAnotherProgramTurnedOn) {
    // The master switch is on from the start, so the only changes in this test are Media and
    // Clipboard.
    write(settings_file(),
          records::json{{"version", 1}, {"continuity", {{"enabled", true}}}}.dump());
    auto w = open();
    // The other program changes a copy of the current document, so the keys it does not mean to
    // touch stay as they are.
    auto doc = settings_json();
    doc["continuity"]["media"] = true;
    doc["continuity"]["audit"] = records::json::array(
        {{{"recorded_at_secs", 1500}, {"capability", "media"}, {"enabled", true}}});
    write_as_another_program(doc.dump(2));

    // Clicked without waiting for the pane to show the change, so it may still hold Media as off.
    // Saving its own picture of all switches would then undo the other program's work.
    ASSERT_TRUE(click_shown(*w, "Clipboard", AccessibilityRole::Toggle));
    ASSERT_TRUE(w->run_until([&] { return settings_json()["continuity"]["clipboard"] == true; }));
    ASSERT_TRUE(device_pane_test::reveal(*w, "Media", AccessibilityRole::Toggle));
    // Waits, because the Media switch is redrawn only after the new file contents reach the pane.
    EXPECT_TRUE(w->run_until([&] {
        const auto media = w->find("Media", AccessibilityRole::Toggle);
        return media && media->node.checked == true;
    })) << tree_text(*w);
    // Leaves time for a late save that would take Media back, before the file is judged.
    w->run_until([&] { return false; }, 200ms);
    const auto section = settings_json()["continuity"];
    EXPECT_EQ(section["media"], true) << section.dump();
    EXPECT_EQ(section["clipboard"], true) << section.dump();
    // One entry from each program, in the order they were made: the click adds to the trail and
    // does not replace it.
    ASSERT_EQ(section["audit"].size(), 2u) << section.dump();
    EXPECT_EQ(section["audit"][0]["capability"], "media");
    EXPECT_EQ(section["audit"][1]["capability"], "clipboard");
    EXPECT_EQ(fakes->started(), 0u);
}

// Another program turns Media on while the pane is open: the Media switch and the recent
// activity show it without a click, and the window saves nothing of its own for it.
TEST_F(MeshWindow, TheSwitchesFollowAnotherProgramsChangeWithoutAClick) {
    write(settings_file(),
          records::json{{"version", 1}, {"continuity", {{"enabled", true}}}}.dump());
    auto w = open();
    ASSERT_TRUE(device_pane_test::reveal(*w, "Media", AccessibilityRole::Toggle));
    const auto media_on = [&] {
        const auto media = w->find("Media", AccessibilityRole::Toggle);
        return media && media->node.checked == true;
    };
    // Both are checked before the write, so what appears later can come only from the other
    // program's change.
    ASSERT_FALSE(media_on());
    ASSERT_FALSE(shows(*w, "Media allowed"));
    auto doc = settings_json();
    doc["continuity"]["media"] = true;
    doc["continuity"]["audit"] = records::json::array(
        {{{"recorded_at_secs", 1500}, {"capability", "media"}, {"enabled", true}}});
    // Kept as text to compare the whole file at the end; a changed value or an added trail entry
    // would show.
    const std::string written = doc.dump(2);
    write_as_another_program(written);

    // No input is sent from here on, so the pane has to notice the change by itself.
    EXPECT_TRUE(w->run_until(media_on, 10s)) << tree_text(*w);
    EXPECT_TRUE(w->run_until([&] { return shows(*w, "Media allowed"); }, 10s)) << tree_text(*w);
    // The switch drawn on is not taken for the person's change, and nothing goes back.
    w->run_until([&] { return false; }, 200ms);
    EXPECT_TRUE(media_on());
    // A switch set by the program can look like a switch pressed by a person. If the pane took it
    // so, it would save again and the trail would have a second entry.
    EXPECT_EQ(read_file(settings_file()), written);
    EXPECT_EQ(fakes->started(), 0u);
}

// This device's files (the relay configuration, the workspaces, the Continuity choices, the
// paired servers) are read on a worker: the pane opened under the strict watchdog, which stops
// the test at a read of them on the window's thread, shows what they hold.
TEST_F(MeshWindow, OpeningThePaneShowsTheFilesReadOffTheWindowsThread) {
    // The member initialiser turns the strict mode on and keeps the earlier setting, which the
    // destructor restores even when an ASSERT leaves the test early. Declared before the window,
    // it also stays on until the window is gone.
    struct Strict {
        bool was = vyrn_rt::watchdog::set_strict_service_calls(true);
        ~Strict() { vyrn_rt::watchdog::set_strict_service_calls(was); }
    } strict;
    // The files are written before open(), so the pane's first read has to find them all.
    write(root() / "relay.toml", "role = \"always-on\"\ninbound_relay = true\n");
    write(identity_root / "home-peers.json",
          R"([{"device_node_id":"node-a","relay_service_node_id":"relay-1","label":"Attic NAS",)"
          R"("user_public_key":"ed25519:abc","relay_workspace_ids":[]}])");
    // Saved through the same code the pane uses, so the test does not depend on the layout of the
    // file.
    dm::ContinuityPrivacy continuity;
    continuity.enabled = continuity.clipboard = true;
    ASSERT_TRUE(dm::save_continuity(settings_file(), continuity));

    auto w = open();
    const auto role = w->find("This device", AccessibilityRole::ComboBox);
    ASSERT_TRUE(role) << tree_text(*w);
    // The stored word "always-on" is shown as "Always-on server", which proves the relay file was
    // read and not the default role.
    EXPECT_EQ(role->node.value, "Always-on server");
    EXPECT_TRUE(shows(*w, "Attic NAS")) << tree_text(*w);
    EXPECT_TRUE(shows(*w, "Device services"));
    // The row may lie below the fold, so it is brought into view before its state is read.
    ASSERT_TRUE(device_pane_test::reveal(*w, "Clipboard", AccessibilityRole::Toggle));
    EXPECT_EQ(w->find("Clipboard", AccessibilityRole::Toggle)->node.checked, true);
    ASSERT_TRUE(
        device_pane_test::reveal(*w, "Collaboration and chat relay", AccessibilityRole::Toggle));
    EXPECT_EQ(w->find("Collaboration and chat relay", AccessibilityRole::Toggle)->node.checked,
              true);
    // The notice that a read is under way must go once the contents are shown.
    EXPECT_FALSE(shows(*w, dm::kReadingFilesText));
}

// Until the files' read lands the pane says it is reading them and offers nothing they would
// contradict; an operation handed to it waits, and both are carried out once the read lands,
// which wakes the window without any input.
TEST_F(MeshWindow, ThePaneSaysItReadsUntilTheFilesAreRead) {
    write(root() / "relay.toml", "role = \"hybrid\"\n");
    // The gate for the reader. The future is shared so that copies of the reader can all wait on
    // it, and once it is set any later read passes straight through.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    const fs::path relay = root() / "relay.toml";
    // The reader is replaced before the window exists, so the very first read already stops at the
    // gate.
    dm::kept_mesh_files(relay).set_reader([released, relay] {
        released.wait();
        return dm::read_mesh_files(relay);
    });
    // Covers a test that ends early: it opens the gate so a waiting worker is not left blocked,
    // then puts the normal reader back for this path. On the full path the gate is already open,
    // set_value throws, and the exception is swallowed.
    struct Restore {
        std::promise<void>& release;
        fs::path relay;
        ~Restore() {
            try {
                release.set_value();
            } catch (const std::future_error&) {
            }
            dm::kept_mesh_files(relay).reset_reader();
        }
    } restore{release, relay};

    // Not open(), which waits for the files to be loaded and would time out while the gate is
    // shut.
    auto w = std::make_unique<Window>(settings::launch_descriptor(), vyrn_ui::Size{1280, 900});
    w->settle();
    ASSERT_TRUE(w->click("Devices & Sync", AccessibilityRole::SidebarRow));
    ASSERT_TRUE(w->run_until([&] { return shows(*w, dm::kReadingFilesText); })) << tree_text(*w);
    // Neither control may be offered yet, since a default shown now could contradict what the
    // files turn out to hold.
    EXPECT_FALSE(w->find("This device", AccessibilityRole::ComboBox));
    EXPECT_FALSE(w->find("Clipboard", AccessibilityRole::Toggle));
    EXPECT_FALSE(model(*w).files_loaded());
    // Another program's change meanwhile: accepted, carried out once the files are read.
    auto& app = dynamic_cast<settings::SettingsApp&>(w->root());
    // The id is chosen here and must be used again for polling, as it is how the operation is
    // found.
    vyrn_ui::OperationId id{};
    id[0] = 0x77;
    vyrn_ui::ResourceOperationRequest req;
    req.effect = 1;
    req.operation_type = kType;
    req.payload = R"({"SetService":{"service":"continuity.clipboard","enabled":true}})";
    // Started directly and not with through_root, because the test has to look at the operation
    // while it is still pending.
    auto started = app.start_resource_operation_with_document(id, req, nullptr);
    ASSERT_TRUE(std::holds_alternative<vyrn_ui::OperationOutcome>(started));
    auto outcome = [&] { return app.poll_resource_operation(id, false, {}); };
    // Gives the pane 200 ms in which it could wrongly carry out the change or finish the
    // operation.
    w->run_until([&] { return false; }, 200ms);
    EXPECT_EQ(outcome(), vyrn_ui::OperationOutcome::pending());
    EXPECT_TRUE(shows(*w, dm::kReadingFilesText));
    EXPECT_FALSE(settings_json().contains("continuity")) << "nothing changed before the read";

    // From here nothing is clicked or typed, so every later step depends on the finished read
    // waking the window.
    release.set_value();
    ASSERT_TRUE(w->run_until([&] { return model(*w).files_loaded(); }));
    ASSERT_TRUE(w->run_until([&] { return settings_json()["continuity"]["clipboard"] == true; }));
    std::optional<vyrn_ui::OperationOutcome> ended;
    // Keeps the last polled outcome in `ended`, so the final one can be compared without asking
    // again. An empty answer does not end the wait.
    ASSERT_TRUE(w->run_until([&] {
        ended = outcome();
        return ended && ended->kind != vyrn_ui::OperationOutcome::Kind::Pending;
    }));
    EXPECT_EQ(ended,
              vyrn_ui::OperationOutcome::completed("Device & Sync settings saved on this device"));
    EXPECT_FALSE(shows(*w, dm::kReadingFilesText));
    const auto role = w->find("This device", AccessibilityRole::ComboBox);
    ASSERT_TRUE(role) << tree_text(*w);
    // The stored "hybrid" is shown under this name, so the role came from the file and not from a
    // default.
    EXPECT_EQ(role->node.value, "Available while active");
}

TEST_F(MeshWindow, TheBodyFollowsTheRoleAndTheFleet) {
    // First window: no relay file, identity or paired server exists, so this is the body of a
    // fresh personal device.
    auto w = open();
    // A personal device offers neither the home peer row nor the services.
    EXPECT_TRUE(shows(*w, "Choose Always-on server to make this device your always-on sync home."));
    EXPECT_FALSE(shows(*w, "Device services"));
    EXPECT_FALSE(shows(*w, "Home peer"));
    EXPECT_TRUE(shows(*w, "This device appears here after identity setup completes."));
    EXPECT_TRUE(shows(*w, "No certified target"));
    EXPECT_TRUE(shows(*w, "No local Continuity control changes have been recorded yet."));

    write(root() / "relay.toml",
          "role = \"always-on\"\n[[workspaces]]\nworkspace_id = 7\nreplication = \"full\"\n"
          "keep_available = true\n");
    // The identity has to exist before the certificates, as cert() loads its key to sign them.
    make_identity("me");
    const auto mine = make_device_key();
    const auto phone = other_device_key();
    dm::StoredFleet f;
    f.identity_id = "me";
    // Both devices are certified by the same identity. The one with the stored key pair is this
    // device; the phone is the only one left to revoke.
    f.certificates = {cert("me", mine, "Laptop"), cert("me", phone, "Phone")};
    write_fleet_json("me", records::encode(f));
    write(identity_root / "home-peers.json",
          R"([{"device_node_id":"node-a","relay_service_node_id":"relay-1","label":"Attic NAS",)"
          R"("user_public_key":"ed25519:abc","relay_workspace_ids":[7]}])");
    // Set before the window opens, because a paired server is asked for its status without any
    // click.
    fakes->answer("vyrn-relay-admin", R"({"files_ready":true})");
    // The old window is destroyed first, then a new one reads the files written above.
    w.reset();
    w = open();
    for (const char* text :
         {"Device services", "Home peer", "Full workspace copy",
          "Certified by your Vyrn identity · fingerprint",
          "Open workspaces, app progress, and full file copies stay available from this device."})
        EXPECT_TRUE(shows(*w, text)) << text << "\n" << tree_text(*w);

    // The state comes from a helper run that ends some time after the pane has loaded, so it is
    // waited for and not checked at once.
    EXPECT_TRUE(w->run_until([&] { return shows(*w, "Online · Files ready"); }, 10s))
        << tree_text(*w);
    EXPECT_TRUE(shows(*w, "Paired home servers"));
    shots(*w, "devices-sync");

    // Revoking takes a second press, with a reason; this device has no revoke button.
    EXPECT_FALSE(w->find("Revoke access", AccessibilityRole::Button));
    // The first press only asks for a reason. The revoking button, absent just before, appears
    // with it.
    ASSERT_TRUE(click_shown(*w, "Decommission"));
    ASSERT_TRUE(w->run_until([&] { return shows(*w, "Why is access ending?"); }));
    // The list opens on "Retired"; the next reason is "Lost".
    const auto reason = dm::personal_device_control_id("reason", phone);
    // The list is found by an id made from the phone's public key, so it is certain which device
    // is being revoked.
    ASSERT_TRUE(click_shown(*w, reason, AccessibilityRole::ComboBox));
    w->settle();
    w->key(vyrn_ui::Key::Down);
    w->key(vyrn_ui::Key::Enter);
    w->settle();
    const auto chosen = w->find(reason, AccessibilityRole::ComboBox);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->node.value, "Lost");
    ASSERT_TRUE(click_shown(*w, "Revoke access"));
    ASSERT_TRUE(w->run_until([&] { return shows(*w, "Revoked"); }));
    EXPECT_EQ(model(*w).status_text(), "Phone can no longer access your workspaces");
    EXPECT_FALSE(shows(*w, "Why is access ending?"));
    // The revocation is signed with the user's own identity and kept in the fleet file, so it
    // needs no administrator prompt.
    for (const auto& run : fakes->runs()) EXPECT_NE(run.program, "pkexec");
    // Reads the fleet file itself, which shows that the chosen reason was stored and not just
    // displayed.
    EXPECT_EQ(records::json::parse(read_file(fleet_file("me")))["revocations"][0]["reason"],
              "Lost");
    shots(*w, "devices-sync-revoked");
}

// The relay program's rounds start, run and end off the window's thread: while a status query
// sleeps the server's card says it is connecting and the window keeps taking the person's
// changes; the answer then replaces it. The suite's watchdog fails a turn that waited for them.
TEST_F(MeshWindow, ASleepingRelayProgramNeverHoldsTheWindow) {
    write(root() / "relay.toml", "role = \"always-on\"\n");
    write(identity_root / "home-peers.json",
          R"([{"device_node_id":"node-a","relay_service_node_id":"relay-1","label":"Attic NAS",)"
          R"("user_public_key":"ed25519:abc","relay_workspace_ids":[]}])");
    // The answer is set before the hold, so the run that is let go later ends with it.
    fakes->answer("vyrn-relay-admin", R"({"files_ready":true})");
    fakes->hold("vyrn-relay-admin");
    auto w = open();
    // Once one run has started it is known to be waiting in the fake, so "Connecting…" below
    // describes a query really in progress.
    ASSERT_TRUE(w->run_until([&] { return fakes->started() == 1; }, 10s));
    ASSERT_TRUE(w->run_until([&] { return shows(*w, "Connecting…"); })) << tree_text(*w);

    // A full click, save and redraw while the query is still asleep; a window waiting for the
    // relay program could do none of these.
    ASSERT_TRUE(click_shown(*w, "Clipboard", AccessibilityRole::Toggle));
    ASSERT_TRUE(w->run_until([&] { return settings_json()["continuity"]["clipboard"] == true; }));
    EXPECT_TRUE(w->run_until([&] { return shows(*w, "Clipboard allowed"); })) << tree_text(*w);
    EXPECT_TRUE(shows(*w, "Connecting…"));
    // Confirms that the query had not ended in the meantime, which would have made the steps above
    // prove nothing.
    EXPECT_TRUE(model(*w).relay_running());

    fakes->release("vyrn-relay-admin");
    ASSERT_TRUE(w->run_until([&] { return shows(*w, "Online · Files ready"); }, 10s))
        << tree_text(*w);
    EXPECT_FALSE(shows(*w, "Connecting…"));
    // The answer is also stored under the server's node id, apart from what the window shows.
    EXPECT_TRUE(dm::load_home_peer_health().contains("node-a"));
}

// Each capability row says whether it is in effect, and for which device.
TEST_F(MeshWindow, AContinuityRowReadsTheStateOfItsSwitchesAndTheTarget) {
    // The fixed start of the row's text; each case adds the sentence that depends on the switches
    // and the target.
    const std::string clipboard = "Share copied text and images with the current certified device.";
    // `master` and `allowed` go into the settings file, `target` decides whether a fleet is
    // written, and `want` is the complete label.
    struct Case {
        std::string name;
        bool master, allowed, target;
        std::string want;
    };
    // The case with a target has to stay last: the fleet file it writes is not removed, so a later
    // case would have a certified device too.
    const std::vector<Case> cases = {
        {"allowed without a target", true, true, false,
         clipboard + " Active, but no certified target yet."},
        {"stopped by the master switch", false, true, false,
         clipboard + " Prepared, but stopped by the master switch."},
        {"off", true, false, false, clipboard + " Off on this device."},
        {"allowed with a target", true, true, true, clipboard + " Active for Phone."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The file check keeps the identity from being made twice if more cases with a target are
        // added.
        if (c.target && !fs::exists(fleet_file("me"))) {
            make_identity("me");
            dm::StoredFleet f;
            f.identity_id = "me";
            // Laptop holds this device's own key, so it cannot be its own target and the row has
            // to name Phone.
            f.certificates = {cert("me", make_device_key(), "Laptop"),
                              cert("me", other_device_key(), "Phone")};
            write_fleet_json("me", records::encode(f));
        }
        write(settings_file(),
              records::json{{"version", 1},
                            {"continuity", {{"enabled", c.master}, {"clipboard", c.allowed}}}}
                  .dump());
        auto w = open();
        // The line break and the bar make this a match of the whole label, so extra or missing
        // words fail. For the off case the label must end right after "Off on this device."
        EXPECT_TRUE(shows(*w, "\n" + c.want + "|")) << tree_text(*w);
    }
}

// Runs the real program as its own process on a virtual display. Nothing inside it can be queried,
// so the click positions come from a twin window built here and the result is read from the
// settings file.
TEST_F(MeshWindow, TheExecutableUnderXvfbSavesAContinuitySwitchOnARealClick) {
    if (auto why = xvfb_test::missing()) GTEST_SKIP() << *why;
    // Where the row and the switch are, from the same window built in-process at the size the
    // program opens with.
    vyrn_ui::Point row_at{}, switch_at{};
    {
        // Must equal the size the program opens with. At another size the layout moves and the
        // clicks would miss.
        Window w(settings::launch_descriptor(), {1280, 800});
        w.settle();
        auto row = w.find("Devices & Sync", AccessibilityRole::SidebarRow);
        ASSERT_TRUE(row);
        row_at = Window::centre_of(*row);
        ASSERT_TRUE(w.click("Devices & Sync", AccessibilityRole::SidebarRow));
        // The switch is laid out once the settings file was read, not only the fleet.
        ASSERT_TRUE(w.run_until([&] {
            auto* p = pane(w);
            return p && p->model().fleet_loaded() && p->model().files_loaded();
        }));
        w.settle();
        // Looked up without scrolling: the program is given just two clicks, so the switch has to
        // be in place as soon as the section opens.
        auto toggle = w.find("Allow Continuity from this device", AccessibilityRole::Toggle);
        ASSERT_TRUE(toggle) << tree_text(w);
        switch_at = Window::centre_of(*toggle);
    }
    // The helper table set in SetUp belongs to this process only, so PATH is how the started
    // program gets the fakes.
    xvfb_test::Program program(root() / "vyrn-settings.log",
                               {"PATH=" + fakes->dir().string() + ":/usr/bin:/bin",
                                "VYRN_RELAY_CONFIG=" + (root() / "relay.toml").string(),
                                "VYRN_IDENTITY_ROOT=" + identity_root.string(),
                                "VYRN_SIGNKEYS_DIR=" + identities.string()});
    if (!program.started()) GTEST_SKIP() << "Xvfb did not start on " << program.display();
    // The condition reads the file the program writes, so it holds only when the click went all
    // the way to a save.
    const bool saved = program.open_and_click(
        row_at, switch_at, [&] { return settings_json()["continuity"]["enabled"] == true; });
    // Stopped before the assertions, because a failed ASSERT returns at once.
    program.stop();
    // Checked apart from the save, to tell a window that never appeared from a click that had no
    // effect.
    ASSERT_TRUE(program.mapped()) << "the Settings window never mapped on " << program.display();
    EXPECT_TRUE(saved) << "row at " << row_at.x << "," << row_at.y << ", switch at " << switch_at.x
                       << "," << switch_at.y << "; the program said:\n"
                       << program.log();
    EXPECT_EQ(fakes->started(), 0u);
}

}  // namespace
