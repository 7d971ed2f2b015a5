// Continuity choices, home-server records, the relay's state and the Devices & Sync texts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "prefbase/roaming.hpp"
#include "sections/devices_sync/choices.h"
#include "sections/devices_sync/continuity.h"
#include "sections/devices_sync/home_peers.h"
#include "sections/devices_sync/test_env.h"

namespace {

using device_mesh_test::MeshEnv;
namespace dm = settings::sections::devices_sync;
using Cap = dm::ContinuityCapability;
using records::json;
using std::chrono::milliseconds;
using std::chrono::system_clock;

// The stream is a temporary, so it is flushed and closed at the end of the statement and the next
// line of a test can read the whole file. Binary mode keeps the byte count exact, which the 1 MiB
// cases depend on. An existing file is replaced.
void write_text(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// ---- Continuity -------------------------------------------------------------

class Continuity : public MeshEnv {};

// Entry i has the time 1000 + i, and enabled is true for even i. With n = 30 the times run from
// 1000 to 1029, so the newest 24 start at 1006.
json audit_entries(int n) {
    json a = json::array();
    for (int i = 0; i < n; ++i)
        a.push_back(
            {{"recorded_at_secs", 1000 + i}, {"capability", "media"}, {"enabled", i % 2 == 0}});
    return a;
}

// One member that does not fit voids the whole section, not just itself: the loader then returns
// the default record. Callers can therefore not tell a damaged section from an absent one.
TEST_F(Continuity, TheSectionIsReadStrictlyOrNotAtAll) {
    dm::ContinuityPrivacy master_only;
    master_only.enabled = true;
    dm::ContinuityPrivacy with_trail;
    with_trail.wifi_settings = true;
    with_trail.audit = {
        {5, std::nullopt, true}, {6, std::nullopt, false}, {7, Cap::AppContinuations, true}};
    dm::ContinuityPrivacy last_24;
    // Starts at 6 because 30 - 24 = 6 entries are dropped from the old end. The times and the
    // even/odd rule must stay in step with audit_entries().
    for (int i = 6; i < 30; ++i)
        last_24.audit.push_back({std::uint64_t(1000 + i), Cap::Media, i % 2 == 0});

    struct Case {
        std::string name;
        std::optional<json> section;  // none: the document has no such member
        dm::ContinuityPrivacy want;
    };
    // The malformed objects also carry "enabled": true. A loader that kept the good members and
    // skipped the bad one would return enabled as true and fail against the default record.
    const std::vector<Case> cases = {
        {"absent", std::nullopt, {}},
        {"empty object", json::object(), {}},
        {"only the master switch", json{{"enabled", true}}, master_only},
        {"null and absent capability both mean the master switch",
         json{{"wifi_settings", true},
              {"audit",
               json::array({{{"recorded_at_secs", 5}, {"capability", nullptr}, {"enabled", true}},
                            {{"recorded_at_secs", 6}, {"enabled", false}},
                            {{"recorded_at_secs", 7},
                             {"capability", "app_continuations"},
                             {"enabled", true}}})}},
         with_trail},
        {"30 entries keep the newest 24", json{{"audit", audit_entries(30)}}, last_24},
        {"unknown member", json{{"enabled", true}, {"teleport", true}}, {}},
        {"unknown member in an entry",
         json{
             {"enabled", true},
             {"audit", json::array({{{"recorded_at_secs", 5}, {"enabled", true}, {"who", "me"}}})}},
         {}},
        {"capability outside the table",
         json{{"enabled", true},
              {"audit",
               json::array(
                   {{{"recorded_at_secs", 5}, {"capability", "teleport"}, {"enabled", true}}})}},
         {}},
        {"wrong type", json{{"enabled", true}, {"clipboard", 1}}, {}},
        {"entry without its time",
         json{{"enabled", true}, {"audit", json::array({{{"enabled", true}}})}},
         {}},
        {"not an object", json("on"), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The document is built anew for each case, so the absent case really has no continuity
        // member and nothing is carried over from the case before.
        json doc = {{"version", 1}};
        if (c.section) doc["continuity"] = *c.section;
        write_text(settings_file(), doc.dump());
        EXPECT_EQ(dm::load_continuity(settings_file()), c.want);
    }
    // No path at all and a file that does not parse both give the default record too; loading has
    // no error result for the caller to handle.
    EXPECT_EQ(dm::load_continuity(std::nullopt), dm::ContinuityPrivacy{});
    write_text(settings_file(), "{not json");
    EXPECT_EQ(dm::load_continuity(settings_file()), dm::ContinuityPrivacy{});
}

TEST_F(Continuity, TheTrailKeepsTheNewest24) {
    write_text(settings_file(), json{{"continuity", {{"audit", audit_entries(30)}}}}.dump());
    auto record = dm::load_continuity(settings_file());
    // Fatal on purpose: front() and back() below need a list that is not empty.
    ASSERT_EQ(record.audit.size(), dm::kAuditLimit);
    EXPECT_EQ(record.audit.front().recorded_at_secs, 1006u);
    // The list stays at 24 while its front moves from 1006 to 1007, so recording trims the old end
    // itself and does not leave that to the next load.
    record.record_audit(Cap::Clipboard, true, 2000);  // the 25th change pushes out the oldest
    ASSERT_EQ(record.audit.size(), dm::kAuditLimit);
    EXPECT_EQ(record.audit.front().recorded_at_secs, 1007u);
    EXPECT_EQ(record.audit.back(), (dm::AuditEntry{2000, Cap::Clipboard, true}));
}

TEST_F(Continuity, ASaveReplacesTheSectionAndKeepsTheRestOfTheDocument) {
    // The section sits between other members, and "zzz" is one that the Continuity code has no
    // field for. Both the neighbours and the position can then be checked after the save.
    write_text(
        settings_file(),
        R"({"version":1,"appearance":{"theme":"dark"},"continuity":{"enabled":true,"media":true},"zzz":[1,2]})");
    auto record = dm::load_continuity(settings_file());
    record.clipboard = true;
    record.record_audit(Cap::Clipboard, true, 42);
    // A change without a capability stands for the master switch. It is written as an explicit
    // null, as the second audit entry of the expected text shows.
    record.record_audit(std::nullopt, false, 43);
    ASSERT_TRUE(dm::save_continuity(settings_file(), record));

    const json doc = json::parse(read_file(settings_file()));
    EXPECT_EQ(doc["version"], 1);
    EXPECT_EQ(doc["appearance"], (json{{"theme", "dark"}}));
    EXPECT_EQ(doc["zzz"], json::array({1, 2}));
    // Walks the members in file order. A writer that sorted its keys would put "appearance" first,
    // and one that removed and appended the section would put "continuity" last; either would fail
    // here.
    std::vector<std::string> order;
    for (auto it = doc.begin(); it != doc.end(); ++it) order.push_back(it.key());
    EXPECT_EQ(order, (std::vector<std::string>{"version", "appearance", "continuity", "zzz"}));
    // The saved section spells out each switch, including those that are false and were not in the
    // file before. Media stays true because the record was loaded before it was changed.
    const json want = json::parse(
        R"({"enabled":true,"clipboard":true,"notifications":false,"wifi_settings":false,"media":true,)"
        R"("display_input":false,"file_transfer":false,"realtime_sessions":false,"typed_gamepad":false,)"
        R"("app_continuations":false,"audit":[{"recorded_at_secs":42,"capability":"clipboard","enabled":true},)"
        R"({"recorded_at_secs":43,"capability":null,"enabled":false}]})");
    EXPECT_EQ(doc["continuity"], want);
    // Checks just the two ends of the section: the master switch comes first and the audit trail
    // last.
    std::vector<std::string> members;
    for (auto it = doc["continuity"].begin(); it != doc["continuity"].end(); ++it)
        members.push_back(it.key());
    EXPECT_EQ(members.front(), "enabled");
    EXPECT_EQ(members.back(), "audit");
    // What was written must also pass the strict loader, since one member it did not accept would
    // bring back the default record.
    EXPECT_EQ(dm::load_continuity(settings_file()), record);
}

TEST_F(Continuity, WithoutASettingsPathTheStoreDocumentIsUsed) {
    dm::ContinuityPrivacy record;
    record.file_transfer = true;
    // With no path given, the save finds the document through the environment. Reading it back
    // through settings_file() shows that both mean the same file.
    ASSERT_TRUE(dm::save_continuity(std::nullopt, record));
    EXPECT_EQ(dm::load_continuity(settings_file()), record);

    // Both variables have to go, since the configuration directory falls back to one under HOME
    // when XDG_CONFIG_HOME is unset. With neither there is no place to write, and the save must
    // report that with a message.
    unset("XDG_CONFIG_HOME");
    unset("HOME");
    auto failed = dm::save_continuity(std::nullopt, record);
    ASSERT_FALSE(failed);
    EXPECT_FALSE(failed.error().message.empty());
}

TEST(ContinuityTexts, CapabilitiesAndRecentChanges) {
    EXPECT_EQ(dm::capability_id(Cap::WifiSettings), "wifi_settings");
    EXPECT_EQ(dm::capability_label(Cap::WifiSettings), "Wi-Fi & settings");
    EXPECT_EQ(dm::capability_description(Cap::TypedGamepad),
              "Forward typed gamepad events, never an untyped input stream.");
    // Each capability must survive the trip to its id and back, so an entry added to the table
    // without a matching id fails here.
    for (auto c : dm::kContinuityCapabilities)
        EXPECT_EQ(dm::capability_from_id(dm::capability_id(c)), c);
    // The name of the master switch is a member of the section but not a capability, and ids are
    // matched with regard to case.
    EXPECT_FALSE(dm::capability_from_id("enabled"));
    EXPECT_FALSE(dm::capability_from_id("Clipboard"));

    // Times read in the person's formats, in the machine's time zone.
    const char* tz = std::getenv("TZ");
    // The value is copied into a string because the pointer from getenv may no longer be valid
    // once setenv changes the same variable.
    const std::optional<std::string> saved_tz = tz ? std::optional<std::string>(tz) : std::nullopt;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // A default Locale gives the year-first date and the 24-hour time seen in the rows below.
    const settings::Locale iso{};
    settings::Locale us_long;
    us_long.date_format = settings::DateFormat::Long;
    us_long.time_format = settings::TimeFormat::H12;
    dm::ContinuityPrivacy record;
    EXPECT_TRUE(dm::recent_audit_rows(record, iso).empty());
    // 1797347922 is 2026-12-15 15:18:42 UTC; a minute apart each.
    for (int i = 0; i < 8; ++i)
        record.record_audit(i == 7 ? std::nullopt : std::optional(Cap::Media), i % 2 == 1,
                            1797347922 + 60 * i);
    // Rows come newest first and stop at six unless a limit is passed. Entry 7 is seven minutes
    // after 15:18:42, so row 0 reads 15:25; row 5 is entry 2, at 15:20. Entries with an even i
    // were recorded as disabled, so they read "stopped", and entry 7 has no capability, so it
    // names all of Continuity.
    const auto rows = dm::recent_audit_rows(record, iso);
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0], (dm::AuditRow{"Local policy change",
                                     "All Continuity allowed · local record 2026-12-15 15:25"}));
    EXPECT_EQ(rows[1], (dm::AuditRow{"Local policy change",
                                     "Media stopped · local record 2026-12-15 15:24"}));
    EXPECT_EQ(rows[5].text, "Media stopped · local record 2026-12-15 15:20");
    EXPECT_EQ(dm::recent_audit_rows(record, us_long, 1)[0].text,
              "All Continuity allowed · local record 15 Dec 2026, 3:25 PM");
    // The times run from 1797347922 to 1797348342, so they share the digits 17973 and one search
    // finds a raw number from whichever entry it came.
    for (const auto& row : dm::recent_audit_rows(record, iso, 24))
        EXPECT_EQ(row.text.find("17973"), std::string::npos) << "no raw seconds: " << row.text;
    // The time zone belongs to the whole process, so tests that run later would see UTC if it
    // stayed. A variable that was not set is removed again, because an empty TZ is not the same as
    // none.
    if (saved_tz)
        ::setenv("TZ", saved_tz->c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

// ---- Home servers -----------------------------------------------------------

class HomePeers : public MeshEnv {
  protected:
    // The file names are spelled out here and not taken from the code under test, so a change to
    // either name on disk shows up as a failure.
    std::filesystem::path registry() const { return identity_root / "home-peers.json"; }
    std::filesystem::path health() const { return identity_root / "home-peer-health.json"; }
};

// A minimal valid record that the tests alter one member at a time. It leaves out schema_version,
// which the loader fills in as 1, and holds null for the endpoint and the certificate, which the
// loader accepts.
json registration() {
    return {{"device_node_id", "node-a"},       {"relay_service_node_id", "relay:1"},
            {"relay_endpoint", nullptr},        {"label", "Attic NAS"},
            {"user_public_key", "ed25519:abc"}, {"device_cert", nullptr},
            {"relay_workspace_ids", {7, 9}}};
}

// `text` padded with spaces to exactly `size` bytes.
std::string padded(std::string text, std::size_t size) {
    // JSON allows white space after the value, so padding changes the size and not the meaning. A
    // text longer than size would be cut instead; the texts passed here are far shorter.
    text.resize(size, ' ');
    return text;
}

// The registry is taken whole or not at all. A single record that does not fit gives an empty
// list, even when a good record stands before it.
TEST_F(HomePeers, TheRegistryIsReadStrictlyAndWithinOneMebibyte) {
    make_identity("me-cert");
    json with_cert = registration();
    with_cert["device_cert"] = records::encode(cert("me-cert", other_device_key(), "NAS", true));
    json endpoint = registration();
    // An endpoint is an object with an id and a list of addresses. The plain string used for
    // bad_endpoint further down is refused.
    endpoint["relay_endpoint"] = {{"id", "abc"},
                                  {"addrs", json::array({"relay:https://r.example"})}};
    json no_version = registration();
    no_version.erase("schema_version");
    no_version.erase("relay_endpoint");
    json extra = registration();
    extra["nickname"] = "x";
    json bad_endpoint = registration();
    bad_endpoint["relay_endpoint"] = "relay.example";
    json missing = registration();
    missing.erase("label");

    struct Case {
        std::string name;
        std::string text;
        std::size_t count;
    };
    const std::string one = json::array({registration()}).dump();
    // The size limit is inclusive: 1,048,576 bytes load and 1,048,577 do not. The text is the same
    // valid record in both, so the size alone makes the difference.
    const std::vector<Case> cases = {
        {"one record", one, 1},
        {"with a certificate", json::array({with_cert}).dump(), 1},
        {"with an endpoint", json::array({endpoint, registration()}).dump(), 2},
        {"without version or endpoint", json::array({no_version}).dump(), 1},
        {"an unknown member empties the list", json::array({registration(), extra}).dump(), 0},
        {"an endpoint that is not an address", json::array({bad_endpoint}).dump(), 0},
        {"a required member missing", json::array({missing}).dump(), 0},
        {"not an array", registration().dump(), 0},
        {"not JSON", "[{", 0},
        {"exactly 1 MiB", padded(one, 1'048'576), 1},
        {"one byte more", padded(one, 1'048'577), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_text(registry(), c.text);
        const auto list = dm::load_home_peers();
        ASSERT_EQ(list.size(), c.count);
        // Calling back() on an empty list is undefined, so the rows that expect no records stop at
        // the size check.
        if (c.count) {
            EXPECT_EQ(list.back().schema_version, 1u);
            EXPECT_EQ(list.back().device_node_id, "node-a");
            EXPECT_EQ(list.back().relay_workspace_ids, (std::vector<std::uint64_t>{7, 9}));
        }
    }
    // The last case left an oversized file behind, so the registry is written again before the
    // certificate is looked at. The label comes out of the decoded certificate, "NAS", and not
    // from the record, whose label is "Attic NAS".
    write_text(registry(), json::array({with_cert}).dump());
    ASSERT_TRUE(dm::load_home_peers().front().device_cert);
    EXPECT_EQ(dm::load_home_peers().front().device_cert->device_label, "NAS");
    write_text(registry(), json::array({no_version, registration()}).dump());
    const auto alike = dm::load_home_peers();
    EXPECT_EQ(alike[0], alike[1]);  // absent and null endpoint, absent and default version
    // A missing registry is the same as an empty one to the caller, not an error.
    std::filesystem::remove(registry());
    EXPECT_TRUE(dm::load_home_peers().empty());
}

// Loading has no error result: a file that is too large, is not an object or holds a bad time
// gives an empty map. Saving does report success or failure.
TEST_F(HomePeers, TheHealthFileIsReadSoftlyAndWrittenPrivately) {
    const std::string good = R"({"node-a": 1700000000000, "node-b": 5})";
    // Maps a device id to a time in milliseconds. The first value does not fit in 32 bits, so a
    // narrower type anywhere on the way would change it.
    const dm::HomePeerHealth want{{"node-a", 1700000000000ull}, {"node-b", 5}};
    struct Case {
        std::string name;
        std::string text;
        dm::HomePeerHealth want;
    };
    const std::vector<Case> cases = {
        {"good", good, want},
        {"exactly 1 MiB", padded(good, 1'048'576), want},
        {"one byte more", padded(good, 1'048'577), {}},
        {"negative time", R"({"node-a": -1})", {}},
        {"text time", R"({"node-a": "yesterday"})", {}},
        {"an array", "[1]", {}},
        {"not JSON", "{", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_text(health(), c.text);
        EXPECT_EQ(dm::load_home_peer_health(), c.want);
    }
    std::filesystem::remove(health());
    EXPECT_TRUE(dm::load_home_peer_health().empty());

    // The file was removed just above, so the save has to create it, and the mode checked below is
    // the one it gets as a new file.
    ASSERT_TRUE(dm::save_home_peer_health(want));
    struct stat st {};
    ASSERT_EQ(::stat(health().c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Pins the exact bytes: two spaces of indent and no line end after the closing brace.
    EXPECT_EQ(read_file(health()), "{\n  \"node-a\": 1700000000000,\n  \"node-b\": 5\n}");
    EXPECT_EQ(dm::load_home_peer_health(), want);
}

TEST(PairCandidateText, IdsAreCheckedBeforeAnyoneSeesThem) {
    // Puts the two ids into an otherwise valid candidate, so a refusal can only come from an id.
    // Building the text through json escapes characters such as the newline, which therefore
    // reaches the id check and does not break the parse.
    const auto candidate = [](const std::string& device, const std::string& service) {
        return json{{"device_node_id", device},
                    {"relay_service_node_id", service},
                    {"label", "Kitchen tablet"},
                    {"verification_code", "123456"},
                    {"protocol", 3}}  // members beyond the four are ignored
            .dump();
    };
    struct Case {
        std::string name;
        std::string text;
        bool accepted;
    };
    // Ids of up to 128 characters pass with letters, digits, dot, underscore, colon and dash, but
    // the dash may not come first. Both ids follow the rule, as "--help" in the service shows. The
    // non-ASCII literal is split because "d" and "e" are hex digits and would otherwise be read as
    // part of the escape before them.
    const std::vector<Case> cases = {
        {"plain", candidate("node-1.a_b:c", "relay:2"), true},
        {"128 characters", candidate(std::string(128, 'a'), "relay"), true},
        {"inner dash", candidate("a-", "b--c"), true},
        {"129 characters", candidate(std::string(129, 'a'), "relay"), false},
        {"empty id", candidate("", "relay"), false},
        {"leading dash reads as an option", candidate("-x", "relay"), false},
        {"leading dash in the service", candidate("node", "--help"), false},
        {"space", candidate("node 1", "relay"), false},
        {"path", candidate("../node", "relay"), false},
        {"slash", candidate("node/1", "relay"), false},
        {"equals", candidate("node=1", "relay"), false},
        {"non-ASCII",
         candidate("n\xC3\xB6"
                   "de",
                   "relay"),
         false},
        {"newline", candidate("node\n", "relay"), false},
        {"a member missing", R"({"device_node_id":"a","relay_service_node_id":"b","label":"c"})",
         false},
        {"id not text",
         R"({"device_node_id":1,"relay_service_node_id":"b","label":"c","verification_code":"1"})",
         false},
        {"not an object", R"(["a","b","c","d"])", false},
        {"not JSON", "found it", false},
        {"empty output", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = dm::parse_pair_candidate(c.text);
        EXPECT_EQ(got.has_value(), c.accepted);
        if (!got) {
            // A parse error, a missing member and a bad id share one message, so callers can show
            // it as it is but cannot tell the causes apart.
            EXPECT_EQ(got.error(), "Nearby discovery returned an invalid identity");
        }
    }
    // Comparing the whole record checks that no two of its four text members were swapped.
    auto good = dm::parse_pair_candidate(candidate("node-1", "relay:2"));
    ASSERT_TRUE(good);
    EXPECT_EQ(*good, (dm::PairCandidate{"node-1", "relay:2", "Kitchen tablet", "123456"}));
}

// ---- This device's relay ----------------------------------------------------

class RelayState : public MeshEnv {
  protected:
    // The base class sets up first because root() comes from it. The metrics file is written here
    // since touch_metrics() changes the times of a file that must already exist.
    void SetUp() override {
        MeshEnv::SetUp();
        config.state_dir = root() / "relay";
        write_text(config.state_dir / "metrics.json", R"({"peers":2})");
        // Taken once for each test and used both to date the files and as the clock passed to the
        // code. The ages are then exact however long the test takes to run.
        now = system_clock::now();
    }
    // Makes metrics.json look as old as asked by moving its times. A negative value puts them in
    // the future.
    void touch_metrics(milliseconds ago) const {
        const auto at = now - ago;
        // utimensat takes seconds and nanoseconds apart, with the second part below 1,000,000,000,
        // hence the division and the remainder. The array holds the access time first and the
        // modification time second; both get the same value.
        const auto ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
        timespec times[2] = {{ns / 1'000'000'000, ns % 1'000'000'000},
                             {ns / 1'000'000'000, ns % 1'000'000'000}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (config.state_dir / "metrics.json").c_str(), times, 0), 0);
    }
    void status(const json& value) const {
        write_text(config.state_dir / "replication-status.json", value.dump());
    }
    std::uint64_t ms_ago(std::int64_t ms) const {
        // A negative ms gives a time in the future. Converted to unsigned, -10,000 becomes 2^64 -
        // 10,000, and subtracting that wraps around to now + 10,000.
        return *dm::unix_millis(now) - std::uint64_t(ms);
    }

    vyrn_relay_protocol::config::RelayConfig config;
    system_clock::time_point now;
};

// Online needs two things: a metrics file no more than 5 seconds old and a JSON object inside it.
// The limit itself still counts as fresh, and so does a time ahead of the clock.
TEST_F(RelayState, FreshMetricsMeanOnline) {
    struct Case {
        std::string name;
        milliseconds ago;
        std::string metrics;
        dm::HomePeerState want;
    };
    const std::vector<Case> cases = {
        {"4.9 s ago", milliseconds(4900), R"({"peers":2})", dm::HomePeerState::Online},
        {"exactly 5 s ago", milliseconds(5000), R"({"peers":2})", dm::HomePeerState::Online},
        {"6 s ago", milliseconds(6000), R"({"peers":2})", dm::HomePeerState::Offline},
        {"in the future", milliseconds(-60000), R"({"peers":2})", dm::HomePeerState::Online},
        {"fresh but not an object", milliseconds(100), "[1]", dm::HomePeerState::Offline},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The order matters: writing sets the modification time to the present, so the age has to
        // be set afterwards. The other way round, the 6 s case would look fresh.
        write_text(config.state_dir / "metrics.json", c.metrics);
        touch_metrics(c.ago);
        EXPECT_EQ(dm::relay_home_peer_state(config, now), c.want);
    }
    std::filesystem::remove(config.state_dir / "metrics.json");
    EXPECT_EQ(dm::relay_home_peer_state(config, now), dm::HomePeerState::Offline);
}

TEST_F(RelayState, AnAlwaysOnFullCopyIsReadyOnlyWhileItsStatusIsFresh) {
    using vyrn_relay_protocol::config::DeviceRole;
    // Both settings are needed before the replication status is read at all; the end of the test
    // takes them away in turn.
    config.role = DeviceRole::AlwaysOn;
    config.full_replication = true;
    // Takes any JSON value for the time, or none, so that one helper covers a valid time, a time
    // of the wrong type and a missing member.
    const auto ready = [&](std::optional<json> updated) {
        json s = {{"state", "ready"}, {"full_content_replication", true}};
        if (updated) s["updated_at_ms"] = *updated;
        return s;
    };
    struct Case {
        std::string name;
        std::optional<json> status;  // none: no status file
        dm::HomePeerState want;
    };
    // Ready needs the state "ready", full content replication and a time at most 5,000 ms old.
    // Each Syncing row with a status file breaks just one of these. None of them falls to Offline,
    // because the metrics still show a running relay.
    const std::vector<Case> cases = {
        {"4,000 ms old", ready(ms_ago(4000)), dm::HomePeerState::Ready},
        {"5,000 ms old", ready(ms_ago(5000)), dm::HomePeerState::Ready},
        {"6,000 ms old", ready(ms_ago(6000)), dm::HomePeerState::Syncing},
        {"from the future", ready(ms_ago(-10000)), dm::HomePeerState::Ready},
        {"no time", ready(std::nullopt), dm::HomePeerState::Syncing},
        {"time as text", ready("now"), dm::HomePeerState::Syncing},
        {"still copying",
         json{{"state", "syncing"},
              {"full_content_replication", true},
              {"updated_at_ms", ms_ago(10)}},
         dm::HomePeerState::Syncing},
        {"partial copies",
         json{{"state", "ready"},
              {"full_content_replication", false},
              {"updated_at_ms", ms_ago(10)}},
         dm::HomePeerState::Syncing},
        {"no status file", std::nullopt, dm::HomePeerState::Syncing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Keeps the metrics fresh, so that the status file alone decides between Ready and
        // Syncing.
        touch_metrics(milliseconds(100));
        // Clears the file left by the case before; without this the last row would read the
        // "partial copies" status and not a missing file.
        std::filesystem::remove(config.state_dir / "replication-status.json");
        if (c.status) status(*c.status);
        EXPECT_EQ(dm::relay_home_peer_state(config, now), c.want);
    }
    // A status that does not parse is treated like a missing one: the device stays reachable and
    // reads as Syncing.
    write_text(config.state_dir / "replication-status.json", "{");
    EXPECT_EQ(dm::relay_home_peer_state(config, now), dm::HomePeerState::Syncing);

    // Other devices never look at the replication status.
    status(ready(ms_ago(4000)));
    // Each pair lacks either the role or the full replication. A fresh ready status is on disk, so
    // code that read it regardless would answer Ready here and not Online.
    for (auto [role, full] :
         {std::pair{DeviceRole::AlwaysOn, false}, std::pair{DeviceRole::Hybrid, true},
          std::pair{DeviceRole::Interactive, true}}) {
        config.role = role;
        config.full_replication = full;
        EXPECT_EQ(dm::relay_home_peer_state(config, now), dm::HomePeerState::Online);
    }
}

TEST(HomePeerStateTexts, LabelToneAndExplanation) {
    struct Case {
        dm::HomePeerState s;
        const char* label;
        int tone;
        const char* explanation;
    };
    // Online and Ready share tone 0, so only the label and the explanation tell them apart;
    // Syncing has a tone of its own.
    const Case cases[] = {
        {dm::HomePeerState::Offline, "Offline", 2, "The sync service is not currently reachable."},
        {dm::HomePeerState::Online, "Online", 0, "This device is reachable by your other devices."},
        {dm::HomePeerState::Syncing, "Syncing", 1,
         "Keep this device powered and online while file copies finish."},
        {dm::HomePeerState::Ready, "Ready", 0, "All selected workspace files are available here."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dm::home_peer_state_label(c.s), c.label);
        EXPECT_EQ(dm::home_peer_state_tone(c.s), c.tone);
        EXPECT_EQ(dm::home_peer_state_explanation(c.s), c.explanation);
    }
}

// ---- Identity roots ---------------------------------------------------------

TEST_F(HomePeers, OnlyAnAbsoluteIdentityRootIsUsed) {
    // The form with an error code does not throw; a directory that cannot be examined counts as
    // not there.
    std::error_code ec;
    const bool system_root = std::filesystem::is_directory("/var/lib/vyrn/device", ec);
    // The system directory wins over the user's data directory where it exists, so the expected
    // path depends on the machine running the test. Elsewhere it is "vyrn" under the XDG_DATA_HOME
    // set below.
    const auto data_root =
        system_root ? std::filesystem::path("/var/lib/vyrn") : root() / "data" / "vyrn";
    struct Case {
        std::string name;
        std::optional<std::string> value;  // VYRN_IDENTITY_ROOT; none: unset
        bool data_dir;                     // a data directory is known
        std::optional<std::filesystem::path> want;
    };
    // Empty, relative and "." are handled as if the variable were not set, so the root does not
    // depend on the working directory. Without a data directory or a system root nothing is left
    // to fall back on, and the lookup fails.
    const std::vector<Case> cases = {
        {"absolute", identity_root.string(), true, identity_root},
        {"unset", std::nullopt, true, data_root},
        {"empty", std::string(), true, data_root},
        {"relative", std::string("relative/root"), true, data_root},
        {"dot", std::string("."), true, data_root},
        {"empty without a data directory", std::string(), false,
         system_root ? std::optional(data_root) : std::nullopt},
        {"relative without a data directory", std::string("x"), false,
         system_root ? std::optional(data_root) : std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.value)
            set("VYRN_IDENTITY_ROOT", *c.value);
        else
            unset("VYRN_IDENTITY_ROOT");
        // Changes to the environment last into the next case, so both branches deal with both
        // variables.
        if (c.data_dir) {
            set("HOME", root());
            set("XDG_DATA_HOME", root() / "data");
        } else {
            unset("HOME");
            unset("XDG_DATA_HOME");
        }
        auto got = dm::identity_root();
        if (c.want) {
            ASSERT_TRUE(got) << got.error().message;
            EXPECT_EQ(*got, *c.want);
            EXPECT_EQ(dm::home_peers_path(), *c.want / "home-peers.json");
        } else {
            // Without a root the two path functions return nothing, loading gives an empty list
            // and saving fails. The key reader passes on the message of the root lookup and does
            // not report a missing file. Machines with the system directory do not reach this
            // branch.
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().message, "the identity root is not set");
            EXPECT_FALSE(dm::home_peers_path());
            EXPECT_FALSE(dm::home_peer_health_path());
            EXPECT_TRUE(dm::load_home_peers().empty());
            EXPECT_FALSE(dm::save_home_peer_health({{"a", 1}}));
            auto key = dm::read_device_public_key();
            ASSERT_FALSE(key);
            EXPECT_EQ(key.error().message, "the identity root is not set");
        }
    }
}

TEST_F(HomePeers, TheDeviceKeyIsReadFromTheIdentityRoot) {
    // Read once before a key exists, which must be an error, so the success below can only come
    // from the key made in between.
    EXPECT_FALSE(dm::read_device_public_key());
    const auto key = make_device_key();
    auto read = dm::read_device_public_key();
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(*read, key);
}

// ---- Texts ------------------------------------------------------------------

TEST(DeviceMeshTexts, LastSeen) {
    const auto now = system_clock::time_point(milliseconds(1'800'000'000'000));
    const std::uint64_t at = 1'800'000'000'000;
    struct Case {
        std::uint64_t ago_ms;
        const char* text;
    };
    // Ages are cut down to whole units. 59,999 ms is below a minute; 3,599,999 / 60,000 gives 59
    // min; 5,400,000 / 3,600,000 is 1.5 and reads as 1 h.
    const Case cases[] = {
        {0, "Offline · Last seen just now"},        {59'999, "Offline · Last seen just now"},
        {60'000, "Offline · Last seen 1 min ago"},  {3'599'999, "Offline · Last seen 59 min ago"},
        {3'600'000, "Offline · Last seen 1 h ago"}, {5'400'000, "Offline · Last seen 1 h ago"},
        {7'200'000, "Offline · Last seen 2 h ago"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dm::last_seen_text(at - c.ago_ms, now), c.text) << c.ago_ms;
    // The stored time is unsigned, so a plain now - last_seen would wrap to an enormous age here.
    // A time ahead of the clock has to count as age zero.
    EXPECT_EQ(dm::last_seen_text(at + 90'000, now), "Offline · Last seen just now");  // ahead of us
    EXPECT_EQ(dm::last_seen_text(0, system_clock::time_point(milliseconds(-5))),
              "Offline · Last seen just now");  // a clock before the epoch
}

TEST(DeviceMeshTexts, ProvenanceSummary) {
    using E = prefbase::roaming_provenance::ProvenanceEntry;
    const E resolved{"Laptop", 12};
    // Five entries, because the summary names at most three and counts the others. The tests below
    // pass the first three, the first four and then all of them.
    const std::vector<E> alts = {{"Phone", 3}, {"Tablet", 4}, {"Desk", 5}, {"Watch", 6}, {"TV", 7}};
    EXPECT_EQ(dm::provenance_source_text(resolved), "Laptop · revision 12");
    EXPECT_EQ(dm::provenance_summary(resolved, {}), "From Laptop · revision 12");
    EXPECT_EQ(
        dm::provenance_summary(resolved, {alts.begin(), alts.begin() + 3}),
        "Resolved to Laptop · revision 12; differs from Phone · revision 3, Tablet · revision 4, "
        "Desk · revision 5");
    // The fourth entry is the first that is not named, so the text ends in "and 1 more". With all
    // five, 5 - 3 leaves 2.
    EXPECT_EQ(
        dm::provenance_summary(resolved, {alts.begin(), alts.begin() + 4}),
        "Resolved to Laptop · revision 12; differs from Phone · revision 3, Tablet · revision 4, "
        "Desk · revision 5 and 1 more");
    EXPECT_EQ(
        dm::provenance_summary(resolved, alts),
        "Resolved to Laptop · revision 12; differs from Phone · revision 3, Tablet · revision 4, "
        "Desk · revision 5 and 2 more");
}

TEST(DeviceMeshTexts, CommandOutput) {
    // One character but two bytes in UTF-8. The 600 copies take 1,200 bytes and the expected 512
    // take 1,024, so a limit counted in bytes would keep only 256 and fail.
    const std::string e_acute = "\xC3\xA9";
    std::string many;
    for (int i = 0; i < 600; ++i) many += e_acute;
    std::string capped;
    for (int i = 0; i < 512; ++i) capped += e_acute;
    struct Case {
        std::string name;
        std::string bytes;
        std::string want;
    };
    // Control characters are removed without a space in their place, hence "line oneline two", and
    // a colour sequence loses just its escape byte. Removal comes before counting, so 600 controls
    // do not use up the limit and "ok" remains. A byte that is not UTF-8 becomes the replacement
    // character, EF BF BD. Some literals are split so that a following b, c or d is not read as
    // part of the hex escape.
    const std::vector<Case> cases = {
        {"empty", "", "fallback"},
        {"only white space", " \t\r\n \xC2\xA0 ", "fallback"},
        {"trimmed", "  permission denied\n", "permission denied"},
        {"tabs and newlines inside", "line one\n\tline two\r\n", "line oneline two"},
        {"terminal colours", "\x1b[31merror\x1b[0m", "[31merror[0m"},
        {"C1 controls and DEL",
         "a\xC2\x85"
         "b\x7f"
         "c\xC2\x9F"
         "d",
         "abcd"},
        {"invalid UTF-8", "bad \xFF byte", "bad \xEF\xBF\xBD byte"},
        {"512 characters kept", many, capped},
        {"controls do not count", std::string(600, '\x01') + "ok", "ok"},
        {"exactly 512", std::string(512, 'x'), std::string(512, 'x')},
        {"513", std::string(513, 'x'), std::string(512, 'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dm::command_output_text(c.bytes, "fallback"), c.want);
    }
}

TEST(DeviceMeshTexts, ControlIdsAndReplication) {
    dm::PublicKey key{};
    // Gives each byte its own value: 01, 09, 11 and so on up to 31 * 8 + 1 = 249, which is f9 and
    // still fits. A swapped byte or a lost leading zero would show in the id.
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 8 + 1);
    EXPECT_EQ(dm::personal_device_control_id("revoke", key),
              "device_mesh.personal_device.revoke."
              "0109111921293139414951596169717981899199a1a9b1b9c1c9d1d9e1e9f1f9.edit");
    // The id goes between brackets unchanged, with its dash and colon, whereas the key above is
    // written as hex without brackets.
    EXPECT_EQ(dm::home_peer_control_id("cancel_remove", "node-a:1"),
              "device_mesh.home_peer.cancel_remove.[node-a:1].edit");

    using P = vyrn_relay_protocol::config::ReplicationPolicy;
    EXPECT_EQ(dm::replication_label(P::parse("workspace-only")), "Workspace state");
    EXPECT_EQ(dm::replication_label(P::parse("on-demand")), "On demand");
    EXPECT_EQ(dm::replication_label(P::parse("full")), "Full workspace copy");
    // A policy name that is not known gets the on-demand label and is not shown as a fault.
    EXPECT_EQ(dm::replication_label(P::parse("mirror-everything")), "On demand");
}

TEST_F(Continuity, RoamingProvenanceView) {
    // No path and no file both give no view at all, which is different from the view with an error
    // further down.
    EXPECT_FALSE(dm::load_roaming_provenance(std::nullopt));
    const auto path = root() / "config" / "vyrn" / "roaming-provenance.json";
    EXPECT_FALSE(dm::load_roaming_provenance(path));  // nothing to examine

    prefbase::roaming_provenance::RoamingProvenance record;
    // One setting with the value it was resolved to and one alternative, the same two parts that
    // provenance_summary() takes.
    record.settings.push_back({"appearance.theme", {"Laptop", 4}, {{"Phone", 3}}});
    std::filesystem::create_directories(path.parent_path());
    ASSERT_TRUE(record.save_at(path));
    auto view = dm::load_roaming_provenance(path);
    ASSERT_TRUE(view);
    ASSERT_TRUE(view->provenance);
    EXPECT_EQ(*view->provenance, record);
    EXPECT_FALSE(view->error);
    // The view carries the file's modification time along with its content.
    EXPECT_EQ(view->modified, std::filesystem::last_write_time(path));

    write_text(path, "{broken");
    // A damaged file still gives a view, with the error set and the provenance empty, so the pane
    // can say that something is wrong and not just show nothing.
    view = dm::load_roaming_provenance(path);
    ASSERT_TRUE(view);
    EXPECT_FALSE(view->provenance);
    ASSERT_TRUE(view->error);
    // Searching backwards from position 0 can only match at the start, so this is a prefix check.
    // The reason after the colon is left open.
    EXPECT_EQ(
        view->error->rfind("Roaming provenance is unavailable; no conflict decision is shown: ", 0),
        0u)
        << *view->error;
}

}  // namespace
