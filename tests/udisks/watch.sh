#!/usr/bin/env bash
# The stick watcher (`tunvale-cli watch`) against the real udisks2 daemon: a private system bus
# with systemd-udevd (unless one runs already) and udisksd on it, a private session bus with a
# mock notification server, and ext4 images set up as loop devices and mounted through
# udisksctl, as a desktop's file manager mounts a stick. Each case mounts sticks and checks what
# the watcher did to them and what it told the user. At the end, the watcher gone, every stick
# is mounted again, its song list read and every song it marks transferred compared with the
# song it came from, and every image checked by fsck.
#
# Everything started or made is taken down again however it ends. Where it cannot run here it
# exits 77, its last line saying why. Every step has a time limit, all of them together well
# within the test's own.
#   tests/udisks/watch.sh TUNVALE_CLI
set -uo pipefail

skip() {
    echo "real udisks2 watch not tested: $*"
    exit 77
}

[[ $# -eq 1 ]] || { echo "usage: $0 TUNVALE_CLI" >&2; exit 2; }
cli="$1"
[[ -x $cli ]] || { echo "no program $cli" >&2; exit 2; }
helper="$(cd "$(dirname "$0")" && pwd)/watch_helper.py"
python=/usr/bin/python3  # the system's own: python3-dbusmock and python3-dbus live there

# shellcheck source-path=SCRIPTDIR source=private_udisks.sh
source "$(dirname "${BASH_SOURCE[0]}")/private_udisks.sh" || exit 2

need_udisks dbus-daemon udisksctl udevadm losetup mkfs.ext4 fsck.ext4 findmnt flock ffmpeg \
    timeout cmp
"$python" -c 'import dbus, dbusmock' 2>/dev/null ||
    skip "no python3-dbusmock for $python"
need_free_loop_devices

make_work_folder watch
notify_pid=""
watch_pid=""    # the watcher itself
seen=0          # notifications about the stick pause_mid_fill mounts, before it did
watch_guard=""  # the `timeout` it runs under
lock_pids=()    # processes holding a stick's folder lock, as the window does

declare -A image=() device=() root=() expect=()
labels=()  # in the order made

cleanup() {
    for pid in "${lock_pids[@]}"; do kill "$pid"; done
    if [[ -n $watch_pid ]]; then
        kill -CONT "$watch_pid"
        kill "$watch_pid"
        timeout 10 tail --pid="$watch_pid" -f /dev/null || kill -9 "$watch_pid"
    fi
    local label dev
    for label in "${labels[@]}"; do
        while read -r dev; do
            [[ -n $dev ]] || continue
            if findmnt -n "$dev" >/dev/null 2>&1; then
                timeout 20 udisksctl unmount --no-user-interaction -b "$dev" ||
                    umount -l "$dev"
            fi
            timeout 20 udisksctl loop-delete --no-user-interaction -b "$dev" ||
                losetup -d "$dev"
        done < <(losetup -j "${image[$label]}" -O NAME -n)
        # A forced unmount leaves its folder behind.
        [[ -n ${root[$label]:-} ]] && ! findmnt -n "${root[$label]}" && rmdir "${root[$label]}"
    done
    [[ -n $notify_pid ]] && kill "$notify_pid"
    stop_udisks
} >/dev/null 2>&1
trap cleanup EXIT
trap 'exit 130' INT TERM

# ---- the buses and the daemons ----------------------------------------------------------

start_bus system "$work/system-bus" || skip "the private system bus did not start"
start_bus session "$work/session-bus" || skip "the private session bus did not start"
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/system-bus"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/session-bus"

"$python" -m dbusmock --session -t notification_daemon >"$work/notify.log" 2>&1 &
notify_pid=$!
notes() {  # every notification the mock server got; see watch_helper.py
    timeout 10 "$python" "$helper" notes "$DBUS_SESSION_BUS_ADDRESS"
}
wait_until 15 notes >/dev/null 2>&1 ||
    skip "the mock notification server did not start: $(tail -n 1 "$work/notify.log")"

start_udisks

# The user's settings on this computer (the opt-ins) and the messages' language.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" LC_ALL=C.UTF-8
mkdir -p "$XDG_CONFIG_HOME"

failures=0
bad() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

tv() { timeout 60 "$cli" "$@"; }

# ---- music ----------------------------------------------------------------------------------

song() {  # FILE HERTZ SECONDS: a real MP3 of a sine tone
    timeout 30 ffmpeg -nostdin -loglevel error -f lavfi -i "sine=f=$2:d=$3" -q:a 9 "$1"
}

# A few small songs, one with a name a shell or a markup would trip on.
music="$work/music"
mkdir -p "$music" "$work/music-other" "$work/music-escape" "$work/private" "$work/music-big"
for i in 1 2 3 4 5; do
    song "$music/song $i.mp3" $((300 + 40 * i)) 1 || skip "ffmpeg cannot make an MP3"
done
song "$music/Rock & <Roll>.mp3" 620 1
small_songs=6
song "$work/music-other/other.mp3" 700 1
song "$work/music-escape/fine.mp3" 740 1
song "$work/music-escape/escape.mp3" 780 1
song "$work/private/secret.mp3" 820 1
# Many larger songs, so that a fill takes long enough to be cut: copies of one song, each
# made different by an ID3v1 tag of its own at its end.
song "$work/big.mp3" 440 60
for i in $(seq -w 1 110); do
    { cat "$work/big.mp3"; printf 'TAG%-30s%-95s' "big $i" ""; } >"$work/music-big/big $i.mp3"
done
# What a whole song is, for the files found in qMp3.
find "$work" -path "$work/music*" -name '*.mp3' -exec md5sum {} + >"$work/songs.md5"

# ---- sticks -----------------------------------------------------------------------------

attach() {  # LABEL: the image as a loop device (again, once the watcher has let it go)
    local dev
    dev="$(losetup -j "${image[$1]}" -O NAME -n | head -n 1)"
    if [[ -z $dev ]]; then
        timeout 20 udisksctl loop-setup --no-user-interaction -f "${image[$1]}" >/dev/null ||
            return 1
        dev="$(losetup -j "${image[$1]}" -O NAME -n | head -n 1)"
        timeout 15 udevadm settle
    fi
    device[$1]="$dev"
    [[ -n $dev ]]
}

mount_stick() {  # LABEL: mounted through udisks2, as a file manager does
    timeout 20 udisksctl mount --no-user-interaction -b "${device[$1]}" >/dev/null || return 1
    root[$1]="$(findmnt -n -o TARGET "${device[$1]}" | head -n 1)"
    [[ -n ${root[$1]} ]]
}

unmount_stick() {  # LABEL
    timeout 20 udisksctl unmount --no-user-interaction -b "${device[$1]}" >/dev/null
}

mounted() { findmnt -n "${device[$1]}" >/dev/null; }

# Holds FOLDER's lock as the window does: a subshell opens and locks the folder, then becomes
# the sleep, so that killing that one process lets both go. Its pid is lock_pids' last.
hold_lock() {  # FOLDER
    (exec {fd}<"$1" && flock -x "$fd" && exec sleep 200) &
    lock_pids+=($!)
    wait_until 10 locked "$1"
}

let_go_lock() {  # PID
    kill "$1" && wait "$1" 2>/dev/null
    local -a left=()
    for pid in "${lock_pids[@]}"; do [[ $pid == "$1" ]] || left+=("$pid"); done
    lock_pids=("${left[@]}")
}
unmounted() { ! mounted "$1"; }
locked() { ! flock -n -x "$1" true; }  # FOLDER: another process holds its lock
ended() { ! kill -0 "$1" 2>/dev/null; }  # PID

# A stick with a song list made from MUSIC and the smallest capacity, left mounted.
make_stick() {  # LABEL MUSIC [SIZE_MB]
    local label="$1"
    labels+=("$label")
    image[$label]="$work/stick${#labels[@]}.img"
    truncate -s "${3:-16}M" "${image[$label]}" &&
        timeout 30 mkfs.ext4 -q -I 256 -L "$label" "${image[$label]}" || skip "cannot make an ext4 image"
    attach "$label" || skip "udisksctl loop-setup failed"
    mount_stick "$label" || skip "udisksctl mount failed: $(tail -n 1 "$work/udisksd.log")"
    tv -C "${root[$label]}" create "$2" --ext mp3 >/dev/null &&
        tv -C "${root[$label]}" config COMBODEF 0 >/dev/null ||
        { echo "cannot prepare the stick $label"; exit 1; }
}

# Opts LABEL in. A stick of a type other than vfat and exfat is opted in only with its type
# named: the images are ext4, so --types ext4 unless OPTIONS name types.
opt_in() {  # LABEL [OPTIONS]
    local label="$1"
    shift
    [[ " $* " == *" --types "* ]] || set -- "$@" --types ext4
    tv -C "${root[$label]}" auto on "$@" >/dev/null || bad "auto on $* for $label"
}

songs_on() {  # LABEL: how many files qMp3 holds (0 without qMp3)
    find "${root[$1]}/qMp3" -maxdepth 1 -type f 2>/dev/null | wc -l
}

# Bodies show a label with markup escaped.
markup() {
    sed 's/&/\&amp;/g; s/</\&lt;/g; s/>/\&gt;/g' <<<"$1"
}

# The notifications about the stick LABEL: every one of the ids one of whose bodies names it,
# as id, replaces_id, app_name, summary, body.
notes_about() {
    notes >"$work/notes" || return 1
    awk -F'\t' -v label="$(markup "$1")" \
        'NR == FNR { if (index($5, label)) ids[$1] = 1; next } ($1 in ids)' \
        "$work/notes" "$work/notes"
}

told() {  # LABEL TEXT: a notification about LABEL has TEXT in its body
    notes_about "$1" | cut -f5 | grep -qF -- "$2"
}

# The watcher is done with LABEL: it told a fill's end, or why it would not fill, in a
# notification after the first SKIP about it.
done_with() {  # LABEL [SKIP]
    notes_about "$1" | tail -n +"$((${2:-0} + 1))" | cut -f5 |
        grep -qE '曲を転送しました|転送しません|出来ませんでした'
}

show_notes() {  # LABEL
    echo "notifications about $1:"
    notes_about "$1" | sed 's/^/    /'
}

# Checks the song list of LABEL against its qMp3 folder: every song marked transferred is
# there whole, the same bytes as the song it came from, and every file in qMp3 is some song
# whole (after a cut: every file under a song's final name). EXPECT:
#   filled N  N songs marked, and nothing else in qMp3
#   some      some marked, and nothing else in qMp3
#   none      nothing marked or copied
#   cut       what a pull left: songs copied but not marked may lie there
#   refilled  some marked, and songs a pull copied before may still lie there unmarked
check_stick() {  # LABEL EXPECT
    local label="$1" want="$2" dir
    dir="${root[$label]}"
    if ! tv -C "$dir" status >"$work/status" 2>&1; then
        bad "$label: the song list does not read: $(cat "$work/status")"
        return
    fi
    tv -C "$dir" list >"$work/list" 2>&1 || { bad "$label: list failed"; return; }
    local marked=0 state number path
    while IFS='|' read -r state number _ _ path; do
        state="${state// /}"
        number="${number// /}"
        path="${path# }"
        path="${path% }"
        [[ $state == 1 ]] || continue
        marked=$((marked + 1))
        cmp -s "$dir/qMp3/$number.mp3" "$path" ||
            bad "$label: song $number ($path) is not whole in qMp3"
    done < <(tail -n +2 "$work/list")
    local files
    files="$(songs_on "$label")"
    # A cut may leave a partial copy under a temporary name, for the next run to remove.
    local names='*'
    [[ $want == cut ]] && names='[0-9]*'
    find "$dir/qMp3" -maxdepth 1 -type f -name "$names" -exec md5sum {} + 2>/dev/null |
        awk -v label="$label" 'NR == FNR { whole[$1] = 1; next }
            !($1 in whole) { print label ": not a whole song: " substr($0, 35) }' \
            "$work/songs.md5" - >"$work/broken"
    [[ -s $work/broken ]] && bad "$(cat "$work/broken")"
    case "$want" in
        filled\ *)
            ((marked == ${want#filled } && files == marked)) ||
                bad "$label: $marked songs marked transferred and $files in qMp3, not ${want#filled }"
            ;;
        none) ((marked == 0 && files == 0)) || bad "$label: $marked marked, $files in qMp3" ;;
        some)
            ((marked > 0 && files == marked)) ||
                bad "$label: $marked songs marked transferred and $files in qMp3"
            ;;
        cut) echo "    $label: the cut left $marked songs marked transferred, $files in qMp3" ;;
        refilled)
            ((marked > 0)) || bad "$label: no song marked transferred"
            echo "    $label: in the end $marked songs marked transferred, $files in qMp3"
            ;;
    esac
}

echo "making the sticks"
make_stick 'R&B' "$music"
opt_in 'R&B' --eject
make_stick 'Plain' "$music"
tv -C "${root[Plain]}" auto on >/dev/null 2>&1 && bad "auto on without --types took an ext4 stick"
make_stick 'Dropped' "$music"
opt_in 'Dropped'
tv -C "${root[Dropped]}" auto off >/dev/null || bad "auto off for Dropped"
make_stick 'Typed' "$music"
opt_in 'Typed' --types vfat,exfat
make_stick '<Twin>' "$music"
opt_in '<Twin>'
make_stick 'Twin2' "$music"
opt_in 'Twin2'
# Songs of a music folder the stick's settings do not name.
make_stick 'Outside' "$music"
opt_in 'Outside' --music "$work/music-other"
# A song of the music folder becomes a link to one outside it, after the list named it.
make_stick 'Escape' "$work/music-escape"
opt_in 'Escape'
ln -sf "$work/private/secret.mp3" "$work/music-escape/escape.mp3"
# qMp3 a link to a folder elsewhere; the song list a link to a file elsewhere.
make_stick 'Qmp3Link' "$music"
opt_in 'Qmp3Link'
mkdir "$work/elsewhere"
ln -s "$work/elsewhere" "${root[Qmp3Link]}/qMp3"
make_stick 'ListLink' "$music"
opt_in 'ListLink'
mv "${root[ListLink]}/qPlayLst.dat" "$work/list-elsewhere.dat"
cp "$work/list-elsewhere.dat" "$work/list-before.dat"
ln -s "$work/list-elsewhere.dat" "${root[ListLink]}/qPlayLst.dat"
make_stick 'Locked' "$music"
opt_in 'Locked'
make_stick 'Pulled' "$work/music-big" 64
opt_in 'Pulled'
make_stick 'Stopped' "$work/music-big" 64
opt_in 'Stopped'
for label in "${labels[@]}"; do
    unmount_stick "$label" || skip "udisksctl unmount failed for $label"
done

# ---- the watcher --------------------------------------------------------------------------

timeout -k 5 240 "$cli" watch >"$work/watch.out" 2>"$work/watch.err" &
watch_guard=$!
find_watcher() { watch_pid="$(pgrep -P "$watch_guard" | head -n 1)"; [[ -n $watch_pid ]]; }
wait_until 10 find_watcher || { echo "the watcher did not start"; exit 1; }
# It follows udisks2 once it has a word for a stick mounted (one it leaves alone). A mount
# made before it listened may go unheard: then the stick is mounted once more.
heard=0
for attempt in 1 2 3; do
    mount_stick 'Plain' || skip "udisksctl mount failed: $(tail -n 1 "$work/udisksd.log")"
    wait_until 5 grep -qF -- "${root[Plain]}" "$work/watch.out" && heard=1 && break
    ((attempt < 3)) && unmount_stick 'Plain'
done
((heard)) || {
    echo "the watcher printed nothing of a stick mounted: $(tail -n 3 "$work/watch.err")"
    exit 1
}

# An opted-in stick is filled when mounted, the user told as it begins and when it is done,
# in one notification updated; opted in with --eject, it ends unmounted.
case_filled_and_ejected() {
    local label='R&B'
    mount_stick "$label" || { bad "$label: mount failed"; return; }
    if ! wait_until 30 done_with "$label" || ! told "$label" '曲を転送しました'; then
        bad "$label: not told of a finished fill"
        show_notes "$label"
        return
    fi
    notes_about "$label" >"$work/rows"
    local first_id first_replaces
    IFS=$'\t' read -r first_id first_replaces _ _ _ <"$work/rows"
    head -n 1 "$work/rows" | cut -f5 | grep -qF '転送しています' ||
        bad "$label: the first notification does not say the fill begins"
    ((first_replaces == 0)) || bad "$label: the first notification replaces another"
    awk -F'\t' -v id="$first_id" 'NR > 1 && $2 == id { found = 1 } END { exit !found }' \
        "$work/rows" || bad "$label: the first notification was never updated"
    awk -F'\t' '$3 != "Tunvale" { exit 1 }' "$work/rows" || bad "$label: app_name is not Tunvale"
    if cut -f5 "$work/rows" | grep -qF -- "$label"; then
        bad "$label: a body shows the label's & unescaped"
    fi
    local last
    last="$(tail -n 1 "$work/rows" | cut -f5)"
    [[ $last == *取り外せます* ]] || bad "$label: the last notification does not say it can be pulled: $last"
    local count
    count="$(grep -o '[0-9]\+ 曲を転送しました' <<<"$last" | grep -o '^[0-9]\+')"
    [[ $count == "$small_songs" ]] || bad "$label: not all $small_songs songs told transferred: $last"
    expect[$label]="filled $small_songs"
    wait_until 20 unmounted "$label" || bad "$label: still mounted after the eject"
}

# Sticks mounted together: the two opted in are filled; those not opted in (never, or opted
# out again, or for other file system types only) are left alone and nothing is said about
# them. (The first of them was mounted before the cases.)
case_mounted_together() {
    local label
    for label in 'Dropped' 'Typed' '<Twin>' 'Twin2'; do
        mount_stick "$label" || bad "$label: mount failed"
    done
    for label in '<Twin>' 'Twin2'; do
        if wait_until 30 done_with "$label" && told "$label" '曲を転送しました'; then
            expect[$label]="filled $small_songs"
        else
            bad "$label: not told of a finished fill"
            show_notes "$label"
        fi
    done
    for label in 'Plain' 'Dropped' 'Typed'; do
        (($(songs_on "$label") == 0)) || bad "$label: songs copied to a stick not opted in"
        [[ -z $(notes_about "$label") ]] || { bad "$label: told about"; show_notes "$label"; }
        expect[$label]=none
    done
}

# Sticks the watcher must refuse: what the user is told, and that nothing was written.
case_refused() {
    local label
    local -A says=(
        [Outside]='音楽フォルダの外'
        [Escape]='音楽フォルダの外'
        [Qmp3Link]='リンク'
        [ListLink]='リンク'
    )
    for label in Outside Escape Qmp3Link ListLink; do
        mount_stick "$label" || bad "$label: mount failed"
    done
    for label in Outside Escape Qmp3Link ListLink; do
        if ! wait_until 20 done_with "$label" || ! told "$label" "${says[$label]}"; then
            bad "$label: not told «${says[$label]}»"
            show_notes "$label"
        fi
        told "$label" '曲を転送しました' && bad "$label: told of songs transferred"
    done
    (($(songs_on Outside) == 0)) || bad "Outside: songs copied from outside the music folder"
    (($(songs_on Escape) == 0)) || bad "Escape: songs copied with a link reaching out"
    [[ -z $(ls -A "$work/elsewhere") ]] || bad "Qmp3Link: written through the qMp3 link"
    cmp -s "$work/list-elsewhere.dat" "$work/list-before.dat" ||
        bad "ListLink: written through the song list's link"
    expect[Outside]=none
    expect[Escape]=none
}

# The window holds the folder's lock: the watcher leaves the stick alone and says why. It is
# paused over the mount, so that the lock is in place before it hears of it.
case_locked() {
    local label=Locked
    kill -STOP "$watch_pid"
    if mount_stick "$label"; then
        hold_lock "${root[$label]}" || bad "$label: the lock was not taken"
    else
        bad "$label: mount failed"
    fi
    kill -CONT "$watch_pid"
    if ! wait_until 20 done_with "$label" || ! told "$label" '他のプログラム'; then
        bad "$label: not told another program holds it"
        show_notes "$label"
    fi
    (($(songs_on "$label") == 0)) || bad "$label: songs copied under another program's lock"
    expect[$label]=none  # the lock is let go only once the watcher has ended
}

# With the watcher paused and LABEL mounted, lets the watcher go on and pauses it again in
# the middle of the fill that follows: once the run has written two songs into qMp3 (songs
# left there before do not count), and before it tells its end. Polled often: a fill of the
# big songs takes about a second here.
catch_mid_fill() {  # LABEL
    local label="$1"
    seen="$(notes_about "$label" | wc -l)"
    touch "$work/before-fill"
    kill -CONT "$watch_pid"
    local deadline=$((SECONDS + 30))
    until (($(find "${root[$label]}/qMp3" -maxdepth 1 -type f -cnewer "$work/before-fill" \
        2>/dev/null | wc -l) >= 2)) || ((SECONDS >= deadline)); do
        sleep 0.02
    done
    kill -STOP "$watch_pid"
    if ((SECONDS >= deadline)) || done_with "$label" "$seen"; then
        kill -CONT "$watch_pid"
        bad "$label: no fill caught under way (one that ends first needs bigger songs)"
        show_notes "$label"
        return 1
    fi
    echo "    $label: the watcher paused with $(songs_on "$label") files in qMp3"
}

# Mounts LABEL with the watcher paused, so that nothing happens to it before the caller lets
# the watcher go on.
mount_paused() {  # LABEL
    kill -STOP "$watch_pid"
    mount_stick "$1" && return
    kill -CONT "$watch_pid"
    bad "$1: mount failed"
    return 1
}

# Pulls LABEL in the middle of a fill: its file system cut off its device at once, as a
# pulled stick's is (HOW: "nolog" loses what the journal had not committed, "log" commits it
# first), the mount forced away and the loop device let go. The watcher carries on and lets
# go of the stick. Then the stick is plugged in again, the watcher paused, and what the cut
# left is checked.
pull_mid_fill() {  # LABEL HOW
    local label="$1"
    catch_mid_fill "$label" || return 1
    local name="${device[$label]#/dev/}"
    timeout 10 "$python" "$helper" shutdown "$2" "${root[$label]}" ||
        bad "$label: cannot cut it off"
    timeout 20 udisksctl unmount --no-user-interaction --force -b "${device[$label]}" >/dev/null ||
        bad "$label: the forced unmount failed"
    timeout 20 udisksctl loop-delete --no-user-interaction -b "${device[$label]}" >/dev/null ||
        bad "$label: the loop device could not be let go"
    kill -CONT "$watch_pid"
    # /proc/fs/ext4/NAME lasts as long as anything holds the cut-off file system.
    if ! wait_until 30 test ! -e "/proc/fs/ext4/$name"; then
        bad "$label: the watcher still holds the pulled stick's file system"
        return 1
    fi
    ended "$watch_pid" && { bad "the watcher ended when the stick was pulled"; return 1; }
    # The user is told of the pull itself, not only of the list it left unsaved.
    told_pull() { notes_about "$1" | tail -n 1 | cut -f5 | grep -qF '転送中に取り外されました'; }
    wait_until 10 told_pull "$label" || bad "$label: not told that it was pulled"
    local told_last
    told_last="$(notes_about "$label" | tail -n 1 | cut -f5)"
    echo "    $label pulled ($2): told «$told_last»"
    [[ $told_last != *曲を転送しました* ]] || bad "$label: a pulled fill told as done"
    attach "$label" || { bad "$label: the image cannot be set up again"; return 1; }
    mount_paused "$label" || return 1
    # Read as the files are, the lock held: the watcher must mend what the cut left itself.
    hold_lock "${root[$label]}" || bad "$label: the lock was not taken"
    check_stick "$label" cut
    let_go_lock "${lock_pids[-1]}"
}

# The stick pulled in the middle of a fill, twice, then plugged in once more: the watcher
# survives each pull, what each cut leaves reads whole and loses no song the list marks
# transferred, each fill starts from there, and the last one runs to its end.
case_pulled() {
    local label=Pulled
    expect[$label]=refilled
    mount_paused "$label" || return
    if ! pull_mid_fill "$label" nolog || ! pull_mid_fill "$label" log; then
        kill -CONT "$watch_pid"
        return
    fi
    local before
    before="$(notes_about "$label" | wc -l)"
    kill -CONT "$watch_pid"
    wait_until 30 done_with "$label" "$before"
    notes_about "$label" | tail -n 1 | cut -f5 | grep -qF '曲を転送しました' || {
        bad "$label: plugged in again after the pulls, not filled"
        show_notes "$label"
    }
}

# SIGTERM in the middle of a fill: the watcher places what it copied, saves the list and
# exits 0 promptly.
case_terminated() {
    local label=Stopped
    mount_paused "$label" && catch_mid_fill "$label" || return
    kill -TERM "$watch_pid"
    kill -CONT "$watch_pid"
    local started=$SECONDS
    wait_until 15 ended "$watch_pid" ||
        bad "the watcher did not end within 15 seconds of SIGTERM"
    wait "$watch_guard"
    local status=$?
    ((status == 0)) || bad "the watcher exited $status on SIGTERM"
    echo "    the watcher ended $((SECONDS - started)) s after SIGTERM"
    watch_pid=""
    expect[$label]=some
}

run_case() {  # NAME
    local before=$failures started=$SECONDS
    "$1"
    if ((failures == before)); then
        echo "ok $1 ($((SECONDS - started)) s)"
    else
        echo "FAILED $1 ($((SECONDS - started)) s)"
    fi
}

run_case case_filled_and_ejected
run_case case_mounted_together
run_case case_refused
run_case case_locked
run_case case_pulled
run_case case_terminated

if [[ -n $watch_pid ]]; then  # a case above failed before ending it
    kill -CONT "$watch_pid"
    kill "$watch_pid"
    wait_until 15 ended "$watch_pid" || kill -9 "$watch_pid"
    watch_pid=""
fi
for pid in "${lock_pids[@]}"; do let_go_lock "$pid"; done

# ---- every stick afterwards, the watcher gone ---------------------------------------------

started=$SECONDS
for label in "${labels[@]}"; do
    if ! attach "$label" || { ! mounted "$label" && ! mount_stick "$label"; }; then
        bad "$label: cannot be mounted again"
        continue
    fi
    root[$label]="$(findmnt -n -o TARGET "${device[$label]}" | head -n 1)"
    [[ -n ${expect[$label]:-} ]] && check_stick "$label" "${expect[$label]}"
    unmount_stick "$label" || bad "$label: unmount failed"
    out="$(timeout 60 fsck.ext4 -n -f "${image[$label]}" 2>&1)" ||
        bad "$label: fsck finds the file system damaged: $out"
done
echo "checked every stick afterwards ($((SECONDS - started)) s)"

if ((failures > 0)); then
    echo "the watcher printed:"
    sed 's/^/    /' "$work/watch.out"
    echo "and on stderr:"
    tail -n 20 "$work/watch.err" | sed 's/^/    /'
    echo "$failures failures"
    exit 1
fi
if grep -qw vfat /proc/filesystems && grep -qw exfat /proc/filesystems; then
    echo "vfat and exfat not tested here: ext4 images stand in"
else
    echo "vfat and exfat not tested here: the kernel has no driver; ext4 images stand in"
fi
exit 0
