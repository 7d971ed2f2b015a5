#include "vyrn_ui/event_loop.h"

#include <algorithm>

#include "vyrn_ui/action_host_bridge.h"
#include "vyrn_ui/frame.h"

namespace vyrn_ui {

EventLoop::EventLoop(FrameDriver& driver, ActionHostBridge* host)
    : driver_(driver), host_(host), road_(driver.app(), driver.document()) {}

SyncContext EventLoop::context() {
    SyncContext ctx;
    ctx.document = driver_.document();
    ctx.text = &driver_.text();
    ctx.theme = &driver_.theme();
    ctx.app = driver_.app();
    return ctx;
}

bool EventLoop::deliver(const Event& event) {
    input_since_frame_ = true;
    if (host_) host_->note_input();
    if (host_ && host_->handle_event(event, driver_.theme().ui_scale())) return false;
    driver_.dispatch(event);
    return true;
}

EventLoop::Turn EventLoop::turn(bool force) {
    Turn t;
    const uint64_t run_before = host_ ? host_->requests_run() : 0;
    bool card_changed = host_ && host_->pump(driver_);
    SyncContext ctx = context();
    road_.drain(driver_.root(), ctx);
    road_.poll(driver_.root(), ctx);
    t.card = host_ && host_->confirmation_open();
    const auto now = std::chrono::steady_clock::now();
    const bool served = host_ && host_->requests_run() != run_before;
    if (served && !force && !card_changed && !t.card && !input_since_frame_ && last_frame_ &&
        now - *last_frame_ < request_frame_interval_) {
        frame_owed_ = true;
        return t;
    }
    frame_owed_ = false;
    input_since_frame_ = false;
    last_frame_ = now;
    t.stats = driver_.frame(force || card_changed || t.card);
    if (t.card && host_->draw_over(driver_)) t.stats.damage = {0, 0, 1e9, 1e9};
    return t;
}

std::chrono::milliseconds EventLoop::wait_time(std::chrono::milliseconds idle) {
    using std::chrono::milliseconds;
    milliseconds wait = idle;
    if (auto h = host_ ? host_->wait_hint() : std::nullopt) wait = std::min(wait, *h);
    if (auto h = road_.wait_hint()) wait = std::min(wait, *h);
    if (auto d = driver_.next_deadline()) {
        wait = std::min(wait, milliseconds(std::max<int64_t>(0, d->millis_from_now())));
    }
    if (driver_.root().needs_animation_frame()) wait = std::min(wait, milliseconds(16));
    if (frame_owed_ && last_frame_) {
        auto due = *last_frame_ + request_frame_interval_ - std::chrono::steady_clock::now();
        wait = std::min(wait, std::max(milliseconds(0), std::chrono::ceil<milliseconds>(due)));
    }
    return wait;
}

}  // namespace vyrn_ui
