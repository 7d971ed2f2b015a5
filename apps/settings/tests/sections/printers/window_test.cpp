// The Printers section used as a person uses it, over the simulated device: the whole window,
// clicks aimed at the controls by name, and operations sent through the root widget.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "device/store.hpp"
#include "sections/printers/window_env.h"
#include "settings/entry.h"
#include "vyrn_ui/widget/display.h"
#include "xvfb_test_env.h"

namespace {

using device_pane_test::Window;
using settings::sections::printers::PrintersPane;
using vyrn_ui::AccessibilityRole;

// The action kind that through_root sends for every case below; which operation is meant is
// decided by the JSON payload alone.
constexpr const char* kPrinterOp = "settings.printer-operation";

class PrintersWindow : public printers_window_test::PrintersWindowBase {
  protected:
    // Reads the device's printing part afresh on each call, so a wait can poll it. The answer is a
    // copy of the first entry whose field equals the value, or an empty object when none does,
    // which is why the tests take empty() to mean that the entry is gone.
    static device::Json entry(const char* list, const char* field, const std::string& value) {
        // Held in a named local because the loop walks a part of it, which must outlive the loop.
        const device::Json all = device_part("printing");
        for (const auto& q : all[list])
            if (q[field] == value) return q;
        return device::Json::object();
    }
    static device::Json queue(const std::string& name) { return entry("queues", "name", name); }
    static device::Json job(const std::string& id) { return entry("jobs", "id", id); }
};

TEST_F(PrintersWindow, QueuesJobsAndScannersAreShown) {
    auto w = printers_window();
    EXPECT_TRUE(w->find("Office_LaserJet"));
    EXPECT_TRUE(w->find("Default · HP LaserJet Pro M404dn"));
    EXPECT_TRUE(w->find("Supplies: Black toner 42%"));
    // Either text is accepted, because the supply levels are shown only if the live details of
    // this queue could be read.
    EXPECT_TRUE(w->find("Live IPP details unavailable").has_value() ||
                w->find("Supplies: Cyan 71% · Magenta 12% · Yellow 55% · Black — level not "
                        "reported"));
    EXPECT_TRUE(w->find("Office_LaserJet-118 → Office_LaserJet"));
    // The percentage is cut, not rounded: 2 of 12 is 16.67 and shows as 16%.
    EXPECT_TRUE(w->find("Printing · 2 of 12 impressions · 16% · Printing page 3 of 12"));
    EXPECT_TRUE(w->find("Epson ET-2850"));
    EXPECT_TRUE(w->find("Resume"));  // Home_Inkjet is paused
}

// Another program changes the simulated device while the page is shown: the write of its file
// is news and the page shows the change at once; meanwhile it reads nothing on a timer.
TEST_F(PrintersWindow, AnotherProgramsChangeShowsAtOnceAndThePageSleepsMeanwhile) {
    auto w = printers_window();
    auto& model = pane(*w).model();
    // An empty next_poll() compares as less than any duration, so this holds only once the model
    // follows the service and has a real deadline more than ten seconds away.
    EXPECT_TRUE(w->run_until(
        [&] { return model.following() && model.next_poll() > std::chrono::seconds(10); }, kAtMost))
        << "the page keeps a timer";
    // Writes to the store directly, past the pane and its model, as another program would.
    ASSERT_TRUE(device::store()
                    .update([](device::Json& d) {
                        // Copying an existing queue fills in every field the reader may expect.
                        // The name and identifier are then made distinct, and the default flag is
                        // cleared so that the copy does not claim to be the default too.
                        auto annex = d["printing"]["queues"][0];
                        annex["name"] = "Annex_Laser";
                        annex["identifier"] = "ipp://annex.local/ipp/print";
                        annex["default"] = false;
                        d["printing"]["queues"].push_back(annex);
                    })
                    .has_value());
    // Three seconds is well short of the ten checked above, so a timed read cannot make this pass;
    // the news of the write has to.
    EXPECT_TRUE(
        w->run_until([&] { return w->find("Annex_Laser").has_value(); }, std::chrono::seconds(3)));
}

// In a narrow window each printer's name is shown whole: its buttons take a row of their own
// instead of the name's room.
TEST_F(PrintersWindow, ANarrowWindowShowsEachPrintersNameWhole) {
    // Opened by hand instead of through printers_window(), because this test needs its own window
    // size.
    Window w(settings::launch_descriptor(), {800, 600});
    w.settle();
    ASSERT_TRUE(w.click("Printers", AccessibilityRole::SidebarRow));
    ASSERT_TRUE(w.run_until(
        [&] {
            auto* p = pane_of<PrintersPane>(w.root());
            return p && p->model().loaded();
        },
        kAtMost));
    w.settle();
    for (const std::string name : {"Office_LaserJet", "Home_Inkjet"}) {
        const vyrn_ui::widget::Text* shown = nullptr;
        // A std::function, since the lambda has to call itself for the children. If several Text
        // widgets carry the name, the last one visited is kept.
        std::function<void(vyrn_ui::Widget&)> walk = [&](vyrn_ui::Widget& x) {
            if (auto* t = dynamic_cast<vyrn_ui::widget::Text*>(&x); t && t->text() == name)
                shown = t;
            for (auto* c : x.children_mut()) walk(*c);
        };
        walk(w.root());
        ASSERT_NE(shown, nullptr) << name;
        // Measures the name in the widget's own style with no width limit, giving the room it
        // needs on one line. The half unit added below allows for layout rounding: a name needing
        // 120.4 still passes at 120.
        const double needed = w.driver().text().measure(name, shown->text_style()).size.width;
        EXPECT_GE(shown->get_rect().width() + 0.5, needed) << name << " is cut short";
    }
}

TEST_F(PrintersWindow, DefaultPauseResumeAndRemoveWithTwoPresses) {
    auto w = printers_window();
    // The bracketed segment is the queue's name in lower case with punctuation turned into
    // underscores. The result is then checked in the device's store, not in what the pane shows.
    ASSERT_TRUE(click_when_shown(*w, "settings.printers.default.[home_inkjet]"));
    EXPECT_TRUE(w->run_until([] { return queue("Home_Inkjet").value("default", false); }));

    // One control serves both directions: it resumes the paused Home_Inkjet here and pauses the
    // ready Office_LaserJet next.
    ASSERT_TRUE(click_when_shown(*w, "settings.printers.enabled.[home_inkjet]"));
    EXPECT_TRUE(w->run_until([] { return queue("Home_Inkjet")["state"] == "ready"; }));
    ASSERT_TRUE(click_when_shown(*w, "settings.printers.enabled.[office_laserjet]"));
    EXPECT_TRUE(w->run_until([] { return queue("Office_LaserJet")["state"] == "paused"; }));

    ASSERT_TRUE(click_when_shown(*w, "settings.printers.remove.[home_inkjet]"));
    // The first press only asks.
    ASSERT_TRUE(click_when_shown(*w, "settings.printers.confirm_remove.[home_inkjet]"));
    // The queue leaves the store first; the pane drops it only after its next read, hence the
    // second wait for an idle pane without the name.
    EXPECT_TRUE(w->run_until([] { return queue("Home_Inkjet").empty(); }));
    EXPECT_TRUE(w->run_until([&] { return idle(*w) && !w->find("Home_Inkjet"); }));
}

TEST_F(PrintersWindow, JobsAreCancelledAndRetriedAndADiscoveredPrinterIsAdded) {
    auto w = printers_window();
    ASSERT_TRUE(click_when_shown(*w, "settings.printers.job.cancel.[office_laserjet_119]"));
    EXPECT_TRUE(w->run_until([] { return job("Office_LaserJet-119")["state"] == "canceled"; }));
    // Retry is offered only once the pane has read the job as canceled, so the click has to wait
    // for the control to appear.
    ASSERT_TRUE(click_when_shown(*w, "settings.printers.job.retry.[office_laserjet_119]"));
    EXPECT_TRUE(w->run_until([] { return job("Office_LaserJet-119")["state"] == "waiting"; }));

    ASSERT_TRUE(w->click("Find printers", AccessibilityRole::Button));
    EXPECT_TRUE(w->run_until([&] { return w->find("Brother HL-L2350DW").has_value(); }));
    // This key comes from the printer's address, not its name. Each punctuation character gives
    // its own underscore, so the "://" after ipp becomes three.
    ASSERT_TRUE(
        click_when_shown(*w, "settings.printers.add.[ipp___brother_hl_l2350_local_631_ipp_print]"));
    // The queue is stored with an underscore where the discovered name has a space.
    EXPECT_TRUE(w->run_until([] { return !queue("Brother_HL-L2350DW").empty(); }))
        << device_part("printing")["queues"].dump();
}

TEST_F(PrintersWindow, OperationsThroughTheRootWidgetAllEnd) {
    auto w = printers_window();
    struct Case {
        std::string payload;
        std::string result;
    };
    // The cases share one device and run in order, each building on the state the earlier ones
    // left. Home_Inkjet starts paused, so the first SetEnabled resumes it, the same request again
    // is refused because nothing is left to change, and the third pauses it. Removal comes late
    // because the cases before it need the queue.
    const Case cases[] = {
        {R"("Refresh")", "completed: Printers refreshed."},
        {R"({"SetEnabled":{"name":"Home_Inkjet","enabled":true}})",
         "completed: Printer operation completed."},
        {R"({"SetEnabled":{"name":"Home_Inkjet","enabled":true}})",
         "refused: printer queue state changed; refresh and try again"},
        {R"({"SetEnabled":{"name":"Home_Inkjet","enabled":false}})",
         "completed: Printer operation completed."},
        {R"({"SetDefault":{"name":"Home_Inkjet"}})", "completed: Printer operation completed."},
        {R"({"CancelJob":{"id":"Home_Inkjet-7"}})", "completed: Printer operation completed."},
        {R"({"RetryJob":{"id":"Home_Inkjet-7"}})", "completed: Printer operation completed."},
        // Already confirmed by its caller: removed at once.
        {R"({"Remove":{"name":"Home_Inkjet"}})", "completed: Printer operation completed."},
        {R"({"Remove":{"name":"Home_Inkjet"}})", "refused: printer queue is no longer available"},
        {R"({"CancelJob":{"id":"nope-1"}})", "refused: print job is no longer available"},
        {R"("Discover")", "completed: Found 2 driverless printers."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(through_root(*w, kPrinterOp, c.payload), c.result) << c.payload;
    EXPECT_TRUE(queue("Home_Inkjet").empty());

    // Office_LaserJet still exists, so the request gets past the availability check and fails in
    // the backend call. That is reported as "failed" instead of "refused", and the backend's own
    // message also appears in the window.
    set_fault("printing.set_default", "lpadmin refused");
    EXPECT_EQ(through_root(*w, kPrinterOp, R"({"SetDefault":{"name":"Office_LaserJet"}})"),
              "failed: lpadmin refused");
    EXPECT_TRUE(w->run_until([&] { return w->find("lpadmin refused").has_value(); }));
}

TEST_F(PrintersWindow, TheExecutableUnderXvfbResumesAQueueOnARealClick) {
    if (auto why = xvfb_test::missing()) GTEST_SKIP() << *why;
    // Where the row and the control are, from the same window built in-process at the same size.
    vyrn_ui::Point row_at{}, control_at{};
    {
        // The inner block destroys this window before the executable starts; only the two points
        // outlive it. They are of use only while both windows have the same size and layout.
        Window w(settings::launch_descriptor(), {1280, 800});
        w.settle();
        auto row = w.find("Printers", AccessibilityRole::SidebarRow);
        ASSERT_TRUE(row);
        row_at = Window::centre_of(*row);
        ASSERT_TRUE(w.click("Printers", AccessibilityRole::SidebarRow));
        // The control does not exist until the section has loaded its queues, so its position can
        // be taken only after this wait.
        w.run_until([&] {
            return w.find("settings.printers.enabled.[home_inkjet]", AccessibilityRole::Button)
                .has_value();
        });
        w.settle();
        auto control = w.find("settings.printers.enabled.[home_inkjet]", AccessibilityRole::Button);
        ASSERT_TRUE(control);
        control_at = Window::centre_of(*control);
    }
    xvfb_test::Program program(root() / "vyrn-settings.log");
    if (!program.started()) GTEST_SKIP() << "Xvfb did not start on " << program.display();
    // Looks at the stored device state, which the separate process changes when its click lands;
    // the queue is paused until then.
    auto done = [] { return queue("Home_Inkjet")["state"] == "ready"; };
    const bool changed = program.open_and_click(row_at, control_at, done);
    // Stopped before the checks, because a failing ASSERT returns at once and would skip it.
    program.stop();
    ASSERT_TRUE(program.mapped()) << "the Settings window never mapped on " << program.display();
    EXPECT_TRUE(changed) << "the program said:\n" << program.log();
}

}  // namespace
