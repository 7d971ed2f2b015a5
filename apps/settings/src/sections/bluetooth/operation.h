/*
 * Models a request to the Bluetooth section as one value that holds exactly one of seven small
 * structs. StartScan and Refresh carry no data, SetPowered carries the wanted state, and the other
 * four carry the path of a device. validate_operation looks that path up among the devices last
 * read and tests whether the device's state permits the request.
 */
#pragma once
// The operations of the Bluetooth section.

#include <string>

#include "settings/operations/operation.h"
#include "settings/operations/validation.h"

namespace settings::sections::bluetooth {

// The variants of BluetoothOperation.
namespace bluetooth_operation {
// Carries the state to reach, not a toggle, so repeating the request asks for the same thing.
struct SetPowered {
    bool enabled = false;
    friend bool operator==(const SetPowered&, const SetPowered&) = default;
};
struct StartScan {
    friend bool operator==(const StartScan&, const StartScan&) = default;
};
struct Refresh {
    friend bool operator==(const Refresh&, const Refresh&) = default;
};
// The member has to keep the name path in all four device structs: validate_operation detects them
// by that name and accepts a variant without it unchecked.
struct Pair {
    std::string path;
    friend bool operator==(const Pair&, const Pair&) = default;
};
struct Connect {
    std::string path;
    friend bool operator==(const Connect&, const Connect&) = default;
};
// Needs a connected device; whether it is paired is not tested.
struct Disconnect {
    std::string path;
    friend bool operator==(const Disconnect&, const Disconnect&) = default;
};
// Needs a paired device, connected or not.
struct Forget {
    std::string path;
    friend bool operator==(const Forget&, const Forget&) = default;
};
}  // namespace bluetooth_operation

// Carried under "settings.bluetooth-operation".
struct BluetoothOperation
    : OperationOf<bluetooth_operation::SetPowered, bluetooth_operation::StartScan,
                  bluetooth_operation::Refresh, bluetooth_operation::Pair,
                  bluetooth_operation::Connect, bluetooth_operation::Disconnect,
                  bluetooth_operation::Forget> {
    using OperationOf::OperationOf;
    using SetPowered = bluetooth_operation::SetPowered;
    using StartScan = bluetooth_operation::StartScan;
    using Refresh = bluetooth_operation::Refresh;
    using Pair = bluetooth_operation::Pair;
    using Connect = bluetooth_operation::Connect;
    using Disconnect = bluetooth_operation::Disconnect;
    using Forget = bluetooth_operation::Forget;
};

// Checks against the live device before the operation is handed to its pane; the
// error is the refusal text.
OperationCheck validate_operation(const BluetoothOperation& op);

}  // namespace settings::sections::bluetooth

namespace settings {

template <>
struct OperationTraits<sections::bluetooth::BluetoothOperation> {
    static constexpr std::string_view type_name = "settings.bluetooth-operation";
    static constexpr bool has_status_key = true;
};

}  // namespace settings
