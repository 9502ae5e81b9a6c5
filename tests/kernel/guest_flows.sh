# The flows, run by the guest's init on each stick with the kernel's own driver. After each
# flow the stick is unmounted and copied whole to the results disk, where the host checks it
# (fsck, the folder's order on the disk, the songs); "@@ snap DRIVER FLOW MIB" says where.
# /opt/config sets STICKS ("driver:device ..."), RESULTS (a device) and MIB_<driver>.
. /opt/config
export PATH=/bin LC_ALL=C LANG=C HOME=/tmp XDG_RUNTIME_DIR=/tmp/run
export LD_LIBRARY_PATH=/opt/tv/libs
mkdir -p -m 0700 /tmp/run /stick
CLI=/opt/tv/bin/tunvale-cli
MUSIC=/opt/music
# udisks2's options for these file systems.
opts_vfat="uid=0,gid=0,shortname=mixed,utf8=1,showexec,flush"
opts_exfat="uid=0,gid=0,iocharset=utf8,errors=remount-ro"
at=0 # MiB on the results disk where the next snapshot goes

cli() { # cli DRIVER FLOW FOLDER ARGS...
    drv=$1 flow=$2 dir=$3
    shift 3
    out=$(timeout 300 "$CLI" -C "$dir" "$@" 2>&1 </dev/null)
    rc=$?
    printf '%s\n' "$out" | sed "s|^|@@ out $drv $flow: |"
    echo "@@ cmd $drv $flow rc=$rc $*"
}

stick_mount() { # stick_mount DRIVER DEVICE
    eval "opts=\$opts_$1"
    mount -t "$1" -o "$opts" "$2" /stick || echo "@@ fail $1 mount"
}

snap() { # snap DRIVER DEVICE FLOW
    sync
    umount /stick || echo "@@ fail $1 umount after $3"
    eval "mib=\$MIB_$1"
    dd if="$2" of="$RESULTS" bs=1M seek="$at" conv=notrunc 2>/dev/null ||
        echo "@@ fail $1 snapshot $3"
    echo "@@ snap $1 $3 $at"
    at=$((at + mib))
    stick_mount "$1" "$2"
}

# seed LIST INDEX NUMBER: marks record INDEX transferred under NUMBER (u16 state, u16 number).
seed() {
    lo=$(($3 % 256))
    hi=$(($3 / 256))
    printf "\\001\\000\\$(printf %o $lo)\\$(printf %o $hi)" |
        dd of="$1" bs=1 seek=$(($2 * 268)) conv=notrunc 2>/dev/null
}

# The source path of record INDEX of a list (separators stored doubled).
source_of() {
    dd if="$1" bs=268 skip="$2" count=1 2>/dev/null | dd bs=1 skip=4 count=260 2>/dev/null |
        tr -d '\000' | sed 's|//|/|g'
}

flows() { # flows DRIVER DEVICE
    d=$1 dev=$2
    stick_mount "$d" "$dev"
    cli "$d" create /stick create "$MUSIC"
    snap "$d" "$dev" create
    cli "$d" fill /stick fill --capacity 30 --songs
    cli "$d" fill /stick status
    snap "$d" "$dev" fill
    cli "$d" album /stick reset --all
    cli "$d" album /stick fill --capacity 30 --album
    snap "$d" "$dev" album
    cli "$d" exclude /stick exclude 2 5
    cli "$d" exclude /stick reset 1
    cli "$d" exclude /stick fill --capacity 30 --songs
    snap "$d" "$dev" exclude
    cli "$d" maintain /stick maintain
    snap "$d" "$dev" maintain
    mkdir /stick/mixed
    cli "$d" convert /stick/mixed create "$MUSIC" --ext mp3,flac
    mkdir /stick/fresh
    snap "$d" "$dev" mixed # the crash states' base for a converting fill and a create
    cli "$d" convert /stick/mixed fill --capacity 30 --songs --convert
    snap "$d" "$dev" convert
    # Past 9999 without 9999 copies: the list says a song went out as 9996 (and one as 0002),
    # and their files are there, so the run takes 9997 to 9999 and then the free numbers
    # from 0001 up.
    mkdir /stick/wrap
    cli "$d" wrap /stick/wrap create "$MUSIC"
    mkdir /stick/wrap/qMp3
    cp "$(source_of /stick/wrap/qPlayLst.dat 0)" /stick/wrap/qMp3/9996.mp3
    cp "$(source_of /stick/wrap/qPlayLst.dat 1)" /stick/wrap/qMp3/0002.mp3
    seed /stick/wrap/qPlayLst.dat 0 9996
    seed /stick/wrap/qPlayLst.dat 1 2
    cli "$d" wrap /stick/wrap fill --capacity 30 --songs
    snap "$d" "$dev" wrap
    # A fresh run: a first fill takes six songs (the other six excluded for it), those six are
    # let in again, and a fill with --fresh takes the first run's copies off before it copies.
    # The 8 MB exFAT stick has room for three song lists of 1 MB and a save's second copy,
    # not for four: the run past 9999 has been looked at, take it off.
    rm -r /stick/wrap
    mkdir /stick/again
    cli "$d" fresh /stick/again create "$MUSIC"
    cli "$d" fresh /stick/again exclude 7 8 9 10 11 12
    cli "$d" fresh /stick/again fill --capacity 30 --songs
    cli "$d" fresh /stick/again reset 7 8 9 10 11 12
    snap "$d" "$dev" refill # the crash states' base for a fresh run
    cli "$d" fresh /stick/again fill --capacity 30 --songs --fresh
    snap "$d" "$dev" fresh
    umount /stick
}

for stick in $STICKS; do
    flows "${stick%%:*}" "${stick#*:}"
done
dmesg | grep -i -E 'fat|exfat' | sed 's|^|@@ kernel |'
