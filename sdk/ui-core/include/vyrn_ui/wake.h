#pragma once
// Waking the UI event loop from any thread.
//
// A WakeHandle is bound to the loop that runs in this process (there is one). While the loop
// accepts publications, `authorize_publication` answers true and asks for one coalesced wake,
// so that a value published from a worker is seen by `sync` on the next pass; after the loop
// ended it answers false and publishers drop their values. Before any loop ran (unit tests,
// widgets built ahead of the window) the loop counts as accepting.

#include <atomic>
#include <cstdint>
#include <functional>

namespace vyrn_ui {

class WakeHandle {
  public:
    static WakeHandle new_handle() { return WakeHandle(); }

    bool authorize_publication() const;
    bool is_active() const;
    void wake() const;
};

namespace wake_loop {
// Called by the event loop: `waker` pushes a wake event into the loop; safe from any thread.
void attach(std::function<void()> waker);
// The loop ended: publications are refused from now on.
void detach();
// Back to the state before any loop (tests).
void reset_for_tests();
// Set the accepting state directly (tests of refused publication).
void set_accepting_for_tests(bool accepting);
// Number of wake requests since the last take (the loop coalesces them).
uint64_t take_pending_wakes();
// Wakes the loop for a request from another program: unlike `WakeHandle::wake`, it is not
// news of a changed value.
void wake_for_request();
// Counts the wakes and publications that may carry a changed value (all but
// `wake_for_request`), so a reader can tell whether anything may have changed since it looked.
uint64_t news();
}  // namespace wake_loop

}  // namespace vyrn_ui
