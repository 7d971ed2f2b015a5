#pragma once
// For tests and benchmarks: python3-dbusmock's "networkmanager" template on a private bus with
// a laptop's devices, access points and profiles, and what the template lacks added to its
// objects (the wireless device's ActiveAccessPoint, an IPv4 configuration on the Ethernet
// device, Device.Disconnect).
//
//   backends::testing::PrivateBus bus;
//   ASSERT_EQ(sysbridge::testing::start_networkmanager_mock(bus), "");
//   auto env = bus.use();

#include <chrono>
#include <string>

#include "backends/testing/private_bus.hpp"

namespace sysbridge::testing {

// Devices, access points and profiles for the template's NetworkManager, through its mock
// interface, with what the template lacks added to the objects.
inline constexpr const char* kNetworkManagerSetUp = R"PY(
import dbus
NM = 'org.freedesktop.NetworkManager'
MOCK = 'org.freedesktop.DBus.Mock'
DEVICE = NM + '.Device'
bus = dbus.SystemBus()
def mock(path):
    return dbus.Interface(bus.get_object(NM, path), MOCK)
manager = mock('/org/freedesktop/NetworkManager')
wifi = manager.AddWiFiDevice('wlan0', 'wlan0', 100)
eth = manager.AddEthernetDevice('eth0', 'eth0', 100)
home = manager.AddAccessPoint(wifi, 'ap0', 'Harbor Home', '00:11:22:33:44:55', 2, 2412, 54000, 82, 0x100)
manager.AddAccessPoint(wifi, 'ap1', 'Cafe Corner', '00:11:22:33:44:56', 2, 2437, 54000, 47, 0)
manager.AddAccessPoint(wifi, 'ap2', 'Harbor Home 5G', '00:11:22:33:44:57', 2, 5180, 54000, 64, 0x400)
mock(wifi).AddProperty(DEVICE + '.Wireless', 'ActiveAccessPoint', dbus.ObjectPath(home))
ip4 = '/org/freedesktop/NetworkManager/IP4Config/0'
manager.AddObject(ip4, NM + '.IP4Config', {
    'AddressData': dbus.Array([{'address': '192.168.1.40', 'prefix': dbus.UInt32(24)}],
                              signature='a{sv}'),
    'Gateway': '192.168.1.1'}, [])
mock(eth).AddProperty(DEVICE, 'Ip4Config', dbus.ObjectPath(ip4))
mock(eth).AddMethod(DEVICE, 'Disconnect', '', '',
                    "self.Set('%s', 'State', dbus.UInt32(30))" % DEVICE)
manager.AddWiFiConnection(wifi, 'home', 'Harbor Home', 'wpa-psk')
settings = dbus.Interface(bus.get_object(NM, '/org/freedesktop/NetworkManager/Settings'),
                          NM + '.Settings')
settings.AddConnection({'connection': {'id': 'Office VPN', 'type': 'vpn',
                                       'uuid': '5b8f0c1e-1111-4a1b-9c2d-000000000001',
                                       'autoconnect': False},
                        'vpn': {'service-type': 'org.freedesktop.NetworkManager.openvpn'}})
)PY";

// Over every stored profile, by its first argument: "hotspots" prints each access-point
// profile (path, identity, SSID, band and password) on a line; "secrets" makes each profile
// answer GetSecrets as NetworkManager does ({group: {key: value}}; the template answers in a
// shape of its own).
inline constexpr const char* kNetworkManagerProfiles = R"PY(
import dbus, sys
NM = 'org.freedesktop.NetworkManager'
bus = dbus.SystemBus()
settings = dbus.Interface(bus.get_object(NM, '/org/freedesktop/NetworkManager/Settings'),
                          NM + '.Settings')
for path in settings.ListConnections():
    if sys.argv[1] == 'secrets':
        dbus.Interface(bus.get_object(NM, path), 'org.freedesktop.DBus.Mock').AddMethod(
            NM + '.Settings.Connection', 'GetSecrets', 's', 'a{sa{sv}}',
            "ret = {args[0]: {k: v for k, v in self.settings.get(args[0], {}).items()"
            " if k == 'psk'}}")
        continue
    c = dbus.Interface(bus.get_object(NM, path), NM + '.Settings.Connection').GetSettings()
    w = c.get('802-11-wireless', {})
    if w.get('mode') == 'ap':
        print(path, c['connection']['uuid'], bytes(w['ssid']).decode(), w.get('band', '-'),
              c.get('802-11-wireless-security', {}).get('psk', '-'))
)PY";

// Empty on success, otherwise what went wrong.
inline std::string start_networkmanager_mock(backends::testing::PrivateBus& bus) {
    if (auto why = bus.start_template("networkmanager", "org.freedesktop.NetworkManager");
        !why.empty())
        return why;
    auto made = bus.run({backends::testing::PrivateBus::kPython, "-c", kNetworkManagerSetUp},
                        std::chrono::seconds(20));
    if (!made.ok()) return "the NetworkManager mock could not be set up: " + made.out + made.err;
    return {};
}

}  // namespace sysbridge::testing
