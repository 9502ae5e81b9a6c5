/*
 * Runs TransferRandomSongs on small song lists and holds three results against each other: the
 * list file read back, the files in qMp3 and the counters of the run. A test adds songs, saves the
 * list, starts the run through RunBounded and then reads Saved(); songs added after SaveList reach
 * a run only through another save. Songs are drawn at random, so the checks either hold for every
 * order of the draws or arrange the first draw beforehand. Tests that run several cases on one
 * fixture start the list again between runs.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/random.h"
#include "settings/settings.h"
#include "support/fake_file_system.h"
#include "support/test_session.h"
#include "transfer/run_state.h"
#include "transfer/transfer.h"
#include "transfer_fixture.h"

namespace tunvale::testing {
namespace {

namespace fs = std::filesystem;

// 1920 * 1048576 bytes. This is below 2^31, so the casts to std::int32_t in the capacity cases
// keep its value.
constexpr std::uint32_t k1920Mb = 2013265920u;

using SongTransfer = TransferFixture;

TEST_F(SongTransfer, CopiesAreWholeAndNumberedInAscendingOrderWithTheirExtensions) {
    FakeFileSystem files;
    UseFiles(files);
    const struct {
        const char* relative;
        const char* extension;
    } songs[] = {
        {"Rock/one.mp3", "mp3"},
        {"Rock/two.ogg", "ogg"},
        {"a.b/three.flac", "flac"},    // a dot in a folder name does not count
        {"Jazz/four.tar.mp3", "mp3"},  // only the last dot counts
        {"noext", ""},
    };
    for (const auto& song : songs) {
        // count_ is read before Add raises it, so the files get 1000 to 1004 bytes and a copy of
        // the wrong song differs in length too.
        Add(Song(song.relative).Bytes(1000 + static_cast<std::uint32_t>(count_)));
    }
    SaveList();

    ASSERT_EQ(RunBounded(TransferRandomSongs, *session), 0);

    const SongImage& saved = Saved();
    std::vector<std::uint16_t> numbers;
    for (std::size_t i = 0; i < std::size(songs); ++i) {
        EXPECT_EQ(saved[i].state, SongState::Transferred) << songs[i].relative;
        ExpectCopied(i, saved[i].number, songs[i].extension);
        numbers.push_back(saved[i].number);
    }
    // The draw decides which song gets which number, so only the set of numbers is known in
    // advance.
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(numbers, (std::vector<std::uint16_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(TransferFolderNames().size(), std::size(songs));

    ASSERT_EQ(files.copies().size(), std::size(songs));
    // Numbers are padded to four digits, so comparing the names as text compares the numbers,
    // whatever the extensions are.
    for (std::size_t i = 1; i < files.copies().size(); ++i) {
        EXPECT_LT(files.copies()[i - 1].second, files.copies()[i].second);
    }
    EXPECT_EQ(session->run.copiedCount.load(), 5);
    EXPECT_EQ(session->run.failedCount.load(), 0);
    std::int32_t bytes = 0;
    for (std::size_t i = 0; i < std::size(songs); ++i) {
        bytes += static_cast<std::int32_t>(saved[i].size);
    }
    EXPECT_EQ(session->run.copiedBytes.load(), bytes);
}

// Only c.mp3 is Waiting, so the draw has one possible outcome. The transferred and the excluded
// song still count: c.mp3 is position 3 of 3, and its size is right-aligned in ten columns.
TEST_F(SongTransfer, ProgressLineShowsPositionCountAndSize) {
    Add(Song("a.mp3").State(SongState::Transferred).Number(1));
    Add(Song("b.mp3").State(SongState::Excluded));
    Add(Song("c.mp3").Bytes(1234));
    SaveList();

    ASSERT_EQ(RunBounded(TransferRandomSongs, *session), 0);

    char line[kProgressLineBytes];
    session->run.progressLine.Load(line);
    EXPECT_STREQ(line, "     0003  /  0003  |      1234");
}

// Capacity cases whose result does not depend on the order of the draws. Sizes are the
// recorded ones; the files themselves are small.
TEST_F(SongTransfer, CapacityIsComparedAsUnsigned32BitBytes) {
    // A negative bytes value skips the byte check. In "one byte too many" each song fits alone but
    // both together need 1920 MB + 1 byte, so one is copied and the draw decides which. In the
    // last case both songs exceed the 31457280 bytes of 30 MB, so neither order copies anything.
    const struct {
        const char* name;
        std::int32_t capacity;
        std::vector<std::uint32_t> sizes;
        int copied;
        std::int32_t bytes;  // when every copied song is known
    } cases[] = {
        {"exactly full", 1920, {k1920Mb - 1000, 1000}, 2, static_cast<std::int32_t>(k1920Mb)},
        {"full, then an empty song", 1920, {k1920Mb, 0}, 2, static_cast<std::int32_t>(k1920Mb)},
        {"one byte too many", 1920, {k1920Mb - 1000, 1001}, 1, -1},
        {"first song larger than everything", 30, {30 * 1048576 + 1, 30 * 1048576 + 2}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NewRun();
        // Must follow NewRun, which sets the capacity to 0.
        session->run.capacityMb.store(c.capacity);
        fs::remove_all("qMp3");
        fs::create_directory("qMp3");
        std::memset(list_->data(), 0, kSongListBytes);
        count_ = 0;
        for (std::uint32_t size : c.sizes) {
            // Claimed changes the record alone; the file keeps the default 16 bytes, so sizes near
            // 2 GB cost no disk space.
            Add(Song("s" + std::to_string(count_) + ".mp3").Claimed(size));
        }
        SaveList();

        ASSERT_EQ(RunBounded(TransferRandomSongs, *session), 0);

        EXPECT_EQ(session->run.copiedCount.load(), c.copied);
        if (c.bytes >= 0) {
            EXPECT_EQ(session->run.copiedBytes.load(), c.bytes);
        }
        int transferred = 0;
        for (std::size_t i = 0; i < c.sizes.size(); ++i) {
            transferred += Saved()[i].state == SongState::Transferred;
        }
        EXPECT_EQ(transferred, c.copied);
    }
}

// used + size would wrap past 2^32 and look small; such a song must not count as fitting.
TEST_F(SongTransfer, AHugeSongDoesNotFitByWrappingAround) {
    // With two Waiting songs the first draw is r = Next() % 2; put the small song there.
    Random15 random;
    random.Seed(session->folder.DrawSeed());
    // Seeding with the run's own seed predicts its first draw; remainder 0 picks index 0. If the
    // huge song came first, no bytes would be in use yet, the sum could not wrap and the test
    // would miss its case.
    const bool smallFirst = random.Next() % 2 == 0;
    const Song small = Song("small.mp3").Bytes(1000);
    // 4294966795 bytes. After the small song the sum is 4294967795, which wraps to 499 in 32 bits
    // and would seem to fit into 2013265920.
    const Song huge = Song("huge.mp3").Claimed(0xFFFFFFFFu - 500);
    const std::size_t smallIndex = smallFirst ? 0 : 1;
    Add(smallFirst ? small : huge);
    Add(smallFirst ? huge : small);
    session->run.capacityMb.store(1920);
    SaveList();

    ASSERT_EQ(RunBounded(TransferRandomSongs, *session), 0);

    const SongImage& saved = Saved();
    EXPECT_EQ(saved[smallIndex].state, SongState::Transferred);
    EXPECT_EQ(saved[1 - smallIndex].state, SongState::Waiting);
    EXPECT_EQ(saved[1 - smallIndex].number, 0);
    EXPECT_EQ(session->run.copiedBytes.load(), 1000);
}

TEST_F(SongTransfer, NumbersContinueFromTheListAndSkipFilesAlreadyThere) {
    // 41 is the highest number in the list, so the run tries 42 next, although no file 0041.mp3
    // exists in qMp3.
    Add(Song("old.mp3").State(SongState::Transferred).Number(41));
    Add(Song("new.mp3"));
    SaveList();
    work_.WriteFile("qMp3/0042.ogg", "someone else's");
    work_.WriteFile("qMp3/0043.mp3", "someone else's");

    ASSERT_EQ(RunBounded(TransferRandomSongs, *session), 0);

    // 0042 is free for an mp3; the exists test covers the whole name.
    EXPECT_EQ(Saved()[1].number, 42);
    ExpectCopied(1, 42, "mp3");

    // A name that is taken is skipped.
    std::memset(list_->data(), 0, kSongListBytes);
    count_ = 0;
    Add(Song("old.mp3").State(SongState::Transferred).Number(42));
    Add(Song("next.mp3"));
    SaveList();

    ASSERT_EQ(RunBounded(TransferRandomSongs, *session), 0);

    // The list now ends at 42 and 0043.mp3 is still there from the first part, so 44 is the first
    // free name.
    EXPECT_EQ(Saved()[1].number, 44);
    ExpectCopied(1, 44, "mp3");
    EXPECT_EQ(WorkFolder::ReadFile("qMp3/0043.mp3"), "someone else's");
}

TEST_F(SongTransfer, AMissingSongIsMarkedAndTheRunGoesOn) {
    Add(Song("here1.mp3"));
    // The record is saved as usual, but no file is written for it.
    Add(Song("gone.mp3").File(false));
    Add(Song("here2.mp3"));
    SaveList();

    ASSERT_EQ(RunBounded(TransferRandomSongs, *session), 0);

    const SongImage& saved = Saved();
    EXPECT_EQ(saved[1].state, SongState::Missing);
    EXPECT_EQ(saved[1].number, 0);
    EXPECT_EQ(saved[0].state, SongState::Transferred);
    EXPECT_EQ(saved[2].state, SongState::Transferred);
    // The missing song uses up no number.
    EXPECT_EQ(std::min(saved[0].number, saved[2].number), 1);
    // The order of the draws is open, so the lower and the higher number are checked: 1 and 2
    // leave no gap, wherever gone.mp3 was drawn.
    EXPECT_EQ(std::max(saved[0].number, saved[2].number), 2);
    EXPECT_EQ(session->run.failedCount.load(), 1);
    EXPECT_EQ(session->run.copiedCount.load(), 2);
}

TEST_F(SongTransfer, AMissingSongTooLargeForTheCapacityEndsTheRunFirst) {
    // 31 MB is above the 30 MB that SetUp stores. Capacity is tested before the file is looked
    // for, so the song is neither marked Missing nor counted as failed.
    Add(Song("gone.mp3").File(false).Claimed(31 * 1048576u));
    SaveList();

    ASSERT_EQ(RunBounded(TransferRandomSongs, *session), 0);

    EXPECT_EQ(Saved()[0].state, SongState::Waiting);
    EXPECT_EQ(session->run.failedCount.load(), 0);
}

// One sync, the n-th, fails as a disk answering EIO would; the others are real.
std::atomic<int> g_syncs{0};
// Counted from 1. The value 0 lets every sync succeed, because g_syncs is raised before it is
// compared. Both are atomic since the test thread sets them and the run uses them on the worker
// thread of RunBounded.
std::atomic<int> g_failingSync{0};

int OneFailingSync(int fd) {
    if (++g_syncs == g_failingSync.load()) {
        errno = EIO;
        return -1;
    }
    return ::fsync(fd);
}

// Copies are placed in batches of 64: each file synced, then named, then the folder synced
// (the 65th sync of a full batch). The list records a song only once its file is in place;
// songs whose files could not be placed are Waiting and counted as never copied, and the run
// ends there.
TEST_F(SongTransfer, TheListRecordsOnlyCopiesThatArePlaced) {
    // With 70 songs, syncs 1 to 64 are files and 65 is the folder; 66 to 71 are the other six
    // files and 72 is their folder, so failing 72 keeps 64 songs. Failing 10 keeps the nine files
    // placed before it. With 5 songs the folder is sync 6, and its failure loses all five.
    const struct {
        const char* name;
        std::size_t songs;
        int failingSync;
        std::size_t transferred;
    } cases[] = {
        {"every sync succeeds", 70, 0, 70},       {"the third file of a batch", 5, 3, 2},
        {"the folder of a batch", 5, 6, 0},       {"the folder of the second batch", 70, 72, 64},
        {"a file of the first batch", 70, 10, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all("qMp3");
        fs::create_directory("qMp3");
        count_ = 0;
        // SaveList writes unused records too, so without this the 70 songs of one case would leave
        // 65 extra songs in a following case of 5.
        ZeroImage(*list_);
        for (std::size_t i = 0; i < c.songs; ++i) {
            Add(Song("Album/song" + std::to_string(i) + ".mp3").Bytes(100 + i));
        }
        SaveList();
        auto files = MakeFolderFiles(AT_FDCWD, OneFailingSync);
        UseFiles(*files);
        // From the second case on, UseFiles takes over the capacity of the session made at the end
        // of the loop, which never got the value from SetUp.
        session->run.capacityMb.store(30);
        // Reset last, so that the first sync of the run is number 1.
        g_syncs = 0;
        g_failingSync = c.failingSync;

        ASSERT_EQ(RunBounded(TransferRandomSongs, *session), 0);

        const SongImage& saved = Saved();
        std::size_t transferred = 0;
        std::uint64_t bytes = 0;
        for (std::size_t i = 0; i < c.songs; ++i) {
            if (saved[i].state == SongState::Transferred) {
                ++transferred;
                bytes += saved[i].size;
                ExpectCopied(i, saved[i].number, "mp3");
            } else {
                EXPECT_EQ(saved[i].state, SongState::Waiting);
                EXPECT_EQ(saved[i].number, 0);
            }
        }
        EXPECT_EQ(transferred, c.transferred);
        // When the folder sync fails, the files have already been named; a count of 0 shows that
        // those names are gone again.
        EXPECT_EQ(TransferFolderNames().size(), c.transferred) << "no other file in qMp3";
        EXPECT_EQ(session->run.copiedCount.load(), static_cast<std::int32_t>(c.transferred));
        EXPECT_EQ(session->run.copiedBytes.load(), static_cast<std::int64_t>(bytes));
        // The session refers to *files, which is destroyed at the end of this pass, so a session
        // on the real file system replaces it first.
        session = MakeSession();
    }
}

}  // namespace
}  // namespace tunvale::testing
