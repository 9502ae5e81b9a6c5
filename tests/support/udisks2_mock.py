'''udisks2 mock template for the drive tests

Serves /org/freedesktop/UDisks2 as an object manager with no drives. The tests add drives and
file systems through the mock interface, make an unmount answer "busy" or "not authorized", and
read back what was done:

  AddDrive(name, connection_bus, removable, can_power_off, ejectable)
  AddFilesystem(name, drive_name, label, size, mount_point)   drive_name "" for no drive
  SetUnmountError(name, dbus_error_name)                      "" for none
  LoseUnmountAnswer(name, unmount)                            Unmount answers nothing (as a
                                                              service that ended or hung): after
                                                              unmounting (a real mount at the
                                                              mount point too) or without
  Events() -> as                                              "unmount NAME", "poweroff NAME",
                                                              "eject NAME", in call order
'''

import os
import subprocess

import dbus

from dbusmock import MOCK_IFACE

BUS_NAME = 'org.freedesktop.UDisks2'
MAIN_OBJ = '/org/freedesktop/UDisks2'
MAIN_IFACE = 'org.freedesktop.UDisks2.Manager'
SYSTEM_BUS = True
IS_OBJECT_MANAGER = True

BLOCK_IFACE = 'org.freedesktop.UDisks2.Block'
FILESYSTEM_IFACE = 'org.freedesktop.UDisks2.Filesystem'
DRIVE_IFACE = 'org.freedesktop.UDisks2.Drive'
DRIVES = MAIN_OBJ + '/drives/'
BLOCKS = MAIN_OBJ + '/block_devices/'

# The mock runs method code in its own module; these hand the calls to the template's state.
UNMOUNT_CODE = 'objects["%s"].udisks_unmount(self)' % MAIN_OBJ
POWER_OFF_CODE = 'objects["%s"].udisks_event("poweroff", self)' % MAIN_OBJ
EJECT_CODE = 'objects["%s"].udisks_event("eject", self)' % MAIN_OBJ


def load(mock, parameters):
    mock.AddProperties(MAIN_IFACE, {'Version': dbus.String('2.9.4', variant_level=1)})
    mock.udisks_events = []
    mock.udisks_errors = {}
    mock.udisks_lost = {}

    def event(kind, obj):
        mock.udisks_events.append(kind + ' ' + obj.path.rsplit('/', 1)[1])

    def unmount(obj):
        if obj.path in mock.udisks_lost:
            if mock.udisks_lost[obj.path]:
                points = [bytes(p).rstrip(b'\0').decode()
                          for p in obj.props[FILESYSTEM_IFACE]['MountPoints']]
                obj.props[FILESYSTEM_IFACE]['MountPoints'] = dbus.Array([], signature='ay')
                event('unmount', obj)
                for point in points:
                    if os.path.ismount(point):
                        subprocess.run(['umount', point], check=False)
            # What the bus itself answers when the service ends before answering.
            raise dbus.exceptions.DBusException(
                'Message recipient disconnected from message bus without replying',
                name='org.freedesktop.DBus.Error.NoReply')
        error = mock.udisks_errors.get(obj.path)
        if error:
            raise dbus.exceptions.DBusException('Error unmounting: target is busy', name=error)
        if not obj.props[FILESYSTEM_IFACE]['MountPoints']:
            raise dbus.exceptions.DBusException(
                'Not mounted', name='org.freedesktop.UDisks2.Error.NotMounted')
        obj.props[FILESYSTEM_IFACE]['MountPoints'] = dbus.Array([], signature='ay')
        event('unmount', obj)

    mock.udisks_event = event
    mock.udisks_unmount = unmount


@dbus.service.method(MOCK_IFACE, in_signature='ssbbb', out_signature='')
def AddDrive(self, name, bus, removable, can_power_off, ejectable):
    path = DRIVES + name
    self.AddObject(path, DRIVE_IFACE, {
        'Vendor': dbus.String('Mock', variant_level=1),
        'Model': dbus.String(name, variant_level=1),
        'ConnectionBus': dbus.String(bus, variant_level=1),
        'Removable': dbus.Boolean(removable, variant_level=1),
        'MediaRemovable': dbus.Boolean(removable, variant_level=1),
        'CanPowerOff': dbus.Boolean(can_power_off, variant_level=1),
        'Ejectable': dbus.Boolean(ejectable, variant_level=1),
        'Size': dbus.UInt64(8000000000, variant_level=1),
    }, [
        ('PowerOff', 'a{sv}', '', POWER_OFF_CODE),
        ('Eject', 'a{sv}', '', EJECT_CODE),
    ])


@dbus.service.method(MOCK_IFACE, in_signature='ssstas', out_signature='')
def AddFilesystem(self, name, drive, label, size, mount_points):
    from dbusmock.mockobject import objects  # pylint: disable=import-outside-toplevel
    path = BLOCKS + name
    self.AddObject(path, BLOCK_IFACE, {
        'Device': dbus.ByteArray(('/dev/' + name).encode() + b'\0', variant_level=1),
        'Drive': dbus.ObjectPath(DRIVES + drive if drive else '/', variant_level=1),
        'IdLabel': dbus.String(label, variant_level=1),
        'IdType': dbus.String('vfat', variant_level=1),
        'Size': dbus.UInt64(size, variant_level=1),
        'HintIgnore': dbus.Boolean(False, variant_level=1),
    }, [])
    obj = objects[path]
    obj.AddProperties(FILESYSTEM_IFACE, {
        'MountPoints': dbus.Array([dbus.ByteArray(p.encode() + b'\0') for p in mount_points],
                                  signature='ay', variant_level=1),
        'Size': dbus.UInt64(size, variant_level=1),
    })
    obj.AddMethods(FILESYSTEM_IFACE, [('Unmount', 'a{sv}', '', UNMOUNT_CODE)])


@dbus.service.method(MOCK_IFACE, in_signature='ss', out_signature='')
def SetUnmountError(self, name, error):
    self.udisks_errors[BLOCKS + name] = error


@dbus.service.method(MOCK_IFACE, in_signature='sb', out_signature='')
def LoseUnmountAnswer(self, name, unmount):
    self.udisks_lost[BLOCKS + name] = bool(unmount)


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='as')
def Events(self):
    return dbus.Array(self.udisks_events, signature='s')
