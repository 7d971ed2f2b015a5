// The whole program on a machine that runs none of the services it talks to (an empty private
// bus, no PipeWire socket, no print scheduler, no display server) and with no simulated device
// chosen: every one of the 22 sections and the whole action tree show this machine or say what
// is missing. Nothing the simulated device would invent (its seed's names) appears anywhere, no
// control of a missing service is offered, every action of one answers with what is missing,
// and nothing is written for a simulated device.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "action_host_e2e_env.h"
#include "backends/testing/private_bus.hpp"
#include "device/store.hpp"
#include "settings/entry.h"
#include "settings/panes/service_watch.h"
#include "settings/sections.h"
#include "window_test_env.h"

namespace {

namespace fs = std::filesystem;
using backends::testing::PrivateBus;
using vyrn_ui::AccessibilityRole;

// The names the simulated device's seed gives its networks, devices, printers, accounts and
// images: none of them is this machine's.
std::set<std::string> seeded_names() {
    static const std::set<std::string> kNaming = {"name",
                                                  "ssid",
                                                  "label",
                                                  "detail",
                                                  "title",
                                                  "os_name",
                                                  "model",
                                                  "make",
                                                  "operator",
                                                  "summary",
                                                  "first_detail",
                                                  "second_detail",
                                                  "booted",
                                                  "available",
                                                  "rollback_image",
                                                  "identifier",
                                                  "address",
                                                  "iccid",
                                                  "connection",
                                                  "interface",
                                                  "description",
                                                  "line",
                                                  "texts",
                                                  "ipv4_address",
                                                  "source",
                                                  "current_version",
                                                  "new_version",
                                                  "old_version",
                                                  "passphrase",
                                                  "url",
                                                  "path"};
    std::set<std::string> out;
    std::function<void(const device::Json&, const std::string&)> walk =
        [&](const device::Json& j, const std::string& key) {
            if (j.is_object()) {
                for (auto it = j.begin(); it != j.end(); ++it) walk(it.value(), it.key());
            } else if (j.is_array()) {
                for (const auto& e : j) walk(e, key);
            } else if (j.is_string() && kNaming.contains(key)) {
                const auto s = j.get<std::string>();
                // Short words ("Off", "Yes") say nothing of where they came from.
                if (s.size() >= 4) out.insert(s);
            }
        };
    walk(device::seed_document(), "");
    return out;
}

// The seeded names that occur in `text`.
std::vector<std::string> seeded_in(const std::string& text, const std::set<std::string>& names) {
    std::vector<std::string> found;
    for (const auto& n : names)
        if (text.find(n) != std::string::npos) found.push_back(n);
    return found;
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// What a section must show without its services: the card's title and the sentence of what is
// missing; and the controls that still work there (none but these is offered while it says so).
struct Expectation {
    settings::Section section;
    std::string title;
    std::string missing;
    std::set<std::string> still_working;
};

std::vector<Expectation> expectations() {
    using S = settings::Section;
    return {
        {S::Network, "Network unavailable", "NetworkManager is not running.", {}},
        {S::Bluetooth, "Bluetooth unavailable", "BlueZ is not running.", {}},
        {S::Sound, "Sound unavailable", "PipeWire is not running.", {}},
        {S::Displays,
         "Displays unavailable",
         "No display server was found.",
         {"Night light", "Night light warmth"}},
        // The scanners are still read without the print service.
        {S::Printers,
         "Printers unavailable",
         "The print service (CUPS) is not running.",
         {"Refresh"}},
        {S::Power,
         "Battery unavailable",
         "UPower and power-profiles-daemon are not running.",
         {"Suspend when idle", "Suspend after", "Blank screen when idle", "Lock after",
          "Power Saver suspend", "Balanced suspend", "Performance suspend",
          "When the lid is closed", "When the power key is pressed",
          "When the battery is critically low"}},
        {S::TimeDate,
         "Time service unavailable",
         "The time service (systemd-timedated) is not available.",
         {"24-hour clock"}},
        {S::Permissions,
         "Camera and microphone unavailable",
         "PipeWire is not running.",
         {"Open current workspace access"}},
        {S::Updates,
         "Device firmware unavailable",
         "The firmware update service (fwupd) is not running.",
         {}},
    };
}

// Controls the window's shell offers on every page (the sidebar and the search field).
bool shell_control(const vyrn_ui::AccessibilityEntry& e, double pane_left) {
    return e.rect.x1 <= pane_left || e.node.role == AccessibilityRole::SidebarRow;
}

bool acts(const vyrn_ui::AccessibilityEntry& e) {
    switch (e.node.role) {
        case AccessibilityRole::Button:
        case AccessibilityRole::Toggle:
        case AccessibilityRole::Slider:
        case AccessibilityRole::ComboBox:
        case AccessibilityRole::TextInput:
        case AccessibilityRole::Map:
            return !e.node.disabled;
        default:
            return false;
    }
}

class MachineWithoutServices : public window_test::WindowEnv {
  protected:
    void SetUp() override {
        WindowEnv::SetUp();
        if (!bus_.available()) GTEST_SKIP() << bus_.reason();
        fs::create_directories(root() / "bin");
        unset("VYRN_DEVICE_STATE");
        for (const char* c : {"NETWORK", "BLUETOOTH", "POWER", "PRINTING", "TIME", "DISPLAYS",
                              "FIRMWARE", "PRIVACY", "USERS", "AUDIO", "UPDATES"})
            unset(std::string("VYRN_") + c + "_BACKEND");
        for (const auto& [name, value] : environment()) set(name, value);
        for (const char* name :
             {"DISPLAY", "WAYLAND_DISPLAY", "PIPEWIRE_RUNTIME_DIR", "PIPEWIRE_REMOTE"})
            unset(name);
    }

    // What this machine looks like to the program: an empty bus for the system's and the
    // session's services, a scheduler address nobody listens on, no programs on PATH.
    std::map<std::string, std::string> environment() const {
        return {{"DBUS_SYSTEM_BUS_ADDRESS", bus_.address()},
                {"DBUS_SESSION_BUS_ADDRESS", bus_.address()},
                {"CUPS_SERVER", "127.0.0.1:" + std::to_string(cups_port_)},
                {"PATH", (root() / "bin").string()}};
    }

    PrivateBus bus_;
    int cups_port_ = backends::testing::free_loopback_port();
};

TEST_F(MachineWithoutServices, EverySectionAndActionShowsThisMachineOrSaysWhatIsMissing) {
    const auto names = seeded_names();
    ASSERT_GT(names.size(), 50u) << "the seed's names were not found";
    ASSERT_TRUE(names.contains("Harbor Home"));

    // ---- The window: all 22 sections ---------------------------------------------------------
    vyrn_ui::testing::Window w(settings::launch_descriptor(), {1280, 1600});
    w.settle();
    double pane_left = 0;
    for (const auto& e : w.accessibility())
        if (e.node.role == AccessibilityRole::SidebarRow)
            pane_left = std::max(pane_left, e.rect.x1);
    ASSERT_GT(pane_left, 0);
    const auto expected = expectations();
    std::size_t walked = 0;
    for (settings::Section s : settings::Section::SIDEBAR_ORDER) {
        const std::string title(s.title());
        SCOPED_TRACE(title);
        ASSERT_TRUE(w.click(title, AccessibilityRole::SidebarRow));
        ++walked;
        auto want = std::find_if(expected.begin(), expected.end(),
                                 [&](const Expectation& x) { return x.section == s; });
        if (want != expected.end()) {
            EXPECT_TRUE(w.run_until([&] { return w.find(want->title).has_value(); },
                                    std::chrono::seconds(10)))
                << "no \"" << want->title << "\" card";
        }
        w.settle();
        std::string shown;
        std::vector<std::string> acting;
        for (const auto& e : w.accessibility()) {
            shown +=
                e.node.label + "\n" + e.node.description + "\n" + e.node.value.value_or("") + "\n";
            if (acts(e) && !shell_control(e, pane_left)) acting.push_back(e.node.label);
        }
        EXPECT_EQ(seeded_in(shown, names), std::vector<std::string>{}) << shown;
        if (want == expected.end()) continue;
        EXPECT_NE(shown.find(want->missing), std::string::npos) << shown;
        if (s == settings::Section::Updates) {
            // Only the firmware part is this section's missing service here.
            for (const auto& label : acting)
                EXPECT_EQ(label.find("irmware"), std::string::npos) << label;
            continue;
        }
        for (const auto& label : acting)
            EXPECT_TRUE(want->still_working.contains(label))
                << "\"" << label << "\" is offered while the section's service is missing";
    }
    EXPECT_EQ(walked, settings::Section::COUNT);

    // The accounts are listed, and none can be changed.
    ASSERT_TRUE(w.click("Users", AccessibilityRole::SidebarRow));
    EXPECT_TRUE(w.run_until([&] { return w.find("Login accounts").has_value(); }));
    w.settle();
    for (const char* change : {"Add user", "Make administrator…", "Make standard",
                               "Enable automatic login", "Disable automatic login", "Remove…"})
        EXPECT_FALSE(w.find(change)) << change;
    bool says_why = false;
    for (const auto& e : w.accessibility())
        says_why = says_why || e.node.label.starts_with("Account changes are unavailable: ");
    EXPECT_TRUE(says_why);

    // The scanners are read without the print service: its page's Refresh looks for them again
    // at once (a scanner switched on meanwhile).
    ASSERT_TRUE(w.click("Printers", AccessibilityRole::SidebarRow));
    EXPECT_TRUE(w.run_until([&] {
        return w
            .find(
                "No SANE-compatible scanners found. Network eSCL/WSD scanners appear here "
                "through sane-airscan.")
            .has_value();
    }));
    const fs::path scanimage = root() / "bin" / "scanimage";
    std::ofstream(scanimage) << "#!/bin/sh\necho \"device \\`test:0' is a Flatbed test scanner\"\n";
    fs::permissions(scanimage, fs::perms::owner_all);
    ASSERT_TRUE(w.click("settings.printers.refresh", AccessibilityRole::Button));
    EXPECT_TRUE(w.run_until([&] { return w.find("Flatbed test scanner").has_value(); }));
    fs::remove(scanimage);

    // ---- Files: nothing for a simulated device, nothing it would invent ---------------------
    EXPECT_FALSE(fs::exists(root() / "state" / "vyrn" / "device.json"));
    for (const auto& f : fs::recursive_directory_iterator(root())) {
        if (!f.is_regular_file()) continue;
        EXPECT_NE(f.path().filename(), "device.json") << f.path();
        EXPECT_EQ(seeded_in(slurp(f.path()), names), std::vector<std::string>{}) << f.path();
    }
}

// ---- The action tree, over the real program ----------------------------------------------

class ActionTreeWithoutServices : public settings_e2e::ActionHostEndToEnd {
  protected:
    void SetUp() override {
        ActionHostEndToEnd::SetUp();
        if (IsSkipped()) return;
        if (!bus_.available()) GTEST_SKIP() << bus_.reason();
        fs::create_directories(root_ / "bin");
        simulated_device_ = false;
        // The person's confirmation is not what is tested: every action reaches its section.
        extra_env_ = {
            "DBUS_SYSTEM_BUS_ADDRESS=" + bus_.address(),
            "DBUS_SESSION_BUS_ADDRESS=" + bus_.address(),
            "CUPS_SERVER=127.0.0.1:" + std::to_string(backends::testing::free_loopback_port()),
            "PATH=" + (root_ / "bin").string(), "VYRN_ACTIONS_TRUST_CALLERS=1"};
    }
    PrivateBus bus_;
};

TEST_F(ActionTreeWithoutServices, NoItemThatDoesNotExistAndEveryActionOfAMissingServiceSaysWhy) {
    const auto names = seeded_names();
    start_serving();
    auto list = tool({"--json", "list"});
    ASSERT_EQ(list.status, 0) << list.output;
    EXPECT_EQ(seeded_in(list.out, names), std::vector<std::string>{}) << list.out;
    for (settings::Section s : settings::Section::SIDEBAR_ORDER) {
        auto shown = tool({"--json", "show", "settings.section:" + std::string(s.id())});
        EXPECT_EQ(shown.status, 0) << s.id() << ": " << shown.output;
        EXPECT_EQ(seeded_in(shown.out, names), std::vector<std::string>{}) << shown.out;
    }

    // Every change of a missing service fails, with what is missing.
    struct Case {
        std::vector<std::string> args;
        std::string missing;
    };
    const std::vector<Case> cases{
        {{"invoke", "settings.section:network", "wifi", "value=true"},
         "NetworkManager is not running"},
        {{"operation", "settings.network-operation", R"({"SetAirplaneMode":{"enabled":true}})"},
         "NetworkManager is not running"},
        {{"invoke", "settings.section:bluetooth", "bluetooth", "value=true"},
         "BlueZ is not running"},
        {{"operation", "settings.bluetooth-operation", R"("StartScan")"}, "BlueZ is not running"},
        {{"operation", "settings.audio-operation", R"({"SetOutputVolume":{"value":0.4}})"},
         "PipeWire is not running"},
        {{"operation", "settings.printer-operation", R"("Discover")"},
         "the print service (CUPS) is not running"},
        {{"operation", "settings.power-operation", R"({"SetProfile":{"profile":"Performance"}})"},
         "UPower and power-profiles-daemon are not running"},
        {{"operation", "settings.power-operation", R"({"SetChargeLimit":{"percent":80}})"},
         "UPower and power-profiles-daemon are not running"},
        {{"operation", "settings.update-operation", R"("RefreshFirmware")"},
         "the firmware update service (fwupd) is not running"},
    };
    for (const auto& c : cases) {
        auto r = tool(c.args);
        EXPECT_NE(r.status, 0) << c.args[1] << " " << c.args.back() << ": " << r.output;
        EXPECT_NE(r.err.find(c.missing), std::string::npos)
            << c.args[1] << " " << c.args.back() << ": " << r.output;
    }
    EXPECT_FALSE(fs::exists(root_ / "state" / "vyrn" / "device.json"));
    EXPECT_FALSE(fs::exists(device_file()));
}

// The demonstration: the same machine, started with --simulated, shows the simulated laptop,
// kept under the state directory.
TEST_F(ActionTreeWithoutServices, SimulatedRunShowsTheDemonstrationDevice) {
    start_serving({"--simulated"});
    auto shown = tool({"--json", "show", "settings.section:bluetooth"});
    ASSERT_EQ(shown.status, 0) << shown.output;
    EXPECT_NE(shown.out.find("settings.bluetooth-device:/org/bluez/hci0/dev_38_18_4C_AA_10_01"),
              std::string::npos)
        << shown.out;
    auto wifi = tool({"invoke", "settings.section:network", "wifi", "value=false"});
    EXPECT_EQ(wifi.status, 0) << wifi.output;
    const auto device =
        nlohmann::json::parse(slurp(root_ / "state" / "vyrn" / "device.json"), nullptr, false);
    ASSERT_FALSE(device.is_discarded());
    EXPECT_FALSE(device["network"]["wifi"].value("enabled", true));
}

TEST(CommandLine, OptionsAndTheirAnswers) {
    using settings::Section;
    struct Case {
        std::vector<const char*> args;
        bool simulated;
        std::optional<Section> section;
        std::optional<int> exit_status;
        const char* says;
    };
    const Case cases[] = {
        {{}, false, std::nullopt, std::nullopt, ""},
        {{"--simulated"}, true, std::nullopt, std::nullopt, ""},
        {{"--help"}, false, std::nullopt, 0, "usage: vyrn-settings [--simulated] [SECTION]"},
        {{"--simulated", "--bogus"}, true, std::nullopt, 2, "unknown option --bogus"},
        {{"sound"}, false, Section::Sound, std::nullopt, ""},
        {{"default-apps", "--simulated"}, true, Section::DefaultApps, std::nullopt, ""},
        {{"sounds"}, false, std::nullopt, 2, "no section is called sounds"},
        {{"sound", "power"}, false, Section::Sound, 2, "one section at a time: sound and power"},
    };
    for (const auto& c : cases) {
        std::vector<char*> argv{const_cast<char*>("vyrn-settings")};
        for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
        argv.push_back(nullptr);
        const auto line =
            settings::read_command_line(static_cast<int>(argv.size() - 1), argv.data());
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.back());
        EXPECT_EQ(line.simulated, c.simulated);
        EXPECT_EQ(line.section, c.section);
        EXPECT_EQ(line.exit_status, c.exit_status);
        EXPECT_NE(line.message.find(c.says), std::string::npos) << line.message;
    }
}

}  // namespace

// A pane whose service is missing looks for it again now and then without being told; each
// look that brings no news waits longer, so a window left open on such a pane sleeps.
TEST(ServiceWatch, AMissingServiceIsLookedForLessOftenEachTime) {
    using std::chrono::milliseconds;
    settings::panes::ServiceWatch watch;
    EXPECT_EQ(watch.next(false, true), std::nullopt) << "a service that answers is not looked for";
    const milliseconds expected[] = {milliseconds(3'000), milliseconds(12'000),
                                     milliseconds(48'000), milliseconds(120'000),
                                     milliseconds(120'000)};
    for (const milliseconds wait : expected) {
        watch.reading();
        SCOPED_TRACE(wait.count());
        EXPECT_EQ(watch.recheck_after(), wait);
        auto next = watch.next(true, true);
        ASSERT_TRUE(next.has_value());
        EXPECT_LE(*next, wait);
        EXPECT_GT(*next, wait - milliseconds(1'000));
        EXPECT_FALSE(watch.due(true)) << "just read: nothing due before the wait";
    }
}

// A missing service whose coming is announced is not looked for on a timer: the announcement
// itself makes the next read due. One that nothing announces is still looked for, and so is
// what a pane misses that can come without its service's announcement (an adapter plugged in).
TEST(ServiceWatch, AnAnnouncedServiceIsAwaitedNotLookedFor) {
    char tmpl[] = "/tmp/vyrn-watch-svc-XXXXXX";
    const fs::path dir = ::mkdtemp(tmpl);
    const std::string socket = (dir / "service-0").string();
    backends::testing::ScopedEnv env;
    env.set("VYRN_DEVICE_STATE", std::nullopt);
    const backends::Probe probe = [socket]() -> std::optional<std::string> {
        if (fs::exists(socket)) return std::nullopt;
        return "the service is not running";
    };
    using Missing = settings::panes::ServiceWatch::Missing;
    settings::panes::ServiceWatch announced("watch-announced"), silent("watch-silent"),
        adapter("watch-announced", Missing::LookedFor);
    EXPECT_TRUE(backends::choose("watch-announced", "svc", probe, {}, {{}, {socket}}).announced);
    EXPECT_FALSE(backends::choose("watch-silent", "svc", probe).announced);
    announced.reading();
    silent.reading();
    adapter.reading();
    EXPECT_EQ(announced.next(true, true), std::nullopt);
    EXPECT_FALSE(announced.due(true));
    EXPECT_TRUE(silent.next(true, true).has_value());
    EXPECT_TRUE(adapter.next(true, true).has_value());

    std::ofstream(socket) << "";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!announced.due(true) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(announced.due(true)) << "the service's coming was not news";
    announced.reading();
    EXPECT_TRUE(backends::choose("watch-announced", "svc", probe, {}, {{}, {socket}}).real());
    fs::remove_all(dir);
}

// A followed service's signal is news: the pane reads again once the gap after its last read is
// over, and the wake it asks for comes then even when it asks late (a long frame after the check
// that found the gap not over yet), never not at all. While a read is under way its end wakes
// the pane instead.
TEST(ServiceWatch, NewsIsReadOnceTheGapIsOver) {
    using std::chrono::milliseconds;
    using Watch = settings::panes::ServiceWatch;
    backends::testing::PrivateBus bus;
    if (!bus.available()) GTEST_SKIP() << bus.reason();
    if (auto why = backends::testing::PrivateBus::dbusmock_unavailable(); !why.empty())
        GTEST_SKIP() << why;
    const std::string name = "com.example.Watched", path = "/com/example/Watched";
    ASSERT_EQ(bus.start_plain_mock(name, path, name), "");
    const auto call = [&](const std::string& method, std::vector<std::string> args) {
        auto r = bus.call(name, path, method, std::move(args));
        EXPECT_TRUE(r.ok()) << method << ": " << r.out << r.err;
    };
    call("org.freedesktop.DBus.Mock.AddProperty",
         {"string:" + name, "string:Level", "variant:int32:1"});
    auto env = bus.use(backends::testing::PrivateBus::As::System);
    env.set("VYRN_DEVICE_STATE", std::nullopt);
    ASSERT_TRUE(backends::choose("watch-news", "svc", [] { return std::nullopt; },
                                 {"DBUS_SYSTEM_BUS_ADDRESS"}, {{}, {}, {name}})
                    .real());
    int level = 1;
    // Waits for the news a change of the property brings; answers whether it came.
    const auto change = [&] {
        const auto before = backends::news("watch-news");
        call("org.freedesktop.DBus.Properties.Set",
             {"string:" + name, "string:Level", "variant:int32:" + std::to_string(++level)});
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (backends::news("watch-news") == before && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(milliseconds(2));
        return backends::news("watch-news") != before;
    };

    Watch watch("watch-news");
    watch.reading();
    ASSERT_TRUE(change()) << "the property's change was not heard";
    EXPECT_EQ(watch.next(false, false), std::nullopt) << "a read under way wakes the pane";
    std::this_thread::sleep_for(Watch::kNewsGap);
    EXPECT_EQ(watch.next(false, true), milliseconds(0)) << "news past its gap is due at once";
    EXPECT_TRUE(watch.due(false));

    watch.reading();
    EXPECT_FALSE(watch.due(false));
    ASSERT_TRUE(change());
    const auto next = watch.next(false, true);
    ASSERT_TRUE(next.has_value()) << "the news asks for no wake";
    EXPECT_LE(*next, Watch::kNewsGap);
}
