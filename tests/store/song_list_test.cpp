/*
 * Saves and loads song lists as real files and checks the exact bytes, the returned values and the
 * size the image ends up with. Loading is first fed hand-made byte strings. Saving is compared
 * with the image's own bytes and then loaded back into a second, zeroed image, so a mistake shared
 * by both directions still shows in the bytes. ReadSongList returns a count of bytes or -1,
 * WriteSongList returns 0 or -1, while an image is sized in records.
 */
#include "store/song_list.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "song_images.h"
#include "support/work_folder.h"

namespace tunvale {
namespace {

using testing::ImageBytes;
using testing::Song;
using testing::WorkFolder;

class SongListFileTest : public ::testing::Test {
  protected:
    // Relative names such as list.dat are looked up in the current folder, which this member sets,
    // so it has to live as long as the test.
    WorkFolder folder_;
    // A new image already has its 4000 records, all with empty paths: tests index record 3999 or
    // expect a leading count of 0 without clearing it first.
    std::unique_ptr<SongImage> image_ = std::make_unique<SongImage>();
};

TEST_F(SongListFileTest, ReadsWhatTheFileHoldsAndLeavesTheRestEmpty) {
    const SongRecord first = Song("//m//a.mp3", SongState::Transferred, 7, 1234);
    // The file holds records exactly as they lie in memory, with no header before them, so a
    // record's own bytes serve as file contents.
    const std::string oneRecord(reinterpret_cast<const char*>(&first), sizeof first);
    struct Case {
        const char* name;
        std::string contents;
        // Bytes put into the image, which can be fewer than the file holds.
        long expected;
    };
    // Inside the fixed size a cut record is kept byte by byte: one record plus 100 bytes gives the
    // record size plus 100. Past it only whole records count: one record, a fixed list of y bytes
    // and 30 more make 4001 whole records, and the last 30 bytes are dropped. Records of y or z
    // bytes count as songs because their path does not start with a zero byte.
    const Case cases[] = {
        {"empty", "", 0},
        {"one record", oneRecord, static_cast<long>(kSongRecordSize)},
        {"cut inside the second record", oneRecord + std::string(100, 'x'),
         static_cast<long>(kSongRecordSize + 100)},
        {"a cut record after a whole list",
         std::string(kSongListBytes, 'y') + oneRecord.substr(0, 9),
         static_cast<long>(kSongListBytes)},
        // Past the fixed size every whole record is read, a cut last one is not, while the
        // songs go on past record 3999; when they stop inside, what follows is stray bytes.
        {"longer than a list", oneRecord + std::string(kSongListBytes + 30, 'y'),
         static_cast<long>(kSongListBytes + kSongRecordSize)},
        {"stray bytes after a list that stops inside the fixed size",
         oneRecord + std::string(kSongListBytes - kSongRecordSize, '\0') + std::string(500, 'j'),
         static_cast<long>(kSongListBytes)},
        {"stray records after a list that stops inside the fixed size",
         oneRecord + std::string(kSongListBytes - kSongRecordSize, '\0') +
             std::string(3 * kSongRecordSize, 'j'),
         static_cast<long>(kSongListBytes)},
        {"longer than the limit", std::string((kSongListLimit + 2) * kSongRecordSize, 'z'),
         static_cast<long>(kSongListLimit * kSongRecordSize)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        folder_.WriteFile("list.dat", c.contents);
        // The cases share one image, so the bytes of an earlier, longer file have to go before the
        // zero check below can mean anything.
        ZeroImage(*image_);
        ASSERT_EQ(ReadSongList(RealFiles(), "list.dat", *image_), c.expected);
        const std::string bytes = ImageBytes(*image_);
        const std::size_t read = static_cast<std::size_t>(c.expected);
        EXPECT_TRUE(testing::SameBytes(bytes.substr(0, read), c.contents.substr(0, read)));
        // Searching from the end of what was read finds a stray byte anywhere in the rest of the
        // image.
        EXPECT_EQ(bytes.find_first_not_of('\0', read), std::string::npos);
        // A short file leaves the image at 4000 records: one record plus 100 bytes divides to 1,
        // and the maximum is 4000. With 4001 whole records it grows to 4001.
        EXPECT_EQ(image_->size(), std::max(kSongListRecords, read / kSongRecordSize));
    }
}

// The file is the fixed size while the songs fit in it, else exactly one record per song; a
// song after a gap is never cut off, empty records after the last song are.
TEST_F(SongListFileTest, WritesTheFixedSizeOrOneRecordPerSong) {
    struct Case {
        const char* name;
        std::size_t imageRecords;
        std::size_t songs;               // records 0 .. songs - 1 in use
        std::vector<std::size_t> after;  // and these after a gap
        std::size_t fileRecords;
    };
    // The last used record decides the length. With songs in 0 to 4499 and one more in 5000, the
    // file has 5001 records; the 500 empty ones between are written too, so that the last song
    // keeps its index.
    const Case cases[] = {
        {"no song", kSongListRecords, 0, {}, kSongListRecords},
        {"a full fixed list", kSongListRecords, 4000, {}, kSongListRecords},
        {"4001 songs", 4001, 4001, {}, 4001},
        {"6000 songs", 6000, 6000, {}, 6000},
        {"a large image whose songs fit the fixed size", 6000, 4000, {}, kSongListRecords},
        {"empty records after the last song", 6000, 4500, {}, 4500},
        {"a song after a gap", 6000, 4500, {5000}, 5001},
        {"the limit", kSongListLimit, kSongListLimit, {}, kSongListLimit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZeroImage(*image_);
        image_->Resize(c.imageRecords);
        ASSERT_EQ(image_->size(), c.imageRecords);
        std::vector<std::size_t> used(c.after);
        for (std::size_t i = 0; i < c.songs; ++i) {
            used.push_back(i);
        }
        for (std::size_t i : used) {
            (*image_)[i] = Song("//m//" + std::to_string(i) + ".mp3", SongState::Waiting, 0, 1);
        }
        // SavedRecords foretells the file's length, and the write below has to agree with it.
        EXPECT_EQ(SavedRecords(*image_), c.fileRecords);
        ASSERT_EQ(WriteSongList(RealFiles(), "list.dat", *image_), 0);
        const std::string written = WorkFolder::ReadFile("list.dat");
        ASSERT_EQ(written.size(), c.fileRecords * kSongRecordSize);
        // The file is a plain prefix of the image: a larger image loses only its tail of empty
        // records.
        EXPECT_TRUE(testing::SameBytes(written, ImageBytes(*image_).substr(0, written.size())));

        auto back = std::make_unique<SongImage>();
        ZeroImage(*back);
        ASSERT_EQ(ReadSongList(RealFiles(), "list.dat", *back), static_cast<long>(written.size()));
        // The size comes from the file, not from the image that was saved: 6000 records holding
        // 4500 songs come back as 4500.
        EXPECT_EQ(back->size(), c.fileRecords);
    }
}

// An empty file reads as 0, so -1 is what tells a caller that nothing could be read. The folder is
// a case of its own because Linux lets a folder be opened for reading and fails only at the read
// itself.
TEST_F(SongListFileTest, ReadFailsOnAMissingFileOrAFolder) {
    ASSERT_TRUE(std::filesystem::create_directory("folder.dat"));
    for (const char* name : {"missing.dat", "folder.dat"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ReadSongList(RealFiles(), name, *image_), -1);
    }
}

// Records 0 and 3999 are the two ends of the fixed list, with only empty ones between. The older
// file is 5000 bytes longer, so a write that did not cut it would leave q bytes at the end.
TEST_F(SongListFileTest, WritesTheWholeImageAndReadsItBack) {
    (*image_)[0] = Song("//m//a.mp3", SongState::Transferred, 1, 10);
    (*image_)[3999] = Song("//m//z.mp3", SongState::Excluded, 9999, 0xffffffffu);
    // Over a longer file too: the result is exactly one list.
    folder_.WriteFile("list.dat", std::string(kSongListBytes + 5000, 'q'));
    ASSERT_EQ(WriteSongList(RealFiles(), "list.dat", *image_), 0);
    const std::string written = WorkFolder::ReadFile("list.dat");
    EXPECT_EQ(written.size(), kSongListBytes);
    EXPECT_TRUE(testing::SameBytes(written, ImageBytes(*image_)));

    auto back = std::make_unique<SongImage>();
    ZeroImage(*back);
    EXPECT_EQ(ReadSongList(RealFiles(), "list.dat", *back), static_cast<long>(kSongListBytes));
    EXPECT_TRUE(testing::SameBytes(ImageBytes(*back), ImageBytes(*image_)));
}

// A list of the fixed format with bytes appended by someone else: the stray record would carry
// any number; it is not read, and the next save writes exactly the fixed size again.
TEST_F(SongListFileTest, StrayBytesPastAListThatEndsInsideTheFixedSizeAreDropped) {
    // Songs in records 0 to 250 leave 251 to 3999 empty, so the tail cannot be the list going on.
    for (std::size_t i = 0; i < 251; ++i) {
        (*image_)[i] = Song("//m//" + std::to_string(i) + ".mp3", SongState::Transferred,
                            static_cast<std::uint16_t>(i + 1), 1);
    }
    const std::string list = ImageBytes(*image_);
    const SongRecord stray = Song("//junk", SongState::Transferred, 0xffff, 1);
    const std::string strayBytes(reinterpret_cast<const char*>(&stray), sizeof stray);
    // Plain noise, exactly one well-formed record, and such a record with two bytes over: a stray
    // record that looks like a song has to be refused just as noise is.
    const std::string tails[] = {std::string(500, '\x7f'), strayBytes, strayBytes + "xy"};
    for (const std::string& tail : tails) {
        SCOPED_TRACE(tail.size());
        folder_.WriteFile("list.dat", list + tail);
        auto back = std::make_unique<SongImage>();
        ZeroImage(*back);
        ASSERT_EQ(ReadSongList(RealFiles(), "list.dat", *back), static_cast<long>(kSongListBytes));
        EXPECT_EQ(back->size(), kSongListRecords);
        EXPECT_TRUE(testing::SameBytes(ImageBytes(*back), list));
        ASSERT_EQ(WriteSongList(RealFiles(), "list.dat", *back), 0);
        EXPECT_TRUE(testing::SameBytes(WorkFolder::ReadFile("list.dat"), list));
    }
}

TEST_F(SongListFileTest, AFailedWriteLeavesThePreviousFileWhole) {
    const std::string previous(kSongListBytes, 'p');
    folder_.WriteFile("readonly.dat", previous);
    ASSERT_EQ(chmod("readonly.dat", 0444), 0);
    ASSERT_TRUE(std::filesystem::create_directory("folder.dat"));
    (*image_)[0] = Song("//m//new.mp3");

    // On POSIX a rename over a read-only file succeeds when its folder is writable, so a save done
    // that way has to look at the file's own mode to fail here.
    EXPECT_EQ(WriteSongList(RealFiles(), "readonly.dat", *image_), -1);
    EXPECT_TRUE(testing::SameBytes(WorkFolder::ReadFile("readonly.dat"), previous));
    EXPECT_EQ(WriteSongList(RealFiles(), "folder.dat", *image_), -1);
    EXPECT_TRUE(std::filesystem::is_directory("folder.dat"));
    // Saving does not create a missing parent folder.
    EXPECT_EQ(WriteSongList(RealFiles(), "no-such-folder/list.dat", *image_), -1);
}

TEST_F(SongListFileTest, LeadingCountStopsAtTheFirstEmptyPath) {
    EXPECT_EQ(LeadingCount(*image_), 0u);
    (*image_)[0] = Song("//a");
    (*image_)[1] = Song("//b");
    (*image_)[3] = Song("//d");  // after a gap: not counted
    EXPECT_EQ(LeadingCount(*image_), 2u);
    // With no empty path to stop at, the count has to end at the end of the image.
    for (SongRecord& record : *image_) {
        record = Song("//x");
    }
    EXPECT_EQ(LeadingCount(*image_), 4000u);
}

// Bytes 0 to 258 hold the path and byte 259 its terminator. Neither saving nor loading may cut the
// last character or lose that zero, which the string conversion below relies on.
TEST_F(SongListFileTest, APathOf259BytesFillsTheField) {
    const std::string longPath(259, 'p');
    (*image_)[0] = Song(longPath);
    ASSERT_EQ(WriteSongList(RealFiles(), "list.dat", *image_), 0);
    auto back = std::make_unique<SongImage>();
    ZeroImage(*back);
    ASSERT_EQ(ReadSongList(RealFiles(), "list.dat", *back), static_cast<long>(kSongListBytes));
    EXPECT_EQ(std::string((*back)[0].path), longPath);
    EXPECT_EQ((*back)[0].path[259], '\0');
}

}  // namespace
}  // namespace tunvale
