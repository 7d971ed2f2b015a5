// Starting applications from their desktop entries.

#include "launcher/launch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "launcher/testing/fake_applications.hpp"
#include "launcher_env.h"

namespace {

namespace fs = std::filesystem;
using appentries::desktop::DesktopEntry;
using launcher::testing::FakeApplications;
namespace launch = launcher::launch;

// One entry is reused throughout and only its Exec line, and later its icon, changes, so a
// differing result comes from that line or from the arguments passed.
TEST(LaunchCommandLine, FieldCodesByTheDesktopEntryRules) {
    DesktopEntry e;
    e.id = "org.example.Tool";
    e.name = "Tool";
    e.icon = "tool-icon";
    e.path = "/usr/share/applications/org.example.Tool.desktop";
    struct Case {
        const char* exec;
        std::vector<std::string> args;
        std::vector<std::string> want;
    };
    // File, URL and unused codes vanish when there is nothing to fill them. %i grows into two
    // arguments, while %c and %k are replaced inside their word. Quotes keep a path with a space
    // whole, and arguments without a code to receive them go last, as "-y" does.
    const Case cases[] = {
        {"tool %U", {"--connection=Office"}, {"tool", "--connection=Office"}},
        {"tool %f %F %u %d %D %n %N %v %m", {}, {"tool"}},
        {"tool %i --name=%c", {}, {"tool", "--icon", "tool-icon", "--name=Tool"}},
        {"tool --from=%k 100%%", {}, {"tool", "--from=" + e.path.string(), "100%"}},
        {"\"/opt/My Tool/run\" --x", {"-y"}, {"/opt/My Tool/run", "--x", "-y"}},
    };
    for (const auto& c : cases) {
        e.exec = c.exec;
        auto line = launch::command_line(e, c.args);
        ASSERT_TRUE(line) << c.exec << ": " << line.error().message;
        EXPECT_EQ(*line, c.want) << c.exec;
    }
    // Without an icon %i must give no arguments at all, not a lone "--icon".
    e.icon.reset();
    e.exec = "tool %i";
    EXPECT_EQ(launch::command_line(e), (std::vector<std::string>{"tool"}));
    // In order: an unknown code, a percent sign with nothing after it, an unclosed quote, a line
    // that names no program, and an empty line.
    for (const char* bad : {"tool %z", "tool 50%", "tool \"open", "%U", ""}) {
        e.exec = bad;
        EXPECT_FALSE(launch::command_line(e)) << bad;
    }
    e.exec.reset();
    EXPECT_EQ(launch::command_line(e).error().message, "org.example.Tool has no Exec line");
}

// The fixture points XDG_DATA_HOME at home and XDG_DATA_DIRS at sys, so an entry in home takes
// precedence over one in sys.
TEST_F(Launcher, EntriesAreFoundByIdTheFirstFolderWinning) {
    FakeApplications home(root / "home"), sys(root / "sys");
    sys.add("org.example.Tool", "System Tool");
    EXPECT_EQ(launch::find_entry("org.example.Tool")->name, "System Tool");
    home.add("org.example.Tool", "My Tool");
    EXPECT_EQ(launch::find_entry("org.example.Tool")->name, "My Tool");
    // The hidden entry masks the system one. Falling back to "System Tool" here would bring back
    // an application the user's folder has removed.
    home.write("org.example.Tool", "[Desktop Entry]\nType=Application\nName=Gone\nHidden=true\n");
    EXPECT_EQ(launch::find_entry("org.example.Tool"), std::nullopt);
    // An id from a subfolder.
    fs::create_directories(root / "sys/applications/kde");
    // The subfolder becomes part of the id with a dash, so kde/partitions.desktop is found as
    // "kde-partitions".
    std::ofstream(root / "sys/applications/kde/partitions.desktop")
        << "[Desktop Entry]\nType=Application\nName=Partitions\nExec=/bin/true\n";
    EXPECT_EQ(launch::find_entry("kde-partitions")->name, "Partitions");
    // Paths, hidden names and the empty id find nothing, even though the first one spells the way
    // to a file that was just written.
    for (const char* bad : {"../sys/applications/kde/partitions", ".hidden", "", "a/b"})
        EXPECT_EQ(launch::find_entry(bad), std::nullopt) << bad;
}

TEST_F(Launcher, LaunchStartsTheProgramWithItsArguments) {
    FakeApplications sys(root / "sys");
    sys.add("org.example.Tool", "Tool");
    // The first argument holds a space and a second dash, so it would show up as two fields if the
    // text were split again on its way to the program.
    ASSERT_TRUE(launch::launch("org.example.Tool", {"--connection=-rm x", "--edit"}));
    EXPECT_EQ(sys.wait_for_starts(1),
              (std::vector<std::string>{"org.example.Tool|--connection=-rm x|--edit"}));

    EXPECT_EQ(launch::launch("org.example.Missing").error().message,
              "org.example.Missing is not installed");
    sys.write("org.example.Broken",
              "[Desktop Entry]\nType=Application\nName=Broken\nExec=no-such-program-z --x\n");
    EXPECT_EQ(launch::launch("org.example.Broken").error().message,
              "Broken is not installed: no-such-program-z was not found");
    sys.write("org.example.Console",
              "[Desktop Entry]\nType=Application\nName=Console\nExec=/bin/true\nTerminal=true\n");
    EXPECT_EQ(launch::launch("org.example.Console").error().message, "Console runs in a terminal");
    // Still the one start from above: the three refused launches ran nothing, not even the console
    // entry, whose program is named by a full path.
    EXPECT_EQ(sys.starts().size(), 1u);
}

}  // namespace
