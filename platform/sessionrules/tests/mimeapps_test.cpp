/*
 * Checks how a default application is recorded in mimeapps.list text and files. The first test
 * works on strings alone: with_default edits the text and default_for reads the choice back. The
 * other two go through set_default and set_defaults to a real file in a temporary directory, then
 * compare its whole text. A refused write has to leave that text exactly as it was.
 */
#include "sessionrules/mimeapps.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace sessionrules::mimeapps;

namespace {

TEST(MimeApps, SetsOneTypeAndKeepsEverythingElse) {
    struct Case {
        const char* name;
        std::string before;
        std::string after;
    } cases[] = {
        {"empty file", "", "[Default Applications]\ntext/html=b.desktop;\n"},
        {"other group only", "[Added Associations]\ntext/html=a.desktop;\n",
         "[Added Associations]\ntext/html=a.desktop;\n\n[Default Applications]\n"
         "text/html=b.desktop;\n"},
        {"replaced in place, repeats dropped",
         "# mine\n[Default Applications]\ntext/html=a.desktop;\nimage/png=v.desktop;\n"
         "text/html = c.desktop;\n",
         "# mine\n[Default Applications]\ntext/html=b.desktop;\nimage/png=v.desktop;\n"},
        {"added at the group's end, before the next group",
         "[Default Applications]\nimage/png=v.desktop;\n[Removed Associations]\ntext/html=x;\n",
         "[Default Applications]\nimage/png=v.desktop;\ntext/html=b.desktop;\n"
         "[Removed Associations]\ntext/html=x;\n"},
    };
    // Every case sets text/html to b.desktop, so only the starting text varies and the expected
    // text shows what had to survive: comments, other types and other groups.
    for (const auto& c : cases) {
        std::string out = with_default(c.before, "text/html", "b.desktop");
        EXPECT_EQ(out, c.after) << c.name;
        // The reader has to find what the editor wrote, whichever way the line was added.
        EXPECT_EQ(default_for(out, "text/html"), "b.desktop") << c.name;
    }
    // An added association only says that an application can open the type, so it does not count
    // as a default.
    EXPECT_EQ(default_for("[Added Associations]\ntext/html=a.desktop;\n", "text/html"),
              std::nullopt);
}

TEST(MimeApps, WritesTheFileAndRefusesWhatWouldBreakItsLines) {
    fs::path dir = fs::temp_directory_path() / ("mimeapps-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    // Neither the directory nor its "config" child exists at this point, so the first set_default
    // has to create both.
    fs::path file = dir / "config" / "mimeapps.list";
    ASSERT_TRUE(set_default(file, "x-scheme-handler/irc", "chat.desktop"));
    // A second write must add to the file and keep the first choice.
    ASSERT_TRUE(set_default(file, "text/html", "web.desktop"));
    std::ifstream in(file);
    std::string text(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(text,
              "[Default Applications]\nx-scheme-handler/irc=chat.desktop;\n"
              "text/html=web.desktop;\n");
    // The mask leaves out file status bits beyond the permissions; what remains must be exactly
    // read and write for the owner.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // A newline would start a new line and could open a group, a semicolon separates ids in a
    // list, an empty id names nothing, and an equals sign in the type would move the split between
    // key and value.
    for (auto [type, id] :
         {std::pair{"text/html\n[Evil]", "a.desktop"}, std::pair{"text/html", "a.desktop;b"},
          std::pair{"text/html", ""}, std::pair{"a=b", "a.desktop"}}) {
        EXPECT_FALSE(set_default(file, type, id)) << type << " " << id;
    }
    std::ifstream again(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), text);
    fs::remove_all(dir);
}

// Several choices in one write: all of them, or (one cannot be held) none.
TEST(MimeApps, SeveralChoicesAreWrittenTogetherOrNotAtAll) {
    fs::path dir = fs::temp_directory_path() / ("mimeapps-many-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::path file = dir / "mimeapps.list";
    ASSERT_TRUE(set_default(file, "text/plain", "edit.desktop"));
    // Two types are new and text/plain already has a default, so one call covers both adding and
    // replacing.
    ASSERT_TRUE(set_defaults(file, {{"text/html", "web.desktop"},
                                    {"x-scheme-handler/irc", "chat.desktop"},
                                    {"text/plain", "notes.desktop"}}));
    std::ifstream in(file);
    const std::string text(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(default_for(text, "text/html"), "web.desktop");
    EXPECT_EQ(default_for(text, "x-scheme-handler/irc"), "chat.desktop");
    EXPECT_EQ(default_for(text, "text/plain"), "notes.desktop");

    // The valid pair stands first on purpose: writing pair by pair would store image/png before
    // "bad;id" is refused.
    EXPECT_FALSE(set_defaults(file, {{"image/png", "view.desktop"}, {"text/html", "bad;id"}}));
    std::ifstream again(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), text)
        << "the first choice was not written without the second";
    fs::remove_all(dir);
}

}  // namespace
