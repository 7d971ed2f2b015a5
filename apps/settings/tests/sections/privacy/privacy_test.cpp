// The Device Privacy & Security page: which workspace grants it shows and how it groups them,
// the probes against fake findmnt, lsblk, firewall-cmd and nft and a fixture EFI directory,
// and the page in the whole window, whose rows read "Checking…" until the probes answer.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "device/store.hpp"
#include "launcher/testing/fake_applications.hpp"
#include "media/testing/pipewire_server.hpp"
#include "sections/privacy/access.h"
#include "sections/privacy/pane.h"
#include "sections/privacy/probes.h"
#include "window_test_env.h"

namespace {

namespace fs = std::filesystem;
using namespace settings::sections::privacy;
using vyrn_ui::AccessibilityRole;

constexpr const char* kRecord = R"({"workspaces":[
 {"name":"Design","capabilities":[
  {"subject":{"Principal":{"App":"org.b.paint"}},"scope":{"Device":"camera"},"effect":"Grant","verb":"Read"},
  {"subject":{"Principal":{"App":"org.a.chat"}},"scope":{"NetHost":"*"},"effect":"Grant","verb":"Read","expiry":{"AtUnix":1700000000}},
  {"subject":{"Principal":{"App":"org.a.chat"}},"scope":{"Device":"microphone"},"effect":"Grant","verb":"Read","expiry":"EndOfSession"},
  {"subject":{"Principal":{"Person":"alice"}},"scope":{"Device":"camera"},"effect":"Grant","verb":"Read"},
  {"subject":{"Principal":{"App":"org.a.chat"}},"scope":{"Device":"camera"},"effect":"Restrict","verb":"Read"},
  {"subject":{"Principal":{"App":"org.a.chat"}},"scope":{"Device":"gps"},"effect":"Grant","verb":"Read"},
  {"subject":{"Role":"Editor"},"scope":"Workspace","effect":"Grant","verb":"Write"},
  {"subject":{"Principal":{"App":"org.b.paint"}},"scope":{"FsPath":"/home/me/Pictures"},"effect":"Grant","verb":"Write","expiry":"AfterUse"},
  {"subject":{"Principal":{"App":"org.a.chat"}},"scope":{"NetHost":"matrix.example.org"},"effect":"Grant","verb":"Read"},
  {"subject":{"Principal":{"App":"org.b.paint"}},"scope":{"FsPath":"/srv/share"},"effect":"Grant","verb":"Comment"}
 ]},
 {"name":"   ","capabilities":[
  {"subject":{"Principal":{"App":"x.remote"}},"scope":{"Device":"remote-desktop"},"effect":"Grant","verb":"Admin"},
  {"subject":{"Principal":{"App":"x.remote"}},"scope":{"Device":"screencast"},"effect":"Grant","verb":"Read"}
 ]},
 {"name":"Quiet","capabilities":[
  {"subject":{"Principal":{"Agent":"helper"}},"scope":{"Device":"camera"},"effect":"Grant","verb":"Read"}
 ]}
]})";

TEST(PrivacyAccess, GrantsAreFilteredGroupedByAppInTheRecordsOrder) {
    auto record = sharecaps::decode_tree_view(kRecord);
    ASSERT_TRUE(record) << record.error().message;
    const auto shown = workspace_grants(*record);
    using K = GrantKind;
    const std::vector<WorkspaceGrants> expected{
        {"Design",
         {{"org.a.chat",
           {{"Any host", "Network", "Temporary", K::Network},
            {"Capture audio", "Microphone", "Until log out", K::Microphone},
            {"matrix.example.org", "Network", "Always", K::Network}}},
          {"org.b.paint",
           {{"Capture video", "Camera", "Always", K::Camera},
            {"/home/me/Pictures  ·  read & write", "Files", "Once", K::Files},
            {"/srv/share  ·  read-only", "Files", "Always", K::Files}}}}},
        {"   ",
         {{"x.remote",
           {{"Inject pointer & keyboard", "Remote control", "Always", K::RemoteControl},
            {"Stream this workspace", "Screen sharing", "Always", K::ScreenSharing}}}}},
    };
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(grants_summary(shown), "8 grants across 2 workspaces");
}

TEST(PrivacyAccess, SummaryPluralsAndWorkspaceTitles) {
    const ShownGrant g{"Capture video", "Camera", "Always", GrantKind::Camera};
    EXPECT_EQ(grants_summary({{"A", {{"app", {g}}}}}), "1 grant across 1 workspace");
    EXPECT_EQ(grants_summary({{"A", {{"app", {g, g}}}}}), "2 grants across 1 workspace");
    EXPECT_EQ(grants_summary({{"A", {{"app", {g}}}}, {"B", {{"app", {g}}}}}),
              "2 grants across 2 workspaces");
    EXPECT_EQ(workspace_title(""), "Workspace");
    EXPECT_EQ(workspace_title(" \t "), "Workspace");
    EXPECT_EQ(workspace_title("  Lab"), "  Lab");
}

TEST(PrivacyAccess, VerbsOfFileGrants) {
    using V = sharecaps::Verb;
    struct Case {
        V verb;
        std::string detail;
    };
    for (const auto& c : std::vector<Case>{{V::Read, "/d  ·  read-only"},
                                           {V::Comment, "/d  ·  read-only"},
                                           {V::Invite, "/d  ·  read-only"},
                                           {V::Write, "/d  ·  read & write"},
                                           {V::Admin, "/d  ·  read & write"}}) {
        sharecaps::CapOverride cap;
        cap.subject = sharecaps::subject::Principal{sharecaps::principal::App{"a"}};
        cap.scope = sharecaps::scope::FsPath{"/d"};
        cap.verb = c.verb;
        auto kept = keep_grant(cap);
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->shown.detail, c.detail);
    }
}

TEST(PrivacyHardware, SwitchAndMuteTexts) {
    EXPECT_EQ(switch_state_text(0, true), "Present · no kill switch reported");
    EXPECT_EQ(switch_state_text(0, false), "Not available");
    EXPECT_EQ(switch_state_text(1, false), "Available");
    EXPECT_EQ(switch_state_text(2, true), "Blocked by software");
    EXPECT_EQ(switch_state_text(3, true), "Blocked by hardware");

    sysbridge::privacy::PrivacyStatus s;
    s.camera_present = true;
    s.microphone_mute = 1;
    s.microphone_switch = 0;
    s.camera_switch = 3;
    auto t = hardware_texts(s);
    EXPECT_EQ(t.camera, "Blocked by hardware");
    EXPECT_EQ(t.microphone, "Present · no kill switch reported");
    EXPECT_EQ(t.microphone_mute, "Muted");
    s.microphone_mute = 2;
    t = hardware_texts(s);
    EXPECT_EQ(t.microphone, "Not available");
    EXPECT_EQ(t.microphone_mute, "Unavailable");
    s.microphone_mute = 0;
    EXPECT_EQ(hardware_texts(s).microphone_mute, "Listening allowed");
}

// A private PATH of fake commands, and EFI variable directories.
class PrivacyProbes : public window_test::WindowEnv {
  protected:
    void SetUp() override {
        WindowEnv::SetUp();
        bin_ = root() / "bin";
        fs::create_directories(bin_);
        set("PATH", bin_);
    }
    void TearDown() override {
        settings::sections::set_system_paths({});
        WindowEnv::TearDown();
    }
    // A command of the private PATH that runs `script` in /bin/sh.
    void fake(const std::string& name, const std::string& script) {
        const fs::path p = bin_ / name;
        std::ofstream(p) << "#!/bin/sh\n" << script << "\n";
        fs::permissions(p, fs::perms::owner_all);
    }
    void clear_fakes() {
        fs::remove_all(bin_);
        fs::create_directories(bin_);
    }
    fs::path efivars(const std::string& name, const std::vector<std::string>& files) {
        const fs::path dir = root() / name;
        fs::create_directories(dir);
        for (std::size_t i = 0; i + 1 < files.size(); i += 2)
            std::ofstream(dir / files[i], std::ios::binary) << files[i + 1];
        return dir;
    }
    fs::path bin_;
};

TEST_F(PrivacyProbes, DiskEncryption) {
    struct Case {
        std::string findmnt, lsblk, shown;
    };
    const Case cases[] = {
        {"echo /dev/mapper/root", "printf 'crypt\\npart\\ndisk\\n'", "Encrypted"},
        {"echo /dev/mapper/root", "printf 'lvm\\r\\n  crypt  \\r\\npart\\n'", "Encrypted"},
        {"echo /dev/vda", "echo disk", "Not encrypted"},
        {"echo /dev/sda2", "printf 'part\\ndisk\\n'", "Not encrypted"},
        // A btrfs root names its subvolume; lsblk is asked about the device.
        {"echo '/dev/sda2[/@root]'", "[ \"$6\" = /dev/sda2 ] && echo crypt", "Encrypted"},
        {"exit 1", "echo crypt", "Unavailable"},
        {"echo", "echo crypt", "Unavailable"},
        {"echo /dev/vda", "echo 'lsblk: not a block device' >&2; exit 32", "Unavailable"},
        {"", "echo crypt", "Unavailable"},  // no findmnt at all
    };
    for (const auto& c : cases) {
        clear_fakes();
        if (!c.findmnt.empty()) fake("findmnt", c.findmnt);
        fake("lsblk", c.lsblk);
        EXPECT_EQ(probe_disk_encryption(), c.shown) << c.findmnt << " | " << c.lsblk;
    }
}

TEST_F(PrivacyProbes, SecureBoot) {
    const std::string g = "-8be4df61-93ca-11d2-aa0d-00e098032b8c";
    struct Case {
        fs::path dir;
        std::string shown;
    };
    const Case cases[] = {
        {root() / "no-efi", "Unavailable"},
        {efivars("empty", {}), "Disabled"},
        {efivars("other", {"BootOrder" + g, std::string("\x07\0\0\0\x01\0", 6)}), "Disabled"},
        {efivars("on", {"SecureBoot" + g, std::string("\x06\0\0\0\x01", 5)}), "Enabled"},
        {efivars("off", {"SecureBoot" + g, std::string("\x06\0\0\0\0", 5)}), "Disabled"},
        {efivars("short", {"SecureBoot" + g, std::string("\x06\0\0\0", 4)}), "Unavailable"},
        {efivars("two", {"SecureBoot" + g, std::string("\x06\0\0\0\x02", 5)}), "Disabled"},
    };
    for (const auto& c : cases) EXPECT_EQ(probe_secure_boot(c.dir), c.shown) << c.dir;
}

TEST_F(PrivacyProbes, Firewall) {
    struct Case {
        std::string firewalld, nft, shown;
    };
    const Case cases[] = {
        {"echo running", "echo 'table inet filter {}'", "Active · firewalld"},
        {"echo '  running  '", "", "Active · firewalld"},
        {"echo 'not running'; exit 252", "echo 'table inet filter {}'", "Active · nftables"},
        {"echo something", "echo 'table inet filter {}'", "Active · nftables"},
        {"", "echo 'table ip nat {}'", "Active · nftables"},
        {"", "true", "Not active"},
        // A user may not list the ruleset: that tells nothing.
        {"", "echo 'Operation not permitted' >&2; exit 1", "Unavailable"},
        {"echo 'not running'; exit 252", "", "Unavailable"},
        {"", "", "Unavailable"},
    };
    for (const auto& c : cases) {
        clear_fakes();
        if (!c.firewalld.empty()) fake("firewall-cmd", c.firewalld);
        if (!c.nft.empty()) fake("nft", c.nft);
        EXPECT_EQ(probe_firewall(), c.shown) << c.firewalld << " | " << c.nft;
    }
}

TEST_F(PrivacyProbes, RunProbeGivesOutputOnlyForACleanExit) {
    fake("ok", "printf '  hi \\377 there \\n'");
    fake("bad", "echo out; exit 3");
    EXPECT_EQ(run_probe("ok", {}), "hi \xEF\xBF\xBD there");
    EXPECT_EQ(run_probe("bad", {}), std::nullopt);
    EXPECT_EQ(run_probe("missing-command", {}), std::nullopt);
}

// The page in the window: fakes for every command, a fixture EFI directory, the device's
// privacy hardware and a workspace access record.
class PrivacyWindow : public PrivacyProbes {
  protected:
    void state_json(const std::string& text) {
        fs::create_directories(root() / "config" / "vyrn");
        std::ofstream(root() / "config" / "vyrn" / "state.json") << text;
    }
    // Tall enough that the sidebar row and every card are on the screen.
    std::unique_ptr<vyrn_ui::testing::Window> open() {
        auto w = std::make_unique<vyrn_ui::testing::Window>(settings::launch_descriptor(),
                                                            vyrn_ui::Size{1280, 1800});
        w->settle();
        EXPECT_TRUE(w->click("Device Privacy & Security", AccessibilityRole::SidebarRow));
        w->settle();
        return w;
    }
    // The probes' tools faked (the fakes come first on PATH; nothing asks the machine's
    // firewall), an empty folder of cameras, no workspaces.
    void plain_machine_without_cameras() {
        set("PATH", bin_.string() + ":/usr/bin:/bin");
        fake("firewall-cmd", "exit 1");
        fake("nft", "exit 1");
        fake("findmnt", "echo /dev/vda");
        fake("lsblk", "echo disk");
        fs::create_directories(root() / "video");
        fs::create_directories(root() / "dev");
        settings::sections::set_system_paths(
            {"/etc/os-release", "/proc", root() / "no-efivars", root() / "video", root() / "dev"});
        state_json(R"({"workspaces":[]})");
    }
    // A camera as the kernel lists it (its device node comes apart).
    void camera_in_kernel_list() {
        fs::create_directories(root() / "video" / "video0");
        std::ofstream(root() / "video" / "video0" / "index") << "0\n";
    }
    static bool settled(vyrn_ui::testing::Window& w) { return !w.find("Checking…").has_value(); }
    static PrivacyPane* pane_in(vyrn_ui::testing::Window& w) {
        PrivacyPane* found = nullptr;
        walk(w.root(), [&](vyrn_ui::Widget& x) {
            if (auto* p = dynamic_cast<PrivacyPane*>(&x)) found = p;
        });
        return found;
    }
};

TEST_F(PrivacyWindow, ShowsTheProbedDeviceAndTheGrants) {
    fake("findmnt", "echo /dev/mapper/root");
    fake("lsblk", "printf 'crypt\\npart\\ndisk\\n'");
    fake("firewall-cmd", "echo running");
    settings::sections::set_system_paths(
        {"/etc/os-release", "/proc",
         efivars("efi", {"SecureBoot-8be4df61-93ca-11d2-aa0d-00e098032b8c",
                         std::string("\x06\0\0\0\x01", 5)})});
    ASSERT_TRUE(device::store()
                    .update([](device::Json& d) {
                        d["privacy"] = {{"camera_present", true},
                                        {"microphone_mute", 0},
                                        {"microphone_switch", 1},
                                        {"camera_switch", 2},
                                        {"active_uses",
                                         {{{"name", "Meeting Room"}, {"kind", 1}},
                                          {{"name", "Recorder"}, {"kind", 0}}}}};
                    })
                    .has_value());
    state_json(kRecord);
    launcher::testing::FakeApplications apps(root() / "data");
    apps.add("so.vyrn.workspace-access", "Workspace Access");

    auto w = open();
    ASSERT_TRUE(w->run_until([&] { return settled(*w); }));
    for (const char* text :
         {"Blocked by software", "Available", "Listening allowed", "Meeting Room", "Using camera",
          "Recorder", "Using microphone", "Encrypted", "Enabled", "Active · firewalld",
          "8 grants across 2 workspaces", "Design", "Workspace", "org.a.chat", "org.b.paint",
          "/home/me/Pictures  ·  read & write", "Until log out", "Stream this workspace"})
        EXPECT_TRUE(w->find(text)) << text;
    EXPECT_FALSE(w->find("Quiet"));
    // The workspace access tool is installed: its button starts it through its desktop entry.
    ASSERT_TRUE(w->click("open-workspace-privacy", AccessibilityRole::Button));
    EXPECT_EQ(apps.wait_for_starts(1), std::vector<std::string>{"so.vyrn.workspace-access"});
}

TEST_F(PrivacyWindow, ANewUsersMachineAndAMissingOrBrokenRecord) {
    // As on a plain virtual machine: the root is a plain disk, no EFI, no firewall tools.
    fake("findmnt", "echo /dev/vda");
    fake("lsblk", "echo disk");
    settings::sections::set_system_paths({"/etc/os-release", "/proc", root() / "no-efivars"});

    for (const char* record : {"", "{not json",
                               R"({"workspaces":[{"name":"A","capabilities":[)"
                               R"({"subject":"Nobody"}]}]})"}) {
        if (*record) state_json(record);
        auto w = open();
        ASSERT_TRUE(w->run_until([&] { return settled(*w); }));
        auto* pane = pane_in(*w);
        ASSERT_TRUE(pane);
        EXPECT_EQ(pane->model().disk_encryption(), "Not encrypted");
        EXPECT_EQ(pane->model().secure_boot(), "Unavailable");
        EXPECT_EQ(pane->model().firewall(), "Unavailable");
        EXPECT_TRUE(w->find("Not encrypted"));
        EXPECT_TRUE(w->find("Unavailable"));
        EXPECT_TRUE(w->find("Workspace access status unavailable")) << record;
        // No workspace access tool here: it says so, and there is no button that would fail.
        EXPECT_TRUE(w->find("Not installed"));
        EXPECT_FALSE(w->find("open-workspace-privacy", AccessibilityRole::Button));
    }
}

TEST_F(PrivacyWindow, RowsReadCheckingUntilSlowProbesAnswer) {
    fake("findmnt", "/bin/sleep 1; echo /dev/vda");
    fake("lsblk", "echo disk");
    fake("nft", "/bin/sleep 1");
    state_json(R"({"workspaces":[]})");
    auto w = open();
    // The page is there at once, its probes still running.
    EXPECT_TRUE(w->find("Checking…"));
    EXPECT_TRUE(w->find("No workspace access grants"));
    ASSERT_TRUE(w->run_until([&] { return settled(*w); }));
    EXPECT_TRUE(w->find("Not encrypted"));
    EXPECT_TRUE(w->find("Not active"));
}

// On a private PipeWire server: the page shows the server's microphone, and a recording that
// starts while the page is shown appears as an active use with its application's name and goes
// when the recording ends.
TEST_F(PrivacyWindow, ARecordingAppearsAndGoesWhileThePageIsShown) {
    plain_machine_without_cameras();
    media::testing::PipeWireServer pw;
    if (!pw.available()) GTEST_SKIP() << pw.reason();
    auto env = pw.use();
    env.set("VYRN_PRIVACY_BACKEND", std::string("pipewire"));

    auto w = open();
    ASSERT_TRUE(w->run_until([&] { return settled(*w); }));
    EXPECT_TRUE(w->find("Listening allowed"));
    EXPECT_TRUE(w->find("Not available"));  // no camera on the server or in the kernel's list
    EXPECT_TRUE(w->find("No application is using the camera or microphone now."));

    ASSERT_TRUE(pw.start_recording_stream("vyrn-window-rec", "Voice Memo"));
    ASSERT_TRUE(w->run_until([&] { return w->find("Voice Memo").has_value(); }));
    EXPECT_TRUE(w->find("Using microphone"));
    EXPECT_FALSE(w->find("No application is using the camera or microphone now."));

    ASSERT_TRUE(pw.stop_recording_stream("vyrn-window-rec"));
    ASSERT_TRUE(w->run_until([&] { return !w->find("Voice Memo").has_value(); }));
    EXPECT_TRUE(w->find("No application is using the camera or microphone now."));

    // A camera plugged in while the page is shown appears without waiting for a timer; then
    // the page sleeps again, the camera's going being news too.
    camera_in_kernel_list();
    std::ofstream(root() / "dev" / "video0").put('\n');
    EXPECT_TRUE(w->run_until([&] { return !w->find("Not available").has_value(); },
                             std::chrono::seconds(10)));
    auto* pane = pane_in(*w);
    ASSERT_TRUE(pane);
    EXPECT_TRUE(w->run_until([&] { return pane->model().next_poll() > std::chrono::seconds(30); },
                             std::chrono::seconds(10)));
}

// Without the audio graph and without a camera, a page left open does not look for the graph:
// its socket's coming is watched, and the loop sleeps.
TEST_F(PrivacyWindow, AMissingGraphIsNotLookedForWhileItsComingIsWatched) {
    plain_machine_without_cameras();
    fs::create_directories(root() / "no-pipewire");
    set("PIPEWIRE_RUNTIME_DIR", (root() / "no-pipewire").string());
    unset("VYRN_PRIVACY_BACKEND");
    unset("VYRN_DEVICE_STATE");

    auto w = open();
    ASSERT_TRUE(w->run_until([&] { return settled(*w); }));
    auto* pane = pane_in(*w);
    ASSERT_TRUE(pane);
    const auto reads = pane->model().hardware_reads();
    EXPECT_TRUE(w->run_until([&] { return pane->model().next_poll() > std::chrono::seconds(30); },
                             std::chrono::seconds(5)));
    w->run_until([] { return false; }, std::chrono::seconds(5));
    EXPECT_EQ(pane->model().hardware_reads(), reads);

    // A camera plugged in: the kernel's list says nothing, and another device's node is no
    // news; the camera's own node is, and the hardware is read again at once.
    const auto before = pane->model().hardware_reads();
    camera_in_kernel_list();
    std::ofstream(root() / "dev" / "ttyUSB0").put('\n');
    w->run_until([] { return false; }, std::chrono::seconds(1));
    EXPECT_EQ(pane->model().hardware_reads(), before);
    std::ofstream(root() / "dev" / "video0").put('\n');
    EXPECT_TRUE(w->run_until([&] { return pane->model().hardware_reads() > before; },
                             std::chrono::seconds(2)));
}

// The graph's socket coming while the page is shown: the page, which does not look for it on a
// timer, reads the server.
TEST_F(PrivacyWindow, AGraphThatComesWhileThePageIsShownIsRead) {
    plain_machine_without_cameras();
    media::testing::PipeWireServer pw;
    if (!pw.available()) GTEST_SKIP() << pw.reason();
    auto env = pw.use();
    // The page looks for the server in a folder of its own, where its socket comes later.
    const fs::path elsewhere = root() / "run";
    fs::create_directories(elsewhere);
    fs::permissions(elsewhere, fs::perms::owner_all, fs::perm_options::replace);
    env.set("PIPEWIRE_RUNTIME_DIR", elsewhere.string())
        .set("VYRN_PRIVACY_BACKEND", std::nullopt)
        .set("VYRN_DEVICE_STATE", std::nullopt);

    auto w = open();
    ASSERT_TRUE(w->run_until([&] { return settled(*w); }));
    EXPECT_FALSE(w->find("Listening allowed"));
    for (const char* name : {"pipewire-0-manager", "pipewire-0"})
        if (fs::exists(pw.runtime_dir() / name))
            fs::create_symlink(pw.runtime_dir() / name, elsewhere / name);
    EXPECT_TRUE(w->run_until([&] { return w->find("Listening allowed").has_value(); },
                             std::chrono::seconds(10)));
}

}  // namespace
