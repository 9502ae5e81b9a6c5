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
# shellcheck source-path=SCRIPTDIR source=private_udisks.sh
source "$(dirname "${BASH_SOURCE[0]}")/private_udisks.sh" || exit 2

need_udisks dbus-daemon udisksctl udevadm losetup mkfs.ext4 findmnt timeout
need_free_loop_devices
make_work_folder udisks
device=""

cleanup() {
    if [[ -n $device ]]; then
        if findmnt -n "$device" >/dev/null 2>&1; then
            timeout 20 udisksctl unmount --no-user-interaction -b "$device" ||
                umount "$device"
        fi
        timeout 20 udisksctl loop-delete --no-user-interaction -b "$device" ||
            losetup -d "$device"
    fi
    stop_udisks
} >/dev/null 2>&1
trap cleanup EXIT
trap 'exit 130' INT TERM

start_bus system "$work/bus" || skip "the private system bus did not start"
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/bus"
start_udisks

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
