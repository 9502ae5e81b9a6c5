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
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import exfat_image  # noqa: E402

SKIP = 77
BUSYBOX = "/bin/busybox"
RECORD = 268
GUEST_MUSIC = "/opt/music"
STICK_MIB = {"vfat": 34, "exfat": 8}
WANTED_MODULES = ["virtio_pci", "virtio_blk", "fat", "vfat", "exfat", "nls_cp437",
                  "nls_iso8859-1", "nls_utf8", "nls_ascii", "crc32c_generic", "ext4", "loop", "brd"]
STATES = {0: "waiting", 1: "transferred", 2: "missing", 3: "path too long", 4: "excluded"}


class Unavailable(Exception):
    pass


def run(args, check=True, timeout=120, **kw):
    result = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            timeout=timeout, **kw)
    if check and result.returncode != 0:
        raise RuntimeError("%s: %s" % (" ".join(args), result.stdout.decode(errors="replace")))
    return result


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


def make_tools_disk(work, build, music, guest_script, config):
    """An ext2 image: the program as installed (bin/, lib/tunvale/modules/), every library it
    and the codec module need, the songs and the guest's script."""
    root = os.path.join(work, "tools")
    tv = os.path.join(root, "tv")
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
    shutil.copytree(music, os.path.join(root, "music"))
    shutil.copy(guest_script, os.path.join(root, "guest.sh"))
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


def boot(kernel, accel_args, initramfs, drives, timeout, log):
    args = ["qemu-system-x86_64", "-nographic", "-no-reboot", "-m", "1024", "-smp", "2",
            "-nic", "none"]
    args += accel_args
    args += ["-kernel", kernel, "-initrd", initramfs,
             "-append", "console=ttyS0 quiet panic=-1"]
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
    out = []
    for i in range(len(data) // RECORD):
        rec = data[i * RECORD:(i + 1) * RECORD]
        state, number = struct.unpack_from("<HH", rec, 0)
        path = rec[4:264].split(b"\0", 1)[0]
        if not path:
            break
        out.append((i + 1, state, number, path.decode(errors="replace").replace("//", "/")))
    return out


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
    noise = re.compile(r"^(fsck\.fat \d|exfatprogs version|/.*: \d+ files|File system "
                       r"version|Sector size|Cluster size|Volume Length|Clusters|Free clusters|"
                       r"\s*$|/.*: clean|Checking|Starting check|exfatprogs|ERROR: )")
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


def order_key(wrapped_from):
    """The order a run's copies are made in: by number, or, for a run that passed 9999, the
    numbers from `wrapped_from` up first and then those from 0001."""
    if wrapped_from is None:
        return lambda n: (0, n)
    return lambda n: (0 if n >= wrapped_from else 1, n)


def check_folder(stick, folder, songs, work, expect, before, wrapped_from=None, seeded=()):
    """Checks one working folder of a stick image; returns (failures, order line, records)."""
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
        if ".tunvale-" in name:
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
    """(flow, folder, expectation, wrapped_from, seeded files) in the guest's order."""
    wrap_run = [9997, 9998, 9999, 1] + list(range(3, 3 + (mp3s - 2) - 4))
    return [
        ("create", "/", expect({"waiting": mp3s}), None, ()),
        ("fill", "/", expect({"transferred": mp3s}, range(1, mp3s + 1)), None, ()),
        ("album", "/", expect({"transferred": mp3s}, range(mp3s + 1, 2 * mp3s + 1)), None, ()),
        ("exclude", "/", expect({"transferred": mp3s - 2, "excluded": 2},
                                entries={1: (1, 2 * mp3s + 1), 2: (4, None), 5: (4, None)}),
         None, ()),
        ("maintain", "/", expect({"transferred": mp3s - 2, "excluded": 2}, same_as_before=True),
         None, ()),
        ("convert", "/mixed", expect({"transferred": mp3s + flacs}, range(1, mp3s + flacs + 1)),
         None, ()),
        ("wrap", "/wrap", expect({"transferred": mp3s}, [9996, 2] + wrap_run), 9997,
         ("9996.mp3", "0002.mp3")),
    ]


def prerequisites(build):
    for tool in ("qemu-system-x86_64", "mkfs.vfat", "mkfs.exfat", "fsck.fat", "fsck.exfat",
                 "mkfs.ext2", "mdir", "mcopy", "cpio", "ffmpeg", "ffprobe"):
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
    tools, loader = make_tools_disk(work, build, os.path.join(work, "music"),
                                    os.path.join(HERE, "guest_flows.sh"), config)
    sticks = {}
    for d in drivers:
        sticks[d] = os.path.join(work, "%s.img" % d)
        make_stick(d, sticks[d])
    results = os.path.join(work, "results.img")
    run(["truncate", "-s", "%dM" % (len(plan) * sum(STICK_MIB.values()) + 1), results])
    initramfs = make_initramfs(work, release, os.path.join(HERE, "guest_init.sh"),
                               [(os.path.realpath(loader), loader.lstrip("/"))])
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
        for flow, folder, check, wrapped_from, seeded in plan:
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
                                               before.get(folder), wrapped_from, seeded)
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
    elapsed = time.monotonic() - started
    print("kernel %s, accelerator %s, %.0f s" % (release, accel, elapsed))
    for d in drivers:
        rows = summary[d]
        print("%s: flows %s; fsck %s; directory order %s" % (
            d, ", ".join("%s %s" % (r[0], "pass" if not r[1] else "FAIL") for r in rows),
            "clean" if all(r[2] for r in rows) else "FINDINGS",
            "in number order" if not any("out of number order" in b for r in rows for b in r[1])
            else "OUT OF ORDER"))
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
