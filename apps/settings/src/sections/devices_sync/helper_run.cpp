// Helper programs started and waited for on a worker.
#include "sections/devices_sync/helper_run.h"

#include <chrono>
#include <utility>
#include <variant>

#include "vyrn_rt/watchdog.h"

namespace settings::sections::devices_sync {

std::expected<timedexec::AsyncCommand, std::string> start_helper(const MeshCommand& cmd,
                                                                 std::string_view what) {
    // A start may take a while on a loaded machine.
    vyrn_rt::ServiceCall marker("helper program", what);
    // The output cap and the time limit are handed over at the start; wait_for_end sets no limit
    // of its own and relies on bound_secs.
    auto started =
        timedexec::spawn_prepared(cmd.command, cmd.stdin_bytes, kCommandOutputCap, cmd.bound_secs);
    if (!started) return std::unexpected(started.error().message);
    return std::move(*started);
}

// Blocks in steps of one second until the program has ended or failed. A step that runs out just
// starts the next one, so one second is not a limit on the program.
CommandEnd wait_for_end(timedexec::AsyncCommand& command) {
    for (;;) {
        auto polled = command.wait_for(std::chrono::seconds(1));
        if (std::holds_alternative<timedexec::StillRunning>(polled)) continue;
        if (auto* error = std::get_if<timedexec::Error>(&polled))
            return CommandEnd(std::move(*error));
        return CommandEnd(std::get<timedexec::CommandOutput>(std::move(polled)));
    }
}

// Moves the command and its name into the worker's closure, so the caller's objects need not
// outlive the call.
void HelperRun::start(MeshCommand cmd, std::string what) {
    slot_.start(
        [cmd = std::move(cmd), what = std::move(what)]() -> HelperEnd {
            auto running = start_helper(cmd, what);
            // The reason is stored twice, so code that looks at end alone also sees a failure.
            if (!running) return HelperEnd{running.error(), timedexec::Error{running.error()}};
            return HelperEnd{std::nullopt, wait_for_end(*running)};
        },
        [](const char* what) -> HelperEnd {
            // Turns a failure reported by the slot itself into the same shape as a program that
            // did not start.
            return HelperEnd{std::string(what), timedexec::Error{std::string(what)}};
        },
        "vyrn-mesh-helper");
}

}  // namespace settings::sections::devices_sync
