// The window asleep: after a section is opened the loop runs the turns it says are due and then
// sleeps until something wakes it. What it shows at that moment must be final for what it was
// told; a turn taken then without a wake (as a fixed cadence would take one) finds nothing to
// draw. A part that changes only in such a turn would stay unchanged in the program.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "settings/entry.h"
#include "settings/sections.h"
#include "vyrn_ui/wake.h"
#include "window_test_env.h"

namespace {

using settings::Section;
using namespace std::chrono_literals;

class LoopSleep : public window_test::WindowEnv {};

// A press and release on the node, delivered without a turn: the loop runs next.
bool press(vyrn_ui::testing::Window& w, std::string_view name,
           std::optional<vyrn_ui::AccessibilityRole> role = std::nullopt) {
    auto node = w.find(name, role);
    if (!node) return false;
    vyrn_ui::Event e;
    e.position = vyrn_ui::testing::Window::centre_of(*node);
    e.button = 1;
    e.clicks = 1;
    for (auto kind : {vyrn_ui::Event::Kind::PointerMove, vyrn_ui::Event::Kind::PointerDown,
                      vyrn_ui::Event::Kind::PointerUp}) {
        e.kind = kind;
        w.loop().deliver(e);
    }
    return true;
}

// Turns while the loop says a turn is due now, as the program does.
void run_due_turns(vyrn_ui::testing::Window& w) {
    for (int i = 0; i < 200; ++i) {
        vyrn_ui::wake_loop::take_pending_wakes();
        w.turn();
        if (w.loop().wait_time() != 0ms) return;
    }
    ADD_FAILURE() << "the loop never went to sleep";
}

// After the turns due, what the window shows is final: a turn taken without a wake draws
// nothing. Workers may still answer; each answer wakes the loop and is taken as the program
// takes it. A turn that draws although no wake came is the fault, unless the wake for it
// arrives right after (the worker published just before it woke the loop).
void expect_final(vyrn_ui::testing::Window& w) {
    for (int round = 0; round < 50; ++round) {
        if (vyrn_ui::wake_loop::take_pending_wakes() > 0) {
            run_due_turns(w);
            continue;
        }
        auto t = w.turn();
        if (!t.stats.drawn && !t.stats.laid_out) return;
        bool woke = false;
        for (int i = 0; i < 200 && !woke; ++i) {
            woke = vyrn_ui::wake_loop::take_pending_wakes() > 0;
            if (!woke) std::this_thread::sleep_for(10ms);
        }
        ASSERT_TRUE(woke) << "a turn without a wake drew the window: a change did not wake the "
                             "loop";
        run_due_turns(w);
    }
    ADD_FAILURE() << "the window kept changing";
}

}  // namespace

TEST_F(LoopSleep, EverySectionIsFinalWhenTheLoopSleeps) {
    // Tall enough for every row of the sidebar.
    auto w = std::make_unique<vyrn_ui::testing::Window>(settings::launch_descriptor(),
                                                        vyrn_ui::Size{1280, 1600});
    w->settle();
    for (Section s : Section::SIDEBAR_ORDER) {
        SCOPED_TRACE(std::string(s.id()));
        ASSERT_TRUE(press(*w, s.title()));
        run_due_turns(*w);
        expect_final(*w);
    }
}

// A switch pressed in any section: the change is applied, and a pane whose look follows it
// (Notifications' badge) is built again. The window the loop sleeps on shows every switch as it
// now stands.
TEST_F(LoopSleep, EverySwitchIsFinalWhenTheLoopSleeps) {
    auto w = std::make_unique<vyrn_ui::testing::Window>(settings::launch_descriptor(),
                                                        vyrn_ui::Size{1280, 1600});
    w->settle();
    int pressed = 0;
    for (Section s : Section::SIDEBAR_ORDER) {
        SCOPED_TRACE(std::string(s.id()));
        ASSERT_TRUE(press(*w, s.title()));
        run_due_turns(*w);
        expect_final(*w);
        std::vector<std::string> switches;
        for (const auto& e : w->accessibility())
            if (e.node.role == vyrn_ui::AccessibilityRole::Toggle && e.rect.height() > 0)
                switches.push_back(e.node.label);
        for (const auto& name : switches) {
            SCOPED_TRACE(name);
            // A switch a press before took away (its row went) is not there to press.
            if (!press(*w, name, vyrn_ui::AccessibilityRole::Toggle)) continue;
            ++pressed;
            run_due_turns(*w);
            expect_final(*w);
        }
    }
    EXPECT_GT(pressed, 20);
}
