/*
 * Defines the changes that can be asked of the Power section as small value types, one per kind of
 * change, joined in PowerOperation. Choices travel as text, the charge limit as a number and
 * automatic suspend as a bool. The types accept whatever they are given, so holding an operation
 * says nothing about whether its value is supported; validate_operation decides that, and
 * encode_power_operation turns the operation into an action.
 */
#pragma once
// The operations of the Power section.

#include <cstdint>
#include <string>

#include "settings/operations/operation.h"
#include "settings/operations/validation.h"

namespace settings::sections::power {

// The variants of PowerOperation.
namespace power_operation {
struct SetChargeLimit {
    // A whole percentage, 80 for the choice "80%". It passes validation only if it is among the
    // battery's supported limits.
    std::uint32_t percent = 0;
    friend bool operator==(const SetChargeLimit&, const SetChargeLimit&) = default;
};
struct SetProfile {
    std::string profile;
    friend bool operator==(const SetProfile&, const SetProfile&) = default;
};
struct SetAutoSuspend {
    bool enabled = false;
    friend bool operator==(const SetAutoSuspend&, const SetAutoSuspend&) = default;
};
struct SetBlankTimeout {
    std::string label;
    friend bool operator==(const SetBlankTimeout&, const SetBlankTimeout&) = default;
};
struct SetLockTimeout {
    std::string label;
    friend bool operator==(const SetLockTimeout&, const SetLockTimeout&) = default;
};
struct SetSuspendTimeout {
    // Says which suspend delay is meant: "default", "saver", "balanced" or "performance".
    // validate_operation compares this key with those four, not with the texts in kProfiles.
    std::string profile;
    std::string label;
    friend bool operator==(const SetSuspendTimeout&, const SetSuspendTimeout&) = default;
};
struct SetLidAction {
    // One of the texts in kButtonActions, as in the two types below; the type alone tells which
    // trigger the action belongs to.
    std::string action;
    friend bool operator==(const SetLidAction&, const SetLidAction&) = default;
};
struct SetPowerKeyAction {
    std::string action;
    friend bool operator==(const SetPowerKeyAction&, const SetPowerKeyAction&) = default;
};
struct SetCriticalAction {
    std::string action;
    friend bool operator==(const SetCriticalAction&, const SetCriticalAction&) = default;
};
}  // namespace power_operation

// Carried under "settings.power-operation".
struct PowerOperation
    : OperationOf<power_operation::SetChargeLimit, power_operation::SetProfile,
                  power_operation::SetAutoSuspend, power_operation::SetBlankTimeout,
                  power_operation::SetLockTimeout, power_operation::SetSuspendTimeout,
                  power_operation::SetLidAction, power_operation::SetPowerKeyAction,
                  power_operation::SetCriticalAction> {
    using OperationOf::OperationOf;
    using SetChargeLimit = power_operation::SetChargeLimit;
    using SetProfile = power_operation::SetProfile;
    using SetAutoSuspend = power_operation::SetAutoSuspend;
    using SetBlankTimeout = power_operation::SetBlankTimeout;
    using SetLockTimeout = power_operation::SetLockTimeout;
    using SetSuspendTimeout = power_operation::SetSuspendTimeout;
    using SetLidAction = power_operation::SetLidAction;
    using SetPowerKeyAction = power_operation::SetPowerKeyAction;
    using SetCriticalAction = power_operation::SetCriticalAction;
};

// Under its own type; a payload that cannot be written becomes an empty payload.
vyrn_actions::EncodedAction encode_power_operation(const PowerOperation& op);

// Checks against the live device before the operation is handed to its pane; the
// error is the refusal text.
OperationCheck validate_operation(const PowerOperation& op);

}  // namespace settings::sections::power

namespace settings {

template <>
struct OperationTraits<sections::power::PowerOperation> {
    // The model also builds its status keys from this name, through kPowerOperationType.
    static constexpr std::string_view type_name = "settings.power-operation";
    static constexpr bool has_status_key = true;
};

}  // namespace settings
