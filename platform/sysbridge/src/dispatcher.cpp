/*
 * Forwards RealDispatcher calls unchanged to the display, audio, network, bluez and power
 * functions that do the work, and returns their results as they come. It keeps no state and checks
 * no argument, so ranges and names are judged further down: display::set_brightness, for one,
 * refuses a percent outside 0 to 100. os_dispatcher_or_default lets a caller put another
 * Dispatcher in place of this one.
 */
#include <sysbridge/audio.hpp>
#include <sysbridge/bluez.hpp>
#include <sysbridge/dispatcher.hpp>
#include <sysbridge/display.hpp>
#include <sysbridge/network.hpp>
#include <sysbridge/power.hpp>

namespace sysbridge {

using Status = std::expected<void, std::string>;

Status RealDispatcher::set_brightness(float percent) { return display::set_brightness(percent); }
Status RealDispatcher::set_volume(float percent) { return audio::set_volume(percent); }
Status RealDispatcher::set_wifi(bool enabled) { return network::set_wifi(enabled); }
Status RealDispatcher::set_bluetooth(bool enabled) { return bluez::set_powered(enabled); }
Status RealDispatcher::connect_bluetooth(std::string_view path) { return bluez::connect(path); }
Status RealDispatcher::disconnect_bluetooth(std::string_view path) {
    return bluez::disconnect(path);
}
Status RealDispatcher::set_wired(bool enabled) { return network::set_wired(enabled); }
Status RealDispatcher::set_airplane_mode(bool enabled) {
    return network::set_airplane_mode(enabled);
}
Status RealDispatcher::set_hotspot(bool enabled) { return network::set_hotspot(enabled); }
Status RealDispatcher::set_mobile_broadband(bool enabled) {
    return network::set_mobile_broadband(enabled);
}
Status RealDispatcher::set_vpn_connection(std::string_view name, bool connect) {
    return network::set_vpn_connection(name, connect);
}
// The optional is passed on whole, so network::connect_wifi can still tell an absent password from
// an empty one.
Status RealDispatcher::connect_wifi(std::string_view name,
                                    std::optional<std::string_view> password) {
    return network::connect_wifi(name, password);
}
Status RealDispatcher::set_power_profile(power::PowerProfile profile) {
    return power::set_power_profile(profile);
}
Status RealDispatcher::toggle_mute() { return audio::toggle_mute(); }
Status RealDispatcher::set_mute(bool muted) { return audio::set_mute(muted); }

std::shared_ptr<Dispatcher> os_dispatcher_or_default(
    std::optional<std::shared_ptr<Dispatcher>> dispatcher) {
    // Both layers are tested: an empty optional and one holding a null pointer fall through to a
    // new RealDispatcher, so callers never get null.
    if (dispatcher && *dispatcher) return *dispatcher;
    return std::make_shared<RealDispatcher>();
}

}  // namespace sysbridge
