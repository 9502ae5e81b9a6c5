"""A small exFAT reader for stick images: the entry sets of a folder in the order they lie on
the disk, each set's checksum verified, and the files' bytes.

Only what the stage needs: no upcase table (names are compared as they are stored), no
writing. A folder's entries are read to its end-of-directory mark or the end of its clusters.
"""

import struct

FILE, STREAM, NAME = 0x85, 0xC0, 0xC1


class ExfatError(Exception):
    pass


def set_checksum(data):
    """The SetChecksum of an entry set: every byte but 2 and 3 of the first entry."""
    checksum = 0
    for i, byte in enumerate(data):
        if i in (2, 3):
            continue
        checksum = (((checksum & 1) << 15) | (checksum >> 1)) + byte
        checksum &= 0xFFFF
    return checksum


class Entry:
    def __init__(self, name, attributes, first_cluster, data_length, valid_length, contiguous,
                 checksum_ok, offset):
        self.name = name
        self.attributes = attributes
        self.first_cluster = first_cluster
        self.data_length = data_length
        self.valid_length = valid_length
        self.contiguous = contiguous
        self.checksum_ok = checksum_ok
        self.offset = offset  # byte offset of the set's first entry in the image

    @property
    def is_folder(self):
        return bool(self.attributes & 0x10)


class ExfatImage:
    def __init__(self, data):
        self.data = data
        if data[3:11] != b"EXFAT   ":
            raise ExfatError("not an exFAT boot sector")
        self.sector = 1 << data[0x6C]
        self.cluster = self.sector << data[0x6D]
        self.fat_offset = struct.unpack_from("<I", data, 0x50)[0] * self.sector
        self.heap = struct.unpack_from("<I", data, 0x58)[0] * self.sector
        self.cluster_count = struct.unpack_from("<I", data, 0x5C)[0]
        self.root = struct.unpack_from("<I", data, 0x60)[0]

    def _chain(self, first, length, contiguous):
        """The clusters of a file or folder; length None: follow the FAT to its end."""
        if first < 2:
            return []
        if contiguous:
            count = (length + self.cluster - 1) // self.cluster
            return list(range(first, first + count))
        clusters, at, seen = [], first, set()
        while 2 <= at < self.cluster_count + 2:
            if at in seen:
                raise ExfatError("cluster chain loops at %d" % at)
            seen.add(at)
            clusters.append(at)
            at = struct.unpack_from("<I", self.data, self.fat_offset + 4 * at)[0]
        return clusters

    def _bytes(self, clusters, length):
        out = bytearray()
        for c in clusters:
            start = self.heap + (c - 2) * self.cluster
            out += self.data[start:start + self.cluster]
        return bytes(out[:length]) if length is not None else bytes(out)

    def _folder_bytes(self, entry):
        if entry is None:
            clusters = self._chain(self.root, None, False)
            return clusters, self._bytes(clusters, None)
        clusters = self._chain(entry.first_cluster, entry.data_length, entry.contiguous)
        return clusters, self._bytes(clusters, entry.data_length)

    def entries(self, folder=None):
        """The entry sets of a folder (None: the root) in on-disk order. Problems found on the
        way (a set cut short, a wrong checksum) come back in a second list."""
        clusters, raw = self._folder_bytes(folder)
        found, problems = [], []
        i = 0
        while i + 32 <= len(raw):
            kind = raw[i]
            if kind == 0:
                break
            if kind != FILE:
                i += 32
                continue
            secondary = raw[i + 1]
            end = i + 32 * (secondary + 1)
            if secondary < 2 or end > len(raw) or raw[i + 32] != STREAM:
                problems.append("entry set at %d cut short or without its stream entry" % i)
                i += 32
                continue
            data = raw[i:end]
            stored = struct.unpack_from("<H", data, 2)[0]
            attributes = struct.unpack_from("<H", data, 4)[0]
            flags = data[33]
            name_length = data[35]
            valid = struct.unpack_from("<Q", data, 40)[0]
            first = struct.unpack_from("<I", data, 52)[0]
            length = struct.unpack_from("<Q", data, 56)[0]
            units = []
            for k in range(2, secondary + 1):
                part = data[32 * k:32 * k + 32]
                if part[0] == NAME:
                    units.append(part[2:32])
            name = b"".join(units).decode("utf-16-le", errors="replace")[:name_length]
            ok = set_checksum(data) == stored
            cluster_index, inside = divmod(i, self.cluster)
            offset = self.heap + (clusters[cluster_index] - 2) * self.cluster + inside
            entry = Entry(name, attributes, first, length, valid, bool(flags & 2), ok, offset)
            if not ok:
                problems.append("%s: entry set checksum %04x, stored %04x" % (
                    name, set_checksum(data), stored))
            found.append(entry)
            i = end
        return found, problems

    def find(self, path):
        """The entry of a path ("a/b"), or None."""
        entry = None
        for part in [p for p in path.split("/") if p]:
            entries, _ = self.entries(entry)
            match = [e for e in entries if e.name.lower() == part.lower()]
            if not match:
                return None
            entry = match[0]
        return entry

    def read(self, path):
        entry = self.find(path)
        if entry is None or entry.is_folder:
            return None
        clusters = self._chain(entry.first_cluster, entry.data_length, entry.contiguous)
        data = self._bytes(clusters, entry.data_length)
        # Past the valid length the file reads as zeros.
        return data[:entry.valid_length] + bytes(entry.data_length - entry.valid_length)

    def names(self, path):
        """(names in on-disk order, problems) of a folder; ([], [...]) when it is missing."""
        folder = self.find(path) if path.strip("/") else None
        if path.strip("/") and (folder is None or not folder.is_folder):
            return None, []
        entries, problems = self.entries(folder)
        return [e.name for e in entries], problems

    def walk_problems(self, folder=None, where=""):
        """Checksum and structure problems in every folder below `folder`."""
        entries, problems = self.entries(folder)
        out = ["%s/: %s" % (where, p) for p in problems]
        for e in entries:
            if e.is_folder and e.checksum_ok:
                out += self.walk_problems(e, where + "/" + e.name)
        return out
