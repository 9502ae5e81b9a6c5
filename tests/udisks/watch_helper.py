"""Small steps of tests/udisks/watch.sh that the shell cannot take well.

  watch_helper.py notes ADDRESS
      Every Notify call the mock notification server on the bus at ADDRESS has had, in order,
      one a line: id, replaces_id, app_name, summary, body, tab-separated (tabs and line
      breaks in the texts shown as \\t and \\n). The id is the one the server answered with:
      the mock gives 1, 2, ... to calls that replace nothing and echoes replaces_id otherwise.
  watch_helper.py shutdown nolog|log FOLDER
      Cuts the ext4 file system mounted at FOLDER off its device as a pulled stick is: every
      later read and write fails. With nolog what the journal had not committed is lost; with
      log the journal is committed first, as if the stick was pulled just after that.
"""
import fcntl
import os
import sys

MOCK_IFACE = 'org.freedesktop.DBus.Mock'
# _IOR('X', 125, __u32), and its flags.
EXT4_IOC_SHUTDOWN = 0x8004587D
EXT4_GOING_FLAGS = {'log': 0x1, 'nolog': 0x2}  # LOGFLUSH, NOLOGFLUSH


def one_line(text):
    return str(text).replace('\\', '\\\\').replace('\t', '\\t').replace('\n', '\\n')


def notes(address):
    import dbus  # only here: the shutdown needs no D-Bus

    bus = dbus.bus.BusConnection(address)
    server = bus.get_object('org.freedesktop.Notifications', '/org/freedesktop/Notifications')
    calls = server.GetMethodCalls('Notify', dbus_interface=MOCK_IFACE)
    next_id = 1
    for _, args in calls:
        app_name, replaces, _, summary, body = args[:5]
        if int(replaces) == 0:
            shown, next_id = next_id, next_id + 1
        else:
            shown = int(replaces)
        print('\t'.join([str(shown), str(int(replaces)), one_line(app_name),
                         one_line(summary), one_line(body)]))


def shutdown(how, folder):
    fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    try:
        fcntl.ioctl(fd, EXT4_IOC_SHUTDOWN, EXT4_GOING_FLAGS[how].to_bytes(4, sys.byteorder))
    finally:
        os.close(fd)


def main():
    if len(sys.argv) == 3 and sys.argv[1] == 'notes':
        notes(sys.argv[2])
    elif len(sys.argv) == 4 and sys.argv[1] == 'shutdown' and sys.argv[2] in EXT4_GOING_FLAGS:
        shutdown(sys.argv[2], sys.argv[3])
    else:
        sys.exit(__doc__)


if __name__ == '__main__':
    main()
