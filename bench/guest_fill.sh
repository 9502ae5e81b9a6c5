# The fill against cp + sync on the kernel's own vfat and exfat, run by the kernel stage's
# guest init (tests/kernel/guest_init.sh) for bench/compare. /opt/config sets STICKS
# ("driver:device ..."), RUNS and CAPACITY. Each run prints
# "@@ bench DRIVER ours|theirs RUN SECONDS FILES".
. /opt/config
export PATH=/bin LC_ALL=C LANG=C HOME=/tmp XDG_RUNTIME_DIR=/tmp/run
export LD_LIBRARY_PATH=/opt/tv/libs
mkdir -p -m 0700 /tmp/run /stick
CLI=/opt/tv/bin/tunvale-cli
MUSIC=/opt/music
# udisks2's options for these file systems, as the kernel stage mounts them.
opts_vfat="uid=0,gid=0,shortname=mixed,utf8=1,showexec,flush"
opts_exfat="uid=0,gid=0,iocharset=utf8,errors=remount-ro"

# Centiseconds since boot: busybox's date has no fractions of a second.
now() {
    read -r up _ </proc/uptime
    echo "${up%.*}${up#*.}"
}

seconds() { # seconds FROM TO
    d=$(($2 - $1))
    printf '%d.%02d\n' $((d / 100)) $((d % 100))
}

# Both sides start from an empty qMp3 and target folder, every song waiting, nothing dirty.
clean() {
    "$CLI" -C /stick reset --all >/dev/null 2>&1 </dev/null || echo "@@ fail $1 reset"
    rm -rf /stick/qMp3 /stick/cp
    mkdir /stick/qMp3 /stick/cp
    sync
}

ours() { # ours DRIVER RUN
    clean "$1"
    t0=$(now)
    "$CLI" -C /stick fill --capacity "$CAPACITY" --songs >/dev/null 2>&1 </dev/null ||
        echo "@@ fail $1 fill"
    t1=$(now)
    echo "@@ bench $1 ours $2 $(seconds "$t0" "$t1") $(ls /stick/qMp3 | wc -l)"
}

theirs() { # theirs DRIVER RUN
    clean "$1"
    t0=$(now)
    cp "$MUSIC"/*/*.mp3 /stick/cp/ || echo "@@ fail $1 cp"
    sync
    t1=$(now)
    echo "@@ bench $1 theirs $2 $(seconds "$t0" "$t1") $(ls /stick/cp | wc -l)"
}

for stick in $STICKS; do
    d=${stick%%:*} dev=${stick#*:}
    eval "opts=\$opts_$d"
    mount -t "$d" -o "$opts" "$dev" /stick || echo "@@ fail $d mount"
    "$CLI" -C /stick create "$MUSIC" >/dev/null 2>&1 </dev/null || echo "@@ fail $d create"
    cat "$MUSIC"/*/* >/dev/null # both read the songs from the cache
    run=1
    while [ $run -le "$RUNS" ]; do
        # Taking turns which goes first.
        if [ $((run % 2)) = 1 ]; then
            ours "$d" $run
            theirs "$d" $run
        else
            theirs "$d" $run
            ours "$d" $run
        fi
        run=$((run + 1))
    done
    umount /stick || echo "@@ fail $d umount"
done
