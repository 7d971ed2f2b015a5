#pragma once
// The Bluetooth section's model: the adapter's power and discovery, the devices it knows, and
// the rules that turn control values (and handed-over "settings.bluetooth-operation"s, written
// into the document as their control would write them) into backend calls. No widgets: tests
// drive it with a control document alone.
//
// Every backend call runs off the UI thread, one at a time; the UI thread waits for it at most
// `call_wait` and takes a later answer on a later sync. Triggers and values written meanwhile
// wait in the document for their turn. Pairing runs on a worker of its own and may take long.
// A change made in the window applies whether or not an operation runs; an outcome goes to the
// status cell only under the key of the operation the change amounts to, and every operation
// handed over ends with an outcome.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crdt/document.h"
#include "sections/bluetooth/operation.h"
#include "settings/panes/live_snapshot.h"
#include "settings/panes/operation_cells.h"
#include "settings/panes/service_watch.h"
#include "settings/panes/worker.h"
#include "settings/shell_cells.h"
#include "sysbridge/bluez.hpp"

namespace settings::sections::bluetooth {

using sysbridge::bluez::BluetoothDevice;
using Status = std::expected<void, std::string>;

// All system access of the pane; each operation is one call of the platform's Bluetooth
// service. Implementations hold no pane state and may be called from any thread.
class BluetoothBackend {
  public:
    virtual ~BluetoothBackend() = default;
    // Nothing when the Bluetooth service and an adapter are there; else what is missing.
    virtual std::optional<std::string> unavailable() { return std::nullopt; }
    virtual std::expected<std::vector<BluetoothDevice>, std::string> devices() = 0;
    virtual std::expected<bool, std::string> is_powered() = 0;
    virtual std::expected<bool, std::string> is_scanning() = 0;
    virtual Status set_powered(bool enabled) = 0;
    virtual Status start_scan() = 0;
    virtual Status stop_scan() = 0;
    // Blocks through pairing and the connection after it.
    virtual sysbridge::bluez::PairResult pair(const std::string& path) = 0;
    virtual Status cancel_pairing(const std::string& path) = 0;
    virtual Status connect(const std::string& path) = 0;
    virtual Status disconnect(const std::string& path) = 0;
    virtual Status set_trusted(const std::string& path, bool trusted) = 0;
    virtual Status set_alias(const std::string& path, const std::string& alias) = 0;
    virtual Status forget(const std::string& path) = 0;
};

// sysbridge::bluez: the system's Bluetooth service or the simulated device, as chosen there.
// Its device reads are published to live_devices(); its changes mark that read stale.
std::shared_ptr<BluetoothBackend> system_backend();

using DeviceRead = std::expected<std::vector<BluetoothDevice>, std::string>;
// The newest read of the system's device list, shared by the pane, the section's resource and
// its checks.
panes::LiveSnapshot<DeviceRead>& live_devices();
// For the UI thread: the shared read, refreshed when older than a second and waited for at most
// 60 ms; nothing before the first read arrives.
std::optional<DeviceRead> current_devices();

// The part of a device path after its last "/", with "." as "_" (a path without "/" whole).
std::string device_key(std::string_view path);
// The keys of a device list, in order, unique within it.
std::vector<std::string> device_keys(const std::vector<BluetoothDevice>& devices);
// "bluetooth.device.", the key as a segment (panes::named_key), "." and the control.
std::string bluetooth_control_id(std::string_view key, std::string_view control);

namespace control {
inline constexpr std::string_view kEnabled = "bluetooth.enabled";
inline constexpr std::string_view kScan = "bluetooth.scan";
inline constexpr std::string_view kRefresh = "bluetooth.refresh";
// Per device, after "bluetooth.device.<key>.".
inline constexpr std::string_view kPair = "pair";
inline constexpr std::string_view kCancel = "cancel";
inline constexpr std::string_view kConnect = "connect";
inline constexpr std::string_view kDisconnect = "disconnect";
inline constexpr std::string_view kDetails = "details";
inline constexpr std::string_view kTrusted = "trusted";
inline constexpr std::string_view kRename = "rename";
inline constexpr std::string_view kAlias = "alias";
inline constexpr std::string_view kForget = "forget";
// Takes back a Forget that waits for its confirmation.
inline constexpr std::string_view kForgetCancel = "forget-cancel";
}  // namespace control

// The adapter as one read gives it: the list, then discovery and power.
struct AdapterSnapshot {
    std::expected<std::vector<BluetoothDevice>, std::string> devices;
    std::expected<bool, std::string> scanning;
    std::expected<bool, std::string> powered;
    // What is missing when there is no Bluetooth to read: then nothing else was read.
    std::optional<std::string> unavailable;
};

class BluetoothModel {
  public:
    using Outcome = std::expected<std::string, std::string>;

    // Starts reading the adapter and waits for it at most `call_wait`; a later answer is taken
    // on a later sync (until then the pane shows no devices and power off).
    explicit BluetoothModel(std::shared_ptr<BluetoothBackend> backend,
                            std::chrono::milliseconds call_wait = std::chrono::milliseconds(120));
    ~BluetoothModel();
    BluetoothModel(const BluetoothModel&) = delete;
    BluetoothModel& operator=(const BluetoothModel&) = delete;

    void attach_inbox(PaneInboxCell inbox) { cells_.attach_inbox(std::move(inbox)); }
    void attach_status(OperationStatusCell status) { cells_.attach_status(std::move(status)); }
    bool inbox_attached() const { return cells_.inbox_attached(); }

    // Answers that came, the initial control values, a handed-over operation, the passes.
    void sync(crdt::Document& doc);

    // What the shape of the tree depends on; the status line's text is left out.
    std::string structure_key() const;
    // How soon the model wants another sync (while a call or a pairing runs).
    std::optional<std::chrono::milliseconds> next_poll() const;

    const std::vector<BluetoothDevice>& devices() const { return devices_; }
    const std::vector<std::string>& keys() const { return keys_; }
    bool powered() const { return powered_; }
    bool scanning() const { return scanning_; }
    bool loaded() const { return !initial_.running(); }
    // What is missing while there is no Bluetooth (no service, no adapter); every handed-over
    // operation is answered with it and the pane shows no device.
    const std::optional<std::string>& unavailable() const { return unavailable_; }
    bool call_in_flight() const { return call_ != nullptr; }
    bool pairing() const { return pairing_ != nullptr; }
    const std::optional<std::string>& status_line() const { return status_; }
    const std::optional<std::string>& expanded() const { return expanded_; }
    const std::optional<std::string>& forget_confirmation() const { return forget_confirm_; }
    const std::optional<std::string>& pairing_device() const { return pairing_path_; }
    // The name shown for the device at `path` ("Device" when it is not listed).
    std::string name_of(std::string_view path) const;

  private:
    struct Answer {
        Status status;
        std::optional<AdapterSnapshot> after;
    };
    struct Call;
    struct Pairing;
    struct Handed {
        BluetoothOperation op;
        std::string key;
    };

    void adopt_initial();
    void seed(crdt::Document& doc);
    void adopt_snapshot(const AdapterSnapshot& s, crdt::Document& doc);
    void seed_device(crdt::Document& doc, const BluetoothDevice& d, std::string_view key);
    void take_operation(crdt::Document& doc);
    void settle_handed();
    void poll_call(crdt::Document& doc);
    void poll_pairing(crdt::Document& doc);
    void run_passes(crdt::Document& doc);
    bool power_pass(crdt::Document& doc);
    bool discovery_pass(crdt::Document& doc);
    bool refresh_pass(crdt::Document& doc);
    bool device_pass(crdt::Document& doc);
    bool device_controls(crdt::Document& doc, const BluetoothDevice& d, const std::string& key);

    // Runs `action` and a reread of the adapter off the UI thread; `finish` takes the answer.
    void start_call(std::function<Status(BluetoothBackend&)> action, bool reread,
                    std::function<void(crdt::Document&, const Answer&)> finish,
                    crdt::Document& doc);
    // Publishes under the key of `op` while the status cell reads Running with it.
    void report(const BluetoothOperation& op, const Outcome& outcome);
    bool running_is(const BluetoothOperation& op) const;

    std::shared_ptr<BluetoothBackend> backend_;
    std::chrono::milliseconds call_wait_;
    std::vector<BluetoothDevice> devices_;
    std::vector<std::string> keys_;
    bool powered_ = false;
    // Why the adapter's power could not be read at the last reading (nothing once it was read):
    // no answer says it is already on or off then.
    std::optional<std::string> power_unread_;
    bool scanning_ = false;
    std::optional<std::string> status_;
    std::optional<std::string> expanded_;
    std::optional<std::string> forget_confirm_;
    std::optional<std::string> pairing_path_;
    // The device whose trust was just changed: the next read's answer is shown.
    std::optional<std::string> follow_trust_;
    panes::WorkerSlot<AdapterSnapshot> initial_;
    std::unique_ptr<Call> call_;
    std::unique_ptr<Pairing> pairing_;
    std::optional<Handed> handed_;
    panes::OperationCells cells_;
    bool seed_pending_ = true;
    std::optional<std::string> unavailable_;
    // BlueZ's signals are followed and its coming is announced; an adapter plugged in while it
    // runs is not, so a missing one is looked for (chosen at each sync).
    panes::ServiceWatch watch_{"bluetooth"};
};

}  // namespace settings::sections::bluetooth
