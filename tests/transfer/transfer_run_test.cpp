// Behaviour that song transfer and album transfer share, run in both modes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "settings/settings.h"
#include "support/fake_file_system.h"
#include "transfer/run_state.h"
#include "transfer/transfer.h"
#include "transfer_fixture.h"

namespace tunvale::testing {
namespace {

namespace fs = std::filesystem;

struct Mode {
    const char* name;
    TransferFunction run;
    friend void PrintTo(const Mode& mode, std::ostream* out) { *out << mode.name; }
};

class TransferRun : public TransferFixture, public ::testing::WithParamInterface<Mode> {
  protected:
    int Run() { return RunBounded(GetParam().run, *session); }

    void StartOver() {
        NewRun();
        session->run.capacityMb.store(30);
        fs::remove_all("qMp3");
        fs::create_directory("qMp3");
        std::memset(list_->data(), 0, kSongListBytes);
        count_ = 0;
    }

    // Every file and folder below the working folder, relative, sorted.
    static std::vector<std::string> AllFiles() {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(".")) {
            names.push_back(entry.path().lexically_normal().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_P(TransferRun, NothingWaitingCopiesNothingAndRewritesTheWholeList) {
    // The files hold only the songs (or nothing), so the rewrite shows as the full size.
    for (bool withSongs : {false, true}) {
        SCOPED_TRACE(withSongs ? "nothing Waiting" : "empty list");
        StartOver();
        if (withSongs) {
            Add(Song("A/1.mp3").State(SongState::Transferred).Number(1));
            Add(Song("A/2.mp3").State(SongState::Missing));
            Add(Song("B/3.mp3").State(SongState::PathTooLong));
            Add(Song("B/4.mp3").State(SongState::Excluded));
        }
        work_.WriteFile(
            session->settings.songListName,
            std::string(reinterpret_cast<const char*>(list_->data()), count_ * kSongRecordSize));

        EXPECT_EQ(Run(), 0);

        EXPECT_EQ(std::memcmp(Saved().data(), list_->data(), kSongListBytes), 0);
        EXPECT_TRUE(TransferFolderNames().empty());
        EXPECT_EQ(session->run.copiedCount.load(), 0);
        EXPECT_EQ(session->lists.count.load(), count_);
    }
}

TEST_P(TransferRun, AnUnreadableListEndsAtOnceAndWritesNothing) {
    Add(Song("A/1.mp3"));

    EXPECT_EQ(Run(), -1);

    EXPECT_FALSE(fs::exists(session->settings.songListName));
    EXPECT_TRUE(TransferFolderNames().empty());
}

// Past 9999 the numbering goes on from the lowest number that no name "NNNN.<anything>" in
// qMp3 carries, whatever its extension or case, and upwards over the free ones from there.
// An album does not straddle the wrap: one that would pass 9999 starts from the lowest free
// number as a whole.
TEST_P(TransferRun, NumberingPast9999GoesOnFromTheLowestFreeNumber) {
    const bool albums = std::string(GetParam().name) == "Albums";
    const struct {
        const char* name;
        std::uint16_t highest;
        std::vector<const char*> present;    // names in qMp3 before the run
        std::vector<std::uint16_t> songs;    // numbers of the two Waiting songs, sorted
        std::vector<std::uint16_t> inAlbum;  // the same in album mode
    } cases[] = {
        {"below the wrap nothing changes", 9997, {}, {9998, 9999}, {9998, 9999}},
        {"the second copy wraps", 9998, {}, {1, 9999}, {1, 2}},
        {"wraps at once", 9999, {}, {1, 2}, {1, 2}},
        {"a number past 9999 wraps too", 65535, {}, {1, 2}, {1, 2}},
        {"any extension takes a number",
         9999,
         {"0001.M4A", "0002.mp3", "0004.", "0005.wav.part", "0003", "000x.mp3", "00003.mp3",
          "0000.mp3"},
         {3, 6},
         {3, 6}},
        {"a folder takes a number", 9999, {"0001.d/"}, {2, 3}, {2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartOver();
        for (const std::string name : c.present) {
            if (name.back() == '/') {
                fs::create_directory("qMp3/" + name);
            } else {
                work_.WriteFile("qMp3/" + name, "");
            }
        }
        Add(Song("A/old.mp3").State(SongState::Transferred).Number(c.highest));
        Add(Song("A/a.mp3"));
        Add(Song("A/b.mp3"));
        SaveList();
        session->run.failure.store(TransferFailure::None);

        ASSERT_EQ(Run(), 0);

        const SongImage& saved = Saved();
        std::vector<std::uint16_t> given = {saved[1].number, saved[2].number};
        std::sort(given.begin(), given.end());
        EXPECT_EQ(given, albums ? c.inAlbum : c.songs);
        ExpectCopied(1, saved[1].number, "mp3");
        ExpectCopied(2, saved[2].number, "mp3");
        EXPECT_EQ(TransferFolderNames().size(), c.present.size() + 2);
        EXPECT_EQ(session->run.failure.load(), TransferFailure::None);
    }
}

// With every four-digit number taken the run copies nothing, says why, and still saves what
// it found (a missing song); with one number free it copies one song and says why it stopped.
TEST_P(TransferRun, NoFreeNumberEndsTheRunWithItsOwnOutcome) {
    for (const bool oneFree : {false, true}) {
        SCOPED_TRACE(oneFree ? "one number free" : "all taken");
        StartOver();
        char name[32];
        for (int n = 1; n <= 9999; ++n) {
            std::snprintf(name, sizeof name, "qMp3/%04d.%s", n, n % 2 == 0 ? "mp3" : "ogg");
            if (!(oneFree && n == 4321)) {
                std::fclose(std::fopen(name, "wb"));
            }
        }
        Add(Song("A/old.mp3").State(SongState::Transferred).Number(9999));
        Add(Song("A/a.mp3"));
        Add(Song("A/b.mp3"));
        SaveList();
        session->run.failure.store(TransferFailure::None);

        ASSERT_EQ(Run(), 0);

        EXPECT_EQ(session->run.failure.load(), TransferFailure::NumbersExhausted);
        EXPECT_EQ(session->run.copiedCount.load(), oneFree ? 1 : 0);
        const SongImage& saved = Saved();
        int waiting = 0;
        for (std::size_t i : {1u, 2u}) {
            waiting += saved[i].state == SongState::Waiting ? 1 : 0;
            if (saved[i].state == SongState::Transferred) {
                EXPECT_EQ(saved[i].number, 4321);
                ExpectCopied(i, 4321, "mp3");
            }
        }
        EXPECT_EQ(waiting, oneFree ? 1 : 2);
        EXPECT_EQ(TransferFolderNames().size(), 9999u);
    }
}

// A copy that fails ends the run; what was copied before is saved, the rest stays Waiting.
TEST_P(TransferRun, AFailedCopyEndsTheRunAndSavesWhatWasDone) {
    const struct {
        const char* name;
        std::function<void(FakeFileSystem&)> fault;
    } cases[] = {
        {"the second copy fails", [](FakeFileSystem& f) { f.FailCopiesAfter(1); }},
        {"the disk is full after one song", [](FakeFileSystem& f) { f.FailCopiesAfterBytes(150); }},
        {"qMp3 vanishes", [](FakeFileSystem& f) { f.VanishFolderAtCopy("qMp3", 2); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartOver();
        for (int i = 0; i < 4; ++i) {
            Add(Song("A/" + std::to_string(i) + ".mp3").Bytes(100));
        }
        SaveList();
        FakeFileSystem files;
        UseFiles(files);
        c.fault(files);

        ASSERT_EQ(Run(), 0);

        EXPECT_EQ(files.copyAttempts(), 2);
        int transferred = 0;
        for (std::size_t i = 0; i < count_; ++i) {
            const SongRecord& song = Saved()[i];
            if (song.state == SongState::Transferred) {
                ++transferred;
                EXPECT_EQ(song.number, 1);
            } else {
                EXPECT_EQ(song.state, SongState::Waiting);
                EXPECT_EQ(song.number, 0);
            }
        }
        EXPECT_EQ(transferred, 1);
        EXPECT_EQ(session->run.copiedCount.load(), 1);
    }
}

TEST_P(TransferRun, AListThatCannotBeSavedIsReported) {
    Add(Song("A/1.mp3"));
    SaveList();
    FakeFileSystem files;
    UseFiles(files);
    files.FailSaves();

    EXPECT_EQ(Run(), -1);

    // The copy stays; the list on disk is the one from before the run.
    EXPECT_EQ(TransferFolderNames(), std::vector<std::string>{"0001.mp3"});
    EXPECT_EQ(Saved()[0].state, SongState::Waiting);
}

// A target name must stay inside qMp3 and fit its buffer; otherwise the song is treated like a
// failed copy.
TEST_P(TransferRun, ATargetNameThatWouldLeaveQmp3OrNotFitIsNeverUsed) {
    const struct {
        const char* name;
        std::function<std::string(TransferFixture&)> prepare;  // returns the stored path
    } cases[] = {
        {"an extension holding a folder",
         [](TransferFixture&) {
             // The last '.' lies in a folder name, so the extension is "b//song"; with a link
             // qMp3/0001.b that leads out of qMp3, qMp3/0001.b//song would be ./song.
             fs::create_directories("music/a.b");
             std::ofstream("music/a.b/song") << "song";
             fs::create_directory_symlink("..", "qMp3/0001.b");
             return fs::current_path().string() + "/music/a.b/song";
         }},
        {"an extension too long for the name",
         [](TransferFixture&) {
             const std::string name = "s." + std::string(250, 'e');
             fs::create_directories("d");
             std::ofstream("d/" + name) << "song";
             return "d/" + name;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartOver();
        std::string plain = c.prepare(*this);
        std::string stored;
        for (char ch : plain) {
            stored += ch;
            if (ch == '/') {
                stored += ch;
            }
        }
        ASSERT_LT(stored.size(), kPathFieldBytes);
        AddRecord(stored, SongState::Waiting, 0, 4);
        SaveList();
        const std::vector<std::string> before = AllFiles();

        ASSERT_EQ(Run(), 0);

        EXPECT_EQ(AllFiles(), before);
        EXPECT_EQ(Saved()[0].state, SongState::Waiting);
        EXPECT_EQ(Saved()[0].number, 0);
        EXPECT_EQ(session->run.copiedCount.load(), 0);
        fs::remove_all("music");
        fs::remove_all("d");
    }
}

// A list with a song after an empty slot, or with states in empty slots, must still end.
TEST_P(TransferRun, AListBreakingThePrefixRuleEnds) {
    const struct {
        const char* name;
        int emptySlots;
        SongState emptyState;  // what the empty slots hold in their state field
    } cases[] = {
        {"a Waiting song after an empty slot", 1, SongState::Waiting},
        {"states in empty slots", 3, SongState::Missing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartOver();
        Add(Song("A/0.mp3"));
        for (int i = 0; i < c.emptySlots; ++i) {
            AddRecord("", c.emptyState, 0, 0);
        }
        Add(Song("A/after.mp3"));
        SaveList();

        ASSERT_EQ(Run(), 0);

        const SongImage& saved = Saved();
        for (std::size_t i = 1; i < count_; ++i) {
            EXPECT_EQ(std::memcmp(&saved[i], &(*list_)[i], kSongRecordSize), 0) << "slot " << i;
        }
        EXPECT_EQ(saved[0].state == SongState::Transferred ? 1 : 0,
                  session->run.copiedCount.load());
    }
}

INSTANTIATE_TEST_SUITE_P(BothModes, TransferRun,
                         ::testing::Values(Mode{"Songs", TransferRandomSongs},
                                           Mode{"Albums", TransferRandomAlbums}),
                         [](const ::testing::TestParamInfo<Mode>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tunvale::testing
