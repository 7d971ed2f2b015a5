// The companion tools found among a private set of installed applications and started through
// the launcher.

#include <gtest/gtest.h>

#include <algorithm>
#include <backends/testing/process.hpp>
#include <filesystem>
#include <launcher/testing/fake_applications.hpp>
#include <optional>
#include <sysbridge/tool_intent.hpp>

namespace sysbridge::tool_intent {
namespace {

namespace fs = std::filesystem;
using launcher::testing::FakeApplications;

// Each test gets its own private directory holding two application sets, "home" and "system".
// XDG_DATA_HOME and XDG_DATA_DIRS point at them, so a lookup sees only the entries the test itself
// writes. The tests add desktop entries through the two sets, ask for a tool, and read back from
// the system set which programs were started.
class ToolIntentTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto dir = backends::testing::make_private_dir("vyrn-tools");
        ASSERT_TRUE(dir);
        dir_ = *dir;
        // The person's own applications, then the system's: both private here.
        env_.set("XDG_DATA_HOME", (dir_ / "home").string())
            .set("XDG_DATA_DIRS", (dir_ / "system").string());
        home_.emplace(dir_ / "home");
        system_.emplace(dir_ / "system");
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path dir_;
    backends::testing::ScopedEnv env_;
    std::optional<FakeApplications> home_, system_;
};

// With nothing installed yet none of the six tools may be found, which also shows that the
// applications of the machine running the test do not leak in.
TEST_F(ToolIntentTest, EachToolIsFoundByOurTableOfIdsAndCategories) {
    for (Tool t : {Tool::Vpn, Tool::Disks, Tool::Backups, Tool::WorkspaceAppRules,
                   Tool::WorkspaceAccess, Tool::IdentityBackup})
        EXPECT_EQ(find_tool(t), std::nullopt) << tool_id(t);

    // GParted is added before Disks and Disks is still expected below, so the order of
    // installation does not decide. Archiver carries a general category only, and Keeper is the
    // one found for backups because of its X-Vyrn-Tool-Backups category.
    system_->add("gparted", "GParted");
    system_->add("org.gnome.DiskUtility", "Disks");
    system_->add("org.example.Keeper", "Keeper", "Categories=Utility;X-Vyrn-Tool-Backups;\n");
    system_->add("org.example.Archiver", "Archiver", "Categories=Utility;Archiving;\n");
    system_->add("nm-connection-editor", "Advanced Network Configuration");
    // The well-known ones in the table's order; a category names a tool only as ours does.
    EXPECT_EQ(find_tool(Tool::Disks),
              (InstalledTool{Tool::Disks, "org.gnome.DiskUtility", "Disks", false}));
    EXPECT_EQ(find_tool(Tool::Backups),
              (InstalledTool{Tool::Backups, "org.example.Keeper", "Keeper", false}));
    EXPECT_EQ(find_tool(Tool::Vpn), (InstalledTool{Tool::Vpn, "nm-connection-editor",
                                                   "Advanced Network Configuration", false}));
    EXPECT_EQ(find_tool(Tool::WorkspaceAccess), std::nullopt);

    // Our own tool comes first.
    system_->add("so.vyrn.routeforge", "Routeforge");
    // The last field turns true here: it was false for the three applications above, which are not
    // ours. The network editor is still installed and loses to Routeforge.
    EXPECT_EQ(find_tool(Tool::Vpn),
              (InstalledTool{Tool::Vpn, "so.vyrn.routeforge", "Routeforge", true}));
    // An entry the person hid, one whose program is missing, one for a terminal: none counts.
    home_->write("org.gnome.DiskUtility",
                 "[Desktop Entry]\nType=Application\nName=Disks\nHidden=true\n");
    // Exec names a program that does not exist, so the entry cannot be started.
    system_->write("org.kde.partitionmanager",
                   "[Desktop Entry]\nType=Application\nName=Partitions\nExec=no-such-program-x\n");
    // Here Exec would work, and it is the failing TryExec alone that must rule the entry out.
    system_->write("gnome-disk-utility",
                   "[Desktop Entry]\nType=Application\nName=Old Disks\nExec=/bin/true\n"
                   "TryExec=no-such-program-y\n");
    system_->write("so.vyrn.disks",
                   "[Desktop Entry]\nType=Application\nName=Disks TUI\nExec=/bin/true\n"
                   "Terminal=true\n");
    // GParted, passed over at first, is now the only usable one left. Removing it next must give
    // nothing, so the rejected entries are not kept as a last resort.
    EXPECT_EQ(find_tool(Tool::Disks), (InstalledTool{Tool::Disks, "gparted", "GParted", false}));
    system_->remove("gparted");
    EXPECT_EQ(find_tool(Tool::Disks), std::nullopt);
}

TEST_F(ToolIntentTest, OpenToolStartsTheApplicationThroughItsDesktopEntry) {
    system_->add("so.vyrn.routeforge", "Routeforge");
    system_->add("org.gnome.DejaDup", "Backups");
    // The name starts with a dash and has a space in it. It must arrive as the single argument
    // "--connection=-rm Office", so that it is neither split nor taken for an option.
    ASSERT_TRUE(open_tool(ToolRequest::vpn("-rm Office", true)));
    ASSERT_TRUE(open_tool(ToolRequest::vpn(std::nullopt, false)));
    ASSERT_TRUE(open_tool({Tool::Backups, std::nullopt, false}));
    // The starts are compared sorted, so the test does not depend on which program gets to record
    // itself first. A record is the id followed by its arguments, joined with "|".
    auto starts = system_->wait_for_starts(3);
    std::sort(starts.begin(), starts.end());
    EXPECT_EQ(starts,
              (std::vector<std::string>{"org.gnome.DejaDup", "so.vyrn.routeforge",
                                        "so.vyrn.routeforge|--connection=-rm Office|--edit"}));

    // Another VPN editor is opened as it is: it was not made to be told a connection.
    system_->remove("so.vyrn.routeforge");
    system_->add("nm-connection-editor", "Network Connections");
    ASSERT_TRUE(open_tool(ToolRequest::vpn("Office", true)));
    // The three earlier starts are still counted, so the new one is the fourth. Its record has no
    // arguments although a name and the edit flag were given.
    EXPECT_EQ(system_->wait_for_starts(4).back(), "nm-connection-editor");
}

TEST_F(ToolIntentTest, OpenToolSaysWhatIsMissing) {
    EXPECT_EQ(open_tool({Tool::Backups, std::nullopt, false}).error(),
              "Backups is not installed on this device");
    EXPECT_EQ(open_tool(ToolRequest::vpn("Office", true)).error(),
              "Routeforge is not installed on this device");
    // Routeforge is installed before the bad names are tried, so a missing application cannot be
    // the reason for the errors that follow.
    system_->add("so.vyrn.routeforge", "Routeforge");
    EXPECT_EQ(open_tool(ToolRequest::vpn("", false)).error(),
              "the VPN connection name is empty or malformed");
    // The length is given because a string built from the literal alone would end at the zero byte
    // and become the valid name "a".
    EXPECT_EQ(open_tool(ToolRequest::vpn(std::string("a\0b", 3), false)).error(),
              "the VPN connection name is empty or malformed");
    EXPECT_TRUE(system_->starts().empty());
    EXPECT_EQ(tool_id(Tool::WorkspaceAppRules), "workspace-app-rules");
    EXPECT_EQ(tool_name(Tool::Vpn), "Routeforge");
}

}  // namespace
}  // namespace sysbridge::tool_intent
