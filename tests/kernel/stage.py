#!/usr/bin/env python3
"""Tunvale's command line on the Linux kernel's own vfat and exfat drivers, in qemu.

    stage.py BUILD_DIR

Boots an installed Debian kernel with an initramfs of its own (busybox, the kernel's modules)
and three kinds of disk: a tools disk (ext2: tunvale-cli, its libraries, the codec module and
the songs), the sticks (FAT32 and exFAT images made here) and a results disk. The guest runs
the flows on each stick and copies the stick to the results disk after each flow; the host
then checks every copy: fsck, the qMp3 folder's entries in the order they lie on the disk, the
song list against the files. See docs/kernel.md.

Exit status 0 when everything passed, 1 on a failure, 77 when it cannot run here.
"""

import glob
import hashlib
import lzma
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "stick"))
import exfat_image  # noqa: E402
from stick_files import Unavailable, list_records, read_write_log  # noqa: E402
from stick_files import run as run_tool  # noqa: E402

SKIP = 77
BUSYBOX = "/bin/busybox"
GUEST_MUSIC = "/opt/music"
STICK_MIB = {"vfat": 34, "exfat": 8}
WANTED_MODULES = ["virtio_pci", "virtio_blk", "fat", "vfat", "exfat", "nls_cp437",
                  "nls_iso8859-1", "nls_utf8", "nls_ascii", "crc32c_generic", "ext4"]
# Loaded by the guest later, with its own parameters.
LATER_MODULES = ["brd"]
# The tools disk's entry: the kernel's command line says which boot this is.
GUEST_DISPATCH = """MODE=flows
for word in $(cat /proc/cmdline); do
    case "$word" in tunvale.mode=*) MODE="${word#tunvale.mode=}" ;; esac
done
if [ "$MODE" = flows ]; then
    . /opt/guest_flows.sh
else
    mkdir -p /crash
    mount -t ext4 -o ro /dev/vdb /crash || echo "@@ fail mount crash disk"
    . /opt/guest_crash.sh
fi
"""
STATES = {0: "waiting", 1: "transferred", 2: "missing", 3: "path too long", 4: "excluded"}


def run(args, check=True, timeout=120, **kw):
    # The guest's tools take longer under emulation than the pulled-stick test's.
    return run_tool(args, check, timeout, **kw)


# ---------------------------------------------------------------------------------------------
# The machine: kernel, accelerator, initramfs, disks.

def pick_kernel():
    """The newest installed /boot/vmlinuz-* whose modules are installed (not the running one:
    the machine running the stage may have a kernel of its own without these drivers)."""
    found = []
    for image in glob.glob("/boot/vmlinuz-*"):
        release = image[len("/boot/vmlinuz-"):]
        if os.path.isfile("/lib/modules/%s/modules.dep" % release) and os.access(image, os.R_OK):
            found.append((release, image))
    if not found:
        raise Unavailable("no kernel installed with its modules (/boot/vmlinuz-* and "
                          "/lib/modules/*/modules.dep; Debian's linux-image-amd64)")

    def key(item):
        return [int(p) if p.isdigit() else p for p in re.split(r"[.-]", item[0])]
    return sorted(found, key=key)[-1]


def pick_accelerator():
    try:
        fd = os.open("/dev/kvm", os.O_RDWR | os.O_CLOEXEC)
        os.close(fd)
        return "kvm", ["-accel", "kvm", "-cpu", "host"]
    except OSError:
        return "tcg", ["-accel", "tcg"]


def module_order(release, wanted):
    """Paths (relative to the modules folder) of `wanted` and what they need, needs first."""
    base = "/lib/modules/%s" % release
    deps, by_name = {}, {}
    with open(os.path.join(base, "modules.dep")) as f:
        for line in f:
            path, _, rest = line.partition(":")
            deps[path] = rest.split()
            name = os.path.basename(path).split(".ko")[0]
            by_name[name] = path
            by_name[name.replace("-", "_")] = path
    builtin = set()
    if os.path.exists(os.path.join(base, "modules.builtin")):
        with open(os.path.join(base, "modules.builtin")) as f:
            builtin = {os.path.basename(line.strip()).split(".ko")[0] for line in f}
    order = []

    def add(path):
        if path in order:
            return
        for dep in deps.get(path, []):
            add(dep)
        order.append(path)

    for name in wanted:
        if name in by_name:
            add(by_name[name])
        elif name not in builtin and name.replace("-", "_") not in builtin:
            raise Unavailable("kernel %s has no module %s" % (release, name))
    return base, order


def copy_module(source, target):
    """Copies a module, decompressed: busybox insmod takes plain .ko files."""
    with open(source, "rb") as f:
        data = f.read()
    if source.endswith(".xz"):
        data = lzma.decompress(data)
    elif source.endswith(".zst"):
        data = subprocess.run(["zstd", "-dc", source], stdout=subprocess.PIPE,
                              check=True).stdout
    elif source.endswith(".gz"):
        import gzip
        data = gzip.decompress(data)
    with open(target, "wb") as f:
        f.write(data)


def shared_libraries(binary):
    """(library paths, dynamic loader) of a binary or module, from ldd."""
    out = run(["ldd", binary]).stdout.decode()
    libs, loader = [], None
    for line in out.splitlines():
        line = line.strip()
        m = re.match(r"\S+ => (/\S+)", line)
        if m:
            libs.append(m.group(1))
        elif line.startswith("/"):
            loader = line.split()[0]
        elif "not found" in line:
            raise RuntimeError("%s: %s" % (binary, line))
    return libs, loader


def make_initramfs(work, release, init_script, extra_files=()):
    root = os.path.join(work, "initramfs")
    for d in ("bin", "proc", "sys", "dev", "tmp", "modules", "lib64", "stick", "opt"):
        os.makedirs(os.path.join(root, d), exist_ok=True)
    shutil.copy(BUSYBOX, os.path.join(root, "bin", "busybox"))
    shutil.copy(init_script, os.path.join(root, "init"))
    os.chmod(os.path.join(root, "init"), 0o755)
    base, order = module_order(release, WANTED_MODULES)
    names = []
    for path in order:
        name = os.path.basename(path).split(".ko")[0] + ".ko"
        copy_module(os.path.join(base, path), os.path.join(root, "modules", name))
        names.append(name)
    for name in LATER_MODULES:
        later_base, later = module_order(release, [name])
        copy_module(os.path.join(later_base, later[-1]), os.path.join(root, "modules",
                                                                      name + ".ko"))
    with open(os.path.join(root, "modules", "order"), "w") as f:
        f.write("\n".join(names) + "\n")
    for source, target in extra_files:
        os.makedirs(os.path.dirname(os.path.join(root, target)), exist_ok=True)
        shutil.copy(source, os.path.join(root, target))
    image = os.path.join(work, "initramfs.cpio")
    listing = subprocess.run(["find", "."], cwd=root, stdout=subprocess.PIPE, check=True).stdout
    with open(image, "wb") as out:
        subprocess.run(["cpio", "--quiet", "-o", "-H", "newc", "-R", "0:0"], cwd=root,
                       input=listing, stdout=out, check=True)
    return image


def install_program(tv, build):
    """Puts the program as installed under `tv` (bin/, lib/tunvale/modules/) with every library
    it and the codec module need in libs/; returns the dynamic loader they name."""
    os.makedirs(os.path.join(tv, "bin"))
    os.makedirs(os.path.join(tv, "lib", "tunvale", "modules"))
    os.makedirs(os.path.join(tv, "libs"))
    cli = os.path.join(build, "cli", "tunvale-cli")
    shutil.copy(cli, os.path.join(tv, "bin"))
    codec = os.path.join(build, "lib", "tunvale", "modules", "libtunvale-codec.so")
    shutil.copy(codec, os.path.join(tv, "lib", "tunvale", "modules"))
    loader = None
    for binary in (cli, codec):
        libs, found = shared_libraries(binary)
        loader = loader or found
        for lib in libs:
            shutil.copy(lib, os.path.join(tv, "libs", os.path.basename(lib)))
    return loader


def make_tools_disk(work, build, music, config, scripts=None, dispatch=GUEST_DISPATCH):
    """An ext2 image: the program (install_program), the songs, the guest's scripts (the
    stage's own unless `scripts` names others) and its entry `guest.sh` holding `dispatch`."""
    root = os.path.join(work, "tools")
    loader = install_program(os.path.join(root, "tv"), build)
    shutil.copytree(music, os.path.join(root, "music"))
    for script in scripts or (os.path.join(HERE, "guest_flows.sh"),
                              os.path.join(HERE, "guest_crash.sh")):
        shutil.copy(script, root)
    with open(os.path.join(root, "guest.sh"), "w") as f:
        f.write(dispatch)
    with open(os.path.join(root, "config"), "w") as f:
        f.write(config)
    size = sum(os.path.getsize(os.path.join(d, n)) for d, _, ns in os.walk(root) for n in ns)
    image = os.path.join(work, "tools.img")
    run(["mkfs.ext2", "-q", "-F", "-L", "tools", "-d", root, image,
         "%dk" % (size // 1024 * 5 // 4 + 16384)])
    return image, loader


def make_stick(driver, path):
    run(["truncate", "-s", "%dM" % STICK_MIB[driver], path])
    if driver == "vfat":
        run(["mkfs.vfat", "-F", "32", "-S", "512", "-s", "1", "-n", "TUNVALE", path])
    else:
        run(["mkfs.exfat", "-L", "TUNVALE", path])


def boot(kernel, accel_args, initramfs, drives, timeout, log, mode="flows"):
    args = ["qemu-system-x86_64", "-nographic", "-no-reboot", "-m", "1024", "-smp", "2",
            "-nic", "none"]
    args += accel_args
    args += ["-kernel", kernel, "-initrd", initramfs,
             "-append", "console=ttyS0 quiet panic=-1 tunvale.mode=" + mode]
    for drive in drives:
        args += ["-drive", drive]
    started = time.monotonic()
    try:
        result = subprocess.run(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, timeout=timeout)
        output = result.stdout.decode("utf-8", errors="replace")
        timed_out = False
    except subprocess.TimeoutExpired as expired:
        output = (expired.stdout or b"").decode("utf-8", errors="replace")
        timed_out = True
    output = output.replace("\r", "")
    with open(log, "w") as f:
        f.write(output)
    return output, timed_out, time.monotonic() - started


# ---------------------------------------------------------------------------------------------
# Songs, lists and the stick images as the host reads them.

def make_music(root):
    """Three albums of four small MP3s (sine tones), and two FLACs in each of two of them
    (seen only by a list made with --ext mp3,flac). Returns {guest path: host path}."""
    songs = {}
    n = 0
    for album, flacs in (("Album One", 0), ("Album Two", 2), ("Album Three", 2)):
        folder = os.path.join(root, album)
        os.makedirs(folder)
        for track in range(1, 5 + flacs):
            n += 1
            kind = "flac" if track > 4 else "mp3"
            name = "%02d Track %d.%s" % (track, n, kind)
            path = os.path.join(folder, name)
            codec = ["-c:a", "libmp3lame", "-b:a", "64k"] if kind == "mp3" else ["-c:a", "flac"]
            run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                 "sine=frequency=%d:duration=%.1f" % (200 + 53 * n, 1.0 + n % 3 * 0.7),
                 "-ac", "1", "-ar", "22050", "-metadata", "title=Track %d" % n] + codec + [path])
            songs["%s/%s/%s" % (GUEST_MUSIC, album, name)] = path
    return songs


def parse_list(data):
    """[(entry, state, number, path)] of a song list's records in use."""
    return [(i + 1, state, number, path.replace("//", "/"))
            for i, (state, number, path) in enumerate(list_records(data))]


class FatStick:
    """A FAT image read with mtools."""

    def __init__(self, image, work):
        self.image, self.work = image, work
        self.env = dict(os.environ, MTOOLS_SKIP_CHECK="1")

    def names(self, folder):
        result = subprocess.run(["mdir", "-b", "-i", self.image, "::/" + folder.strip("/")],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=self.env)
        if result.returncode != 0:
            return None, []
        names = [line.rstrip("/").rsplit("/", 1)[-1]
                 for line in result.stdout.decode(errors="replace").splitlines() if line]
        return [n for n in names if n not in (".", "..")], []

    def read(self, path):
        target = os.path.join(self.work, "mcopy.out")
        if os.path.exists(target):
            os.remove(target)
        result = subprocess.run(["mcopy", "-n", "-i", self.image, "::/" + path.strip("/"),
                                 target], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                env=self.env)
        if result.returncode != 0:
            return None
        with open(target, "rb") as f:
            return f.read()

    def problems(self):
        return []


class ExfatStick:
    def __init__(self, image):
        with open(image, "rb") as f:
            self.fs = exfat_image.ExfatImage(f.read())

    def names(self, folder):
        return self.fs.names(folder)

    def read(self, path):
        return self.fs.read(path)

    def problems(self):
        return self.fs.walk_problems()


def fsck(driver, image):
    """(clean, findings) of the file system checker, run without changing anything."""
    tool = ["fsck.fat", "-n"] if driver == "vfat" else ["fsck.exfat", "-n"]
    result = run(tool + [image], check=False)
    text = result.stdout.decode(errors="replace")
    noise = re.compile(r"^(fsck\.fat \d|This is mostly harmless|Leaving filesystem unchanged|Auto-correcting|exfatprogs version|/.*: \d+ files|File system "
                       r"version|Sector size|Cluster size|Volume Length|Clusters|Free clusters|"
                       r"\s*$|/.*: clean|Checking|Starting check|exfatprogs|/.*: corrupted\. directories|"
                       r"/.*: files corrupted \d+, files fixed)")
    findings = [line.strip() for line in text.splitlines()
                if line.strip() and not noise.match(line.strip())]
    return result.returncode == 0, findings


def mp3_decodes(data, work):
    path = os.path.join(work, "probe.mp3")
    with open(path, "wb") as f:
        f.write(data)
    result = run(["ffprobe", "-v", "error", "-show_entries", "format=format_name,duration",
                  "-of", "default=nw=1", path], check=False)
    text = result.stdout.decode(errors="replace")
    m = re.search(r"duration=([\d.]+)", text)
    return result.returncode == 0 and "format_name=mp3" in text and m and float(m.group(1)) > 0


NUMBERED = re.compile(r"^(\d{4})\.([^.]+)$")
# A copy being written into qMp3 (removed by the next transfer run; the old prefix too).
COPY_TEMPORARY = re.compile(r"^\.(tvp-|tunvale-part-)")
# A save's files beside the file it saves: written (maybe not all on the disk), whole (new),
# the old file put aside.
SAVE_LEFTOVER = re.compile(r"^\.(.+)\.tunvale-(save|new|old)-[^/]*$")


def order_key(wrapped_from):
    """The order a run's copies are made in: by number, or, for a run that passed 9999, the
    numbers from `wrapped_from` up first and then those from 0001."""
    if wrapped_from is None:
        return lambda n: (0, n)
    return lambda n: (0 if n >= wrapped_from else 1, n)


def check_folder(stick, folder, songs, work, expect, before, wrapped_from=None, seeded=(),
                 gone=()):
    """Checks one working folder of a stick image; returns (failures, order line, records).
    `gone`: transfer numbers whose files a fresh run took off (their songs stay transferred)."""
    failures = []
    where = folder.strip("/") or "(root)"
    data = stick.read(folder.rstrip("/") + "/qPlayLst.dat")
    if data is None:
        return ["%s: the song list cannot be read" % where], "", None
    records = parse_list(data)
    names, problems = stick.names(folder.rstrip("/") + "/qMp3")
    failures += ["%s/qMp3: %s" % (where, p) for p in problems]
    names = names or []
    top, _ = stick.names(folder or "/")
    for name in (top or []) + names:
        if ".tunvale-" in name or COPY_TEMPORARY.match(name):
            failures.append("%s: temporary file left: %s" % (where, name))
    numbered = [(int(m.group(1)), name) for name in names for m in [NUMBERED.match(name)] if m]
    # The on-disk order of the copies the runs made (the seeded files went in by hand first).
    made = [n for n, name in numbered if name not in seeded]
    key = order_key(wrapped_from)
    if made != sorted(made, key=key):
        failures.append("%s/qMp3: entries on the disk out of number order: %s" % (
            where, " ".join("%04d" % n for n in made)))
    order = " ".join("%04d" % n for n, _ in numbered)
    by_number = {}
    for n, name in numbered:
        by_number.setdefault(n, []).append(name)
    seen_numbers = {}
    for entry, state, number, path in records:
        if state != 1:
            continue
        if number in seen_numbers:
            failures.append("%s: number %04d recorded for two songs" % (where, number))
        seen_numbers[number] = path
        source = songs.get(path)
        files = by_number.get(number, [])
        if number in gone:
            if files:
                failures.append("%s: %s (entry %d) is still in qMp3 after a fresh run" % (
                    where, " ".join(files), entry))
            continue
        if source is None:
            failures.append("%s: entry %d names an unknown song %s" % (where, entry, path))
            continue
        if len(files) != 1:
            failures.append("%s: entry %d (%04d) has %d files in qMp3" % (
                where, entry, number, len(files)))
            continue
        copy = stick.read("%s/qMp3/%s" % (folder.rstrip("/"), files[0]))
        with open(source, "rb") as f:
            original = f.read()
        if copy == original:
            continue
        if source.endswith(".flac") and files[0].endswith(".mp3") and copy and \
                mp3_decodes(copy, work):
            continue
        failures.append("%s: %s (entry %d) is not whole (%s bytes, source %d)" % (
            where, files[0], entry, "no" if copy is None else len(copy), len(original)))
    failures += expect(records, before)
    return failures, order, records


# What each flow must leave in its folder's song list, beyond the checks every flow gets: a
# function of (records, the same folder's records after the flow before) giving failures.
def states_of(records):
    out = {}
    for _, state, _, _ in records:
        name = STATES.get(state, str(state))
        out[name] = out.get(name, 0) + 1
    return out


def expect(states, numbers=None, entries=None, same_as_before=False):
    def check(records, before):
        bad = []
        got = states_of(records)
        if got != states:
            bad.append("the list holds %s, expected %s" % (got, states))
        if numbers is not None:
            have = sorted(n for _, s, n, _ in records if s == 1)
            if have != sorted(numbers):
                bad.append("transfer numbers %s, expected %s" % (
                    " ".join("%04d" % n for n in have),
                    " ".join("%04d" % n for n in sorted(numbers))))
        by_entry = {e: (s, n) for e, s, n, _ in records}
        for entry, (state, number) in (entries or {}).items():
            if by_entry.get(entry, (None, None))[0] != state or (
                    number is not None and by_entry[entry][1] != number):
                bad.append("entry %d is %s, expected state %d number %s" % (
                    entry, by_entry.get(entry), state, number))
        if same_as_before and before is not None:
            old = {p: (s, n) for _, s, n, p in before}
            new = {p: (s, n) for _, s, n, p in records}
            if old != new:
                bad.append("maintain changed the songs' history")
        return bad
    return check


def flows(mp3s, flacs):
    """(flow, folder, expectation, wrapped_from, seeded files, numbers taken off) in the
    guest's order."""
    wrap_run = [9997, 9998, 9999, 1] + list(range(3, 3 + (mp3s - 2) - 4))
    # The guest's first run in /again takes entries 1-6 of the 12 (7-12 excluded for it).
    first = range(1, mp3s // 2 + 1)
    return [
        ("create", "/", expect({"waiting": mp3s}), None, (), ()),
        ("fill", "/", expect({"transferred": mp3s}, range(1, mp3s + 1)), None, (), ()),
        ("album", "/", expect({"transferred": mp3s}, range(mp3s + 1, 2 * mp3s + 1)), None, (),
         ()),
        ("exclude", "/", expect({"transferred": mp3s - 2, "excluded": 2},
                                entries={1: (1, 2 * mp3s + 1), 2: (4, None), 5: (4, None)}),
         None, (), ()),
        ("maintain", "/", expect({"transferred": mp3s - 2, "excluded": 2}, same_as_before=True),
         None, (), ()),
        ("convert", "/mixed", expect({"transferred": mp3s + flacs}, range(1, mp3s + flacs + 1)),
         None, (), ()),
        ("wrap", "/wrap", expect({"transferred": mp3s}, [9996, 2] + wrap_run), 9997,
         ("9996.mp3", "0002.mp3"), ()),
        # Both runs' songs transferred; qMp3 holds the second run's only (check_folder).
        ("fresh", "/again", expect({"transferred": mp3s}, range(1, mp3s + 1)), None, (),
         tuple(first)),
    ]


# ---------------------------------------------------------------------------------------------
# Pulled-stick crash states: the kernel's writes recorded at the block level, replayed in part.

RECORDER = os.path.join(os.path.dirname(HERE), "stick", "block_recorder.py")
# (operation, the flow snapshot it starts from, working folder, command)
CRASH_OPS = [
    ("fill", "create", "/", "fill --capacity 30 --songs"),
    ("album", "create", "/", "fill --capacity 30 --album"),
    ("convert", "mixed", "/mixed", "fill --capacity 30 --songs --convert"),
    ("exclude", "album", "/", "exclude 2 5"),
    ("create", "mixed", "/fresh", "create " + GUEST_MUSIC),
    # From a qMp3 the first run filled, so that the removals are recorded too.
    ("fresh", "refill", "/again", "fill --capacity 30 --songs --fresh"),
]
# The same recorder on plain commands, for what the driver leaves whatever program writes:
# three songs copied into qMp3 under names of a copy's size and renamed to final names, a file
# of the list's size copied into the root under a name as long as a save's and renamed, and a
# folder made with a song in it, each step synced as a careful program would. Their states
# are judged by fsck and the entry sets only, and never fail the stage.
CONTROL_OPS = [
    ("cp+mv", "album", "/",
     "sh:for i in 1 2 3; do cp \"%s/Album One/01 Track 1.mp3\" qMp3/.cpy-a1b2c3d$i; done && "
     "sync && for i in 1 2 3; do mv qMp3/.cpy-a1b2c3d$i qMp3/010$i.mp3; done && sync && "
     "cp qPlayLst.dat .copy-of-list.dat.tmp-save-a1b2c3 && sync && "
     "mv .copy-of-list.dat.tmp-save-a1b2c3 copy-of-list.dat && sync && mkdir cpdir && "
     "cp qPlayLst.dat cpdir/list.dat && sync" % GUEST_MUSIC),
]
CUT_WHILE_WRITTEN = "a file cut while written, truncated by fsck"
# The file a finding of fsck.fat names: "/folder/.tvp-x: Contains a free cluster …".
CUT_NAME = re.compile(r"^/(?:[^:]*/)?([^/:]*): ")
# What fsck may find on a stick pulled in the middle of a write and still be no harm to the
# songs, the list or the settings: flags and counts the driver updates at unmount, and clusters
# a cut left allocated but unnamed.
HARMLESS = [
    ("dirty flag", re.compile(r"dirty|not properly unmounted|volume was not properly", re.I)),
    ("free count", re.compile(r"free cluster summary|free clusters|free count|"
                              r"allocation bitmap|bitmap", re.I)),
    ("backup boot sector", re.compile(r"backup boot sector|boot sector and its backup|"
                                      r"^\s*\d+:[0-9a-f]{2}/[0-9a-f]{2}|not automatically fixing",
                                      re.I)),
    ("lost clusters", re.compile(r"unused clusters|lost cluster|orphan|reclaim", re.I)),
    ("FAT copies differ", re.compile(r"FATs differ but appear to be intact|Using first FAT")),
    ("a temporary file's clusters not yet marked in use, or already freed",
     re.compile(r"/\.[^/ ]*(tunvale-(save|part|new|old)-|tvp-|cpy-|tmp-save-)[^/ ]*: "
                r"cluster 0x[0-9a-f]+ is marked as free")),
    (CUT_WHILE_WRITTEN,
     re.compile(r"/\.[^/ ]*(tunvale-(save|part)-|tvp-|cpy-|tmp-save-)[^/ ]*: (less clusters are "
                r"allocated|broken cluster chain|Contains a free cluster \(\d+\)\. Assuming "
                r"EOF\.|File size is \d+ bytes, cluster chain length is \d+ bytes\.; "
                r"Truncating file)")),
]
# fsck on two entries naming one file's clusters: exFAT's one line, FAT's pair of lines.
CROSS_LINKED = re.compile(r"already allocated for the other file|share clusters|  and$")
SECOND_NAME = "two names of one file (a rename cut short; the start keeps the second)"


def second_names(harmful, fact):
    """A rename cut short leaves two names of one file. Where the start kept a save's leftover
    as the live file's second name (same bytes), fsck's finding of the pair is the rename's and
    the program's design, not damage: the leftover is never removed while it may share the
    file's clusters. Returns the findings that stay harmful, and how many were the pair's."""
    kept, _, _ = sort_leftovers(fact["start"])
    names = set(kept) | {SAVE_LEFTOVER.match(name).group(1) for name in kept}
    rest = [h for h in harmful if not (CROSS_LINKED.search(h) and any(n in h for n in names))]
    return rest, len(harmful) - len(rest)


# What the driver leaves by itself on exFAT: an entry set the kernel writes as two sector writes
# inside one flush epoch, of which the cut kept one (a wrong checksum, a set cut short, stray
# stream or name entries), and a folder's new cluster written before its bit in the allocation
# bitmap. Broken, but the driver's doing: the control commands leave the same.
DRIVER = [
    ("an entry set written half (two sectors in one flush)",
     re.compile(r"checksum of a file is wrong|entry set checksum|cut short or without its "
                r"stream entry|unknown entry type 0xc[01]")),
    ("a folder's cluster not yet marked in use",
     re.compile(r"ERROR: /[^:.]*: cluster 0x[0-9a-f]+ is marked as free|"
                r"^fsck: /[^:.]*: Contains a free cluster \(\d+\)\. Assuming EOF\.$")),
    ("a new folder's entry written before its first cluster",
     re.compile(r"Expected a valid '\.' entry in the first slot")),
    ("a removal cut short: an entry naming freed clusters, which the driver will not remove",
     re.compile(r"^a removal cut short, refused by the driver")),
    ("a copy cut while written: an entry naming an unchained cluster, which the driver will "
     "not free",
     re.compile(r"^a copy cut while written, whose chain the driver will not free")),
]

# fsck.fat on a file whose entry names a cluster already freed: its removal was cut between the
# FAT and the folder entry.
HALF_REMOVED = re.compile(r"^fsck: /(?:[^:]*/)?([^/:]*\.tunvale-[^/:]*): Contains a free cluster")
LEFT_AFTER_START = "temporary files left after the start: "


def refused_removals(broken, fact):
    """A save's leftover whose removal the cut left half done (its entry names clusters already
    freed) is one the FAT driver will not remove again: it turns the stick read-only instead,
    as it does for `rm` of that file. Left after a start that found the stick turned read-only,
    such a leftover is the driver's doing (only fsck mends it), not a stray of the program's.
    Returns what stays broken and what moves to the driver's findings."""
    if not fact["start"].get("ro"):
        return broken, []
    half = {m.group(1) for m in (HALF_REMOVED.match(b) for b in broken) if m}
    if not half:
        return broken, []
    kept, moved = [], []
    for b in broken:
        match = HALF_REMOVED.match(b)
        if b.startswith(LEFT_AFTER_START):
            names = b[len(LEFT_AFTER_START):].split()
            rest = [n for n in names if n not in half]
            if len(rest) < len(names):
                moved.append("a removal cut short, refused by the driver: " +
                             " ".join(n for n in names if n in half))
            if rest:
                kept.append(LEFT_AFTER_START + " ".join(rest))
        elif match and match.group(1) in half:
            moved.append("a removal cut short, refused by the driver: " + b)
        else:
            kept.append(b)
    return kept, moved


def cut_removals(broken, scenario):
    """A fresh run's removal of an earlier run's song, cut between the allocation table (the
    exFAT bitmap) and the entry, leaves the entry naming clusters already freed: what `rm` of that file leaves too
    (the control's removals show it), and what the driver then refuses to remove again. The song
    was being taken off and its entry in the list stays transferred; the state is listed as the
    driver's. Returns what stays broken and what moves to the driver's findings."""
    gone = scenario.get("taken_off") or set()
    if not gone:
        return broken, []
    kept, moved = [], []
    for b in broken:
        names = re.findall(r"(\d{4})\.[A-Za-z0-9]+", b)
        if names and all(int(n) in gone for n in names) and \
                any(k in b for k in ("free cluster", "cluster chain length is 0",
                                     "is marked as free", "(unreadable)", "does not hold it")):
            moved.append("a removal cut short, refused by the driver: " + b)
        else:
            kept.append(b)
    return kept, moved


def read_only_consequences(broken, fact):
    """Where the start found the stick turned read-only by the driver (a removal it will not
    redo), the next fill cannot write either: its failure and the temporary copy it could not
    clear are the driver's doing, listed with it."""
    if not fact["start"].get("ro") or fact["lie"].get("ro"):
        return broken, []
    return fill_consequences(broken, "a removal cut short, refused by the driver: the stick "
                                     "turned read-only, so ")


FILL_CONSEQUENCES = ("the next fill failed", "copies' temporary files left after the next fill")


def fill_consequences(broken, why):
    """Moves the next fill's failure and the copies it could not clear to the driver's
    findings, each told `why`. Returns what stays broken and what moved."""
    kept, moved = [], []
    for b in broken:
        if b.startswith(FILL_CONSEQUENCES):
            moved.append(why + b)
        else:
            kept.append(b)
    return kept, moved


def unfreed_copies(broken, fact, cut):
    """A copy cut while written can be left with an entry naming a cluster the allocation
    table does not chain yet (the kernel writes the entry first: a prefix of its own writes
    shows it). The next fill removes the copy, and the FAT driver, freeing that chain, finds
    the free cluster and turns the stick read-only ("deleting FAT entry beyond EOF"), as it
    does for `rm` of that file; the fill can then write nothing. Where fsck names a copy the
    start left as cut that way and the driver said so in the fill, the fill's failure and the
    copies it could not clear are the driver's doing, listed with it."""
    fill = fact.get("fill")
    if fill is None or not fill.get("ro") or fact["start"].get("ro"):
        return broken, []
    said = " ".join(fill.get("says", []))
    left = [n for n in fact["start"]["t"] if COPY_TEMPORARY.match(n)]
    if "deleting FAT entry beyond EOF" not in said or not any(n in cut for n in left):
        return broken, []
    return fill_consequences(broken, "a copy cut while written, whose chain the driver will "
                                     "not free: the stick turned read-only in the next fill, so ")


def small_write(op):
    return op is not None and len(op[1]) <= 8192


def crash_states(ops, rng, budget):
    """Every prefix of the writes, and subsets of the writes inside each flush epoch on top of
    the epochs before it (up to 8 per epoch); sampled to `budget` with the state before and
    the whole run always in, and states that end in a small write (folder entries, the FAT,
    the boot sector: the renames and saves) four times as likely as those ending in data."""
    writes = [i for i, op in enumerate(ops) if op is not None]
    states = [(n, ()) for n in range(len(writes) + 1)]
    epoch, done = [], 0
    for op in ops + [None]:
        if op is not None:
            epoch.append(done + len(epoch))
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
    if len(unique) <= budget:
        return unique, total
    ends = [(0, ()), (len(writes), ())]
    rest = [st for st in unique if st not in ends]

    def weight(st):
        last = st[1][-1] if st[1] else st[0] - 1
        return 4 if last >= 0 and small_write(ops[writes[last]]) else 1
    chosen = []
    pool = [(st, weight(st)) for st in rest]
    while len(chosen) < budget - 2 and pool:
        pick = rng.choices(range(len(pool)), weights=[w for _, w in pool])[0]
        chosen.append(pool.pop(pick)[0])
    return ends + sorted(chosen), total


def apply_state(base, ops, writes, state):
    image = bytearray(base)
    count, extra = state
    for i in list(range(count)) + list(extra):
        offset, data = ops[writes[i]]
        image[offset:offset + len(data)] = data
    return image


def short_sha(data):
    return hashlib.sha256(data).hexdigest()[:16] if data is not None else "none"


def open_stick(driver, image_path, work):
    return FatStick(image_path, work) if driver == "vfat" else ExfatStick(image_path)


def folder_facts(stick, folder):
    """(list sha, ini sha, {qMp3 name: sha}, records) of a working folder in an image."""
    base = folder.rstrip("/")
    listing = stick.read(base + "/qPlayLst.dat")
    names, _ = stick.names(base + "/qMp3")
    files = {n: short_sha(stick.read("%s/qMp3/%s" % (base, n))) for n in names or []}
    return (short_sha(listing), short_sha(stick.read(base + "/korvex.ini")), files,
            parse_list(listing) if listing else [])


def make_ext2(work, name, files):
    root = os.path.join(work, name)
    os.makedirs(root)
    total = 0
    for rel, data in files.items():
        with open(os.path.join(root, rel), "wb") as f:
            f.write(data)
        total += len(data)
    image = root + ".img"
    run(["mkfs.ext2", "-q", "-F", "-d", root, image, "%dk" % (total // 1024 * 5 // 4 + 8192)])
    return image


def parse_states(output):
    facts = {}
    for line in output.splitlines():
        if not line.startswith("@@ st "):
            continue
        words = line[6:].split(" ")
        k, rest = int(words[0]), words[1:]
        st = facts.setdefault(k, {"lie": {"q": {}, "t": {}}, "start": {"q": {}, "t": {}},
                                  "rec": [], "errors": []})
        if rest[0] == "fill" and st.get("fill") is None:
            st["fill"] = {"q": {}, "t": {}}
        if rest[0] in ("lie", "start", "fill"):
            phase = st[rest[0]]
            if rest[1].startswith("list="):
                phase["list"] = rest[1][5:]
                phase["ini"] = rest[2][4:]
            elif rest[1].startswith("rc="):
                phase["rc"] = int(rest[1][3:])
            elif rest[1].startswith("ro="):
                phase["ro"] = rest[1] == "ro=yes"
            elif rest[1] == "q":
                phase["q"][rest[2]] = rest[3] if len(rest) > 3 else "none"
            elif rest[1] == "t":
                phase["t"][rest[2]] = rest[3] if len(rest) > 3 else "none"
            elif rest[1] == "says":
                phase.setdefault("says", []).append(" ".join(rest[2:]))
        elif rest[0] == "rec":
            state, number = int(rest[1]), int(rest[2])
            st["rec"].append((state, number, " ".join(rest[3:]).replace("//", "/")))
        else:
            st["errors"].append(" ".join(rest))
    return facts


def judge_state(facts, scenario):
    """The broken promises of one state, from what the guest saw."""
    broken = []
    if facts is None:
        return ["the guest did not check it"]
    if facts["errors"]:
        return facts["errors"]
    whole = scenario["whole"]
    allowed = scenario["allowed"]
    for phase in ("lie", "start"):
        for name, sha in facts[phase]["q"].items():
            if ".tunvale-" in name:
                continue
            if NUMBERED.match(name) and sha not in whole:
                broken.append("%s: qMp3/%s is not a whole song (%s)" % (
                    "as it lies" if phase == "lie" else "after the start", name, sha))
    start = facts["start"]
    # Without a list (a create cut before its list was in place) the start has nothing to read.
    no_list = start.get("list") == "none" and "none" in scenario["lists"]
    if start.get("rc") != 0 and not no_list:
        broken.append("the next start (status) failed: exit %s" % start.get("rc"))
    if start.get("list") not in scenario["lists"]:
        broken.append("the song list after the start is neither before nor after (%s)" %
                      start.get("list"))
    if start.get("ini") not in scenario["inis"]:
        broken.append("korvex.ini after the start is neither before nor after (%s)" %
                      start.get("ini"))
    kept, copies, strays = sort_leftovers(start)
    if strays:
        broken.append(LEFT_AFTER_START + " ".join(strays))
    # A copy's temporary file is cleared by the next transfer run, not by a start: where the
    # start left one, the guest ran a fill.
    fill = facts.get("fill")
    if copies and fill is not None:
        if fill.get("rc") != 0:
            broken.append("the next fill failed: exit %s (%s)" % (
                fill.get("rc"), " / ".join(fill.get("says", [])) or "it said nothing"))
        gone = [n for n in fill["t"] if COPY_TEMPORARY.match(n)]
        if gone:
            broken.append("copies' temporary files left after the next fill: " + " ".join(gone))
    for state, number, path in facts["rec"]:
        if state != 1:
            continue
        names = [n for n in start["q"] if n.startswith("%04d." % number)]
        # A fresh run takes the earlier runs' copies off and leaves their songs transferred.
        if not names and number in scenario["taken_off"]:
            continue
        if len(names) != 1 or start["q"][names[0]] not in allowed.get(path, ()):
            broken.append("%04d is recorded for %s but does not hold it (%s)" % (
                number, path, ", ".join(names) or "no file"))
    return broken


def sort_leftovers(phase):
    """(kept, copies, strays) among the temporary files of a phase: a save's whole leftover
    (new or old) holding the live file's very bytes is kept by the start on purpose (it may be
    a second name of the file's own clusters); a copy's is the next fill's to remove; any other
    one is a stray."""
    live = {"qPlayLst.dat": phase.get("list"), "korvex.ini": phase.get("ini")}
    kept, copies, strays = [], [], []
    for name, sha in sorted(phase["t"].items()):
        m = SAVE_LEFTOVER.match(name)
        if COPY_TEMPORARY.match(name):
            copies.append(name)
        elif m and m.group(2) in ("new", "old") and m.group(1) in live and \
                sha not in ("none", "unreadable") and sha == live[m.group(1)]:
            kept.append(name)
        else:
            strays.append(name)
    return kept, copies, strays


def whole_as_it_lies(facts, scenario):
    """The list, the settings and every numbered song whole as the cut left them, before any
    start (temporary files beside them aside)."""
    lie = facts["lie"]
    return (lie.get("list") in scenario["lists"] and lie.get("ini") in scenario["inis"] and
            all(sha in scenario["whole"] for n, sha in lie["q"].items() if NUMBERED.match(n)))


def fsck_state(driver, image, work):
    """(findings by harmless kind, harmful findings, names of the files fsck found cut while
    written) of fsck and, on exFAT, the entry sets."""
    path = os.path.join(work, "state-%s.img" % driver)
    with open(path, "wb") as f:
        f.write(image)
    _, lines = fsck(driver, path)
    # fsck.fat names a file on a line of its own and says what is wrong with it below.
    findings = []
    for line in lines:
        if findings and driver == "vfat" and findings[-1].startswith("/") and \
                not line.startswith("/"):
            findings[-1] += ("; " if ": " in findings[-1] else ": ") + line
        else:
            findings.append(line)
    kinds, harmful = {}, []
    problems = []
    if driver == "exfat":
        try:
            problems = ["exFAT " + p for p in ExfatStick(path).problems()]
        except exfat_image.ExfatError as error:
            problems = ["exFAT: %s" % error]
    cut = set()
    for line in findings:
        for kind, pattern in HARMLESS:
            if pattern.search(line):
                kinds[kind] = kinds.get(kind, 0) + 1
                name = CUT_NAME.match(line)
                if kind == CUT_WHILE_WRITTEN and name:
                    cut.add(name.group(1))
                break
        else:
            harmful.append("fsck: " + line)
    return kinds, harmful + problems, cut


def driver_kind(finding):
    """The kind of damage the driver leaves by itself that a finding is, or None."""
    for kind, pattern in DRIVER:
        if pattern.search(finding):
            return kind
    return None


def crash_stage(work, kernel, accel_args, initramfs, tools, result_bytes, snaps, songs, drivers):
    import random
    import threading
    budget = int(os.environ.get("TUNVALE_KERNEL_CUTS", "0") or 0) or 20
    # By hand: TUNVALE_KERNEL_OPS=fresh,fill records and checks only those operations.
    only = set(filter(None, os.environ.get("TUNVALE_KERNEL_OPS", "").split(",")))
    cwork = os.path.join(work, "crash")
    os.makedirs(cwork)
    source_sha = {}
    for guest_path, host_path in songs.items():
        with open(host_path, "rb") as f:
            source_sha[guest_path] = short_sha(f.read())
    scenarios, servers, plan = [], [], []
    drives = ["file=%s,format=raw,if=virtio,readonly=on" % tools]
    for d in drivers:
        for op, base_flow, folder, command in CRASH_OPS + CONTROL_OPS:
            if (d, base_flow) not in snaps or (only and op not in only):
                continue
            name = "%s-%s" % (d, op)
            at = snaps[(d, base_flow)]
            base = result_bytes[at << 20:(at + STICK_MIB[d]) << 20]
            base_path = os.path.join(cwork, name + ".base")
            with open(base_path, "wb") as f:
                f.write(base)
            log = os.path.join(cwork, name + ".log")
            open(log, "wb").close()
            sock = os.path.join(cwork, name + ".sock")
            servers.append(subprocess.Popen(
                ["nbdkit", "-f", "-U", sock, "python", RECORDER, "image=" + base_path,
                 "log=" + log], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE))
            device = "/dev/vd%s" % chr(ord("c") + len(scenarios))
            plan.append("%s %s %s %s %s" % (name, d, device, folder, command))
            scenarios.append({"name": name, "driver": d, "op": op, "folder": folder,
                              "base": base, "log": log, "sock": sock, "at": at,
                              "control": command.startswith("sh:"),
                              "fresh": "--fresh" in command.split()})
    # Each server starts its own Python; on a loaded machine that takes a while, and qemu gives
    # up at once on a socket that is not there yet.
    for sc in scenarios:
        for _ in range(1200):
            if os.path.exists(sc["sock"]):
                break
            time.sleep(0.05)
        drives.append("file=nbd:unix:%s,format=raw,if=virtio,cache=none" % sc["sock"])
    crash_disk = make_ext2(cwork, "record-disk", {"plan": ("\n".join(plan) + "\n").encode()})
    drives.insert(1, "file=%s,format=raw,if=virtio,readonly=on" % crash_disk)
    output, timed_out, took = boot(kernel, accel_args, initramfs, drives, 600,
                                   os.path.join(cwork, "record.log"), mode="record")
    for server in servers:
        server.terminate()
    for server in servers:
        try:
            server.wait(timeout=20)
        except subprocess.TimeoutExpired:
            server.kill()
    print("crash states: recording boot %.0f s" % took)
    commands, _, fails, _ = parse_guest(output)
    problems = ["recording: " + f for f in fails]
    if timed_out or "@@ done" not in output:
        problems.append("the recording boot did not finish")
    rng = random.Random(20261217)
    states_lines, k = [], 0
    for sc in scenarios:
        for driver, name, rc, args, lines in commands:
            if name == sc["name"] and rc != 0:
                problems.append("%s: tunvale-cli %s: exit %d: %s" % (name, args, rc,
                                                                     " / ".join(lines)))
        ops = read_write_log(sc["log"])
        writes = [i for i, op in enumerate(ops) if op is not None]
        sc["ops"], sc["writes"] = ops, writes
        final = apply_state(sc["base"], ops, writes, (len(writes), ()))
        paths = {}
        for label, image in (("before", sc["base"]), ("after", final)):
            paths[label] = os.path.join(cwork, "%s.%s.img" % (sc["name"], label))
            with open(paths[label], "wb") as f:
                f.write(image)
        before = folder_facts(open_stick(sc["driver"], paths["before"], cwork), sc["folder"])
        after = folder_facts(open_stick(sc["driver"], paths["after"], cwork), sc["folder"])
        sc["lists"] = {before[0], after[0]}
        sc["inis"] = {before[1], after[1]}
        allowed = {p: {sha} for p, sha in source_sha.items()}
        # A converting run's MP3s are whole as the run left them.
        for _, state, number, path in after[3]:
            if state == 1 and path.endswith(".flac"):
                names = [n for n in after[2] if n.startswith("%04d." % number)]
                for n in names:
                    allowed[path].add(after[2][n])
        sc["allowed"] = allowed
        sc["whole"] = set().union(*allowed.values()) | set(before[2].values())
        sc["taken_off"] = {int(m.group(1)) for m in map(NUMBERED.match, before[2]) if m} \
            if sc["fresh"] else set()
        states, total = crash_states(ops, rng, budget * 2 if sc["control"] else budget)
        sc["states"], sc["total"] = {}, total
        for state in states:
            sc["states"][k] = state
            states_lines.append("%d %s %s %s %d %s" % (
                k, sc["name"], sc["driver"], sc["folder"], state[0],
                " ".join(str(i) for i in state[1])))
            k += 1
    # The check boot: the bases come from the results disk, the logs from the crash disk.
    files = {"states": ("\n".join(states_lines) + "\n").encode(),
             "bases": "".join("%s /dev/vdc %d %d\n" % (sc["name"], sc["at"],
                                                      STICK_MIB[sc["driver"]])
                              for sc in scenarios).encode()}
    for sc in scenarios:
        with open(sc["log"], "rb") as f:
            files[sc["name"] + ".log"] = f.read()
    check_disk = make_ext2(cwork, "check-disk", files)
    results_path = os.path.join(work, "results.img")
    drives = ["file=%s,format=raw,if=virtio,readonly=on" % tools,
              "file=%s,format=raw,if=virtio,readonly=on" % check_disk,
              "file=%s,format=raw,if=virtio,readonly=on" % results_path]
    # fsck of every state as it lies runs on the host while the guest checks them.
    host_findings = {}

    def host_side():
        for sc in scenarios:
            for kk, state in sc["states"].items():
                image = apply_state(sc["base"], sc["ops"], sc["writes"], state)
                host_findings[kk] = fsck_state(sc["driver"], image, cwork)
    worker = threading.Thread(target=host_side)
    worker.start()
    # About 270 states take 4 to 5 minutes under TCG; more cuts get their time in proportion.
    output, timed_out, took = boot(kernel, accel_args, initramfs, drives,
                                   max(900, 900 * budget // 20),
                                   os.path.join(cwork, "check.log"), mode="check")
    worker.join()
    print("crash states: checking boot %.0f s, %d states" % (took, k))
    if timed_out or "@@ done" not in output:
        problems.append("the checking boot did not finish")
    _, _, fails, _ = parse_guest(output)
    problems += ["checking: " + f for f in fails]
    facts = parse_states(output)
    rows = {}
    for sc in scenarios:
        row = {"op": sc["op"], "writes": len(sc["writes"]), "control": sc["control"],
               "flushes": len(sc["ops"]) - len(sc["writes"]), "total": sc["total"],
               "checked": len(sc["states"]), "whole_lie": 0, "whole_start": 0, "broken": [],
               "by_driver": [], "findings": {}, "driver_kinds": {}}
        for kk, state in sc["states"].items():
            fact = facts.get(kk)
            kinds, harmful, cut_copies = host_findings.get(
                kk, ({}, ["not checked by fsck"], set()))
            for kind in kinds:
                row["findings"][kind] = row["findings"].get(kind, 0) + 1
            # What fsck and the entry sets show that the driver leaves by itself.
            driver_made = [h for h in harmful if driver_kind(h)]
            harmful = [h for h in harmful if not driver_kind(h)]
            if fact and not sc["control"]:
                harmful, pairs = second_names(harmful, fact)
                if pairs:
                    row["findings"][SECOND_NAME] = row["findings"].get(SECOND_NAME, 0) + 1
            for kind in dict.fromkeys(driver_kind(h) for h in driver_made):
                row["driver_kinds"][kind] = row["driver_kinds"].get(kind, 0) + 1
            broken = list(harmful) if sc["control"] else judge_state(fact, sc) + harmful
            if fact and not sc["control"]:
                broken, refused = refused_removals(broken, fact)
                broken, cut = cut_removals(broken, sc)
                refused += cut
                broken, stuck = read_only_consequences(broken, fact)
                refused += stuck
                broken, unfreed = unfreed_copies(broken, fact, cut_copies)
                refused += unfreed
                driver_made += refused
                for kind in dict.fromkeys(driver_kind(h) for h in refused):
                    row["driver_kinds"][kind] = row["driver_kinds"].get(kind, 0) + 1
            if fact and not fact["errors"] and not sc["control"]:
                if not harmful and not driver_made and whole_as_it_lies(fact, sc):
                    row["whole_lie"] += 1
                kept, copies, _ = sort_leftovers(fact["start"])
                if copies:
                    row["parts_left"] = row.get("parts_left", 0) + 1
                    if fact.get("fill") is not None:
                        row["parts_filled"] = row.get("parts_filled", 0) + 1
                if kept:
                    row["kept"] = row.get("kept", 0) + 1
                if fact["start"].get("ro") and not fact["lie"].get("ro"):
                    row["read_only"] = row.get("read_only", 0) + 1
            where = "state %d (%d writes in order%s)" % (
                kk, state[0], ", then writes %s" % list(state[1]) if state[1] else "")
            if broken:
                row["broken"].append("%s: %s" % (where, "; ".join(dict.fromkeys(broken))))
            elif driver_made:
                row["by_driver"].append("%s: %s" % (where, "; ".join(dict.fromkeys(
                    driver_made))))
            else:
                row["whole_start"] += 1
        rows.setdefault(sc["driver"], []).append(row)
        for b in row["broken"][:8]:
            print("  %s %s: %s" % (sc["driver"], sc["op"], b))
        for b in row["by_driver"][:8]:
            print("  %s %s (the driver's): %s" % (sc["driver"], sc["op"], b))
    for p in problems:
        print("crash states: " + p)
    if problems:
        rows.setdefault(drivers[0], []).append(
            {"op": "(boots)", "writes": 0, "flushes": 0, "total": 0, "checked": 0,
             "whole_lie": 0, "whole_start": 0, "broken": problems, "findings": {},
             "by_driver": [], "driver_kinds": {}, "control": False})
    return rows


def prerequisites(build):
    for tool in ("qemu-system-x86_64", "mkfs.vfat", "mkfs.exfat", "fsck.fat", "fsck.exfat",
                 "mkfs.ext2", "mdir", "mcopy", "cpio", "ffmpeg", "ffprobe", "gcc", "nbdkit"):
        if shutil.which(tool) is None:
            raise Unavailable("%s is not installed" % tool)
    if not os.path.isfile(BUSYBOX):
        raise Unavailable("%s is not installed (busybox-static)" % BUSYBOX)
    if "statically linked" not in run(["file", "-L", BUSYBOX], check=False).stdout.decode() \
            and "not a dynamic executable" not in run(["ldd", BUSYBOX], check=False).stdout.decode():
        raise Unavailable("%s is not statically linked (busybox-static)" % BUSYBOX)
    for path in ("cli/tunvale-cli", "lib/tunvale/modules/libtunvale-codec.so"):
        if not os.path.isfile(os.path.join(build, path)):
            raise RuntimeError("%s is not built" % os.path.join(build, path))
    release, kernel = pick_kernel()
    accel, accel_args = pick_accelerator()
    return release, kernel, accel, accel_args


def parse_guest(output):
    """(commands [(driver, flow, rc, args, output lines)], snapshots {(driver, flow): MiB},
    failures, kernel lines) from the serial console."""
    commands, snaps, fails, kernel_lines, pending = [], {}, [], [], {}
    for line in output.splitlines():
        if not line.startswith("@@ "):
            continue
        words = line[3:].split(" ", 3)
        if words[0] == "out" and len(words) >= 3:
            pending.setdefault((words[1], words[2].rstrip(":")), []).append(
                line.split(": ", 1)[1] if ": " in line else "")
        elif words[0] == "cmd":
            driver, flow, rest = words[1], words[2], words[3]
            rc, _, args = rest.partition(" ")
            commands.append((driver, flow, int(rc[3:]), args, pending.pop((driver, flow), [])))
        elif words[0] == "snap":
            snaps[(words[1], words[2])] = int(words[3])
        elif words[0] == "fail":
            fails.append(line[8:])
        elif words[0] == "kernel":
            kernel_lines.append(line[10:])
    return commands, snaps, fails, kernel_lines


def main():
    if len(sys.argv) != 2:
        print("usage: stage.py BUILD_DIR", file=sys.stderr)
        return 2
    build = os.path.abspath(sys.argv[1])
    started = time.monotonic()
    try:
        release, kernel, accel, accel_args = prerequisites(build)
    except Unavailable as why:
        print("kernel vfat/exfat NOT tested: %s" % why)
        return SKIP
    print("kernel %s (%s), accelerator %s" % (release, kernel, accel))
    work = tempfile.mkdtemp(prefix="tunvale-kernel-")
    try:
        return stage(build, work, release, kernel, accel, accel_args, started)
    finally:
        if os.environ.get("TUNVALE_KERNEL_KEEP"):
            print("work folder kept: %s" % work)
        else:
            shutil.rmtree(work, ignore_errors=True)


def stage(build, work, release, kernel, accel, accel_args, started):
    failures = []
    songs = make_music(os.path.join(work, "music"))
    mp3s = sum(1 for p in songs if p.endswith(".mp3"))
    flacs = len(songs) - mp3s
    plan = flows(mp3s, flacs)
    drivers = ["vfat", "exfat"]
    config = "STICKS=\"vfat:/dev/vdb exfat:/dev/vdc\"\nRESULTS=/dev/vdd\n" + "".join(
        "MIB_%s=%d\n" % (d, STICK_MIB[d]) for d in drivers)
    tools, loader = make_tools_disk(work, build, os.path.join(work, "music"), config)
    sticks = {}
    for d in drivers:
        sticks[d] = os.path.join(work, "%s.img" % d)
        make_stick(d, sticks[d])
    results = os.path.join(work, "results.img")
    # Two snapshots are bases only (mixed, refill).
    run(["truncate", "-s", "%dM" % ((len(plan) + 2) * sum(STICK_MIB.values()) + 1), results])
    helper = os.path.join(work, "kreplay")
    run(["gcc", "-static", "-O2", "-o", helper, os.path.join(HERE, "kreplay.c")])
    initramfs = make_initramfs(work, release, os.path.join(HERE, "guest_init.sh"),
                               [(os.path.realpath(loader), loader.lstrip("/")),
                                (helper, "bin/kreplay")])
    drives = ["file=%s,format=raw,if=virtio,readonly=on" % tools]
    drives += ["file=%s,format=raw,if=virtio" % sticks[d] for d in drivers]
    drives += ["file=%s,format=raw,if=virtio" % results]
    output, timed_out, took = boot(kernel, accel_args, initramfs, drives, 600,
                                   os.path.join(work, "console.log"))
    print("flows boot: %.0f s" % took)
    if timed_out:
        failures.append("the guest did not power off within 600 s")
    if "@@ done" not in output:
        failures.append("the guest did not finish its flows; console:\n" + output[-3000:])
    commands, snaps, fails, kernel_lines = parse_guest(output)
    failures += ["guest: " + f for f in fails]
    summary = {}
    with open(results, "rb") as f:
        result_bytes = f.read()
    for d in drivers:
        rows = []
        before = {}
        for flow, folder, check, wrapped_from, seeded, gone in plan:
            flow_failures = []
            for driver, name, rc, args, lines in commands:
                if driver == d and name == flow and rc != 0:
                    flow_failures.append("tunvale-cli %s: exit %d: %s" % (
                        args, rc, " / ".join(lines)))
            if (d, flow) not in snaps:
                rows.append((flow, ["no snapshot"], False, [], ""))
                continue
            at = snaps[(d, flow)] << 20
            image = os.path.join(work, "%s-%s.img" % (d, flow))
            with open(image, "wb") as f:
                f.write(result_bytes[at:at + (STICK_MIB[d] << 20)])
            clean, findings = fsck(d, image)
            stick = FatStick(image, work) if d == "vfat" else ExfatStick(image)
            flow_failures += ["exFAT: " + p for p in stick.problems()]
            bad, order, records = check_folder(stick, folder, songs, work, check,
                                               before.get(folder), wrapped_from, seeded, gone)
            before[folder] = records
            flow_failures += bad
            if not clean:
                flow_failures.append("fsck after a clean unmount: " + "; ".join(findings))
            rows.append((flow, flow_failures, clean, findings, "%s qMp3: %s" % (
                folder, order or "-")))
        summary[d] = rows
    for line in kernel_lines:
        print("guest kernel: " + line)
    for f in fails:
        print("guest: " + f)
    for d in drivers:
        for flow, bad, clean, findings, order in summary[d]:
            print("%-5s %-8s %s  fsck %s  %s" % (d, flow, "pass" if not bad else "FAIL",
                                                   "clean" if clean else "FINDINGS", order))
            for b in bad:
                print("      " + b)
            failures += ["%s %s: %s" % (d, flow, b) for b in bad]
    crash_rows = {}
    if not os.environ.get("TUNVALE_KERNEL_NO_CUTS"):
        crash_rows = crash_stage(work, kernel, accel_args, initramfs, tools, result_bytes, snaps,
                                 songs, drivers)
        for d in drivers:
            for row in crash_rows.get(d, []):
                if not row["control"]:
                    failures += ["%s crash states of %s: %s" % (d, row["op"], b)
                                 for b in row["broken"]]
    elapsed = time.monotonic() - started
    print("kernel %s, accelerator %s, %.0f s" % (release, accel, elapsed))
    for d in drivers:
        rows = summary[d]
        print("%s: flows %s; fsck %s; directory order %s" % (
            d, ", ".join("%s %s" % (r[0], "pass" if not r[1] else "FAIL") for r in rows),
            "clean" if all(r[2] for r in rows) else "FINDINGS",
            "in number order" if not any("out of number order" in b for r in rows for b in r[1])
            else "OUT OF ORDER"))
        for row in crash_rows.get(d, []):
            if row["control"]:
                continue
            print("%s: crash states of %-8s %3d writes %2d flushes, %3d states, %3d checked: "
                  "whole as they lie %d, whole after the next start %d, broken %d, broken by "
                  "the driver %d" % (
                      d, row["op"], row["writes"], row["flushes"], row["total"],
                      row["checked"], row["whole_lie"], row["whole_start"], len(row["broken"]),
                      len(row["by_driver"])))
            print("      copies cut short left for the next fill %d (a fill run on %d); a "
                  "save's leftover kept as the live file's second name %d; stick turned "
                  "read-only by the driver in the start %d" % (
                      row.get("parts_left", 0), row.get("parts_filled", 0), row.get("kept", 0),
                      row.get("read_only", 0)))
            print("      fsck's findings: %s" % (
                ", ".join("%s x%d" % kv for kv in sorted(row["findings"].items())) or "none"))
            if row["driver_kinds"]:
                print("      the driver's: %s" % ", ".join(
                    "%s x%d" % kv for kv in sorted(row["driver_kinds"].items())))
        for row in crash_rows.get(d, []):
            if row["control"]:
                print("%s: control %s (not the program): %d writes %d flushes, %d states, %d "
                      "checked: clean or harmless %d, broken by the driver %d (%s), files "
                      "under their final names damaged %d" % (
                          d, row["op"], row["writes"], row["flushes"], row["total"],
                          row["checked"], row["whole_start"], len(row["by_driver"]),
                          ", ".join("%s x%d" % kv for kv in sorted(row["driver_kinds"].items()))
                          or "-", len(row["broken"])))
    for d in drivers:
        if any("out of number order" in b for r in summary[d] for b in r[1]):
            print("FAULT (Tunvale on the kernel's %s): the copies' entries in qMp3 do not lie on "
                  "the disk in number order, so a player that plays a folder in its directory "
                  "order plays them out of order (orders above)" % d)
    if failures:
        print("kernel stage FAILED: %d failure(s)" % len(failures))
        return 1
    print("kernel stage passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
