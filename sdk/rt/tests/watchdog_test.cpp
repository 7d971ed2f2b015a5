#include "vyrn_rt/watchdog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using vyrn_rt::ServiceCall;
using vyrn_rt::WorkScope;
namespace watchdog = vyrn_rt::watchdog;

// Takes the reports of the turns run while it lives.
class Reports {
  public:
    Reports() {
        old_ = watchdog::set_handler([this](const watchdog::Report& r) { taken.push_back(r); });
    }
    ~Reports() { watchdog::set_handler(std::move(old_)); }
    std::vector<watchdog::Report> taken;

  private:
    watchdog::Handler old_;
};

TEST(Watchdog, SlowTurnIsReportedWithItsMarkers) {
    Reports reports;
    {
        watchdog::Turn turn;
        WorkScope request("action host", "show settings.section:power");
        WorkScope section("power", "resources");
        ServiceCall call("UPower", "GetAll");
        std::this_thread::sleep_for(watchdog::kLongTurn + 40ms);
    }
    ASSERT_EQ(reports.taken.size(), 1u);
    const auto& r = reports.taken[0];
    EXPECT_TRUE(r.long_turn);
    EXPECT_GT(r.took, watchdog::kLongTurn);
    // The innermost marker names the wait; the scopes around it only wrap it.
    ASSERT_FALSE(r.marked.empty());
    EXPECT_EQ(r.marked[0].path,
              "action host show settings.section:power › power resources › UPower GetAll");
    EXPECT_TRUE(r.marked[0].service_call);
    EXPECT_EQ(r.marked.size(), 1u) << r.text();
    EXPECT_NE(r.text().find("loop turn took"), std::string::npos) << r.text();
    EXPECT_NE(r.text().find("power resources › UPower GetAll"), std::string::npos) << r.text();
}

TEST(Watchdog, NamesTheLongestPiecesOfASlowTurn) {
    Reports reports;
    {
        watchdog::Turn turn;
        {
            WorkScope a("sound", "resources");
            std::this_thread::sleep_for(30ms);
        }
        {
            WorkScope b("network", "validate");
            std::this_thread::sleep_for(90ms);
        }
        { WorkScope quick("frame", ""); }
    }
    ASSERT_EQ(reports.taken.size(), 1u);
    const auto& marked = reports.taken[0].marked;
    ASSERT_EQ(marked.size(), 2u) << reports.taken[0].text();
    EXPECT_EQ(marked[0].path, "network validate");
    EXPECT_EQ(marked[1].path, "sound resources");
}

TEST(Watchdog, QuickTurnsAndWorkersAreNotReported) {
    Reports reports;
    {
        watchdog::Turn turn;
        WorkScope scope("appearance", "resources");
    }
    // Off the window's thread a service call is what workers are for.
    std::thread worker([] {
        EXPECT_FALSE(vyrn_rt::on_window_thread());
        ServiceCall call("NetworkManager", "GetDevices");
        std::this_thread::sleep_for(5ms);
    });
    {
        watchdog::Turn turn;
        EXPECT_TRUE(vyrn_rt::on_window_thread());
        worker.join();
    }
    // Between turns the window's thread may wait (a test's own checks, the program's set-up).
    EXPECT_FALSE(vyrn_rt::on_window_thread());
    EXPECT_TRUE(reports.taken.empty());
}

TEST(Watchdog, ServiceCallOnTheWindowThreadIsReportedInAQuickTurn) {
    Reports reports;
    {
        watchdog::Turn turn;
        WorkScope scope("printers", "validate");
        ServiceCall call("CUPS", "connect");
    }
    ASSERT_EQ(reports.taken.size(), 1u);
    const auto& r = reports.taken[0];
    EXPECT_FALSE(r.long_turn);
    ASSERT_EQ(r.service_calls.size(), 1u);
    EXPECT_EQ(r.service_calls[0], "printers validate › CUPS connect");
    EXPECT_NE(r.text().find("CUPS connect"), std::string::npos);
}

TEST(Watchdog, InputAndTheTurnItBelongsToAreOne) {
    Reports reports;
    {
        watchdog::Turn turn;
        {
            // Opened while a turn is open: part of that turn, not one of its own.
            watchdog::Turn inner;
            WorkScope scope("input", "");
            std::this_thread::sleep_for(60ms);
        }
        std::this_thread::sleep_for(60ms);
    }
    ASSERT_EQ(reports.taken.size(), 1u);
    EXPECT_TRUE(reports.taken[0].long_turn);
    EXPECT_GE(reports.taken[0].took, 110ms);
}

TEST(Watchdog, WaitsOfATurnShareOneBudget) {
    const auto far = std::chrono::steady_clock::now() + 10s;
    // Outside a turn (and on other threads) a wait ends when it wants.
    EXPECT_EQ(watchdog::wait_deadline(far), far);
    std::chrono::steady_clock::time_point first, second, worker;
    {
        watchdog::Turn turn;
        const auto began = std::chrono::steady_clock::now();
        first = watchdog::wait_deadline(far);
        std::this_thread::sleep_for(10ms);
        second = watchdog::wait_deadline(far);
        std::thread([&] { worker = watchdog::wait_deadline(far); }).join();
        EXPECT_LE(first, began + watchdog::kWaitBudget);
        // A near deadline stays as it is.
        EXPECT_EQ(watchdog::wait_deadline(began), began);
    }
    // The second wait of the turn ends with the first: the budget is the turn's, not each
    // wait's.
    EXPECT_EQ(first, second);
    EXPECT_EQ(worker, far);
}

TEST(WatchdogDeathTest, LongTurnStopsTheProgramInFailMode) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ::setenv("VYRN_WATCHDOG", "fail", 1);
    EXPECT_DEATH(
        {
            // The window's first turn sets it up and is spared; the next one is not.
            { watchdog::Turn first; }
            watchdog::Turn turn;
            WorkScope scope("agent-models", "list");
            std::this_thread::sleep_for(watchdog::kLongTurn + 40ms);
        },
        "loop turn took .*agent-models list");
    EXPECT_DEATH(
        {
            { watchdog::Turn first; }
            // Another window on the same thread (a test opens one after another): its first
            // turn is spared too.
            watchdog::window_opens();
            {
                watchdog::Turn opening;
                std::this_thread::sleep_for(watchdog::kLongTurn + 40ms);
            }
            watchdog::Turn turn;
            WorkScope scope("network", "list");
            std::this_thread::sleep_for(watchdog::kLongTurn + 40ms);
        },
        "loop turn took .*network list");
    EXPECT_DEATH(
        {
            watchdog::set_strict_service_calls(true);
            watchdog::Turn turn;
            ServiceCall call("UPower", "GetAll");
        },
        "a service was called on the window's thread: UPower GetAll");
}

// The test suite makes service calls strict from the start (the program reads it once, so the
// death test's fresh run of this program is what sees it).
TEST(WatchdogDeathTest, StrictFromTheStartWhenAsked) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ::setenv("VYRN_WATCHDOG", "fail", 1);
    ::setenv("VYRN_WATCHDOG_STRICT", "1", 1);
    EXPECT_DEATH(
        {
            watchdog::Turn turn;
            WorkScope scope("network", "validate");
            ServiceCall call("system bus", "NetworkManager");
        },
        "a service was called on the window's thread: network validate › system bus "
        "NetworkManager");
}

}  // namespace
