// The Devices & Sync pane's model without a window: its control document, pairing, revocation
// and the home servers' relay administration, over fake helpers and a private identity.
#include "sections/devices_sync/model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "sections/devices_sync/fakes.h"
#include "sections/devices_sync/outcomes.h"
#include "sections/devices_sync/test_env.h"
#include "vyrn_rt/watchdog.h"
#include "vyrn_ui/widget/control.h"

namespace {

using device_mesh_test::FakeHelpers;
using device_mesh_test::MeshEnv;
namespace dm = settings::sections::devices_sync;
namespace fs = std::filesystem;
namespace doc_io = vyrn_ui::widget::control_doc;
using records::json;

// Drives the pane's model the way a window would: a test writes values into a control document,
// sync() reads them and starts work, and later syncs collect the results. Fake helper programs
// record what they were started with and answer from files, so a test can check the exact command
// as well as the text shown to the person. The document, the fakes and the files under root() are
// shared by all the models a test creates, while model() gives each new one an empty document.
// Results arrive asynchronously, so tests wait with until() instead of checking after one sync.
class MeshModel : public MeshEnv {
  protected:
    void SetUp() override {
        MeshEnv::SetUp();
        // The fakes must exist before PATH is pointed at their folder. The system folders stay
        // behind it because the fake scripts need mkdir, cat, mv and sleep.
        fakes = std::make_unique<FakeHelpers>(root() / "fakes");
        set("PATH", (fakes->dir().string() + ":/usr/bin:/bin"));
        // Stops the test here if the lookup would find any other pkexec, as the later steps would
        // then start the system's own program.
        ASSERT_EQ(device_mesh_test::on_path("pkexec"), fakes->dir() / "pkexec");
        // The ids are stored as 9 then 7, while the approval test expects 7 then 9, so passing
        // them on in file order would be noticed.
        write(root() / "config" / "vyrn" / "state.json",
              R"({"workspaces":[{"id":9,"name":"Notes"},{"id":7,"name":"Atlas"}]})");
    }
    std::unique_ptr<dm::DeviceMeshModel> model(
        std::chrono::milliseconds refresh = std::chrono::milliseconds(300)) {
        dm::DeviceMeshModel::Options o;
        // Only the enrolment and relay programs get explicit paths; pkexec keeps its default and
        // is found through PATH.
        o.programs = fakes->programs();
        o.relay_config_path = root() / "relay.toml";
        o.refresh_interval = refresh;
        // Clears presses and values left by an earlier model. A model created before this call
        // should not be synced again, as it would be reading the new one's document.
        doc = crdt::Document();  // a new pane's own document
        auto m = std::make_unique<dm::DeviceMeshModel>(o);
        // An EXPECT, because the ASSERT macros return without a value and cannot be used in a
        // function that returns one. The wait also syncs at least once, so the model may already
        // have started a refresh when the caller gets it.
        EXPECT_TRUE(until(*m, [&] { return m->fleet_loaded(); }));
        return m;
    }
    // Syncs until `done` or ten seconds passed.
    bool until(dm::DeviceMeshModel& m, const std::function<bool()>& done) {
        // The steady clock keeps the limit at ten seconds even if the system time is changed while
        // the test runs.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < limit) {
            // Syncing comes before the check, so a result already waiting is taken in first and
            // the condition sees the state after it.
            m.sync(doc);
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    static void write(const fs::path& p, const std::string& text) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }
    // One entry of home-peers.json. The service id "relay:1" reappears as the --service argument
    // of the status query, which shows that it is taken from the registry.
    static json registration(const std::string& id, const std::string& label) {
        return {{"device_node_id", id},
                {"relay_service_node_id", "relay:1"},
                {"label", label},
                {"user_public_key", "ed25519:abc"},
                {"relay_workspace_ids", json::array()}};
    }
    // Only sets the flag; nothing happens until the next sync reads it.
    void press(std::string_view key) { doc_io::write_bool(doc, key, true); }

    std::unique_ptr<FakeHelpers> fakes;
    crdt::Document doc;
};

TEST_F(MeshModel, AMissingRelayConfigurationReadsNotConfiguredAndAFixtureIsRead) {
    {
        auto m = model();
        EXPECT_EQ(m->status_text(), "Not configured on this device");
        EXPECT_EQ(m->relay_config().role, dm::DeviceRole::Interactive);
        EXPECT_FALSE(m->relay_config().inbound_relay);
    }
    write(root() / "relay.toml", "role = \"hybrid\"\ncompute = true\n");
    {
        // The file changed after the first model was done, so a new model is created to read it.
        auto m = model();
        EXPECT_EQ(m->status_text(), "Configuration loaded");
        EXPECT_EQ(m->relay_config().role, dm::DeviceRole::Hybrid);
        m->sync(doc);
        // The configuration's word and the control's text differ: "hybrid" in the file is offered
        // to the person as "Available while active".
        EXPECT_EQ(doc_io::read_string(doc, dm::control::kRole), "Available while active");
        EXPECT_EQ(doc_io::read_bool(doc, "device_mesh.compute"), true);
    }
    // A number where text belongs makes the file unreadable. Only the start of the status is
    // compared, as the parser's own reason follows it.
    write(root() / "relay.toml", "role = 5\n");
    auto m = model();
    EXPECT_TRUE(m->status_text().starts_with("Configuration could not be read: "))
        << m->status_text();
}

TEST_F(MeshModel, AChangedControlIsAppliedAndAContinuitySwitchOnlySaved) {
    auto m = model();
    m->sync(doc);
    doc_io::write_bool(doc, dm::control::continuity_key("clipboard"), true);
    m->sync(doc);
    EXPECT_TRUE(m->settings().continuity().clipboard);
    EXPECT_EQ(settings_json()["continuity"]["clipboard"], true);
    EXPECT_EQ(settings_json()["continuity"]["audit"].size(), 1u);
    // Continuity switches go to the settings file alone. This is checked before the next change,
    // which does start a helper.
    EXPECT_EQ(fakes->started(), 0u);

    // Unlike the switch above, this setting is applied by a privileged helper, so "Saved" appears
    // only after the helper's run has been collected.
    doc_io::write_bool(doc, "device_mesh.compute", true);
    ASSERT_TRUE(until(*m, [&] { return m->status_text() == "Saved"; })) << m->status_text();
    const auto runs = fakes->runs();
    // Exactly one run: the earlier switch added none, and the syncs made while waiting did not
    // apply the same change again.
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].program, "pkexec");
    EXPECT_NE(runs[0].stdin_text.find(R"("compute":true)"), std::string::npos);
    EXPECT_EQ(doc_io::read_bool(doc, "device_mesh.compute"), true);
}

// The window is woken every 100 ms only while a helper runs, and those syncs only poll it; a
// serving device is woken for its next refresh, a personal device not at all.
TEST_F(MeshModel, TheShortWakeHoldsOnlyWhileAHelperRunsAndItsSyncsOnlyPoll) {
    using std::chrono::milliseconds;
    // With a minute between refreshes none falls due during the steps below, so the wakes seen
    // come from the helper alone.
    auto m = model(std::chrono::minutes(1));
    m->sync(doc);
    EXPECT_EQ(m->next_poll(), std::nullopt);

    // Held before the change is made, so that the run cannot finish before its wake time is
    // checked.
    fakes->hold("pkexec");
    doc_io::write_bool(doc, "device_mesh.compute", true);
    m->sync(doc);
    // A run counts as started once its input is fully recorded, so the helper is really running
    // from here until it is released.
    ASSERT_TRUE(until(*m, [&] { return fakes->started() == 1; }));
    EXPECT_EQ(m->next_poll(), milliseconds(100));
    // The key must stay the same over the next five syncs; if it changed while nothing new is to
    // be shown, the window would rebuild for no reason.
    const auto key = m->structure_key();
    for (int i = 0; i < 5; ++i) m->sync(doc);
    EXPECT_EQ(m->structure_key(), key) << "nothing to build while the helper runs";
    EXPECT_EQ(fakes->started(), 1u);

    fakes->release("pkexec");
    ASSERT_TRUE(until(*m, [&] { return m->status_text() == "Saved"; })) << m->status_text();
    EXPECT_EQ(m->next_poll(), std::nullopt);

    // The hybrid role makes this a serving device, which is what turns the empty wake into a
    // scheduled one.
    write(root() / "relay.toml", "role = \"hybrid\"\n");
    m = model(std::chrono::minutes(1));
    m->sync(doc);
    const auto wake = m->next_poll();
    ASSERT_TRUE(wake);
    // Longer than the 100 ms helper wake and no longer than the interval: it is the time left
    // until the next refresh.
    EXPECT_GT(*wake, milliseconds(100));
    EXPECT_LE(*wake, std::chrono::minutes(1));
}

TEST_F(MeshModel, PairingChecksTheDiscoveredIdentityBeforeAnyApproval) {
    struct Case {
        std::string name;
        std::string discovered;
        std::string status;
        std::size_t runs;
    };
    // The id "-x" could be read as an option once it is placed on the approval's command line, so
    // discovery's answer is refused. The good candidate carries an additional member, which must
    // be tolerated.
    const std::vector<Case> cases = {
        {"an option for an id",
         R"({"device_node_id":"-x","relay_service_node_id":"svc-1","label":"Phone","verification_code":"123456"})",
         "Nearby discovery returned an invalid identity", 1},
        {"not JSON", "found it", "Nearby discovery returned an invalid identity", 1},
        {"a good candidate",
         R"({"device_node_id":"dev-1","relay_service_node_id":"svc-1","label":"Phone","verification_code":"123456","extra":1})",
         "Found Phone. Confirm code 123456 on both devices, then approve.", 1},
    };
    make_identity("me");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fakes number their runs by the first free folder, so clearing it makes each case
        // count from 0 again. It has to be recreated, because a fake that finds no runs folder
        // exits with status 1.
        fs::remove_all(fakes->dir() / "runs");
        fs::create_directories(fakes->dir() / "runs");
        fakes->answer("vyrn-enroll", c.discovered);
        auto m = model();
        m->sync(doc);
        press(dm::control::kAddDeviceKey);
        m->sync(doc);
        // Set by the very sync that saw the press, before the helper has answered.
        EXPECT_EQ(m->status_text(), "Looking for your new device…");
        ASSERT_TRUE(until(*m, [&] { return !m->pairing_running(); }));
        EXPECT_EQ(m->status_text(), c.status);
        EXPECT_EQ(fakes->runs().size(), c.runs);
        // Discovery is told to give up after 15 seconds; the fake only records the arguments and
        // answers at once.
        EXPECT_EQ(fakes->runs()[0].argv,
                  (std::vector<std::string>{"discover-device", "--timeout", "15"}));
        // A second press approves only a candidate that passed the check.
        press(dm::control::kAddDeviceKey);
        m->sync(doc);
        ASSERT_TRUE(until(*m, [&] { return !m->pairing_running(); }));
        const auto runs = fakes->runs();
        ASSERT_EQ(runs.size(), 2u);
        if (c.runs == 1 && c.status.starts_with("Found")) {
            EXPECT_EQ(runs[1].program, "pkexec");
            // The ids from discovery are passed on as the expected ones, tying the approval to the
            // device whose code the person has compared.
            EXPECT_EQ(runs[1].argv, (std::vector<std::string>{
                                        "/usr/libexec/vyrn-home-peer-control", "approve-device",
                                        "--identity-root", identity_root.string(), "--identity-dir",
                                        identities.string(), "--expected-device", "dev-1",
                                        "--expected-service", "svc-1"}));
            // No answer was prepared for pkexec, so the fake prints nothing and exits with 0,
            // which the model takes as success.
            EXPECT_EQ(m->status_text(), "Personal device added");
            EXPECT_FALSE(m->pair_candidate());
        } else {
            EXPECT_EQ(runs[1].program, "vyrn-enroll");  // discovery again, never an approval
        }
    }
}

TEST_F(MeshModel, AHomeServerCandidateIsDroppedWhenAPersonalDeviceIsAsked) {
    // The fake ignores its arguments, so both kinds of discovery get this same answer and only the
    // recorded command tells them apart.
    fakes->answer(
        "vyrn-enroll",
        R"({"device_node_id":"nas-1","relay_service_node_id":"svc-1","label":"NAS","verification_code":"000111"})");
    auto m = model();
    m->sync(doc);
    press(dm::control::kPairHomeServerKey);
    ASSERT_TRUE(until(*m, [&] { return m->pair_candidate().has_value(); }));
    // The candidate remembers which kind of pairing found it; the next press, for the other kind,
    // must not approve it.
    EXPECT_FALSE(m->pairing_personal());
    press(dm::control::kAddDeviceKey);
    m->sync(doc);
    ASSERT_TRUE(until(*m, [&] { return !m->pairing_running(); }));
    const auto runs = fakes->runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].argv.front(), "discover");
    // A second discovery, this time for a personal device, and not an approval of the server found
    // before.
    EXPECT_EQ(runs[1].argv.front(), "discover-device");
}

// A new home server counts at once; its card and its status queries wait for the registry
// to be read again with a status answer (or a new pane).
TEST_F(MeshModel, APairedHomeServerIsCountedAtOnceAndQueriedOnlyOnceItHasACard) {
    fakes->answer(
        "vyrn-enroll",
        R"({"device_node_id":"nas-1","relay_service_node_id":"svc-1","label":"NAS","verification_code":"000111"})");
    auto m = model(std::chrono::milliseconds(0));  // every sync refreshes
    m->sync(doc);
    press(dm::control::kPairHomeServerKey);
    ASSERT_TRUE(until(*m, [&] { return m->pair_candidate().has_value(); }));
    EXPECT_EQ(m->status_text(), "Found NAS. Confirm code 000111 on both devices, then approve.");

    // Holding the approval leaves time to write the registry while the helper still runs, as the
    // real one would have done by the time it exits.
    fakes->hold("pkexec");
    press(dm::control::kPairHomeServerKey);
    m->sync(doc);
    EXPECT_EQ(m->status_text(), "Approving NAS with code 000111…");
    // Discovery was the first run, so the second to start is the approval.
    ASSERT_TRUE(until(*m, [&] { return fakes->started() == 2; }));
    // What the helper leaves behind when it has paired the server.
    write(identity_root / "home-peers.json", json::array({registration("nas-1", "NAS")}).dump());
    fakes->release("pkexec");
    ASSERT_TRUE(until(*m, [&] { return !m->pairing_running(); }));
    EXPECT_EQ(m->status_text(), "Home server paired");
    EXPECT_FALSE(m->pair_candidate());
    // The count is already right although the list of cards is still empty; the two are
    // deliberately checked side by side.
    EXPECT_EQ(m->home_peer_count(), 1u);
    EXPECT_TRUE(m->home_peers().empty());
    // With an interval of zero each of these syncs is due for a refresh, so a server wrongly
    // queried before it has a card would show up here.
    for (int i = 0; i < 5; ++i) m->sync(doc);
    EXPECT_FALSE(m->relay_running());

    const auto runs = fakes->runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1].program, "pkexec");
    // Without bindings the server keeps every local workspace, in the list's order.
    EXPECT_EQ(runs[1].argv,
              (std::vector<std::string>{"/usr/libexec/vyrn-home-peer-control", "approve-enrollment",
                                        "--identity-root", identity_root.string(),
                                        "--expected-device", "nas-1", "--expected-service", "svc-1",
                                        "--workspace-id", "7", "--workspace-id", "9"}));

    // A new pane reads the registry and queries the server.
    fakes->answer("vyrn-relay-admin", R"({"files_ready":true})");
    // The previous model stays alive until the new one has loaded, because the assignment happens
    // last.
    m = model(std::chrono::milliseconds(0));
    ASSERT_EQ(m->home_peers().size(), 1u);
    ASSERT_TRUE(until(*m, [&] { return m->availability("nas-1") == "Online · Files ready"; }));
}

TEST_F(MeshModel, HomeServerAvailabilityFollowsTheRelayAnswers) {
    const auto now_ms = *dm::unix_millis(std::chrono::system_clock::now());
    struct Case {
        std::string name;
        std::string stdout_text;
        int exit_code;
        std::optional<std::uint64_t> last_seen;
        std::string availability;
        std::string badge;
    };
    // Each row pairs an answer and exit status with the text it must lead to. 90 minutes are
    // 5,400,000 ms, shown in whole hours as "1 h ago". An empty object with status 0 still means
    // online, only with files left to copy.
    const std::vector<Case> cases = {
        {"decommissioned wins over ready files", R"({"decommissioned":true,"files_ready":true})", 0,
         std::nullopt, "Removed", "Removed"},
        {"files ready", R"({"files_ready":true})", 0, std::nullopt, "Online · Files ready",
         "Online"},
        {"still copying", "{}", 0, std::nullopt, "Online · Syncing files", "Syncing"},
        {"failed 90 minutes after the last answer", "", 1, now_ms - 90 * 60 * 1000,
         "Offline · Last seen 1 h ago", "Offline"},
        {"failed with no answer ever", "", 1, std::nullopt, "Offline · not reachable", "Offline"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(fakes->dir() / "runs");
        fs::create_directories(fakes->dir() / "runs");
        write(identity_root / "home-peers.json",
              json::array({registration("node-a", "Attic NAS")}).dump());
        // A successful case records when the server was last seen. Left in place, that record
        // would turn a later "not reachable" into "Last seen".
        fs::remove(identity_root / "home-peer-health.json");
        if (c.last_seen)
            write(identity_root / "home-peer-health.json", json{{"node-a", *c.last_seen}}.dump());
        fakes->answer("vyrn-relay-admin", c.stdout_text, c.exit_code);
        auto m = model();
        // Until the first answer comes, a stored time is shown as offline since then; with nothing
        // stored the text can only say that it is checking.
        EXPECT_EQ(m->availability("node-a"),
                  c.last_seen ? "Offline · Last seen 1 h ago" : "Checking…");
        // Both parts are needed: a finished run shows that the program was started, and
        // relay_running() turning false shows that the model has taken its answer in.
        ASSERT_TRUE(until(*m, [&] { return !fakes->runs().empty() && !m->relay_running(); }));
        EXPECT_EQ(m->availability("node-a"), c.availability);
        // The badge is worked out from the availability text, so rewording that text can change
        // the badge too.
        EXPECT_EQ(dm::home_peer_badge(m->availability("node-a")).text, c.badge);
        if (c.exit_code == 0) {
            EXPECT_TRUE(dm::load_home_peer_health().contains("node-a"));
        }
    }
    // The folder is not cleared after the last case, so this is the command of that case's first
    // query.
    const auto first = fakes->runs().front();
    EXPECT_EQ(first.program, "vyrn-relay-admin");
    EXPECT_EQ(first.argv, (std::vector<std::string>{"home-peer-status", "--identity-root",
                                                    identity_root.string(), "--device", "node-a",
                                                    "--service", "relay:1"}));
}

TEST_F(MeshModel, PendingRemovalsAreRetriedBeforeAnyStatusQuery) {
    write(identity_root / "home-peers.json",
          json::array({registration("node-a", "Attic NAS")}).dump());
    // An empty array is a file without work and must not delay the status query; one entry is
    // enough to put the retry first.
    for (const char* pending : {"[]", R"([{"device":"node-b"}])"}) {
        SCOPED_TRACE(pending);
        fs::remove_all(fakes->dir() / "runs");
        fs::create_directories(fakes->dir() / "runs");
        write(identity_root / "pending-home-peer-decommissions.json", pending);
        fakes->answer("vyrn-relay-admin", "{}");
        auto m = model();
        ASSERT_TRUE(until(*m, [&] { return fakes->runs().size() >= 1 && !m->relay_running(); }));
        // The first run is the one that matters here, as status queries may follow it.
        const auto first = fakes->runs().front().argv;
        if (std::string(pending) == "[]") {
            EXPECT_EQ(first.front(), "home-peer-status");
        } else {
            // The retry names no device: it gets only the identity folder, where the pending list
            // is kept.
            EXPECT_EQ(first, (std::vector<std::string>{"home-peer-retry-removals",
                                                       "--identity-root", identity_root.string()}));
            // Its answer is kept like a server's, under its own label.
            EXPECT_EQ(m->availability(std::string(dm::kPendingRelayLabel)),
                      "Online · Syncing files");
        }
    }
}

// Syncs run as the window's turns while the relay program sleeps: a refresh reads the files and
// starts, waits for and keeps the program's round on workers, so no turn calls a service or
// waits; the program's start shows on the server's card before its answer.
TEST_F(MeshModel, ARefreshReadsAndRunsTheRelayProgramOffTheWindowsThread) {
    namespace watchdog = vyrn_rt::watchdog;
    struct Case {
        std::string name;
        std::string pending;
        std::string label;
        std::string first_argument;
    };
    const std::vector<Case> cases = {
        {"a server's status", "[]", "node-a", "home-peer-status"},
        {"removals left to retry", R"([{"device":"node-b"}])", std::string(dm::kPendingRelayLabel),
         "home-peer-retry-removals"},
    };
    // An always-on device serves others, so it refreshes without being asked.
    write(root() / "relay.toml", "role = \"always-on\"\n");
    write(identity_root / "home-peers.json",
          json::array({registration("node-a", "Attic NAS")}).dump());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(fakes->dir() / "runs");
        fs::create_directories(fakes->dir() / "runs");
        write(identity_root / "pending-home-peer-decommissions.json", c.pending);
        fakes->answer("vyrn-relay-admin", R"({"files_ready":true})");
        // While the program is held, a sync that waited for it would block here, so the turns must
        // keep returning for the test to go on.
        fakes->hold("vyrn-relay-admin");
        auto m = model(std::chrono::milliseconds(0));
        std::vector<watchdog::Report> reports;
        // The handler refers to the local list of reports, so the old one has to be put back
        // before this iteration ends. The checks in between are EXPECTs, which do not return early
        // and skip that.
        auto old = watchdog::set_handler([&](const watchdog::Report& r) { reports.push_back(r); });
        auto turns_until = [&](const std::function<bool()>& done) {
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (std::chrono::steady_clock::now() < limit) {
                {
                    // The turn covers the sync alone: the inner block ends it before the condition
                    // is checked and before the sleep, so neither counts as work on the window's
                    // thread.
                    watchdog::Turn turn;
                    m->sync(doc);
                }
                if (done()) return true;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            return false;
        };
        EXPECT_TRUE(turns_until([&] { return fakes->started() == 1 && m->relay_running(); }));
        // Pending removals have no card of their own, so the text shown before the answer is
        // checked only for the server.
        if (c.label == "node-a") {
            EXPECT_TRUE(turns_until([&] { return m->availability("node-a") == "Connecting…"; }));
        }
        fakes->release("vyrn-relay-admin");
        EXPECT_TRUE(turns_until([&] { return m->availability(c.label) == "Online · Files ready"; }))
            << m->availability(c.label);
        watchdog::set_handler(std::move(old));
        ASSERT_FALSE(fakes->runs().empty());
        EXPECT_EQ(fakes->runs().front().argv.front(), c.first_argument);
        // A report alone does not fail the test; one that lists service calls made during a turn
        // does.
        for (const auto& r : reports) EXPECT_TRUE(r.service_calls.empty()) << r.text();
    }
}

// A helper program that cannot be started is said where its run would have been, and changes
// nothing: the setting keeps its stored value, no candidate appears, the server reads offline.
TEST_F(MeshModel, AHelperThatCannotStartSaysSoAndChangesNothing) {
    write(root() / "relay.toml", "role = \"always-on\"\n");
    write(identity_root / "home-peers.json",
          json::array({registration("node-a", "Attic NAS")}).dump());
    // Built by hand, as model() would fill in the fakes. All three programs point to a path that
    // does not exist.
    dm::DeviceMeshModel::Options o;
    const std::string missing = (root() / "no-such-program").string();
    o.programs.pkexec = o.programs.enroll = o.programs.relay_admin = missing;
    o.relay_config_path = root() / "relay.toml";
    // Far beyond the ten seconds until() can wait, so a scheduled refresh cannot replace the text
    // being checked.
    o.refresh_interval = std::chrono::minutes(10);
    // act makes the change, said fetches the text in which the failure must appear, and prefix is
    // how that text has to begin.
    struct Case {
        std::string name;
        std::function<void(dm::DeviceMeshModel&)> act;
        std::function<std::string(dm::DeviceMeshModel&)> said;
        std::string prefix;
    };
    const std::vector<Case> cases = {
        {"the privileged apply",
         [&](dm::DeviceMeshModel&) { doc_io::write_bool(doc, "device_mesh.compute", true); },
         [](dm::DeviceMeshModel& m) { return m.status_text(); },
         "Not saved: could not start system setup: "},
        {"nearby discovery", [&](dm::DeviceMeshModel&) { press(dm::control::kAddDeviceKey); },
         [](dm::DeviceMeshModel& m) { return m.status_text(); },
         "Could not start nearby discovery: "},
        {"a server's status query",
         [&](dm::DeviceMeshModel& m) {
             doc_io::write_text(doc, dm::home_peer_control_id("name", "node-a"), "Cellar");
             press(dm::home_peer_control_id("rename", "node-a"));
             m.sync(doc);
         },
         [](dm::DeviceMeshModel& m) { return m.availability("node-a"); }, "Offline · "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        doc = crdt::Document();
        dm::DeviceMeshModel m(o);
        ASSERT_TRUE(until(m, [&] { return m.fleet_loaded(); }));
        c.act(m);
        // Waits for the model to be idle as well, so the values checked next are the settled ones
        // and not those of a change still under way.
        EXPECT_TRUE(until(m, [&] { return !m.busy() && c.said(m).starts_with(c.prefix); }))
            << c.said(m);
        EXPECT_GT(c.said(m).size(), c.prefix.size()) << "the reason follows";
        EXPECT_FALSE(m.relay_config().compute);
        // The control was set to true by the first case and must be back at the stored value, or
        // the pane would show a setting that was not applied.
        EXPECT_EQ(doc_io::read_bool(doc, "device_mesh.compute"), false);
        EXPECT_FALSE(m.pair_candidate());
        EXPECT_EQ(fakes->started(), 0u);
    }
}

TEST_F(MeshModel, RemovingAServerTakesTwoPressesAndRenamingAValidName) {
    write(identity_root / "home-peers.json",
          json::array({registration("node-a", "Attic NAS")}).dump());
    fakes->answer("vyrn-relay-admin", "{}");
    auto m = model();
    ASSERT_TRUE(until(*m, [&] { return !fakes->runs().empty() && !m->relay_running(); }));
    // Counted only after the first status query is done; the runs from this index on are the ones
    // that the presses below can have added.
    const auto before = fakes->runs().size();

    // A name the relay protocol refuses does nothing.
    doc_io::write_text(doc, dm::home_peer_control_id("name", "node-a"), "  ");
    press(dm::home_peer_control_id("rename", "node-a"));
    m->sync(doc);
    // A name of blanks alone starts nothing, so no run has to be waited for.
    EXPECT_FALSE(m->relay_running());

    doc_io::write_text(doc, dm::home_peer_control_id("name", "node-a"), "  Cellar NAS ");
    press(dm::home_peer_control_id("rename", "node-a"));
    m->sync(doc);
    ASSERT_TRUE(until(*m, [&] { return !m->relay_running(); }));
    // Status queries may run beside it: the one rename is what the press adds.
    auto runs = fakes->runs();
    std::vector<std::vector<std::string>> renames;
    for (size_t i = before; i < runs.size(); ++i)
        if (runs[i].argv.front() == "home-peer-rename") renames.push_back(runs[i].argv);
    ASSERT_EQ(renames.size(), 1u);
    // The spaces around the name are trimmed before it is passed on; the name is the command's
    // last argument.
    EXPECT_EQ(renames.front().back(), "Cellar NAS");

    press(dm::home_peer_control_id("remove", "node-a"));
    m->sync(doc);
    EXPECT_TRUE(m->removal_pending("node-a"));
    // The server still has its old name here, because the fake rename leaves the registry file as
    // it was.
    EXPECT_EQ(m->status_text(),
              "Review the file-copy warning, then choose Revoke & remove to stop Attic NAS "
              "permanently");
    press(dm::home_peer_control_id("cancel_remove", "node-a"));
    m->sync(doc);
    EXPECT_FALSE(m->removal_pending("node-a"));
    // Taken after the cancelled attempt, so only a removal started by the next two presses can be
    // found from here on.
    const size_t before_remove = fakes->runs().size();
    press(dm::home_peer_control_id("remove", "node-a"));
    m->sync(doc);
    press(dm::home_peer_control_id("remove", "node-a"));
    m->sync(doc);
    // The second press clears the pending state at once, without waiting for the removal to
    // finish.
    EXPECT_FALSE(m->removal_pending("node-a"));
    // A status query may follow the removal, so the removal need not be the last run.
    ASSERT_TRUE(until(*m, [&] {
        runs = fakes->runs();
        // Runs are only added in this test, so the list is at least this long on each poll and the
        // starting position stays valid.
        return std::any_of(runs.begin() + std::ptrdiff_t(before_remove), runs.end(),
                           [](const auto& r) { return r.argv.front() == "home-peer-remove"; });
    }));
}

// A change pressed while a status query runs waits for it instead of being lost; pressed again
// while it waits, it still runs once.
TEST_F(MeshModel, ARenamePressedDuringAStatusQueryRunsAfterIt) {
    write(identity_root / "home-peers.json",
          json::array({registration("node-a", "Attic NAS")}).dump());
    fakes->answer("vyrn-relay-admin", "{}");
    // Set before the model exists, so its very first status query is the one that stays running.
    fakes->hold("vyrn-relay-admin");
    auto m = model();
    ASSERT_TRUE(until(*m, [&] { return fakes->started() == 1; }));
    // The second press asks for the same rename while the first is still waiting, so the two must
    // be merged.
    for (int press_count = 0; press_count < 2; ++press_count) {
        doc_io::write_text(doc, dm::home_peer_control_id("name", "node-a"), "Cellar NAS");
        press(dm::home_peer_control_id("rename", "node-a"));
        m->sync(doc);
    }
    EXPECT_TRUE(m->relay_running());
    EXPECT_EQ(fakes->started(), 1u) << "the rename waits for the status query";
    // The hold applies to the program and not to one run, so removing it also lets the waiting
    // rename pass.
    fakes->release("vyrn-relay-admin");
    std::vector<std::vector<std::string>> renames;
    ASSERT_TRUE(until(*m, [&] {
        const auto runs = fakes->runs();
        // The list is rebuilt from all runs on each poll; without clearing it, one rename would be
        // counted again and again.
        renames.clear();
        for (const auto& r : runs)
            if (r.argv.front() == "home-peer-rename") renames.push_back(r.argv);
        return runs.size() >= 2 && !renames.empty() && !m->relay_running();
    }));
    EXPECT_EQ(fakes->runs().front().argv.front(), "home-peer-status");
    ASSERT_EQ(renames.size(), 1u) << "the second press joined the first while it waited";
    EXPECT_EQ(renames[0].back(), "Cellar NAS");
}

TEST_F(MeshModel, RevocationTakesTwoPressesWithAReasonAndNeverThisDevice) {
    make_identity("me");
    const auto mine = make_device_key();
    const auto phone = other_device_key();
    dm::StoredFleet f;
    f.identity_id = "me";
    // Laptop is this device at position 0 and Phone is at position 1, which is how the checks at
    // the end find it.
    f.certificates = {cert("me", mine, "Laptop"), cert("me", phone, "Phone")};
    write_fleet_json("me", records::encode(f));
    auto m = model();
    ASSERT_EQ(m->personal_devices().size(), 2u);
    m->sync(doc);

    press(dm::personal_device_control_id("revoke", mine));
    m->sync(doc);
    // For the device in use a press does not even open the confirmation, and its control is set
    // back so that the next sync does not see it again.
    EXPECT_FALSE(m->revocation_pending(mine));
    EXPECT_EQ(doc_io::read_bool(doc, dm::personal_device_control_id("revoke", mine)), false);

    press(dm::personal_device_control_id("revoke", phone));
    m->sync(doc);
    EXPECT_TRUE(m->revocation_pending(phone));
    press(dm::personal_device_control_id("cancel", phone));
    m->sync(doc);
    EXPECT_FALSE(m->revocation_pending(phone));

    press(dm::personal_device_control_id("revoke", phone));
    m->sync(doc);
    // The reason is chosen between the two presses, once the revocation is pending, and must be
    // the one stored in the signed entry.
    doc_io::write_string(doc, dm::personal_device_control_id("reason", phone), "Stolen");
    press(dm::personal_device_control_id("revoke", phone));
    EXPECT_TRUE(until(*m, [&] {
        return m->status_text() == "Phone can no longer access your workspaces";
    })) << m->status_text();
    EXPECT_FALSE(m->fleet_error());
    // A revoked device stays in the list and is only marked, so the number of rows does not
    // change.
    ASSERT_EQ(m->personal_devices().size(), 2u);
    EXPECT_TRUE(m->personal_devices()[1].revoked);
    // Read from disk, since the row above shows only what the model holds; the file must contain
    // the one entry with the chosen reason.
    const auto written = json::parse(read_file(fleet_file("me")));
    ASSERT_EQ(written["revocations"].size(), 1u);
    EXPECT_EQ(written["revocations"][0]["reason"], "Stolen");
    EXPECT_EQ(fakes->started(), 0u);  // no helper: the fleet is the person's own file
}

}  // namespace
