#include "vyrn_rt/detached.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "vyrn_rt/log.h"

namespace {

using namespace std::chrono_literals;

TEST(Detached, IsCountedUntilItReturns) {
    std::atomic<bool> release{false};
    vyrn_rt::start_detached([&] {
        while (!release) std::this_thread::sleep_for(1ms);
    });
    EXPECT_GE(vyrn_rt::detached_running(), 1);
    EXPECT_FALSE(vyrn_rt::wait_for_detached(30ms));
    release = true;
    EXPECT_TRUE(vyrn_rt::wait_for_detached(5s));
    EXPECT_EQ(vyrn_rt::detached_running(), 0);

    // A body that throws still ends its count.
    vyrn_rt::start_detached([] { throw 1; });
    EXPECT_TRUE(vyrn_rt::wait_for_detached(5s));
}

// A thread still running when the program exits logs after main has returned; the exit waits
// for it instead of tearing the logger down under it.
TEST(DetachedDeathTest, ExitWaitsForARunningThreadThatLogs) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            vyrn_rt::start_detached([] {
                std::this_thread::sleep_for(200ms);
                for (int i = 0; i < 200; ++i) vyrn_rt::log::info("vyrn::test", "late", {{"i", i}});
                std::fprintf(stderr, "thread done\n");
            });
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "thread done");
}

}  // namespace
