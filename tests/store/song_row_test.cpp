/*
 * Checks the text of a song's row, the sort order of a view and the line that sums up the waiting
 * songs. Rows are compared with fixed texts and, on random records, with printf. The sort order is
 * then compared with the order of the row texts, so formatting and comparing have to change
 * together. The random tests use fixed seeds, so that a failure can be repeated.
 */
#include "store/song_row.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/text.h"
#include "song_images.h"
#include "store/song_list_ops.h"

namespace tunvale {
namespace {

using testing::Song;

// The returned length leaves out the terminating zero, which is checked for each row built here.
// The entry is the number to print, one more than the record's index when the row comes from a
// list.
std::string Row(const SongRecord& record, unsigned entry) {
    char out[kSongRowBytes];
    const std::size_t length = FormatSongRow(record, entry, out, CodePage::Utf8);
    EXPECT_EQ(length, std::strlen(out));
    return out;
}

class SongRowTest : public ::testing::Test {
  protected:
    // The list a view shows.
    std::unique_ptr<SongImage> list_ = std::make_unique<SongImage>();
};

TEST_F(SongRowTest, FormatsTheFiveColumns) {
    struct Case {
        SongRecord record;
        unsigned entry;
        const char* expected;
    };
    // The transfer number and the entry are padded with zeros to four digits and may grow past
    // that, as 65535 and 123456 do. The size prints as signed 32 bits, right-aligned in ten
    // places: 0xffffffff gives -1, and 0x80000000 gives -2147483648, whose eleven characters widen
    // the column. A run of slashes in the path becomes a single one.
    const Case cases[] = {
        {Song("//home//a//Music//b.mp3", SongState::Transferred, 1, 1234), 1,
         "  1 |  0001  |       1234 |  0001  | /home/a/Music/b.mp3 "},
        {Song("//m//x.mp3", SongState::Waiting, 0, 0), 4000,
         "  0 |  0000  |          0 |  4000  | /m/x.mp3 "},
        {Song("//m//big.mp3", SongState::Excluded, 9999, 0xffffffffu), 12,
         "  4 |  9999  |         -1 |  0012  | /m/big.mp3 "},
        {Song("//m//odd", static_cast<SongState>(65535), 65535, 0x80000000u), 123456,
         "  65535 |  65535  | -2147483648 |  123456  | /m/odd "},
        {Song("////a//////b"), 2, "  0 |  0000  |          0 |  0002  | /a/b "},
        {Song(""), 3, "  0 |  0000  |          0 |  0003  |  "},
        {Song("//音楽//曲.mp3", SongState::Waiting, 0, 2147483647u), 9,
         "  0 |  0000  | 2147483647 |  0009  | /音楽/曲.mp3 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(Row(c.record, c.entry), c.expected);
    }
}

TEST_F(SongRowTest, NumbersMatchThePrintfFormat) {
    std::mt19937 random(3);
    for (int i = 0; i < 2000; ++i) {
        SongRecord record = Song("//p");
        record.state = static_cast<SongState>(random() & 0xffff);
        // Odd turns stay within four digits and even ones take the full 16 bits, so both padded
        // and wider numbers come up. The entry below does the same, with up to eight digits on
        // every third turn.
        record.number = static_cast<std::uint16_t>(random() % (i % 2 ? 10000 : 65536));
        record.size = static_cast<std::uint32_t>(random());
        const unsigned entry = static_cast<unsigned>(random() % (i % 3 ? 4001 : 100000000));
        char expected[kSongRowBytes];
        // The state goes through an unsigned 16-bit type first, so that 65535 prints as 65535 and
        // not as -1.
        std::snprintf(expected, sizeof expected, "  %d |  %04d  | %10d |  %04d  | %s ",
                      static_cast<int>(static_cast<std::uint16_t>(record.state)),
                      static_cast<int>(record.number), static_cast<std::int32_t>(record.size),
                      static_cast<int>(entry), "/p");
        ASSERT_EQ(Row(record, entry), expected);
    }
}

// The columns before the path take 37 characters here and one space follows it, so the row is 297
// characters plus the terminator, with nothing of the path cut.
TEST_F(SongRowTest, ALongPathStaysInsideTheRow) {
    const std::string path(259, 'z');
    const std::string row = Row(Song(path), 1);
    EXPECT_EQ(row, "  0 |  0000  |          0 |  0001  | " + path + " ");
}

TEST_F(SongRowTest, SortedViewPutsTheHeaderFirstThenOrdersRowText) {
    (*list_)[0] = Song("//m//c.mp3", SongState::Transferred, 2, 10);
    (*list_)[1] = Song("//m//a.mp3", SongState::Waiting, 0, 30);
    (*list_)[2] = Song("//m//b.mp3", SongState::Transferred, 1, 20);
    (*list_)[3] = Song("//m//d.mp3", SongState::Excluded, 0, 5);
    (*list_)[4] = Song("//m//e.mp3", SongState::Waiting, 0, 30);

    // A value is not a record index: 0 is the header, and from 2 on value v means record v - 2,
    // shown as entry v - 1.
    EXPECT_EQ(CompareSongRows(*list_, 0, 5, CodePage::Utf8), -1);
    EXPECT_EQ(CompareSongRows(*list_, 1, 0, CodePage::Utf8), -1);
    EXPECT_EQ(CompareSongRows(*list_, 5, 1, CodePage::Utf8), 1);
    EXPECT_EQ(CompareSongRows(*list_, 4, 4, CodePage::Utf8), 0);

    // Values 3 and 6 are the two waiting songs of size 30. They agree up to the entry number,
    // where 0002 comes before 0005. Value 5 goes last because its state prints as 4.
    std::vector<unsigned> values = {6, 2, 5, 3, 0, 4};
    std::sort(values.begin(), values.end(), [this](unsigned a, unsigned b) {
        return CompareSongRows(*list_, a, b, CodePage::Utf8) < 0;
    });
    // State first, then the transfer number, then size, then the entry number.
    const std::vector<unsigned> expected = {0, 3, 6, 4, 2, 5};
    EXPECT_EQ(values, expected);
    // Values past the list compare as empty rows instead of reading outside it.
    EXPECT_EQ(CompareSongRows(*list_, 4001, 4001, CodePage::Utf8), 0);
}

// The numbers are 0, 5000 or 10000 because text and numeric order part there: as text, 10000 sorts
// before 5000. The values below allow 2 x 3 x 3 x 3 = 54 different records, so among 200 some
// agree in everything but the entry number.
TEST_F(SongRowTest, RowOrderIsTheOrderOfTheRowTexts) {
    std::mt19937 random(5);
    // Few distinct values, so that rows often agree in their leading columns.
    for (std::size_t i = 0; i < 200; ++i) {
        (*list_)[i] = Song(std::string("//m//") + static_cast<char>('a' + random() % 3),
                           static_cast<SongState>(random() % 2),
                           static_cast<std::uint16_t>(random() % 3 * 5000),
                           static_cast<std::uint32_t>(random() % 3 * 1000000000u));
    }
    for (int i = 0; i < 5000; ++i) {
        const unsigned a = 2 + static_cast<unsigned>(random() % 200);
        // Every tenth turn compares a row with itself, where the result has to be 0.
        const unsigned b = i % 10 == 0 ? a : 2 + static_cast<unsigned>(random() % 200);
        const int expected =
            CompareText(Row((*list_)[a - 2], a - 1).c_str(), Row((*list_)[b - 2], b - 1).c_str());
        ASSERT_EQ(CompareSongRows(*list_, a, b, CodePage::Utf8), expected) << a << " vs " << b;
    }
}

TEST(WaitingSummaryTest, ShareAndSummaryLine) {
    struct Case {
        unsigned songs;
        unsigned waiting;
        unsigned percent;
        const char* summary;
    };
    // The waiting share is rounded down, 1 of 3 giving 33, and the line shows what is left of 100,
    // here 67. With nothing waiting the line is the same whether there are songs or not, and a
    // count of 0 songs must not become a divisor.
    const Case cases[] = {
        {3, 1, 33, "残 1 / 3件中 (消化率67%)"},  // the used share rounds up
        {10, 1, 10, "残 1 / 10件中 (消化率90%)"},
        {20, 1, 5, "残 1 / 20件中 (消化率95%)"},
        {4, 4, 100, "残 4 / 4件中 (消化率0%)"},
        {5, 0, 0, "Empty!"},
        {0, 0, 0, "Empty!"},
    };
    for (const Case& c : cases) {
        // One static image serves all cases, so the songs of the case before have to be cleared.
        static SongImage image;
        ZeroImage(image);
        for (unsigned i = 0; i < c.songs; ++i) {
            image[i] = Song("/m/" + std::to_string(i) + ".mp3",
                            i < c.waiting ? SongState::Waiting : SongState::Transferred);
        }
        const WaitingShare share = CountWaiting(image, c.songs);
        EXPECT_EQ(share.waiting, c.waiting) << c.summary;
        EXPECT_EQ(share.percent, c.percent) << c.summary;
        char line[kSummaryBytes];
        FormatWaitingSummary(Speech::Japanese(), share, line);
        EXPECT_STREQ(line, c.summary);
    }
}

}  // namespace
}  // namespace tunvale
