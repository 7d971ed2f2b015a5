/*
 * Runs a window's work in turns and tells the caller how long it may sleep between them. Input
 * goes to the action host first, and to the frame driver if the host does not take it. A turn
 * pumps the host, drains and polls the control road, then draws a frame or leaves it owed. What it
 * leaves behind feeds the next wait.
 */
#include "vyrn_ui/event_loop.h"

#include <algorithm>

#include "vyrn_rt/watchdog.h"
#include "vyrn_ui/action_host_bridge.h"
#include "vyrn_ui/frame.h"

namespace vyrn_ui {

EventLoop::EventLoop(FrameDriver& driver, ActionHostBridge* host)
    : driver_(driver), host_(host), road_(driver.app(), driver.document()) {
    vyrn_rt::watchdog::window_opens();
}

SyncContext EventLoop::context() {
    SyncContext ctx;
    ctx.document = driver_.document();
    ctx.text = &driver_.text();
    ctx.theme = &driver_.theme();
    ctx.app = driver_.app();
    return ctx;
}

bool EventLoop::deliver(const Event& event) {
    // Input is handled between turns; it is timed as a turn of its own.
    vyrn_rt::watchdog::Turn watched;
    vyrn_rt::WorkScope scope("input", "");
    input_since_frame_ = true;
    if (host_) host_->note_input();
    unsettled_turns_ = 0;
    // An event the host takes goes no further, but the input flag is already set, so the next turn
    // is not held back.
    if (host_ && host_->handle_event(event, driver_.theme().ui_scale())) return false;
    driver_.dispatch(event);
    return true;
}

EventLoop::Turn EventLoop::turn(bool force) {
    vyrn_rt::watchdog::Turn watched;
    Turn t;
    const uint64_t run_before = host_ ? host_->requests_run() : 0;
    bool card_changed = false;
    if (host_) {
        vyrn_rt::WorkScope scope("action host", "");
        card_changed = host_->pump(driver_);
    }
    SyncContext ctx = context();
    {
        vyrn_rt::WorkScope scope("control road", "");
        road_.drain(driver_.root(), ctx);
        road_.poll(driver_.root(), ctx);
    }
    t.card = host_ && host_->confirmation_open();
    const auto now = std::chrono::steady_clock::now();
    const bool served = host_ && host_->requests_run() != run_before;
    // While a crowd's requests keep coming, the next round is not held up by a frame either,
    // within a longer bound.
    const auto leave_for =
        served && request_frame_interval_.count() > 0 && host_->host().queued() > 0
            ? std::max(request_frame_interval_, kBusyFrameInterval)
            : request_frame_interval_;
    // Only a turn that ran host requests may leave its frame owed, and only while the last frame
    // is recent. The first turn has no last frame and draws.
    if (served && !force && !card_changed && !t.card && !input_since_frame_ && last_frame_ &&
        now - *last_frame_ < leave_for) {
        frame_owed_ = true;
        return t;
    }
    frame_owed_ = false;
    input_since_frame_ = false;
    last_frame_ = now;
    {
        vyrn_rt::WorkScope scope("frame", "");
        t.stats = driver_.frame(force || card_changed || t.card);
    }
    if (t.card && host_->draw_over(driver_)) t.stats.damage = {0, 0, 1e9, 1e9};
    // The count stops at kSettlingTurns, where wait_time no longer asks for an immediate turn, so
    // a driver that keeps wanting frames does not spin the loop.
    if (!driver_.wants_frame())
        unsettled_turns_ = 0;
    else if (unsettled_turns_ < kSettlingTurns)
        ++unsettled_turns_;
    return t;
}

std::optional<std::chrono::milliseconds> EventLoop::wait_time() {
    using std::chrono::milliseconds;
    std::optional<milliseconds> wait;
    // Keeps the shortest wait offered: 40 ms, then 16 ms, gives 16. A time already past counts as
    // 0; with no offer the result stays empty.
    auto at_most = [&](milliseconds m) {
        m = std::max(m, milliseconds(0));
        wait = wait ? std::min(*wait, m) : m;
    };
    if (auto h = host_ ? host_->wait_hint() : std::nullopt) at_most(*h);
    if (auto h = road_.wait_hint()) at_most(*h);
    if (auto d = driver_.next_deadline()) at_most(milliseconds(d->millis_from_now()));
    if (driver_.root().needs_animation_frame()) {
        at_most(milliseconds(16));
    } else if (unsettled_turns_ > 0 && unsettled_turns_ < kSettlingTurns) {
        at_most(milliseconds(0));
    }
    // Rounded up: 2.3 ms left gives 3, so the sleep does not end short of the interval.
    if (frame_owed_ && last_frame_) {
        auto due = *last_frame_ + request_frame_interval_ - std::chrono::steady_clock::now();
        at_most(std::chrono::ceil<milliseconds>(due));
    }
    return wait;
}

}  // namespace vyrn_ui
