// The Updates section's system side: the readers of the policy file, systemctl, bootc,
// journalctl and os-release, and every command line the real backend runs, against fake
// programs first on PATH (a time-out, a missing program, what plain Debian prints).

#include "sections/updates/backend.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sections/updates/test_env.h"

namespace {

using namespace settings::sections::updates;
using updates_test::FakeCommands;
namespace fs = std::filesystem;

// Each text goes through parse_update_policy once, and the resulting map feeds both readers,
// schedule_label and metered_allowed_in. Text that is empty or makes no sense must still give an
// answer: the system's own schedule, and no downloads on metered networks.
TEST(UpdatesReaders, PolicyLines) {
    struct Case {
        const char* text;
        const char* schedule;
        bool metered;
    };
    // A word that parses but names no known schedule falls back to "System schedule". In the fifth
    // row the map ends up holding "monthly", because the second line replaces "daily", and the
    // label then has nothing to match. Spaces, tabs and a carriage return around the key and the
    // value are trimmed, and a last line without a newline still counts.
    const Case cases[] = {
        {"", "System schedule", false},
        {"schedule = weekly\n", "Weekly", false},
        {"schedule=daily\nmetered=allow\n", "Daily", true},
        {"metered=Allow\n", "System schedule", false},  // only the exact word allows
        {"schedule=daily\nschedule=monthly\n", "System schedule", false},  // the later wins
        {"# schedule=daily\nnonsense\nmetered =allow", "System schedule", true},
        {"schedule=weekly=soon\n", "System schedule", false},  // split at the first "="
        {"  schedule\t=\tdaily  \r\n", "Daily", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto policy = parse_update_policy(c.text);
        EXPECT_EQ(schedule_label(policy), c.schedule);
        EXPECT_EQ(metered_allowed_in(policy), c.metered);
    }
    // The parser keeps the odd value whole, so the fallback seen in the table comes from
    // schedule_label and not from a dropped line.
    EXPECT_EQ(parse_update_policy("schedule=weekly=soon").at("schedule"), "weekly=soon");
    // The way back, from a label shown to the person to the instance name of the policy unit.
    // "daily" is the policy file's word and not a label, so it gives nothing and a caller has to
    // handle that.
    EXPECT_EQ(schedule_action("Daily"), "schedule-daily");
    EXPECT_EQ(schedule_action("System schedule"), "schedule-system");
    EXPECT_EQ(schedule_action("daily"), std::nullopt);  // labels are case-sensitive
}

TEST(UpdatesReaders, IsEnabledWords) {
    struct Case {
        const char* out;
        // Empty when the word says neither on nor off, which callers must keep apart from false.
        std::optional<bool> timer;
        bool enabled;
    };
    // Both readers get the same output but answer differently: "static" and "masked" are unknown
    // to automatic_timer_state and plainly not enabled to unit_enabled. Surrounding spaces are
    // trimmed before the comparison, while case is kept, so "Enabled" matches nothing.
    const Case cases[] = {
        {"enabled\n", true, true},         {"enabled-runtime\n", true, true},
        {"disabled\n", false, false},      {"static\n", std::nullopt, false},
        {"masked\n", std::nullopt, false}, {"", std::nullopt, false},
        {"  enabled  ", true, true},       {"Enabled\n", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        EXPECT_EQ(automatic_timer_state(c.out), c.timer);
        EXPECT_EQ(unit_enabled(c.out), c.enabled);
    }
}

TEST(UpdatesReaders, BootcRollbackAndStagedLookUps) {
    struct Case {
        const char* json;
        std::optional<std::string> rollback;
        std::optional<std::string> staged;
    };
    // A null or absent entry means there is no such image, while an entry that is present but has
    // no usable name still counts and gets a fixed phrase. That is why "rollback":{} gives "the
    // previous image" and "rollback":null gives nothing. A number where text belongs (7) is passed
    // over like a missing name, and broken JSON or a status of the wrong type yields nothing and
    // does not throw.
    const Case cases[] = {
        {updates_test::kBootcStatus, "quay.io/vyrn/os:40", "42.20261201.0"},
        {R"({"status":{"rollback":null,"staged":null}})", std::nullopt, std::nullopt},
        {R"({"status":{}})", std::nullopt, std::nullopt},
        {R"({"status":{"rollback":{},"staged":{}}})", "the previous image",
         "Update staged for next boot"},
        // Rollback prefers the image reference and reads "version" under "image"; staged
        // prefers "version" directly under "staged".
        {R"({"status":{"rollback":{"version":"x","image":{"version":"39.2"}},
             "staged":{"image":{"image":{"image":"ref:43"},"version":"nope"}}}})",
         "39.2", "ref:43"},
        {R"({"status":{"rollback":{"image":{"image":{"image":7}}}}})", "the previous image",
         std::nullopt},
        {"not json", std::nullopt, std::nullopt},
        {R"({"status":[]})", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(rollback_image_in(c.json), c.rollback);
        EXPECT_EQ(staged_in(c.json), c.staged);
    }
}

TEST(UpdatesReaders, ReleaseNotesUrl) {
    // 21 characters of prefix and 500 letters make 521. It starts with https and sits under an
    // accepted key, so its length is what gets it refused below.
    const std::string long_url = "https://vyrn.example/" + std::string(500, 'a');
    struct Case {
        // Owned text and not a pointer, because one row is joined from parts at run time and a
        // pointer into that temporary would dangle.
        std::string json;
        std::optional<std::string> url;
    };
    const Case cases[] = {
        {updates_test::kBootcStatus, "https://vyrn.example/notes/42"},
        // A plain http value is skipped and the search goes on into nested objects.
        {R"({"releaseNotes":"http://old.example","x":{"documentation":"https://new.example"}})",
         "https://new.example"},
        // Within one object the named keys come before the nested values.
        {R"({"a":{"releaseNotes":"https://deep.example"},"org.opencontainers.image.url":"https://top.example"})",
         "https://top.example"},
        // The first key of the list wins over a later one in the same object.
        {R"({"releaseNotes":"https://b.example","org.opencontainers.image.source":"https://a.example"})",
         "https://a.example"},
        {R"([{"documentation":5},{"documentation":"https://second.example"}])",
         "https://second.example"},
        {R"({"documentation":"ftp://x.example"})", std::nullopt},
        {R"({"documentation":"xhttps://x.example"})", std::nullopt},
        {R"({"documentation":")" + long_url + R"("})", std::nullopt},
        {"[]", std::nullopt},
        {"{", std::nullopt},
    };
    for (const auto& c : cases) {
        // The trace is cut to 80 characters so that a failure in the long row does not print the
        // whole address.
        SCOPED_TRACE(c.json.substr(0, 80));
        EXPECT_EQ(release_notes_url_in(c.json), c.url);
    }
}

TEST(UpdatesReaders, JournalLinesAreCutAndEmptyOnesDropped) {
    const std::string long_line(300, 'x');
    // Five lines go in and two come out: the empty one, the one of spaces and journalctl's "-- No
    // entries --" marker are dropped, and order is kept.
    auto history = journal_history("2026-12-01T10:00:00+0000 host bootc[1]: Fetching\n\n   \n" +
                                   long_line + "\n-- No entries --\n");
    // An assertion and not an expectation, since the next lines index into the vector.
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0], "2026-12-01T10:00:00+0000 host bootc[1]: Fetching");
    EXPECT_EQ(history[1], std::string(220, 'x'));
    // Characters, not bytes: 230 two-byte letters keep 220 whole ones.
    std::string wide;
    // 230 letters are 460 bytes. Keeping 220 letters leaves 440 bytes, whereas a cut at 220 bytes
    // would leave only 110 letters, and an odd byte limit could split one in half.
    for (int i = 0; i < 230; ++i) wide += "\xC3\xA9";
    EXPECT_EQ(journal_history(wide).at(0).size(), 440u);
    EXPECT_TRUE(journal_history("-- No entries --\n").empty());
    // A byte that is not valid UTF-8 is replaced by U+FFFD, three bytes long, so the text handed
    // on stays valid.
    EXPECT_EQ(journal_history("ok\xFF\n").at(0), "ok\xEF\xBF\xBD");
}

TEST(UpdatesReaders, Protection) {
    // The flag says whether boot confirmation is on and the optional names the fallback image. The
    // four combinations have four separate sentences, so a missing half is stated and not passed
    // over.
    EXPECT_EQ(protection_text(true, "img"), "Protected · fallback available: img");
    EXPECT_EQ(protection_text(true, std::nullopt),
              "Boot confirmation active · no previous image retained yet");
    EXPECT_EQ(protection_text(false, "img"),
              "Fallback available (img); automatic confirmation not reported");
    EXPECT_EQ(protection_text(false, std::nullopt), "Rollback protection state is not reported");
}

// ---- The real backend against fake programs --------------------------------------------------

class UpdatesCommands : public ::testing::Test {
  protected:
    // The default fakes accept everything. This systemctl exits 0 but prints nothing, so commands
    // succeed while is-enabled has no word to read. No policy file is created here; tests that
    // need one write it themselves.
    void SetUp() override {
        fakes_.program("systemctl", "exit 0");
        fakes_.program("bootc",
                       std::string("cat <<'EOF'\n") + updates_test::kBootcStatus + "\nEOF");
        fakes_.program("journalctl", "echo 'line one'; echo 'line two'");
        files_.policy = fakes_.dir() / "update-policy";
        files_.os_release = fakes_.dir() / "os-release";
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a reader opens it.
        std::ofstream(files_.os_release) << "PRETTY_NAME=\"Vyrn 42 (Test)\"\n";
    }
    FakeCommands fakes_;
    SystemFiles files_;
};

TEST_F(UpdatesCommands, EveryCommandLine) {
    auto backend = system_updates_backend(files_);
    // Stops the test unless PATH leads to the fake. The table asks for a reboot and a rollback,
    // which a real systemctl would carry out.
    ASSERT_EQ(FakeCommands::resolved("systemctl"), fakes_.dir() / "systemctl");
    struct Case {
        // The call checks its own result, and the loop then compares the commands it left behind.
        std::function<void()> call;
        std::vector<std::string> lines;
    };
    // Settings of the policy and the deployment jobs go through "start --wait", so the exit status
    // tells how the unit's work ended. The timer alone uses enable and disable with --now, which
    // also starts or stops it at once.
    const std::vector<Case> cases = {
        {[&] { EXPECT_EQ(backend->automatic_timer_enabled(), std::nullopt); },
         {"systemctl is-enabled bootc-fetch-apply-updates.timer"}},
        {[&] { EXPECT_TRUE(backend->set_automatic_timer(true)); },
         {"systemctl enable --now bootc-fetch-apply-updates.timer"}},
        {[&] { EXPECT_TRUE(backend->set_automatic_timer(false)); },
         {"systemctl disable --now bootc-fetch-apply-updates.timer"}},
        {[&] { EXPECT_EQ(backend->rollback_image(), "quay.io/vyrn/os:40"); },
         {"bootc status --format json"}},
        {[&] { EXPECT_TRUE(backend->rollback()); },
         {"systemctl start --wait vyrn-deployment-rollback.service"}},
        {[&] { EXPECT_TRUE(backend->set_schedule("System schedule")); },
         {"systemctl start --wait vyrn-update-policy@schedule-system.service"}},
        {[&] { EXPECT_TRUE(backend->set_schedule("Daily")); },
         {"systemctl start --wait vyrn-update-policy@schedule-daily.service"}},
        {[&] { EXPECT_TRUE(backend->set_schedule("Weekly")); },
         {"systemctl start --wait vyrn-update-policy@schedule-weekly.service"}},
        {[&] { EXPECT_TRUE(backend->set_metered_allowed(true)); },
         {"systemctl start --wait vyrn-update-policy@metered-allow.service"}},
        {[&] { EXPECT_TRUE(backend->set_metered_allowed(false)); },
         {"systemctl start --wait vyrn-update-policy@metered-avoid.service"}},
        {[&] { EXPECT_TRUE(backend->run_deployment_update()); },
         {"systemctl start --wait vyrn-deployment-update.service"}},
        {[&] { EXPECT_TRUE(system_power()->reboot()); }, {"systemctl reboot"}},
        {[&] {
             // Two sources meet here: the name is read from the os-release file and the staged
             // version from bootc, so a single command is logged.
             auto s = read_os_image_status(files_);
             EXPECT_EQ(s.os_name, "Vyrn 42 (Test)");
             EXPECT_EQ(s.staged, "42.20261201.0");
         },
         {"bootc status --format json"}},
        {[&] {
             // The rollback image is handed in, so bootc runs once, for the release notes. The
             // silent systemctl does not say "enabled", which is why the text reports confirmation
             // as not reported although an image is there.
             auto h = probe_update_health(std::string("img"));
             EXPECT_EQ(h.history, (std::vector<std::string>{"line one", "line two"}));
             EXPECT_EQ(h.release_notes, "https://vyrn.example/notes/42");
             EXPECT_EQ(h.protection,
                       "Fallback available (img); automatic confirmation not reported");
         },
         {"bootc status --format json",
          "journalctl -u bootc-fetch-apply-updates.service -n 6 --output=short-iso --no-pager",
          "systemctl is-enabled vyrn-rollback-confirm.timer"}},
        // Reading the policy runs nothing.
        {[&] {
             EXPECT_EQ(backend->schedule(), "System schedule");
             EXPECT_FALSE(backend->metered_allowed());
         },
         {}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        // The log is emptied before each row and compared whole afterwards, so an extra command
        // fails the row just as a missing or reordered one does.
        fakes_.clear_calls();
        cases[i].call();
        EXPECT_EQ(fakes_.calls(), cases[i].lines);
    }
    // The same backend object answered "System schedule" in the table and now sees the new file,
    // so the policy is read at the call and not kept from construction.
    std::ofstream(files_.policy) << "schedule=weekly\nmetered=allow\n";
    EXPECT_EQ(backend->schedule(), "Weekly");
    EXPECT_TRUE(backend->metered_allowed());
}

TEST_F(UpdatesCommands, FailuresCarryStandardErrorOrTheirOwnText) {
    auto backend = system_updates_backend(files_);
    // It fails without a word on standard error, so the messages below are the backend's own.
    fakes_.program("systemctl", "exit 1");
    EXPECT_EQ(backend->set_schedule("Daily").error(),
              "vyrn-update-policy@schedule-daily.service failed");
    EXPECT_EQ(backend->set_metered_allowed(true).error(),
              "vyrn-update-policy@metered-allow.service failed");
    EXPECT_EQ(backend->set_automatic_timer(false).error(),
              "systemctl disable bootc-fetch-apply-updates.timer failed");
    EXPECT_EQ(backend->rollback().error(),
              "vyrn-deployment-rollback.service failed; see journalctl -u "
              "vyrn-deployment-rollback.service");
    EXPECT_EQ(backend->run_deployment_update().error(),
              "update service failed; see its system journal");
    // The reboot has no text of its own: with nothing on standard error the error is an empty
    // string, and a caller showing it has to supply the words around it.
    EXPECT_EQ(system_power()->reboot().error(), "");
    fakes_.clear_calls();
    // The label is checked before a command is built, so an unknown one starts no unit; the empty
    // log on the next line proves it.
    EXPECT_EQ(backend->set_schedule("daily").error(), "unknown update schedule");
    EXPECT_TRUE(fakes_.calls().empty());

    // Standard error, cut to 512 characters and trimmed, is the error when there is one.
    fakes_.program("systemctl", "printf '  Access denied\\n' >&2; exit 4");
    EXPECT_EQ(backend->set_schedule("Weekly").error(), "Access denied");
    EXPECT_EQ(stderr_excerpt(std::string(600, 'e')), std::string(512, 'e'));
    // Exit 1 with "disabled" is disabled: the status is ignored.
    fakes_.program("systemctl", "echo disabled; exit 1");
    // Comparing with false also rules out an empty optional, so "disabled" has to come through as
    // a known state.
    EXPECT_EQ(backend->automatic_timer_enabled(), false);
    // bootc exiting non-zero reads as nothing.
    fakes_.program("bootc",
                   std::string("cat <<'EOF'\n") + updates_test::kBootcStatus + "\nEOF\nexit 1");
    // The output is the same complete JSON that gives an image elsewhere, so the exit status alone
    // decides here.
    EXPECT_EQ(backend->rollback_image(), std::nullopt);
}

TEST_F(UpdatesCommands, ATimeOutAndAMissingProgram) {
    fakes_.program("systemctl", "sleep 30");
    // The limit of 1 second is far below the 30 the fake sleeps, so the call has to give up and
    // not wait for the program.
    auto r = run_system_command("systemctl", {"reboot"}, 1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "systemctl command failed: timed out after 1 s");

    fakes_.remove("bootc");
    ::setenv("PATH", fakes_.dir().c_str(), 1);
    auto missing = run_system_command("bootc", {"status"}, 1);
    ASSERT_FALSE(missing);
    // Only the beginning is compared, because the rest of the message is not fixed here.
    EXPECT_TRUE(missing.error().starts_with("bootc command failed: could not start bootc"))
        << missing.error();
    // The readers turn a program that cannot start into an empty answer, so callers need no
    // separate case for it.
    EXPECT_EQ(system_updates_backend(files_)->rollback_image(), std::nullopt);
    EXPECT_EQ(read_os_image_status(files_).staged, std::nullopt);
}

// What plain Debian gives: no bootc, no units, an empty journal, no policy file.
TEST_F(UpdatesCommands, PlainDebianGivesTheFallbacks) {
    fakes_.remove("bootc");
    // The script stands for systemctl asked about a unit that does not exist. Its output has to
    // read as an unknown timer, not as a disabled one.
    fakes_.program("systemctl", updates_test::kMissingUnitIsEnabled);
    fakes_.program("journalctl", updates_test::kNoJournalEntries);
    fs::remove(files_.os_release);
    auto backend = system_updates_backend(files_);
    EXPECT_EQ(backend->automatic_timer_enabled(), std::nullopt);
    EXPECT_EQ(backend->rollback_image(), std::nullopt);
    EXPECT_EQ(backend->schedule(), "System schedule");
    EXPECT_FALSE(backend->metered_allowed());
    auto health = probe_update_health(std::nullopt);
    EXPECT_TRUE(health.history.empty());
    EXPECT_EQ(health.release_notes, std::nullopt);
    EXPECT_EQ(health.protection, "Rollback protection state is not reported");
    auto os = read_os_image_status(files_);
    // With os-release removed, the name falls back to a fixed word, while the staged version stays
    // empty because bootc is gone.
    EXPECT_EQ(os.os_name, "unknown");
    EXPECT_EQ(os.staged, std::nullopt);
}

}  // namespace
