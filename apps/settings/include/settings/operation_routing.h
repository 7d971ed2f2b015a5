#pragma once
// What the root widget checks and applies for device-local operations from other programs:
// the checks of routed operations against the live device, the input, keyboard-source and
// time-date operations it applies itself, and how long each operation may take.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "prefbase/hardware.hpp"
#include "settings/actions/operations.h"
#include "settings/prefs/keyboard_layouts.h"
#include "settings/prefs/prefs.h"

namespace settings {

// The value when it is finite and 0.0 <= value <= 1.0; otherwise
// "input value must be between 0.0 and 1.0".
std::expected<double, std::string> check_unit_interval(double value);

// The snapshot's output whose connector equals `connector`. Errors: "live display capabilities
// are unavailable" without a snapshot, "display output is no longer available" without a match.
std::expected<const prefbase::hardware::OutputDescriptor*, std::string> find_live_output(
    const std::optional<prefbase::hardware::DisplayHardwareSnapshot>& snapshot,
    std::string_view connector);

// Checks of a routed operation against the live device, made before anything is handed to a
// pane; the error is the refusal text.
using OperationCheck = std::expected<void, std::string>;
OperationCheck validate_operation(const UpdateOperation& op);
OperationCheck validate_operation(const PowerOperation& op);
OperationCheck validate_operation(const NetworkOperation& op);
OperationCheck validate_operation(const BluetoothOperation& op);
OperationCheck validate_operation(const StorageOperation& op);
OperationCheck validate_operation(const AudioOperation& op);
OperationCheck validate_operation(const DisplayOperation& op);
OperationCheck validate_operation(const PrinterOperation& op);
OperationCheck validate_operation(const UserOperation& op);
OperationCheck validate_operation(const AgentModelOperation& op);
OperationCheck validate_operation(const DeviceMeshOperation& op);

// An operation the root widget applies itself: the success message or the failure message.
using AppliedOperation = std::expected<std::string, std::string>;

// The change of one input operation to the input section, without reading or writing the
// document. `catalog` is the keyboard layout catalogue (id, label).
AppliedOperation change_input_prefs(InputPrefs& input, const InputOperation& op,
                                    const std::vector<LayoutEntry>& catalog);
// The change of one keyboard-source operation to the input section's layout list.
AppliedOperation change_keyboard_sources(InputPrefs& input, const KeyboardSourceOperation& op,
                                         const std::vector<LayoutEntry>& catalog);

// Load the settings document, change the input section, normalise it and write it back.
AppliedOperation apply_input_operation(const InputOperation& op,
                                       const std::vector<LayoutEntry>& catalog);
AppliedOperation apply_keyboard_source_operation(const KeyboardSourceOperation& op,
                                                 const std::vector<LayoutEntry>& catalog);
// Network time and the zone through the system clock service; the hour cycle in the locale.
AppliedOperation apply_time_date_operation(const TimeDateOperation& op);

// How long an accepted operation may stay unfinished before it is reported as timed out:
// 30 s for most, longer for Bluetooth pairing and connecting, updates, cleanups and model
// downloads. `type` is the operation type, `variant` the operation's variant name.
std::chrono::steady_clock::duration device_local_time_limit(std::string_view type,
                                                            std::string_view variant);

}  // namespace settings
