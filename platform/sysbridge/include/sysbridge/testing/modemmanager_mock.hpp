#pragma once
// For tests: ModemManager on a private bus as a small python3-dbusmock template (dbusmock has
// none of its own): one modem whose SIM "Tidewave Mobile" is locked with the PIN 1234 and
// three attempts; a wrong PIN is refused as ModemManager refuses it and uses up an attempt.
//
//   backends::testing::PrivateBus bus;
//   ASSERT_EQ(sysbridge::testing::start_modemmanager_mock(bus), "");

#include <fstream>
#include <string>

#include "backends/testing/private_bus.hpp"

namespace sysbridge::testing {

inline constexpr const char* kModemManagerSim = "/org/freedesktop/ModemManager1/SIM/0";

inline constexpr const char* kModemManagerTemplate = R"PY(
import dbus
from dbusmock import mockobject

BUS_NAME = 'org.freedesktop.ModemManager1'
MAIN_OBJ = '/org/freedesktop/ModemManager1'
MAIN_IFACE = 'org.freedesktop.ModemManager1'
SYSTEM_BUS = True
IS_OBJECT_MANAGER = True

MODEM = 'org.freedesktop.ModemManager1.Modem'
SIM = 'org.freedesktop.ModemManager1.Sim'
MODEM_OBJ = '/org/freedesktop/ModemManager1/Modem/0'
SIM_OBJ = '/org/freedesktop/ModemManager1/SIM/0'

SEND_PIN = (
    "modem = objects['/org/freedesktop/ModemManager1/Modem/0']\n"
    "left = int(modem.Get('org.freedesktop.ModemManager1.Modem', 'UnlockRetries')[dbus.UInt32(2)])\n"
    "if left == 0:\n"
    "    raise dbus.exceptions.DBusException('SIM PUK required',"
    " name='org.freedesktop.ModemManager1.Error.MobileEquipment.SimPuk')\n"
    "if args[0] != '1234':\n"
    "    modem.Set('org.freedesktop.ModemManager1.Modem', 'UnlockRetries',"
    " dbus.Dictionary({dbus.UInt32(2): dbus.UInt32(left - 1)}, signature='uu'))\n"
    "    raise dbus.exceptions.DBusException('Incorrect password',"
    " name='org.freedesktop.ModemManager1.Error.MobileEquipment.IncorrectPassword')\n"
    "modem.Set('org.freedesktop.ModemManager1.Modem', 'UnlockRequired', dbus.UInt32(1))\n"
)


def load(mock, parameters):
    mock.AddObject(MODEM_OBJ, MODEM, {
        'Sim': dbus.ObjectPath(SIM_OBJ),
        'UnlockRequired': dbus.UInt32(2),
        'UnlockRetries': dbus.Dictionary({dbus.UInt32(2): dbus.UInt32(3)}, signature='uu'),
    }, [])
    mock.AddObject(SIM_OBJ, SIM, {
        'SimIdentifier': '8944500102198765432',
        'OperatorName': 'Tidewave Mobile',
    }, [('SendPin', 's', '', SEND_PIN)])
)PY";

// Empty on success, otherwise what went wrong.
inline std::string start_modemmanager_mock(backends::testing::PrivateBus& bus) {
    const auto path = bus.dir() / "modemmanager_sim.py";
    std::ofstream(path) << kModemManagerTemplate;
    return bus.start_template(path.string(), "org.freedesktop.ModemManager1");
}

}  // namespace sysbridge::testing
