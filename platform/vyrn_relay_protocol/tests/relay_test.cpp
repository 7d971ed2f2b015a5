/*
 * Checks config loading, metrics loading, room number parsing and label validation through their
 * public functions. Tests that need files write them into a directory of their own and load them
 * from there, so the real parsing paths run. The room and label tests are tables of inputs with
 * expected results, and each failure prints the input that caused it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "vyrn_relay_protocol/config.h"
#include "vyrn_relay_protocol/metrics.h"

namespace fs = std::filesystem;
using namespace vyrn_relay_protocol;
using namespace vyrn_relay_protocol::config;

namespace {

// A scratch directory that lives as long as the object. The process id and test name form its
// path, so tests running in parallel processes do not share one.
struct TempDir {
    TempDir() {
        path = fs::temp_directory_path() /
               ("relay-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears leftovers of an earlier run that ended without its destructor and had the same
        // process id.
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
    void write(const std::string& name, const std::string& text) const {
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the caller loads it. Opening truncates, so a second write to the same name replaces the
        // first.
        std::ofstream(path / name) << text;
    }
    fs::path path;
};

}  // namespace

// Sets most members to values that differ from the defaults, so a member the loader skipped would
// show. The unknown future_key must not make loading fail.
TEST(RelayConfig, LoadsEveryMember) {
    TempDir d;
    d.write("relay.toml", R"(
role = "always-on"
inbound_relay = true
compute = true
home_peer = true
full_replication = true
state_dir = "/srv/relay"
future_key = "ignored"

[[workspaces]]
workspace_id = 7
replication = "full"
keep_available = true
peers = ["a"]

[[workspaces]]
workspace_id = 9
replication = "mirror-v2"
)");
    auto c = RelayConfig::load(d.path / "relay.toml");
    // Stops the test here on failure, since the lines below dereference the result.
    ASSERT_TRUE(c) << c.error().message;
    EXPECT_EQ(c->role, DeviceRole::AlwaysOn);
    EXPECT_TRUE(c->inbound_relay);
    // This flag and the next are absent from the file, so they must read as false.
    EXPECT_FALSE(c->remote_control_relay);
    EXPECT_FALSE(c->app_serving);
    EXPECT_TRUE(c->compute);
    EXPECT_TRUE(c->home_peer);
    EXPECT_TRUE(c->full_replication);
    EXPECT_EQ(c->state_dir, "/srv/relay");
    EXPECT_EQ(c->replication_status_path(), "/srv/relay/replication-status.json");
    ASSERT_EQ(c->workspaces.size(), 2u);
    // The binding's fields compare as a whole: policy, peers, id, then keep_available.
    EXPECT_EQ(c->workspaces[0],
              (WorkspaceBinding{{ReplicationPolicy::Kind::Full, {}}, {"a"}, 7, true}));
    // An unrecognised replication word is not a parse error; it becomes Other and its text is
    // kept.
    EXPECT_EQ(c->workspaces[1].replication.kind, ReplicationPolicy::Kind::Other);
    EXPECT_EQ(c->workspaces[1].replication.text(), "mirror-v2");

    // Removal goes by workspace id, not by position, so the entry with id 9 moves to the front.
    c->remove_workspace(7);
    ASSERT_EQ(c->workspaces.size(), 1u);
    EXPECT_EQ(c->workspaces[0].workspace_id, 9u);
}

TEST(RelayConfig, EmptyFileIsTheDefault) {
    auto c = RelayConfig::parse("");
    ASSERT_TRUE(c);
    // Compares the whole config, so a member whose parse fallback differs from defaults() fails
    // here even without a check of its own.
    EXPECT_EQ(*c, RelayConfig::defaults());
    EXPECT_EQ(c->role, DeviceRole::Interactive);
    EXPECT_TRUE(c->workspaces.empty());
    EXPECT_EQ(c->state_dir, "/var/lib/vyrn/relay");
}

TEST(RelayConfig, MissingFileIsNotFoundOtherFailuresAreNot) {
    TempDir d;
    auto missing = RelayConfig::load(d.path / "absent.toml");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is_not_found());

    auto dir = RelayConfig::load(d.path);  // a directory cannot be read as the file
    ASSERT_FALSE(dir);
    EXPECT_FALSE(dir.error().is_not_found());

    // Each text breaks one rule, such as a wrong type, a negative or absent workspace_id, an empty
    // state_dir or broken syntax. All must report Parse, which keeps them apart from a missing
    // file.
    for (std::string bad :
         {"role = \"server\"", "role = 1", "inbound_relay = \"yes\"",
          "[[workspaces]]\nworkspace_id = -1", "[[workspaces]]\nreplication = \"full\"",
          "workspaces = 3", "[[workspaces]]\nworkspace_id = 1\npeers = [1]", "state_dir = \"\"",
          "not toml ="}) {
        d.write("bad.toml", bad);
        auto c = RelayConfig::load(d.path / "bad.toml");
        ASSERT_FALSE(c) << bad;
        EXPECT_EQ(c.error().kind, ConfigError::Kind::Parse) << bad;
        EXPECT_FALSE(c.error().message.empty());
    }
}

TEST(RelayMetrics, NeedsAJsonObject) {
    TempDir d;
    // Nothing has been written yet, so this covers the read failure.
    EXPECT_FALSE(load_metrics(d.path));
    // Valid JSON, but an array, so it passes the syntax check and fails the object check.
    d.write("metrics.json", "[1,2]");
    EXPECT_FALSE(load_metrics(d.path));
    // Cut off after the comma, so the parser discards it.
    d.write("metrics.json", "{\"peers\": 2, ");
    EXPECT_FALSE(load_metrics(d.path));
    d.write("metrics.json", "{\"peers\": 2, \"rx\": 10}");
    auto m = load_metrics(d.path);
    ASSERT_TRUE(m);
    // Counts the top-level members, peers and rx; the 2 is not the value of "peers".
    EXPECT_EQ(m->members, 2u);
}

TEST(RoomWorkspaceId, Cases) {
    struct Case {
        std::string room;
        std::optional<std::uint64_t> want;
    };
    // The two 20-digit numbers sit on either side of the uint64 limit. Signs and spaces are
    // refused because only digits may follow the last colon.
    for (const auto& c : std::vector<Case>{{"room:ws:42", 42},
                                           {"17", 17},
                                           {"ws:18446744073709551615", UINT64_MAX},
                                           {"ws:18446744073709551616", std::nullopt},
                                           {"ws:", std::nullopt},
                                           {"ws:4a", std::nullopt},
                                           {"ws:-4", std::nullopt},
                                           {"", std::nullopt},
                                           {"ws: 4", std::nullopt}}) {
        auto r = room_workspace_id(c.room);
        // Folds every error into nullopt, so the table checks that a room is refused but not which
        // message it gets.
        EXPECT_EQ(r ? std::optional(*r) : std::nullopt, c.want) << c.room;
    }
}

TEST(HomePeerLabel, Cases) {
    struct Case {
        std::string text;
        bool ok;
    };
    // The 64-character entry starting with "é" is 65 bytes long, which shows that the limit counts
    // code points. The last entries cover control characters and malformed UTF-8: c2 85 decodes to
    // the control U+0085, c0 af is a two-byte form of "/", and ed a0 80 decodes to the surrogate
    // D800.
    for (const auto& c : std::vector<Case>{{"Living room", true},
                                           {"  padded  ", true},
                                           {"", false},
                                           {"   ", false},
                                           {std::string(64, 'a'), true},
                                           {std::string(65, 'a'), false},
                                           {" " + std::string(64, 'a') + " ", true},
                                           {"Küche ☕", true},
                                           {std::string(64, 'a').replace(0, 1, "é"), true},
                                           {"tab\tinside", false},
                                           {"bell\x07", false},
                                           {"c1\xc2\x85", false},
                                           {"bad\xff", false},
                                           {"overlong\xc0\xaf", false},
                                           {"surrogate\xed\xa0\x80", false}}) {
        EXPECT_EQ(home_peer::valid_home_peer_label(c.text), c.ok) << c.text;
    }
}
