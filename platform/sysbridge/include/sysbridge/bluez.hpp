#pragma once
// Bluetooth: the adapter's power and discovery, and the devices it knows.
// Devices are named by their object path ("/org/bluez/hci0/dev_AA_BB_..").

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace sysbridge::bluez {

struct BluetoothDevice {
    std::string path;
    std::string address;
    std::string name;  // the alias when one is set
    std::string icon;
    std::optional<std::int16_t> signal;   // dBm
    std::optional<std::uint8_t> battery;  // percent
    bool paired = false;
    bool trusted = false;
    bool connected = false;
};

// Result of pair(): pairing failed with a text, or pairing succeeded and the
// connection that follows it may have failed.
struct PairFailed {
    std::string error;
};
struct Paired {
    std::optional<std::string> connect_error;
};
using PairResult = std::variant<PairFailed, Paired>;

// What is missing while BlueZ runs without an adapter: no announcement comes with one.
inline constexpr std::string_view kNoAdapter = "no Bluetooth adapter was found";

// Nothing when the calls below reach a service (the real one or the simulated device); else
// what is missing ("BlueZ is not running", kNoAdapter), which every call then fails with. Asks
// the service: call it off the UI thread.
std::optional<std::string> unavailable();

std::expected<std::vector<BluetoothDevice>, std::string> devices();
std::expected<bool, std::string> is_powered();
std::expected<bool, std::string> is_scanning();
std::expected<void, std::string> set_powered(bool powered);
std::expected<void, std::string> start_scan();
std::expected<void, std::string> stop_scan();
// Blocks through pairing (a built-in agent accepts without a PIN) and the connection
// that follows; call it off the UI thread. cancel_pairing() from another thread ends it.
PairResult pair(std::string_view path);
std::expected<void, std::string> cancel_pairing(std::string_view path);
std::expected<void, std::string> connect(std::string_view path);
std::expected<void, std::string> disconnect(std::string_view path);
std::expected<void, std::string> set_trusted(std::string_view path, bool trusted);
// An empty (or blank) alias returns the device to its own name.
std::expected<void, std::string> set_alias(std::string_view path, std::string_view alias);
std::expected<void, std::string> forget(std::string_view path);

}  // namespace sysbridge::bluez
