/*
 * Defines the closed set of requests the Network section accepts, and the traits under which the
 * shared operation templates handle them. Each request is a small comparable value;
 * NetworkOperation holds one of them in its value member and aliases them all, so callers write
 * NetworkOperation::SetHotspot{true}. An operation is checked by validate_operation and then taken
 * by the model, which turns it into a control value. A new variant therefore needs its alias, its
 * codec entry and its case in NetworkModel::take_operation.
 */
#pragma once
// The operations of the Network section.

#include <string>

#include "settings/operations/operation.h"
#include "settings/operations/validation.h"

namespace settings::sections::network {

// The variants of NetworkOperation.
namespace network_operation {
struct Refresh {
    // With no members to compare, two Refresh values are equal in every case.
    friend bool operator==(const Refresh&, const Refresh&) = default;
};
struct SetWifiEnabled {
    // A default-constructed request asks for off; turning on has to be stated, as in
    // SetWifiEnabled{true}.
    bool enabled = false;
    friend bool operator==(const SetWifiEnabled&, const SetWifiEnabled&) = default;
};
struct SetWiredEnabled {
    bool enabled = false;
    friend bool operator==(const SetWiredEnabled&, const SetWiredEnabled&) = default;
};
struct SetAirplaneMode {
    bool enabled = false;
    friend bool operator==(const SetAirplaneMode&, const SetAirplaneMode&) = default;
};
struct SetHotspot {
    bool enabled = false;
    friend bool operator==(const SetHotspot&, const SetHotspot&) = default;
};
struct SetMobileBroadband {
    bool enabled = false;
    friend bool operator==(const SetMobileBroadband&, const SetMobileBroadband&) = default;
};
struct RunDiagnostics {
    friend bool operator==(const RunDiagnostics&, const RunDiagnostics&) = default;
};
}  // namespace network_operation

// Carried under "settings.network-operation".
struct NetworkOperation
    : OperationOf<network_operation::Refresh, network_operation::SetWifiEnabled,
                  network_operation::SetWiredEnabled, network_operation::SetAirplaneMode,
                  network_operation::SetHotspot, network_operation::SetMobileBroadband,
                  network_operation::RunDiagnostics> {
    using OperationOf::OperationOf;
    using Refresh = network_operation::Refresh;
    using SetWifiEnabled = network_operation::SetWifiEnabled;
    using SetWiredEnabled = network_operation::SetWiredEnabled;
    using SetAirplaneMode = network_operation::SetAirplaneMode;
    using SetHotspot = network_operation::SetHotspot;
    using SetMobileBroadband = network_operation::SetMobileBroadband;
    using RunDiagnostics = network_operation::RunDiagnostics;
};

// Checks against the live device before the operation is handed to its pane; the
// error is the refusal text.
OperationCheck validate_operation(const NetworkOperation& op);

}  // namespace settings::sections::network

namespace settings {

template <>
struct OperationTraits<sections::network::NetworkOperation> {
    static constexpr std::string_view type_name = "settings.network-operation";
    // NetworkModel::take_operation derives a status key from each operation it takes and reports
    // the outcome under that key.
    static constexpr bool has_status_key = true;
};

}  // namespace settings
