#pragma once
// A short-lived thread nobody joins: a platform call the UI must never wait for. A call that
// hangs costs a sleeping thread, never the window. At process exit the program waits a bounded
// while for such threads to finish, because one still running would log into, or wake, objects
// the exit has already destroyed.

#include <chrono>
#include <functional>

namespace vyrn_rt {

// Runs `body` on its own detached thread; throws std::system_error when no thread can be had.
void start_detached(std::function<void()> body);

// Runs `body` on a new thread of its own that nobody waits for at exit (a long-lived worker).
// On the window's thread the thread is made by a launcher thread (making one takes a lock of
// the C library that other threads hold while they load libraries or end) and `body` starts
// a moment later; elsewhere it is made now and std::system_error tells that none can be had.
void start_thread(std::function<void()> body);

// Makes the launcher's thread now (the window's first turn, which may wait), so that no later
// turn waits to make it.
void prepare_launcher();

// How many started bodies have not returned yet.
int detached_running();

// Waits until every started body has returned or `bound` has passed; whether they all returned.
bool wait_for_detached(std::chrono::milliseconds bound);

}  // namespace vyrn_rt
