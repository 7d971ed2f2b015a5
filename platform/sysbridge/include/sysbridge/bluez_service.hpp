#pragma once
// Bluetooth on BlueZ, over the system bus (sd-bus). sysbridge::bluez uses it when the backend
// rule (backends.hpp, component "bluetooth") chooses BlueZ.
//
// Mapping: the adapter is the first org.bluez.Adapter1 object in path order; devices are the
// org.bluez.Device1 objects of GetManagedObjects, with the battery level of org.bluez.Battery1
// on the same object. Pairing prompts stay with the desktop's agent: Pair is called without
// an agent of ours.

#include <backends/backends.hpp>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "sysbridge/bluez.hpp"

namespace sysbridge::bluez_service {

// The backend rule's choice: BlueZ, the simulated device, or unavailable with what is missing.
backends::Choice chosen();

// Nothing when org.bluez has an owner on the system bus (a quick probe); else what is missing.
std::optional<std::string> service_missing();

// The text a person reads for one of BlueZ's error names ("org.bluez.Error.NotReady"); empty
// when BlueZ's own message should be shown.
std::string error_text(std::string_view name, std::string_view message);

std::expected<std::vector<bluez::BluetoothDevice>, std::string> devices();
std::expected<bool, std::string> is_powered();
std::expected<bool, std::string> is_scanning();
std::expected<void, std::string> set_powered(bool powered);
std::expected<void, std::string> start_scan();
std::expected<void, std::string> stop_scan();
bluez::PairResult pair(std::string_view path);
std::expected<void, std::string> cancel_pairing(std::string_view path);
std::expected<void, std::string> connect(std::string_view path);
std::expected<void, std::string> disconnect(std::string_view path);
std::expected<void, std::string> set_trusted(std::string_view path, bool trusted);
// An empty alias returns the device to its own name.
std::expected<void, std::string> set_alias(std::string_view path, std::string_view alias);
std::expected<void, std::string> forget(std::string_view path);

}  // namespace sysbridge::bluez_service
