#pragma once
// One turn of the event loop, shared by the window, the headless program and the whole-window
// test fixture, so that tests drive the tree exactly as the executable does:
//
//   input events (the confirmation card takes them while it waits for the person)
//   → outside requests (the action host)
//   → the controls' queued invocations (the control road) and the operations they started
//   → the frame: sync, layout when needed, draw of the damaged area.

#include <chrono>
#include <optional>

#include "vyrn_ui/control_road.h"
#include "vyrn_ui/driver.h"
#include "vyrn_ui/events.h"

namespace vyrn_ui {

class ActionHostBridge;

class EventLoop {
  public:
    // `host` may be null (no outside callers: screenshots, tests, a host that did not start).
    EventLoop(FrameDriver& driver, ActionHostBridge* host);

    FrameDriver& driver() { return driver_; }
    ControlRoad& road() { return road_; }
    ActionHostBridge* host() { return host_; }

    // Delivers one input event. Answers false when the confirmation card took it.
    bool deliver(const Event& event);

    struct Turn {
        FrameStats stats;
        // The confirmation card is drawn over this frame (the whole window changed).
        bool card = false;
    };
    // Runs outside requests, the controls' invocations and one frame. `force` redraws all.
    Turn turn(bool force = false);

    // How long the loop may sleep before the next turn: at most `idle`, less while an
    // operation runs, a card waits, an animation plays or a widget asked for a deadline.
    std::chrono::milliseconds wait_time(std::chrono::milliseconds idle);

  private:
    SyncContext context();

    FrameDriver& driver_;
    ActionHostBridge* host_;
    ControlRoad road_;
};

}  // namespace vyrn_ui
