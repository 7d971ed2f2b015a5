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

// How many started bodies have not returned yet.
int detached_running();

// Waits until every started body has returned or `bound` has passed; whether they all returned.
bool wait_for_detached(std::chrono::milliseconds bound);

}  // namespace vyrn_rt
