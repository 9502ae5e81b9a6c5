/*
 * Runs TransferRandomAlbums on small song lists and checks the saved list, the copied files, the
 * counters and the current album. Albums are drawn at random, so the tests pin down what holds for
 * any draw: songs of one album get consecutive numbers, and the album named in the settings comes
 * first while it has Waiting songs. Each test adds its songs, saves the list and then runs,
 * because the results are read back through Saved().
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "settings/settings.h"
#include "transfer/run_state.h"
#include "transfer/transfer.h"
#include "transfer_fixture.h"

namespace tunvale::testing {
namespace {

class AlbumTransfer : public TransferFixture {
  protected:
    void SetUp() override {
        TransferFixture::SetUp();
        session->settings.albumMode = 1;
    }

    void SetAdir(const std::string& folder) {
        SetText(session->settings.currentAlbum, folder.c_str());
    }

    // The songs first..last (list indexes) were copied in list order under consecutive numbers.
    void ExpectAlbumCopiedInOrder(std::size_t first, std::size_t last) {
        const SongImage& saved = Saved();
        for (std::size_t i = first; i <= last; ++i) {
            EXPECT_EQ(saved[i].state, SongState::Transferred) << "song " << i;
            EXPECT_EQ(saved[i].number, saved[first].number + (i - first)) << "song " << i;
            ExpectCopied(i, saved[i].number, "mp3");
        }
    }
};

// All cases share one list of six songs in three albums, and only ADIR and the songs already done
// differ. Where no album can be resumed the draw is free, so `resumed` is -1 and no first album is
// checked.
TEST_F(AlbumTransfer, ResumesTheAlbumNamedByAdirElseDrawsWholeAlbums) {
    const struct {
        const char* name;
        const char* adir;  // album folder under music/, "" for an empty ADIR
        bool firstDone;    // album A was transferred before
        int resumed;       // album copied first (0 A, 1 B, 2 C), -1 any
    } cases[] = {
        {"empty ADIR", "", false, -1},
        {"ADIR of no album", "Gone", false, -1},
        {"ADIR of an album with Waiting songs", "B", false, 1},
        {"ADIR of a done album", "A", true, -1},
    };
    // Albums: A = songs 0..1, B = 2..4, C = 5.
    const char* albumOf[] = {"A", "A", "B", "B", "B", "C"};
    // First and last list index of each album, in the order A, B, C; they must agree with albumOf.
    const std::size_t firstOf[] = {0, 2, 5};
    const std::size_t lastOf[] = {1, 4, 5};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NewRun();
        session->run.capacityMb.store(30);
        // The fixture is set up once for all four cases, so the folder, the list and the count are
        // emptied by hand; otherwise copies and songs of the case before would be counted again.
        std::filesystem::remove_all("qMp3");
        std::filesystem::create_directory("qMp3");
        std::memset(list_->data(), 0, kSongListBytes);
        count_ = 0;
        for (std::size_t i = 0; i < std::size(albumOf); ++i) {
            // With firstDone, songs 0 and 1 start as Transferred with the numbers 1 and 2, and the
            // others as Waiting with number 0.
            const bool done = c.firstDone && i < 2;
            Add(Song(std::string(albumOf[i]) + "/" + std::to_string(i) + ".mp3")
                    .State(done ? SongState::Transferred : SongState::Waiting)
                    .Number(static_cast<std::uint16_t>(done ? i + 1 : 0)));
        }
        SaveList();
        SetAdir(c.adir[0] == 0 ? "" : AlbumFolder(c.adir));

        ASSERT_EQ(RunBounded(TransferRandomAlbums, *session), 0);

        const SongImage& saved = Saved();
        // New numbers go on after the highest one in use: 3 when album A already holds 1 and 2,
        // else 1.
        const std::uint16_t firstNumber = c.firstDone ? 3 : 1;
        std::string lastAlbum;
        std::uint16_t highest = 0;
        for (int album = 0; album < 3; ++album) {
            // Album A was not copied in this run, so only its old numbers are checked: they must
            // be unchanged.
            if (c.firstDone && album == 0) {
                EXPECT_EQ(saved[0].number, 1);
                EXPECT_EQ(saved[1].number, 2);
                continue;
            }
            ExpectAlbumCopiedInOrder(firstOf[album], lastOf[album]);
            if (album == c.resumed) {
                EXPECT_EQ(saved[firstOf[album]].number, firstNumber);
            }
            // The draw order is not known beforehand, so the last album is worked out from the
            // result: it is the one whose last song has the highest number.
            if (saved[lastOf[album]].number > highest) {
                highest = saved[lastOf[album]].number;
                lastAlbum = albumOf[firstOf[album]];
            }
        }
        EXPECT_EQ(session->run.copiedCount.load(), c.firstDone ? 4 : 6);
        // ADIR ends on the last album taken up.
        EXPECT_STREQ(session->settings.currentAlbum, AlbumFolder(lastAlbum).c_str());
    }
}

TEST_F(AlbumTransfer, AnAlbumThatDoesNotFitEndsTheRunAndIsCompletedNextTime) {
    // One such song fits into 30 MB and two, 40 MB together, do not, so album A is cut after its
    // first song.
    constexpr std::uint32_t k20Mb = 20u * 1048576u;
    Add(Song("A/1.mp3").Claimed(k20Mb));
    Add(Song("A/2.mp3").Claimed(k20Mb));
    Add(Song("B/3.mp3").Bytes(1));  // would fit, but is not tried
    SaveList();
    SetAdir(AlbumFolder("A"));

    ASSERT_EQ(RunBounded(TransferRandomAlbums, *session), 0);

    // B/3.mp3 is a single byte and stays Waiting as well: the run ends at the first album that
    // does not fit and looks for no smaller one. ADIR stays on A, which is what lets the next run
    // find it.
    EXPECT_EQ(Saved()[0].number, 1);
    EXPECT_EQ(Saved()[1].state, SongState::Waiting);
    EXPECT_EQ(Saved()[2].state, SongState::Waiting);
    EXPECT_STREQ(session->settings.currentAlbum, AlbumFolder("A").c_str());

    // The next run takes up the rest of A before it draws.
    NewRun();
    session->run.capacityMb.store(30);
    ASSERT_EQ(RunBounded(TransferRandomAlbums, *session), 0);

    // Number 2 for the rest of A and 3 for B show the order: the open album first, then the draw.
    EXPECT_EQ(Saved()[1].number, 2);
    EXPECT_EQ(Saved()[2].number, 3);
    EXPECT_STREQ(session->settings.currentAlbum, AlbumFolder("B").c_str());
}

// Songs join the current album while their folder is a leading part of its folder text.
TEST_F(AlbumTransfer, AlbumsAreRunsOfSongsSharingTheFolderPart) {
    // Traced: "A/Sub" is no leading part of "A", so song 1 opens an album; "A" is one of "A/Sub",
    // so song 2 joins it; "Ab" is not, so song 3 opens the next. The five songs make four albums,
    // starting at 0, 1, 3 and 4.
    Add(Song("A/1.mp3"));
    Add(Song("A/Sub/2.mp3"));
    Add(Song("A/3.mp3"));   // back in A after its sub-folder: joins A/Sub
    Add(Song("Ab/4.mp3"));  // "A" is a leading part of "Ab" as text, not as a folder
    Add(Song("B/5.mp3"));
    SaveList();

    ASSERT_EQ(RunBounded(TransferRandomAlbums, *session), 0);

    // After the run session->lists.scan holds the album table: done flag, folder text, first index.
    const struct {
        const char* folder;
        std::uint32_t first;
    } table[] = {{"A", 0}, {"A/Sub", 1}, {"Ab", 3}, {"B", 4}};
    for (std::size_t k = 0; k < std::size(table); ++k) {
        EXPECT_STREQ(session->lists.scan[k].path, AlbumFolder(table[k].folder).c_str()) << k;
        // In these rows `size` holds the index of the album's first song, not a size in bytes.
        EXPECT_EQ(session->lists.scan[k].size, table[k].first) << k;
        EXPECT_EQ(static_cast<int>(session->lists.scan[k].state), 1) << k;
    }
    // The row after the fourth must be unused, which shows that no fifth album was made for the
    // song back in A.
    EXPECT_FALSE(IsUsed(session->lists.scan[std::size(table)]));
    ExpectAlbumCopiedInOrder(1, 2);
}

TEST_F(AlbumTransfer, SongsNotWaitingAreSkippedInsideAnAlbum) {
    Add(Song("A/1.mp3").State(SongState::Transferred).Number(1));
    Add(Song("A/2.mp3").State(SongState::Excluded));
    Add(Song("A/3.mp3"));
    Add(Song("A/4.mp3").State(SongState::PathTooLong));
    Add(Song("A/5.mp3").State(SongState::Missing));
    Add(Song("A/6.mp3").File(false));
    Add(Song("A/7.mp3"));
    Add(Song("B/8.mp3"));
    SaveList();
    // Naming A makes it go first, so the song in B is certain to get the last number.
    SetAdir(AlbumFolder("A"));

    ASSERT_EQ(RunBounded(TransferRandomAlbums, *session), 0);

    const SongImage& saved = Saved();
    const struct {
        SongState state;
        std::uint16_t number;
    } expected[] = {
        {SongState::Transferred, 1}, {SongState::Excluded, 0},    {SongState::Transferred, 2},
        {SongState::PathTooLong, 0}, {SongState::Missing, 0},     {SongState::Missing, 0},
        {SongState::Transferred, 3}, {SongState::Transferred, 4},
    };
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(saved[i].state, expected[i].state) << "song " << i;
        EXPECT_EQ(saved[i].number, expected[i].number) << "song " << i;
    }
    // Only A/6, Waiting but without a file, counts as failed; A/5 was Missing from the start and
    // is not tried again.
    EXPECT_EQ(session->run.failedCount.load(), 1);
    EXPECT_EQ(session->run.copiedCount.load(), 3);
}

TEST_F(AlbumTransfer, ProgressLineCountsAlbums) {
    // Albums A and B are done beforehand, so C is the third album and its 1234-byte song the
    // fourth song.
    Add(Song("A/1.mp3").State(SongState::Transferred).Number(1));
    Add(Song("A/2.mp3").State(SongState::Transferred).Number(2));
    Add(Song("B/3.mp3").State(SongState::Transferred).Number(3));
    Add(Song("C/4.mp3").Bytes(1234));
    SaveList();

    ASSERT_EQ(RunBounded(TransferRandomAlbums, *session), 0);

    char line[kProgressLineBytes];
    session->run.progressLine.Load(line);
    EXPECT_EQ(line, ProgressText(3, 4, 1234));
}

}  // namespace
}  // namespace tunvale::testing
