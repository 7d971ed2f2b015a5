// The Printers section over a private CUPS scheduler: a click in the whole window changes the
// real queue, and a stopped scheduler leaves the window responsive with its error shown.
// Skipped, with the reason, where the CUPS tools are missing.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <sysbridge/printing.hpp>
#include <sysbridge/testing/private_cups.hpp>

#include "device_pane_window_env.h"
#include "settings/sections/printers/pane.h"

namespace {

using device_pane_test::DevicePaneWindow;
using device_pane_test::Window;
using settings::sections::printers::PrintersPane;
using sysbridge::testing::PrivateCups;
using vyrn_ui::AccessibilityRole;

class PrintersCupsWindow : public DevicePaneWindow {
  protected:
    static void SetUpTestSuite() { cups_ = std::make_unique<PrivateCups>(); }
    static void TearDownTestSuite() { cups_.reset(); }
    void SetUp() override {
        DevicePaneWindow::SetUp();
        if (!cups_->ok()) GTEST_SKIP() << cups_->skip_reason();
        // The backend rule: the component's variable wins over the device file.
        env_.set("VYRN_PRINTING_BACKEND", "cups").set("CUPS_SERVER", cups_->server());
    }
    static std::unique_ptr<Window> printers_window() {
        return open_section("Printers", [](Window& w) {
            auto* p = pane_of<PrintersPane>(w.root());
            return p && p->model().loaded();
        });
    }
    static std::optional<sysbridge::printing::QueueState> state_of(const std::string& name) {
        auto qs = sysbridge::printing::queues();
        if (!qs) return std::nullopt;
        for (const auto& q : *qs)
            if (q.name == name) return q.state;
        return std::nullopt;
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
    ASSERT_TRUE(w->run_until([&] { return w->find("Lab").has_value(); }));
    EXPECT_TRUE(w->find("Pause"));
    EXPECT_FALSE(w->find("Resume"));

    ASSERT_TRUE(w->click("settings.printers.enabled.lab", AccessibilityRole::Button));
    EXPECT_TRUE(
        w->run_until([] { return state_of("Lab") == sysbridge::printing::QueueState::Paused; }));
    // The pane reads the queue back and offers to resume it.
    EXPECT_TRUE(w->run_until([&] { return w->find("Resume").has_value(); }));

    ASSERT_TRUE(w->click("settings.printers.enabled.lab", AccessibilityRole::Button));
    EXPECT_TRUE(
        w->run_until([] { return state_of("Lab") == sysbridge::printing::QueueState::Ready; }));
    EXPECT_TRUE(w->run_until([&] { return w->find("Pause").has_value(); }));
    ASSERT_TRUE(sysbridge::printing::remove_queue("Lab"));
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
    // Another section still opens at once.
    EXPECT_TRUE(w->click("Sound", AccessibilityRole::SidebarRow));
}

}  // namespace
