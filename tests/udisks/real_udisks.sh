#!/usr/bin/env bash
# Runs TEST_PROGRAM against the real udisks2 daemon: a private system bus, systemd-udevd (unless
# one runs already) and udisksd on it, and an ext4 image set up as a loop device and mounted
# through udisksctl. Everything it started or made is taken down again however it ends. Where
# it cannot run here it exits 77, its last line saying why. Every step has a time limit, all
# of them together well within the test's own.
#   tests/udisks/real_udisks.sh TEST_PROGRAM [ARGS...]
set -uo pipefail

skip() {
    echo "real udisks2 not tested: $*"
    exit 77
}

[[ $# -ge 1 ]] || { echo "usage: $0 TEST_PROGRAM [ARGS...]" >&2; exit 2; }
[[ $(id -u) -eq 0 ]] || skip "needs root (loop devices, udevd, udisksd)"
udisksd=/usr/libexec/udisks2/udisksd
[[ -x $udisksd ]] || skip "no $udisksd (package udisks2)"
udevd=""
for candidate in /lib/systemd/systemd-udevd /usr/lib/systemd/systemd-udevd; do
    [[ -x $candidate ]] && udevd="$candidate" && break
done
[[ -n $udevd ]] || skip "no systemd-udevd"
for tool in dbus-daemon udisksctl udevadm losetup mkfs.ext4 findmnt timeout; do
    command -v "$tool" >/dev/null || skip "no $tool"
done
[[ -e /dev/loop-control ]] || skip "no loop devices (/dev/loop-control)"
# A second udisksd beside the machine's own would act on the same disks.
pgrep -x udisksd >/dev/null && skip "udisks2 already runs on this machine"

work="$(mktemp -d /tmp/tunvale-udisks-XXXXXX)" || skip "cannot make a folder under /tmp"
bus_pid=""
udevd_started=0
udisksd_pid=""
device=""
made=()  # folders that were not there before: the daemons started here make them
for folder in /run/udev /run/udisks2 /dev/disk /media/root; do
    [[ -e $folder ]] || made+=("$folder")
done

cleanup() {
    if [[ -n $device ]]; then
        if findmnt -n "$device" >/dev/null 2>&1; then
            timeout 20 udisksctl unmount --no-user-interaction -b "$device" ||
                umount "$device"
        fi
        timeout 20 udisksctl loop-delete --no-user-interaction -b "$device" ||
            losetup -d "$device"
    fi
    if [[ -n $udisksd_pid ]]; then
        kill "$udisksd_pid"
        timeout 10 tail --pid="$udisksd_pid" -f /dev/null || kill -9 "$udisksd_pid"
    fi
    if ((udevd_started)); then
        timeout 5 udevadm control --exit
    fi
    [[ -n $bus_pid ]] && kill "$bus_pid"
    for folder in "${made[@]}"; do
        case "$folder" in
            /media/root) rmdir "$folder" ;;
            /run/udisks2) [[ -n $udisksd_pid ]] && rm -rf "$folder" ;;
            *) ((udevd_started)) && rm -rf "$folder" ;;
        esac
    done
    rm -rf "$work"
} >/dev/null 2>&1
trap cleanup EXIT
trap 'exit 130' INT TERM

# The system bus's type, on a private socket, open to everything: only root uses it.
cat >"$work/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$work/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_type="method_return"/>
    <allow send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="signal"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
  </policy>
</busconfig>
EOF
bus_pid="$(timeout 10 dbus-daemon --config-file="$work/bus.conf" --fork --print-pid 2>/dev/null)" ||
    skip "the private system bus did not start"
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/bus"

if ! timeout 5 udevadm control --ping >/dev/null 2>&1; then
    timeout 10 "$udevd" --daemon >/dev/null 2>&1 || skip "systemd-udevd did not start"
    udevd_started=1
    timeout 10 udevadm control --ping >/dev/null 2>&1 || skip "systemd-udevd does not answer"
fi

"$udisksd" >"$work/udisksd.log" 2>&1 &
udisksd_pid=$!
deadline=$((SECONDS + 20))
while ((SECONDS < deadline)); do
    timeout 2 udisksctl status >/dev/null 2>&1 && break
    kill -0 "$udisksd_pid" 2>/dev/null || break
    sleep 0.2
done
timeout 5 udisksctl status >/dev/null 2>&1 ||
    skip "udisksd did not start: $(tail -n 1 "$work/udisksd.log")"

label="tunvale$$"
truncate -s 16M "$work/disk.img" && mkfs.ext4 -q -L "$label" "$work/disk.img" ||
    skip "cannot make an ext4 image"
out="$(timeout 20 udisksctl loop-setup --no-user-interaction -f "$work/disk.img" 2>&1)" ||
    skip "udisksctl loop-setup failed: $out"
device="$(losetup -j "$work/disk.img" -O NAME -n | head -n 1)"
[[ -n $device ]] || skip "no loop device for the image"
timeout 15 udevadm settle >/dev/null 2>&1
out="$(timeout 20 udisksctl mount --no-user-interaction -b "$device" 2>&1)" ||
    skip "udisksctl mount failed: $out"
mount_root="$(findmnt -n -o TARGET "$device" | head -n 1)"
[[ -n $mount_root ]] || skip "the image is not mounted"

TUNVALE_REAL_UDISKS_MOUNT="$mount_root" timeout 90 "$@"
status=$?
((status == 0)) || echo "udisksd said: $(tail -n 3 "$work/udisksd.log" | tr '\n' ' ')"
exit "$status"
