// Play length of MP3 files built byte by byte: frame headers with zero bodies, tags and
// junk placed where real files have them.
#include "media/mp3_length.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "support/work_folder.h"

namespace tunvale {
namespace {

using testing::WorkFolder;

// Version bits 20..19.
constexpr std::uint32_t kMpeg1 = 3;
constexpr std::uint32_t kMpeg2 = 2;
constexpr std::uint32_t kMpeg25 = 0;
// The decoder takes this version as MPEG-2.5, yet its bit 19 is set as in MPEG-1. The two facts
// pull apart in the Xing test, where bit 19 alone sets the offset.
constexpr std::uint32_t kReservedVersion = 1;
// Layer bits 18..17.
constexpr std::uint32_t kLayer3 = 1;
// The two bits count down as the layer number goes up: 3 is Layer I, 2 is Layer II, 1 is Layer
// III, and 0 is reserved.
constexpr std::uint32_t kLayer2 = 2;
constexpr std::uint32_t kLayer1 = 3;
// Channel mode bits 7..6.
constexpr std::uint32_t kStereo = 0;
constexpr std::uint32_t kMono = 3;

// A header without CRC (bit 16 set).
std::uint32_t Header(std::uint32_t version, std::uint32_t bitRateIndex, std::uint32_t samplingBits,
                     std::uint32_t padding = 0, std::uint32_t mode = kStereo,
                     std::uint32_t layer = kLayer3) {
    // Shifts bind tighter than |, so no brackets are needed. The arguments are not masked, so a
    // value too wide for its field would spill into the next one. Header(kMpeg1, 9, 0) gives
    // 0xFFE00000 | 0x180000 | 0x20000 | 0x10000 | 0x9000 = 0xFFFB9000.
    return 0xFFE00000u | version << 19 | layer << 17 | 1u << 16 | bitRateIndex << 12 |
           samplingBits << 10 | padding << 9 | mode << 6;
}

// Big-endian, as MP3 headers and Xing fields are stored.
std::string Bytes(std::uint32_t value) {
    // The braces pick the initializer-list constructor, so the result has four characters even
    // when some of them are zero.
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
            static_cast<char>(value >> 8), static_cast<char>(value)};
}

// Frames of a Layer III header with zero bodies of the size the header gives.
std::string Frames(std::uint32_t header, int count = 1) {
    FrameInfo info;
    // ASSERT_TRUE needs a function returning void, so a header that does not decode is reported
    // here and the building goes on.
    EXPECT_TRUE(DecodeFrameHeader(header, info)) << std::hex << header;
    // frameSize leaves out the four header bytes: 413 for kCbr128, which makes a frame of 417
    // bytes.
    std::string frame = Bytes(header) + std::string(static_cast<std::size_t>(info.frameSize), '\0');
    std::string out;
    for (int i = 0; i < count; ++i) {
        out += frame;
    }
    return out;
}

// MPEG-1 Layer III at 44100 Hz: 128 kbit/s frames are 417 bytes, 418 with padding; a frame
// plays 1152 / 44100 s, so 1000 frames play 26122 ms.
const std::uint32_t kCbr128 = Header(kMpeg1, 9, 0);
// The real average is 417.959 bytes, so 1000 padded frames (418,000 bytes) divide to 1000.1 and
// still count as 1000. Unpadded ones (417,000 bytes) come to 997.7 and count as 997, so cases that
// expect kThousandFramesMs from the file size are built from padded frames.
const std::uint32_t kCbr128Padded = Header(kMpeg1, 9, 0, 1);
// This and kVbr320 share the version, layer and sampling rate of kCbr128 and differ in bit rate
// alone, so they can be mixed into one valid VBR stream.
const std::uint32_t kVbr32 = Header(kMpeg1, 1, 0);    // 104 bytes
const std::uint32_t kVbr320 = Header(kMpeg1, 14, 0);  // 1044 bytes
constexpr int kThousandFramesMs = 26122;

std::string Id3v1() {
    // 3 + 125 = 128 bytes, the fixed size of an ID3v1 tag, which is recognised by its place at the
    // very end of the file.
    return "TAG" + std::string(125, 'x');
}

// An ID3v2 tag around body; size in four 7-bit bytes; flags 0x10 adds a footer.
std::string Id3v2(const std::string& body, unsigned char flags = 0) {
    // The size covers the body alone, without the 10-byte header or the footer. Four 7-bit bytes
    // hold 28 bits, so the body must stay below 256 MiB.
    const std::size_t n = body.size();
    // The length 5 is needed because the literal contains a zero byte, where the constructor
    // without a length would stop.
    std::string tag = std::string("ID3\x04\x00", 5) + static_cast<char>(flags);
    // Highest bits first. A body of 200,816 bytes is 12 * 16384 + 32 * 128 + 112, stored as 00 0C
    // 20 70.
    tag += static_cast<char>((n >> 21) & 0x7F);
    tag += static_cast<char>((n >> 14) & 0x7F);
    tag += static_cast<char>((n >> 7) & 0x7F);
    tag += static_cast<char>(n & 0x7F);
    tag += body;
    if ((flags & 0x10) != 0) {
        // The footer repeats the version, flags and size from the header under a reversed magic.
        // It adds 10 bytes that the size field does not count, so the whole tag is the body plus
        // 20 bytes.
        tag += "3DI" + tag.substr(3, 7);
    }
    return tag;
}

// Tag or picture data that holds a short run of real-looking frames of another stream: a
// search that looks inside it measures 8 kHz audio and is far off.
std::string Decoy() {
    // 300 + 3 * 72 + 300 = 816 bytes. Three frames in a row matter: a single one would be turned
    // down for want of a following header, and the decoy would prove nothing.
    return std::string(300, 'p') + Frames(Header(kMpeg25, 1, 2), 3) + std::string(300, 'q');
}

// Frames of a layer that is never measured, of the length the caller works out.
std::string OtherLayerFrames(std::uint32_t header, std::size_t length, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        // length includes the four header bytes and must be at least 4, or the unsigned
        // subtraction wraps. These frames cannot come from Frames(), because DecodeFrameHeader
        // refuses their layer and gives no size.
        out += Bytes(header) + std::string(length - 4, '\0');
    }
    return out;
}

// Layer II, 128 kbit/s at 44100 Hz: 144 * 128000 / 44100 = 417 bytes.
std::string Layer2Frames(int count) {
    // Bit-rate index 8 means 128 kbit/s in this layer, while MPEG-1 Layer III uses index 9 for the
    // same rate.
    return OtherLayerFrames(Header(kMpeg1, 8, 0, 0, kStereo, kLayer2), 417, count);
}

// MPEG-2 Layer I, 128 kbit/s at 22050 Hz: 4 * (12 * 128000 / 22050) = 276 bytes.
std::string Layer1Frames(int count) {
    return OtherLayerFrames(Header(kMpeg2, 8, 0, 0, kStereo, kLayer1), 276, count);
}

// The first frame with a Xing header at offset: "Xing", flags, frame count.
std::string XingFrame(std::uint32_t header, std::size_t offset, std::uint32_t flags,
                      std::uint32_t count, const char* magic = "Xing") {
    std::string frame = Frames(header);
    // Overwrites 12 bytes in place, so the frame keeps its size and the next header stays where it
    // is expected. offset counts from the start of the frame header: 36 is 4 header bytes plus 32
    // bytes of side information in MPEG-1 stereo. magic must have at least four characters.
    frame.replace(offset, 12, std::string(magic, 4) + Bytes(flags) + Bytes(count));
    return frame;
}

class Mp3Length : public ::testing::Test {
  protected:
    // Every call writes the same song.mp3, so a test can still measure the last file by name
    // afterwards. The caller of Mp3LengthMs owns the stream and closes it.
    int LengthMs(const std::string& bytes) {
        const std::string path = work_.WriteFile("song.mp3", bytes);
        std::FILE* stream = std::fopen(path.c_str(), "rb");
        EXPECT_NE(stream, nullptr);
        if (stream == nullptr) {
            // A value no case expects, and different from the -1 that Mp3LengthMs gives for a null
            // stream, so a failed open cannot pass as a result.
            return -2;
        }
        const int ms = Mp3LengthMs(stream);
        std::fclose(stream);
        return ms;
    }

    WorkFolder work_;
};

TEST(FrameHeader, AcceptsSyncWithUsableFields) {
    struct Case {
        std::uint32_t header;
        bool accepted;
        const char* what;
    };
    // The words are written out, so the expectations do not depend on Header(), which sets the
    // sync bits and bit 16 itself. In 0xFFFB9C00 bits 11..10 are 3, the reserved sampling rate; in
    // 0xFFFB0000 bits 15..12 are 0.
    const Case cases[] = {
        {0xFFFB9064, true, "MPEG-1 Layer III 128 kbit/s 44100 Hz"},
        {0xFFF39000, true, "MPEG-2 Layer III"},
        {0xFFE39000, true, "MPEG-2.5 Layer III"},
        {0xFFEB9000, true, "reserved version, read as MPEG-2.5"},
        {0xFFFD9000, true, "MPEG-1 Layer II"},
        {0xFFF79000, true, "MPEG-2 Layer I"},
        {0xFFDB9000, false, "bit 21 of the sync clear"},
        {0x7FFB9000, false, "bit 31 of the sync clear"},
        {0xFFF99000, false, "reserved layer"},
        {0xFFFB0000, false, "free format bit rate"},
        {0xFFFBF000, false, "bit-rate index 15"},
        {0xFFFB9C00, false, "reserved sampling rate"},
        {0xFFFF9000, false, "MPEG-1 Layer I without CRC"},
        {0xFFEF9000, false, "reserved version Layer I without CRC"},
        {0xFFFE9000, false, "MPEG-1 Layer I with CRC"},
        {0x00000000, false, "zeros"},
        {0xFFFFFFFF, false, "ones"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsFrameHeader(c.header), c.accepted) << c.what;
    }
}

TEST(FrameHeader, DecodesLayerThreeOnly) {
    struct Case {
        std::uint32_t header;
        bool decoded;
        // samplingIndex runs on across versions: 0 to 2 for MPEG-1, 3 to 5 for MPEG-2, 6 to 8 for
        // MPEG-2.5. MPEG-2.5 sets both mpeg2 and mpeg25.
        int mpeg2, mpeg25, samplingIndex, frameSize;
        // frameSize is cut to whole bytes and includes padding; bytesPerFrame is the exact average
        // and ignores padding. For MPEG-2 at 64 kbit/s and 22050 Hz, 72 * 64000 / 22050 = 208.98,
        // so frameSize is 208 - 4 = 204.
        double secondsPerFrame, bytesPerFrame;
        const char* what;
    };
    const Case cases[] = {
        {kCbr128, true, 0, 0, 0, 413, 1152.0 / 44100, 417.959, "MPEG-1 128k 44100"},
        {kCbr128Padded, true, 0, 0, 0, 414, 1152.0 / 44100, 417.959, "padding"},
        {Header(kMpeg1, 14, 2, 1), true, 0, 0, 2, 1437, 1152.0 / 32000, 1440.0, "320k 32000"},
        {Header(kMpeg1, 1, 1), true, 0, 0, 1, 92, 1152.0 / 48000, 96.0, "32k 48000"},
        {Header(kMpeg2, 8, 0), true, 1, 0, 3, 204, 576.0 / 22050, 208.980, "MPEG-2 64k 22050"},
        {Header(kMpeg2, 14, 1), true, 1, 0, 4, 476, 576.0 / 24000, 480.0, "MPEG-2 160k 24000"},
        {Header(kMpeg25, 4, 0), true, 1, 1, 6, 204, 576.0 / 11025, 208.980, "MPEG-2.5 32k"},
        {Header(kMpeg25, 1, 2), true, 1, 1, 8, 68, 576.0 / 8000, 72.0, "MPEG-2.5 8k 8000"},
        {Header(kReservedVersion, 1, 2), true, 1, 1, 8, 68, 576.0 / 8000, 72.0, "reserved"},
        {Header(kMpeg1, 8, 0, 0, kStereo, kLayer2), false, 0, 0, 0, 0, 0, 0, "Layer II"},
        {Header(kMpeg2, 8, 0, 0, kStereo, kLayer1), false, 0, 0, 0, 0, 0, 0, "Layer I"},
        {0xFFFB0000, false, 0, 0, 0, 0, 0, 0, "free format"},
        {0x12345678, false, 0, 0, 0, 0, 0, 0, "no sync"},
    };
    for (const Case& c : cases) {
        FrameInfo info;
        ASSERT_EQ(DecodeFrameHeader(c.header, info), c.decoded) << c.what;
        // The fields are compared only after a successful decode; the zeros in the refused rows
        // are not looked at.
        if (!c.decoded) {
            continue;
        }
        EXPECT_EQ(info.layer, 3) << c.what;
        EXPECT_EQ(info.mpeg2, c.mpeg2) << c.what;
        EXPECT_EQ(info.mpeg25, c.mpeg25) << c.what;
        EXPECT_EQ(info.samplingIndex, c.samplingIndex) << c.what;
        EXPECT_EQ(info.frameSize, c.frameSize) << c.what;
        EXPECT_DOUBLE_EQ(SecondsPerFrame(info), c.secondsPerFrame) << c.what;
        // The table gives three decimals, hence the tolerance; the seconds above are written as
        // the exact quotient and compared as such.
        EXPECT_NEAR(BytesPerFrame(info), c.bytesPerFrame, 0.001) << c.what;
    }
}

TEST(XingHeader, ReadsTheFrameCountAtTheOffsetOfTheFrame) {
    const std::uint32_t mpeg1 = Header(kMpeg1, 9, 0);
    const std::uint32_t mpeg1Mono = Header(kMpeg1, 9, 0, 0, kMono);
    const std::uint32_t mpeg2 = Header(kMpeg2, 8, 0);
    const std::uint32_t mpeg2Mono = Header(kMpeg2, 8, 0, 0, kMono);
    struct Case {
        std::string frame;
        // Empty means no Xing header was found and the file must be measured in another way. 1
        // means the header is there but its count is unusable, so the file is taken as a single
        // frame.
        std::optional<std::uint32_t> count;
        const char* what;
    };
    // At offset 36 the magic fills bytes 36 to 39, the flags 40 to 43 and the count 44 to 47. Cut
    // to 44 bytes the frame has no count at all, and cut to 47 it lacks the last byte; both must
    // give no value rather than read past the end.
    const Case cases[] = {
        {XingFrame(mpeg1, 36, 1, 500), 500, "MPEG-1 stereo at 36"},
        {XingFrame(mpeg1Mono, 21, 1, 500), 500, "MPEG-1 mono at 21"},
        {XingFrame(mpeg2, 21, 1, 500), 500, "MPEG-2 stereo at 21"},
        {XingFrame(mpeg2Mono, 13, 1, 500), 500, "MPEG-2 mono at 13"},
        {XingFrame(Header(kMpeg25, 4, 0), 21, 1, 500), 500, "MPEG-2.5 stereo at 21"},
        {XingFrame(Header(kMpeg25, 4, 0, 0, kMono), 13, 1, 500), 500, "MPEG-2.5 mono at 13"},
        {XingFrame(Header(kReservedVersion, 4, 0), 36, 1, 500), 500, "bit 19 alone picks 36"},
        {XingFrame(mpeg1, 36, 0x0F, 500), 500, "all fields present"},
        {XingFrame(mpeg1, 36, 1, 0), 1, "count 0"},
        {XingFrame(mpeg1, 36, 1, 0x80000000u), 1, "count negative as signed"},
        {XingFrame(mpeg1, 36, 0x0E, 500), 1, "count flag clear"},
        {XingFrame(mpeg1, 21, 1, 500), std::nullopt, "mono offset in a stereo frame"},
        {XingFrame(mpeg1Mono, 36, 1, 500), std::nullopt, "stereo offset in a mono frame"},
        {XingFrame(mpeg1, 36, 1, 500, "Info"), std::nullopt, "Info is not read"},
        {XingFrame(mpeg1, 36, 1, 500, "xing"), std::nullopt, "case matters"},
        {XingFrame(mpeg1, 36, 1, 500).substr(0, 44), std::nullopt, "frame ends in the flags"},
        {XingFrame(mpeg1, 36, 1, 500).substr(0, 47), std::nullopt, "frame ends in the count"},
        {XingFrame(mpeg1, 36, 1, 500).substr(0, 3), std::nullopt, "no whole header"},
    };
    for (const Case& c : cases) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(c.frame.data());
        EXPECT_EQ(ReadXingHeader(bytes, c.frame.size()), c.count) << c.what;
    }
    // A null pointer is refused even when the size claims there are bytes.
    EXPECT_EQ(ReadXingHeader(nullptr, 100), std::nullopt);
}

TEST_F(Mp3Length, EstimatesConstantBitRateFromSizeLessTheId3v1Tag) {
    // 4,179,872 bytes of 128 kbit/s audio and a 128-byte tag: 10000 frames.
    std::string file;
    while (file.size() < 4'179'872) {
        file += Frames(kCbr128);
    }
    // The loop stops at 10,024 frames, 4,180,008 bytes, so this cuts the last frame short by 136
    // bytes. It must come before the tag is added, which has to be the last 128 bytes.
    file.resize(4'179'872);
    file += Id3v1();
    ASSERT_EQ(file.size(), 4'180'000u);
    // 4,179,872 / 417.959 = 10000.67. The part of a frame is dropped, and 10000 * 1152 / 44100 s
    // is 261.224 s.
    EXPECT_EQ(LengthMs(file), 261224);
    // Reads the file that LengthMs left behind: 261 whole seconds plus 3.
    EXPECT_EQ(Mp3PlaySeconds("song.mp3"), 264u);
}

TEST_F(Mp3Length, FindsTheFirstConfirmedFrame) {
    const std::string thousand = Frames(kCbr128Padded, 1000);
    const std::string layer3Sync = Bytes(kCbr128Padded);
    const std::string layer2Sync = Bytes(Header(kMpeg1, 8, 0, 0, kStereo, kLayer2));
    struct Case {
        std::string file;
        int ms;
        const char* what;
    };
    // In the sampling-rate case 4 + 414 = 418 bytes put the second header exactly where a padded
    // frame ends, so it is the differing rate, not a missing header, that turns the sync down. The
    // Xing case has 1000 frames but reports 5 * 26.12 = 130 ms, which shows that the stored count
    // wins over the size.
    const Case cases[] = {
        {thousand, kThousandFramesMs, "frames only"},
        {std::string(1000, 'J') + thousand, kThousandFramesMs, "junk ahead is not counted"},
        {std::string(50, 'J') + layer3Sync + std::string(1000, '\0') + thousand, kThousandFramesMs,
         "Layer III sync in junk not followed by a frame"},
        {std::string(50, 'J') + layer2Sync + std::string(1000, '\0') + thousand, kThousandFramesMs,
         "Layer II sync in junk not followed by a frame"},
        {std::string(50, 'J') + layer3Sync + std::string(414, '\0') + Bytes(Header(kMpeg1, 9, 1)) +
             std::string(1000, '\0') + thousand,
         kThousandFramesMs, "sync followed by a header of another sampling rate"},
        {std::string(50, '\xFF') + thousand, kThousandFramesMs, "run of 0xFF before the sync"},
        // 417,000 bytes are 997.7 frames; the 128 bytes that follow make 998.01 unless they
        // are an ID3v1 tag.
        {Frames(kCbr128, 1000) + Id3v1(), 26044, "ID3v1 tag is not counted"},
        {Frames(kCbr128, 1000) + std::string(128, 'x'), 26070, "other trailing data is"},
        {XingFrame(kCbr128Padded, 36, 1, 5, "Info") + Frames(kCbr128Padded, 999), kThousandFramesMs,
         "an Info header is measured by size"},
        {XingFrame(kCbr128Padded, 36, 1, 5) + Frames(kCbr128Padded, 999), 130,
         "a Xing header gives the count"},
        {Frames(Header(kMpeg2, 8, 0, 1), 1000), kThousandFramesMs, "MPEG-2 64k 22050"},
        {Frames(Header(kMpeg25, 4, 0, 1), 1000), 52244, "MPEG-2.5 32k 11025"},
        {Frames(Header(kMpeg25, 1, 2), 1000), 72000, "MPEG-2.5 8k 8000"},
        {Layer2Frames(1000), 0, "Layer II stream"},
        {std::string(1000, 'J') + Layer2Frames(1000), 0, "Layer II stream after junk"},
        {Layer2Frames(3) + thousand, 0, "the first stream found is Layer II"},
        {std::string(100, 'J') + Layer1Frames(3) + thousand, 0,
         "the first stream found is Layer I"},
        {std::string(5000, 'J'), 0, "no frame at all"},
        {Frames(kCbr128Padded) + std::string(500, 'J'), 0, "a frame nothing follows"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LengthMs(c.file), c.ms) << c.what;
    }
}

TEST_F(Mp3Length, PassesLeadingId3v2TagsByTheirSize) {
    const std::string thousand = Frames(kCbr128Padded, 1000);
    struct Case {
        std::string file;
        int ms;
        const char* what;
    };
    // A decoy tag is 826 bytes long. Cut to 400 it still holds the headers at 310 and 382, enough
    // to confirm an 8 kHz frame, so the expected 0 proves that a tag running past the end of the
    // file is not searched. The footer case fails in a similar way if the 10 footer bytes are not
    // passed: the second tag is then missed and its decoy found.
    const Case cases[] = {
        {Id3v2(Decoy()) + thousand, kThousandFramesMs, "one tag"},
        {Id3v2(Decoy()) + Id3v2(Decoy()) + thousand, kThousandFramesMs, "two tags"},
        {Id3v2("title", 0x10) + Id3v2(Decoy()) + thousand, kThousandFramesMs,
         "a footer, then a second tag"},
        {Id3v2(std::string(200'000, 'p') + Decoy()) + thousand, kThousandFramesMs,
         "a large tag, size in three 7-bit bytes"},
        {Id3v2(Decoy()) + std::string(100, 'J') + thousand, kThousandFramesMs,
         "junk after the tag"},
        {Id3v2(Decoy()) + thousand + Id3v1(), kThousandFramesMs, "with an ID3v1 tag"},
        // Not a tag: a size byte of 0x80 would skip 16 KB into the frames if it were taken.
        {std::string("ID3\x03\x00\x00\x00\x00\x80\x00", 10) + thousand, kThousandFramesMs,
         "size byte above 0x7F"},
        {Id3v2(Decoy()).substr(0, 400), 0, "file ends inside the tag"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LengthMs(c.file), c.ms) << c.what;
    }
}

TEST_F(Mp3Length, ReadsTheXingFrameCountOfEachLayout) {
    struct Case {
        std::uint32_t header;
        std::size_t offset;
        std::uint32_t flags, count;
        int ms;
        const char* what;
    };
    // The files hold 21 real frames, so a result for 1000 can only come from the stored count.
    // Flags 3 and 0x0E differ in bit 0, which says whether a count is present.
    const Case cases[] = {
        {Header(kMpeg1, 9, 0), 36, 1, 1000, kThousandFramesMs, "MPEG-1 stereo"},
        {Header(kMpeg1, 9, 0, 0, kMono), 21, 1, 1000, kThousandFramesMs, "MPEG-1 mono"},
        {Header(kMpeg2, 8, 0), 21, 1, 1000, kThousandFramesMs, "MPEG-2 stereo"},
        {Header(kMpeg2, 8, 0, 0, kMono), 13, 1, 1000, kThousandFramesMs, "MPEG-2 mono"},
        {Header(kMpeg25, 4, 0), 21, 1, 1000, 52244, "MPEG-2.5 stereo"},
        {Header(kMpeg25, 1, 2, 0, kMono), 13, 1, 1000, 72000, "MPEG-2.5 mono 8000"},
        {Header(kMpeg1, 9, 0), 36, 1, 0, 26, "count 0 is one frame"},
        {Header(kMpeg1, 9, 0), 36, 0x0E, 1000, 26, "count flag clear is one frame"},
        {Header(kMpeg1, 9, 0), 36, 3, 100'000, 2'612'244, "long file"},
    };
    for (const Case& c : cases) {
        const std::string file =
            XingFrame(c.header, c.offset, c.flags, c.count) + Frames(c.header, 20);
        EXPECT_EQ(LengthMs(file), c.ms) << c.what;
    }
}

TEST_F(Mp3Length, WalksTheFramesWhenTheBitRateChangesEarly) {
    struct Case {
        std::string file;
        int ms;
        const char* what;
    };
    // An estimate from the first frame would be far off: 1,043,060 bytes / 104.49 gives 9982
    // frames instead of 1000. The walk counts frames until the next header no longer fits, so
    // trailing tags add nothing, and 500 frames before the sampling rate changes give 13061 ms.
    const Case cases[] = {
        {Frames(kVbr32) + Frames(kVbr320, 999), kThousandFramesMs, "second frame differs"},
        {Frames(kCbr128, 15) + Frames(kVbr320, 985), kThousandFramesMs, "sixteenth differs"},
        {Frames(kVbr32) + Frames(kVbr320, 999) + Id3v1(), kThousandFramesMs, "ID3v1 tag"},
        {Frames(kVbr32) + Frames(kVbr320, 999) + "APETAGEX" + std::string(200, 'a'),
         kThousandFramesMs, "trailing tag of another kind"},
        {Id3v2(Decoy()) + Frames(kVbr32) + Frames(kVbr320, 999), kThousandFramesMs,
         "after an ID3v2 tag"},
        {Frames(kVbr32) + Frames(kVbr320, 499) + Frames(Header(kMpeg1, 14, 1), 500), 13061,
         "the walk ends where the sampling rate changes"},
        {Frames(kVbr32) + Frames(kVbr320, 9), 261, "ten frames"},
        // Only the first 16 frames are compared: (16 * 417 + 984 * 1044) / 417.959 = 2473.
        {Frames(kCbr128, 16) + Frames(kVbr320, 984), 64600, "seventeenth differs: estimate"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LengthMs(c.file), c.ms) << c.what;
    }
}

TEST_F(Mp3Length, ShortFiles) {
    const std::string oneFrame = Frames(Header(kMpeg25, 1, 2));  // 72 bytes, 72 ms
    struct Case {
        std::string file;
        int ms;
        const char* what;
    };
    // A lone frame has no following header to confirm it, but is accepted when it ends exactly at
    // the end of the file or at an ID3v1 tag. With the 56 filler bytes the file is exactly as long
    // as a tag, and must not be taken for one without the TAG magic.
    const Case cases[] = {
        {"", 0, "empty"},
        {Bytes(kCbr128).substr(0, 3), 0, "three bytes of a header"},
        {Bytes(kCbr128), 0, "a lone header"},
        {oneFrame, 72, "one frame, shorter than an ID3v1 tag"},
        {oneFrame + Id3v1(), 72, "one frame and an ID3v1 tag"},
        {"TAG" + oneFrame, 72, "TAG at the start of a short file"},
        {std::string(56, 'T') + oneFrame, 72, "exactly 128 bytes without a tag"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LengthMs(c.file), c.ms) << c.what;
    }
}

// Every prefix of a file (a download cut short, a fuzzer's input) measures between nothing
// and the whole file, and is read without faults.
TEST(Mp3LengthPrefixes, MeasureNoMoreThanTheWholeFile) {
    const std::uint32_t slow = Header(kMpeg25, 1, 2);  // 72 bytes
    const std::uint32_t fast = Header(kMpeg25, 4, 2);  // 288 bytes
    // The bit rate changes at the fourth frame, so the whole file is measured by walking. Both
    // rates play 576 / 8000 s = 72 ms a frame, which makes 3 + 10 + 7 frames 1440 ms whatever
    // their sizes.
    std::string file = Id3v2(Decoy(), 0x10) + "junk" + Frames(slow, 3) + Frames(fast, 10) +
                       Frames(slow, 7) + Id3v1();
    // fmemopen reads this buffer in place, so it must outlive each stream and must not be resized
    // while one is open.
    std::string copy = file;
    auto measure = [&copy](std::size_t size) {
        std::FILE* stream = fmemopen(copy.data(), size, "rb");
        EXPECT_NE(stream, nullptr);
        if (stream == nullptr) {
            return -2;
        }
        const int ms = Mp3LengthMs(stream);
        std::fclose(stream);
        return ms;
    };
    const int whole = measure(file.size());
    ASSERT_EQ(whole, 20 * 72);
    // Starts at 1 because fmemopen may refuse a size of 0. The assertions stop at the first bad
    // length and print it.
    for (std::size_t size = 1; size < file.size(); ++size) {
        const int ms = measure(size);
        ASSERT_GE(ms, 0) << size;
        ASSERT_LE(ms, whole) << size;
    }
}

TEST(Mp3LengthStream, NoStream) {
    // -1 sets a missing stream apart from 0, which means a stream with nothing to measure.
    EXPECT_EQ(Mp3LengthMs(nullptr), -1);
}

TEST(Mp3PlaySecondsFile, UnreadableOrUnmeasurableIsZero) {
    WorkFolder work;
    work.WriteFile("junk.mp3", std::string(4000, 'J'));
    work.WriteFile("short.mp3", Frames(kCbr128Padded, 2));
    // On Linux fopen can open a directory for reading and the reads then fail, so this case gets
    // further than the missing file does.
    ASSERT_EQ(::mkdir("folder.mp3", 0755), 0);
    EXPECT_EQ(Mp3PlaySeconds("missing.mp3"), 0u);
    EXPECT_EQ(Mp3PlaySeconds("junk.mp3"), 0u);
    EXPECT_EQ(Mp3PlaySeconds("folder.mp3"), 0u);
    EXPECT_EQ(Mp3PlaySeconds(nullptr), 0u);
    EXPECT_EQ(Mp3PlaySeconds("short.mp3"), 3u);  // 52 ms: 0 whole seconds plus 3
}

// A FIFO named like a song must not block the caller: nothing writes to it here.
TEST(Mp3PlaySecondsFile, FifoIsZeroAtOnce) {
    WorkFolder work;
    ASSERT_EQ(::mkfifo("pipe.mp3", 0644), 0);
    // Opening a FIFO for reading normally waits for a writer. The call runs in a child so that a
    // hang can be ended from outside without stopping the test program.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, which skips destructors and exit handlers: the work folder
    // and the test output still belong to the parent.
    if (child == 0) {
        ::_exit(Mp3PlaySeconds("pipe.mp3") == 0 ? 0 : 1);
    }
    int status = 0;
    pid_t done = 0;
    // Up to 500 polls 10 ms apart, about 5 seconds. With WNOHANG waitpid returns 0 while the child
    // still runs, and its pid once it has ended.
    for (int i = 0; i < 500 && done == 0; ++i) {
        done = ::waitpid(child, &status, WNOHANG);
        if (done == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // FAIL returns from the test, so the child has to be killed and reaped first, or it would stay
    // behind.
    if (done == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        FAIL() << "measuring a FIFO blocked";
    }
    // The exit status has a meaning only after a normal exit; a child ended by a signal fails
    // here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace tunvale
