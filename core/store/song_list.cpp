#include "store/song_list.h"

#include <algorithm>
#include <cstring>

#include "platform/file_system.h"
#include "store/song_list_ops.h"

namespace tunvale {

SongImage ListImage{};
SongImage ScanImage{};
SongImage PickImage{};
std::atomic<std::uint32_t> SongCount{0};

// The random pick's state lives with the images it works on.
char PickedSong[kPathFieldBytes] = {};
int PickImageLoaded = 0;

long ReadSongList(const char* path, SongImage& image) {
    if (path == nullptr) {
        return -1;
    }
    return Files().ReadUpTo(path, image.data(), kSongListBytes);
}

int WriteSongList(const char* path, const SongImage& image, std::size_t length) {
    if (path == nullptr) {
        return -1;
    }
    // Never more than the image holds.
    const std::size_t bytes = std::min(length, kSongListBytes);
    return Files().SaveWholeFile(path, image.data(), bytes) ? 0 : -1;
}

void ZeroImage(SongImage& image) {
    std::memset(image.data(), 0, kSongListBytes);
}

std::uint32_t LeadingCount(const SongImage& image) {
    std::uint32_t count = 0;
    while (count < kSongListRecords && IsUsed(image[count])) {
        ++count;
    }
    return count;
}

void ResetStoreForTesting() {
    ZeroImage(ListImage);
    ZeroImage(ScanImage);
    ZeroImage(PickImage);
    SongCount.store(0);
    std::memset(PickedSong, 0, sizeof PickedSong);
    PickImageLoaded = 0;
}

}  // namespace tunvale
