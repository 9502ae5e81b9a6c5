#!/usr/bin/env python3
"""Pulled-stick crash states of tunvale-cli on exFAT and FAT32 images.

    crash_states.py --cli PATH [--work DIR] [--states N] [--seed S] [--jobs J] [--only NAME]

Each scenario runs one command on a stick image served by a block-level recorder (an nbdkit
Python plugin keeping the image in memory and logging every write and flush; nbdfuse shows it as
a file; exFAT is mounted from a loop device on that file with exfat-fuse, FAT32 with fusefat).
The states a pulled stick can leave are then made again from the image before the command:
every prefix of the logged writes and, on exFAT, random subsets of the writes inside one flush
epoch on top of the epochs before it. fusefat never flushes, so for FAT32 only prefixes count.
With more states than --states, a sample is checked (fixed seed), always with every prefix of
the command's last writes, where the song list and korvex.ini are saved.

For every state, after the next start of the program (tunvale-cli status):
  - the song list is byte-identical to the list before or after the command, korvex.ini too;
  - every qMp3/NNNN.* is a whole song (for a converting run: or a song's whole encoded MP3);
then tunvale-cli fill (the scenario's own) must succeed, record every copied song under a number
whose file holds it, list no song twice, and leave no temporary file.
A converting scenario's expected MP3s come from one converting run of the same music on a
scratch folder outside the image: encoding is deterministic. The exit status is 0 when no state broke a
promise, 1 when one did, 77 when the stick could not be mounted here (no /dev/fuse, no loop
devices, not root, or the tools are missing).
"""

import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from stick_files import Unavailable, list_records, read_write_log, run  # noqa: E402
RECORDER = os.path.join(HERE, "block_recorder.py")
LIST = "qPlayLst.dat"
INI = "korvex.ini"
LIST_BYTES = 1_072_000
SKIP = 77
# How many of a command's last writes are each cut after, whatever the sample: they hold the
# saves of the song list and korvex.ini.
TAIL_PREFIXES = 40


def wait_mounted(folder):
    for _ in range(100):
        if subprocess.run(["mountpoint", "-q", folder]).returncode == 0:
            return
        time.sleep(0.05)
    raise RuntimeError("no mount appeared on " + folder)


def unmount(folder):
    for _ in range(50):
        if subprocess.run(["mountpoint", "-q", folder]).returncode != 0:
            return
        if subprocess.run(["umount", folder], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0:
            continue
        time.sleep(0.1)
    subprocess.run(["umount", "-l", folder], stderr=subprocess.DEVNULL)


class Mounted:
    """An image file mounted on a folder: exFAT via a loop device, FAT32 via fusefat."""

    def __init__(self, fs, image, folder):
        self.fs, self.image, self.folder, self.loop = fs, image, folder, None

    def __enter__(self):
        os.makedirs(self.folder, exist_ok=True)
        if self.fs == "exfat":
            self.loop = run(["losetup", "-f", "--show", self.image]).stdout.decode().strip()
            try:
                run(["mount.exfat-fuse", self.loop, self.folder])
            except Exception:
                run(["losetup", "-d", self.loop], check=False)
                raise
        else:
            run(["fusefat", "-o", "rw+", self.image, self.folder])
        wait_mounted(self.folder)
        return self.folder

    def __exit__(self, *exc):
        unmount(self.folder)
        if self.loop:
            for _ in range(50):
                if run(["losetup", "-d", self.loop], check=False).returncode == 0:
                    break
                time.sleep(0.1)


def make_image(fs, path):
    if fs == "exfat":
        run(["truncate", "-s", "8M", path])
        run(["mkfs.exfat", "-L", "STICK", path])
    else:
        run(["truncate", "-s", "34M", path])
        run(["mkfs.vfat", "-F", "32", "-S", "512", "-s", "1", "-n", "CRASHTEST", path])


def song_bytes(size, seed):
    rng = random.Random(seed)
    return rng.randbytes(size)


def make_music(root):
    """Songs in three album folders; returns {stored path: bytes}."""
    songs = {}
    seed = 0
    for album in ("album one", "album two", "album three"):
        for track in range(1, 4):
            seed += 1
            path = os.path.join(root, album, "%02d track.mp3" % track)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            data = song_bytes(40_000 + seed * 7_919, seed)
            with open(path, "wb") as f:
                f.write(data)
            songs[path.replace("/", "//")] = data
    return songs


def make_mixed_music(root):
    """MP3 songs of random bytes and short FLACs of distinct tones (ffmpeg) in album folders;
    returns {stored path: bytes}. Raises Unavailable without ffmpeg."""
    if shutil.which("ffmpeg") is None:
        raise Unavailable("ffmpeg is not installed")
    songs = {}
    seed = 0
    for album, kinds in (("album one", "mfm"), ("album two", "ff"), ("album three", "mfmf")):
        for track, kind in enumerate(kinds, 1):
            seed += 1
            path = os.path.join(root, album, "%02d track.%s" % (
                track, "mp3" if kind == "m" else "flac"))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            if kind == "m":
                with open(path, "wb") as f:
                    f.write(song_bytes(30_000 + seed * 7_919, seed))
            else:
                run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                     "sine=frequency=%d:duration=%.1f" % (220 + 97 * seed, 1 + seed % 3 * 0.5),
                     "-metadata", "title=Track %d" % seed, "-c:a", "flac", path])
            songs[path.replace("/", "//")] = read(path)
    return songs


def reference_encodes(opts, scenario, work, music):
    """{stored path: its encoded MP3} for the songs a converting run encodes, from one such run
    of the same music on a scratch folder in the work folder (a tmpfs)."""
    stick = os.path.join(work, "scratch-stick")
    os.makedirs(stick)
    for args in [["create", music] + scenario.create_options, scenario.refill]:
        result = cli(opts.cli, stick, args, timeout=300)
        if result.returncode != 0:
            raise RuntimeError("%s: %s" % (args, result.stderr.decode(errors="replace")))
    qmp3 = os.path.join(stick, "qMp3")
    encoded = {}
    for state, number, path in list_records(read(os.path.join(stick, LIST))):
        if state == 1 and not path.endswith(".mp3"):
            encoded[path] = read(os.path.join(qmp3, "%04d.mp3" % number))
    shutil.rmtree(stick)
    return encoded


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


class Scenario:
    def __init__(self, name, fs, setup, command, subsets, share=1.0, music=make_music,
                 create_options=(), refill=("fill", "--songs")):
        self.name, self.fs, self.setup, self.command, self.subsets = (
            name, fs, setup, command, subsets)
        self.share = share  # of --states: a FAT32 state costs three exFAT ones
        self.music = music
        self.create_options = list(create_options)
        self.refill = list(refill)  # the next fill after each state
        self.converts = "--convert" in self.refill


SCENARIOS = [
    Scenario("exfat fill --songs", "exfat", [], ["fill", "--songs"], True),
    Scenario("exfat fill --album", "exfat", [], ["fill", "--album"], True),
    Scenario("exfat exclude", "exfat", [["fill", "--songs"], ["reset", "--all"]],
             ["exclude", "2", "5"], True),
    Scenario("fat32 fill --songs", "fat32", [], ["fill", "--songs"], False, share=0.67),
    # An album run changes korvex.ini (ADIR) at its end: its save is cut at every write.
    Scenario("fat32 fill --album", "fat32", [], ["fill", "--album"], False, share=0.5),
    # MP3s and FLACs; the FLACs are encoded on the way (and by the fill after each state, whose
    # encodes make a state cost about twice an exFAT one without them).
    Scenario("exfat fill --convert", "exfat", [], ["fill", "--songs", "--convert"], True,
             share=0.5, music=make_mixed_music, create_options=["--ext", "mp3,flac"],
             refill=["fill", "--songs", "--convert"]),
]


def cli(args_cli, folder, args, timeout=60):
    return subprocess.run([args_cli, "-C", folder] + args, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, timeout=timeout)


def record_command(opts, scenario, work, base, music):
    """Runs the command on the recorder; returns the logged operations."""
    log = os.path.join(work, "writes.log")
    open(log, "wb").close()
    nbd_dir = os.path.join(work, "nbd")
    os.makedirs(nbd_dir, exist_ok=True)
    nbd_file = os.path.join(nbd_dir, "disk")
    server = subprocess.Popen(
        ["nbdfuse", nbd_file, "--command", "nbdkit", "-s", "python", RECORDER,
         "image=" + base, "log=" + log],
        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        for _ in range(100):
            if os.path.exists(nbd_file):
                break
            if server.poll() is not None:
                raise Unavailable("nbdfuse: " + server.stderr.read().decode(errors="replace"))
            time.sleep(0.05)
        else:
            raise Unavailable("nbdfuse did not show the disk")
        mnt = os.path.join(work, "record-mnt")
        with Mounted(scenario.fs, nbd_file, mnt) as folder:
            result = cli(opts.cli, os.path.join(folder, "stick"), scenario.command)
            if result.returncode != 0:
                # Its states are checked all the same; the command's failure is reported.
                print("%s: %s failed: %s" % (scenario.name, " ".join(scenario.command),
                                             result.stderr.decode(errors="replace").strip()))
    finally:
        unmount(nbd_dir)  # the loop device may hold it a moment longer
        try:
            server.wait(timeout=20)
        except subprocess.TimeoutExpired:
            server.kill()
    return read_write_log(log)


def crash_states(ops, subsets, rng, budget):
    """The states, sampled to `budget`: each is (n, extra), the first n writes in order and then
    the writes of `extra` (indices into ops, all of the epoch that follows them)."""
    writes = [i for i, op in enumerate(ops) if op is not None]
    states = [(n, ()) for n in range(len(writes) + 1)]
    if subsets:
        epoch, done = [], 0
        for op in ops + [None]:
            if op is not None:
                epoch.append(writes[done + len(epoch)])
                continue
            if len(epoch) > 1:
                for _ in range(min(2 ** len(epoch) - 2, 8)):
                    chosen = tuple(i for i in epoch if rng.random() < 0.5)
                    if 0 < len(chosen) < len(epoch):
                        states.append((done, chosen))
            done += len(epoch)
            epoch = []
    unique = list(dict.fromkeys(states))
    total = len(unique)
    if len(unique) > budget:
        # The state before the command and the whole run are always checked, and so is every
        # prefix of the run's last writes: the list's and the settings' saves, where a cut
        # hurts most. The rest is a sample.
        tail = min(TAIL_PREFIXES, budget // 3)
        ends = [(0, ())] + [(n, ()) for n in range(max(1, len(writes) - tail), len(writes) + 1)]
        ends = list(dict.fromkeys(ends))
        rest = [s for s in unique if s not in ends]
        unique = ends + rng.sample(rest, max(0, budget - len(ends)))
    return unique, total


def apply(base_bytes, ops, writes, state):
    image = bytearray(base_bytes)
    count, extra = state
    for i in list(writes[:count]) + list(extra):
        offset, data = ops[i]
        image[offset:offset + len(data)] = data
    return image


def check_state(opts, scenario, base_bytes, ops, writes, state, slot, whole, before, after):
    """Returns a list of broken promises for one crash state. `whole` gives each stored path
    the bytes a whole copy of it may hold (the song, or its encoded MP3)."""
    image = apply(base_bytes, ops, writes, state)
    path = os.path.join(slot, "state.img")
    with open(path, "wb") as f:
        f.write(image)
    broken = []
    mnt = os.path.join(slot, "mnt")
    try:
        with Mounted(scenario.fs, path, mnt) as folder:
            stick = os.path.join(folder, "stick")
            start = cli(opts.cli, stick, ["status"])  # the next start
            lst = read(os.path.join(stick, LIST))
            if lst not in (before[LIST], after[LIST]):
                broken.append("song list neither before nor after (%s)" % (
                    "missing" if lst is None else "%d bytes" % len(lst)))
            ini = read(os.path.join(stick, INI))
            if ini not in (before[INI], after[INI]):
                broken.append("korvex.ini neither before nor after")
            wholes = set().union(*whole.values())
            qmp3 = os.path.join(stick, "qMp3")
            names = os.listdir(qmp3) if os.path.isdir(qmp3) else []
            for name in names:
                if name[:4].isdigit() and name[4:5] == ".":
                    if read(os.path.join(qmp3, name)) not in wholes:
                        broken.append("qMp3/%s is not a whole song" % name)
            fill = cli(opts.cli, stick, scenario.refill, timeout=120)
            if fill.returncode != 0:
                broken.append("fill failed: " + fill.stderr.decode(errors="replace").strip())
            lst = read(os.path.join(stick, LIST)) or b""
            recs = list_records(lst)
            paths = [r[2] for r in recs]
            if len(set(paths)) != len(paths):
                broken.append("a song is listed twice")
            names = os.listdir(qmp3) if os.path.isdir(qmp3) else []
            numbers = {}
            for state_, number, song in recs:
                if state_ != 1:
                    continue
                if number in numbers:
                    broken.append("number %04d recorded twice" % number)
                numbers[number] = song
                copy = [n for n in names if n.startswith("%04d." % number)]
                if len(copy) != 1 or read(os.path.join(qmp3, copy[0])) not in whole.get(song, ()):
                    broken.append("%04d is recorded but does not hold its song" % number)
            for where in (stick, qmp3):
                for name in (os.listdir(where) if os.path.isdir(where) else []):
                    if ".tunvale-" in name or name.startswith(".tvp-"):
                        broken.append("temporary file left: " + name)
            del start
    except subprocess.TimeoutExpired:
        broken.append("a command hung")
    except RuntimeError as error:
        broken.append("the state does not mount: %s" % str(error).strip()[:200])
    return broken


def run_scenario(opts, scenario, work, rng):
    os.makedirs(work, exist_ok=True)
    music = os.path.join(work, "music")
    songs = scenario.music(music)
    whole = {path: {data} for path, data in songs.items()}
    if scenario.converts:
        for path, mp3 in reference_encodes(opts, scenario, work, music).items():
            whole[path].add(mp3)
    base = os.path.join(work, "base.img")
    make_image(scenario.fs, base)
    before = {}
    with Mounted(scenario.fs, base, os.path.join(work, "setup-mnt")) as folder:
        stick = os.path.join(folder, "stick")
        os.makedirs(stick)
        for args in [["create", music] + scenario.create_options] + scenario.setup:
            result = cli(opts.cli, stick, args)
            if result.returncode != 0:
                raise RuntimeError("%s: %s" % (args, result.stderr.decode(errors="replace")))
        before = {LIST: read(os.path.join(stick, LIST)), INI: read(os.path.join(stick, INI))}
    with open(base, "rb") as f:
        base_bytes = f.read()
    ops = record_command(opts, scenario, work, base, music)
    final = os.path.join(work, "final.img")
    image = bytearray(base_bytes)
    for op in ops:
        if op is not None:
            image[op[0]:op[0] + len(op[1])] = op[1]
    with open(final, "wb") as f:
        f.write(image)
    with Mounted(scenario.fs, final, os.path.join(work, "final-mnt")) as folder:
        stick = os.path.join(folder, "stick")
        after = {LIST: read(os.path.join(stick, LIST)), INI: read(os.path.join(stick, INI))}

    states, total = crash_states(ops, scenario.subsets, rng,
                                 max(2, int(opts.states * scenario.share)))
    writes = [i for i, op in enumerate(ops) if op is not None]
    slots = [os.path.join(work, "slot%d" % j) for j in range(opts.jobs)]
    for slot in slots:
        os.makedirs(slot, exist_ok=True)
    free = list(slots)

    def one(state):
        slot = free.pop()
        try:
            return state, check_state(opts, scenario, base_bytes, ops, writes, state, slot,
                                      whole, before, after)
        finally:
            free.append(slot)

    failures = []
    with ThreadPoolExecutor(max_workers=opts.jobs) as pool:
        for state, broken in pool.map(one, states):
            if broken:
                failures.append((state[0] + len(state[1]), broken))
    flushes = len(ops) - len(writes)
    return {"name": scenario.name, "writes": len(writes), "flushes": flushes, "total": total,
            "checked": len(states), "broken": len(failures), "failures": failures}


def probe():
    if os.geteuid() != 0:
        raise Unavailable("not root")
    if not os.path.exists("/dev/fuse"):
        raise Unavailable("no /dev/fuse")
    for tool in ("nbdkit", "nbdfuse", "fusefat", "mount.exfat-fuse", "mkfs.exfat", "mkfs.vfat",
                 "losetup", "fusermount3"):
        if shutil.which(tool) is None:
            raise Unavailable(tool + " is not installed")
    if run(["nbdkit", "python", "--version"], check=False).returncode != 0:
        raise Unavailable("nbdkit's python plugin is not installed")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--work")
    parser.add_argument("--states", type=int, default=150, help="states per scenario at most")
    parser.add_argument("--seed", type=int, default=20261217)
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--only", help="run the scenarios whose name contains this")
    parser.add_argument("--verbose", action="store_true")
    opts = parser.parse_args()
    try:
        probe()
    except Unavailable as why:
        print("crash states NOT checked: %s" % why)
        return SKIP
    root = opts.work or tempfile.mkdtemp(prefix="tunvale-crash-", dir="/dev/shm"
                                         if os.path.isdir("/dev/shm") else None)
    # The program's folder locks go to a runtime folder of this run, not the user's.
    runtime = os.path.join(root, "runtime")
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    os.environ["XDG_RUNTIME_DIR"] = runtime
    results = []
    started = time.monotonic()
    try:
        for k, scenario in enumerate(SCENARIOS):
            if opts.only and opts.only not in scenario.name:
                continue
            rng = random.Random(opts.seed + k)
            try:
                results.append(run_scenario(opts, scenario, os.path.join(root, "s%d" % k), rng))
            except Unavailable as why:
                print("crash states NOT checked: %s" % why)
                if scenario.converts:
                    continue  # the others need no encoder tools
                return SKIP
    finally:
        # Whatever a failure left mounted below the work folder goes before the folder does.
        with open("/proc/mounts") as mounts:
            left = [line.split()[1] for line in mounts if line.split()[1].startswith(root + "/")]
        for folder in sorted(left, reverse=True):
            subprocess.run(["umount", "-l", folder], stderr=subprocess.DEVNULL)
        if not opts.work:
            shutil.rmtree(root, ignore_errors=True)
    bad = 0
    for r in results:
        print("%-20s %4d writes %3d flushes  %5d states, %4d checked, %3d broke a promise" % (
            r["name"], r["writes"], r["flushes"], r["total"], r["checked"], r["broken"]))
        shown = r["failures"] if opts.verbose else r["failures"][:5]
        for writes, broken in shown:
            print("    after %d writes: %s" % (writes, "; ".join(dict.fromkeys(broken))))
        bad += r["broken"]
    print("crash states: %d checked in %.0f s, %d broke a promise" % (
        sum(r["checked"] for r in results), time.monotonic() - started, bad))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
