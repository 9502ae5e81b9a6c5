#include "store/song_list.h"

#include <algorithm>
#include <cstring>

#include "platform/file_system.h"

namespace tunvale {

void SongImage::Resize(std::size_t records) {
    records = std::clamp(records, kSongListRecords, kSongListLimit);
    records_.resize(records, SongRecord{});
}

long ReadSongList(FileSystem& files, const char* path, SongImage& image) {
    if (path == nullptr) {
        return -1;
    }
    // The size decides the image's size before anything is read, so the image is sized once.
    const long long size = files.FileSize(path);
    if (size < 0) {
        return -1;
    }
    image.Resize(static_cast<std::size_t>(size) / kSongRecordSize);
    // The fixed part first: a shorter file is read as it is, cut record and all, as it always
    // was.
    const long fixed = files.ReadUpTo(path, image.data(), kSongListBytes);
    if (image.size() == kSongListRecords || fixed < static_cast<long>(kSongListBytes)) {
        return fixed;
    }
    // Past the fixed part the songs go on only when its last record is in use, since the songs
    // in use form a prefix; else what follows is stray bytes, not read and never written back.
    if (!IsUsed(image[kSongListRecords - 1])) {
        image.Resize(kSongListRecords);
        return fixed;
    }
    // Every whole record of the longer list, up to the limit; a cut last record is left out.
    return files.ReadUpTo(path, image.data(), image.bytes());
}

std::size_t SavedRecords(const SongImage& image) {
    std::size_t last = image.size();
    while (last > kSongListRecords && !IsUsed(image[last - 1])) {
        --last;
    }
    return last;
}

int WriteSongList(FileSystem& files, const char* path, const SongImage& image) {
    if (path == nullptr) {
        return -1;
    }
    const std::size_t bytes = SavedRecords(image) * kSongRecordSize;
    return files.SaveWholeFile(path, image.data(), bytes) ? 0 : -1;
}

void ZeroImage(SongImage& image) {
    // Down to the fixed size first, so only those records are written again.
    image.Resize(kSongListRecords);
    std::memset(image.data(), 0, kSongListBytes);
}

std::uint32_t LeadingCount(const SongImage& image) {
    std::uint32_t count = 0;
    while (count < image.size() && IsUsed(image[count])) {
        ++count;
    }
    return count;
}

}  // namespace tunvale
