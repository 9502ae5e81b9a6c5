// A song in any format FFmpeg reads (AAC in MP4, FLAC, Vorbis, Opus, MP3 ...) encoded to a VBR
// MP3 in memory, for players that play nothing else.
//
// Tags travel as ID3v2.3 (what car stereos read): title, artist, album, track, year and genre,
// and the front cover as a baseline JPEG of at most 500×500.
//
// Encodes may run in parallel, one per thread: nothing is shared between calls. The first call
// turns FFmpeg's own logging off for the whole process (it would write to stderr).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tunvale {

// The most an encoded song may take in memory: about ten times a quarter-hour song at V0.
inline constexpr std::size_t kMaxMp3Bytes = 200u * 1024 * 1024;

struct Mp3EncodeOptions {
    int vbrQuality = 2;  // LAME's VBR quality: 0 (best, largest) to 9; outside values are clamped
    bool cover = true;   // front cover as a baseline JPEG of at most 500×500 (scaled down when
                         // larger); false: no picture
    std::size_t maxBytes = kMaxMp3Bytes;  // a larger MP3 is a failure (TooLarge)
};

enum class EncodeOutcome {
    Encoded,         // the whole song is in the bytes
    Unreadable,      // cannot be opened, is no media file, or holds no audio it can decode
    Undecodable,     // damaged: a read or decode error partway, or the audio ends well before
                     // the length its header gives (a cut-off file)
    EncoderMissing,  // this FFmpeg has no LAME encoder (libmp3lame) or no MP3 muxer, or the
                     // codec module (media/codec.h) is not installed
    TooLarge,        // the MP3 would pass Mp3EncodeOptions::maxBytes
    OutOfMemory,
    Failed,  // the resampler, encoder or muxer refused for any other reason
};

// Encodes the whole song at `sourcePath` into `mp3Bytes`. On any outcome but Encoded,
// `mp3Bytes` is empty: a part of a song is never handed out.
[[nodiscard]] EncodeOutcome EncodeToMp3(const char* sourcePath, const Mp3EncodeOptions& options,
                                        std::string& mp3Bytes);

// A generous estimate of the MP3's size for a song of `lengthMs` at `vbrQuality`, to tell
// whether it fits before encoding: the top of the quality's usual bit-rate range, plus room
// for the tags, the cover and the info frame. Dense music rarely goes above it.
constexpr std::uint64_t EstimateMp3Bytes(int lengthMs, int vbrQuality) {
    // The top of each quality's usual range in kbit/s (V0 220-260, V2 170-210, ... V9 45-85).
    constexpr std::array<std::uint64_t, 10> kTopKbps = {260, 250, 210, 195, 185,
                                                        150, 130, 120, 105, 85};
    // ID3 tag with a 500×500 cover, the info frame and the tail padding.
    constexpr std::uint64_t kAllowance = 256 * 1024;
    const auto ms = static_cast<std::uint64_t>(std::max(lengthMs, 0));
    const std::uint64_t kbps = kTopKbps[static_cast<std::size_t>(std::clamp(vbrQuality, 0, 9))];
    return ms * kbps / 8 + kAllowance;
}

}  // namespace tunvale
