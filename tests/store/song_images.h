// Small builders for song list tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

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

inline std::string ImageBytes(const SongImage& image) {
    return std::string(reinterpret_cast<const char*>(image.data()), kSongListBytes);
}

// Writes `image` as a list file with plain file calls, independent of the code under test.
inline void PutListFile(WorkFolder& folder, const std::string& name, const SongImage& image) {
    folder.WriteFile(name, ImageBytes(image));
}

inline bool SameRecord(const SongRecord& a, const SongRecord& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace tunvale::testing
