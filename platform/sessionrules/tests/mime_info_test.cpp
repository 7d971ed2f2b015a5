// Media type comments from a shared MIME database: a small fixture database in the form
// update-mime-database writes, and a personal database in front of it.
#include "sessionrules/mime_info.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using sessionrules::mime_info::Database;

// The path comes from a macro set outside the source. Its last component has to be "mime", because
// the test of the default directories puts only its parent into XDG_DATA_DIRS and expects this
// exact path back.
const fs::path kFixture = SESSIONRULES_MIME_FIXTURE;

// Gives each test its own scratch directory. The process id and the test name in the path keep
// runs in parallel from removing each other's files.
class MimeComments : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("mime-info-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        // An ofstream does not create directories, so the folder for text types has to exist
        // before a test writes html.xml into it.
        fs::create_directories(root_ / "mime" / "text");
    }
    void TearDown() override { fs::remove_all(root_); }
    fs::path root_;
};

TEST_F(MimeComments, ReadsTheUntranslatedCommentOfATypeOrItsAlias) {
    const Database db({kFixture});
    const struct {
        const char* type;
        std::optional<std::string> comment;
    } cases[] = {
        {"image/jpeg", "JPEG image"},  // the comment without a language, not the first one
        {"IMAGE/JPEG", "JPEG image"},
        {"image/pjpeg", "JPEG image"},  // an alias reads as its type
        {"text/x-html", "HTML document"},
        {"text/html", "HTML document"},
        {"application/x-nameless", std::nullopt},  // only translated comments
        {"text/broken", std::nullopt},             // malformed XML
        {"image/x-unknown", std::nullopt},
        {"image", std::nullopt},
        {"../mime/image/jpeg", std::nullopt},  // never a path out of the database
        {"image/../image/jpeg", std::nullopt},
        {"image/.jpeg", std::nullopt},
    };
    // Each type is asked for twice on the same Database, so an answer that is remembered,
    // including "no comment", must equal the first one.
    for (const auto& c : cases) {
        EXPECT_EQ(db.comment(c.type), c.comment) << c.type;
        EXPECT_EQ(db.comment(c.type), c.comment) << c.type << " (remembered)";
    }
}

TEST_F(MimeComments, AnEarlierDirectoryWinsAndAMissingOneIsPassedOver) {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the Database is built.
    std::ofstream(root_ / "mime" / "text" / "html.xml")
        << R"(<?xml version="1.0"?><mime-type type="text/html"><comment>Web page</comment></mime-type>)";
    const Database db({root_ / "nowhere", root_ / "mime", kFixture});
    EXPECT_EQ(db.comment("text/html"), "Web page");
    EXPECT_EQ(db.comment("image/jpeg"), "JPEG image") << "from the later directory";
    EXPECT_EQ(Database({root_ / "nowhere"}).comment("image/jpeg"), std::nullopt);
}

TEST_F(MimeComments, DefaultDirectoriesFollowTheDataDirectories) {
    const char* names[] = {"XDG_DATA_HOME", "XDG_DATA_DIRS"};
    // The values are copied into strings because a pointer from getenv may no longer be valid once
    // setenv has run.
    std::optional<std::string> saved[2];
    for (int i = 0; i < 2; ++i)
        if (const char* v = std::getenv(names[i])) saved[i] = v;
    ::setenv("XDG_DATA_HOME", (root_ / "home").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", ("relative:" + kFixture.parent_path().string() + ":/opt/x").c_str(),
             1);
    // The personal directory comes first, "relative" is dropped for not being absolute, and each
    // remaining entry gets "mime" appended.
    const std::vector<fs::path> want = {root_ / "home" / "mime", kFixture, "/opt/x/mime"};
    EXPECT_EQ(sessionrules::mime_info::default_dirs(), want);
    EXPECT_EQ(Database::from_environment().comment("image/jpeg"), "JPEG image");
    // The checks above are EXPECT, not ASSERT, so this loop still runs after a failure and later
    // tests see the old environment. A variable that was unset is unset again, not left empty.
    for (int i = 0; i < 2; ++i) {
        if (saved[i])
            ::setenv(names[i], saved[i]->c_str(), 1);
        else
            ::unsetenv(names[i]);
    }
}

}  // namespace
