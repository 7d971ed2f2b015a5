// The Printers model and labels without a window: control keys, entry texts, and the model over
// a scripted backend (operations end, outcomes under their own key, removal in two steps).

#include "sections/printers/model.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "backends/backends.hpp"
#include "call_gate.h"
#include "sections/printers/cards.h"
#include "sections/printers/choices.h"
#include "sections/printers/pane.h"
#include "settings/control_document.h"
#include "settings/panes/control_keys.h"
#include "vyrn_ui/testing/harness.h"
#include "vyrn_ui/widget/control.h"

namespace {

using namespace settings::sections::printers;
// Named apart: a file batched with this one may bring another section's control names.
namespace printers_control = settings::sections::printers::control;
using sysbridge::printing::JobState;
using sysbridge::printing::PrinterSupply;
using sysbridge::printing::QueueState;
using P = settings::sections::printers::PrinterOperation;

TEST(PrinterKeys, ReadableAndUniqueWithinTheList) {
    struct Case {
        std::string text;
        std::string key;
    };
    for (const Case& c : std::vector<Case>{{"Office Printer 2", "office_printer_2"},
                                           {"Büro-2", "b_ro_2"},
                                           {"Home_Inkjet-7", "home_inkjet_7"},
                                           {"", ""}})
        EXPECT_EQ(printer_key(c.text), c.key) << c.text;

    // Names differing only in case or punctuation never share controls; a name alone keeps its
    // readable key, and each key stays the same whatever the order.
    const std::vector<std::string> names{"Office-A", "office_a", "Büro-2", "Office A", "Lab"};
    const auto keys = settings::panes::unique_control_keys(names, printer_key);
    ASSERT_EQ(keys.size(), names.size());
    for (std::size_t i = 0; i < keys.size(); ++i)
        for (std::size_t j = i + 1; j < keys.size(); ++j) EXPECT_NE(keys[i], keys[j]);
    EXPECT_EQ(keys[2], "b_ro_2");
    EXPECT_EQ(keys[4], "lab");
    EXPECT_TRUE(keys[0].starts_with("office_a-"));
    const auto reversed =
        settings::panes::unique_control_keys({"Office A", "Office-A"}, printer_key);
    EXPECT_EQ(reversed[1], keys[0]);
}

// Keys of things named from outside: a name is one segment, read back exactly, and no name
// makes the key of another prefix's control, of another thing's, or a fixed one.
TEST(NamedControlKeys, NoNameReachesAnotherControl) {
    using settings::panes::key_segment;
    using settings::panes::name_of_segment;
    using settings::panes::named_key;
    for (std::string name : {"", "Harbor Home 5G", "share.Harbor Home 5G", "a%2Eb", "[x]", "]", "%",
                             "x.edit", "confirm", "Büro ☕"}) {
        const std::string segment = key_segment(name);
        EXPECT_EQ(segment.find('.'), std::string::npos) << name;
        EXPECT_EQ(name_of_segment(segment), name) << segment;
    }
    for (std::string_view not_made : {"plain", "[a.b]", "[%41]", "[x", "[a]b]"})
        EXPECT_EQ(name_of_segment(not_made), std::nullopt) << not_made;

    // Prefixes that nest, and fixed keys under a prefix, as the panes have them.
    const std::vector<std::string> fixed{"network.join.share.Harbor Home 5G",
                                         "settings.accounts.remove.confirm",
                                         "settings.accounts.reauth.save", "network.ipv4.profile"};
    std::vector<std::string> keys = fixed;
    for (std::string_view prefix :
         {"network.join.", "network.join.share.", "settings.accounts.remove.",
          "settings.accounts.reauth.", "network.ipv4."}) {
        for (std::string_view name :
             {"Harbor Home 5G", "share.Harbor Home 5G", "confirm", "save", "profile", "[x]", "x"})
            keys.push_back(named_key(prefix, name));
    }
    keys.push_back(named_key("network.ipv4.", "a", "dns"));
    keys.push_back(named_key("network.ipv4.", "a.dns", "x"));
    keys.push_back(named_key("network.ipv4.", "a", "dns.x"));
    for (std::size_t i = 0; i < keys.size(); ++i)
        for (std::size_t j = i + 1; j < keys.size(); ++j) EXPECT_NE(keys[i], keys[j]) << keys[i];
}

PrintQueue queue(std::optional<std::string> detail, std::vector<std::string> texts, bool dflt,
                 bool accepting) {
    PrintQueue q;
    q.name = "Q";
    q.detail = std::move(detail);
    q.other_texts = std::move(texts);
    q.is_default = dflt;
    q.accepting_jobs = accepting;
    return q;
}

TEST(PrinterLabels, QueueInformationLine) {
    EXPECT_EQ(queue_info_line(queue(std::nullopt, {}, true, true)), "Default · accepting jobs");
    EXPECT_EQ(queue_info_line(queue(std::nullopt, {}, false, true)), "Accepting jobs");
    EXPECT_EQ(queue_info_line(queue(std::nullopt, {}, true, false)), "Not accepting new jobs");
    EXPECT_EQ(queue_info_line(queue("Laser", {"Room"}, true, true)), "Default · Laser");
    EXPECT_EQ(queue_info_line(queue(std::nullopt, {"Room", "x"}, false, true)),
              "Configured · Room");
}

TEST(PrinterLabels, SuppliesLineAndStateBadge) {
    PrintQueue q;
    EXPECT_EQ(supplies_line(q), "Live IPP details unavailable");
    q.live_details = true;
    EXPECT_EQ(supplies_line(q), "Supply levels not reported by this printer");
    q.supplies.emplace();
    EXPECT_EQ(supplies_line(q), "Supplies: none installed");
    q.supplies = std::vector<PrinterSupply>{{"Cyan", 71}, {"Black", std::nullopt}};
    EXPECT_EQ(supplies_line(q), "Supplies: Cyan 71% · Black — level not reported");

    EXPECT_EQ(queue_state_label(QueueState::Paused), "Paused");
    EXPECT_EQ(queue_state_tone(QueueState::Paused), 2);
    EXPECT_EQ(queue_state_tone(QueueState::Offline), 2);
    EXPECT_EQ(queue_state_tone(QueueState::Printing), 0);
}

TEST(PrinterLabels, JobButtonsAndLinesByState) {
    struct Case {
        std::optional<JobState> state;
        std::vector<std::string_view> buttons;
        std::string label;
    };
    const std::vector<Case> cases{
        {std::nullopt, {"Cancel"}, "State not reported"},
        {JobState::Waiting, {"Cancel"}, "Waiting"},
        {JobState::Held, {"Cancel"}, "Held"},
        {JobState::Printing, {"Cancel"}, "Printing"},
        {JobState::Stopped, {"Retry", "Cancel"}, "Stopped"},
        {JobState::Canceled, {"Retry"}, "Canceled"},
        {JobState::Failed, {"Retry"}, "Failed"},
        {JobState::Completed, {}, "Completed"},
        {JobState::Unknown, {}, "Unknown state"},
    };
    for (const auto& c : cases) {
        PrintJob j;
        j.state = c.state;
        EXPECT_EQ(job_buttons(j), c.buttons) << c.label;
        EXPECT_EQ(job_state_line(j), c.label + " · Page progress not reported");
    }
    PrintJob j;
    j.state = JobState::Printing;
    j.first_detail = "report.pdf";
    j.second_detail = "alex";
    j.size = 1843200;
    j.impressions_completed = 3;
    j.impressions_total = 12;
    j.note = "Printing page 4";
    EXPECT_EQ(job_state_line(j), "Printing · 3 of 12 impressions · 25% · Printing page 4");
    EXPECT_EQ(job_detail_line(j), "report.pdf · 1.8 MB · alex");
    j.impressions_total.reset();
    j.note.clear();
    EXPECT_EQ(job_state_line(j), "Printing · 3 impressions completed");
    // A message that only names the state again is not said twice.
    for (const char* note : {"printing", "Printing.", "PRINTING "}) {
        j.note = note;
        EXPECT_EQ(job_state_line(j), "Printing · 3 impressions completed") << note;
    }
}

// A backend whose lists the test sets and whose calls are logged.
class ScriptedPrinting final : public PrintingBackend {
  public:
    std::mutex mu;
    std::vector<PrintQueue> queue_list;
    std::vector<PrintJob> job_list;
    std::optional<std::string> down;  // every read fails with this
    // Set: the print service is missing, this is what is said; each look is counted.
    std::optional<std::string> missing;
    std::atomic<int> looks{0};
    std::optional<std::string> unavailable() override {
        ++looks;
        std::lock_guard l(mu);
        return missing;
    }
    std::vector<Scanner> scanner_list;
    test_gate::Gate* scanner_gate = nullptr;  // the scanner read waits here when set
    std::vector<std::string> calls;

    // Set: the service is followed through it (see follow()).
    struct Following final : sysbridge::printing::Follower {
        std::atomic<bool> on{false};
        std::function<void()> heard;
        bool listening() const override { return on; }
        int subscriptions() const override { return on ? 1 : 0; }
        int fetches() const override { return 0; }
    };
    std::shared_ptr<Following> following;
    std::atomic<int> queue_reads{0};

    std::expected<std::vector<PrintQueue>, std::string> queues() override {
        ++queue_reads;
        std::lock_guard l(mu);
        if (down) return std::unexpected(*down);
        return queue_list;
    }
    std::shared_ptr<sysbridge::printing::Follower> follow(std::function<void()> heard) override {
        if (following) following->heard = std::move(heard);
        return following;
    }
    std::expected<std::vector<PrintJob>, std::string> jobs() override {
        std::lock_guard l(mu);
        if (down) return std::unexpected(*down);
        return job_list;
    }
    std::expected<std::vector<DriverlessPrinter>, std::string> discover_driverless() override {
        return std::vector<DriverlessPrinter>{};
    }
    // A scanner's coming is news (see watch_scanners()); each scanner read is counted.
    bool scanners_watched = false;
    std::atomic<int> scanner_reads{0};
    bool watch_scanners() override { return scanners_watched; }
    std::expected<std::vector<Scanner>, std::string> scanners() override {
        ++scanner_reads;
        if (scanner_gate) scanner_gate->wait();
        std::lock_guard l(mu);
        if (down) return std::unexpected(*down);
        return scanner_list;
    }
    Status log(std::string s) {
        std::lock_guard l(mu);
        calls.push_back(std::move(s));
        return {};
    }
    Status add_driverless(const DriverlessPrinter& p) override { return log("add " + p.name); }
    Status set_default(const std::string& q) override { return log("default " + q); }
    Status set_enabled(const std::string& q, bool on) override {
        return log(fmt::format("enabled {} {}", q, on));
    }
    Status remove_queue(const std::string& q) override { return log("remove " + q); }
    Status cancel_job(const std::string& id) override { return log("cancel " + id); }
    Status retry_job(const std::string& id) override { return log("retry " + id); }
};

class PrintersModelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        backend->queue_list = {queue("Laser", {}, true, true), queue("Inkjet", {}, false, true)};
        backend->queue_list[0].name = "Laser";
        backend->queue_list[1].name = "Inkjet";
        backend->queue_list[1].state = QueueState::Paused;
        model = std::make_unique<PrintersModel>(backend);
        model->attach_inbox(inbox);
        model->attach_status(status);
        settle();
    }
    // Syncs until no read or call runs.
    void settle() {
        for (int i = 0; i < 300; ++i) {
            model->sync(doc);
            if (!model->refreshing() && !model->scanning() && !model->call_in_flight() &&
                !model->discovering())
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // Posts `op` as the shell does and answers its outcome ("running" when none
    // came).
    std::string run(const P& op) {
        const std::string key = settings::operation_status_key(op);
        status.publish(settings::DeviceLocalStatus{settings::DeviceLocalStatus::Running{key}});
        inbox.publish(settings::PaneOperation{op});
        settle();
        auto s = status.get();
        if (auto* ok = std::get_if<settings::DeviceLocalStatus::Succeeded>(&s.value))
            return ok->key == key ? "ok: " + ok->message : "wrong key";
        if (auto* f = std::get_if<settings::DeviceLocalStatus::Failed>(&s.value))
            return f->key == key ? "failed: " + f->message : "wrong key";
        return "running";
    }
    std::vector<std::string> calls() {
        std::lock_guard l(backend->mu);
        return std::exchange(backend->calls, {});
    }

    std::shared_ptr<ScriptedPrinting> backend = std::make_shared<ScriptedPrinting>();
    settings::PaneInboxCell inbox;
    settings::OperationStatusCell status;
    crdt::Document doc;
    std::unique_ptr<PrintersModel> model;
};

TEST_F(PrintersModelTest, EveryOperationEndsUnderItsOwnKey) {
    EXPECT_EQ(run(P::Refresh{}), "ok: Printers refreshed.");
    EXPECT_EQ(run(P::Discover{}), "ok: No driverless printers found.");
    // The operation's enabled field decides, not the queue's state at the time.
    EXPECT_EQ(run(P::SetEnabled{"Inkjet", true}), "ok: Printer operation completed.");
    EXPECT_EQ(run(P::SetEnabled{"Laser", false}), "ok: Printer operation completed.");
    EXPECT_EQ(calls(), (std::vector<std::string>{"enabled Inkjet true", "enabled Laser false"}));
    // Its caller confirmed it: removed at once.
    EXPECT_EQ(run(P::Remove{"Inkjet"}), "ok: Printer operation completed.");
    EXPECT_EQ(calls(), std::vector<std::string>{"remove Inkjet"});
    EXPECT_EQ(run(P::SetDefault{"Gone"}), "failed: printer queue is no longer available");
    EXPECT_EQ(run(P::CancelJob{"x-1"}), "failed: print job is no longer available");
}

TEST_F(PrintersModelTest, WindowRemovalTakesTwoStepsAndTheLastRequestWins) {
    namespace cw = vyrn_ui::widget::control_doc;
    cw::write_bool(doc, printer_control_id(printers_control::kRemove, "laser"), true);
    cw::write_bool(doc, printer_control_id(printers_control::kRemove, "inkjet"), true);
    settle();
    EXPECT_EQ(model->pending_removal(), "Inkjet");
    EXPECT_TRUE(calls().empty());
    cw::write_bool(doc, printer_control_id(printers_control::kConfirmRemove, "inkjet"), true);
    settle();
    EXPECT_EQ(calls(), std::vector<std::string>{"remove Inkjet"});
    EXPECT_FALSE(model->pending_removal());
    // A window action publishes nothing while the cell is idle.
    EXPECT_TRUE(std::holds_alternative<settings::DeviceLocalStatus::Idle>(status.get().value));
}

TEST_F(PrintersModelTest, AServiceDownAtEveryReadNamesEachList) {
    {
        std::lock_guard l(backend->mu);
        backend->down = "cupsd is not running";
    }
    EXPECT_EQ(run(P::Refresh{}),
              "failed: Printers: cupsd is not running · Jobs: cupsd is not "
              "running · Scanners: "
              "cupsd is not running");
    EXPECT_EQ(model->status_line(),
              "Printers: cupsd is not running · Jobs: cupsd is not running · "
              "Scanners: cupsd is not running");
    EXPECT_EQ(model->queues().size(), 2u);  // the old lists stay
}

// A followed print service is read when it says something changed, and not on the timer; until
// its follower listens, the timer reads as before.
TEST(PrintersFollowing, TheListsAreReadOnTheServicesNewsNotOnATimer) {
    auto backend = std::make_shared<ScriptedPrinting>();
    backend->queue_list = {queue({}, {}, true, true)};
    backend->queue_list[0].name = "Laser";
    backend->following = std::make_shared<ScriptedPrinting::Following>();
    // Unfollowed, this period would read at every sync.
    PrintersTiming timing;
    timing.period = std::chrono::milliseconds(0);
    PrintersModel model(backend, timing);
    crdt::Document doc;
    auto syncs = [&](int n) {
        for (int i = 0; i < n; ++i) {
            model.sync(doc);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    auto settle = [&] {
        for (int i = 0; i < 300 && (model.refreshing() || model.scanning()); ++i) syncs(1);
    };
    syncs(10);
    EXPECT_GT(backend->queue_reads, 2) << "not listening yet: read on the timer";
    EXPECT_FALSE(model.following());

    backend->following->on = true;
    settle();
    ASSERT_TRUE(model.following());
    const int reads = backend->queue_reads;
    syncs(20);
    EXPECT_EQ(backend->queue_reads, reads);
    EXPECT_GT(model.next_poll().value_or(std::chrono::milliseconds::max()),
              std::chrono::seconds(1));

    // Another program adds a queue; the service says so, several times over.
    {
        std::lock_guard l(backend->mu);
        backend->queue_list.push_back(queue({}, {}, false, true));
        backend->queue_list.back().name = "Annex";
    }
    for (int i = 0; i < 5; ++i) backend->following->heard();
    for (int i = 0; i < 300 && model.queues().size() < 2; ++i) syncs(1);
    settle();
    ASSERT_EQ(model.queues().size(), 2u);
    EXPECT_EQ(backend->queue_reads, reads + 1);
}

// Without a print service the pane does not read on the lists' timer: it looks for the service
// less often each time, and the loop sleeps meanwhile.
TEST(PrintersMissing, AMissingServiceIsLookedForOnItsBackOffNotOnTheListsTimer) {
    auto backend = std::make_shared<ScriptedPrinting>();
    backend->missing = "the print service is not running";
    PrintersTiming timing;
    timing.period = std::chrono::milliseconds(0);  // a present, unfollowed service: every sync
    PrintersModel model(backend, timing);
    crdt::Document doc;
    for (int i = 0; i < 300 && (!model.unavailable() || model.refreshing()); ++i) {
        model.sync(doc);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(model.unavailable());
    const int looks = backend->looks;
    for (int i = 0; i < 40; ++i) {
        model.sync(doc);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(backend->looks, looks) << "nothing is read on the lists' timer";
    ASSERT_TRUE(model.next_poll());
    EXPECT_GE(*model.next_poll(), std::chrono::seconds(2)) << "the loop sleeps until the next look";
}

// Listing scanners probes the network: while a scanner's coming is news, a page left open probes
// less often each time it finds what it found before, and reads at once when a scanner comes;
// a changed list brings the period back. Without such news the period stays.
TEST(PrintersScanners, ProbedLessOftenWhileNothingChangesWhenTheirComingIsNews) {
    using std::chrono::milliseconds;
    PrintersTiming timing;
    timing.period = std::chrono::hours(1);  // only the scanners are read
    timing.scanner_period = milliseconds(40);
    timing.scanner_period_max = std::chrono::seconds(5);
    struct Run {
        std::shared_ptr<ScriptedPrinting> backend = std::make_shared<ScriptedPrinting>();
        std::unique_ptr<PrintersModel> model;
        crdt::Document doc;
        void syncs(std::chrono::milliseconds for_how_long) {
            const auto end = std::chrono::steady_clock::now() + for_how_long;
            while (std::chrono::steady_clock::now() < end) {
                model->sync(doc);
                std::this_thread::sleep_for(milliseconds(5));
            }
        }
    };
    Run plain, watched;
    watched.backend->scanners_watched = true;
    for (Run* r : {&plain, &watched})
        r->model = std::make_unique<PrintersModel>(r->backend, timing);
    plain.syncs(milliseconds(1500));
    watched.syncs(milliseconds(1500));
    // At 0, 40, 120, 280, 600 and 1240 ms; every 40 ms without news to go by.
    EXPECT_GE(plain.backend->scanner_reads, 10);
    EXPECT_LE(watched.backend->scanner_reads, 7);
    ASSERT_FALSE(watched.model->scanning());
    EXPECT_GT(watched.model->next_poll().value_or(milliseconds::max()), milliseconds(300));

    // A scanner comes, and says so.
    {
        std::lock_guard l(watched.backend->mu);
        watched.backend->scanner_list = {Scanner{"Flatbed", "USB"}};
    }
    backends::tell(kScannerNews);
    EXPECT_LE(watched.model->next_poll().value_or(milliseconds::max()),
              settings::panes::ServiceWatch::kNewsGap);
    for (int i = 0; i < 200 && watched.model->scanners().empty(); ++i)
        watched.syncs(milliseconds(5));
    ASSERT_EQ(watched.model->scanners().size(), 1u);
    EXPECT_LE(watched.model->next_poll().value_or(milliseconds::max()), timing.scanner_period)
        << "what changed is probed again on the period";
}

// The reads the page makes on its own (a look for a missing print service, the scanners' probe)
// leave the Refresh button as it is; a refresh the person asked for says so until it answered.
TEST(PrintersRefreshButton, SaysRefreshingOnlyForARefreshThePersonAskedFor) {
    test_gate::Gate gate;
    auto backend = std::make_shared<ScriptedPrinting>();
    backend->missing = "the print service is not running";
    backend->scanner_gate = &gate;
    PrintersModel model(backend);
    crdt::Document doc;
    auto sync_until = [&](auto done) {
        for (int i = 0; i < 400 && !done(); ++i) {
            model.sync(doc);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return done();
    };
    ASSERT_TRUE(sync_until([&] { return model.unavailable() && !model.refreshing(); }));
    ASSERT_TRUE(model.scanning());
    EXPECT_EQ(refresh_label(model), "Refresh");

    vyrn_ui::widget::control_doc::write_bool(doc, std::string(printers_control::kRefresh), true);
    model.sync(doc);
    EXPECT_EQ(refresh_label(model), "Refreshing…");
    gate.release();
    ASSERT_TRUE(sync_until([&] { return !model.scanning() && !model.refreshing(); }));
    model.sync(doc);
    EXPECT_EQ(refresh_label(model), "Refresh");
}

// Listing scanners probes the network for seconds: the queues are shown without
// waiting for it, and while it runs the pane neither builds nor draws nor asks for
// turns of its own (the probe's answer wakes the loop; a followed service reads on its news).
TEST(PrintersPaneWaiting, QueuesShowAtOnceAndThePaneIsIdleWhileTheScannersAreRead) {
    test_gate::Gate gate;
    auto backend = std::make_shared<ScriptedPrinting>();
    backend->following = std::make_shared<ScriptedPrinting::Following>();
    backend->following->on = true;
    backend->queue_list = {queue({}, {}, true, true)};
    backend->queue_list[0].name = "Laser";
    backend->scanner_list = {Scanner{"Flatbed", "test:0 · virtual device"}};
    backend->scanner_gate = &gate;
    auto owned = PrintersPane::with_backend(backend);
    PrintersPane* pane = owned.get();
    vyrn_ui::testing::Harness h(std::move(owned));
    for (int i = 0; i < 1000 && !pane->model().loaded(); ++i) {
        h.frame();
        if (!pane->model().loaded()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    h.settle();
    ASSERT_TRUE(pane->model().loaded());
    ASSERT_TRUE(pane->model().scanning());
    EXPECT_TRUE(h.find("Laser"));
    EXPECT_TRUE(h.find("Looking for scanners…"));

    const auto builds = pane->tree_builds();
    const auto wake = pane->next_wake_deadline();
    EXPECT_FALSE(wake) << "the pane polls its worker in " << wake->millis_from_now() << " ms";
    int drawn = 0;
    for (int i = 0; i < 50; ++i) drawn += h.frame().drawn;
    EXPECT_EQ(drawn, 0);
    EXPECT_EQ(pane->tree_builds(), builds);

    gate.release();
    for (int i = 0; i < 1000 && pane->model().scanning(); ++i) {
        h.frame();
        if (pane->model().scanning()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    h.settle();
    EXPECT_TRUE(h.find("Flatbed"));
    EXPECT_FALSE(h.find("Looking for scanners…"));
    EXPECT_EQ(pane->tree_builds(), builds + 1);
}

}  // namespace
