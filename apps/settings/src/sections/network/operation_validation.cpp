// Checks of Network operations against the live device.
#include "operations/checks.h"
#include "sections/network/operation.h"
#include "sections/network/resources.h"
#include "sysbridge/network.hpp"

namespace settings::sections::network {

using checks::require;

OperationCheck validate_operation(const NetworkOperation& op) {
    // Only the wired switch depends on a device that may be absent; the other variants pass
    // unchecked here.
    if (!std::holds_alternative<NetworkOperation::SetWiredEnabled>(op.value)) return {};
    auto kept = sections::network::kept_wired().current();
    // Three layers are opened in turn: no snapshot yet, a read that failed with its own text, and
    // a good read that found no device.
    if (!kept) return std::unexpected(std::string("the wired device has not been read yet"));
    const auto& wired = *kept;
    if (!wired) return std::unexpected(wired.error());
    return require(wired->has_value(), "wired networking is unavailable on this device");
}

}  // namespace settings::sections::network
