#pragma once
// What the checks and applications of device-local operations answer, shared by the sections.

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

namespace settings {

// Checks of a routed operation against the live device, made before anything is handed to a
// pane; the error is the refusal text.
using OperationCheck = std::expected<void, std::string>;

// An operation the root widget applies itself: the success message or the failure message.
using AppliedOperation = std::expected<std::string, std::string>;

// The value when it is finite and 0.0 <= value <= 1.0; otherwise
// "input value must be between 0.0 and 1.0".
std::expected<double, std::string> check_unit_interval(double value);

}  // namespace settings
