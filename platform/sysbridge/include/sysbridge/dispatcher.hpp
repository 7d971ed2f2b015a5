/*
 * Lets a pane change brightness, sound, radios, connections and the power profile through an
 * object it is given. Passing a dispatcher to os_dispatcher_or_default keeps that one in use,
 * while passing none yields a RealDispatcher, so callers need no separate path for tests. Each
 * operation returns nothing on success or an error text, and new state has to be read elsewhere.
 */
#pragma once
// The changes panes make to the system, behind one interface so a test can hand a
// pane its own dispatcher. RealDispatcher is stateless: each operation calls the
// sysbridge function of the same name.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sysbridge/power.hpp>

namespace sysbridge {

// Every operation is pure virtual, so a new one must be added to each implementation, test doubles
// included, before they can be instantiated again.
class Dispatcher {
  public:
    virtual ~Dispatcher() = default;
    // Percent from 0 to 100, whereas display::get_brightness returns 0 to 1: a reading of 0.4 goes
    // back in as 40.
    virtual std::expected<void, std::string> set_brightness(float percent) = 0;
    // Same scale change as brightness: a VolumeState volume of 0.5 is 50 here.
    virtual std::expected<void, std::string> set_volume(float percent) = 0;
    virtual std::expected<void, std::string> set_wifi(bool enabled) = 0;
    virtual std::expected<void, std::string> set_bluetooth(bool enabled) = 0;
    // The device's object path as given in BluetoothDevice::path, not its address.
    virtual std::expected<void, std::string> connect_bluetooth(std::string_view path) = 0;
    virtual std::expected<void, std::string> disconnect_bluetooth(std::string_view path) = 0;
    virtual std::expected<void, std::string> set_wired(bool enabled) = 0;
    virtual std::expected<void, std::string> set_airplane_mode(bool enabled) = 0;
    virtual std::expected<void, std::string> set_hotspot(bool enabled) = 0;
    virtual std::expected<void, std::string> set_mobile_broadband(bool enabled) = 0;
    virtual std::expected<void, std::string> set_vpn_connection(std::string_view name,
                                                                bool connect) = 0;
    // nullopt means no password was supplied, which differs from an empty one. Both views are
    // borrowed, so an implementation that finishes the work after returning must copy them first.
    virtual std::expected<void, std::string> connect_wifi(
        std::string_view name, std::optional<std::string_view> password) = 0;
    virtual std::expected<void, std::string> set_power_profile(power::PowerProfile profile) = 0;
    // Depends on the current state, so two calls cancel out; set_mute names the wanted state and
    // can be repeated.
    virtual std::expected<void, std::string> toggle_mute() = 0;
    virtual std::expected<void, std::string> set_mute(bool muted) = 0;
};

// Marking each operation override turns a signature that drifts from Dispatcher into a compile
// error.
class RealDispatcher final : public Dispatcher {
  public:
    std::expected<void, std::string> set_brightness(float percent) override;
    std::expected<void, std::string> set_volume(float percent) override;
    std::expected<void, std::string> set_wifi(bool enabled) override;
    std::expected<void, std::string> set_bluetooth(bool enabled) override;
    std::expected<void, std::string> connect_bluetooth(std::string_view path) override;
    std::expected<void, std::string> disconnect_bluetooth(std::string_view path) override;
    std::expected<void, std::string> set_wired(bool enabled) override;
    std::expected<void, std::string> set_airplane_mode(bool enabled) override;
    std::expected<void, std::string> set_hotspot(bool enabled) override;
    std::expected<void, std::string> set_mobile_broadband(bool enabled) override;
    std::expected<void, std::string> set_vpn_connection(std::string_view name,
                                                        bool connect) override;
    std::expected<void, std::string> connect_wifi(
        std::string_view name, std::optional<std::string_view> password) override;
    std::expected<void, std::string> set_power_profile(power::PowerProfile profile) override;
    std::expected<void, std::string> toggle_mute() override;
    std::expected<void, std::string> set_mute(bool muted) override;
};

// The given dispatcher, or a new shared RealDispatcher.
std::shared_ptr<Dispatcher> os_dispatcher_or_default(
    std::optional<std::shared_ptr<Dispatcher>> dispatcher = std::nullopt);

}  // namespace sysbridge
