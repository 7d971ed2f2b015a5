// The About page: the facts read from the system's files (tables of their texts), the identity
// code, and the page in the whole window showing this machine's own facts.

#include "sections/about/about.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "device/store.hpp"
#include "launcher/testing/fake_applications.hpp"
#include "signkeys/signkeys.h"
#include "vyrn_ui/format.h"
#include "window_test_env.h"
#include "xvfb_test_env.h"

namespace {

namespace fs = std::filesystem;
using namespace settings::sections::about;
using vyrn_ui::AccessibilityRole;

// Checks the facts of the About page from the parsers up to the running program. Tables of file
// texts go straight to the parsers for uptime, processor and memory; the fixture tests then read
// whole sets of facts, from files they write or from this machine, and compare the identity code
// made from them. The window tests look for those same texts on the drawn page. The last test
// takes click positions from a window inside the test and replays them on the real program under
// Xvfb.
TEST(AboutFacts, Uptime) {
    struct Case {
        std::string text;
        std::optional<std::string> shown;
    };
    // The first number counts, as seconds, and what is left below a minute is dropped: 43500 is 12
    // hours (43200) and 300 seconds, so "12h 5m". Leading zero units are left out, but a zero
    // after a larger unit stays, as in "1h 0m". Negative and nan input show "0m", while infinite,
    // huge or unreadable input gives no value.
    const Case cases[] = {
        {"90061.42 12345.00\n", "1d 1h 1m"},  // a day, an hour, a minute and a bit
        {"3600.00 1.00\n", "1h 0m"},
        {"59.99 1.00\n", "0m"},
        {"43500\n", "12h 5m"},
        {"-5 0\n", "0m"},
        {"nan 0\n", "0m"},
        {"inf 0\n", std::nullopt},
        {"1e30 0\n", std::nullopt},
        {"abc\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(uptime_from(c.text), c.shown) << c.text;
}

TEST(AboutFacts, ProcessorModelName) {
    struct Case {
        std::string text;
        std::optional<std::string> model;
    };
    // The first model name with a value wins, so an empty one is passed over for a later one. The
    // key has to match whole ("model names" does not count), and blanks around the value go, a
    // carriage return included.
    const Case cases[] = {
        {"processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Core(TM) i7\n"
         "model name\t: second\n",
         "Intel(R) Core(TM) i7"},
        {"model name\t\t\t:   AMD Ryzen 7  \r\n", "AMD Ryzen 7"},
        {"model name\t:\nmodel name\t: Later\n", "Later"},
        {"model names: X\nmodel: Y\n", std::nullopt},
        {"processor : 0\n", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(processor_from(c.text), c.model) << c.text;
}

TEST(AboutFacts, MemTotal) {
    struct Case {
        std::string text;
        std::optional<std::string> memory;
    };
    // The figure is in units of 1024 bytes and its line may stand anywhere in the text, but the
    // key must begin the line. Expected texts go through the same formatter as the page, so the
    // table fixes the byte count and not its wording.
    const Case cases[] = {
        {"MemTotal:       16314328 kB\nMemFree: 1 kB\n",
         vyrn_ui::format::bytes(16314328ull * 1024)},
        {"MemFree: 1 kB\nMemTotal: 1024 kB\n", vyrn_ui::format::bytes(1024 * 1024)},
        // Saturates instead of wrapping.
        {"MemTotal: 18446744073709551615 kB\n", vyrn_ui::format::bytes(~0ull)},
        {" MemTotal: 1024 kB\n", std::nullopt},
        {"MemTotal: lots kB\n", std::nullopt},
        {"MemTotal:\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(memory_from(c.text), c.memory) << c.text;
}

class AboutPage : public window_test::WindowEnv {
  protected:
    // Identities are looked up under the test's own root, so one belonging to the user who runs
    // the tests cannot change the name or the code. Tests that expect no identity rely on this
    // directory staying empty.
    void SetUp() override {
        WindowEnv::SetUp();
        set("VYRN_SIGNKEYS_DIR", root() / "identities");
    }
    // The system paths are shared by the whole process, so they go back to their default value
    // before the next test.
    void TearDown() override {
        settings::sections::set_system_paths({});
        WindowEnv::TearDown();
    }
    // A file that cannot be opened gives an empty string, not an error, so callers check for that.
    // Reading to the end of the stream also suits files in /proc, which report a size of zero.
    static std::string read(const fs::path& p) {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The About page in a window tall enough to show its sidebar row.
    static std::unique_ptr<vyrn_ui::testing::Window> about_window() {
        auto w = std::make_unique<vyrn_ui::testing::Window>(settings::launch_descriptor(),
                                                            vyrn_ui::Size{1280, 1400});
        w->settle();
        // An EXPECT, because the ASSERT macros return without a value and cannot be used in a
        // function that returns the window.
        EXPECT_TRUE(w->click("About", AccessibilityRole::SidebarRow));
        w->settle();
        return w;
    }
    // Strips the end only, which is where the kernel's files have their newline. The cast matters
    // because isspace is undefined for negative char values.
    static std::string trimmed(std::string s) {
        while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
        return s;
    }
};

TEST_F(AboutPage, FixtureFilesAndFallBacks) {
    const fs::path proc = root() / "proc";
    fs::create_directories(proc / "sys" / "kernel");
    // Each stream is a temporary that closes at the end of its statement, so the text is on disk
    // before the facts are read.
    std::ofstream(proc / "sys" / "kernel" / "osrelease") << "6.1.0-test\n";
    std::ofstream(proc / "sys" / "kernel" / "hostname") << "  desk-7 \n";
    std::ofstream(proc / "uptime") << "7260.5 1.0\n";
    std::ofstream(proc / "cpuinfo") << "model name\t: Test CPU\n";
    std::ofstream(proc / "meminfo") << "MemTotal: 2048 kB\n";
    std::ofstream(root() / "os-release") << "PRETTY_NAME=\"Vyrn Test\"\n";

    SystemFacts f = read_system_facts({root() / "os-release", proc, root() / "efi"});
    EXPECT_EQ(f.os_name, "Vyrn Test");
    EXPECT_EQ(f.kernel, "6.1.0-test");
    EXPECT_EQ(f.hostname, "desk-7");
    EXPECT_EQ(f.uptime, "2h 1m");
    EXPECT_EQ(f.processor, "Test CPU");
    EXPECT_EQ(f.memory, vyrn_ui::format::bytes(2048 * 1024));
    // Depends on the machine the test runs on, so no exact value can be expected.
    EXPECT_FALSE(f.architecture.empty());
    // No identity: nobody named, and the code comes from the host name: the same on every
    // device of that name, another for another name.
    EXPECT_FALSE(f.identity_name);
    // The literal codes pin the derivation itself: a changed one would still pass the comparison
    // of the twins below, but not this.
    EXPECT_EQ(identity_fingerprint(f), "4f3c·2998·52a7·b315");
    // Only the host name is set here, so equal codes also show that kernel, processor and the
    // other facts play no part.
    SystemFacts twin;
    twin.hostname = "desk-7";
    EXPECT_EQ(identity_fingerprint(twin), identity_fingerprint(f));
    twin.hostname = "desk-8";
    EXPECT_EQ(identity_fingerprint(twin), "4f3c·2a98·52a7·b4c8");

    // With no files to read, each fact falls back by itself and nothing is taken from the real
    // /proc. The host name has a fallback of its own, not "unknown".
    SystemFacts none = read_system_facts({root() / "nope", root() / "nothing", root() / "efi"});
    EXPECT_EQ(none.os_name, "unknown");
    EXPECT_EQ(none.kernel, "unknown");
    EXPECT_EQ(none.hostname, "this-device");
    EXPECT_EQ(none.uptime, "unknown");
    EXPECT_EQ(none.processor, "unknown");
    EXPECT_EQ(none.memory, "unknown");
}

TEST_F(AboutPage, AnIdentityShowsItsNameAndTheFirstEightKeyBytes) {
    auto created = signkeys::create_identity(root() / "identities", "me", "  Ada Lovelace ");
    ASSERT_TRUE(created) << created.error().message;
    const auto& k = created->key;
    // Eight bytes as two lower-case hex digits each, a dot after every second byte: bytes 0x0a and
    // 0x1b would give the group "0a1b".
    const std::string code = fmt::format("{:02x}{:02x}·{:02x}{:02x}·{:02x}{:02x}·{:02x}{:02x}",
                                         k[0], k[1], k[2], k[3], k[4], k[5], k[6], k[7]);

    // Called without paths, it finds the identity through the directory set in SetUp. The blanks
    // around the name given above must be gone.
    SystemFacts f = read_system_facts();
    EXPECT_EQ(f.identity_name, "Ada Lovelace");
    EXPECT_EQ(identity_fingerprint(f), code);

    auto w = about_window();
    EXPECT_TRUE(w->find("Ada Lovelace"));
    EXPECT_TRUE(w->find(code));
}

TEST_F(AboutPage, TheWindowShowsThisMachinesFacts) {
    const std::string host = trimmed(read("/proc/sys/kernel/hostname"));
    const std::string kernel = trimmed(read("/proc/sys/kernel/osrelease"));
    const auto memory = memory_from(read("/proc/meminfo"));
    ASSERT_FALSE(host.empty());
    ASSERT_TRUE(memory);

    auto w = about_window();
    EXPECT_TRUE(w->find(host));
    EXPECT_TRUE(w->find(kernel));
    EXPECT_TRUE(w->find(*memory));
    EXPECT_TRUE(w->find("Not connected"));
    // The host name alone is enough for the expected code, as no identity exists in this test's
    // directory.
    SystemFacts facts;
    facts.hostname = host;
    EXPECT_TRUE(w->find(identity_fingerprint(facts)));
    // No backup tool is installed here: it says so, with no button that would only fail.
    EXPECT_TRUE(w->find("Not installed"));
    EXPECT_FALSE(w->find("about.identity-backup.button", AccessibilityRole::Button));
}

TEST_F(AboutPage, TheExecutableUnderXvfbStartsTheBackupToolOnARealClick) {
    if (auto why = xvfb_test::missing()) GTEST_SKIP() << *why;
    // The backup tool among the installed applications; its program records each start.
    launcher::testing::FakeApplications apps(root() / "data");
    apps.add("so.vyrn.identity-backup", "Identity Backup");
    // The About row is below the fold at 800 pixels: the search brings it to the top.
    vyrn_ui::Point search_at{}, row_at{}, button_at{};
    {
        // This window only supplies coordinates. They fit the real program only as long as it lays
        // out the page as this window does at 1280 by 800.
        vyrn_ui::testing::Window w(settings::launch_descriptor(), {1280, 800});
        w.settle();
        auto search = w.find("settings.search");
        ASSERT_TRUE(search);
        search_at = vyrn_ui::testing::Window::centre_of(*search);
        w.click_at(search_at);
        w.type("About");
        w.settle();
        // Looked up after the search has settled, since filtering moves the row.
        auto row = w.find("About", AccessibilityRole::SidebarRow);
        ASSERT_TRUE(row);
        row_at = vyrn_ui::testing::Window::centre_of(*row);
        ASSERT_TRUE(w.click("About", AccessibilityRole::SidebarRow));
        w.settle();
        // The button is located but not clicked, so no start is recorded before the real program
        // runs.
        auto button = w.find("about.identity-backup.button", AccessibilityRole::Button);
        ASSERT_TRUE(button);
        button_at = vyrn_ui::testing::Window::centre_of(*button);
    }
    xvfb_test::Program program(root() / "vyrn-settings.log");
    if (!program.started()) GTEST_SKIP() << "Xvfb did not start on " << program.display();
    auto done = [&] { return !apps.starts().empty(); };
    bool started = false;
    if (program.mapped() && program.click(search_at) && program.type("About")) {
        // The real program gives no sign that it has filtered the list, so the click on the row
        // waits a fixed time.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        program.click(row_at);
        // A click that came before the page was drawn is tried once more.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        started = program.click(button_at) && xvfb_test::within(std::chrono::seconds(4), done);
        if (!started)
            started = program.click(button_at) && xvfb_test::within(std::chrono::seconds(6), done);
    }
    program.stop();
    // Checked before the start, so that a window that never appeared is reported as the cause.
    ASSERT_TRUE(program.mapped()) << "the Settings window never mapped on " << program.display();
    EXPECT_TRUE(started) << "the program said:\n" << program.log();
    // Compares the whole list: a second start fails the test just as a missing one does.
    EXPECT_EQ(apps.starts(), std::vector<std::string>{"so.vyrn.identity-backup"});
}

}  // namespace
