// The printing calls over a private CUPS scheduler with an IPP Everywhere test printer, and
// scanners from SANE's test backend. Skipped, with the reason, where the tools are missing.

#include "cups.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <backends/testing/private_bus.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sysbridge/printing.hpp>
#include <sysbridge/testing/private_cups.hpp>
#include <thread>
#include <utility>
#include <vector>

namespace sysbridge::printing {
namespace {

using backends::testing::ScopedEnv;
using testing::PrivateCups;

// The reason offline-report overrides states 3 and 4 but not 5, and it counts wherever it stands
// in the list: state 4 with media-low-warning and offline-report gives Offline. Reasons such as
// toner-low-report leave the state alone. Numbers outside 3 to 5, here 0 and 9, also give Offline.
TEST(CupsMapping, QueueStatesFromIppStateAndReasons) {
    struct Case {
        int state;
        std::vector<std::string> reasons;
        QueueState want;
    };
    const Case cases[] = {
        {3, {"none"}, QueueState::Ready},
        {4, {}, QueueState::Printing},
        {5, {"paused"}, QueueState::Paused},
        {3, {"offline-report"}, QueueState::Offline},
        {4, {"media-low-warning", "offline-report"}, QueueState::Offline},
        // A stopped queue must stay resumable even when its printer is unreachable.
        {5, {"offline-report", "paused"}, QueueState::Paused},
        {3, {"toner-low-report"}, QueueState::Ready},
        {0, {}, QueueState::Offline},
        {9, {"none"}, QueueState::Offline},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cups::queue_state_of(c.state, c.reasons), c.want) << "state " << c.state;
}

// Covers the seven IPP job states, 3 to 9, and the neighbours 2 and 10 on either side, which have
// to give Unknown.
TEST(CupsMapping, JobStatesFromIppState) {
    const std::pair<int, JobState> cases[] = {
        {3, JobState::Waiting},   {4, JobState::Held},     {5, JobState::Printing},
        {6, JobState::Stopped},   {7, JobState::Canceled}, {8, JobState::Failed},
        {9, JobState::Completed}, {2, JobState::Unknown},  {10, JobState::Unknown},
    };
    for (const auto& [state, want] : cases) EXPECT_EQ(cups::job_state_of(state), want) << state;
}

TEST(CupsMapping, ScannersFromScanimageListing) {
    struct Case {
        std::string out;
        std::vector<std::pair<std::string, std::string>> want;  // title, line
    };
    const Case cases[] = {
        {"device `test:0' is a Noname frontend-tester virtual device\n",
         {{"Noname frontend-tester virtual device", "test:0"}}},
        {"device `a:1' is a A B\r\ndevice `b:2' is a C D\n", {{"A B", "a:1"}, {"C D", "b:2"}}},
        {"device `escl:http://192.168.1.5:80' is a HP LaserJet MFP eSCL network scanner\n"
         "device `hpaio:/net/hp_officejet?ip=10.0.0.7' is a HP OfficeJet\n"
         "device `airscan:w1:https://[fe80::1%25eth0]:443/eSCL' is a Brother ADS\n"
         "device `genesys:libusb:001:004' is a Canon LiDE 120 flatbed scanner\n",
         {{"HP LaserJet MFP eSCL network scanner", "On the network at 192.168.1.5"},
          {"HP OfficeJet", "On the network at 10.0.0.7"},
          {"Brother ADS", "On the network at fe80::1%25eth0"},
          {"Canon LiDE 120 flatbed scanner", "Connected by USB"}}},
        {"\nNo scanners were identified. If you were expecting something different,\n", {}},
        {"", {}},
        {"device `' is a Nothing\ndevice `x:0' without a title\n", {}},
    };
    for (const auto& c : cases) {
        auto got = cups::scanners_from(c.out);
        std::vector<std::pair<std::string, std::string>> pairs;
        // Only the two shown texts are compared, in the order of the listing.
        for (const auto& s : got) pairs.emplace_back(s.title, s.line);
        EXPECT_EQ(pairs, c.want) << c.out;
    }
}

TEST(CupsMapping, DiscoveryLeavesOutPrintersThatAlreadyHaveAQueue) {
    // Builds printers that differ by identifier, with filler names, so the cases can be written as
    // plain address lists.
    auto found = [](std::vector<std::string> ids) {
        std::vector<DriverlessPrinter> out;
        for (auto& id : ids) out.push_back({id, "name of " + id, std::nullopt});
        return out;
    };
    // Turns the result back into identifiers, keeping its order.
    auto ids = [](const std::vector<DriverlessPrinter>& ps) {
        std::vector<std::string> out;
        for (const auto& p : ps) out.push_back(p.identifier);
        return out;
    };
    const std::string a = "dnssd://Office._ipp._tcp.local/?uuid=1";
    const std::string b = "ipp://10.0.0.7:631/ipp/print";
    struct Case {
        std::vector<std::string> found, queued, offered;
    };
    const Case cases[] = {
        {{a, b}, {}, {a, b}},
        {{a, b}, {b}, {a}},
        {{a, b}, {a, b, "usb://X"}, {}},
        // Only the same address counts: another path or letter case is another printer.
        {{a, b},
         {"ipp://10.0.0.7:631/ipp/print2", "DNSSD://Office._ipp._tcp.local/?uuid=1"},
         {a, b}},
        {{}, {a}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ids(cups::not_queued(found(c.found), c.queued)), c.offered)
            << c.found.size() << " found, " << c.queued.size() << " queued";
}

// Waits up to 15 s for `ok`.
bool eventually(const std::function<bool()>& ok) {
    // The steady clock keeps the limit right even if the system time is changed during the wait.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!ok() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Asks once more after the loop, so a condition that came true during the last sleep still
    // counts. It also runs after a success, so ok has to be repeatable and stay true.
    return ok();
}

// One scheduler for the whole test program.
class CupsTest : public ::testing::Test {
  protected:
    // The scheduler outlives each single test, so queues and jobs left behind would show up in the
    // next one. Tests therefore remove what they add.
    static void SetUpTestSuite() { cups_ = std::make_unique<PrivateCups>(); }
    static void TearDownTestSuite() { cups_.reset(); }
    void SetUp() override {
        // Skipping in SetUp keeps the test body from running, so bodies can rely on a working
        // scheduler.
        if (!cups_->ok()) GTEST_SKIP() << cups_->skip_reason();
        // Selects the CUPS backend, clears the device file setting and points the calls at the
        // private scheduler instead of the machine's own.
        env_.set("VYRN_PRINTING_BACKEND", "cups")
            .set("VYRN_DEVICE_STATE", std::nullopt)
            .set("CUPS_SERVER", cups_->server());
    }
    // The result points into qs, so a temporary list may be searched only if the pointer is used
    // within the same expression. Otherwise the list has to be kept in a variable.
    static const PrintQueue* find(const std::vector<PrintQueue>& qs, const std::string& name) {
        auto it = std::find_if(qs.begin(), qs.end(), [&](const auto& q) { return q.name == name; });
        return it == qs.end() ? nullptr : &*it;
    }
    // Filters the jobs of all queues by destination. A failed call is recorded as a test failure
    // and gives an empty list.
    static std::vector<PrintJob> jobs_of(const std::string& queue) {
        auto all = jobs();
        EXPECT_TRUE(all) << all.error();
        std::vector<PrintJob> out;
        for (auto& j : all.value_or(std::vector<PrintJob>{}))
            if (j.destination == queue) out.push_back(j);
        return out;
    }
    // An empty string from the scheduler helper means success; other text is the error and is
    // printed by the assertion.
    void add_queue(const std::string& name) { ASSERT_EQ(cups_->add_queue(name), ""); }
    // An ASSERT macro cannot be used in a function that returns a value, so a failure is recorded
    // and an empty id is returned.
    std::string held_job(const std::string& queue) {
        auto id = cups_->hold_raw_job(queue);
        EXPECT_TRUE(id) << id.error();
        return id.value_or("");
    }

    static std::unique_ptr<PrivateCups> cups_;
    // A test may change these settings, as the stopped scheduler test does with CUPS_SERVER,
    // because SetUp sets them again for the next one.
    ScopedEnv env_;
};
std::unique_ptr<PrivateCups> CupsTest::cups_;

TEST_F(CupsTest, DriverlessQueueIsAddedPausedResumedMadeDefaultAndRemoved) {
    ASSERT_TRUE(add_driverless(cups_->printer_uri(), "Front Desk")) << "add";
    auto qs = queues();
    ASSERT_TRUE(qs) << qs.error();
    // The space in the given name becomes an underscore in the queue name, while detail keeps the
    // text as it was given.
    const auto* q = find(*qs, "Front_Desk");
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->state, QueueState::Ready);
    EXPECT_TRUE(q->accepting_jobs);
    EXPECT_EQ(q->detail, "Front Desk");

    // A second add of the same name gets its own queue instead of replacing the first.
    ASSERT_TRUE(add_driverless(cups_->printer_uri(), "Front Desk"));
    // The name Front_Desk is taken by then, so the second queue gets the suffix _2.
    EXPECT_NE(find(*queues(), "Front_Desk_2"), nullptr);
    ASSERT_TRUE(remove_queue("Front_Desk_2"));

    ASSERT_TRUE(set_enabled("Front_Desk", false));
    EXPECT_EQ(find(*queues(), "Front_Desk")->state, QueueState::Paused);
    ASSERT_TRUE(set_enabled("Front_Desk", true));
    EXPECT_EQ(find(*queues(), "Front_Desk")->state, QueueState::Ready);

    ASSERT_TRUE(set_default("Front_Desk"));
    EXPECT_TRUE(find(*queues(), "Front_Desk")->is_default);

    ASSERT_TRUE(remove_queue("Front_Desk"));
    EXPECT_EQ(find(*queues(), "Front_Desk"), nullptr);
}

TEST_F(CupsTest, UnknownOrMalformedQueuesAndJobsAreRefused) {
    // Names with slashes, spaces or a question mark, and the empty name, have to give the same
    // message as a well-formed name that is merely unknown.
    for (const std::string name : {"No_Such_Queue", "../../etc", "a b", "x?y", ""}) {
        auto r = set_default(name);
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error(), "printer queue \"" + name + "\" does not exist");
        EXPECT_FALSE(set_enabled(name, false)) << name;
        EXPECT_FALSE(remove_queue(name)) << name;
    }
    // Text, negative numbers, zero and the empty id are refused like an unknown number. The id "1
    // 2" must not be read as job 1.
    for (const std::string id : {"999999", "abc", "-1", "0", "1 2", ""}) {
        auto r = cancel_job(id);
        ASSERT_FALSE(r) << id;
        EXPECT_EQ(r.error(), "print job \"" + id + "\" does not exist");
        EXPECT_FALSE(retry_job(id)) << id;
    }
    // A file address is not accepted as a driverless printer.
    EXPECT_FALSE(add_driverless("file:///etc/passwd", "Sneaky"));
}

TEST_F(CupsTest, HeldJobsAreListedCanceledAndReleased) {
    add_queue("Jobs");
    ASSERT_TRUE(set_enabled("Jobs", false));  // released jobs then wait instead of printing
    const std::string first = held_job("Jobs");
    const std::string second = held_job("Jobs");
    auto listed = jobs_of("Jobs");
    ASSERT_EQ(listed.size(), 2u);
    for (const auto& j : listed) {
        EXPECT_EQ(j.state, JobState::Held);
        EXPECT_EQ(j.first_detail, "held page");
        EXPECT_GT(j.size, 0u);
    }

    // A canceled job leaves the list altogether instead of staying in it as Canceled.
    ASSERT_TRUE(cancel_job(first));
    listed = jobs_of("Jobs");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].id, second);

    // Releasing the job moves it from Held to Waiting. It stays there because the queue is paused,
    // so the state checked below cannot race with printing.
    ASSERT_TRUE(retry_job(second));
    listed = jobs_of("Jobs");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].state, JobState::Waiting);
    // A waiting job is not retried again.
    EXPECT_FALSE(retry_job(second));
    ASSERT_TRUE(cancel_job(second));
    EXPECT_TRUE(jobs_of("Jobs").empty());
    ASSERT_TRUE(remove_queue("Jobs"));
}

TEST_F(CupsTest, AQueueKeepsTheAddressItWasAddedForSoDiscoveryCanLeaveItOut) {
    ASSERT_TRUE(add_driverless(cups_->printer_uri(), "Found Once"));
    auto uris = cups::queue_uris();
    ASSERT_TRUE(uris) << uris.error();
    // Compares the whole list, so it also needs the scheduler to hold no queue left over from
    // another test.
    EXPECT_EQ(*uris, std::vector<std::string>{cups_->printer_uri()});
    // The first entry has the address of the queue just added and the second has no queue, so only
    // "Other" should still be offered.
    const std::vector<DriverlessPrinter> found{{cups_->printer_uri(), "Vyrn Test Printer", {}},
                                               {"ipp://127.0.0.1:9/ipp/print", "Other", {}}};
    const auto offered = cups::not_queued(found, *uris);
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(offered[0].name, "Other");
    ASSERT_TRUE(remove_queue("Found_Once"));
    // Equal only if the call succeeded and gave an empty list; an error would not pass as "no
    // queues".
    EXPECT_EQ(cups::queue_uris(), std::vector<std::string>{});
}

TEST_F(CupsTest, DiscoveryListsWhatTheSchedulersSearchFinds) {
    // An empty string means the search can run; other text becomes the reason for skipping.
    if (auto why = PrivateCups::search_unavailable(); !why.empty()) GTEST_SKIP() << why;
    auto found = discover_driverless();
    ASSERT_TRUE(found) << found.error();
    // The count is exact, so a printer found beyond the scheduler's own test printer fails the
    // test.
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ(found->front().identifier, cups_->printer_uri());
    EXPECT_EQ(found->front().name, "Vyrn Test Printer");
    EXPECT_EQ(found->front().detail, "Vyrn Test Printer (IPP Everywhere)");
}

TEST_F(CupsTest, StoppedSchedulerGivesAClearErrorForEveryCall) {
    // The shared scheduler keeps running. Only the address changes, to a port picked as free, so
    // the calls find nobody answering there.
    env_.set("CUPS_SERVER", "127.0.0.1:" + std::to_string(PrivateCups::free_port()));
    auto qs = queues();
    ASSERT_FALSE(qs);
    EXPECT_TRUE(qs.error().starts_with("could not reach the print service at 127.0.0.1:"))
        << qs.error();
    EXPECT_FALSE(jobs());
    auto found = discover_driverless();
    ASSERT_FALSE(found);
    EXPECT_TRUE(found.error().starts_with("could not search the network for printers: "))
        << found.error();
    EXPECT_FALSE(set_enabled("Anything", false));
    EXPECT_FALSE(cancel_job("1"));
}

// The Printers section's follower: a subscription to the scheduler's queue and job events. What
// another program changes is heard; the section's own reads are not; the subscription goes with
// its follower.
TEST_F(CupsTest, AFollowerHearsChangesNotReadsAndCancelsItsSubscription) {
    // The callback captures the shared pointer by value, so the counter lives as long as the
    // callback does. It is atomic because the callback may run on another thread than the test.
    auto count = std::make_shared<std::atomic<int>>(0);
    auto heard = [count] { return count->load(); };
    auto follower = follow([count] { ++*count; });
    ASSERT_TRUE(follower);
    ASSERT_TRUE(eventually([&] { return follower->listening(); }));
    // What changed before the subscription was in place is not known: that is news once.
    EXPECT_EQ(heard(), 1);
    EXPECT_EQ(cups::subscriptions_held(), 1);

    // Reads change nothing: two fetches later, nothing was heard.
    const int fetched = follower->fetches();
    // These are the same calls the section makes when it refreshes. If they counted as changes,
    // each refresh would set off another.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(queues());
        ASSERT_TRUE(jobs());
    }
    // Waits on the number of fetches instead of a fixed time, so an event caused by the reads has
    // had its chance to arrive before the count is checked.
    ASSERT_TRUE(eventually([&] { return follower->fetches() >= fetched + 2; }));
    EXPECT_EQ(heard(), 1);

    struct Change {
        const char* what;
        std::function<void()> make;
    };
    // The order matters: pausing and the job need the queue from the first step, and removing it
    // comes last. The changes go through the scheduler helpers and command line tools, not through
    // the calls under test.
    const Change changes[] = {
        {"a queue is added", [&] { add_queue("Followed"); }},
        {"it is paused",
         [&] {
             EXPECT_TRUE(cups_->tool({"cupsdisable", "Followed"}).ok());
         }},
        {"a job comes", [&] { held_job("Followed"); }},
        {"the queue is removed",
         [&] {
             EXPECT_TRUE(cups_->tool({"lpadmin", "-x", "Followed"}).ok());
         }},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.what);
        // Taken anew for each change and compared with "greater than", since one change may be
        // heard more than once.
        const int before = heard();
        c.make();
        EXPECT_TRUE(eventually([&] { return heard() > before; }));
    }
    // The follower has made do with its first subscription through all the changes.
    EXPECT_EQ(follower->subscriptions(), 1);

    // Destroying the follower has to end its subscription at the scheduler too, which is waited
    // for because it need not be immediate.
    follower.reset();
    EXPECT_TRUE(eventually([] { return cups::subscriptions_held() == 0; }))
        << cups::subscriptions_held().value_or(-1);
}

// A scheduler on this machine pushes its events as signals of its D-Bus notifier (here on a
// private system bus, which the notifier's user may join). While they come, the follower fetches
// nothing between its checks; events that come without a signal bring the fetching back.
class CupsPushTest : public ::testing::Test {
  protected:
    // The bus comes up first, because the scheduler is given its address at start. This process
    // uses that bus either way; the flag decides only whether the scheduler's notifier is pointed
    // at it.
    void start(bool notifier_on_our_bus) {
        bus_ = std::make_unique<backends::testing::PrivateBus>(
            backends::testing::PrivateBus::Options{.also_users = {"lp"}});
        if (!bus_->available()) GTEST_SKIP() << bus_->reason();
        bus_env_.emplace(bus_->use(backends::testing::PrivateBus::As::System));
        if (!std::filesystem::exists("/usr/lib/cups/notifier/dbus"))
            GTEST_SKIP() << "the scheduler's D-Bus notifier (cups-daemon) is not installed";
        cups_ = std::make_unique<PrivateCups>(
            PrivateCups::Options{.system_bus = notifier_on_our_bus ? bus_->address() : ""});
        if (!cups_->ok()) GTEST_SKIP() << cups_->skip_reason();
        env_.set("VYRN_PRINTING_BACKEND", "cups")
            .set("VYRN_DEVICE_STATE", std::nullopt)
            .set("CUPS_SERVER", cups_->server());
    }

    // Members are destroyed in reverse order, so the scheduler goes before the bus settings and
    // the bus it may be signalling on.
    std::unique_ptr<backends::testing::PrivateBus> bus_;
    std::optional<backends::testing::ScopedEnv> bus_env_;
    std::unique_ptr<PrivateCups> cups_;
    ScopedEnv env_;
    // Shared with the follower's callback, which holds its own copy of the pointer.
    std::shared_ptr<std::atomic<int>> heard_ = std::make_shared<std::atomic<int>>(0);
    int heard() const { return heard_->load(); }
};

TEST_F(CupsPushTest, WhileTheSignalsComeNothingIsFetched) {
    start(true);
    auto follower =
        follow([count = heard_] { ++*count; }, {.fetch_every = std::chrono::milliseconds(100)});
    ASSERT_TRUE(follower);
    ASSERT_TRUE(eventually([&] { return follower->listening() && follower->pushed(); }));
    // Two subscriptions are held while signals are in use; the test below expects one after
    // falling back to fetching.
    EXPECT_EQ(cups::subscriptions_held(), 2);
    const int fetched = follower->fetches();
    // Each entry is a complete command line. The queue prints to /dev/null, so no printer is
    // involved.
    const std::pair<const char*, std::vector<std::string>> changes[] = {
        {"a queue is added", {"lpadmin", "-p", "Pushed", "-E", "-v", "file:/dev/null"}},
        {"it is paused", {"cupsdisable", "Pushed"}},
        {"the queue is removed", {"lpadmin", "-x", "Pushed"}},
    };
    for (const auto& [what, tool] : changes) {
        SCOPED_TRACE(what);
        const int before = heard();
        ASSERT_TRUE(cups_->tool(tool).ok());
        EXPECT_TRUE(eventually([&] { return heard() > before; }));
    }
    // On the pulled rhythm that would have been a fetch every 100 ms.
    EXPECT_EQ(follower->fetches(), fetched);
    // Still in push mode, so the changes above were heard through signals and not after a fall
    // back.
    EXPECT_TRUE(follower->pushed());
    follower.reset();
    EXPECT_TRUE(eventually([] { return cups::subscriptions_held() == 0; }))
        << cups::subscriptions_held().value_or(-1);
}

TEST_F(CupsPushTest, EventsWithoutSignalsBringBackFetching) {
    // The notifier speaks on a bus that is not this one.
    start(false);
    // The short check interval matters here: with no signals arriving, the check every 300 ms is
    // what can reveal that events were missed.
    auto follower =
        follow([count = heard_] { ++*count; }, {.fetch_every = std::chrono::milliseconds(100),
                                                .check_every = std::chrono::milliseconds(300)});
    ASSERT_TRUE(follower);
    // Push mode is reported at first even on the wrong bus, since silence looks the same as no
    // changes until something happens.
    ASSERT_TRUE(eventually([&] { return follower->listening() && follower->pushed(); }));
    const int before = heard();
    ASSERT_TRUE(cups_->tool({"lpadmin", "-p", "Unsignalled", "-E", "-v", "file:/dev/null"}).ok());
    EXPECT_TRUE(eventually([&] { return heard() > before; })) << "the change was never heard";
    // Hearing the change without a signal has to switch push mode off.
    EXPECT_FALSE(follower->pushed());
    // Fetched every 100 ms again: the next change shows within a second or so.
    const int after = heard();
    ASSERT_TRUE(cups_->tool({"lpadmin", "-x", "Unsignalled"}).ok());
    // Timed from after the tool has finished, so its own run time does not count against the
    // limit.
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_TRUE(eventually([&] { return heard() > after; }));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2));
    EXPECT_EQ(cups::subscriptions_held(), 1);
}

// A scheduler on a local socket that is not there yet announces itself by the socket's coming:
// the follower waits for that instead of asking on a pause that grows (by then 8 s), and
// subscribes as soon as the scheduler answers (which may be a little after its socket came).
TEST(CupsFollow, AMissingLocalSchedulerIsAwaitedAndFollowedOnceItComes) {
    auto dir = backends::testing::make_private_dir("vyrn-cups-socket");
    ASSERT_TRUE(dir);
    const std::string socket = (*dir / "cups.sock").string();
    // The probe decides, as on a person's machine.
    ScopedEnv env;
    env.set("VYRN_PRINTING_BACKEND", std::nullopt)
        .set("VYRN_DEVICE_STATE", std::nullopt)
        .set("CUPS_SERVER", socket);
    // Started before any scheduler exists; the socket's directory is there but still empty.
    auto follower = follow([] {});
    ASSERT_TRUE(follower);
    // Long enough for a growing pause between attempts to become large, so that the short limit
    // below tells waiting on the socket from asking at intervals.
    std::this_thread::sleep_for(std::chrono::seconds(8));
    EXPECT_FALSE(follower->listening());
    PrivateCups cups({.socket = socket});
    if (!cups.ok()) GTEST_SKIP() << cups.skip_reason();
    ASSERT_TRUE(std::filesystem::exists(socket));
    const auto came = std::chrono::steady_clock::now();
    ASSERT_TRUE(eventually([&] { return follower->listening(); }));
    // The limit is below the 8 s a grown pause would have reached, so a follower asleep in such a
    // pause would probably miss it.
    EXPECT_LT(std::chrono::steady_clock::now() - came, std::chrono::seconds(5));
    // The follower is ended before its socket's directory is deleted and, because cups was
    // declared later, before the scheduler stops.
    follower.reset();
    std::filesystem::remove_all(*dir);
}

TEST_F(CupsTest, ScannersComeFromSaneTestBackend) {
    if (!backends::testing::on_path("scanimage")) GTEST_SKIP() << "scanimage (sane-utils) missing";
    auto dir = backends::testing::make_private_dir("vyrn-sane");
    ASSERT_TRUE(dir);
    // Naming only the test backend keeps the result independent of scanners attached to the
    // machine. The temporary stream closes at the end of this statement, so the file is complete
    // before the listing runs.
    std::ofstream(*dir / "dll.conf") << "test\n";
    env_.set("SANE_CONFIG_DIR", dir->string());
    auto sc = scanners();
    // Removed before the asserts, so a failure that returns early does not leave the directory
    // behind.
    std::filesystem::remove_all(*dir);
    ASSERT_TRUE(sc) << sc.error();
    ASSERT_FALSE(sc->empty());
    // The name holds neither a network address nor a USB part, so it is shown as it is.
    EXPECT_EQ(sc->front().line, "test:0");
    EXPECT_FALSE(sc->front().title.empty());
}

}  // namespace
}  // namespace sysbridge::printing
