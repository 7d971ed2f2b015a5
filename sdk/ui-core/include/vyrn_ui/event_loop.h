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

    // A turn that ran outside requests and nothing else that shows leaves its frame to a later
    // turn when the last frame is younger than `interval`: a program that sends requests back
    // to back gets each answer without waiting for a frame drawn in between, and the window
    // still shows the changes within one interval. Zero (the default) draws in every turn.
    // While more requests already wait for the next turn, the frame is left for up to
    // `kBusyFrameInterval`, so a crowd's rounds follow each other without a frame between.
    void set_request_frame_interval(std::chrono::milliseconds interval) {
        request_frame_interval_ = interval;
    }

    struct Turn {
        FrameStats stats;
        // The confirmation card is drawn over this frame (the whole window changed).
        bool card = false;
    };
    // Runs outside requests, the controls' invocations and one frame (unless left to a later
    // turn, see set_request_frame_interval). `force` draws now and redraws all.
    Turn turn(bool force = false);

    // How long the loop may sleep before the next turn; nothing when it may sleep until it is
    // woken (input, a wake from another thread, a request from another program). Less while an
    // operation runs, a card waits, an animation plays, a widget asked for a deadline, a frame
    // was left for later, or the last turn left the window unsettled (a change made while the
    // tree was synced or drawn that another part shows in the next frame): a few turns follow
    // at once, then the loop sleeps, so a tree that never settles cannot spin.
    std::optional<std::chrono::milliseconds> wait_time();

  private:
  public:
    static constexpr std::chrono::milliseconds kBusyFrameInterval{100};

  private:
    // How many unsettled turns in a row follow at once before the loop waits to be woken.
    static constexpr int kSettlingTurns = 30;

    SyncContext context();

    FrameDriver& driver_;
    ActionHostBridge* host_;
    ControlRoad road_;
    std::chrono::milliseconds request_frame_interval_{0};
    std::optional<std::chrono::steady_clock::time_point> last_frame_;
    // Input came since the last frame: the next one is drawn at once.
    bool input_since_frame_ = false;
    // A turn left its frame for later.
    bool frame_owed_ = false;
    // Turns in a row after which the window still wanted a frame.
    int unsettled_turns_ = 0;
};

}  // namespace vyrn_ui
