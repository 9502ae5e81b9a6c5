# Pulled-stick crash states, in the guest. Two boots use it, with the crash disk on /crash:
#  record: /crash/plan lines "NAME DRIVER DEVICE FOLDER ARGS...": each command runs on a stick
#          served by the host's block recorder, which logs what the kernel writes;
#  check:  /crash/bases lines "NAME DEVICE MIB_OFFSET MIB_SIZE" (the stick before the command),
#          /crash/states lines "K NAME DRIVER FOLDER N I...": state K is the base with the first
#          N logged writes and then writes I... (see kreplay), built on a ram disk, mounted with
#          the kernel's driver, looked at as it lies, started once (tunvale-cli status) and
#          looked at again. The host judges what is printed.
export PATH=/bin LC_ALL=C LANG=C HOME=/tmp XDG_RUNTIME_DIR=/tmp/run
export LD_LIBRARY_PATH=/opt/tv/libs
mkdir -p -m 0700 /tmp/run /stick
CLI=/opt/tv/bin/tunvale-cli
opts_vfat="uid=0,gid=0,shortname=mixed,utf8=1,showexec,flush"
opts_exfat="uid=0,gid=0,iocharset=utf8,errors=remount-ro"

stick_mount() { # stick_mount DRIVER DEVICE
    eval "opts=\$opts_$1"
    mount -t "$1" -o "$opts" "$2" /stick 2>/dev/null
}

sha() {
    if [ -e "$1" ]; then
        s=$(sha256sum "$1" 2>/dev/null | cut -c1-16)
        echo "${s:-unreadable}"
    else
        echo none
    fi
}

size() { stat -c %s "$1" 2>/dev/null || echo none; }

# dump K PHASE FOLDER: the list, the settings, every entry of qMp3 and every temporary file (a
# save's or a copy's) by name and size. Only after the start is a save's whole leftover (new,
# old) of the live file's size hashed: the start keeps one that holds the live file's very
# bytes on purpose. Nothing else of a temporary file is read: reading a file whose cluster
# chain a cut left short makes the driver turn the stick read-only, which is not ours to do.
dump() {
    echo "@@ st $1 $2 list=$(sha "$3/qPlayLst.dat") ini=$(sha "$3/korvex.ini")"
    for f in "$3"/.*tunvale-* "$3"/qMp3/.*tunvale-* "$3"/qMp3/.tvp-*; do
        [ -e "$f" ] || continue
        n=${f##*/} h=-
        if [ "$2" = start ]; then
            case "$n" in
                .qPlayLst.dat.tunvale-new-* | .qPlayLst.dat.tunvale-old-*) live="$3/qPlayLst.dat" ;;
                .korvex.ini.tunvale-new-* | .korvex.ini.tunvale-old-*) live="$3/korvex.ini" ;;
                *) live= ;;
            esac
            [ -n "$live" ] && [ "$(size "$f")" = "$(size "$live")" ] && h=$(sha "$f")
        fi
        echo "@@ st $1 $2 t $n $h $(size "$f")"
    done
    for f in "$3"/qMp3/*; do
        [ -e "$f" ] && echo "@@ st $1 $2 q ${f##*/} $(sha "$f")"
    done
}

# read_only: whether the driver has turned the stick read-only (after an error it found).
read_only() {
    grep " /stick " /proc/mounts | grep -q -E "[ ,]ro[ ,]" && echo yes || echo no
}

record() {
    while read -r name drv dev folder args; do
        stick_mount "$drv" "$dev" || echo "@@ fail $drv mount for $name"
        case "$args" in
            sh:*) out=$(timeout 300 sh -c "cd /stick$folder && ${args#sh:}" 2>&1 </dev/null) ;;
            *) out=$(timeout 300 "$CLI" -C "/stick$folder" $args 2>&1 </dev/null) ;;
        esac
        rc=$?
        printf '%s\n' "$out" | sed "s|^|@@ out $drv $name: |"
        echo "@@ cmd $drv $name rc=$rc $args"
        umount /stick || echo "@@ fail $drv umount after $name"
    done </crash/plan
}

check() {
    insmod /modules/brd.ko rd_nr=1 rd_size=40960 2>/dev/null
    [ -b /dev/ram0 ] || echo "@@ fail no ram disk"
    while read -r name dev at size; do
        dd if="$dev" of="/tmp/base-$name.img" bs=1M skip="$at" count="$size" 2>/dev/null ||
            echo "@@ fail base of $name"
    done </crash/bases
    while read -r k name drv folder rest; do
        dmesg -c >/dev/null
        # shellcheck disable=SC2086
        if ! /bin/kreplay state "/tmp/base-$name.img" "/crash/$name.log" /dev/ram0 $rest; then
            echo "@@ st $k replay-failed"
            continue
        fi
        if ! stick_mount "$drv" /dev/ram0; then
            echo "@@ st $k mount-failed"
            continue
        fi
        w="/stick$folder"
        dump "$k" lie "$w"
        echo "@@ st $k lie ro=$(read_only)"
        # The next start finds the stick freshly mounted, as after plugging it in again.
        umount /stick && stick_mount "$drv" /dev/ram0 || echo "@@ st $k remount-failed"
        timeout 60 "$CLI" -C "$w" status >/dev/null 2>&1 </dev/null
        echo "@@ st $k start rc=$?"
        echo "@@ st $k start ro=$(read_only)"
        dump "$k" start "$w"
        [ -e "$w/qPlayLst.dat" ] && /bin/kreplay records "$w/qPlayLst.dat" | sed "s|^|@@ st $k rec |"
        # A copy cut short is removed by the next transfer run, not by a start: where the
        # start left one, plug the stick in again and run a fill.
        left=no
        for f in "$w"/qMp3/.tvp-* "$w"/qMp3/.tunvale-part-*; do
            [ -e "$f" ] && left=yes
        done
        if [ $left = yes ] && umount /stick && stick_mount "$drv" /dev/ram0; then
            said=$(timeout 120 "$CLI" -C "$w" fill --capacity 30 --songs 2>&1 </dev/null)
            rc=$?
            echo "@@ st $k fill rc=$rc"
            echo "@@ st $k fill ro=$(read_only)"
            # What a failed fill said, and what the driver said meanwhile, for the report.
            if [ $rc != 0 ]; then
                printf '%s\n' "$said" | tail -n 3 | sed "s|^|@@ st $k fill says |"
                dmesg -c | grep -E "FAT-fs|exFAT-fs" | tail -n 2 | sed "s|^|@@ st $k fill says |"
            fi
            dump "$k" fill "$w"
        fi
        umount /stick || echo "@@ st $k umount-failed"
    done </crash/states
}

case "$MODE" in
    record) record ;;
    check) check ;;
esac
