/*
 * Checks the operations on the stored song list: counting, resetting, saving, appending and
 * merging scanned songs, picking a song at random, and comparing texts by bytes. A typical test
 * puts a list file in a fresh work folder with plain file calls, fills the session's scan image
 * where one is needed, runs the operation and compares both the session and the file read back
 * with the expected records. The operations that change the list answer 1 when the file holds the
 * result and 0 when it was left as it was. The merge tests first call CountSongs, which loads the
 * file into the session's list image and sets the count. The pick keeps an image of its own, so
 * its tests need no such call.
 */
#include "store/song_list_ops.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/random.h"
#include "settings/settings.h"
#include "song_images.h"
#include "support/pass_through_file_system.h"
#include "support/test_session.h"
#include "support/work_folder.h"

namespace tunvale {
namespace {

using testing::ImageBytes;
using testing::SameRecord;
using testing::Song;
using testing::WorkFolder;

// The operations take the list's name from the session settings while the helpers use this one, so
// the two must agree. The name is relative and so depends on the current folder.
constexpr const char* kList = "qPlayLst.dat";

// A new fixture object is built for each test, so no list, scan or pick carries over. The folder
// is declared before the session and therefore outlives it.
class SongListOpsTest : public ::testing::Test {
  protected:
    // A fixed seed repeats the same draws in every run; tests that make a session of their own
    // pass it too.
    static constexpr std::uint32_t kSeed = 20240601u;

    // A fatal failure here keeps the test body from running, so the tests can use the session
    // without checking it again.
    void SetUp() override { ASSERT_NE(session, nullptr); }

    // The image never gets smaller than the fixed size: three songs still give a file of
    // kSongListRecords records, with zeros after the third. Only a longer list makes the file
    // longer.
    void PutList(const std::vector<SongRecord>& songs) {
        auto image = std::make_unique<SongImage>();
        image->Resize(songs.size());
        for (std::size_t i = 0; i < songs.size(); ++i) {
            (*image)[i] = songs[i];
        }
        testing::PutListFile(folder_, kList, *image);
    }

    // The list file as it is now; it must be exactly one list long: the fixed size while it
    // holds no song past it, else one record per song up to its last.
    std::unique_ptr<SongImage> ListFile() {
        const std::string bytes = WorkFolder::ReadFile(kList);
        auto image = std::make_unique<SongImage>();
        // The division drops an incomplete record at the end, and the copy below is bounded by the
        // smaller of both sizes. Such a file is still reported, by the size check further down.
        image->Resize(bytes.size() / kSongRecordSize);
        std::memcpy(image->data(), bytes.data(), std::min(bytes.size(), image->bytes()));
        // The walk starts at the end, so a gap between songs does not shorten the result. For 4003
        // songs it stops at once at 4003; for six songs it runs down to 6, and the fixed size is
        // expected instead.
        std::size_t songs = image->size();
        while (songs > 0 && !IsUsed((*image)[songs - 1])) {
            --songs;
        }
        // This is an EXPECT because an ASSERT returns without a value and cannot stand in a
        // function that returns the image.
        EXPECT_EQ(bytes.size(), std::max(songs, kSongListRecords) * kSongRecordSize);
        return image;
    }

    WorkFolder folder_;
    std::unique_ptr<app::Session> session = testing::MakeSession(nullptr, kSeed);
};

// The third record is checked as well as the count, because the same call has to load the file
// into the session's list image.
TEST_F(SongListOpsTest, CountSongsSetsTheLeadingCount) {
    PutList({Song("//a"), Song("//b"), Song("//c")});
    CountSongs(session->folder.Files(), session->lists, session->settings.songListName);
    EXPECT_EQ(session->lists.count.load(), 3u);
    EXPECT_STREQ(session->lists.list[2].path, "//c");
}

TEST_F(SongListOpsTest, CountSongsOnAMissingFileKeepsTheCountAndLeavesTheImageEmpty) {
    session->lists.count.store(17);
    // The image needs some content before the call; otherwise the zeros compared below could
    // simply be those it started with.
    session->lists.list[0] = Song("//stale");
    CountSongs(session->folder.Files(), session->lists, session->settings.songListName);
    EXPECT_EQ(session->lists.count.load(), 17u);
    EXPECT_TRUE(
        testing::SameBytes(ImageBytes(session->lists.list), std::string(kSongListBytes, '\0')));
}

// The rule is "everything but Excluded becomes Waiting", so the value 9, which is none of the
// named states, is reset too. Numbers have no exception: the excluded song loses its 44 but stays
// excluded.
TEST_F(SongListOpsTest, ResetAllSongsKeepsExclusionsAndClearsEveryNumber) {
    PutList({Song("//w", SongState::Waiting, 0), Song("//t", SongState::Transferred, 12),
             Song("//m", SongState::Missing, 3), Song("//l", SongState::PathTooLong),
             Song("//x", SongState::Excluded, 44), Song("//odd", static_cast<SongState>(9), 5)});
    // A count that does not fit the six songs shows that the reset does not count again.
    session->lists.count.store(99);
    ASSERT_EQ(
        ResetAllSongs(session->folder.Files(), session->lists, session->settings.songListName), 1);
    const auto file = ListFile();
    const SongState expected[] = {SongState::Waiting, SongState::Waiting,  SongState::Waiting,
                                  SongState::Waiting, SongState::Excluded, SongState::Waiting};
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE((*file)[i].path);
        EXPECT_EQ((*file)[i].state, expected[i]);
        EXPECT_EQ((*file)[i].number, 0);
    }
    EXPECT_EQ(session->lists.count.load(), 99u);
}

TEST_F(SongListOpsTest, OperationsFailWithoutWritingWhenTheListCannotBeRead) {
    EXPECT_EQ(
        ResetAllSongs(session->folder.Files(), session->lists, session->settings.songListName), 0);
    EXPECT_EQ(
        AppendScannedSongs(session->folder.Files(), session->lists, session->settings.songListName),
        0);
    // A failed read must not be taken for an empty list. If it were, the operation would save one
    // here, and the file would exist.
    EXPECT_FALSE(std::filesystem::exists(kList));
}

// With kLimit - 2 songs stored there are two free slots, so of five scanned songs the first two
// enter and 5 - 2 = 3 are reported as left out.
TEST_F(SongListOpsTest, AppendFillsTheFreeSlotsInScanOrder) {
    constexpr std::uint32_t kLimit = kSongListLimit;
    std::vector<SongRecord> songs;
    for (std::uint32_t i = 0; i < kLimit - 2; ++i) {
        songs.push_back(Song("//old//" + std::to_string(i), SongState::Transferred, 1));
    }
    PutList(songs);
    // The sizes run from 100 to 104, so each new record can be told apart, and the size is
    // expected to be taken over from the scan.
    for (int i = 0; i < 5; ++i) {
        // What the scan said about state and number is not taken over.
        session->lists.scan[i] = Song("//new//" + std::to_string(i), SongState::PathTooLong, 7,
                                      static_cast<std::uint32_t>(100 + i));
    }
    // The start value is none of the possible results, so a call that never sets it is noticed.
    std::uint32_t leftOut = 99;
    ASSERT_EQ(AppendScannedSongs(session->folder.Files(), session->lists,
                                 session->settings.songListName, &leftOut),
              1);
    EXPECT_EQ(session->lists.count.load(), kLimit);
    EXPECT_EQ(leftOut, 3u);
    const auto file = ListFile();
    ASSERT_EQ(file->size(), kLimit);
    // The last old record must still be in its place, directly before the first new one.
    EXPECT_TRUE(SameRecord((*file)[kLimit - 3], songs[kLimit - 3]));
    EXPECT_TRUE(SameRecord((*file)[kLimit - 2], Song("//new//0", SongState::Waiting, 0, 100)));
    EXPECT_TRUE(SameRecord((*file)[kLimit - 1], Song("//new//1", SongState::Waiting, 0, 101)));
}

// Starting from 3998 songs, five more give 4003, which takes the list past the fixed size in one
// step. From there the file holds exactly one record per song.
TEST_F(SongListOpsTest, AppendAcrossTheFixedSizeKeepsEveryRecordAndGrowsTheFile) {
    std::vector<SongRecord> songs;
    for (int i = 0; i < 3998; ++i) {
        songs.push_back(Song("//old//" + std::to_string(i), SongState::Transferred,
                             static_cast<std::uint16_t>(i % 9999 + 1),
                             static_cast<std::uint32_t>(i)));
    }
    // One record that differs from its neighbours would show an append that evens out states while
    // it copies the list.
    songs[17].state = SongState::Excluded;
    PutList(songs);
    for (int i = 0; i < 5; ++i) {
        session->lists.scan[i] = Song("//new//" + std::to_string(i), SongState::Waiting, 0, 1);
    }
    std::uint32_t leftOut = 99;
    ASSERT_EQ(AppendScannedSongs(session->folder.Files(), session->lists,
                                 session->settings.songListName, &leftOut),
              1);
    EXPECT_EQ(leftOut, 0u);
    EXPECT_EQ(session->lists.count.load(), 4003u);
    EXPECT_EQ(WorkFolder::ReadFile(kList).size(), 4003 * kSongRecordSize);
    const auto file = ListFile();
    for (std::size_t i = 0; i < songs.size(); ++i) {
        ASSERT_TRUE(SameRecord((*file)[i], songs[i])) << i;
    }
    // Index 4002 is the last of 4003 records and so holds the fifth scanned song.
    EXPECT_STREQ((*file)[4002].path, "//new//4");
}

// Append does not look for paths that are already listed and does not use up the scan. The second
// call therefore adds the same song again: 1 + 1 + 1 = 3 records.
TEST_F(SongListOpsTest, AppendAddsAfterTheSongsAndTwiceWhenAskedTwice) {
    PutList({Song("//a", SongState::Transferred, 4)});
    session->lists.scan[0] = Song("//b", SongState::Waiting, 0, 5);
    ASSERT_EQ(
        AppendScannedSongs(session->folder.Files(), session->lists, session->settings.songListName),
        1);
    ASSERT_EQ(
        AppendScannedSongs(session->folder.Files(), session->lists, session->settings.songListName),
        1);
    EXPECT_EQ(session->lists.count.load(), 3u);
    const auto file = ListFile();
    EXPECT_STREQ((*file)[1].path, "//b");
    EXPECT_STREQ((*file)[2].path, "//b");
    EXPECT_FALSE(IsUsed((*file)[3]));
}

TEST_F(SongListOpsTest, AppendToAFullListChangesNothing) {
    std::vector<SongRecord> songs(kSongListLimit, Song("//full"));
    PutList(songs);
    const std::string before = WorkFolder::ReadFile(kList);
    // Equal bytes alone would not show a needless save. One that puts a new file in place of the
    // old changes the inode number, so that is compared too.
    struct stat statBefore {};
    ASSERT_EQ(stat(kList, &statBefore), 0);
    session->lists.scan[0] = Song("//more");
    session->lists.scan[1] = Song("//more2");
    std::uint32_t leftOut = 0;
    // The result is 0 because no song could be added, and the count of songs left out still has to
    // be set.
    EXPECT_EQ(AppendScannedSongs(session->folder.Files(), session->lists,
                                 session->settings.songListName, &leftOut),
              0);
    EXPECT_EQ(leftOut, 2u);
    EXPECT_EQ(session->lists.count.load(), kSongListLimit);
    struct stat statAfter {};
    ASSERT_EQ(stat(kList, &statAfter), 0);
    EXPECT_EQ(statAfter.st_ino, statBefore.st_ino);  // not even rewritten
    EXPECT_TRUE(testing::SameBytes(WorkFolder::ReadFile(kList), before));
}

TEST_F(SongListOpsTest, AFailedSaveReportsFailureAndKeepsTheOldFile) {
    PutList({Song("//a", SongState::Transferred, 3)});
    const std::string before = WorkFolder::ReadFile(kList);
    // The file can still be read, so the operations get as far as the save and fail there, not at
    // loading.
    ASSERT_EQ(chmod(kList, 0444), 0);
    session->lists.scan[0] = Song("//b");
    // This brings the session's image in line with the file, which the unchanged save below
    // depends on.
    CountSongs(session->folder.Files(), session->lists, session->settings.songListName);
    // The list as it is needs no write: saved. Every change is refused.
    EXPECT_EQ(SaveSongList(session->folder.Files(), session->lists, session->settings.songListName),
              1);
    EXPECT_EQ(
        ResetAllSongs(session->folder.Files(), session->lists, session->settings.songListName), 0);
    EXPECT_EQ(
        AppendScannedSongs(session->folder.Files(), session->lists, session->settings.songListName),
        0);
    EXPECT_EQ(
        MergeScannedSongs(session->folder.Files(), session->lists, session->settings.songListName),
        0);
    EXPECT_TRUE(testing::SameBytes(WorkFolder::ReadFile(kList), before));

    // A folder in place of the list: nothing to read, nothing written.
    SetText(session->settings.songListName, "folder.dat");
    ASSERT_TRUE(std::filesystem::create_directory("folder.dat"));
    EXPECT_EQ(SaveSongList(session->folder.Files(), session->lists, session->settings.songListName),
              0);
    EXPECT_TRUE(std::filesystem::is_directory("folder.dat"));
}

// No file of this name exists yet, so the save has to create it. The record is set directly in the
// session's image, and its state and number must pass through as they are, unlike in a reset.
TEST_F(SongListOpsTest, SaveWritesTheImageUnchangedUnderPlay) {
    SetText(session->settings.songListName, "other.dat");
    session->lists.list[0] = Song("//edited", SongState::Excluded, 2, 9);
    ASSERT_EQ(SaveSongList(session->folder.Files(), session->lists, session->settings.songListName),
              1);
    EXPECT_TRUE(
        testing::SameBytes(WorkFolder::ReadFile("other.dat"), ImageBytes(session->lists.list)));
}

// ---- merge ----

// The merge as plainly defined: every scanned song takes the record of the last list entry
// with the same 260-byte path field.
void NestedLoopMerge(const SongImage& list, SongImage& scan) {
    // Both loops end at the first unused record, so a song behind a gap would not take part on
    // either side.
    for (std::size_t s = 0; s < scan.size() && IsUsed(scan[s]); ++s) {
        // The loop goes on after a match, which is what makes the last duplicate win. Copying the
        // record does not disturb the search, because the path it brings along equals the one
        // being looked for.
        for (std::size_t t = 0; t < list.size() && IsUsed(list[t]); ++t) {
            // The whole field is compared and not just the text, so two equal names with different
            // bytes after the NUL are different songs.
            if (std::memcmp(scan[s].path, list[t].path, kPathFieldBytes) == 0) {
                scan[s] = list[t];
            }
        }
    }
}

// The result follows the order of the scan, and a match takes over the complete stored record. The
// scanned "kept.mp3" has size 2000 but comes out with number 12 and size 1000.
TEST_F(SongListOpsTest, MergeKeepsTheHistoryOfSongsFoundAgain) {
    PutList({
        Song("//m//kept.mp3", SongState::Transferred, 12, 1000),
        Song("//m//Case.mp3", SongState::Transferred, 13, 1000),
        Song("//m//gone.mp3", SongState::Transferred, 14, 1000),
        Song("//m//twice.mp3", SongState::Transferred, 15, 1),
        Song("//m//slash.mp3", SongState::Excluded, 16, 1),
        Song("//m//twice.mp3", SongState::Missing, 17, 2),
    });
    CountSongs(session->folder.Files(), session->lists, session->settings.songListName);
    session->lists.scan[0] = Song("//m//new.mp3", SongState::Waiting, 0, 5);
    session->lists.scan[1] = Song("//m//twice.mp3", SongState::Waiting, 0, 6);
    // This differs from the listed "Case.mp3" in one letter's case only. That is no match, so it
    // stays a new song with number 0.
    session->lists.scan[2] = Song("//m//case.mp3", SongState::Waiting, 0, 7);
    session->lists.scan[3] = Song("//m//kept.mp3", SongState::Waiting, 0, 2000);
    // One slash fewer makes this another path, so the exclusion stored for "//m//slash.mp3" does
    // not carry over to it.
    session->lists.scan[4] = Song("//m/slash.mp3", SongState::Waiting, 0, 8);
    // 259 characters are the longest path the field takes, which leaves one byte for the NUL.
    session->lists.scan[5] = Song(std::string(259, 'L'), SongState::PathTooLong, 0, 9);
    ASSERT_EQ(
        MergeScannedSongs(session->folder.Files(), session->lists, session->settings.songListName),
        1);

    const SongRecord expected[] = {
        Song("//m//new.mp3", SongState::Waiting, 0, 5),
        Song("//m//twice.mp3", SongState::Missing, 17, 2),  // the later duplicate
        Song("//m//case.mp3", SongState::Waiting, 0, 7),
        Song("//m//kept.mp3", SongState::Transferred, 12, 1000),  // stored size kept
        Song("//m/slash.mp3", SongState::Waiting, 0, 8),
        Song(std::string(259, 'L'), SongState::PathTooLong, 0, 9),
    };
    const auto file = ListFile();
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(SameRecord((*file)[i], expected[i])) << (*file)[i].path;
        // The session's list image must hold the merged list as well, not only the file.
        EXPECT_TRUE(SameRecord(session->lists.list[i], expected[i]));
    }
    EXPECT_FALSE(IsUsed((*file)[std::size(expected)]));  // "gone" is dropped
    EXPECT_EQ(session->lists.count.load(), 6u);          // as counted before the merge
}

// The start-up maintenance across the fixed size: the list grows to one record per song and
// shrinks back to exactly the fixed size, and every song found again keeps its history.
TEST_F(SongListOpsTest, MergeAcrossTheFixedSizeKeepsHistoryAndSizesTheFile) {
    auto path = [](int i) { return "//m//" + std::to_string(i) + ".mp3"; };
    std::vector<SongRecord> songs;
    // Number i + 1 is different for each song, so a history that lands on the wrong song is
    // noticed.
    for (int i = 0; i < 3000; ++i) {
        songs.push_back(Song(path(i), i % 3 == 0 ? SongState::Transferred : SongState::Excluded,
                             static_cast<std::uint16_t>(i + 1), 10));
    }
    PutList(songs);
    // The first scan finds songs 0 to 5999, of which 3000 are known and 3000 new. The second finds
    // 500 to 2999, all of them known, and works on the file that the first round saved.
    const struct {
        int first;
        int count;
        std::size_t fileBytes;
    } scans[] = {{0, 6000, 6000 * kSongRecordSize}, {500, 2500, kSongListBytes}};
    for (const auto& scan : scans) {
        SCOPED_TRACE(scan.count);
        CountSongs(session->folder.Files(), session->lists, session->settings.songListName);
        // In the second round the scan image still holds 6000 songs. Without clearing it, those
        // behind the 2500 new entries could still count as scanned.
        ZeroImage(session->lists.scan);
        session->lists.scan.Resize(static_cast<std::size_t>(scan.count));
        for (int i = 0; i < scan.count; ++i) {
            session->lists.scan[static_cast<std::size_t>(i)] =
                Song(path(scan.first + i), SongState::Waiting, 0, 20);
        }
        ASSERT_EQ(MergeScannedSongs(session->folder.Files(), session->lists,
                                    session->settings.songListName),
                  1);
        EXPECT_EQ(WorkFolder::ReadFile(kList).size(), scan.fileBytes);
        const auto file = ListFile();
        for (int i = 0; i < scan.count; ++i) {
            const int song = scan.first + i;
            // Songs below 3000 must come back with their first record, including size 10 where the
            // scan said 20. After the second round this also shows that the history survived two
            // merges.
            const SongRecord expected = song < 3000 ? songs[static_cast<std::size_t>(song)]
                                                    : Song(path(song), SongState::Waiting, 0, 20);
            ASSERT_TRUE(SameRecord((*file)[static_cast<std::size_t>(i)], expected)) << song;
        }
        // The loop above looks only at the expected records; this makes sure that no further song
        // follows them.
        EXPECT_EQ(LeadingCount(*file), static_cast<std::uint32_t>(scan.count));
    }
}

// An empty scan would drop every song if it were merged like any other, and the history with it.
// It is refused with 0 instead, and both the file and the session's image stay.
TEST_F(SongListOpsTest, MergeOfAnEmptyScanKeepsTheList) {
    PutList({Song("//m//a.mp3", SongState::Transferred, 1, 10)});
    const std::string before = WorkFolder::ReadFile(kList);
    CountSongs(session->folder.Files(), session->lists, session->settings.songListName);
    EXPECT_EQ(
        MergeScannedSongs(session->folder.Files(), session->lists, session->settings.songListName),
        0);
    EXPECT_TRUE(testing::SameBytes(WorkFolder::ReadFile(kList), before));
    EXPECT_STREQ(session->lists.list[0].path, "//m//a.mp3");
}

TEST_F(SongListOpsTest, MergeMatchesTheNestedLoopOnRandomLists) {
    // The generator's sequence for a given seed is fixed by the C++ standard, so a failure can be
    // repeated.
    std::mt19937 random(7);
    // The remainder gives 0 to bound - 1; a bound of 0 is not allowed.
    auto pick = [&](std::size_t bound) { return static_cast<std::size_t>(random() % bound); };
    // A small pool of paths makes duplicates common; variants differ in one byte, in case,
    // in a separator, or only after the NUL.
    std::vector<std::string> pool;
    // The 300 paths are spread over 40 folders and share long beginnings. For i = 41 the path is
    // "//music//Artist1//track41.mp3".
    for (int i = 0; i < 300; ++i) {
        pool.push_back("//music//Artist" + std::to_string(i % 40) + "//track" + std::to_string(i) +
                       ".mp3");
    }
    auto variant = [&](std::string path) {
        switch (pick(4)) {
            case 0:
                // This flips the lowest bit of one character. None of the characters in these
                // paths has the value 1, so the change never makes a NUL that would cut the path
                // short.
                path[pick(path.size())] ^= 1;
                break;
            case 1:
                // Index 2 is the first letter after the leading slashes, so "//music" becomes
                // "//Music".
                path[2] = 'M';
                break;
            case 2:
                // The search starts behind the leading slashes, so it is the pair after "music"
                // that loses one.
                path.erase(path.find("//", 2), 1);
                break;
            default:
                break;
        }
        return path;
    };
    auto fill = [&](SongImage& image, std::size_t count) {
        ZeroImage(image);
        image.Resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            // One record in five goes through the variants, and a quarter of those come back
            // unchanged. Most records thus keep a pool path and can find a partner.
            const std::string& base = pool[pick(pool.size())];
            image[i] =
                Song(pick(5) == 0 ? variant(base) : base, static_cast<SongState>(pick(5)),
                     static_cast<std::uint16_t>(pick(10000)), static_cast<std::uint32_t>(random()));
            if (pick(20) == 0) {
                // The pool paths are far shorter than this offset, so the text stays the same, and
                // the last byte of the field stays zero.
                image[i].path[258] = 'g';  // bytes after the NUL count too
            }
        }
    };
    // Each pair is songs listed, then songs scanned. The pairs cover an empty list, either side
    // much longer than the other, and sizes around and above the fixed one. No scan is empty, as
    // the merge would answer 0 to that.
    const std::size_t sizes[][2] = {{0, 5},     {1, 1},       {50, 400},    {400, 50},
                                    {700, 700}, {4000, 250},  {250, 4000},  {4000, 1},
                                    {3999, 10}, {6000, 4500}, {4500, 6000}, {6000, 300}};
    auto list = std::make_unique<SongImage>();
    auto expected = std::make_unique<SongImage>();
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size[0]) + " listed, " + std::to_string(size[1]) + " scanned");
        fill(*list, size[0]);
        fill(session->lists.scan, size[1]);
        *expected = session->lists.scan;
        // The plain merge works on a copy taken before the call under test, so nothing that call
        // does to the scan can reach the expected result.
        NestedLoopMerge(*list, *expected);
        testing::PutListFile(folder_, kList, *list);
        CountSongs(session->folder.Files(), session->lists, session->settings.songListName);
        ASSERT_EQ(MergeScannedSongs(session->folder.Files(), session->lists,
                                    session->settings.songListName),
                  1);
        EXPECT_TRUE(testing::SameBytes(ImageBytes(session->lists.list), ImageBytes(*expected)));
        EXPECT_TRUE(testing::SameBytes(ImageBytes(*ListFile()), ImageBytes(*expected)));
    }
}

// ---- random pick ----

// Counts the existence checks of the pick, with the real file system behind it.
class CountingFiles : public PassThroughFileSystem {
  public:
    // Only this check is counted; a pick's number of calls thus tells how many drawn paths were
    // looked for on disk.
    bool Exists(const char* path) override {
        ++existsCalls;
        return RealFiles().Exists(path);
    }
    int existsCalls = 0;
};

// Five states over 25 songs give five songs each, and two of the states can be played, so ten
// picks succeed and the eleventh comes back empty.
TEST_F(SongListOpsTest, PickNeverChoosesTheSameSongTwiceAndNeverTouchesTheFile) {
    std::vector<SongRecord> songs;
    std::set<std::string> playable;
    const SongState states[] = {SongState::Waiting, SongState::Transferred, SongState::Missing,
                                SongState::PathTooLong, SongState::Excluded};
    for (int i = 0; i < 25; ++i) {
        const std::string name = "song" + std::to_string(i) + ".mp3";
        // Every song gets a real file, so a song that is not picked can only have been ruled out
        // by its state.
        folder_.WriteFile(name, "x");
        const SongState state = states[i % 5];
        songs.push_back(Song(folder_.path() + "//" + name, state));
        if (state == SongState::Waiting || state == SongState::Transferred) {
            playable.insert(songs.back().path);
        }
    }
    PutList(songs);
    const std::string before = WorkFolder::ReadFile(kList);

    std::set<std::string> picked;
    for (std::size_t i = 0; i < playable.size(); ++i) {
        PickRandomSong(session->folder, session->pick, session->settings.songListName);
        ASSERT_NE(session->pick.song[0], '\0');
        EXPECT_TRUE(playable.count(session->pick.song)) << session->pick.song;
        // The insert reports false when the path is already in the set, which is how a repeated
        // pick shows.
        EXPECT_TRUE(picked.insert(session->pick.song).second)
            << "picked twice: " << session->pick.song;
    }
    PickRandomSong(session->folder, session->pick, session->settings.songListName);
    EXPECT_EQ(session->pick.song[0], '\0');
    // The pick has to remember what it already chose without writing any of it to the list file.
    EXPECT_TRUE(testing::SameBytes(WorkFolder::ReadFile(kList), before));
}

// Songs a, b and d are candidates and c is excluded, which makes three checks. A fourth would mean
// that a missing song was drawn again.
TEST_F(SongListOpsTest, PickWithOnlyMissingFilesEndsEmptyAfterOneDrawPerCandidate) {
    PutList({Song("//nowhere//a.mp3"), Song("//nowhere//b.mp3", SongState::Transferred),
             Song("//nowhere//c.mp3", SongState::Excluded), Song("//nowhere//d.mp3")});
    CountingFiles counting;
    const auto picking = testing::MakeSession(&counting, kSeed);
    // A song left from an earlier pick must be cleared, or the caller would take it for the new
    // choice.
    picking->pick.song = "//old";
    PickRandomSong(picking->folder, picking->pick, picking->settings.songListName);
    EXPECT_TRUE(picking->pick.song.empty());
    EXPECT_EQ(counting.existsCalls, 3);
    EXPECT_EQ(picking->pick.image[0].state, SongState::Waiting);  // missing songs keep their state
}

TEST_F(SongListOpsTest, PickLoadsAgainAfterAFailedRead) {
    PickRandomSong(session->folder, session->pick, session->settings.songListName);
    EXPECT_EQ(session->pick.song[0], '\0');
    // The flag stays 0 after a failed read, so the next call tries the file again instead of
    // picking from an empty image.
    EXPECT_EQ(session->pick.loaded, 0);
    folder_.WriteFile("a.mp3", "x");
    PutList({Song(folder_.path() + "//a.mp3")});
    PickRandomSong(session->folder, session->pick, session->settings.songListName);
    EXPECT_EQ(std::string(session->pick.song), folder_.path() + "//a.mp3");
    EXPECT_EQ(session->pick.loaded, 1);
}

TEST_F(SongListOpsTest, PickOnABrokenListEnds) {
    folder_.WriteFile("a.mp3", "x");
    const std::string existing = folder_.path() + "//a.mp3";
    SongRecord unterminated = Song(existing);
    // The text fills the field to its last byte. Reading it as an ordinary C string would run on
    // into the fields that follow.
    std::memset(unterminated.path, 'a', kPathFieldBytes);
    // The walk covers only the first "slots used" slots, and an unknown state counts against
    // the candidates: a broken list can leave nothing to pick although a song exists.
    struct Case {
        const char* name;
        // Pairs of slot index and record; the slots that are not named stay zero.
        std::vector<std::pair<std::size_t, SongRecord>> slots;
        std::string picked;  // empty: no pick
        // This tells apart picks that end empty for different reasons: in the first case two draws
        // found no file, in the second nothing was drawn.
        int existsCalls;     // files looked for before the pick ends
    };
    const Case cases[] = {
        // Two slots used, so only the empty slots 0 and 1 are walked; each is drawn once.
        {"a gap before the songs", {{5, Song(existing)}, {6, Song(existing)}}, "", 2},
        // One slot used, one unknown state: no candidate left to draw.
        {"stray states in empty slots",
         {{0, Song(existing)}, {10, Song("", static_cast<SongState>(7))}},
         "",
         0},
        // Drawn, but a field without its NUL names no file.
        {"a path field without its NUL", {{0, unterminated}}, "", 0},
        // Two slots used, one of them not a candidate: the song in slot 0 is the only draw.
        {"an unknown state on a listed song",
         {{0, Song(existing)}, {1, Song(existing, static_cast<SongState>(7))}},
         existing,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = std::make_unique<SongImage>();
        for (const auto& [index, record] : c.slots) {
            (*image)[index] = record;
        }
        testing::PutListFile(folder_, kList, *image);
        CountingFiles counting;
        // A fresh session: its pick has loaded nothing yet.
        const auto picking = testing::MakeSession(&counting, kSeed);
        PickRandomSong(picking->folder, picking->pick, picking->settings.songListName);
        // A failed read would also leave the song empty, so this check is what ties the result to
        // the contents of the list.
        EXPECT_EQ(picking->pick.loaded,
                  1);  // the list was read; the pick ended on its contents
        EXPECT_EQ(std::string(picking->pick.song), c.picked);
        EXPECT_EQ(counting.existsCalls, c.existsCalls);
    }
}

// The results are exactly -1, 0 and 1, which is more than strcmp promises. A text that is the
// beginning of another comes first, and case is not folded: "A" (65) sorts before "a" (97).
TEST(CompareTextTest, ComparesUnsignedBytesUpToTheEnd) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    // With a signed char, "\x80" would be -128 and come before "\x7f" (127). Unsigned it is 128
    // and comes after, which gives -1.
    const Case cases[] = {
        {"", "", 0},        {"abc", "abc", 0},    {"abc", "abcd", -1},
        {"abcd", "abc", 1}, {"", "a", -1},        {"abc", "abd", -1},
        {"b", "abc", 1},    {"\x7f", "\x80", -1},  // bytes compare unsigned
        {"\xff", "a", 1},   {"A", "a", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(CompareText(c.a, c.b), c.expected);
    }
}

}  // namespace
}  // namespace tunvale
