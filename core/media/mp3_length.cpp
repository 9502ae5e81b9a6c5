// Play length of an MP3 file.
//
// A frame header is 32 bits, bit 31 being the first bit of the first byte:
//   31..21 frame sync (all set)      20..19 version (11 MPEG-1, 10 MPEG-2, 0x MPEG-2.5)
//   18..17 layer (11 I, 10 II, 01 III) 16 no-CRC flag
//   15..12 bit-rate index            11..10 sampling-rate index     9 padding
//    7..6  channel mode (11 mono)
// The length comes from the Xing header of the first frame when there is one, from walking
// every frame header when the bit rate changes early on, and otherwise from the audio's size
// and the first frame's bit rate.
#include "media/mp3_length.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <vector>

#include "platform/file_system.h"

namespace tunvale {

// Layer III bit rates in kbit/s by bit-rate index (0 is free format, 15 is forbidden).
static constexpr std::array<int, 16> kLayer3Mpeg1BitRates = {0,   32,  40,  48,  56,  64,  80,  96,
                                                             112, 128, 160, 192, 224, 256, 320, 0};
// MPEG-2 and MPEG-2.5 share one table for Layers II and III.
static constexpr std::array<int, 16> kLayer23Mpeg2BitRates = {0,  8,  16, 24,  32,  40,  48,  56,
                                                              64, 80, 96, 112, 128, 144, 160, 0};
// Layers I and II are never measured; their rates only tell where such a frame ends, so that
// a real Layer I or II stream is recognised as one and not skipped as noise.
static constexpr std::array<int, 16> kLayer1Mpeg1BitRates = {0,   32,  64,  96,  128, 160, 192, 224,
                                                             256, 288, 320, 352, 384, 416, 448, 0};
static constexpr std::array<int, 16> kLayer2Mpeg1BitRates = {0,   32,  48,  56,  64,  80,  96,  112,
                                                             128, 160, 192, 224, 256, 320, 384, 0};
static constexpr std::array<int, 16> kLayer1Mpeg2BitRates = {0,   32,  48,  56,  64,  80,  96,  112,
                                                             128, 144, 160, 176, 192, 224, 256, 0};

// Sampling rates in Hz: MPEG-1 at 0..2, MPEG-2 at 3..5, MPEG-2.5 at 6..8.
static constexpr std::array<int, 9> kSamplingRates = {44100, 48000, 32000, 22050, 24000,
                                                      16000, 11025, 12000, 8000};

namespace {

constexpr int kMaxFrameSize = 1792;             // largest frame body we accept
constexpr std::size_t kFrameBufferSize = 1796;  // that body with its 4 header bytes
constexpr int kBitRateCheckFrames = 16;         // frames looked at to tell CBR from VBR
constexpr long long kId3v1Size = 128;           // "TAG" + title, artist, ... at the very end
constexpr long long kId3v2HeaderSize = 10;      // also the size of its optional footer
// Version, layer and sampling-rate bits: frames of one stream agree on these.
constexpr std::uint32_t kStreamBits = 0x001E0C00;

constexpr std::uint32_t Bits(std::uint32_t h, int high, int low) {
    return (h >> low) & ((1u << (high - low + 1)) - 1u);
}

std::uint32_t BigEndian32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

bool IsMpeg1(std::uint32_t h) {
    return Bits(h, 20, 19) == 3;
}
bool IsMpeg25(std::uint32_t h) {
    return Bits(h, 20, 20) == 0;
}

int SamplingRate(std::uint32_t h) {
    const std::uint32_t value = Bits(h, 11, 10);
    if (value == 3) {
        return 0;
    }
    return kSamplingRates[value + (IsMpeg25(h) ? 6 : IsMpeg1(h) ? 0 : 3)];
}

// Whole length of the frame that h starts, header included, for any layer; 0 if unknown.
long long FrameBytes(std::uint32_t h) {
    if (!IsFrameHeader(h)) {
        return 0;
    }
    const int layer = 4 - static_cast<int>(Bits(h, 18, 17));
    const std::uint32_t index = Bits(h, 15, 12);
    const long long rate = SamplingRate(h);
    const long long padding = Bits(h, 9, 9);
    if (layer == 3) {
        FrameInfo info;
        return DecodeFrameHeader(h, info) ? info.frameSize + 4 : 0;
    }
    if (layer == 1) {
        // 384 samples in slots of 4 bytes
        const long long kbps =
            IsMpeg1(h) ? kLayer1Mpeg1BitRates[index] : kLayer1Mpeg2BitRates[index];
        return (kbps * 12000 / rate + padding) * 4;
    }
    const long long kbps = IsMpeg1(h) ? kLayer2Mpeg1BitRates[index] : kLayer23Mpeg2BitRates[index];
    return kbps * 144000 / rate + padding;  // 1152 samples
}

// Low 32 bits of a length in milliseconds, as the result has always been given.
int LowMilliseconds(double ms) {
    if (!(ms >= 0.0) || ms >= 9.0e18) {
        return 0;
    }
    return static_cast<int>(static_cast<std::uint32_t>(static_cast<long long>(ms)));
}

// Reads at absolute positions, either through the caller's stdio stream a large block at a
// time (the frame walk and the search for the first frame look at a few bytes in many places
// close together, and a seek and a read for each would cost far more than the walk itself), or
// from bytes already in memory, which then are the one block and hold the whole file.
class Reader {
  public:
    explicit Reader(std::FILE* stream)
        : stream_(stream), buffer_(kBlockSize), block_(buffer_.data()) {}
    explicit Reader(std::span<const unsigned char> bytes)
        : block_(bytes.data()),
          blockStart_(0),
          blockLength_(static_cast<long long>(bytes.size())),
          blockAtEnd_(true) {}
    // block_ may point into buffer_.
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Bytes read at pos; fewer than n at the end of the file or on an error.
    std::size_t ReadAt(long long pos, unsigned char* buffer, std::size_t n) {
        if (!Holds(pos, n)) {
            if (stream_ == nullptr) {
                return 0;  // bytes in memory hold the whole file: nothing lies outside them
            }
            if (n > buffer_.size()) {
                return Seek(pos) ? std::fread(buffer, 1, n, stream_) : 0;
            }
            if (!Fill(pos)) {
                return 0;
            }
        }
        const auto got = std::min(n, static_cast<std::size_t>(blockLength_ - (pos - blockStart_)));
        std::memcpy(buffer, block_ + (pos - blockStart_), got);
        return got;
    }

    bool HeaderAt(long long pos, std::uint32_t& header) {
        std::array<unsigned char, 4> bytes{};
        if (ReadAt(pos, bytes.data(), bytes.size()) != bytes.size()) {
            return false;
        }
        header = BigEndian32(bytes.data());
        return true;
    }

    // The byte at pos, or -1 past the end of the file or on an error.
    int ByteAt(long long pos) {
        unsigned char byte = 0;
        return ReadAt(pos, &byte, 1) == 1 ? byte : -1;
    }

    long long Size() {
        if (stream_ == nullptr) {
            return blockLength_;
        }
        if (fseeko(stream_, 0, SEEK_END) != 0) {
            return -1;
        }
        return ftello(stream_);
    }

  private:
    static constexpr std::size_t kBlockSize = 256 * 1024;

    bool Seek(long long pos) {
        return pos >= 0 && fseeko(stream_, static_cast<off_t>(pos), SEEK_SET) == 0;
    }

    // True when the block holds the n bytes at pos, or all there are when the file ends
    // within them.
    bool Holds(long long pos, std::size_t n) const {
        if (blockStart_ < 0 || pos < blockStart_ || pos - blockStart_ > blockLength_) {
            return false;
        }
        return static_cast<unsigned long long>(pos - blockStart_) + n <=
                   static_cast<unsigned long long>(blockLength_) ||
               blockAtEnd_;
    }

    // Reads the block from pos on, shorter at the end of the file; false when pos cannot be
    // reached.
    bool Fill(long long pos) {
        blockStart_ = -1;
        blockLength_ = 0;
        blockAtEnd_ = false;
        if (!Seek(pos)) {
            return false;
        }
        const std::size_t got = std::fread(buffer_.data(), 1, buffer_.size(), stream_);
        blockLength_ = static_cast<long long>(got);
        blockAtEnd_ = got < buffer_.size();
        blockStart_ = pos;
        return true;
    }

    std::FILE* stream_ = nullptr;  // nothing when reading bytes in memory
    std::vector<unsigned char> buffer_;
    const unsigned char* block_;  // buffer_'s bytes, or the bytes in memory
    long long blockStart_ = -1;   // file position of block_[0]; -1 while nothing is held
    long long blockLength_ = 0;
    bool blockAtEnd_ = false;  // the read stopped short: the file (or what can be read) ends
};

// Where the audio starts once the ID3v2 tags in front of it are passed by their declared
// sizes: a tag is "ID3", two version bytes, a flags byte and a 28-bit size in four bytes of
// seven bits each. Their pictures and texts must never be searched for frame headers.
long long SkipId3v2Tags(Reader& reader) {
    long long pos = 0;
    std::array<unsigned char, kId3v2HeaderSize> tag{};
    while (reader.ReadAt(pos, tag.data(), tag.size()) == tag.size() &&
           std::memcmp(tag.data(), "ID3", 3) == 0 && tag[6] < 0x80 && tag[7] < 0x80 &&
           tag[8] < 0x80 && tag[9] < 0x80) {
        const long long size =
            (static_cast<long long>(tag[6]) << 21) | (tag[7] << 14) | (tag[8] << 7) | tag[9];
        const bool footer = (tag[5] & 0x10) != 0;  // flags bit 4: a 10-byte copy at the end
        pos += kId3v2HeaderSize + size + (footer ? kId3v2HeaderSize : 0);
    }
    return pos;
}

// A candidate header at pos is taken for a frame only when the next frame begins right
// after it with the same version, layer and sampling rate, or the audio ends there; random
// data (a picture, say) seldom passes both.
bool IsConfirmedFrame(Reader& reader, long long pos, std::uint32_t h, long long fileSize,
                      long long audioEnd) {
    const long long length = FrameBytes(h);
    if (length <= 0) {
        return false;
    }
    const long long next = pos + length;
    if (next == fileSize || next == audioEnd) {
        return true;
    }
    std::uint32_t following = 0;
    return reader.HeaderAt(next, following) && IsFrameHeader(following) &&
           (following & kStreamBits) == (h & kStreamBits);
}

}  // namespace

bool IsFrameHeader(std::uint32_t h) {
    if (Bits(h, 31, 21) != 0x7FF) {  // frame sync
        return false;
    }
    if (Bits(h, 18, 17) == 0) {  // reserved layer
        return false;
    }
    const std::uint32_t bitRate = Bits(h, 15, 12);
    if (bitRate == 0 || bitRate == 15) {  // free format, forbidden
        return false;
    }
    if (Bits(h, 11, 10) == 3) {  // reserved sampling rate
        return false;
    }
    // MPEG-1 Layer I headers, 0xFFFF and 0xFFFE, are far more common as filler than as audio.
    if (Bits(h, 19, 16) == 0xF) {
        return false;
    }
    return Bits(h, 31, 16) != 0xFFFE;
}

bool DecodeFrameHeader(std::uint32_t h, FrameInfo& info) {
    if (!IsFrameHeader(h)) {
        return false;
    }
    info.mpeg2 = IsMpeg1(h) ? 0 : 1;
    info.mpeg25 = IsMpeg25(h) ? 1 : 0;
    info.layer = 4 - static_cast<int>(Bits(h, 18, 17));
    info.bitrateIndex = static_cast<int>(Bits(h, 15, 12));
    info.samplingIndex = static_cast<int>(Bits(h, 11, 10)) + (info.mpeg25 != 0  ? 6
                                                              : info.mpeg2 != 0 ? 3
                                                                                : 0);
    info.padding = static_cast<int>(Bits(h, 9, 9));
    if (info.layer != 3) {
        return false;
    }
    const int kbps = info.mpeg2 != 0 ? kLayer23Mpeg2BitRates[info.bitrateIndex]
                                     : kLayer3Mpeg1BitRates[info.bitrateIndex];
    info.frameSize =
        kbps * 144000 / (kSamplingRates[info.samplingIndex] << info.mpeg2) + info.padding - 4;
    return info.frameSize <= kMaxFrameSize;
}

std::optional<std::uint32_t> ReadXingHeader(const unsigned char* frame, std::size_t size) {
    if (frame == nullptr || size < 4) {
        return std::nullopt;
    }
    // The Xing header follows the side information, whose length depends on the version
    // (bit 3 of the second byte) and on mono (channel mode, bits 7..6 of the fourth byte).
    const bool mpeg1 = (frame[1] & 0x08) != 0;
    const bool mono = (frame[3] >> 6) == 3;
    const std::size_t offset = mpeg1 ? (mono ? 21 : 36) : (mono ? 13 : 21);
    // "Xing", a flags word, then the frame count when flag 1 is set.
    if (size < offset + 8 || std::memcmp(frame + offset, "Xing", 4) != 0) {
        return std::nullopt;
    }
    const std::uint32_t flags = BigEndian32(frame + offset + 4);
    std::uint32_t count = 0;
    if ((flags & 1u) != 0) {
        if (size < offset + 12) {
            return std::nullopt;
        }
        count = BigEndian32(frame + offset + 8);
    }
    if (static_cast<std::int32_t>(count) < 1) {
        count = 1;  // at least the frame that carries the header
    }
    return count;
}

double SecondsPerFrame(const FrameInfo& info) {
    if (info.samplingIndex < 0 || info.samplingIndex >= static_cast<int>(kSamplingRates.size()) ||
        info.mpeg2 < 0 || info.mpeg2 > 1) {
        return 0.0;
    }
    // 1152 samples per MPEG-1 frame, 576 per MPEG-2 and MPEG-2.5 frame.
    return 1152.0 / static_cast<double>(kSamplingRates[info.samplingIndex] << info.mpeg2);
}

double BytesPerFrame(const FrameInfo& info) {
    if (info.samplingIndex < 0 || info.samplingIndex >= static_cast<int>(kSamplingRates.size()) ||
        info.mpeg2 < 0 || info.mpeg2 > 1 || info.bitrateIndex < 0 || info.bitrateIndex > 15) {
        return 0.0;
    }
    const int kbps = info.mpeg2 != 0 ? kLayer23Mpeg2BitRates[info.bitrateIndex]
                                     : kLayer3Mpeg1BitRates[info.bitrateIndex];
    return kbps * 144000.0 / static_cast<double>(kSamplingRates[info.samplingIndex] << info.mpeg2);
}

namespace {

// The first Layer III frame of the audio: where it starts, its header and what that says.
struct FirstFrame {
    long long pos = 0;
    std::uint32_t header = 0;
    FrameInfo info;
};

// Where the audio ends: before an ID3v1 tag at the very end, if there is one.
long long AudioEnd(Reader& reader, long long fileSize) {
    std::array<unsigned char, 3> tag{};
    if (fileSize >= kId3v1Size &&
        reader.ReadAt(fileSize - kId3v1Size, tag.data(), tag.size()) == tag.size() &&
        std::memcmp(tag.data(), "TAG", 3) == 0) {
        return fileSize - kId3v1Size;
    }
    return fileSize;
}

// Searches byte by byte after the ID3v2 tags for the first header that the next frame
// confirms; nothing when there is none, or when it starts a Layer I or II stream, which is
// never measured.
std::optional<FirstFrame> FindFirstFrame(Reader& reader, long long fileSize, long long audioEnd) {
    long long pos = SkipId3v2Tags(reader);
    std::uint32_t h = 0;
    if (!reader.HeaderAt(pos, h)) {
        return std::nullopt;
    }
    for (;;) {
        if (IsFrameHeader(h) && IsConfirmedFrame(reader, pos, h, fileSize, audioEnd)) {
            break;
        }
        const int next = reader.ByteAt(pos + 4);
        if (next < 0) {
            return std::nullopt;
        }
        h = (h << 8) | static_cast<std::uint32_t>(next);
        ++pos;
    }
    FirstFrame first;
    first.pos = pos;
    first.header = h;
    if (!DecodeFrameHeader(h, first.info)) {
        return std::nullopt;
    }
    return first;
}

// The length that a Xing header in the first frame gives, if it has one.
std::optional<int> XingLengthMs(Reader& reader, const FirstFrame& first) {
    std::array<unsigned char, kFrameBufferSize> frame{};
    const auto frameBytes = static_cast<std::size_t>(first.info.frameSize) + 4;
    reader.ReadAt(first.pos, frame.data(), frameBytes);
    const auto count = ReadXingHeader(frame.data(), frameBytes);
    if (!count) {
        return std::nullopt;
    }
    return LowMilliseconds(static_cast<double>(*count) * SecondsPerFrame(first.info) * 1000.0);
}

// Without a Xing header a VBR stream can only be measured frame by frame. The first frames
// tell it from CBR; a CBR stream is not walked and gives nothing here.
std::optional<int> WalkedLengthMs(Reader& reader, const FirstFrame& first, long long audioEnd) {
    long long frames = 0;
    bool varies = false;
    for (long long at = first.pos; at + 4 <= audioEnd;) {
        std::uint32_t header = 0;
        FrameInfo info;
        if (!reader.HeaderAt(at, header) ||
            (header & kStreamBits) != (first.header & kStreamBits) ||
            !DecodeFrameHeader(header, info)) {
            break;  // the audio ends, e.g. at a trailing tag
        }
        varies = varies || info.bitrateIndex != first.info.bitrateIndex;
        ++frames;
        if (frames == kBitRateCheckFrames && !varies) {
            break;
        }
        at += info.frameSize + 4;
    }
    if (!varies) {
        return std::nullopt;
    }
    return LowMilliseconds(static_cast<double>(frames) * SecondsPerFrame(first.info) * 1000.0);
}

// A CBR stream's length from the audio's size and the first frame's bit rate.
int EstimatedLengthMs(const FirstFrame& first, long long audioEnd) {
    const long long audioBytes = audioEnd > first.pos ? audioEnd - first.pos : 0;
    const double bpf = BytesPerFrame(first.info);
    if (!(bpf > 0.0)) {
        return 0;
    }
    const double estimate = static_cast<double>(audioBytes) / bpf;
    const auto estimatedFrames = static_cast<std::uint32_t>(static_cast<long long>(estimate));
    return LowMilliseconds(static_cast<double>(estimatedFrames) * SecondsPerFrame(first.info) *
                           1000.0);
}

// The play length of what the reader reads; 0 when it cannot be measured.
int LengthMs(Reader& reader) {
    const long long fileSize = reader.Size();
    if (fileSize < 4) {
        return 0;
    }
    const long long audioEnd = AudioEnd(reader, fileSize);
    const std::optional<FirstFrame> first = FindFirstFrame(reader, fileSize, audioEnd);
    if (!first) {
        return 0;
    }
    if (const std::optional<int> ms = XingLengthMs(reader, *first)) {
        return *ms;
    }
    if (const std::optional<int> ms = WalkedLengthMs(reader, *first, audioEnd)) {
        return *ms;
    }
    return EstimatedLengthMs(*first, audioEnd);
}

}  // namespace

int Mp3LengthMs(std::FILE* stream) {
    if (stream == nullptr) {
        return -1;
    }
    Reader reader(stream);
    return LengthMs(reader);
}

int Mp3BytesLengthMs(std::span<const unsigned char> bytes) {
    Reader reader(bytes);
    return LengthMs(reader);
}

std::optional<int> Mp3FileLengthMs(const char* path, int folder) {
    if (path == nullptr) {
        return std::nullopt;
    }
    // Only regular files: opening a FIFO or a device could block or never end.
    const int fd = OpenRegularFile(folder, path);
    if (fd < 0) {
        return std::nullopt;
    }
    std::FILE* stream = ::fdopen(fd, "rb");
    if (stream == nullptr) {
        ::close(fd);
        return std::nullopt;
    }
    const int ms = Mp3LengthMs(stream);
    std::fclose(stream);
    return ms;
}

std::uint32_t PlaySecondsForLength(int ms) {
    return ms == 0 ? 0 : static_cast<std::uint32_t>(ms) / 1000u + 3u;
}

std::uint32_t Mp3PlaySeconds(const char* path, int folder) {
    const std::optional<int> ms = Mp3FileLengthMs(path, folder);
    return ms ? PlaySecondsForLength(*ms) : 0;
}

}  // namespace tunvale
