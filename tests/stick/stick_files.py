"""What the pulled-stick tests share: running a tool, the block recorder's write log and the
song list's records.

The write log (block_recorder.py) holds, in order, b"W" offset(u64) length(u32) data for each
write and b"F" for each flush. A song list is records of 268 bytes: state (u16), number (u16),
the path (260 bytes, NUL-terminated), size (u32); the songs end at the first empty path.
"""

import struct
import subprocess

RECORD = 268


class Unavailable(Exception):
    """The test cannot run here (a tool, a privilege or a device is missing)."""


def run(args, check=True, timeout=60, **kw):
    result = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            timeout=timeout, **kw)
    if check and result.returncode != 0:
        raise RuntimeError("%s: %s" % (" ".join(args), result.stdout.decode(errors="replace")))
    return result


def read_write_log(path):
    """The logged operations: (offset, data) for a write, None for a flush."""
    with open(path, "rb") as f:
        data = f.read()
    ops, at = [], 0
    while at < len(data):
        if data[at:at + 1] == b"F":
            ops.append(None)
            at += 1
            continue
        offset, length = struct.unpack_from("<QI", data, at + 1)
        ops.append((offset, data[at + 13:at + 13 + length]))
        at += 13 + length
    return ops


def list_records(list_bytes):
    """(state, number, stored path) of each song of a song list, in list order."""
    out = []
    for i in range(len(list_bytes) // RECORD):
        rec = list_bytes[i * RECORD:(i + 1) * RECORD]
        state, number = struct.unpack_from("<HH", rec, 0)
        path = rec[4:4 + 260].split(b"\0", 1)[0]
        if not path:
            break
        out.append((state, number, path.decode(errors="replace")))
    return out
