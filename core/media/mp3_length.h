// Play length of an MP3 file (MPEG-1, MPEG-2 and MPEG-2.5 Layer III).
#pragma once

#include <fcntl.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>

namespace tunvale {

struct FrameInfo {
    int mpeg2 = 0;          // 0 MPEG-1, 1 MPEG-2 or MPEG-2.5
    int mpeg25 = 0;         // 1 for MPEG-2.5
    int layer = 0;          // 1, 2 or 3
    int bitrateIndex = 0;   // 1..14 in a usable header
    int samplingIndex = 0;  // 0..8 into the sampling-rate table
    int padding = 0;        // 0 or 1
    int frameSize = 0;      // frame length in bytes without its 4 header bytes
};

bool IsFrameHeader(std::uint32_t header);
bool DecodeFrameHeader(std::uint32_t header, FrameInfo& info);
// Frame count of a Xing header in the first frame (at least 1), or nothing.
std::optional<std::uint32_t> ReadXingHeader(const unsigned char* frame, std::size_t size);
double SecondsPerFrame(const FrameInfo& info);
double BytesPerFrame(const FrameInfo& info);

// Play length in milliseconds of an open stream; -1 for no stream, 0 when it cannot be
// measured.
int Mp3LengthMs(std::FILE* stream);

// The same measure of a file's bytes already in memory (0 when it cannot be measured).
int Mp3BytesLengthMs(std::span<const unsigned char> bytes);

// Play length in milliseconds of a regular file (Mp3LengthMs), or nothing when it cannot be
// opened or is not a regular file (a FIFO would block). A relative path is taken from the open
// folder `folder`.
std::optional<int> Mp3FileLengthMs(const char* path, int folder = AT_FDCWD);

// A length in milliseconds as whole seconds plus 3; 0 stays 0.
std::uint32_t PlaySecondsForLength(int ms);

// Play length in whole seconds plus 3, or 0 when the file cannot be opened or measured.
std::uint32_t Mp3PlaySeconds(const char* path, int folder = AT_FDCWD);

}  // namespace tunvale
