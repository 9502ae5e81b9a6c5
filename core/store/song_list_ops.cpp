#include "store/song_list_ops.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/file_system.h"
#include "platform/random.h"

namespace tunvale {

namespace {

int SaveListImage(FileSystem& files, SongLists& lists, const char* listPath) {
    return WriteSongList(files, listPath, lists.list) == 0;
}

bool LoadListImage(FileSystem& files, SongLists& lists, const char* listPath) {
    ZeroImage(lists.list);
    return ReadSongList(files, listPath, lists.list) != -1;
}

// Open-addressing table from a whole 260-byte path field to the last record of lists.list
// that holds it. At least twice as many slots as records keeps the probe runs short.
std::size_t TableSlots(std::uint32_t records) {
    std::size_t slots = 8192;
    while (slots < 2 * static_cast<std::size_t>(records)) {
        slots *= 2;
    }
    return slots;
}

std::uint64_t HashPathField(const char* field) {
    // Eight bytes at a time over the whole field; bytes after the NUL count too, since two
    // fields are the same song only when all 260 bytes agree.
    std::uint64_t hash = 0x9e3779b97f4a7c15ull;
    std::size_t i = 0;
    for (; i + 8 <= kPathFieldBytes; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, field + i, 8);
        hash = (hash ^ word) * 0xff51afd7ed558ccdull;
        hash ^= hash >> 29;
    }
    std::uint64_t tail = 0;
    std::memcpy(&tail, field + i, kPathFieldBytes - i);
    hash = (hash ^ tail) * 0xc4ceb9fe1a85ec53ull;
    return hash ^ (hash >> 32);
}

// For every scanned song of `scan` that `list` also holds (whole path field equal), the
// list's record replaces the scanned one; the later of two equal list records wins.
void MergeKnownRecords(const SongImage& list, SongImage& scan) {
    const std::uint32_t listCount = LeadingCount(list);
    const std::size_t mask = TableSlots(listCount) - 1;
    std::vector<std::uint32_t> slots(mask + 1, 0);  // record index + 1; 0 = free
    for (std::uint32_t t = 0; t < listCount; ++t) {
        std::size_t slot = HashPathField(list[t].path) & mask;
        while (slots[slot] != 0 &&
               std::memcmp(list[slots[slot] - 1].path, list[t].path, kPathFieldBytes) != 0) {
            slot = (slot + 1) & mask;
        }
        slots[slot] = t + 1;
    }
    const std::uint32_t scanCount = LeadingCount(scan);
    for (std::uint32_t s = 0; s < scanCount; ++s) {
        std::size_t slot = HashPathField(scan[s].path) & mask;
        while (slots[slot] != 0) {
            const SongRecord& known = list[slots[slot] - 1];
            if (std::memcmp(known.path, scan[s].path, kPathFieldBytes) == 0) {
                scan[s] = known;
                break;
            }
            slot = (slot + 1) & mask;
        }
    }
}

}  // namespace

void CountSongs(FileSystem& files, SongLists& lists, const char* listPath) {
    if (!LoadListImage(files, lists, listPath)) {
        return;
    }
    lists.count.store(LeadingCount(lists.list));
}

int SaveSongList(FileSystem& files, SongLists& lists, const char* listPath) {
    return SaveListImage(files, lists, listPath);
}

int ResetAllSongs(FileSystem& files, SongLists& lists, const char* listPath) {
    if (!LoadListImage(files, lists, listPath)) {
        return 0;
    }
    for (SongRecord& record : lists.list) {
        if (record.state != SongState::Excluded) {
            record.state = SongState::Waiting;
        }
        record.number = 0;
    }
    return SaveListImage(files, lists, listPath);
}

int AppendScannedSongs(FileSystem& files, SongLists& lists, const char* listPath,
                       std::uint32_t* leftOut) {
    const std::uint32_t scanned = LeadingCount(lists.scan);
    if (leftOut != nullptr) {
        *leftOut = scanned;
    }
    if (!LoadListImage(files, lists, listPath)) {
        return 0;
    }
    const std::uint32_t n = LeadingCount(lists.list);
    lists.count.store(n);
    if (n >= kSongListLimit) {
        return 0;
    }
    const auto taken = std::min<std::uint32_t>(scanned, kSongListLimit - n);
    // Sized once for the songs it gains; a list read with records past its songs keeps them.
    lists.list.Resize(std::max<std::size_t>(lists.list.size(), std::size_t{n} + taken));
    for (std::uint32_t s = 0; s < taken; ++s) {
        const SongRecord& scannedSong = lists.scan[s];
        SongRecord& slot = lists.list[n + s];
        slot.state = SongState::Waiting;
        slot.number = 0;
        std::memcpy(slot.path, scannedSong.path, kPathFieldBytes);
        slot.size = scannedSong.size;
    }
    lists.count.store(n + taken);
    if (leftOut != nullptr) {
        *leftOut = scanned - taken;
    }
    return SaveListImage(files, lists, listPath);
}

int MergeScannedSongs(FileSystem& files, SongLists& lists, const char* listPath) {
    // A scan that found nothing (the music folder unreachable, say) would wipe the history of
    // every song: keep the list as it is.
    if (!IsUsed(lists.scan[0])) {
        return 0;
    }
    MergeKnownRecords(lists.list, lists.scan);
    lists.list = lists.scan;
    return SaveListImage(files, lists, listPath);
}

void PickRandomSong(HeldFolder& folder, RandomPick& pick, const char* listPath) {
    pick.song.clear();
    if (!pick.loaded) {
        ZeroImage(pick.image);
        if (ReadSongList(folder.Files(), listPath, pick.image) == -1) {
            return;
        }
        pick.random.Seed(folder.DrawSeed());
        pick.loaded = true;
    }

    long used = 0;
    long notPlayable = 0;
    for (const SongRecord& record : pick.image) {
        used += IsUsed(record) ? 1 : 0;
        notPlayable += IsPlayable(record) ? 0 : 1;
    }
    long n = used - notPlayable;
    while (n >= 1) {
        const long r = static_cast<long>(pick.random.Below(static_cast<std::uint32_t>(n)));
        SongRecord* chosen = nullptr;
        long seen = 0;
        for (long i = 0; i < used; ++i) {
            if (IsPlayable(pick.image[i]) && seen++ == r) {
                chosen = &pick.image[i];
                break;
            }
        }
        if (chosen == nullptr) {
            // The counts above leave at least n candidates among the first `used` slots,
            // whatever the list holds; should that ever fail, end rather than draw on.
            return;
        }
        // A field without its NUL names no file we could open.
        const bool terminated = std::memchr(chosen->path, 0, kPathFieldBytes) != nullptr;
        if (terminated && folder.Files().Exists(chosen->path)) {
            pick.song = chosen->path;
            chosen->state = SongState::Excluded;
            return;
        }
        --n;
    }
}

int CompareText(const char* a, const char* b) {
    const auto* x = reinterpret_cast<const unsigned char*>(a);
    const auto* y = reinterpret_cast<const unsigned char*>(b);
    while (*x != 0 && *x == *y) {
        ++x;
        ++y;
    }
    if (*x == *y) {
        return 0;
    }
    return *x < *y ? -1 : 1;
}

}  // namespace tunvale
