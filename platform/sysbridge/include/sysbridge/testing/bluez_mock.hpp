#pragma once
// For tests and benchmarks: python3-dbusmock's "bluez5" template on a private bus with one
// adapter (hci0) and four devices, and what the template lacks added to its objects:
// Connect/Disconnect/Pair change the Connected and Paired properties (and refuse as BlueZ does),
// StartDiscovery/StopDiscovery work without a discovery filter and refuse on a powered-off
// adapter, the headphones carry a Battery1 level, and the gate lock refuses pairing. A pairing
// that waits for CancelPairing is set up on request (hold_bluez_pairing).
//
//   backends::testing::PrivateBus bus;
//   ASSERT_EQ(sysbridge::testing::start_bluez_mock(bus), "");
//   auto env = bus.use();
//   ... sysbridge::testing::reset_bluez_mock(bus) puts the devices back as they were.

#include <chrono>
#include <string>

#include "backends/testing/private_bus.hpp"

namespace sysbridge::testing {

inline constexpr const char* kBlueZHeadphones = "/org/bluez/hci0/dev_38_18_4C_AA_10_01";
inline constexpr const char* kBlueZMouse = "/org/bluez/hci0/dev_F4_73_35_9C_20_02";
inline constexpr const char* kBlueZSpeaker = "/org/bluez/hci0/dev_A0_B1_C2_D3_40_04";
inline constexpr const char* kBlueZLock = "/org/bluez/hci0/dev_C0_FF_EE_00_00_05";
inline constexpr const char* kBlueZAdapter = "/org/bluez/hci0";

// Idempotent: the first run adds the adapter; each run removes every device and adds them again,
// powered and not discovering.
inline constexpr const char* kBlueZSetUp = R"PY(
import dbus
B = 'org.bluez'
MOCK = 'org.freedesktop.DBus.Mock'
DEV = B + '.Device1'
AD = B + '.Adapter1'
ADAPTER = '/org/bluez/hci0'
bus = dbus.SystemBus()
def mock(path):
    return dbus.Interface(bus.get_object(B, path), MOCK)
root = dbus.Interface(bus.get_object(B, '/'), 'org.bluez.Mock')
objs = dbus.Interface(bus.get_object(B, '/'),
                      'org.freedesktop.DBus.ObjectManager').GetManagedObjects()
def fails(name, text):
    return "raise dbus.exceptions.DBusException(%r, name=%r)\n" % (text, name)
POWERED = "objects['%s'].props['%s']['Powered']" % (ADAPTER, AD)
if ADAPTER not in objs:
    root.AddAdapter('hci0', 'vyrn-test')
    m = mock(ADAPTER)
    m.AddMethod(AD, 'StartDiscovery', '', '',
                "if not " + POWERED + ":\n    " + fails('org.bluez.Error.NotReady', 'Resource Not Ready') +
                "self.UpdateProperties('%s', {'Discovering': dbus.Boolean(True)})" % AD)
    m.AddMethod(AD, 'StopDiscovery', '', '',
                "if not self.props['%s']['Discovering']:\n    " % AD +
                fails('org.bluez.Error.Failed', 'No discovery started') +
                "self.UpdateProperties('%s', {'Discovering': dbus.Boolean(False)})" % AD)
else:
    adapter = dbus.Interface(bus.get_object(B, ADAPTER), AD)
    for path, ifaces in objs.items():
        if DEV in ifaces:
            adapter.RemoveDevice(path)
mock(ADAPTER).UpdateProperties(AD, {'Powered': True, 'Discovering': False})

CONNECT = ("d = self.props['%s']\n" % DEV +
           "if not " + POWERED + ":\n    " + fails('org.bluez.Error.NotReady', 'Resource Not Ready') +
           "if d['Connected']:\n    " + fails('org.bluez.Error.AlreadyConnected', 'Already Connected') +
           "self.UpdateProperties('%s', {'Connected': dbus.Boolean(True)})" % DEV)
DISCONNECT = ("if not self.props['%s']['Connected']:\n    " % DEV +
              fails('org.bluez.Error.NotConnected', 'Not Connected') +
              "self.UpdateProperties('%s', {'Connected': dbus.Boolean(False)})" % DEV)
PAIR = ("if self.props['%s']['Paired']:\n    " % DEV +
        fails('org.bluez.Error.AlreadyExists', 'Already Exists') +
        "self.UpdateProperties('%s', {'Paired': dbus.Boolean(True)})" % DEV)
REFUSE = fails('org.bluez.Error.AuthenticationRejected', 'Authentication Rejected')

def device(address, alias, icon, pair=PAIR, paired=False, connected=False):
    path = root.AddDevice('hci0', address, alias)
    m = mock(path)
    m.AddMethod(DEV, 'Connect', '', '', CONNECT)
    m.AddMethod(DEV, 'Disconnect', '', '', DISCONNECT)
    m.AddMethod(DEV, 'Pair', '', '', pair)
    m.UpdateProperties(DEV, {'Icon': icon, 'Paired': paired, 'Connected': connected})
    return m

device('38:18:4C:AA:10:01', 'Harbor Headphones', 'audio-headphones', paired=True,
       connected=True).AddProperty(B + '.Battery1', 'Percentage', dbus.Byte(80))
device('F4:73:35:9C:20:02', 'Trail Mouse', 'input-mouse', paired=True)
device('A0:B1:C2:D3:40:04', 'Porch Speaker', 'audio-speakers')
device('C0:FF:EE:00:00:05', 'Gate Lock', '', pair=REFUSE)
)PY";

// Puts the adapter and the devices back as the set-up made them. Empty on success.
inline std::string reset_bluez_mock(const backends::testing::PrivateBus& bus) {
    auto made = bus.run({backends::testing::PrivateBus::kPython, "-c", kBlueZSetUp},
                        std::chrono::seconds(20));
    if (!made.ok()) return "the BlueZ mock could not be set up: " + made.out + made.err;
    return {};
}

// Makes the device's Pair wait, as BlueZ does while its agent asks the person, until
// CancelPairing ends it with AuthenticationCanceled; CancelPairing without a pairing running
// answers DoesNotExist, as BlueZ does. reset_bluez_mock undoes it. Empty on success.
inline std::string hold_bluez_pairing(const backends::testing::PrivateBus& bus,
                                      const std::string& device_path) {
    // dbus-python sends no reply for a method marked as answering through callbacks; the
    // mock hands those to the method's code, which keeps them for CancelPairing.
    static constexpr const char* kHold = R"PY(
import sys, dbus
B = 'org.bluez'
DEV = B + '.Device1'
path = sys.argv[1]
obj = dbus.SystemBus().get_object(B, path)
m = dbus.Interface(obj, 'org.freedesktop.DBus.Mock')
m.AddMethod(DEV, 'Pair', '', '', "self.pairing = (_['paired'], _['failed'])")
m.AddMethod(DEV, 'CancelPairing', '', '',
    "p = getattr(self, 'pairing', None)\n"
    "if p is None:\n"
    "    raise dbus.exceptions.DBusException('Does Not Exist', name='org.bluez.Error.DoesNotExist')\n"
    "self.pairing = None\n"
    "p[1](dbus.exceptions.DBusException('Authentication Canceled',\n"
    "                                   name='org.bluez.Error.AuthenticationCanceled'))")
m.AddMethod('org.vyrn.Test', 'AnswerPairLater', '', '',
    "self.methods['%s']['Pair'][3]._dbus_async_callbacks = ('paired', 'failed')" % DEV)
dbus.Interface(obj, 'org.vyrn.Test').AnswerPairLater()
)PY";
    auto made = bus.run({backends::testing::PrivateBus::kPython, "-c", kHold, device_path},
                        std::chrono::seconds(20));
    if (!made.ok()) return "the held pairing could not be set up: " + made.out + made.err;
    return {};
}

// Empty on success, otherwise what went wrong.
inline std::string start_bluez_mock(backends::testing::PrivateBus& bus) {
    if (auto why = bus.start_template("bluez5", "org.bluez"); !why.empty()) return why;
    return reset_bluez_mock(bus);
}

}  // namespace sysbridge::testing
