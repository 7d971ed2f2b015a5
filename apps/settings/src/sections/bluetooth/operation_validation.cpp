// Checks of Bluetooth operations against the devices the adapter knows, as last read (the pane
// and the published resource share that read; the service is never asked on this thread).
#include <algorithm>
#include <optional>
#include <string_view>

#include "operations/checks.h"
#include "sections/bluetooth/model.h"
#include "sections/bluetooth/operation.h"

namespace settings::sections::bluetooth {

using checks::overloaded;
using checks::require;

// The answer reflects the last read, so a device may have changed since.
OperationCheck validate_operation(const BluetoothOperation& op) {
    using B = BluetoothOperation;
    // A view into op's own string, which outlives this call.
    std::optional<std::string_view> path;
    std::visit(
        [&](const auto& v) {
            if constexpr (requires { v.path; }) path = v.path;
        },
        op.value);
    // SetPowered, StartScan and Refresh end here, so they pass even before the first read or after
    // a failed one.
    if (!path) return {};
    const auto read = sections::bluetooth::current_devices();
    // There are two layers: an empty read means no list yet, while a read holding an error means
    // the attempt failed.
    if (!read)
        return std::unexpected(
            std::string("Bluetooth devices are still being read; try again in a moment"));
    const auto& devices = *read;
    if (!devices) return std::unexpected(devices.error());
    auto it = std::ranges::find_if(*devices, [&](const auto& d) { return d.path == *path; });
    if (it == devices->end())
        return std::unexpected(std::string("Bluetooth device is no longer available"));
    // A device that is paired but not connected permits Connect and Forget and refuses Pair and
    // Disconnect. The generic lambda makes the visitor cover every variant; a new variant with a
    // path would land there and be allowed.
    bool allowed = std::visit(overloaded{
                                  [&](const B::Pair&) { return !it->paired; },
                                  [&](const B::Connect&) { return it->paired && !it->connected; },
                                  [&](const B::Disconnect&) { return it->connected; },
                                  [&](const B::Forget&) { return it->paired; },
                                  [](const auto&) { return true; },
                              },
                              op.value);
    return require(allowed, "Bluetooth device state changed; refresh and try again");
}

}  // namespace settings::sections::bluetooth
