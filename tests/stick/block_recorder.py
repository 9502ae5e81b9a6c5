# nbdkit plugin (Python): a disk held in memory that logs every write and every flush, in order,
# so that the states a pulled stick can leave are made again afterwards.
#
#   nbdkit -s python block_recorder.py image=BASE.img log=WRITES.log
#
# Log records: b"W" offset(u64) length(u32) data, and b"F" for a flush (a write with FUA is
# logged as the write followed by a flush).
import builtins
import struct

import nbdkit

API_VERSION = 2

_image = None
_log_path = None
_disk = None
_log = None


def config(key, value):
    global _image, _log_path
    if key == "image":
        _image = value
    elif key == "log":
        _log_path = value
    else:
        raise RuntimeError("unknown parameter " + key)


def config_complete():
    if _image is None or _log_path is None:
        raise RuntimeError("image= and log= are needed")


def thread_model():
    return nbdkit.THREAD_MODEL_SERIALIZE_ALL_REQUESTS


def open(readonly):
    global _disk, _log
    if _disk is None:
        with builtins.open(_image, "rb") as f:
            _disk = bytearray(f.read())
        _log = builtins.open(_log_path, "ab", buffering=0)
    return 1


def get_size(h):
    return len(_disk)


def can_write(h):
    return True


def can_flush(h):
    return True


def can_fua(h):
    return nbdkit.FUA_NATIVE


def can_multi_conn(h):
    return False


def pread(h, buf, offset, flags):
    buf[:] = _disk[offset:offset + len(buf)]


def pwrite(h, buf, offset, flags):
    data = bytes(buf)
    _disk[offset:offset + len(data)] = data
    record = b"W" + struct.pack("<QI", offset, len(data)) + data
    if flags & nbdkit.FLAG_FUA:
        record += b"F"
    _log.write(record)


def flush(h, flags):
    _log.write(b"F")
