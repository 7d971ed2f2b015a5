#pragma once
// The window's thread never waits for a service. Two small tools keep that true and show where
// it is not:
//
// - Markers name what runs: `WorkScope` for the part of the program at work ("power",
//   "resources"; "action host", "show settings.section:sound"), `ServiceCall` around each call
//   that may wait for a service ("UPower", "GetAll"). They cost a thread-local test off the
//   window's thread. On it, a service call is a fault: it is named in the turn's report and,
//   when service calls are checked strictly, stops the program at once.
// - The watchdog times every turn of the window's loop. A turn longer than `kLongTurn` logs one
//   warning naming the longest marked work that ran in it. When failing is chosen, a turn that
//   spent longer than that waiting (off the processor without being ready to run: a service, a
//   lock, a sleep) stops the program with the report instead, so a test that freezes the window
//   fails where it froze; a turn that only computed long, and the window's first turn (it sets
//   the window up), are reported, never fatal.
//
// Time the thread was ready to run but had no processor (a loaded machine) is not counted:
// the watchdog looks for a window that waited or worked too long, not for a busy machine.
//
// VYRN_WATCHDOG=warn|fail chooses what a long waiting turn does (fail: the report on stderr,
// then abort); builds without NDEBUG fail by default, others warn.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vyrn_rt {

// The calling thread is the window's from now on (the event loop's thread).
void mark_window_thread();
// Whether the caller is the window's thread in a turn of its loop: what runs there must not
// wait. (Before the loop runs, and between turns in a test, the thread may wait.)
bool on_window_thread();

// Names the work under way on this thread while it lives. Nested scopes read outer to inner
// ("action host › show settings.section:power › power › resources").
class WorkScope {
  public:
    WorkScope(std::string_view part, std::string_view what);
    ~WorkScope();
    WorkScope(const WorkScope&) = delete;
    WorkScope& operator=(const WorkScope&) = delete;

  private:
    bool active_;
    std::chrono::steady_clock::time_point started_;
};

// Around one call that may wait for a service. On the window's thread it is reported (see the
// header comment); elsewhere it costs a thread-local test.
class ServiceCall {
  public:
    ServiceCall(std::string_view service, std::string_view call);
    ~ServiceCall();
    ServiceCall(const ServiceCall&) = delete;
    ServiceCall& operator=(const ServiceCall&) = delete;

  private:
    bool active_;
    std::chrono::steady_clock::time_point started_;
};

// A kept read (a snapshot a worker refreshes) asked on the window's thread had no current
// answer: its read was started and the caller got the older answer or none. Work that must
// answer with current facts (a request of another program) compares the count before and
// after it ran, and waits to be woken instead of answering with what is old.
void note_unread();
// How many unread notes this thread has made.
std::uint64_t unread_notes();

namespace watchdog {

inline constexpr std::chrono::milliseconds kLongTurn{100};
// The window's thread may wait for workers (a quick answer shown in the same frame) until this
// long after its turn began, all waits of the turn together; then it goes on and takes later
// answers in later turns.
inline constexpr std::chrono::milliseconds kWaitBudget{40};

// When a wait for a worker that wants to end at `wanted` ends: on the window's thread within
// the turn's budget, elsewhere as wanted.
std::chrono::steady_clock::time_point wait_deadline(std::chrono::steady_clock::time_point wanted);

// One piece of marked work that ran on the window's thread in a turn.
struct Marked {
    // Outer to inner, " › " between.
    std::string path;
    std::chrono::microseconds took{0};
    bool service_call = false;
};

struct Report {
    // Wall time of the turn less the time the thread waited for a processor.
    std::chrono::microseconds took{0};
    std::chrono::microseconds wall{0};
    // The longest marked pieces first (at most a few), then any service call made on the
    // window's thread.
    std::vector<Marked> marked;
    // Service calls made on the window's thread in the turn.
    std::vector<std::string> service_calls;
    bool long_turn = false;

    // "loop turn took 340 ms: action host › show settings.section:power (338 ms) › UPower
    // GetAll (336 ms)".
    std::string text() const;
};

enum class Mode { Warn, Fail };
// From VYRN_WATCHDOG, read once; builds without NDEBUG default to Fail.
Mode mode();

// Handles reports instead of the mode (tests of the watchdog itself). Answers the handler it
// replaced; an empty one restores the mode's handling.
using Handler = std::function<void(const Report&)>;
Handler set_handler(Handler handler);

// Times one turn of the window's loop on the calling thread (which it marks as the window's).
// Its end reports a long turn, or service calls made on the window's thread. One opened while
// another is open on the thread is part of it.
class Turn {
  public:
    Turn();
    ~Turn();
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

  private:
    bool nested_ = false;
};

// A window is opened on the calling thread: the next turn is its first, which sets it up (fonts,
// icons, the first layout) and may wait for the threads doing that.
void window_opens();

// Whether service calls on the window's thread stop the program (Fail mode) or are only
// reported with the turn (VYRN_WATCHDOG_STRICT=1 starts strict). Answers the old value.
bool set_strict_service_calls(bool strict);

}  // namespace watchdog

}  // namespace vyrn_rt
