#pragma once
// For tests: fwupd on a private bus as a small python3-dbusmock template (dbusmock has none of
// its own). Three devices: "System Firmware" 1.2.0 (needs AC power and a restart) with the
// upgrade 1.3.0, whose archive is the file `archive` and whose checksum its SHA-256;
// "Touchpad" 0.9 with nothing to install; "Dock" 2.0 with the upgrade 2.1 (the same archive),
// which fwupd refuses. History: one failed Dock update. Install reads the archive it is handed and
// refuses one whose SHA-256 is not the expected one; else it moves its Percentage in steps (one
// every `step_ms`) and then records the update in the history and the device's new version.
//
//   backends::testing::PrivateBus bus;
//   ASSERT_EQ(sysbridge::testing::start_fwupd_mock(bus, archive), "");

#include <filesystem>
#include <fstream>
#include <string>

#include "backends/testing/private_bus.hpp"

namespace sysbridge::testing {

inline constexpr const char* kFwupdSystemId = "f0e1d2c3b4a5968778695a4b3c2d1e0f00112233";

inline constexpr const char* kFwupdTemplate = R"PY(
import hashlib
import os

import dbus
from gi.repository import GLib

BUS_NAME = 'org.freedesktop.fwupd'
MAIN_OBJ = '/'
MAIN_IFACE = 'org.freedesktop.fwupd'
SYSTEM_BUS = True

SYSTEM_ID = 'f0e1d2c3b4a5968778695a4b3c2d1e0f00112233'
TOUCHPAD_ID = '99887766554433221100ffeeddccbbaa99887766'
DOCK_ID = '0123456789abcdef0123456789abcdef01234567'
UPDATABLE = 1 << 1
REQUIRE_AC = 1 << 3
NEEDS_REBOOT = 1 << 8


def sv(d):
    return dbus.Dictionary(d, signature='sv')


def load(mock, parameters):
    archive = str(parameters.get('archive', ''))
    with open(archive, 'rb') as f:
        mock.archive_sha256 = str(parameters.get('sha256', '')) or hashlib.sha256(f.read()).hexdigest()
    mock.step_ms = int(parameters.get('step_ms', 100))
    mock.devices = {
        SYSTEM_ID: {'DeviceId': SYSTEM_ID, 'Name': 'System Firmware', 'Vendor': 'Tidewave',
                    'Version': '1.2.0',
                    'Flags': dbus.UInt64(UPDATABLE | REQUIRE_AC | NEEDS_REBOOT)},
        TOUCHPAD_ID: {'DeviceId': TOUCHPAD_ID, 'Name': 'Touchpad', 'Version': '0.9',
                      'Flags': dbus.UInt64(UPDATABLE)},
        DOCK_ID: {'DeviceId': DOCK_ID, 'Name': 'Dock', 'Version': '2.0',
                  'Flags': dbus.UInt64(UPDATABLE)},
    }
    mock.upgrades = {
        SYSTEM_ID: [{
            'Version': '1.3.0',
            'Summary': 'Firmware for the Tidewave laptop',
            'Description': '<p>This release fixes:</p><ul><li>Fan noise &amp; heat</li>'
                           '<li>Battery &lt;5% wake</li></ul>',
            'UpdateMessage': 'Keep the lid open',
            'Locations': dbus.Array([str(parameters.get('archive', ''))], signature='s'),
            'Checksum': mock.archive_sha256,
            'RemoteId': 'vyrn-test',
        }],
    }
    if parameters.get('dock_upgrade', True):
        mock.upgrades[DOCK_ID] = [{
            'Version': '2.1',
            'Summary': 'Dock firmware',
            'Locations': dbus.Array([str(parameters.get('archive', ''))], signature='s'),
            'Checksum': mock.archive_sha256,
        }]
    mock.history = [{
        'DeviceId': DOCK_ID, 'Name': 'Dock', 'Version': '1.9', 'UpdateState': dbus.UInt32(3),
        'UpdateError': 'the dock was unplugged',
        'Release': dbus.Array([sv({'Version': '2.0'})], signature='a{sv}'),
    }]
    mock.AddProperties(MAIN_IFACE, {
        'DaemonVersion': '1.9.16',
        'HostProduct': 'Tidewave Laptop',
        'Tainted': False,
        'Interactive': False,
        'Status': dbus.UInt32(1),
        'Percentage': dbus.UInt32(0),
    })


def nothing(what):
    return dbus.exceptions.DBusException(what, name='org.freedesktop.fwupd.NothingToDo')


@dbus.service.method(MAIN_IFACE, in_signature='', out_signature='aa{sv}')
def GetDevices(self):
    return dbus.Array([sv(d) for d in self.devices.values()], signature='a{sv}')


@dbus.service.method(MAIN_IFACE, in_signature='s', out_signature='aa{sv}')
def GetUpgrades(self, device_id):
    if device_id not in self.devices:
        raise dbus.exceptions.DBusException('no device', name='org.freedesktop.fwupd.NotFound')
    releases = self.upgrades.get(device_id, [])
    if not releases:
        raise nothing('No upgrades for %s' % self.devices[device_id]['Name'])
    return dbus.Array([sv(r) for r in releases], signature='a{sv}')


@dbus.service.method(MAIN_IFACE, in_signature='', out_signature='aa{sv}')
def GetHistory(self):
    if not self.history:
        raise nothing('No history')
    return dbus.Array([sv(h) for h in self.history], signature='a{sv}')


@dbus.service.method(MAIN_IFACE, in_signature='sha{sv}', out_signature='',
                     async_callbacks=('done', 'failed'))
def Install(self, device_id, handle, options, done, failed):
    fd = handle.take()
    with os.fdopen(fd, 'rb') as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    if device_id not in self.devices:
        failed(dbus.exceptions.DBusException('no device', name='org.freedesktop.fwupd.NotFound'))
        return
    if device_id == DOCK_ID or digest != self.archive_sha256:
        failed(dbus.exceptions.DBusException('Firmware signature invalid',
                                             name='org.freedesktop.fwupd.InvalidFile'))
        return
    device = self.devices[device_id]
    release = self.upgrades[device_id][0]
    steps = [25, 50, 75, 100]

    def step():
        self.Set(MAIN_IFACE, 'Status', dbus.UInt32(5))
        self.Set(MAIN_IFACE, 'Percentage', dbus.UInt32(steps.pop(0)))
        if steps:
            return True
        self.history.append({'DeviceId': device_id, 'Name': device['Name'],
                             'Version': device['Version'], 'UpdateState': dbus.UInt32(4),
                             'Release': dbus.Array([sv({'Version': release['Version']})],
                                                   signature='a{sv}')})
        device['Version'] = release['Version']
        del self.upgrades[device_id]
        self.Set(MAIN_IFACE, 'Status', dbus.UInt32(1))
        self.Set(MAIN_IFACE, 'Percentage', dbus.UInt32(0))
        done()
        return False

    GLib.timeout_add(self.step_ms, step)
)PY";

// Empty on success, otherwise what went wrong. `archive`: the System Firmware upgrade's
// archive; `expected_sha256` the checksum its release names and Install accepts (the archive's
// own unless a test says other); without `dock_upgrade` fwupd offers nothing for the Dock.
inline std::string start_fwupd_mock(backends::testing::PrivateBus& bus,
                                    const std::filesystem::path& archive, int step_ms = 100,
                                    const std::string& expected_sha256 = {},
                                    bool dock_upgrade = true) {
    const auto path = bus.dir() / "fwupd_vyrn.py";
    std::ofstream(path) << kFwupdTemplate;
    const std::string parameters = "{\"archive\": \"" + archive.string() + "\", \"sha256\": \"" +
                                   expected_sha256 + "\", \"step_ms\": " + std::to_string(step_ms) +
                                   ", \"dock_upgrade\": " + (dock_upgrade ? "true" : "false") + "}";
    return bus.start_template(path.string(), "org.freedesktop.fwupd", parameters);
}

}  // namespace sysbridge::testing
