#pragma once
// The operations of the Devices & Sync section.

#include <cstdint>
#include <string>

#include "settings/operations/operation.h"
#include "settings/operations/validation.h"

namespace settings::sections::devices_sync {

// The variants of DeviceMeshOperation.
namespace device_mesh_operation {
struct SetRole {
    std::string role;
    friend bool operator==(const SetRole&, const SetRole&) = default;
};
struct SetReplication {
    std::string replication;
    friend bool operator==(const SetReplication&, const SetReplication&) = default;
};
struct SetService {
    std::string service;
    bool enabled = false;
    friend bool operator==(const SetService&, const SetService&) = default;
};
struct SetWorkspace {
    std::uint64_t id = 0;
    bool enabled = false;
    friend bool operator==(const SetWorkspace&, const SetWorkspace&) = default;
};
}  // namespace device_mesh_operation

// Carried under "settings.device-mesh-operation".
struct DeviceMeshOperation
    : OperationOf<device_mesh_operation::SetRole, device_mesh_operation::SetReplication,
                  device_mesh_operation::SetService, device_mesh_operation::SetWorkspace> {
    using OperationOf::OperationOf;
    using SetRole = device_mesh_operation::SetRole;
    using SetReplication = device_mesh_operation::SetReplication;
    using SetService = device_mesh_operation::SetService;
    using SetWorkspace = device_mesh_operation::SetWorkspace;
};

// Under its own type; a payload that cannot be written becomes an empty payload.
vyrn_actions::EncodedAction encode_device_mesh_operation(const DeviceMeshOperation& op);

// Checks against the live device before the operation is handed to its pane; the
// error is the refusal text.
OperationCheck validate_operation(const DeviceMeshOperation& op);

}  // namespace settings::sections::devices_sync

namespace settings {

template <>
struct OperationTraits<sections::devices_sync::DeviceMeshOperation> {
    static constexpr std::string_view type_name = "settings.device-mesh-operation";
    static constexpr bool has_status_key = true;
};

}  // namespace settings
