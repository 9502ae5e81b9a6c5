// The artist and title a song's own tags give, for a playlist: ID3v2 (2.2 to 2.4) at the start
// of an MP3, and the Vorbis comment of a FLAC. Other formats, and songs without tags, give none.
#pragma once

#include <string>

namespace tunvale {

struct SongTags {
    std::string artist;  // UTF-8; empty when the tags have none
    std::string title;
};

// Reads the tags from the regular file open as `fd` (its offset is not used); reads at most the
// first megabyte.
SongTags ReadSongTags(int fd);

// The same from the bytes at the start of a file.
SongTags SongTagsFromBytes(const std::string& bytes);

}  // namespace tunvale
