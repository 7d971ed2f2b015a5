// The pane's backend over sysbridge::bluez, which reaches the system's Bluetooth service or the
// simulated device.

#include "settings/sections/bluetooth/model.h"

namespace settings::sections::bluetooth {

namespace {

namespace bz = sysbridge::bluez;

class SystemBackend final : public BluetoothBackend {
  public:
    std::expected<std::vector<BluetoothDevice>, std::string> devices() override {
        return bz::devices();
    }
    std::expected<bool, std::string> is_powered() override { return bz::is_powered(); }
    std::expected<bool, std::string> is_scanning() override { return bz::is_scanning(); }
    Status set_powered(bool enabled) override { return bz::set_powered(enabled); }
    Status start_scan() override { return bz::start_scan(); }
    Status stop_scan() override { return bz::stop_scan(); }
    bz::PairResult pair(const std::string& path) override { return bz::pair(path); }
    Status cancel_pairing(const std::string& path) override { return bz::cancel_pairing(path); }
    Status connect(const std::string& path) override { return bz::connect(path); }
    Status disconnect(const std::string& path) override { return bz::disconnect(path); }
    Status set_trusted(const std::string& path, bool trusted) override {
        return bz::set_trusted(path, trusted);
    }
    Status set_alias(const std::string& path, const std::string& alias) override {
        return bz::set_alias(path, alias);
    }
    Status forget(const std::string& path) override { return bz::forget(path); }
};

}  // namespace

std::shared_ptr<BluetoothBackend> system_backend() { return std::make_shared<SystemBackend>(); }

}  // namespace settings::sections::bluetooth
