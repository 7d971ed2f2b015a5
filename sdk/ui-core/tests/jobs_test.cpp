/*
 * Checks that a JobSlot hands out the result of its newest job and drops those of older ones.
 * Starting a job, by spawn_on or begin, gives it the next generation; completing its ticket
 * delivers a value, which poll takes out if that generation is still current. The tests also cover
 * a stopped wake loop, a runtime that is shutting down, a ticket that outlives its slot and a
 * used-up counter.
 */
#include "vyrn_ui/jobs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <latch>
#include <thread>

namespace vyrn_ui {
namespace {

using namespace std::chrono_literals;

// The wake loop's accepting flag is shared by the whole process, so it is reset on both sides of a
// test; otherwise one that stops the loop could make the next one's spawns fail.
class JobSlotTest : public ::testing::Test {
  protected:
    void SetUp() override { wake_loop::reset_for_tests(); }
    void TearDown() override { wake_loop::reset_for_tests(); }

    // Polls until a value arrives or a second has passed.
    template <class T>
    static std::optional<T> poll_until(JobSlot<T>& slot) {
        for (int i = 0; i < 200; ++i) {
            if (auto v = slot.poll()) return v;
            std::this_thread::sleep_for(5ms);
        }
        // Running out of tries gives an empty value, so a lost result fails the comparison instead
        // of hanging the test.
        return std::nullopt;
    }
};

TEST_F(JobSlotTest, SecondSpawnSupersedesTheFirst) {
    vyrn_rt::Runtime rt;
    JobSlot<int> slot;
    std::latch first_started(1);
    std::latch release_first(1);
    std::atomic<bool> first_saw_abort{false};
    ASSERT_TRUE(slot.spawn_on(rt, [&](const vyrn_rt::CancelToken& token) {
        first_started.count_down();
        release_first.wait();
        first_saw_abort = token.is_cancelled();
        return 1;
    }));
    // The first job must be inside its closure before it is superseded, or it might be cancelled
    // without ever recording what its token says.
    first_started.wait();
    // The first job still blocks a thread here, so the runtime has to run two jobs at once for the
    // 2 to arrive.
    ASSERT_TRUE(slot.spawn_on(rt, [] { return 2; }));
    EXPECT_EQ(slot.current_generation(), 2u);
    EXPECT_EQ(poll_until(slot), 2);
    EXPECT_FALSE(slot.is_running());

    // The first job finishes late: aborted, and its result never shows up.
    release_first.count_down();
    std::this_thread::sleep_for(30ms);
    EXPECT_TRUE(first_saw_abort);
    EXPECT_EQ(slot.poll(), std::nullopt);
}

TEST_F(JobSlotTest, StaleGenerationsAreDropped) {
    JobSlot<int> slot;
    auto t1 = slot.begin();
    auto t2 = slot.begin();
    ASSERT_TRUE(t1 && t2);
    EXPECT_EQ(t1->generation(), 1u);
    EXPECT_EQ(t2->generation(), 2u);
    EXPECT_FALSE(std::move(*t1).complete(10));
    EXPECT_TRUE(std::move(*t2).complete(20));
    // A delivered value still counts as running until poll takes it.
    EXPECT_TRUE(slot.is_running());
    EXPECT_EQ(slot.poll(), 20);
    EXPECT_FALSE(slot.is_running());
    EXPECT_EQ(slot.poll(), std::nullopt);

    // Delivered while current, superseded before poll: poll drops it.
    auto t3 = slot.begin();
    ASSERT_TRUE(std::move(*t3).complete(30));
    auto t4 = slot.begin();
    EXPECT_EQ(slot.poll(), std::nullopt);
    EXPECT_TRUE(slot.is_running());
    ASSERT_TRUE(std::move(*t4).complete(40));
    EXPECT_EQ(slot.poll(), 40);
}

TEST_F(JobSlotTest, StoppedLoopDrainsAndDeliversNothing) {
    JobSlot<int> slot;
    auto t = slot.begin();
    ASSERT_TRUE(std::move(*t).complete(5));
    wake_loop::set_accepting_for_tests(false);
    EXPECT_FALSE(slot.is_running());
    EXPECT_EQ(slot.poll(), std::nullopt);
    // Generation 1 was handed out above, yet a stopped loop reports no generation.
    EXPECT_EQ(slot.current_generation(), std::nullopt);
    // Nothing starts while the loop is stopped, and the job is never run.
    std::atomic<bool> ran{false};
    vyrn_rt::Runtime rt;
    EXPECT_FALSE(slot.spawn_on(rt, [&] {
        ran = true;
        return 0;
    }));
    EXPECT_FALSE(slot.begin().has_value());
    wake_loop::set_accepting_for_tests(true);
    EXPECT_EQ(slot.poll(), std::nullopt);  // the channel was emptied
    EXPECT_FALSE(ran);
}

TEST_F(JobSlotTest, RuntimeThatRefusesLeavesNoJobOutstanding) {
    vyrn_rt::Runtime rt;
    rt.begin_shutdown();
    JobSlot<int> slot;
    EXPECT_FALSE(slot.spawn_on(rt, [] { return 1; }));
    EXPECT_FALSE(slot.is_running());
    EXPECT_EQ(slot.poll(), std::nullopt);
}

TEST_F(JobSlotTest, TicketOutlivingTheSlotAndExhaustedCounter) {
    std::optional<JobTicket<int>> orphan;
    {
        JobSlot<int> slot;
        orphan = slot.begin();
    }
    EXPECT_FALSE(std::move(*orphan).complete(1));

    JobSlot<int> slot;
    // One generation is left: begin hands it out, and the next begin is refused rather than
    // wrapping round to numbers that old tickets may carry.
    slot.set_generations_for_tests(detail::kLastGeneration - 1);
    auto last = slot.begin();
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->generation(), detail::kLastGeneration);
    EXPECT_FALSE(slot.begin().has_value());
    EXPECT_EQ(slot.current_generation(), detail::kLastGeneration);
}

TEST_F(JobSlotTest, BlockingClosureOnTheAppRuntime) {
    auto h =
        spawn_blocking_on_app_runtime(vyrn_rt::app::app(), [] { return std::string("probe"); });
    EXPECT_EQ(h.join(), "probe");
    auto failed = spawn_blocking_on_app_runtime(vyrn_rt::app::app(),
                                                []() -> int { throw std::runtime_error("x"); });
    // An exception thrown in the closure comes back through join as an error value.
    auto r = failed.join();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, vyrn_rt::JoinError::Kind::Panicked);
}

}  // namespace
}  // namespace vyrn_ui
