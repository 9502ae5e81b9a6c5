// The song list: the program's one data file and its in-memory images.
//
// File layout: exactly kSongListRecords records of kSongRecordSize bytes back to back
// (1,072,000 bytes), record 0 first, no header, trailer or checksum. A record:
//
//   offset  width     field
//   0       u16 LE    state            a SongState value
//   2       u16 LE    transfer number  0 = none, 1..9999 = the number it was last copied under
//   4       char[260] path             stored path form (every separator written twice),
//                                      NUL-terminated and zero-filled; empty = unused slot
//   264     u32 LE    size             the low 32 bits of the file size the scan saw
//
// The songs in use form a prefix: slot 0 up to the first slot with an empty path; every slot
// after it is all zero. A shorter file reads as a list whose missing tail is empty; of a
// longer one only the first 1,072,000 bytes are read.
#pragma once

#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace tunvale {

inline constexpr std::size_t kPathFieldBytes = 260;
inline constexpr std::size_t kSongRecordSize = 268;
inline constexpr std::size_t kSongListRecords = 4000;
inline constexpr std::size_t kSongListBytes = kSongRecordSize * kSongListRecords;

// Stored as an unsigned 16-bit value; a file may hold any value, so code compares against
// these members and treats anything else as "other".
enum class SongState : std::uint16_t {
    Waiting = 0,
    Transferred = 1,
    Missing = 2,
    PathTooLong = 3,
    Excluded = 4,
};

struct SongRecord {
    SongState state;
    std::uint16_t number;
    char path[kPathFieldBytes];
    std::uint32_t size;
};
static_assert(sizeof(SongRecord) == kSongRecordSize);
static_assert(std::endian::native == std::endian::little,
              "the record is read and written as it lies in memory");

using SongImage = std::array<SongRecord, kSongListRecords>;
static_assert(sizeof(SongImage) == kSongListBytes);

inline bool IsUsed(const SongRecord& record) {
    return record.path[0] != 0;
}

// The working images, process-wide and fixed in size:
//  ListImage  the list being worked on; always the image that is saved.
//  ScanImage  scan results, or the album table during an album run.
//  PickImage  the random pick's private copy; never saved.
extern SongImage ListImage;
extern SongImage ScanImage;
extern SongImage PickImage;

// The songs of the list as last counted. Written by a scan or a transfer on its worker while
// the window may show it, hence atomic.
extern std::atomic<std::uint32_t> SongCount;

// Reads up to kSongListBytes bytes of the file into `image` (which the caller has zeroed);
// returns the bytes read, or -1 when the file cannot be opened or read.
long ReadSongList(const char* path, SongImage& image);

// Writes the first `length` bytes of `image` as the whole file (callers pass kSongListBytes);
// 0 on success, -1 on failure. The file is replaced as a whole: a failed write leaves the
// previous file as it was.
int WriteSongList(const char* path, const SongImage& image, std::size_t length);

// Zeroes every byte of an image.
void ZeroImage(SongImage& image);

// The leading count: records from 0 up to the first empty path (at most 4000).
std::uint32_t LeadingCount(const SongImage& image);

// Puts the store's process-wide state back to its start-up value (tests).
void ResetStoreForTesting();

}  // namespace tunvale
