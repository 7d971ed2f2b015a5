#pragma once
// For tests: AccountsService on a private bus as a small python3-dbusmock template (dbusmock has
// none of its own). It starts with two accounts, "ada" (Ada Lovelace, uid 1000, administrator)
// and "brook" (Brook Hale, uid 1001, standard), and a system account "daemon" (uid 1, which a
// client leaves out). Each change acts on the accounts as the service does, and what reaches
// it is kept where a test can read it back on the test interface "org.vyrn.Test.Accounts"
// of the service object: "Removed" (the user id and whether the files went, per removal) and
// on each account object: "PasswordHash" (the crypt(3) text SetPassword was given).
// With the parameter {"refuse": true} every change is refused as polkit refuses it
// (org.freedesktop.Accounts.Error.PermissionDenied, "Not authorized").
//
//   backends::testing::PrivateBus bus;
//   ASSERT_EQ(sysbridge::testing::start_accountsservice_mock(bus), "");

#include <fstream>
#include <string>

#include "backends/testing/private_bus.hpp"

namespace sysbridge::testing {

inline constexpr const char* kAccountsTestIface = "org.vyrn.Test.Accounts";

inline constexpr const char* kAccountsServiceTemplate = R"PY(
import dbus
from dbusmock import mockobject

BUS_NAME = 'org.freedesktop.Accounts'
MAIN_OBJ = '/org/freedesktop/Accounts'
MAIN_IFACE = 'org.freedesktop.Accounts'
SYSTEM_BUS = True

USER_IFACE = 'org.freedesktop.Accounts.User'
TEST_IFACE = 'org.vyrn.Test.Accounts'
DENIED = 'org.freedesktop.Accounts.Error.PermissionDenied'
FAILED = 'org.freedesktop.Accounts.Error.UserDoesNotExist'


def user_path(uid):
    return '/org/freedesktop/Accounts/User%d' % uid


def refuse_if_asked(mock):
    if mock.refuse:
        raise dbus.exceptions.DBusException('Not authorized', name=DENIED)


def users(mock):
    out = []
    for path, obj in mockobject.objects.items():
        if path.startswith('/org/freedesktop/Accounts/User'):
            out.append((path, obj))
    return sorted(out, key=lambda po: int(po[1].Get(USER_IFACE, 'Uid')))


def set_automatic(owner, path, enabled):
    for p, obj in users(owner):
        obj.Set(USER_IFACE, 'AutomaticLogin', dbus.Boolean(bool(enabled) and p == path))
    chosen = [dbus.ObjectPath(path)] if enabled else []
    owner.Set(MAIN_IFACE, 'AutomaticLoginUsers', dbus.Array(chosen, signature='o'))


def add_user(mock, name, real_name, uid, account_type, system=False):
    path = user_path(uid)

    def set_account_type(user, account_type):
        refuse_if_asked(mock)
        user.Set(USER_IFACE, 'AccountType', dbus.Int32(account_type))

    def set_real_name(user, real_name):
        refuse_if_asked(mock)
        user.Set(USER_IFACE, 'RealName', real_name)

    def set_password(user, hashed, hint):
        refuse_if_asked(mock)
        user.Set(TEST_IFACE, 'PasswordHash', hashed)

    def set_automatic_login(user, enabled):
        refuse_if_asked(mock)
        set_automatic(mock, user.path, enabled)

    mock.AddObject(path, USER_IFACE, {
        'Uid': dbus.UInt64(uid),
        'UserName': name,
        'RealName': real_name,
        'AccountType': dbus.Int32(account_type),
        'HomeDirectory': '/home/' + name,
        'Shell': '/bin/bash',
        'AutomaticLogin': False,
        'SystemAccount': system,
        'LocalAccount': True,
        'Locked': False,
        'PasswordMode': dbus.Int32(0),
    }, [
        ('SetAccountType', 'i', '', set_account_type),
        ('SetRealName', 's', '', set_real_name),
        ('SetPassword', 'ss', '', set_password),
        ('SetAutomaticLogin', 'b', '', set_automatic_login),
    ])
    mockobject.objects[path].AddProperties(TEST_IFACE, {'PasswordHash': ''})
    return path


def load(mock, parameters):
    mock.refuse = bool(parameters.get('refuse', False))
    mock.next_uid = 1002
    mock.AddProperties(MAIN_IFACE, {
        'DaemonVersion': '0.6.55',
        'HasNoUsers': False,
        'HasMultipleUsers': True,
        'AutomaticLoginUsers': dbus.Array([], signature='o'),
    })
    mock.AddProperties(TEST_IFACE, {
        'Removed': dbus.Array([], signature='(tb)'),
    })
    add_user(mock, 'daemon', 'daemon', 1, 0, system=True)
    add_user(mock, 'ada', 'Ada Lovelace', 1000, 1)
    add_user(mock, 'brook', 'Brook Hale', 1001, 0)


def find(name):
    for path, obj in mockobject.objects.items():
        if path.startswith('/org/freedesktop/Accounts/User') and obj.Get(USER_IFACE, 'UserName') == name:
            return path
    return None


@dbus.service.method(MAIN_IFACE, in_signature='', out_signature='ao')
def ListCachedUsers(self):
    return dbus.Array([dbus.ObjectPath(p) for p, _ in users(self)], signature='o')


@dbus.service.method(MAIN_IFACE, in_signature='s', out_signature='o')
def FindUserByName(self, name):
    path = find(name)
    if path is None:
        raise dbus.exceptions.DBusException("User '%s' does not exist" % name, name=FAILED)
    return dbus.ObjectPath(path)


@dbus.service.method(MAIN_IFACE, in_signature='x', out_signature='o')
def FindUserById(self, uid):
    path = user_path(uid)
    if path not in mockobject.objects:
        raise dbus.exceptions.DBusException('No user with uid %d found' % uid, name=FAILED)
    return dbus.ObjectPath(path)


@dbus.service.method(MAIN_IFACE, in_signature='ssi', out_signature='o')
def CreateUser(self, name, real_name, account_type):
    refuse_if_asked(self)
    if find(name) is not None:
        raise dbus.exceptions.DBusException("A user with name '%s' already exists" % name,
                                            name='org.freedesktop.Accounts.Error.UserExists')
    uid = self.next_uid
    self.next_uid += 1
    path = add_user(self, name, real_name, uid, account_type)
    self.EmitSignal(MAIN_IFACE, 'UserAdded', 'o', [dbus.ObjectPath(path)])
    return dbus.ObjectPath(path)


@dbus.service.method(MAIN_IFACE, in_signature='xb', out_signature='')
def DeleteUser(self, uid, remove_files):
    refuse_if_asked(self)
    path = user_path(uid)
    if path not in mockobject.objects:
        raise dbus.exceptions.DBusException('No user with uid %d found' % uid, name=FAILED)
    if mockobject.objects[path].Get(USER_IFACE, 'AutomaticLogin'):
        set_automatic(self, path, False)
    self.RemoveObject(path)
    removed = list(self.Get(TEST_IFACE, 'Removed'))
    removed.append(dbus.Struct((dbus.UInt64(uid), dbus.Boolean(remove_files)), signature='tb'))
    self.Set(TEST_IFACE, 'Removed', dbus.Array(removed, signature='(tb)'))
    self.EmitSignal(MAIN_IFACE, 'UserDeleted', 'o', [dbus.ObjectPath(path)])
)PY";

// Empty on success, otherwise what went wrong. `parameters_json`: {"refuse": true} to refuse
// every change.
inline std::string start_accountsservice_mock(backends::testing::PrivateBus& bus,
                                              const std::string& parameters_json = {}) {
    const auto path = bus.dir() / "accountsservice_vyrn.py";
    std::ofstream(path) << kAccountsServiceTemplate;
    return bus.start_template(path.string(), "org.freedesktop.Accounts", parameters_json);
}

}  // namespace sysbridge::testing
