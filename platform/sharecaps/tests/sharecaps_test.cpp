/*
 * Checks the capability decoder through its public calls: JSON text goes into decode_tree_view,
 * and the resulting tree is compared field by field. The first two tests cover accepted input, in
 * object and in positional form, including what absent members turn into. The third feeds single
 * faults and matches the start of the error text. The last goes through load_tree_view instead,
 * which finds its file by way of XDG_CONFIG_HOME, so that test swaps the variable and puts it back
 * at the end.
 */
#include "sharecaps/sharecaps.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace sharecaps;

namespace {

// The ten capabilities use ten different scope forms between them, and the tests below index them
// by position, so new entries belong at the end. "room", "id", "extra" and "version" are the
// surplus members that decoding has to tolerate.
const char* kSample = R"({
  "workspaces": [
    {"name": "Home", "room": "!abc:example.org", "id": 7, "capabilities": [
      {"subject": {"Principal": {"App": "org.example.camera"}}, "scope": {"Device": "camera"},
       "effect": "Grant", "verb": "Read", "id": "g1", "expiry": "Never", "granted_by": {"Person": "alice"}},
      {"subject": {"Role": "Editor"}, "scope": {"FsPath": "/home/a/doc"}, "effect": "Restrict",
       "verb": "Write", "expiry": {"AtUnix": 1700000000}},
      {"subject": {"Principal": {"Agent": "helper"}}, "scope": {"Action": {"app": "notes", "action": "share"}},
       "effect": "Grant", "verb": "Admin", "expiry": "EndOfSession"},
      {"subject": {"Principal": {"Token": "t"}}, "scope": {"ResourceInstance": "67e55044-10b1-426f-9247-bb680e5fe0c8"},
       "effect": "Grant", "verb": "Comment", "expiry": "AfterUse"},
      {"subject": {"Principal": {"Room": "r"}}, "scope": "Workspace", "effect": "Grant", "verb": "Invite"},
      {"subject": {"Principal": {"App": "a"}}, "scope": {"ResourceType": "ChatLog"}, "effect": "Grant", "verb": "Read"},
      {"subject": {"Principal": {"App": "a"}}, "scope": {"NetHost": "*"}, "effect": "Grant", "verb": "Read"},
      {"subject": {"Principal": {"App": "a"}}, "scope": {"App": "b"}, "effect": "Grant", "verb": "Read"},
      {"subject": {"Principal": {"App": "a"}}, "scope": {"Room": "x"}, "effect": "Grant", "verb": "Read"},
      {"subject": {"Principal": {"App": "a"}}, "scope": {"FsRecord": "rec"}, "effect": "Grant", "verb": "Read"}
    ]},
    {"extra": true}
  ],
  "version": 3
})";

TEST(ShareCaps, DecodesEveryVariantAndIgnoresExtraMembersOfWorkspaces) {
    auto tree = decode_tree_view(kSample);
    ASSERT_TRUE(tree.has_value()) << tree.error().message;
    // Sizes are asserted, not merely expected, because the lines that follow index into these
    // vectors and would read out of bounds on a short result.
    ASSERT_EQ(tree->workspaces.size(), 2u);
    const auto& ws = tree->workspaces[0];
    EXPECT_EQ(ws.name, "Home");
    ASSERT_EQ(ws.capabilities.size(), 10u);

    const auto& cam = ws.capabilities[0];
    EXPECT_EQ(cam.subject, Subject(subject::Principal{principal::App{"org.example.camera"}}));
    EXPECT_EQ(cam.scope, Scope(scope::Device{"camera"}));
    EXPECT_EQ(cam.effect, Effect::Grant);
    EXPECT_EQ(cam.id, "g1");
    EXPECT_EQ(cam.granted_by, Principal(principal::Person{"alice"}));

    const auto& fsp = ws.capabilities[1];
    EXPECT_EQ(fsp.subject, Subject(subject::Role{WorkspaceRole::Editor}));
    EXPECT_EQ(fsp.expiry, Expiry(expiry::AtUnix{1700000000}));
    EXPECT_EQ(fsp.id, "");                     // absent
    EXPECT_FALSE(fsp.granted_by.has_value());  // absent
    EXPECT_EQ(ws.capabilities[2].scope, Scope(scope::Action{"notes", "share"}));
    EXPECT_EQ(ws.capabilities[4].scope, Scope(scope::Workspace{}));
    EXPECT_EQ(ws.capabilities[4].expiry, Expiry(expiry::Never{}));
    EXPECT_EQ(ws.capabilities[5].scope, Scope(scope::ResourceType{ResourceKind::ChatLog}));

    // The second workspace holds nothing but "extra", so both its name and its capability list
    // must come from defaults.
    EXPECT_EQ(tree->workspaces[1].name, "");
    EXPECT_TRUE(tree->workspaces[1].capabilities.empty());

    // What is written reads back the same.
    auto again = records::decode<TreeView>(records::encode(*tree));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *tree);
    // Pins the written form: members come out in a fixed order, and absent ones are spelled out.
    // The sample gave this entry no "id" or "granted_by", yet they appear as "" and null.
    EXPECT_EQ(
        records::encode(ws.capabilities[1]).dump(),
        R"({"subject":{"Role":"Editor"},"scope":{"FsPath":"/home/a/doc"},"effect":"Restrict","verb":"Write","id":"","expiry":{"AtUnix":1700000000},"granted_by":null})");
}

TEST(ShareCaps, UserSubjectAndArrayForm) {
    // Builds "[0,7,14,...,217]", 32 numbers that each fit in a byte, since 31 * 7 = 217. Distinct
    // values let the check on key[31] notice a shifted or shortened key.
    std::string key = "[";
    for (int i = 0; i < 32; ++i) key += std::to_string(i * 7) + (i < 31 ? "," : "]");
    // The capability is an array here, so its members are matched by position: subject, scope,
    // effect, verb. The trailing ones are left out, which is why the expiry is expected to be
    // Never.
    auto tree = decode_tree_view(R"({"workspaces":[{"name":"W","capabilities":[
        [{"User":)" + key + R"(}, {"NetHost":"example.org"}, "Grant", "Read"]]}]})");
    ASSERT_TRUE(tree.has_value()) << tree.error().message;
    const auto& cap = tree->workspaces[0].capabilities[0];
    // Must stop the test on failure, as std::get on the wrong alternative throws.
    ASSERT_TRUE(std::holds_alternative<subject::User>(cap.subject));
    EXPECT_EQ(std::get<subject::User>(cap.subject).key[31], 217);
    EXPECT_EQ(cap.expiry, Expiry(expiry::Never{}));
}

TEST(ShareCaps, StrictPartsRefuseUnknownKeysAndBadValuesFailTheWholeRecord) {
    auto wrap = [](const std::string& cap) {
        return R"({"workspaces":[{"name":"W","capabilities":[)" + cap + "]}]}";
    };
    // A fragment without braces and without a scope. Each case that uses it adds its own scope, so
    // the fault under test is the only one in the record.
    const std::string base = R"("subject":{"Role":"Owner"},"effect":"Grant","verb":"Read")";
    struct Case {
        std::string cap;
        std::string error_start;
    };
    // Unknown keys are refused inside a capability and inside an Action scope, unlike at the
    // workspace level, where the first test expects them to be ignored.
    for (const auto& c : std::vector<Case>{
             {"{" + base + R"(,"scope":"Workspace","note":1})", "unknown field `note`, expected "},
             {"{" + base + R"(,"scope":{"Action":{"app":"a","action":"b","x":1}}})",
              "unknown field `x`, expected "},
             {R"({"scope":"Workspace","effect":"Grant","verb":"Read"})", "missing field `subject`"},
             {"{" + base + R"(,"scope":{"Device":"camera"},"expiry":"Soon"})",
              "unknown variant `Soon`, expected "},
             {"{" + base + R"(,"scope":{"ResourceInstance":"not-a-uuid"}})", "invalid value: "},
             {R"({"subject":{"User":[1,2,3]},"scope":"Workspace","effect":"Grant","verb":"Read"})",
              "invalid length 3"},
             {"{" + base + R"(,"scope":{"ResourceType":"Spreadsheet"}})",
              "unknown variant `Spreadsheet`"},
         }) {
        auto tree = decode_tree_view(wrap(c.cap));
        ASSERT_FALSE(tree.has_value()) << c.cap;
        // Compares only the beginning, so the list of accepted names after "expected" may change
        // without breaking these cases.
        EXPECT_TRUE(tree.error().message.starts_with(c.error_start))
            << c.cap << " -> " << tree.error().message;
    }
}

TEST(ShareCaps, LoadsFromTheConfigurationDirectory) {
    // The process id keeps test processes running at the same time out of each other's directory.
    auto base = fs::temp_directory_path() / ("sharecaps-" + std::to_string(::getpid()));
    fs::create_directories(base / "vyrn");
    // Copied into a string because the pointer from getenv may no longer be valid once setenv
    // replaces the variable.
    std::optional<std::string> old;
    if (const char* v = std::getenv("XDG_CONFIG_HOME")) old = v;
    ::setenv("XDG_CONFIG_HOME", base.c_str(), 1);

    EXPECT_EQ(state_path(), base / "vyrn" / "state.json");
    auto missing = load_tree_view();
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, LoadError::Kind::missing);

    // The temporary stream is destroyed at the end of the statement, so the cut-off JSON is
    // flushed and closed before load_tree_view opens it.
    std::ofstream(base / "vyrn" / "state.json") << "{\"workspaces\": [";
    auto invalid = load_tree_view();
    ASSERT_FALSE(invalid.has_value());
    EXPECT_EQ(invalid.error().kind, LoadError::Kind::invalid);

    std::ofstream(base / "vyrn" / "state.json", std::ios::trunc) << kSample;
    auto ok = load_tree_view();
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->workspaces[0].capabilities.size(), 10u);

    // A variable that was unset is removed again, not left empty, so later tests in this process
    // see the environment they started with.
    if (old)
        ::setenv("XDG_CONFIG_HOME", old->c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(base);
}

}  // namespace
