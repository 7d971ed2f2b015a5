/*
 * Exercises a cell whose publications carry a running version number and wake a loop shared by the
 * whole process. A publication yields the new version, or a result that tests false when it is
 * refused, and then neither the stored value nor the version moves. The fixture resets the loop
 * before and after each test, because the accepting switch, the attached callback and the pending
 * wakes would otherwise carry over into the next one.
 */
#include "vyrn_ui/local_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>

#include "vyrn_ui/wake.h"

using namespace vyrn_ui;

namespace {

// A moved-from object holds -1 and its destructor skips the count, so Counted(2) adds one to
// destroyed however many moves it goes through.
struct Counted {
    static inline int destroyed = 0;
    int value = 0;
    Counted(int v = 0) : value(v) {}
    Counted(const Counted&) = default;
    Counted(Counted&& o) noexcept : value(o.value) { o.value = -1; }
    Counted& operator=(const Counted&) = default;
    Counted& operator=(Counted&& o) noexcept {
        value = o.value;
        o.value = -1;
        return *this;
    }
    ~Counted() {
        if (value != -1) ++destroyed;
    }
};

class LocalStateTest : public ::testing::Test {
  protected:
    void SetUp() override { wake_loop::reset_for_tests(); }
    void TearDown() override { wake_loop::reset_for_tests(); }
};

}  // namespace

TEST_F(LocalStateTest, VersionsCountStoredPublications) {
    LocalState<std::string> cell("start");
    EXPECT_EQ(cell.get(), "start");
    EXPECT_EQ(cell.version_for_tests(), 0u);
    EXPECT_EQ(cell.publish("a"), 1u);
    EXPECT_EQ(cell.publish("a"), 2u);  // the same value twice counts twice
    EXPECT_EQ(cell.get(), "a");
    LocalState<std::string> other = cell;  // handles share the cell
    other.publish("b");
    EXPECT_EQ(cell.get(), "b");
    EXPECT_TRUE(cell.same_cell(other));
}

TEST_F(LocalStateTest, RefusedPublicationDropsTheValueAndKeepsTheOld) {
    LocalState<Counted> cell(Counted(1));
    wake_loop::set_accepting_for_tests(false);
    // Zeroed only after the cell is built, so the temporaries of its construction do not count.
    Counted::destroyed = 0;
    EXPECT_FALSE(cell.publish(Counted(2)));
    EXPECT_EQ(Counted::destroyed, 1);  // the refused value was dropped once
    EXPECT_EQ(cell.get().value, 1);
    EXPECT_EQ(cell.version_for_tests(), 0u);
}

TEST_F(LocalStateTest, NothingIsStoredAtTheLargestVersion) {
    LocalState<int> cell(7);
    cell.set_version_for_tests(std::numeric_limits<uint64_t>::max());
    EXPECT_FALSE(cell.publish(8));
    EXPECT_EQ(cell.get(), 7);
    cell.set_version_for_tests(std::numeric_limits<uint64_t>::max() - 1);
    EXPECT_EQ(cell.publish(9), std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(cell.get(), 9);
}

TEST_F(LocalStateTest, PublishingFromAWorkerWakesTheLoop) {
    std::atomic<int> wakes{0};
    wake_loop::attach([&] { wakes.fetch_add(1); });
    LocalState<int> cell(0);
    std::thread worker([&] { cell.publish(42); });
    worker.join();
    EXPECT_EQ(cell.get(), 42);
    EXPECT_EQ(wakes.load(), 1);
    // Further publications before the loop drains coalesce into that one wake.
    cell.publish(43);
    EXPECT_EQ(wakes.load(), 1);
    // The publications of 42 and 43 both wait behind one callback. Taking them re-arms the wake,
    // which is why 44 calls the callback again.
    EXPECT_GE(wake_loop::take_pending_wakes(), 2u);
    cell.publish(44);
    EXPECT_EQ(wakes.load(), 2);
    wake_loop::detach();
    EXPECT_FALSE(cell.publish(45));  // the loop ended: refused
    EXPECT_EQ(cell.get(), 44);
}

TEST_F(LocalStateTest, AWakeAskedForBeforeTheLoopIsThereReachesItAndLaterWakesToo) {
    // A worker started at program start finishes before the window's loop attaches.
    WakeHandle::new_handle().wake();
    std::atomic<int> wakes{0};
    wake_loop::attach([&] { wakes.fetch_add(1); });
    // Nothing happens between attach and this check, so attach itself has to deliver the earlier
    // wake.
    EXPECT_EQ(wakes.load(), 1);
    EXPECT_EQ(wake_loop::take_pending_wakes(), 1u);
    WakeHandle::new_handle().wake();
    EXPECT_EQ(wakes.load(), 2);
}

TEST_F(LocalStateTest, ConcurrentPublishersAreAllCounted) {
    LocalState<int> cell(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 1000; ++i) cell.publish(t * 1000 + i);
        });
    }
    for (auto& th : threads) th.join();
    // 4 threads times 1000 publications. Which value ends up stored depends on scheduling, so only
    // the version is checked.
    EXPECT_EQ(cell.version_for_tests(), 4000u);
}
