// The loop's sleep: nothing due means no turn until something wakes it; deadlines, animations
// and an unsettled window bound the sleep; the whole-window harness turns only as the program
// does, so a value changed without a wake stays unseen there too.
#include "vyrn_ui/event_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>

#include "vyrn_ui/launch.h"
#include "vyrn_ui/testing/harness.h"
#include "vyrn_ui/wake.h"
#include "vyrn_ui/widget/containers.h"
#include "vyrn_ui/widget/display.h"

using namespace vyrn_ui;
using namespace std::chrono_literals;

namespace {

// Shows a number another thread sets; asks for a deadline or an endless stream of frames when
// told to.
class LoopProbe : public widget::Column {
  public:
    explicit LoopProbe(const std::atomic<int>* shown) : shown_(shown) {
        auto text = widget::Text::new_("0");
        text_ = text.get();
        push(std::move(text));
    }
    void sync(SyncContext& ctx) override {
        widget::Column::sync(ctx);
        std::string now = std::to_string(shown_->load());
        if (now != text_->text()) text_->set_text(now);
    }
    bool needs_idle_sync() const override { return restless; }
    std::optional<Deadline> next_wake_deadline() override { return deadline; }

    std::optional<Deadline> deadline;
    bool restless = false;

  private:
    const std::atomic<int>* shown_;
    widget::Text* text_ = nullptr;
};

struct LoopRig {
    std::atomic<int> value{0};
    LoopProbe* probe = nullptr;
    std::unique_ptr<FrameDriver> driver;
    std::unique_ptr<EventLoop> loop;

    LoopRig() {
        auto root = std::make_unique<LoopProbe>(&value);
        probe = root.get();
        driver = std::make_unique<FrameDriver>(std::move(root), Size{300, 200});
        loop = std::make_unique<EventLoop>(*driver, nullptr);
    }
    // Turns as the program does until the loop would sleep or wait for a deadline.
    int run_while_due() {
        int turns = 0;
        do {
            loop->turn();
            ++turns;
        } while (loop->wait_time() == 0ms && turns < 1000);
        return turns;
    }
};

}  // namespace

TEST(EventLoop, SleepsUntilWokenOnceTheWindowIsSettled) {
    LoopRig l;
    l.run_while_due();
    EXPECT_EQ(l.loop->wait_time(), std::nullopt) << "no cadence: nothing is due";
    // A turn now finds nothing to do: the sleep lost nothing.
    auto t = l.loop->turn();
    EXPECT_FALSE(t.stats.laid_out || t.stats.drawn);
}

TEST(EventLoop, DeadlinesAndAnimationsBoundTheSleep) {
    LoopRig l;
    l.run_while_due();
    l.probe->deadline = Deadline::after_ms(1500);
    auto wait = l.loop->wait_time();
    ASSERT_TRUE(wait.has_value());
    EXPECT_GT(*wait, 1400ms);
    EXPECT_LE(*wait, 1500ms) << "rounded up, never past the deadline";

    l.probe->deadline = Deadline::after_ms(-50);
    EXPECT_EQ(l.loop->wait_time(), 0ms) << "a deadline passed is due now";
    l.probe->deadline.reset();
    EXPECT_EQ(l.loop->wait_time(), std::nullopt);
}

TEST(EventLoop, AnUnsettledWindowTurnsAgainAtOnceButNeverSpins) {
    LoopRig l;
    l.run_while_due();
    // A tree that keeps wanting frames gets a bounded run of turns, then the loop sleeps.
    l.probe->restless = true;
    int turns = l.run_while_due();
    EXPECT_GT(turns, 1);
    EXPECT_LT(turns, 100);
    EXPECT_EQ(l.loop->wait_time(), std::nullopt);
    // Input starts a new run.
    Event move;
    move.kind = Event::Kind::PointerMove;
    move.position = {5, 5};
    l.loop->deliver(move);
    l.loop->turn();
    EXPECT_EQ(l.loop->wait_time(), 0ms);
}

TEST(EventLoop, WholeWindowHarnessShowsOnlyWhatWokeTheLoop) {
    wake_loop::reset_for_tests();
    std::atomic<int> value{0};
    LaunchDescriptor d;
    d.app_id = "test.loop";
    d.root_factory = [&] { return std::make_unique<LoopProbe>(&value); };
    vyrn_ui::testing::Window w(d, {300, 200});
    w.settle();
    auto shows = [&](const char* text) { return [&w, text] { return w.find(text).has_value(); }; };
    ASSERT_TRUE(w.run_until(shows("0"), 1s));

    // Changed after run_until's first turn, with no wake: the program would not turn again,
    // nor does the harness.
    bool changed = false;
    EXPECT_FALSE(w.run_until(
        [&] {
            if (!std::exchange(changed, true)) value.store(1);
            return shows("1")();
        },
        300ms))
        << "shown without a wake";

    // The same kind of change with a wake (from another thread, as a worker gives it) is shown.
    changed = false;
    EXPECT_TRUE(w.run_until([&] {
        if (!std::exchange(changed, true))
            std::thread([&] {
                value.store(2);
                WakeHandle::new_handle().wake();
            }).join();
        return shows("2")();
    }));
}
