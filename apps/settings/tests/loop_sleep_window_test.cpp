// The window asleep: after a section is opened the loop runs the turns it says are due and then
// sleeps until something wakes it. What it shows at that moment must be final for what it was
// told; a turn taken then without a wake (as a fixed cadence would take one) finds nothing to
// draw. A part that changes only in such a turn would stay unchanged in the program.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "settings/entry.h"
#include "settings/sections.h"
#include "vyrn_rt/detached.h"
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
// takes it. The workers are let end first, so no answer lands in the turn taken without a wake:
// a turn that then draws shows a change that woke nobody (a press the pane read a sync late).
void expect_final(vyrn_ui::testing::Window& w) {
    for (int round = 0; round < 50; ++round) {
        ASSERT_TRUE(vyrn_rt::wait_for_detached(10s)) << "a worker did not end";
        if (vyrn_ui::wake_loop::take_pending_wakes() > 0 || w.loop().wait_time() == 0ms) {
            run_due_turns(w);
            continue;
        }
        auto t = w.turn();
        EXPECT_FALSE(t.stats.drawn || t.stats.laid_out)
            << "a turn without a wake drew the window: a change did not wake the loop";
        return;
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

namespace {

// Presses every control of the role in every section, one after another, and checks after each
// press (and after `then`, when given) that the window the loop then sleeps on shows it as it
// now stands. The sidebar's rows are left alone: they open the sections. Returns how many were
// pressed.
int press_every(vyrn_ui::testing::Window& w, vyrn_ui::AccessibilityRole role,
                const std::function<void(vyrn_ui::testing::Window&)>& then = {}) {
    std::set<std::string> titles;
    for (Section s : Section::SIDEBAR_ORDER) titles.insert(std::string(s.title()));
    int pressed = 0;
    for (Section s : Section::SIDEBAR_ORDER) {
        SCOPED_TRACE(std::string(s.id()));
        EXPECT_TRUE(press(w, s.title()));
        run_due_turns(w);
        expect_final(w);
        std::vector<std::string> names;
        for (const auto& e : w.accessibility())
            if (e.node.role == role && e.rect.height() > 0 && !titles.contains(e.node.label))
                names.push_back(e.node.label);
        for (const auto& name : names) {
            SCOPED_TRACE(name);
            // A control a press before took away (its row went) is not there to press.
            if (!press(w, name, role)) continue;
            ++pressed;
            run_due_turns(w);
            expect_final(w);
            if (then) then(w);
        }
    }
    return pressed;
}

}  // namespace

// A switch pressed in any section: the change is applied, and a pane whose look follows it
// (Notifications' badge) is built again.
TEST_F(LoopSleep, EverySwitchIsFinalWhenTheLoopSleeps) {
    auto w = std::make_unique<vyrn_ui::testing::Window>(settings::launch_descriptor(),
                                                        vyrn_ui::Size{1280, 1600});
    w->settle();
    EXPECT_GT(press_every(*w, vyrn_ui::AccessibilityRole::Toggle), 20);
}

// A button pressed in any section: what it started (a connection, a form, a confirmation) is
// shown. A pane that read a press a sync late would show it only at the next input.
TEST_F(LoopSleep, EveryButtonIsFinalWhenTheLoopSleeps) {
    auto w = std::make_unique<vyrn_ui::testing::Window>(settings::launch_descriptor(),
                                                        vyrn_ui::Size{1280, 1600});
    w->settle();
    EXPECT_GT(press_every(*w, vyrn_ui::AccessibilityRole::Button), 50);
}

// A slider pressed (its value jumps to the press) and a list opened and its first entry chosen,
// in any section. A new scale builds the whole window again within the frame.
TEST_F(LoopSleep, EverySliderAndChoiceIsFinalWhenTheLoopSleeps) {
    using vyrn_ui::AccessibilityRole;
    auto w = std::make_unique<vyrn_ui::testing::Window>(settings::launch_descriptor(),
                                                        vyrn_ui::Size{1280, 1600});
    w->settle();
    EXPECT_GT(press_every(*w, AccessibilityRole::Slider), 5);
    int chosen = 0;
    press_every(*w, AccessibilityRole::ComboBox, [&](vyrn_ui::testing::Window& w) {
        for (const auto& e : w.accessibility()) {
            if (e.node.role != AccessibilityRole::ListItem || e.rect.height() <= 0) continue;
            SCOPED_TRACE(e.node.label);
            ASSERT_TRUE(press(w, e.node.label, AccessibilityRole::ListItem));
            ++chosen;
            run_due_turns(w);
            expect_final(w);
            return;
        }
    });
    EXPECT_GT(chosen, 20);
}

// Network's buttons hand their press to the pane through its own document: each press is taken
// in the turns it causes, so the window the loop sleeps on already shows what it started.
TEST_F(LoopSleep, NetworkButtonsAreTakenInTheTurnsTheyCause) {
    auto w = std::make_unique<vyrn_ui::testing::Window>(settings::launch_descriptor(),
                                                        vyrn_ui::Size{1280, 1600});
    w->settle();
    ASSERT_TRUE(press(*w, "Network"));
    run_due_turns(*w);
    expect_final(*w);
    struct Case {
        const char* press;
        const char* then_shown;
    };
    const Case cases[] = {
        // A secured network with no password from the person's devices asks for one.
        {"Connect to Harbor Home 5G", "Password for Harbor Home 5G"},
        {"Cancel joining Harbor Home 5G", "Connect to Harbor Home 5G"},
        {"Connect to Cafe Corner", "Connected to Cafe Corner"},
        {"Set up enterprise", "Save and connect"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.press);
        ASSERT_TRUE(press(*w, c.press));
        run_due_turns(*w);
        expect_final(*w);
        EXPECT_TRUE(w->find(c.then_shown)) << "not shown: " << c.then_shown;
    }
}
