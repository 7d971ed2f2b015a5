/*
 * Exercises desktop-entry parsing, Exec splitting, the directory scan and the cached reading of
 * its results. The parse tests pass strings straight in. The TempXdg tests write real entry files
 * under a temporary root and set the two XDG variables, through which the scan and the cache find
 * their directories. Cached readings outlive a single call, so the last test compares the returned
 * handles and a scan counter, and its steps must run in order because each one builds on the files
 * left by the one before.
 */
#include "appentries/desktop.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "appentries/cache.h"

namespace fs = std::filesystem;
using namespace appentries;

namespace {

// Missing parent directories are made first, so a test can name a deep path directly. The
// temporary stream closes at the end of its statement, so the text is in the file before the
// caller goes on.
void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

class TempXdg : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test's name together keep tests running at the same time out of
        // each other's directories.
        root = fs::temp_directory_path() /
               ("appentries-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root);
        // Only the variable is set; the home directory itself is not created, which lets a later
        // test make it appear as a new root.
        setenv("XDG_DATA_HOME", (root / "home").c_str(), 1);
        // The relative item in the middle must be dropped: the scan test expects three
        // directories, home, sys1 and sys2.
        setenv("XDG_DATA_DIRS",
               ((root / "sys1").string() + ":relative/ignored:" + (root / "sys2").string()).c_str(),
               1);
    }
    void TearDown() override { fs::remove_all(root); }
    fs::path root;
};

}  // namespace

TEST(DesktopParse, ReadsMainGroupOnlyAndUnescapes) {
    // The action group comes last and repeats Name and NoDisplay, so a parser that ignored group
    // boundaries would end with "New Window" and a hidden entry. Name[de] likewise must not
    // replace the plain Name.
    auto e = desktop::parse(
        "# comment\n"
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name = Text\\sEditor\n"
        "Name[de]=Texteditor\n"
        "Exec=\"/opt/my editor/bin/ed\" %F\n"
        "Icon=accessories-text-editor\n"
        "MimeType=text/plain;x-scheme-handler/https;a\\;b/c;;\n"
        "NoDisplay=false\n"
        "[Desktop Action new]\n"
        "Name=New Window\n"
        "NoDisplay=true\n");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->name, "Text Editor");
    EXPECT_EQ(e->type, "Application");
    EXPECT_EQ(e->icon, "accessories-text-editor");
    EXPECT_FALSE(e->no_display);
    // The parser receives a\;b/c, where the escaped semicolon belongs to the item instead of
    // ending it. The doubled semicolon at the end adds no empty item.
    EXPECT_EQ(e->mime_types,
              (std::vector<std::string>{"text/plain", "x-scheme-handler/https", "a;b/c"}));
    EXPECT_EQ(desktop::exec_program(*e->exec), "/opt/my editor/bin/ed");

    // Items beginning with x-scheme-handler/ lose that prefix and become schemes; the others stay
    // MIME types in their order.
    auto h = desktop::split_mime_types(e->mime_types);
    EXPECT_EQ(h.schemes, std::vector<std::string>{"https"});
    EXPECT_EQ(h.mime_types, (std::vector<std::string>{"text/plain", "a;b/c"}));
}

TEST(DesktopParse, RefusesFilesWithoutEntryOrName) {
    EXPECT_FALSE(desktop::parse("[Other]\nName=x\n"));
    EXPECT_FALSE(desktop::parse("[Desktop Entry]\nType=Application\n"));
    EXPECT_FALSE(desktop::parse(""));
}

TEST(DesktopParse, ExecProgram) {
    struct Case {
        const char* exec;
        std::optional<std::string> want;
    };
    // Only the program is wanted, so arguments are dropped and quotes removed. A lone field code,
    // an unclosed quote or a quote opening inside a word gives no program.
    for (auto c :
         {Case{"firefox %u", "firefox"}, Case{"  vim", "vim"},
          Case{"\"/a b/c\\\"d\" --x", "/a b/c\"d"}, Case{"\"unterminated", std::nullopt},
          Case{"", std::nullopt}, Case{"%f", std::nullopt}, Case{"a\"b c", std::nullopt}}) {
        EXPECT_EQ(desktop::exec_program(c.exec), c.want) << c.exec;
    }
}

TEST(DesktopParse, ExecWordsByTheQuotingRules) {
    using V = std::vector<std::string>;
    using Words = std::optional<V>;
    struct Case {
        const char* exec;
        Words want;
    };
    // Unlike exec_program, field codes such as %U are kept as words, and an empty line is a valid
    // empty list, whereas a pair of quotes is one empty word. Inside quotes a backslash escapes
    // the quote, dollar, backtick and backslash. A quoted part must be a whole word, so text
    // touching either quote refuses the line.
    const Case cases[] = {
        {"disks --app %U", V{"disks", "--app", "%U"}},
        {"  \"/opt/My Tools/run\"\t--flag  ", V{"/opt/My Tools/run", "--flag"}},
        {"\"say \\\"hi\\\" \\$HOME \\`x\\` \\\\\"", V{"say \"hi\" $HOME `x` \\"}},
        {"\"\"", V{""}},
        {"env A=1 tool;rm", V{"env", "A=1", "tool;rm"}},  // no shell: taken as it stands
        {"", V{}},
        {"\"open", std::nullopt},
        {"\"a\"b", std::nullopt},
        {"a\"b\"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(desktop::exec_words(c.exec), c.want) << c.exec;
}

TEST_F(TempXdg, ScanHonoursPrecedenceHiddenAndSubdirectoryIds) {
    write(root / "sys1/applications/org.example.Editor.desktop",
          "[Desktop Entry]\nType=Application\nName=Editor\nExec=editor\nMimeType=text/plain;\n");
    // Same id as the entry in sys1, which is listed earlier in XDG_DATA_DIRS and therefore wins.
    write(root / "sys2/applications/org.example.Editor.desktop",
          "[Desktop Entry]\nType=Application\nName=Shadowed\nExec=other\n");
    // The sub-directory becomes part of the id, joined by a dash: kde/viewer.desktop is
    // kde-viewer.
    write(root / "sys2/applications/kde/viewer.desktop",
          "[Desktop Entry]\nType=Application\nName=Viewer\nStartupWMClass=viewer-wm\n");
    write(root / "sys2/applications/daemon.desktop",
          "[Desktop Entry]\nType=Application\nName=Daemon\nNoDisplay=true\n");
    write(root / "sys2/applications/link.desktop", "[Desktop Entry]\nType=Link\nName=Link\n");
    // The user hides a system entry by an entry of the same id with Hidden=true.
    write(root / "home/applications/gone.desktop",
          "[Desktop Entry]\nType=Application\nName=G\nHidden=true\n");
    write(root / "sys1/applications/gone.desktop",
          "[Desktop Entry]\nType=Application\nName=Gone\n");
    write(root / "home/applications/mine.desktop",
          "[Desktop "
          "Entry]\nType=Application\nName=Mine\nIcon=mine\nX-Vyrn-AppId=so.vyrn."
          "mine\nStartupWMClass=w\n");

    auto dirs = desktop::application_dirs();
    ASSERT_EQ(dirs.size(), 3u);
    EXPECT_EQ(dirs[0], root / "home/applications");

    auto entries = desktop::scan_applications(dirs);
    std::vector<std::string> ids;
    for (auto& e : entries) ids.push_back(e.id);
    // The result is ordered by id, which the indexes below rely on. The daemon (NoDisplay), the
    // link (not an application) and the hidden "gone" are left out.
    EXPECT_EQ(ids, (std::vector<std::string>{"kde-viewer", "mine", "org.example.Editor"}));
    EXPECT_EQ(entries[2].name, "Editor");

    auto cached = cache::cached_scan();
    ASSERT_EQ(cached.size(), 3u);
    EXPECT_EQ(cached[0].app_id, "viewer-wm");
    // This entry also has StartupWMClass=w, so the explicit application id takes precedence; the
    // viewer above falls back to its window class, and the editor, with neither key, has none.
    EXPECT_EQ(cached[1].app_id, "so.vyrn.mine");
    EXPECT_EQ(cached[1].icon, "mine");
    EXPECT_EQ(cached[2].app_id, std::nullopt);

    // A new file shows up at the next call.
    write(root / "sys2/applications/new.desktop", "[Desktop Entry]\nType=Application\nName=New\n");
    EXPECT_EQ(cache::cached_scan().size(), 4u);
}

namespace {

// Dates every directory under `root` to one moment an hour back, as an installation long done
// looks.
void age_directories(const fs::path& root) {
    // Being static, the moment is the same for every call in the process, so directories aged at
    // different times get equal dates.
    static const auto past = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (auto& e : fs::recursive_directory_iterator(root))
        if (e.is_directory()) fs::last_write_time(e.path(), past);
    // The recursive iterator visits what lies below the root but not the root itself.
    fs::last_write_time(root, past);
}

}  // namespace

TEST_F(TempXdg, OneReadingIsSharedUntilADirectoryChanges) {
    const std::string app = "[Desktop Entry]\nType=Application\nName=A\n";
    write(root / "sys1/applications/a.desktop", app);
    write(root / "sys1/applications/vendor/b.desktop", app);
    age_directories(root);

    auto first = cache::applications();
    ASSERT_EQ(first->entries.size(), 2u);
    // The counter is compared with its own earlier value, so its starting point does not matter.
    const auto reads = cache::scans();
    EXPECT_EQ(cache::applications(), first) << "nothing changed: the same reading";
    EXPECT_EQ(cache::scans(), reads);

    // Each change below is seen at the next call, however soon it follows the last read.
    struct Change {
        const char* what;
        std::function<void()> make;
        size_t entries;
    };
    // The counts run on from the two entries above: 2+1=3, 3-1=2, 2+1=3, 3+1=4, and the rename
    // replaces d with e, leaving 3.
    const Change changes[] = {
        {"an entry added in a sub-directory",
         [&] { write(root / "sys1/applications/vendor/c.desktop", app); }, 3},
        {"an entry removed", [&] { fs::remove(root / "sys1/applications/a.desktop"); }, 2},
        {"a new sub-directory with an entry",
         [&] { write(root / "sys2/applications/new/d.desktop", app); }, 3},
        {"a root that did not exist", [&] { write(root / "home/applications/e.desktop", app); }, 4},
        {"an entry renamed over another",
         [&] {
             fs::rename(root / "home/applications/e.desktop",
                        root / "sys2/applications/new/d.desktop");
         },
         3},
    };
    for (const auto& c : changes) {
        auto before = cache::applications();
        age_directories(root);
        c.make();
        auto after = cache::applications();
        EXPECT_NE(after, before) << c.what;
        // The count shows that the new reading holds the change, beyond merely being a different
        // handle.
        EXPECT_EQ(after->entries.size(), c.entries) << c.what;
        EXPECT_EQ(after->summary.size(), c.entries) << c.what;
    }

    // A directory replaced by a copy of the same date and contents is another inode.
    age_directories(root);
    auto settled = cache::applications();
    fs::rename(root / "sys1", root / "old");
    fs::create_directories(root / "sys1/applications");
    fs::copy(root / "old/applications", root / "sys1/applications", fs::copy_options::recursive);
    // Gives the copied directories the same date the settled reading saw, so the date cannot
    // reveal the replacement.
    age_directories(root);
    EXPECT_NE(cache::applications(), settled);

    // The list of directories is part of the key.
    age_directories(root);
    auto with_sys2 = cache::applications();
    setenv("XDG_DATA_DIRS", (root / "sys1").c_str(), 1);
    // Without sys2 its one entry drops out, leaving b and c in sys1; the home directory is empty
    // since the rename.
    EXPECT_EQ(cache::applications()->entries.size(), 2u);
    EXPECT_NE(cache::applications(), with_sys2);
}
