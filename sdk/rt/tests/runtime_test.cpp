/*
 * Runs closures on the task runtime and reads each outcome through join, which gives either the
 * closure's value or a JoinError saying why there is none. Latches and bounded polling order the
 * steps that depend on other threads. Refused threads are simulated per Runtime, so one instance
 * can fail while another works.
 */
#include "vyrn_rt/runtime.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <latch>
#include <stdexcept>
#include <thread>

namespace vyrn_rt {
namespace {

using namespace std::chrono_literals;

TEST(Runtime, RunsTasksAndBlockingClosures) {
    Runtime rt;
    auto a = rt.spawn([] { return 41 + 1; });
    auto b = rt.spawn_blocking([] {
        std::this_thread::sleep_for(5ms);
        return std::string("done");
    });
    auto c = rt.spawn([] {});
    EXPECT_EQ(a.join(), 42);
    EXPECT_EQ(b.join(), "done");
    EXPECT_TRUE(c.join().has_value());
}

TEST(Runtime, AbortDropsTheResult) {
    Runtime rt;
    std::latch started(1);
    std::latch release(1);
    auto h = rt.spawn([&](const CancelToken& token) {
        started.count_down();
        release.wait();
        return token.is_cancelled() ? -1 : 7;
    });
    // Waiting here makes the abort hit a body that is already running. The body is released only
    // after the abort, so it does return a value, and join must report cancellation in its place.
    started.wait();
    h.abort_handle().abort();
    release.count_down();
    auto r = h.join();
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is_cancelled());
    EXPECT_EQ(r.error().display_string(), "task was cancelled");
}

TEST(Runtime, ReportsFailures) {
    Runtime rt;
    auto thrown = rt.spawn([]() -> int { throw std::runtime_error("disk gone"); });
    auto r = thrown.join();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display_string(), "task panicked: disk gone");

    // With a worker alive, a refused thread only means the work waits for that worker.
    rt.set_spawn_failure_for_tests(EAGAIN);
    EXPECT_EQ(rt.spawn_blocking([] { return 1; }).join(), 1);
    rt.set_spawn_failure_for_tests(0);

    // With none, the work cannot run at all and the join handle says why.
    Runtime empty;
    // A new Runtime has no worker yet, unlike rt, which has already run the throwing task.
    empty.set_spawn_failure_for_tests(EAGAIN);
    auto refused = empty.spawn_blocking([] { return 1; }).join();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().display_string(),
              "OS can't spawn worker thread: " +
                  std::error_code(EAGAIN, std::system_category()).message());

    // Spawning after shutdown still yields a handle; the refusal arrives through join.
    rt.begin_shutdown();
    auto late = rt.spawn([] { return 1; }).join();
    ASSERT_FALSE(late.has_value());
    EXPECT_EQ(late.error().kind, JoinError::Kind::Shutdown);
}

TEST(Runtime, IdleWorkersEnd) {
    Runtime rt;
    rt.set_idle_timeout(20ms);
    std::vector<JoinHandle<int>> hs;
    for (int i = 0; i < 8; ++i) hs.push_back(rt.spawn([i] { return i; }));
    for (int i = 0; i < 8; ++i) EXPECT_EQ(hs[i].join(), i);
    // Polls up to 100 times 10 ms, about one second, and stops early once the count is zero.
    for (int i = 0; i < 100 && rt.thread_count() > 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(rt.thread_count(), 0u);
    // No worker is left at this point, so this task needs a new one.
    EXPECT_EQ(rt.spawn([] { return 5; }).join(), 5);
}

TEST(Runtime, AppRuntimeIsShared) {
    EXPECT_EQ(&app::app(), &app::app());
    EXPECT_EQ(app::app().spawn([] { return 3; }).join(), 3);
}

}  // namespace
}  // namespace vyrn_rt
