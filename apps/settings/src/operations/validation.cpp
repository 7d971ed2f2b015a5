// The checks and time limits shared by every section's device-local operations.
#include "settings/operations/validation.h"

#include <cmath>

#include "settings/sections/updates/backend.h"

namespace settings {

std::expected<double, std::string> check_unit_interval(double value) {
    if (std::isfinite(value) && value >= 0.0 && value <= 1.0) return value;
    return std::unexpected(std::string("input value must be between 0.0 and 1.0"));
}

std::chrono::steady_clock::duration device_local_time_limit(std::string_view type,
                                                            std::string_view variant) {
    using namespace std::chrono_literals;
    if (type == "settings.bluetooth-operation" && (variant == "Pair" || variant == "Connect"))
        return 2min;
    // The check's own bound, with the reads that follow the update on top.
    if (type == "settings.update-operation")
        return std::chrono::seconds(sections::updates::kCheckBound) + 30s;
    // The model manager's own bounds (1800 s to install or stage, 600 s to start, stop or
    // remove), with room for the pane's first read of the service before it acts.
    if (type == "settings.agent-model-operation") {
        if (variant == "Install" || variant == "Retry") return 60min;
        if (variant == "StageAccelerator") return 31min;
        return 11min;
    }
    if (type == "settings.storage-operation" &&
        (variant == "CleanupCaches" || variant == "FreeSyncedFiles"))
        return 10min;
    if (type == "settings.network-operation" && variant == "RunDiagnostics") return 2min;
    // The privileged apply may run 120 s after the administrator's prompt, and a change made
    // meanwhile waits for one more apply.
    if (type == "settings.device-mesh-operation") return 5min;
    return 30s;
}

}  // namespace settings
