// The song list: the program's one data file and its in-memory images.
//
// File layout: records of kSongRecordSize bytes back to back, record 0 first, no header,
// trailer or checksum. A list of at most kSongListRecords songs is exactly kSongListRecords
// records (1,072,000 bytes), as it has always been; a larger one (up to kSongListLimit songs)
// is exactly one record per song. A record:
//
//   offset  width     field
//   0       u16 LE    state            a SongState value
//   2       u16 LE    transfer number  0 = none, 1..9999 = the number it was last copied under
//   4       char[260] path             stored path form (every separator written twice),
//                                      NUL-terminated and zero-filled; empty = unused slot
//   264     u32 LE    size             the low 32 bits of the file size the scan saw
//
// The songs in use form a prefix: slot 0 up to the first slot with an empty path; every slot
// after it is all zero. A file shorter than 1,072,000 bytes reads as a list whose missing tail
// is empty. Of a longer one whose record 3999 is empty (its songs stop inside the fixed size)
// only the first 1,072,000 bytes are read, as the fixed format reads them; else every whole
// record is read, up to kSongListLimit records, and a cut last record is left out.
#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/random.h"

namespace tunvale {

inline constexpr std::size_t kPathFieldBytes = 260;
inline constexpr std::size_t kSongRecordSize = 268;
inline constexpr std::size_t kSongListRecords = 4000;
inline constexpr std::size_t kSongListBytes = kSongRecordSize * kSongListRecords;
// The most songs a list holds; a scan stops there and an add fills up to it.
inline constexpr std::size_t kSongListLimit = 50000;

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

// The records of one list in memory: kSongListRecords of them while the list fits, more (up
// to kSongListLimit) for a larger list. Sized once per load; a scan grows it by doubling.
class SongImage {
  public:
    SongImage() : records_(kSongListRecords) {}

    std::size_t size() const { return records_.size(); }
    std::size_t bytes() const { return records_.size() * kSongRecordSize; }
    SongRecord* data() { return records_.data(); }
    const SongRecord* data() const { return records_.data(); }
    SongRecord& operator[](std::size_t i) { return records_[i]; }
    const SongRecord& operator[](std::size_t i) const { return records_[i]; }
    auto begin() { return records_.begin(); }
    auto end() { return records_.end(); }
    auto begin() const { return records_.begin(); }
    auto end() const { return records_.end(); }

    // Makes the image hold `records` records, kept between kSongListRecords and
    // kSongListLimit; records it gains are all zero, records past the new size are dropped.
    void Resize(std::size_t records);

  private:
    std::vector<SongRecord> records_;
};

inline bool IsUsed(const SongRecord& record) {
    return record.path[0] != 0;
}

// A session's song lists in memory.
//  list   the list being worked on; always the image that is saved.
//  scan   scan results, or the album table during an album run.
struct SongLists {
    SongImage list;
    SongImage scan;
    // The songs of the list as last counted. Written by a scan or a transfer on its worker
    // while the window may show it, hence atomic.
    std::atomic<std::uint32_t> count{0};
};

// The random pick's state: its private copy of the list (never saved), its own generator,
// seeded once when it loads the copy, and the song it chose last.
struct RandomPick {
    SongImage image;
    bool loaded = false;
    Random15 random;
    // The song the last pick chose, as stored; empty when it chose none.
    std::string song;
};

// Sizes `image` for the file (kSongListRecords records, or every whole record of a longer
// file whose record 3999 is in use, up to kSongListLimit) and reads the file into it; the
// caller has zeroed it, so a short file leaves the rest empty. Returns the bytes read, or -1
// when the file cannot be opened or read.
long ReadSongList(FileSystem& files, const char* path, SongImage& image);

// The records a save writes: kSongListRecords while the image holds no song past them, else
// every record up to its last song, so that nothing in use is ever cut off.
std::size_t SavedRecords(const SongImage& image);

// Writes SavedRecords(image) records as the whole file; 0 on success, -1 on failure. The file
// is replaced as a whole: a failed write leaves the previous file as it was.
int WriteSongList(FileSystem& files, const char* path, const SongImage& image);

// Makes an image kSongListRecords records, every byte zero.
void ZeroImage(SongImage& image);

// The leading count: records from 0 up to the first empty path (at most the image's size).
std::uint32_t LeadingCount(const SongImage& image);

}  // namespace tunvale
