#pragma once
// One Devices & Sync helper program run on a worker from its start to its end, so the window's
// thread never waits for a program's start; the pane collects the end in its sync.

#include <optional>
#include <string>
#include <string_view>

#include "sections/devices_sync/commands.h"
#include "sections/devices_sync/outcomes.h"
#include "settings/panes/worker.h"
#include "timedexec/timedexec.hpp"

namespace settings::sections::devices_sync {

// Starts the program on the calling thread, which must not be the window's: the start is
// marked as a service call. Answers why it could not start.
std::expected<timedexec::AsyncCommand, std::string> start_helper(const MeshCommand& cmd,
                                                                 std::string_view what);
// Waits for the program's end; its own bound ends it.
CommandEnd wait_for_end(timedexec::AsyncCommand& command);

// How a helper run ended: the program's end, or why it never started.
struct HelperEnd {
    std::optional<std::string> not_started;
    CommandEnd end;
};

class HelperRun {
  public:
    // `what` names the program in the watchdog's reports ("apply", "discover").
    void start(MeshCommand cmd, std::string what);
    bool running() const { return slot_.running(); }
    // The end once it has come; the slot is free again then.
    std::optional<HelperEnd> poll() { return slot_.poll(); }

  private:
    panes::WorkerSlot<HelperEnd> slot_;
};

}  // namespace settings::sections::devices_sync
