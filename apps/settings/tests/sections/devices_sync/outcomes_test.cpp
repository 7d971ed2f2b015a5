// What the Devices & Sync pane shows after its helpers end.
#include "sections/devices_sync/outcomes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace dm = settings::sections::devices_sync;
using std::chrono::milliseconds;
using std::chrono::system_clock;

// Builds the end of a helper that ran to its own exit. Of the status only code is set, so signal
// keeps its default; killed() does the reverse.
dm::CommandEnd exited(int code, std::string out = "", std::string err = "") {
    timedexec::CommandOutput o;
    o.stdout = std::move(out);
    o.stderr = std::move(err);
    o.status.code = code;
    return o;
}
dm::CommandEnd killed() {
    timedexec::CommandOutput o;
    o.status.signal = 9;
    return o;
}
// The other form of CommandEnd: no output and no status, just a reason. The outcome functions put
// that reason into the text they return.
dm::CommandEnd not_run(std::string why) { return timedexec::Error{std::move(why)}; }

TEST(DeviceMeshOutcomes, Apply) {
    struct Case {
        dm::CommandEnd end;
        bool saved;
        std::string text;
    };
    // The helper's error text replaces the approval wording only if something is left after
    // trimming. Exit 126 with blanks and a newline still reads as approval not granted, while exit
    // 2 shows the relay.toml message without its line end.
    const std::vector<Case> cases = {
        {exited(0), true, "Saved"},
        {exited(1), false, "Not saved: administrator approval was not granted"},
        {exited(126, "", "  \n"), false, "Not saved: administrator approval was not granted"},
        {exited(2, "", "relay.toml: permission denied\n"), false,
         "Not saved: relay.toml: permission denied"},
        {killed(), false, "Not saved: administrator approval was not granted"},
        {not_run("timed out after 120 s"), false, "Not saved: timed out after 120 s"},
    };
    for (const auto& c : cases) {
        const auto got = dm::apply_outcome(c.end);
        EXPECT_EQ(got.saved, c.saved) << c.text;
        EXPECT_EQ(got.status_text, c.text);
    }
}

TEST(DeviceMeshOutcomes, Pairing) {
    const std::string found =
        R"({"device_node_id":"node-1","relay_service_node_id":"relay:2","label":"Tablet","verification_code":"482913"})";
    struct Case {
        std::string name;
        dm::CommandEnd end;
        bool discovering;
        bool personal;
        bool succeeded;
        std::string text;
        bool candidate;
    };
    // The discovering flag decides how exit 0 is read. While discovering, the output must hold a
    // valid candidate, so "nothing nearby" fails although the helper exited with 0. While
    // approving, exit 0 alone is enough, and personal picks between the two success texts.
    const std::vector<Case> cases = {
        {"found", exited(0, found), true, true, true,
         "Found Tablet. Confirm code 482913 on both devices, then approve.", true},
        {"invalid id",
         exited(
             0,
             R"({"device_node_id":"-x","relay_service_node_id":"r","label":"T","verification_code":"1"})"),
         true, true, false, "Nearby discovery returned an invalid identity", false},
        {"not JSON", exited(0, "nothing nearby"), true, false, false,
         "Nearby discovery returned an invalid identity", false},
        {"approved device", exited(0), false, true, true, "Personal device added", false},
        {"approved server", exited(0), false, false, true, "Home server paired", false},
        {"cancelled", exited(1), false, true, false,
         "Device was not paired: the pairing window closed or was cancelled. Choose the pairing "
         "action to retry.",
         false},
        {"refused", exited(3, "", "code mismatch\n"), true, false, false,
         "Device was not paired: code mismatch. Choose the pairing action to retry.", false},
        {"not started", not_run("could not start /usr/bin/vyrn-enroll: No such file"), true, true,
         false,
         "Pairing stopped: could not start /usr/bin/vyrn-enroll: No such file. Choose the pairing "
         "action to retry.",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = dm::pairing_outcome(c.end, c.discovering, c.personal);
        EXPECT_EQ(got.succeeded, c.succeeded);
        EXPECT_EQ(got.status_text, c.text);
        // Only the presence of the candidate is checked here. Its label and code are covered by
        // the status text, "Tablet" and "482913" in the first row.
        EXPECT_EQ(got.candidate.has_value(), c.candidate);
    }
}

TEST(DeviceMeshOutcomes, RelayAdministration) {
    // A fixed clock keeps the ages exact. 90 * 60,000 ms is 5,400,000 ms, which rounds down to 1
    // h, and 59,000 ms is under a minute, so it reads as just now.
    const auto now = system_clock::time_point(milliseconds(1'800'000'000'000));
    const std::uint64_t ninety_min_ago = 1'800'000'000'000 - 90 * 60'000;
    const std::uint64_t a_moment_ago = 1'800'000'000'000 - 59'000;
    struct Case {
        std::string name;
        dm::CommandEnd end;
        std::optional<std::uint64_t> last_seen;
        std::optional<std::string> availability;  // none: no change
        bool answered = false;
    };
    // JSON of an unexpected shape still counts as an answer: neither the array nor the text "yes"
    // is the boolean true, so both read as syncing. Exit 0 without JSON gives no outcome, which
    // leaves the shown state alone. After a non-zero exit a known last answer beats the error
    // text, so "timeout" is not shown, but a helper that did not start shows its reason even then.
    const std::vector<Case> cases = {
        {"removed wins over ready", exited(0, R"({"decommissioned":true,"files_ready":true})"),
         std::nullopt, "Removed", true},
        {"files ready", exited(0, R"({"files_ready":true})"), std::nullopt, "Online · Files ready",
         true},
        {"still copying", exited(0, R"({"files_ready":"yes"})"), std::nullopt,
         "Online · Syncing files", true},
        {"an array", exited(0, "[true]"), std::nullopt, "Online · Syncing files", true},
        {"not JSON", exited(0, "ok"), std::nullopt, std::nullopt},
        {"failed 90 min after the last answer", exited(1, "", "timeout"), ninety_min_ago,
         "Offline · Last seen 1 h ago"},
        {"failed 59 s after", exited(1), a_moment_ago, "Offline · Last seen just now"},
        {"failed, never seen", exited(1, "", "no route to host\n"), std::nullopt,
         "Offline · no route to host"},
        {"failed quietly, never seen", exited(1), std::nullopt, "Offline · not reachable"},
        {"not started", not_run("could not start"), ninety_min_ago, "Offline · could not start"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = dm::relay_outcome(c.end, c.last_seen, now);
        ASSERT_EQ(got.has_value(), c.availability.has_value());
        // The ASSERT above has shown that both sides are empty here, so there is nothing to
        // dereference.
        if (!got) continue;
        EXPECT_EQ(got->availability, *c.availability);
        EXPECT_EQ(got->answered, c.answered);
    }
}

TEST(DeviceMeshOutcomes, HomeServerBadge) {
    struct Case {
        const char* availability;
        dm::BadgeLook badge;
    };
    // The word before the dot does not settle the look alone. "Online · Syncing files" takes its
    // label from the second half, "Offline · Syncing stopped" gets 1 where "Last seen" gets 2, and
    // Checking and Connecting share a label but not a number.
    const Case cases[] = {
        {"Online · Files ready", {"Online", 0}},
        {"Online · Syncing files", {"Syncing", 0}},
        {"Checking…", {"Checking", 1}},
        {"Connecting…", {"Checking", 2}},
        {"Removed", {"Removed", 2}},
        {"Offline · Last seen 1 h ago", {"Offline", 2}},
        {"Offline · Syncing stopped", {"Offline", 1}},
        {"", {"Offline", 2}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dm::home_peer_badge(c.availability), c.badge) << c.availability;
}

}  // namespace
