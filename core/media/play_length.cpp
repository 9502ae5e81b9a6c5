// Play length of a song in any of the list's formats.
//
// MP3 keeps its own measurement (mp3_length.cpp). Ogg streams (Vorbis, Opus) carry no length
// in their headers: a page's granule position counts the samples up to its last packet, so the
// last page of the file gives the length, read from the end without touching the audio. FLAC
// (STREAMINFO's total samples) and M4A (the movie header's duration) are read by libavformat in
// the codec module, opened on the file's header alone: no probing of the audio, no decoding.
#include "media/play_length.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "media/codec.h"
#include "media/mp3_length.h"
#include "platform/file_system.h"

namespace tunvale {

namespace {

// Ogg's page checksum: CRC-32 with the polynomial 0x04C11DB7, most significant bit first,
// starting from 0 and not inverted.
constexpr std::array<std::uint32_t, 256> MakeOggCrcTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t r = i << 24;
        for (int bit = 0; bit < 8; ++bit) {
            r = (r & 0x80000000u) != 0 ? (r << 1) ^ 0x04C11DB7u : r << 1;
        }
        table[i] = r;
    }
    return table;
}
constexpr std::array<std::uint32_t, 256> kOggCrcTable = MakeOggCrcTable();

constexpr std::size_t kOggPageHeaderSize = 27;  // "OggS" ... up to the segment count
// A page is at most its header, 255 lacing values and 255 segments of 255 bytes: the last
// 128 KiB of a file hold its last whole page.
constexpr std::size_t kOggTailSize = 128 * 1024;
constexpr long long kOpusRate = 48000;  // Opus granule positions always count at 48 kHz
constexpr int kHeadSize = 512;          // the bytes that tell the format, and Ogg's first page

class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

std::uint32_t LittleEndian32(const unsigned char* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}

std::uint64_t LittleEndian64(const unsigned char* p) {
    return LittleEndian32(p) | (std::uint64_t{LittleEndian32(p + 4)} << 32);
}

bool EndsWithMp3(const char* path) {
    const std::string_view name(path);
    if (name.size() < 4) {
        return false;
    }
    const std::string_view ext = name.substr(name.size() - 4);
    return ext[0] == '.' && (ext[1] | 0x20) == 'm' && (ext[2] | 0x20) == 'p' && ext[3] == '3';
}

// A length counted in samples at `rate`, in milliseconds: never 0 when there is a sample, and
// 0 when it does not fit.
int SamplesToMs(long long samples, long long rate) {
    if (samples <= 0 || rate <= 0) {
        return 0;
    }
    // Rounded to the nearest millisecond; split so that samples * 1000 cannot overflow, and a
    // length of more seconds than an int holds milliseconds (a header's rate of 1, say) is
    // refused before it is multiplied.
    if (samples / rate > INT_MAX / 1000) {
        return 0;
    }
    const long long ms = samples / rate * 1000 + ((samples % rate) * 1000 + rate / 2) / rate;
    if (ms > INT_MAX) {
        return 0;
    }
    return std::max(1, static_cast<int>(ms));
}

// ---- Ogg ------------------------------------------------------------------------------------

// What the first page of an Ogg stream says: its serial number and how its granule positions
// count.
struct OggStream {
    std::uint32_t serial = 0;
    long long rate = 0;     // samples a second the granule position counts
    long long preSkip = 0;  // samples at the start that are never played (Opus)
};

// The stream that the file's first page begins, when it is Vorbis or Opus.
std::optional<OggStream> ReadOggStream(const unsigned char* head, std::size_t size) {
    if (size < kOggPageHeaderSize || std::memcmp(head, "OggS", 4) != 0) {
        return std::nullopt;
    }
    const std::size_t data = kOggPageHeaderSize + head[26];
    if (head[26] == 0 || data > size) {
        return std::nullopt;
    }
    const std::size_t packet = std::min<std::size_t>(head[kOggPageHeaderSize], size - data);
    const unsigned char* p = head + data;
    OggStream stream;
    stream.serial = LittleEndian32(head + 14);
    // Vorbis: 1, "vorbis", version (4 bytes), channels (1), sampling rate (4), ...
    if (packet >= 16 && std::memcmp(p, "\x01vorbis", 7) == 0) {
        stream.rate = LittleEndian32(p + 12);
        return stream;
    }
    // Opus: "OpusHead", version (1), channels (1), pre-skip (2), input rate (4), ...
    if (packet >= 16 && std::memcmp(p, "OpusHead", 8) == 0) {
        stream.rate = kOpusRate;
        stream.preSkip = p[10] | (p[11] << 8);
        return stream;
    }
    return std::nullopt;
}

// The page starting at `at` in `tail` when it is whole there, of `serial` and its checksum
// holds: its length; 0 otherwise.
std::size_t OggPageLength(const std::vector<unsigned char>& tail, std::size_t at,
                          std::uint32_t serial) {
    const std::size_t left = tail.size() - at;
    const unsigned char* page = tail.data() + at;
    if (left < kOggPageHeaderSize || std::memcmp(page, "OggS", 4) != 0 || page[4] != 0 ||
        LittleEndian32(page + 14) != serial) {
        return 0;
    }
    const std::size_t segments = page[26];
    if (left < kOggPageHeaderSize + segments) {
        return 0;
    }
    std::size_t length = kOggPageHeaderSize + segments;
    for (std::size_t i = 0; i < segments; ++i) {
        length += page[kOggPageHeaderSize + i];
    }
    if (length > left) {
        return 0;
    }
    std::uint32_t crc = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char byte = i >= 22 && i < 26 ? 0 : page[i];  // the checksum itself
        crc = (crc << 8) ^ kOggCrcTable[((crc >> 24) ^ byte) & 0xFF];
    }
    return crc == LittleEndian32(page + 22) ? length : 0;
}

// The play length from the granule position of the stream's last whole page.
int OggLengthMs(int fd, long long fileSize, const OggStream& stream) {
    const long long start = std::max(0LL, fileSize - static_cast<long long>(kOggTailSize));
    std::vector<unsigned char> tail(static_cast<std::size_t>(fileSize - start));
    const long got = ReadFullyAt(fd, start, tail.data(), tail.size());
    if (got < 0) {
        return 0;
    }
    tail.resize(static_cast<std::size_t>(got));
    std::optional<std::uint64_t> granule;
    for (std::size_t at = 0; at + kOggPageHeaderSize <= tail.size();) {
        const std::size_t length = OggPageLength(tail, at, stream.serial);
        if (length == 0) {
            ++at;
            continue;
        }
        // All ones: no packet ends on this page.
        const std::uint64_t position = LittleEndian64(tail.data() + at + 6);
        if (position != ~std::uint64_t{0}) {
            granule = position;
        }
        at += length;
    }
    if (!granule || *granule > static_cast<std::uint64_t>(LLONG_MAX)) {
        return 0;
    }
    return SamplesToMs(static_cast<long long>(*granule) - stream.preSkip, stream.rate);
}

}  // namespace

std::optional<int> PlayLengthMs(const char* path, int folder) {
    if (path == nullptr) {
        return std::nullopt;
    }
    if (EndsWithMp3(path)) {
        return Mp3FileLengthMs(path, folder);
    }
    // Only regular files: opening a FIFO or a device could block or never end.
    const Descriptor fd(OpenRegularFile(folder, path));
    if (fd.get() < 0) {
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        return std::nullopt;
    }
    std::array<unsigned char, kHeadSize> head{};
    const long got = ReadFullyAt(fd.get(), 0, head.data(), head.size());
    if (got < 0) {
        return 0;
    }
    const auto headSize = static_cast<std::size_t>(got);
    if (const std::optional<OggStream> ogg = ReadOggStream(head.data(), headSize)) {
        return OggLengthMs(fd.get(), st.st_size, *ogg);
    }
    // The formats whose first bytes say what they are skip libavformat's guessing.
    ContainerHint hint = ContainerHint::Guess;
    if (headSize >= 4 && std::memcmp(head.data(), "fLaC", 4) == 0) {
        hint = ContainerHint::Flac;
    } else if (headSize >= 8 && std::memcmp(head.data() + 4, "ftyp", 4) == 0) {
        hint = ContainerHint::Mp4;
    }
    const CodecModule* codec = Codec();
    if (codec == nullptr) {
        return 0;  // measurable by the codec module alone, which this installation lacks
    }
    if (const std::optional<int> ms = codec->lengthMs(fd.get(), st.st_size, path, hint)) {
        return ms;
    }
    // MP3 under another name: measured as one, on the file already opened.
    const int copy = ::dup(fd.get());
    std::FILE* stream = copy >= 0 ? ::fdopen(copy, "rb") : nullptr;
    if (stream == nullptr) {
        if (copy >= 0) {
            ::close(copy);
        }
        return 0;
    }
    const int ms = Mp3LengthMs(stream);
    std::fclose(stream);
    return ms;
}

std::uint32_t PlaySeconds(const char* path, int folder) {
    const std::optional<int> ms = PlayLengthMs(path, folder);
    return ms ? PlaySecondsForLength(*ms) : 0;
}

}  // namespace tunvale
