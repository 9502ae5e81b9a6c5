# shellcheck shell=bash
# The real udisks2 daemon on a private system bus, for the scripts that run Tunvale against it:
# sourced, not run. The script sourcing it defines skip MESSAGE (says why it cannot run here and
# exits: 77 in a test), then:
#   need_udisks TOOL...      root, udisksd, systemd-udevd and the TOOLs are there, or skip
#   need_free_loop_devices   loop devices, and no udisksd of the machine's own, or skip
#   make_work_folder NAME    $work, /tmp/tunvale-NAME-XXXXXX, and notes which folders the
#                            daemons may make that are not there yet
#   start_bus TYPE SOCKET    a bus of TYPE (system, session) listening on SOCKET
#   start_udisks             systemd-udevd unless one runs already, then udisksd, or skip
#   stop_udisks              everything the above started or made, $work too: for the
#                            script's cleanup, after what it started itself is taken down
#   wait_until SECONDS COMMAND...
# Every step has a time limit.

udisksd=/usr/libexec/udisks2/udisksd
udevd=""
work=""
bus_pids=()    # in the order started
udevd_started=0
udisksd_pid=""
made=()        # folders that were not there before: the daemons started here make them

need_udisks() {  # TOOL...
    [[ $(id -u) -eq 0 ]] || skip "needs root (loop devices, udevd, udisksd)"
    [[ -x $udisksd ]] || skip "no $udisksd (package udisks2)"
    local candidate tool
    for candidate in /lib/systemd/systemd-udevd /usr/lib/systemd/systemd-udevd; do
        [[ -x $candidate ]] && udevd="$candidate" && break
    done
    [[ -n $udevd ]] || skip "no systemd-udevd"
    for tool in "$@"; do
        command -v "$tool" >/dev/null || skip "no $tool"
    done
}

need_free_loop_devices() {
    [[ -e /dev/loop-control ]] || skip "no loop devices (/dev/loop-control)"
    # A second udisksd beside the machine's own would act on the same disks.
    pgrep -x udisksd >/dev/null && skip "udisks2 already runs on this machine"
}

make_work_folder() {  # NAME
    work="$(mktemp -d "/tmp/tunvale-$1-XXXXXX")" || skip "cannot make a folder under /tmp"
    local folder
    for folder in /run/udev /run/udisks2 /dev/disk /media/root; do
        [[ -e $folder ]] || made+=("$folder")
    done
}

wait_until() {  # SECONDS COMMAND...: true once COMMAND succeeds, false when the time is up
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        ((SECONDS < deadline)) || return 1
        sleep 0.2
    done
}

# A bus of the given type on a private socket, open to everything: only root uses it.
start_bus() {  # TYPE SOCKET
    cat >"$work/$1.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>$1</type>
  <listen>unix:path=$2</listen>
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
    local pid status
    pid="$(timeout 10 dbus-daemon --config-file="$work/$1.conf" --fork --print-pid 2>/dev/null)"
    status=$?
    [[ -n $pid ]] && bus_pids+=("$pid")
    return "$status"
}

udisks_up() { timeout 2 udisksctl status >/dev/null 2>&1 || ! kill -0 "$udisksd_pid" 2>/dev/null; }

# On the system bus started before.
start_udisks() {
    if ! timeout 5 udevadm control --ping >/dev/null 2>&1; then
        timeout 10 "$udevd" --daemon >/dev/null 2>&1 || skip "systemd-udevd did not start"
        udevd_started=1
        timeout 10 udevadm control --ping >/dev/null 2>&1 || skip "systemd-udevd does not answer"
    fi
    "$udisksd" >"$work/udisksd.log" 2>&1 &
    udisksd_pid=$!
    wait_until 20 udisks_up
    timeout 5 udisksctl status >/dev/null 2>&1 ||
        skip "udisksd did not start: $(tail -n 1 "$work/udisksd.log")"
}

stop_udisks() {
    if [[ -n $udisksd_pid ]]; then
        kill "$udisksd_pid"
        timeout 10 tail --pid="$udisksd_pid" -f /dev/null || kill -9 "$udisksd_pid"
    fi
    if ((udevd_started)); then
        timeout 5 udevadm control --exit
    fi
    local i folder
    for ((i = ${#bus_pids[@]} - 1; i >= 0; i--)); do
        kill "${bus_pids[i]}"
    done
    for folder in "${made[@]}"; do
        case "$folder" in
            /media/root) rmdir "$folder" ;;
            /run/udisks2) [[ -n $udisksd_pid ]] && rm -rf "$folder" ;;
            *) ((udevd_started)) && rm -rf "$folder" ;;
        esac
    done
    [[ -n $work ]] && rm -rf "$work"
}
