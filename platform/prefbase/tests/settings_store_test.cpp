/*
 * Exercises the settings document on real files: reading a section, merging or replacing one,
 * editing the whole document, setting a damaged one aside and remembering the last write. Each
 * test gets its own temporary directory with XDG_CONFIG_HOME pointed into it, so the store's own
 * path lookup and the fixture's doc() name the same file. Tests plant content with put() and
 * inspect it with read(), both of which bypass the store. The environment belongs to the whole
 * process, so these tests must not run side by side on threads of one process.
 */
#include "prefbase/settings_store.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <safewrite/testing/damage.hpp>
#include <sstream>

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

class SettingsStore : public ::testing::Test {
  protected:
    fs::path dir;
    // Empty means the variable was not set at all, in which case TearDown unsets it instead of
    // restoring an empty value.
    std::optional<std::string> saved_config;
    void SetUp() override {
        // mkdtemp replaces the X's in place, so this has to be a writable array and not a string
        // literal.
        char tmpl[] = "/tmp/prefbase-store-XXXXXX";
        dir = ::mkdtemp(tmpl);
        if (const char* v = std::getenv("XDG_CONFIG_HOME")) saved_config = v;
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    }
    void TearDown() override {
        if (saved_config)
            ::setenv("XDG_CONFIG_HOME", saved_config->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        fs::remove_all(dir);
    }
    fs::path doc() const { return dir / "config" / "vyrn" / "settings.json"; }
    // Returns the raw bytes. A file that cannot be opened reads as an empty string, so a check
    // that a file is absent needs fs::exists.
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static void put(const fs::path& p, const std::string& text) {
        // An ofstream does not create directories, and on a fresh fixture the config directory is
        // not there yet.
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }
};

}  // namespace

TEST_F(SettingsStore, PathsFollowTheConfigDirectory) {
    EXPECT_EQ(prefbase::settings_path(), doc());
    EXPECT_EQ(prefbase::config_path("state.json"), dir / "config" / "vyrn" / "state.json");
    ::unsetenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    // Copied before HOME is unset, since the pointer from getenv need not stay valid after the
    // environment changes.
    std::string saved_home = home ? home : "";
    ::unsetenv("HOME");
    EXPECT_EQ(prefbase::settings_path(), std::nullopt);
    auto r = prefbase::update_section("text_assistance", json{{"spell", true}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "no config dir");
    // TearDown restores only XDG_CONFIG_HOME, so HOME has to be put back here for later tests.
    if (home) ::setenv("HOME", saved_home.c_str(), 1);
}

TEST_F(SettingsStore, UpdateSectionMergesAndKeepsOrder) {
    put(doc(), R"({"zeta":1,"text_assistance":{"a":1,"b":2},"audio":{}})");
    // The patch is merged key by key: b goes from 2 to 3 in its place, c is appended, and a stays
    // although the patch does not name it.
    ASSERT_TRUE(prefbase::update_section("text_assistance", json{{"b", 3}, {"c", 4}}));
    EXPECT_EQ(read(doc()),
              "{\n  \"zeta\": 1,\n  \"text_assistance\": {\n    \"a\": 1,\n    \"b\": 3,\n    "
              "\"c\": 4\n  },\n"
              "  \"audio\": {}\n}");
    EXPECT_EQ(prefbase::load_section("text_assistance"), (json{{"a", 1}, {"b", 3}, {"c", 4}}));
    EXPECT_EQ(prefbase::load_section("missing"), json::object());

    // update_section_at replaces the section where update_section merges into it: a, b and c are
    // gone afterwards. The section keeps its place in the document, so zeta is still the first
    // key.
    ASSERT_TRUE(prefbase::update_section_at(doc(), "text_assistance", json{{"only", true}}));
    EXPECT_EQ(prefbase::load_section("text_assistance"), (json{{"only", true}}));
    EXPECT_EQ(json::parse(read(doc())).begin().key(), "zeta");
}

TEST_F(SettingsStore, NonObjectDocumentIsKeptAside) {
    // Three ways not to be an object: valid JSON of another type, text cut before any member is
    // whole, and bytes that are not UTF-8. None of them fails the update, which starts a new
    // document holding just the given section.
    for (std::string bad : {"[1,2,3]", "{\"truncated\": ", "\xff\xfe not text"}) {
        put(doc(), bad);
        // Frees the plain ".bad" name for this round, as an existing copy would push the next one
        // to ".bad.1". The copy of the last round is left in place, which the check after the loop
        // depends on.
        fs::remove(doc().string() + ".bad");
        ASSERT_TRUE(prefbase::update_section("continuity", json{{"x", 1}})) << bad;
        EXPECT_EQ(read(doc().string() + ".bad"), bad);
        EXPECT_EQ(json::parse(read(doc())), (json{{"continuity", {{"x", 1}}}}));
    }
    // A second bad document does not overwrite the first kept copy.
    put(doc(), "42");
    ASSERT_TRUE(prefbase::update_section("continuity", json{{"x", 2}}));
    EXPECT_EQ(read(doc().string() + ".bad.1"), "42");
}

TEST_F(SettingsStore, ReadFailureOtherThanMissingWritesNothing) {
    fs::create_directories(doc());  // a directory where the file should be
    // A directory counts neither as missing nor as damaged, so it is not moved aside like a bad
    // file; the update fails and leaves it where it is.
    auto r = prefbase::update_section("continuity", json{{"x", 1}});
    ASSERT_FALSE(r);
    EXPECT_TRUE(fs::is_directory(doc()));

    fs::remove(doc());
    put(doc(), R"({"keep":true})");
    // The edit changes the document before it refuses. That change must stay in memory, and the
    // file must keep its exact bytes, not even being reformatted.
    auto failing = prefbase::edit_document_at(doc(), [](json& d) -> prefbase::Status {
        d["keep"] = false;
        return std::unexpected(prefbase::IoError::other("refused"));
    });
    ASSERT_FALSE(failing);
    EXPECT_EQ(read(doc()), R"({"keep":true})");

    auto bad_utf8 = prefbase::edit_document_at(doc(), [](json& d) -> prefbase::Status {
        // 0xC3 opens a two-byte UTF-8 sequence whose second byte is missing. The edit itself
        // succeeds, so the failure comes only when the document is turned into text.
        d["name"] = std::string("\xc3");
        return {};
    });
    ASSERT_FALSE(bad_utf8);
    EXPECT_EQ(read(doc()), R"({"keep":true})") << "a failed serialisation never writes";
}

TEST_F(SettingsStore, DamagedDocumentIsSetAsideAtStart) {
    // About 20 KB of well-formed JSON, so its depth alone makes it damaged.
    const std::string deep = "{\"a\":" + std::string(10000, '[') + std::string(10000, ']') + "}";
    // The string is 5 MiB, over the 4 MiB of kStoredFileLimit, and the JSON is otherwise sound.
    const std::string huge = "{\"a\":\"" + std::string(std::size_t{5} << 20, 'x') + "\"}";
    struct Case {
        const char* name;
        std::string content;
        bool kept;
        const char* written_back;  // what can still be read, put back in its place; "" for none
    };
    // A blank file is not damaged and stays as it is. In the cut text, volume has no value and is
    // dropped, while the audio object around it survives as an empty one.
    const Case cases[] = {
        {"sound", R"({"audio":{}})", false, ""},
        {"blank", "  \n", false, ""},
        {"cut short", R"({"region":{"currency":"EUR"},"audio":{"volume":)", true,
         R"({"region":{"currency":"EUR"},"audio":{}})"},
        {"nested too deep", deep, true, ""},
        {"too large", huge, true, ""},
        {"not an object", "[]", true, ""},
    };
    fs::create_directories(doc().parent_path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous round's copy, so that each damaged case is expected at ".bad"
        // without a number.
        for (const auto& e : fs::directory_iterator(doc().parent_path())) fs::remove(e.path());
        put(doc(), c.content);
        // The result has two layers: the outer one tells whether the check ran without an error,
        // and the inner optional holds the path of the kept copy, or nothing if the document was
        // left in place.
        auto r = prefbase::set_aside_if_damaged(doc());
        ASSERT_TRUE(r) << r.error().message;
        if (c.kept) {
            ASSERT_TRUE(r->has_value());
            EXPECT_EQ(**r, fs::path(doc().string() + ".bad"));
            EXPECT_EQ(read(**r), c.content);
            // The deep case also has an empty written_back, but something is put back for it, so
            // it is told apart by its content and checked in the next branch.
            if (std::string_view(c.written_back).empty() && c.content != deep) {
                EXPECT_FALSE(fs::exists(doc()));
            } else if (c.content == deep) {
                // Cut at the depth limit: still an object with its one member.
                EXPECT_TRUE(json::parse(read(doc())).contains("a"));
            } else {
                EXPECT_EQ(json::parse(read(doc())), json::parse(c.written_back));
            }
        } else {
            EXPECT_FALSE(r->has_value());
            EXPECT_EQ(read(doc()), c.content);
        }
    }
    fs::remove(doc());
    auto missing = prefbase::set_aside_if_damaged(doc());
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->has_value());
}

// A FIFO in the document's place is refused at once (never waited on), kept aside and reported;
// the start and the next change go on.
TEST_F(SettingsStore, AFifoInTheDocumentsPlaceIsKeptAsideAndNothingWaits) {
    {
        safewrite::testing::FifoInPlace fifo(doc());
        ASSERT_TRUE(fifo.made());
        auto r = prefbase::set_aside_if_damaged(doc());
        ASSERT_TRUE(r) << r.error().message;
        ASSERT_TRUE(r->has_value());
        EXPECT_TRUE(fs::is_fifo(**r));
        EXPECT_FALSE(fs::exists(doc()));
        EXPECT_FALSE(fifo.was_waited_on());
    }
    {
        safewrite::testing::FifoInPlace fifo(doc());
        ASSERT_TRUE(fifo.made());
        EXPECT_EQ(prefbase::load_section("audio"), json::object());
        ASSERT_TRUE(prefbase::update_section("audio", json{{"volume", 40}}));
        EXPECT_EQ(json::parse(read(doc())), (json{{"audio", {{"volume", 40}}}}));
        // The FIFO kept in the first block still holds ".bad", so this one gets the next free
        // name.
        EXPECT_TRUE(fs::is_fifo(doc().string() + ".bad.1"));
        EXPECT_FALSE(fifo.was_waited_on());
    }
}

// A 4 GiB document (sparse: no room on disk) under a 3 GiB address-space limit: it is kept
// aside without being read, and the program's start goes on; read whole, the start would die
// of std::bad_alloc at every start.
TEST_F(SettingsStore, AHugeDocumentIsKeptAsideUnderAnAddressSpaceLimit) {
    ASSERT_TRUE(safewrite::testing::make_sparse(doc(), std::uintmax_t{4} << 30));
    const fs::path path = doc();
    // Each step returns its own nonzero number, so a failing step can be told from the others.
    auto run = safewrite::testing::run_in_bounded_child(std::uintmax_t{3} << 30, [&] {
        auto kept = prefbase::set_aside_if_damaged(path);
        if (!kept || !kept->has_value()) return 1;
        if (prefbase::load_section("audio") != json::object()) return 2;
        if (!prefbase::update_section("audio", json{{"volume", 30}})) return 3;
        return 0;
    });
    EXPECT_EQ(run.status, 0);
    // The bound is 512 MiB, far below the 4 GiB of the document but with ample room for an
    // ordinary process.
    EXPECT_LT(run.peak_kib, 512 * 1024) << "the document was read whole";
    EXPECT_EQ(fs::file_size(doc().string() + ".bad"), std::uintmax_t{4} << 30);
    EXPECT_EQ(json::parse(read(doc())), (json{{"audio", {{"volume", 30}}}}));
}

// The writer keeps what it wrote, text and document, so that reading those bytes again needs no
// parse; every reader still goes by the bytes the file holds.
TEST_F(SettingsStore, TheLastWriteIsKeptOnlyForItsOwnBytes) {
    ASSERT_TRUE(prefbase::update_section("audio", json{{"volume", 40}}));
    auto written = prefbase::last_written(doc());
    ASSERT_TRUE(written);
    EXPECT_EQ(written->text, read(doc()));
    EXPECT_EQ(*written->document, json::parse(read(doc())));
    EXPECT_FALSE(prefbase::last_written(dir / "elsewhere.json"));
    EXPECT_EQ(prefbase::load_section("audio"), (json{{"volume", 40}}));

    // Another program's bytes of the same length: read as they are, and edited as they are.
    std::string theirs = read(doc());
    // Both numbers have two digits, so the file's size does not give the change away; only
    // comparing the bytes does.
    theirs.replace(theirs.find("40"), 2, "55");
    put(doc(), theirs);
    EXPECT_EQ(prefbase::load_section("audio"), (json{{"volume", 55}}));
    // Changes another section on purpose: an update that started from the remembered document
    // would write volume 40 back over the other program's 55.
    ASSERT_TRUE(prefbase::update_section("power", json{{"idle", 5}}));
    EXPECT_EQ(json::parse(read(doc()))["audio"], (json{{"volume", 55}}));

    // A number the text cannot hold reads back as null: such a document is not kept.
    ASSERT_TRUE(prefbase::edit_document_at(doc(), [](json& d) -> prefbase::Status {
        d["audio"]["volume"] = std::nan("");
        return {};
    }));
    EXPECT_FALSE(prefbase::last_written(doc()));
    EXPECT_EQ(prefbase::load_section("audio"), (json{{"volume", nullptr}}));
}
