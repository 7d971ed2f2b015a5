#pragma once
// Results of resource operations (start, invoke, poll).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vyrn_actions {

// 16 opaque bytes naming one started resource operation.
using OperationId = std::array<uint8_t, 16>;

// 0: the request carries no effect; 1: an effect; 2: steering (navigation and the like).
using EffectCode = uint8_t;

struct OperationOutcome {
    enum class Kind : uint8_t { Pending, Completed, Failed, Cancelled };
    Kind kind = Kind::Completed;
    // Output values as compact JSON texts.
    std::vector<std::string> outputs;
    // Optional further value (compact JSON text).
    std::optional<std::string> value;
    // Machine-readable failure code, such as "device_local_operation_failed".
    std::string code;
    std::string message;

    static OperationOutcome pending() { return {Kind::Pending, {}, {}, {}, {}}; }
    static OperationOutcome completed(std::string message = {}) {
        return {Kind::Completed, {}, {}, {}, std::move(message)};
    }
    static OperationOutcome failed(std::string code, std::string message) {
        return {Kind::Failed, {}, {}, std::move(code), std::move(message)};
    }
    static OperationOutcome cancelled(std::string message) {
        return {Kind::Cancelled, {}, {}, {}, std::move(message)};
    }
    friend bool operator==(const OperationOutcome&, const OperationOutcome&) = default;
};

}  // namespace vyrn_actions
