// The Printers section over a private CUPS scheduler (one for the whole test program): clicks in
// the whole window and operations through the root widget change the real queues and jobs, the
// real executable under Xvfb takes a real click, and a stopped scheduler leaves the window
// responsive with its error shown. Skipped, with the reason, where the CUPS tools are missing.

#include <gtest/gtest.h>

#include <algorithm>
#include <backends/testing/private_bus.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sysbridge/printing.hpp>
#include <sysbridge/testing/private_cups.hpp>

#include "sections/printers/model.h"
#include "sections/printers/pane.h"
#include "sections/printers/window_env.h"
#include "settings/sections/system_paths.h"
#include "xvfb_test_env.h"

namespace {

namespace fs = std::filesystem;
using device_pane_test::Window;
using settings::sections::printers::print_job_control_id;
using settings::sections::printers::printer_control_id;
using settings::sections::printers::printer_key;
using settings::sections::printers::PrintersPane;
using sysbridge::printing::JobState;
using sysbridge::printing::QueueState;
using sysbridge::testing::PrivateCups;
using vyrn_ui::AccessibilityRole;

class PrintersCupsWindow : public printers_window_test::PrintersWindowBase {
  protected:
    static void SetUpTestSuite() { cups_ = std::make_unique<PrivateCups>(); }
    static void TearDownTestSuite() { cups_.reset(); }
    void SetUp() override {
        DevicePaneWindow::SetUp();
        if (!cups_->ok()) GTEST_SKIP() << cups_->skip_reason();
        // The backend rule: the component's variable wins over the device file.
        cups_->use(env_);
    }
    static std::optional<sysbridge::printing::PrintQueue> queue(const std::string& name) {
        auto qs = sysbridge::printing::queues();
        if (!qs) return std::nullopt;
        for (const auto& q : *qs)
            if (q.name == name) return q;
        return std::nullopt;
    }
    static std::optional<QueueState> state_of(const std::string& name) {
        auto q = queue(name);
        return q ? std::optional<QueueState>(q->state) : std::nullopt;
    }
    // The scheduler's own record of a job: its state, or nothing once it has left the list of
    // jobs not completed.
    static std::optional<JobState> job_state(const std::string& id) {
        auto js = sysbridge::printing::jobs();
        if (!js) return std::nullopt;
        for (const auto& j : *js)
            if (j.id == id) return j.state;
        return std::nullopt;
    }
    static void add_queue(const std::string& name) { ASSERT_EQ(cups_->add_queue(name), ""); }
    static std::string held_job(const std::string& queue) {
        auto id = cups_->hold_raw_job(queue);
        EXPECT_TRUE(id) << id.error();
        return id.value_or("");
    }

    static std::unique_ptr<PrivateCups> cups_;
    backends::testing::ScopedEnv env_;
};
std::unique_ptr<PrivateCups> PrintersCupsWindow::cups_;

TEST_F(PrintersCupsWindow, AClickPausesTheRealQueueAndTheWindowShowsIt) {
    auto added =
        cups_->tool({"lpadmin", "-p", "Lab", "-E", "-v", cups_->printer_uri(), "-m", "everywhere"});
    ASSERT_TRUE(added.ok()) << added.code << " " << added.err << added.out;
    auto w = printers_window();
    ASSERT_TRUE(w->run_until([&] { return w->find("Lab").has_value(); }, kAtMost));
    EXPECT_TRUE(w->find("Pause"));
    EXPECT_FALSE(w->find("Resume"));

    ASSERT_TRUE(w->click("settings.printers.enabled.[lab]", AccessibilityRole::Button));
    EXPECT_TRUE(w->run_until([] { return state_of("Lab") == QueueState::Paused; }, kAtMost));
    // The pane reads the queue back and offers to resume it.
    EXPECT_TRUE(w->run_until([&] { return w->find("Resume").has_value(); }, kAtMost));

    ASSERT_TRUE(w->click("settings.printers.enabled.[lab]", AccessibilityRole::Button));
    EXPECT_TRUE(w->run_until([] { return state_of("Lab") == QueueState::Ready; }, kAtMost));
    EXPECT_TRUE(w->run_until([&] { return w->find("Pause").has_value(); }, kAtMost));
    ASSERT_TRUE(sysbridge::printing::remove_queue("Lab"));
}

// Another program changes the scheduler behind the open pane: the pane, subscribed to its
// events, shows each change without a click or a reopening.
TEST_F(PrintersCupsWindow, ThePaneFollowsTheSchedulerWhileShown) {
    auto w = printers_window();
    ASSERT_TRUE(w->run_until([&] { return pane(*w).model().following(); }, kAtMost));
    ASSERT_FALSE(w->find("Annex"));

    add_queue("Annex");
    EXPECT_TRUE(w->run_until([&] { return w->find("Annex").has_value(); }, kAtMost));
    const std::string button = "settings.printers.enabled.[annex]";
    auto label = [&] {
        auto e = w->find(button);
        return e ? e->node.label : std::string();
    };
    EXPECT_TRUE(w->run_until([&] { return label() == "Pause"; }, kAtMost)) << label();

    ASSERT_TRUE(cups_->tool({"cupsdisable", "Annex"}).ok());
    EXPECT_TRUE(w->run_until([&] { return label() == "Resume"; }, kAtMost)) << label();

    ASSERT_TRUE(cups_->tool({"lpadmin", "-x", "Annex"}).ok());
    EXPECT_TRUE(w->run_until([&] { return !w->find("Annex"); }, kAtMost));
}

// A scheduler on this machine pushes its events through its D-Bus notifier (here on a private
// system bus its user may join): the open pane shows another program's change at once, though
// the follower fetches nothing for a minute at a time.
TEST_F(PrintersCupsWindow, ASchedulerHereThatPushesItsEventsIsShownAtOnce) {
    backends::testing::PrivateBus bus({.also_users = {"lp"}});
    if (!bus.available()) GTEST_SKIP() << bus.reason();
    if (!std::filesystem::exists("/usr/lib/cups/notifier/dbus"))
        GTEST_SKIP() << "the scheduler's D-Bus notifier (cups-daemon) is not installed";
    auto bus_env = bus.use(backends::testing::PrivateBus::As::System);
    PrivateCups pushing({.system_bus = bus.address()});
    if (!pushing.ok()) GTEST_SKIP() << pushing.skip_reason();
    pushing.use(env_);
    auto w = printers_window();
    ASSERT_TRUE(w->run_until([&] { return pane(*w).model().pushed(); }, kAtMost));

    ASSERT_TRUE(pushing.tool({"lpadmin", "-p", "Pushed", "-E", "-v", "file:/dev/null"}).ok());
    EXPECT_TRUE(w->run_until([&] { return w->find("Pushed").has_value(); }, kAtMost));
    ASSERT_TRUE(pushing.tool({"lpadmin", "-x", "Pushed"}).ok());
    EXPECT_TRUE(w->run_until([&] { return !w->find("Pushed"); }, kAtMost));
    EXPECT_TRUE(pane(*w).model().pushed());
}

TEST_F(PrintersCupsWindow, MakeDefaultAndRemoveWithTwoPressesChangeTheRealScheduler) {
    add_queue("Desk");
    auto w = printers_window();
    ASSERT_TRUE(click_when_shown(*w, printer_control_id("default", "desk")));
    EXPECT_TRUE(w->run_until(
        [] {
            auto q = queue("Desk");
            return q && q->is_default;
        },
        kAtMost));
    // The pane reads it back: a default queue offers no "Make default".
    EXPECT_TRUE(
        w->run_until([&] { return !w->find(printer_control_id("default", "desk")); }, kAtMost));

    ASSERT_TRUE(click_when_shown(*w, printer_control_id("remove", "desk")));
    // The first press only asks.
    ASSERT_TRUE(w->run_until(
        [&] { return w->find(printer_control_id("confirm_remove", "desk")).has_value(); },
        kAtMost));
    EXPECT_TRUE(queue("Desk"));
    ASSERT_TRUE(click_when_shown(*w, printer_control_id("confirm_remove", "desk")));
    EXPECT_TRUE(w->run_until([] { return !queue("Desk"); }, kAtMost));
    EXPECT_TRUE(w->run_until([&] { return idle(*w) && !w->find("Desk"); }, kAtMost));
}

TEST_F(PrintersCupsWindow, HeldRawJobsAreCancelledInTheWindowAndReleasedThroughTheRootWidget) {
    add_queue("Jobs");
    // Released jobs then wait in the paused queue instead of printing.
    ASSERT_TRUE(sysbridge::printing::set_enabled("Jobs", false));
    const std::string first = held_job("Jobs");
    const std::string second = held_job("Jobs");
    ASSERT_EQ(job_state(first), JobState::Held);
    auto w = printers_window();
    ASSERT_TRUE(w->run_until([&] { return w->find(first + " → Jobs").has_value(); }, kAtMost));

    ASSERT_TRUE(click_when_shown(*w, print_job_control_id("cancel", printer_key(first))));
    EXPECT_TRUE(w->run_until([&] { return !job_state(first); }, kAtMost));
    EXPECT_TRUE(w->run_until([&] { return idle(*w) && !w->find(first + " → Jobs"); }, kAtMost));

    constexpr const char* kOp = "settings.printer-operation";
    struct Case {
        std::string payload, result;
    };
    const Case cases[] = {
        {R"({"RetryJob":{"id":")" + second + R"("}})", "completed: Printer operation completed."},
        {R"({"SetEnabled":{"name":"Jobs","enabled":false}})",
         "refused: printer queue state changed; refresh and try again"},
        {R"({"CancelJob":{"id":")" + first + R"("}})", "refused: print job is no longer available"},
    };
    for (const auto& c : cases) EXPECT_EQ(through_root(*w, kOp, c.payload), c.result) << c.payload;
    EXPECT_EQ(job_state(second), JobState::Waiting) << "released into the paused queue";
    EXPECT_EQ(through_root(*w, kOp, R"({"CancelJob":{"id":")" + second + R"("}})"),
              "completed: Printer operation completed.");
    EXPECT_FALSE(job_state(second));
    ASSERT_TRUE(sysbridge::printing::remove_queue("Jobs"));
}

TEST_F(PrintersCupsWindow, FindPrintersListsWhatTheSchedulerFindsAndAddCreatesItsQueue) {
    if (auto why = PrivateCups::search_unavailable(); !why.empty()) GTEST_SKIP() << why;
    auto w = printers_window();
    ASSERT_TRUE(click_when_shown(*w, "settings.printers.discover"));
    // The scheduler's search (its cups-deviced and backends) reports the test printer.
    ASSERT_TRUE(w->run_until(
        [&] { return idle(*w) && w->find("Vyrn Test Printer (IPP Everywhere)").has_value(); },
        kAtMost))
        << pane(*w).model().status_line().value_or("");
    EXPECT_TRUE(w->find("Vyrn Test Printer"));
    const std::string add = printer_control_id("add", printer_key(cups_->printer_uri()));
    ASSERT_TRUE(click_when_shown(*w, add));
    EXPECT_TRUE(w->run_until([] { return queue("Vyrn_Test_Printer").has_value(); }, kAtMost));
    const auto added = queue("Vyrn_Test_Printer");
    ASSERT_TRUE(added);
    EXPECT_EQ(added->detail, "Vyrn Test Printer");
    // The window lists the queue; a search no longer offers a printer that has one.
    EXPECT_TRUE(w->run_until([&] { return idle(*w) && w->find("Vyrn_Test_Printer").has_value(); },
                             kAtMost));
    ASSERT_TRUE(click_when_shown(*w, "settings.printers.discover"));
    EXPECT_TRUE(w->run_until(
        [&] { return idle(*w) && pane(*w).model().discovered().empty() && !w->find(add); },
        kAtMost));
    ASSERT_TRUE(sysbridge::printing::remove_queue("Vyrn_Test_Printer"));
}

TEST_F(PrintersCupsWindow, TheExecutableUnderXvfbResumesTheRealQueueOnARealClick) {
    if (auto why = xvfb_test::missing()) GTEST_SKIP() << *why;
    add_queue("Xq");
    ASSERT_TRUE(sysbridge::printing::set_enabled("Xq", false));
    const std::string resume = printer_control_id("enabled", "xq");
    // Where the row and the control are, from the same window built in-process at the same size
    // over the same scheduler.
    vyrn_ui::Point row_at{}, control_at{};
    {
        Window w(settings::launch_descriptor(), {1280, 800});
        w.settle();
        auto row = w.find("Printers", AccessibilityRole::SidebarRow);
        ASSERT_TRUE(row);
        row_at = Window::centre_of(*row);
        ASSERT_TRUE(w.click("Printers", AccessibilityRole::SidebarRow));
        w.run_until([&] { return w.find(resume, AccessibilityRole::Button).has_value(); }, kAtMost);
        w.settle();
        auto control = w.find(resume, AccessibilityRole::Button);
        ASSERT_TRUE(control);
        control_at = Window::centre_of(*control);
    }
    xvfb_test::Program program(root() / "vyrn-settings.log", cups_->environment());
    if (!program.started()) GTEST_SKIP() << "Xvfb did not start on " << program.display();
    const bool changed = program.open_and_click(row_at, control_at,
                                                [] { return state_of("Xq") == QueueState::Ready; });
    program.stop();
    ASSERT_TRUE(program.mapped()) << "the Settings window never mapped on " << program.display();
    EXPECT_TRUE(changed) << "the program said:\n" << program.log();
    ASSERT_TRUE(sysbridge::printing::remove_queue("Xq"));
}

// A USB scanner plugged in while the page is shown: its device node's coming is news, and the
// scanner shows without waiting for the probe's period. The probe (SANE's scanimage) is faked,
// and so is the folder of device nodes.
TEST_F(PrintersCupsWindow, AUsbScannerPluggedInShowsAtOnce) {
    const fs::path bin = root() / "bin", dev = root() / "dev", said = root() / "scanimage-says";
    fs::create_directories(bin);
    fs::create_directories(dev / "bus" / "usb" / "001");
    std::ofstream(bin / "scanimage") << "#!/bin/sh\ncat '" << said.string() << "' 2>/dev/null\n";
    fs::permissions(bin / "scanimage", fs::perms::owner_all);
    env_.set("PATH", bin.string() + ":/usr/bin:/bin");
    settings::sections::set_system_paths({.device_nodes = dev});
    struct PathsBack {
        ~PathsBack() { settings::sections::set_system_paths({}); }
    } paths_back;

    auto w = printers_window();
    ASSERT_TRUE(
        w->find("No SANE-compatible scanners found. Network eSCL/WSD scanners appear "
                "here through sane-airscan."));
    // The bus goes and comes back (a dock unplugged and plugged again): it is watched again.
    fs::remove_all(dev / "bus" / "usb" / "001");
    fs::create_directories(dev / "bus" / "usb" / "001");
    w->run_until([] { return false; }, std::chrono::seconds(1));
    std::ofstream(said) << "device `genesys:libusb:001:005' is a Canon LiDE 220 flatbed scanner\n";
    std::ofstream(dev / "bus" / "usb" / "001" / "005").put('\n');
    EXPECT_TRUE(w->run_until([&] { return w->find("Canon LiDE 220 flatbed scanner").has_value(); },
                             std::chrono::seconds(5)));
}

TEST_F(PrintersCupsWindow, AStoppedSchedulerShowsItsErrorAndTheWindowStaysResponsive) {
    env_.set("CUPS_SERVER", "127.0.0.1:" + std::to_string(PrivateCups::free_port()));
    auto w = printers_window();
    auto* p = pane_of<PrintersPane>(w->root());
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(p->model().status_line());
    EXPECT_TRUE(
        p->model().status_line()->starts_with("Printers: could not reach the print service"))
        << *p->model().status_line();
    EXPECT_TRUE(w->find("Printer needs attention"));
    // A search asks the scheduler too: it ends and says why.
    ASSERT_TRUE(click_when_shown(*w, "settings.printers.discover"));
    EXPECT_TRUE(w->run_until(
        [&] {
            const auto& line = p->model().status_line();
            return idle(*w) && line &&
                   line->starts_with("could not search the network for printers");
        },
        kAtMost))
        << p->model().status_line().value_or("");
    EXPECT_TRUE(w->find("Find printers"));
    // Another section still opens at once.
    EXPECT_TRUE(w->click("Sound", AccessibilityRole::SidebarRow));
}

}  // namespace
