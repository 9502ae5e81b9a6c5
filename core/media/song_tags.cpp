/*
 * Finds artist and title in raw tag bytes. One entry point takes bytes already in memory; the
 * other reads from a descriptor only the ranges it needs and hands them to the same two parsers.
 * The first bytes choose the way: "ID3" leads to a walk over frames, "fLaC" to a walk over
 * metadata blocks, anything else to empty tags. The byte helpers check no bounds, so their callers
 * must know that the bytes are there. A size that runs past the data ends a parser's walk, and
 * what it found up to then is kept.
 */
#include "media/song_tags.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "platform/file_system.h"

namespace tunvale {

namespace {

// Caps a single read at 1 MiB, whatever size a header claims. An ID3 tag beyond it is parsed as
// far as the bytes go; a FLAC comment block beyond it gives no tags, because FlacTags refuses a
// block that is not whole.
constexpr std::size_t kTagBytes = std::size_t{1} << 20;

std::uint32_t BigEndian(const std::string& bytes, std::size_t at, std::size_t count) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    }
    return value;
}

// Seven bits count in each byte, so the top bit is masked off: 00 00 02 01 is 2 * 128 + 1 = 257.
// The result stays below 2^28.
std::uint32_t SyncSafe(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        value = (value << 7) | (static_cast<unsigned char>(bytes[at + i]) & 0x7f);
    }
    return value;
}

std::uint32_t LittleEndian32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 4; i-- > 0;) {
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    }
    return value;
}

// The size of the code sets the number of bytes: 0xE9 becomes C3 A9. Surrogates are not filtered
// here; FromUtf16 replaces them before it calls.
void AppendUtf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xc0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3f));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xe0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (code & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (code & 0x3f));
    }
}

// UTF-16 with a byte order mark (encoding 1) or big endian without one (encoding 2), up to the
// first NUL; a broken surrogate pair becomes U+FFFD.
std::string FromUtf16(const std::string& text, bool bigEndian) {
    std::size_t i = 0;
    if (text.size() >= 2) {
        const auto b0 = static_cast<unsigned char>(text[0]);
        const auto b1 = static_cast<unsigned char>(text[1]);
        // A byte order mark overrides the order the caller gave, and is skipped so that it does
        // not land in the text.
        if ((b0 == 0xff && b1 == 0xfe) || (b0 == 0xfe && b1 == 0xff)) {
            bigEndian = b0 == 0xfe;
            i = 2;
        }
    }
    const auto unit = [&](std::size_t at) -> std::uint32_t {
        const auto a = static_cast<unsigned char>(text[at]);
        const auto b = static_cast<unsigned char>(text[at + 1]);
        return bigEndian ? (a << 8) | b : (b << 8) | a;
    };
    std::string out;
    for (; i + 1 < text.size(); i += 2) {
        std::uint32_t code = unit(i);
        if (code == 0) {
            break;
        }
        if (code >= 0xd800 && code < 0xdc00 && i + 3 < text.size() && unit(i + 2) >= 0xdc00 &&
            unit(i + 2) < 0xe000) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step passes over
            // the second half of the pair.
            code = 0x10000 + ((code - 0xd800) << 10) + (unit(i + 2) - 0xdc00);
            i += 2;
        } else if (code >= 0xd800 && code < 0xe000) {
            code = 0xfffd;
        }
        AppendUtf8(out, code);
    }
    return out;
}

// A text frame's value: its encoding byte, then the text (Latin-1, UTF-16 or UTF-8).
std::string TextFrame(const std::string& body) {
    if (body.empty()) {
        return "";
    }
    const std::string text = body.substr(1);
    switch (body[0]) {
        case 1:
            return FromUtf16(text, false);
        case 2:
            return FromUtf16(text, true);
        case 3:
            return text.substr(0, text.find('\0'));
        // Encoding 0 and unknown values are taken as Latin-1, where a byte's value is its code
        // point; the cast keeps 0xE9 from turning negative.
        default: {
            std::string out;
            for (const char c : text.substr(0, text.find('\0'))) {
                AppendUtf8(out, static_cast<unsigned char>(c));
            }
            return out;
        }
    }
}

// Needs the 10 header bytes to be present, as version and size are taken from them unchecked. When
// a frame comes twice, the later one wins.
SongTags Id3v2Tags(const std::string& bytes) {
    SongTags tags;
    const int version = static_cast<unsigned char>(bytes[3]);
    if (version < 2 || version > 4) {
        return tags;
    }
    // The size in the header leaves out the header's own 10 bytes. The smaller end holds when the
    // data stops before the tag does.
    const std::size_t end = std::min(bytes.size(), std::size_t{10} + SyncSafe(bytes, 6));
    const std::size_t idBytes = version == 2 ? 3 : 4;
    const std::size_t headerBytes = version == 2 ? 6 : 10;
    for (std::size_t at = 10; at + headerBytes <= end;) {
        const std::string id = bytes.substr(at, idBytes);
        if (id[0] == '\0') {
            break;  // padding
        }
        // The bytes 00 00 01 00 mean 256 in version 2.3 but 128 in 2.4, whose frame sizes are
        // sync-safe.
        const std::size_t size = version == 2   ? BigEndian(bytes, at + 3, 3)
                                 : version == 4 ? SyncSafe(bytes, at + 4)
                                                : BigEndian(bytes, at + 4, 4);
        if (size > end - at - headerBytes) {
            break;
        }
        const std::string body = bytes.substr(at + headerBytes, size);
        if (id == "TPE1" || id == "TP1") {
            tags.artist = TextFrame(body);
        } else if (id == "TIT2" || id == "TT2") {
            tags.title = TextFrame(body);
        }
        at += headerBytes + size;
    }
    return tags;
}

// The Vorbis comment block among a FLAC's metadata blocks: ARTIST= and TITLE= (any letter case).
SongTags FlacTags(const std::string& bytes) {
    SongTags tags;
    for (std::size_t at = 4; at + 4 <= bytes.size();) {
        const auto header = static_cast<unsigned char>(bytes[at]);
        const std::size_t size = BigEndian(bytes, at + 1, 3);
        const std::size_t body = at + 4;
        if (size > bytes.size() - body) {
            break;
        }
        if ((header & 0x7f) == 4 && size >= 8) {
            // Steps over the vendor string. When its length leads out of the block, the count is
            // taken as 0 and no comment is read.
            std::size_t p = body + 4 + LittleEndian32(bytes, body);
            std::uint32_t count = p + 4 <= body + size ? LittleEndian32(bytes, p) : 0;
            for (p += 4; count-- > 0 && p + 4 <= body + size;) {
                const std::uint32_t length = LittleEndian32(bytes, p);
                if (length > body + size - p - 4) {
                    break;
                }
                const std::string comment = bytes.substr(p + 4, length);
                const std::size_t equals = comment.find('=');
                std::string key = comment.substr(0, equals);
                for (char& c : key) {
                    c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
                }
                // The first non-empty value of a key stays, unlike in the ID3 walk. A comment
                // without '=' is passed over.
                if (equals != std::string::npos && key == "ARTIST" && tags.artist.empty()) {
                    tags.artist = comment.substr(equals + 1);
                } else if (equals != std::string::npos && key == "TITLE" && tags.title.empty()) {
                    tags.title = comment.substr(equals + 1);
                }
                p += 4 + length;
            }
        }
        if ((header & 0x80) != 0) {
            break;  // the last metadata block
        }
        at = body + size;
    }
    return tags;
}

}  // namespace

SongTags SongTagsFromBytes(const std::string& bytes) {
    if (bytes.size() >= 10 && bytes.compare(0, 3, "ID3") == 0) {
        return Id3v2Tags(bytes);
    }
    if (bytes.size() >= 4 && bytes.compare(0, 4, "fLaC") == 0) {
        return FlacTags(bytes);
    }
    return {};
}

SongTags ReadSongTags(int fd) {
    // Only the bytes the tags take are read: a playlist reads the tags of every song on a stick.
    const auto read = [fd](long long at, std::size_t size) {
        std::string bytes(std::min(size, kTagBytes), '\0');
        const long got = ReadFullyAt(fd, at, bytes.data(), bytes.size());
        bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        return bytes;
    };
    const std::string head = read(0, 10);
    if (head.size() == 10 && head.compare(0, 3, "ID3") == 0) {
        return Id3v2Tags(read(0, std::size_t{10} + SyncSafe(head, 6)));
    }
    if (head.size() < 4 || head.compare(0, 4, "fLaC") != 0) {
        return {};
    }
    // The metadata blocks are walked by their headers; only the Vorbis comment is read whole.
    for (long long at = 4;;) {
        // Each round moves at least 4 bytes on, and the end of the file gives a short header, so
        // the walk ends even when no block is marked last.
        const std::string header = read(at, 4);
        if (header.size() < 4) {
            return {};
        }
        const std::size_t size = BigEndian(header, 1, 3);
        // 0x84 is the last-block flag 0x80 plus type 4, so FlacTags stops after this block; the
        // three size bytes are passed on as read.
        if ((static_cast<unsigned char>(header[0]) & 0x7f) == 4) {
            // Handed over as a file that holds this block alone, marked the last one.
            return FlacTags("fLaC" + std::string(1, static_cast<char>(0x84)) + header.substr(1) +
                            read(at + 4, size));
        }
        if ((static_cast<unsigned char>(header[0]) & 0x80) != 0) {
            return {};
        }
        // A first block of 34 bytes moves `at` from 4 to 42, the next block's header.
        at += 4 + static_cast<long long>(size);
    }
}

}  // namespace tunvale
