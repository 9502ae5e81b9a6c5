// The artist and title a playlist shows, from the tags as the common taggers write them, and
// nothing (never a crash or a read past the end) from tags cut short or made up.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "media/song_tags.h"

namespace tunvale {
namespace {

// Spreads the low 28 bits over four bytes of seven bits each, highest first, so no byte has its
// top bit set: 257 becomes 00 00 02 01. Higher bits are dropped.
std::string SyncSafe(std::uint32_t n) {
    return {static_cast<char>((n >> 21) & 0x7f), static_cast<char>((n >> 14) & 0x7f),
            static_cast<char>((n >> 7) & 0x7f), static_cast<char>(n & 0x7f)};
}

// Keeps only the lowest `bytes` bytes of n, most significant first: 34 in three bytes is 00 00 22.
std::string BigEndian(std::uint32_t n, int bytes) {
    std::string out;
    for (int i = bytes - 1; i >= 0; --i) {
        out += static_cast<char>((n >> (8 * i)) & 0xff);
    }
    return out;
}

std::string LittleEndian(std::uint32_t n) {
    return {static_cast<char>(n & 0xff), static_cast<char>((n >> 8) & 0xff),
            static_cast<char>((n >> 16) & 0xff), static_cast<char>((n >> 24) & 0xff)};
}

// An ID3v2 tag of `version` (2, 3 or 4) holding the frames, each an id and its body.
std::string Id3(int version, const std::vector<std::pair<std::string, std::string>>& frames) {
    std::string body;
    for (const auto& [id, content] : frames) {
        const auto size = static_cast<std::uint32_t>(content.size());
        // Version 2 frames have a three-letter id and a three-byte size without flags. The later
        // two have a four-byte size and two flag bytes, but only version 4 makes the size
        // sync-safe.
        body += id + (version == 2   ? BigEndian(size, 3)
                      : version == 4 ? SyncSafe(size) + std::string(2, '\0')
                                     : BigEndian(size, 4) + std::string(2, '\0'));
        body += content;
    }
    body += std::string(16, '\0');  // padding
    // The size in the tag header counts the frames and the padding, not the ten header bytes
    // themselves.
    return "ID3" + std::string{static_cast<char>(version), 0, 0} +
           SyncSafe(static_cast<std::uint32_t>(body.size())) + body + "\xff\xfb audio";
}

// Two byte orders meet here: the lengths inside the comment block are little endian, the sizes in
// FLAC's own block headers big endian.
std::string Flac(const std::vector<std::string>& comments) {
    std::string block =
        LittleEndian(6) + "vendor" + LittleEndian(static_cast<std::uint32_t>(comments.size()));
    for (const std::string& comment : comments) {
        block += LittleEndian(static_cast<std::uint32_t>(comment.size())) + comment;
    }
    const std::string streamInfo(34, '\0');
    // Type 0 is the STREAMINFO block, always 34 bytes long; 0x84 is the last-block flag 0x80 plus
    // type 4, the Vorbis comment.
    return "fLaC" + std::string(1, '\0') + BigEndian(34, 3) + streamInfo + "\x84" +
           BigEndian(static_cast<std::uint32_t>(block.size()), 3) + block + "audio";
}

TEST(SongTags, ReadsArtistAndTitleAsTaggersWriteThem) {
    // "曲" and "歌手" in UTF-16 little endian with its byte order mark.
    const std::string utf16Title = std::string("\x01\xff\xfe\xf2\x66", 5) + std::string("\0\0", 2);
    // Unlike the title, this text has no closing zero pair, so both ways of ending a UTF-16 text
    // are read.
    const std::string utf16Artist = std::string("\x01\xff\xfe\x4c\x6b\x4b\x62", 7);
    struct Case {
        const char* name;
        std::string bytes;
        const char* artist;
        const char* title;
    };
    // The encoding byte stands in a literal of its own because a hex escape takes in every hex
    // digit after it: "\x03Band" would swallow "Ba". The FLAC case wants keys matched in any
    // letter case and the first of two artists.
    const Case cases[] = {
        {"2.3 UTF-16", Id3(3, {{"TPE1", utf16Artist}, {"TIT2", utf16Title}}), "歌手", "曲"},
        {"2.4 UTF-8",
         Id3(4, {{"TIT2", std::string("\x03") + "Sö"},
                 {"TPE1",
                  "\x03"
                  "Band"}}),
         "Band", "Sö"},
        {"2.2 Latin-1",
         Id3(2, {{"TT2", std::string("\0Caf\xe9", 5)}, {"TP1", std::string("\0X", 2)}}), "X",
         "Café"},
        {"2.3 other frames only",
         Id3(3, {{"TALB",
                  "\x03"
                  "Album"}}),
         "", ""},
        {"FLAC", Flac({"title=Loud", "ARTIST=Flac Band", "ARTIST=Second"}), "Flac Band", "Loud"},
        {"no tags", "\xff\xfb\x90\x00 plain frames", "", ""},
    };
    for (const Case& c : cases) {
        const SongTags tags = SongTagsFromBytes(c.bytes);
        EXPECT_EQ(tags.artist, c.artist) << c.name;
        EXPECT_EQ(tags.title, c.title) << c.name;
    }
}

TEST(SongTags, TagsCutShortOrMadeUpGiveWhatIsWholeAndReadNothingBeyond) {
    const std::string id3 = Id3(3, {{"TPE1",
                                     "\x03"
                                     "Band"},
                                    {"TIT2",
                                     "\x03"
                                     "Song"}});
    const std::string flac = Flac({"TITLE=Loud"});
    for (const std::string& whole : {id3, flac}) {
        for (std::size_t cut = 0; cut < whole.size(); ++cut) {
            // Under AddressSanitizer a read past the cut is found.
            const std::string shortened = whole.substr(0, cut);
            static_cast<void>(SongTagsFromBytes(shortened));
        }
    }
    // Sizes that claim more than there is.
    std::string lying = id3;
    // The tag now claims 0x0FFFFFFF bytes, yet its first frame is whole and must still be read.
    lying[6] = lying[7] = lying[8] = lying[9] = 0x7f;
    EXPECT_EQ(SongTagsFromBytes(lying).artist, "Band");
    std::string hugeFrame = Id3(3, {{"TIT2",
                                     "\x03"
                                     "Song"}});
    // Byte 14 is the top byte of the first frame's size, after ten header bytes and a four-letter
    // id: 5 becomes 0x7F000005.
    hugeFrame[14] = '\x7f';
    EXPECT_EQ(SongTagsFromBytes(hugeFrame).title, "");
}

}  // namespace
}  // namespace tunvale
