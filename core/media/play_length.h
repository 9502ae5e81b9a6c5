// Play length of a song in any format the song list holds: MP3, M4A (AAC), FLAC, Ogg Vorbis
// and Opus.
#pragma once

#include <fcntl.h>

#include <cstdint>
#include <optional>

namespace tunvale {

// Play length in milliseconds of a regular file, or nothing when it cannot be opened or is not
// a regular file (a FIFO would block). 0 when it opens but its length cannot be measured.
// A relative path is taken from the open folder `folder` (the session's working folder).
// MP3 is measured by Mp3FileLengthMs; the other formats from their headers and, for Ogg, the
// granule position of the last page, without decoding any audio.
std::optional<int> PlayLengthMs(const char* path, int folder = AT_FDCWD);

// Play length in whole seconds plus 3 (PlaySecondsForLength), or 0 when the file cannot be
// opened or measured.
std::uint32_t PlaySeconds(const char* path, int folder = AT_FDCWD);

}  // namespace tunvale
