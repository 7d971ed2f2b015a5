// The pane's backend over sysbridge::bluez, which reaches the system's Bluetooth service or the
// simulated device, and the device list it shares with the section's resource.

#include "sections/bluetooth/model.h"

namespace settings::sections::bluetooth {

namespace {

namespace bz = sysbridge::bluez;

// Every change may change the list: the next reader asks again.
Status changed(Status s) {
    // The argument is evaluated first, so the change has already returned when the list is marked.
    // The mark is set for a failed change too, as it may have taken effect in part.
    live_devices().mark_stale();
    return s;
}

class SystemBackend final : public BluetoothBackend {
  public:
    std::optional<std::string> unavailable() override { return bz::unavailable(); }
    std::expected<std::vector<BluetoothDevice>, std::string> devices() override {
        // Taken before the read, so the published list counts as no newer than this moment. With a
        // later stamp, a change made during the read could pass as already included.
        const auto stamp = live_devices().stamp();
        auto read = bz::devices();
        // A failed read is published as well, so other readers of the board see the error too.
        live_devices().publish(read, stamp);
        return read;
    }
    std::expected<bool, std::string> is_powered() override { return bz::is_powered(); }
    std::expected<bool, std::string> is_scanning() override { return bz::is_scanning(); }
    Status set_powered(bool enabled) override { return changed(bz::set_powered(enabled)); }
    Status start_scan() override { return changed(bz::start_scan()); }
    Status stop_scan() override { return changed(bz::stop_scan()); }
    // Returns a PairResult and not a Status, so it cannot go through changed and marks the list
    // itself.
    bz::PairResult pair(const std::string& path) override {
        auto r = bz::pair(path);
        live_devices().mark_stale();
        return r;
    }
    Status cancel_pairing(const std::string& path) override {
        return changed(bz::cancel_pairing(path));
    }
    Status connect(const std::string& path) override { return changed(bz::connect(path)); }
    Status disconnect(const std::string& path) override { return changed(bz::disconnect(path)); }
    Status set_trusted(const std::string& path, bool trusted) override {
        return changed(bz::set_trusted(path, trusted));
    }
    Status set_alias(const std::string& path, const std::string& alias) override {
        return changed(bz::set_alias(path, alias));
    }
    Status forget(const std::string& path) override { return changed(bz::forget(path)); }
};

}  // namespace

// Each call makes a new object. SystemBackend has no fields, and the device list lives in
// live_devices, so separate backends still share it.
std::shared_ptr<BluetoothBackend> system_backend() { return std::make_shared<SystemBackend>(); }

// One board per process, created on first use. Its reader calls bz::devices directly, because
// SystemBackend::devices publishes to this same board.
panes::LiveSnapshot<DeviceRead>& live_devices() {
    static panes::LiveSnapshot<DeviceRead> board([] { return bz::devices(); },
                                                 panes::component_source("BLUETOOTH"));
    return board;
}

// An empty result means that no read was there to hand out in time; a read that failed comes back
// as a DeviceRead holding its error.
std::optional<DeviceRead> current_devices() {
    using std::chrono::milliseconds;
    return live_devices().get(milliseconds(1000), milliseconds(60));
}

}  // namespace settings::sections::bluetooth
