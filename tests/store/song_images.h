// Small builders for song list tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "store/song_list.h"
#include "support/work_folder.h"

namespace tunvale::testing {

inline SongRecord Song(const std::string& path, SongState state = SongState::Waiting,
                       std::uint16_t number = 0, std::uint32_t size = 0) {
    SongRecord record{};
    record.state = state;
    record.number = number;
    std::memcpy(record.path, path.data(), std::min(path.size(), kPathFieldBytes - 1));
    record.size = size;
    return record;
}

// Every record the image holds (kSongListRecords, or more for a larger list).
inline std::string ImageBytes(const SongImage& image) {
    return std::string(reinterpret_cast<const char*>(image.data()), image.bytes());
}

// Writes `image` as a list file with plain file calls, independent of the code under test.
inline void PutListFile(WorkFolder& folder, const std::string& name, const SongImage& image) {
    folder.WriteFile(name, ImageBytes(image));
}

// Compares two file or image contents; on a difference names its first byte and record
// instead of printing a megabyte.
inline ::testing::AssertionResult SameBytes(const std::string& actual,
                                            const std::string& expected) {
    if (actual == expected) {
        return ::testing::AssertionSuccess();
    }
    std::size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) {
        ++at;
    }
    return ::testing::AssertionFailure()
           << "sizes " << actual.size() << " and " << expected.size()
           << ", first difference at byte " << at << " (record " << at / kSongRecordSize << ")";
}

inline bool SameRecord(const SongRecord& a, const SongRecord& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace tunvale::testing
