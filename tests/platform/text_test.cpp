#include "platform/text.h"

#include <gtest/gtest.h>

#include <string>

namespace tunvale {
namespace {

// CP932 characters whose second byte looks like a backslash or a letter.
#define SO "\x83\x5C"      // ソ
#define HYOU "\x95\x5C"    // 表
#define A_KANA "\x83\x41"  // ア
#define N_KANA "\x83\x93"  // ン
#define ZE "\x83\x5A"      // ゼ

constexpr CodePage kCp932 = CodePage::Cp932;
constexpr CodePage kUtf8 = CodePage::Utf8;

struct LengthCase {
    std::string bytes;
    std::size_t remaining;
    CodePage page;
    std::size_t expected;
};

TEST(NextCharLength, WholeCharactersWithinTheGivenBytes) {
    const LengthCase cases[] = {
        {"A", 1, kCp932, 1},
        {SO, 2, kCp932, 2},
        {HYOU "x", 3, kCp932, 2},
        {A_KANA, 2, kCp932, 2},
        {N_KANA, 2, kCp932, 2},
        {"\xFC\x40", 2, kCp932, 2},                // last lead byte of the upper range
        {SO, 1, kCp932, 1},                        // trail byte outside the given bytes
        {std::string("\x83\0", 2), 2, kCp932, 1},  // NUL is never a trail byte
        {"\xB1\x41", 2, kCp932, 1},                // half-width katakana is one byte
        {"\xA0\x40", 2, kCp932, 1},
        {"\xFD\x40", 2, kCp932, 1},
        {"\x7F\x40", 2, kCp932, 1},
        {"\x83/", 2, kCp932, 2},                      // a lead byte takes whatever follows it
        {SO, 2, kUtf8, 1},                            // the same bytes are not a UTF-8 character
        {"\xC3\xA9", 2, kUtf8, 2},                    // é
        {"\xE3\x81\x82", 3, kUtf8, 3},                // あ
        {"\xF0\x9F\x98\x80", 4, kUtf8, 4},            // emoji
        {"\xE3\x81\x82", 2, kUtf8, 1},                // cut by the given bytes
        {std::string("\xE3\x81\0", 3), 3, kUtf8, 1},  // cut by the NUL
        {"\xC3\x41", 2, kUtf8, 1},                    // not a continuation byte
        {"\x80\x80", 2, kUtf8, 1},                    // stray continuation byte
        {"\xC0\xAF", 2, kUtf8, 1},                    // overlong '/'
        {"\xE0\x80\xAF", 3, kUtf8, 1},                // overlong '/'
        {"\xED\xA0\x80", 3, kUtf8, 1},                // surrogate
        {"\xF4\x90\x80\x80", 4, kUtf8, 1},            // past U+10FFFF
        {"\xFF\x61", 2, kUtf8, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NextCharLength(c.bytes.data(), c.remaining, c.page), c.expected)
            << ::testing::PrintToString(c.bytes) << " remaining " << c.remaining;
    }
}

struct LowerCase {
    std::string input;
    std::size_t size;
    CodePage page;
    std::string expected;
};

TEST(LowerAsciiInPlace, ChangesOnlyWholeSingleByteLetters) {
    const LowerCase cases[] = {
        {"ABC.MP3", 8, kCp932, "abc.mp3"},
        {"X" A_KANA "Z" ZE "Q", 16, kCp932, "x" A_KANA "z" ZE "q"},
        {A_KANA, 3, kUtf8, "\x83\x61"},  // under UTF-8 the same bytes are two characters
        {"ABCD", 2, kCp932, "abCD"},     // never past the given size
        {A_KANA, 1, kCp932, A_KANA},
        {std::string("A\0B", 3), 3, kCp932, std::string("a\0B", 3)},  // stops at the NUL
        {"E\xC3\x89", 4, kUtf8, "e\xC3\x89"},                         // É stays as it is
    };
    for (const auto& c : cases) {
        std::string text = c.input;
        LowerAsciiInPlace(text.data(), c.size, c.page);
        EXPECT_EQ(text, c.expected) << ::testing::PrintToString(c.input);
    }
}

struct SeparatorCase {
    std::string text;
    std::size_t size;
    CodePage page;
    long expected;
};

TEST(LastSeparator, FindsTheLastWholeSeparator) {
    const SeparatorCase cases[] = {
        {"dir/" SO, 7, kCp932, 3},
        {SO "/x", 5, kCp932, 2},
        {"//a//" HYOU "//b", 12, kCp932, 8},
        {SO HYOU, 5, kCp932, -1},
        {"\x83//x", 5, kCp932, 2},  // the first '/' is the trail byte of 0x83
        {"\x83//x", 5, kUtf8, 2},
        {"\x83/x", 4, kCp932, -1},
        {"\x83/x", 4, kUtf8, 1},
        {"ab/c", 2, kCp932, -1},  // within the given size only
        {std::string("a\0/", 3), 3, kCp932, -1},
        {"/\xE3\x81\x82", 4, kUtf8, 0},
        {"", 1, kUtf8, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LastSeparator(c.text.data(), c.size, c.page), c.expected)
            << ::testing::PrintToString(c.text);
    }
}

struct DisplayCase {
    std::string path;
    std::size_t size;
    std::size_t outSize;
    CodePage page;
    std::string expected;
};

TEST(DisplayPath, DropsRepeatedSeparatorsAndCutsOnlyWholeCharacters) {
    const DisplayCase cases[] = {
        {"//home//a//Music//Rock//b.mp3", 64, 64, kCp932, "/home/a/Music/Rock/b.mp3"},
        {"///x////", 64, 64, kUtf8, "/x/"},
        {"a//" HYOU "//b", 64, 64, kCp932, "a/" HYOU "/b"},
        {SO "//" SO, 64, 64, kCp932, SO "/" SO},
        {"\x83//x", 64, 64, kCp932, "\x83//x"},  // the first '/' belongs to the character
        {"\x83//x", 64, 64, kUtf8, "\x83/x"},
        {"//\xE9\x9F\xB3//\xE6\xA5\xBD", 64, 64, kUtf8, "/\xE9\x9F\xB3/\xE6\xA5\xBD"},  // 音楽
        {"ab" SO "c", 64, 4, kCp932, "ab"},  // ソ does not fit whole
        {"ab" SO "c", 64, 5, kCp932, "ab" SO},
        {"a\xE9\x9F\xB3", 64, 4, kUtf8, "a"},
        {"a//b", 2, 64, kCp932, "a/"},  // within the given size only
        {"abc", 64, 1, kCp932, ""},
    };
    for (const auto& c : cases) {
        std::string out(c.outSize + 8, '#');
        const std::size_t written =
            DisplayPath(c.path.data(), c.size, out.data(), c.outSize, c.page);
        EXPECT_EQ(written, c.expected.size()) << ::testing::PrintToString(c.path);
        EXPECT_EQ(std::string(out.c_str()), c.expected) << ::testing::PrintToString(c.path);
        EXPECT_EQ(out.substr(c.outSize), std::string(8, '#')) << "wrote past the buffer";
    }
}

TEST(DisplayPath, EmptyOutputBufferIsLeftAlone) {
    char out = '#';
    EXPECT_EQ(DisplayPath("abc", 4, &out, 0, kCp932), 0u);
    EXPECT_EQ(out, '#');
}

struct DoubleCase {
    std::string from;
    std::size_t toSize;
    CodePage page;
    std::string expected;
};

TEST(DoubleSeparators, WritesEachWholeSeparatorTwice) {
    const DoubleCase cases[] = {
        {"/home/a/Music", 64, kUtf8, "//home//a//Music"},
        {SO "/" HYOU "/", 64, kCp932, SO "//" HYOU "//"},
        {"\x83/x", 64, kCp932, "\x83/x"},  // a trail byte is never doubled
        {"a/b", 3, kCp932, "a"},           // no half of a doubled separator
        {"a/b", 4, kCp932, "a//"},
        {"x" SO, 3, kCp932, "x"},
        {"", 4, kUtf8, ""},
    };
    for (const auto& c : cases) {
        std::string to(c.toSize + 8, '#');
        const std::size_t written = DoubleSeparators(c.from.c_str(), to.data(), c.toSize, c.page);
        EXPECT_EQ(written, c.expected.size()) << ::testing::PrintToString(c.from);
        EXPECT_EQ(std::string(to.c_str()), c.expected) << ::testing::PrintToString(c.from);
        EXPECT_EQ(to.substr(c.toSize), std::string(8, '#')) << "wrote past the buffer";
    }
}

TEST(FormatInto, CutsAtTheBufferAndAlwaysLeavesANul) {
    char small[6];
    EXPECT_EQ(FormatInto(small, "%04d|%s", 7, "abc"), 8);  // the length it wanted
    EXPECT_STREQ(small, "0007|");
    char room[16];
    EXPECT_EQ(FormatInto(room, "%d%%", 42), 3);
    EXPECT_STREQ(room, "42%");
}

TEST(CodePageOfLocale, TheTestsLocaleIsNotShiftJis) {
    // The tests run in a UTF-8 or plain C locale, never a Shift_JIS one.
    EXPECT_EQ(CodePageOfLocale(), kUtf8);
}

}  // namespace
}  // namespace tunvale
