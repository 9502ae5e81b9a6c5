// The application layer: the outcomes it names and the edits it makes for both front ends.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/capacity.h"
#include "app/scans.h"
#include "app/song_list.h"
#include "app/transfer_run.h"
#include "platform/files.h"
#include "scan/scan.h"
#include "settings/settings.h"
#include "store/song_list.h"
#include "store/song_list_ops.h"
#include "support/fake_file_system.h"
#include "support/test_session.h"
#include "support/work_folder.h"
#include "transfer/run_state.h"

namespace tunvale::testing {
namespace {

namespace fs = std::filesystem;

// A record as it lies in the file: state, number, path, size.
std::string Record(SongState state, std::uint16_t number, const std::string& path,
                   std::uint32_t size) {
    // The zero fill ends the path with a NUL and clears the bytes no field covers. The path field
    // runs from offset 4 up to the size at 264, so a path must stay under 260 bytes: nothing here
    // checks its length.
    std::string bytes(kSongRecordSize, '\0');
    const auto state16 = static_cast<std::uint16_t>(state);
    std::memcpy(bytes.data(), &state16, 2);
    std::memcpy(bytes.data() + 2, &number, 2);
    std::memcpy(bytes.data() + 4, path.data(), path.size());
    std::memcpy(bytes.data() + 264, &size, 4);
    return bytes;
}

// The stored path form: every separator written twice.
std::string Stored(const std::string& path) {
    // For example, "/a/b" becomes "//a//b"; all other characters are copied as they are.
    std::string stored;
    for (const char c : path) {
        stored += c == '/' ? std::string("//") : std::string(1, c);
    }
    return stored;
}

// Each test gets its own work folder and session. Files are written through work_ but read,
// removed and looked up by relative names, so the tests count on the work folder being the current
// directory.
class AppTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A failed assertion here keeps the test body from running, so tests may use the session
        // without checking it again.
        session = MakeSession();
        ASSERT_NE(session, nullptr);
    }

    // Writes qPlayLst.dat with one record per song in music/ (files of 100 bytes), then the
    // empty slots up to the list's size.
    void WriteList(const std::vector<std::pair<std::string, SongState>>& songs) {
        std::string file;
        for (const auto& [name, state] : songs) {
            work_.WriteFile("music/" + name, std::string(100, 'x'));
            // Every transferred song gets the number 1 and the others 0, which is enough to see a
            // reset clear it. The size given, 100, matches the file just written.
            file += Record(state, state == SongState::Transferred ? 1 : 0,
                           Stored(work_.path() + "/music/" + name), 100);
        }
        file.resize(kSongListBytes, '\0');
        work_.WriteFile("qPlayLst.dat", file);
    }

    // Reads the file and not the session's image, so it shows what was really saved. The index
    // counts from 0 while entry numbers count from 1: entry 3 is index 2. The file must hold that
    // record, as the copy checks no bounds.
    static SongState StateOnDisk(std::size_t index) {
        const std::string file = WorkFolder::ReadFile("qPlayLst.dat");
        std::uint16_t state = 0;
        std::memcpy(&state, file.data() + index * kSongRecordSize, 2);
        return static_cast<SongState>(state);
    }

    // Declared before the session, so the folder is made first and is still there when the session
    // is destroyed.
    WorkFolder work_;
    std::unique_ptr<app::Session> session;
};

TEST_F(AppTest, EntryEditsCheckEveryNumberBeforeChangingAny) {
    WriteList({{"a.mp3", SongState::Transferred},
               {"b.mp3", SongState::Transferred},
               {"c.mp3", SongState::Waiting}});
    ASSERT_EQ(app::LoadSongList(*session), app::ListOutcome::Done);

    const std::string before = WorkFolder::ReadFile("qPlayLst.dat");
    unsigned bad = 0;
    // The valid entry comes first on purpose: an edit that checked as it went would have reset
    // entry 1 before reaching 4, one past the three songs. The entry number itself comes back in
    // bad, not its position in the array.
    const unsigned wrong[] = {1, 4};
    EXPECT_EQ(app::EditEntries(*session, app::EntryEdit::Reset, wrong, &bad),
              app::ListOutcome::NoSuchEntry);
    EXPECT_EQ(bad, 4u);
    EXPECT_EQ(session->lists.list[0].state, SongState::Transferred);
    EXPECT_EQ(WorkFolder::ReadFile("qPlayLst.dat"), before);

    // Entry 2 lies between the two excluded ones and must keep its state.
    const unsigned entries[] = {1, 3};
    EXPECT_EQ(app::EditEntries(*session, app::EntryEdit::Exclude, entries), app::ListOutcome::Done);
    EXPECT_EQ(StateOnDisk(0), SongState::Excluded);
    EXPECT_EQ(StateOnDisk(1), SongState::Transferred);
    EXPECT_EQ(StateOnDisk(2), SongState::Excluded);

    const unsigned second[] = {2};
    EXPECT_EQ(app::EditEntries(*session, app::EntryEdit::Reset, second), app::ListOutcome::Done);
    EXPECT_EQ(StateOnDisk(1), SongState::Waiting);
    // WriteList gave this song the number 1, so a 0 here shows that a reset drops the number along
    // with the state.
    EXPECT_EQ(session->lists.list[1].number, 0);
}

TEST_F(AppTest, ResetAllClearsTheAlbumPositionOnlyWhenSaved) {
    WriteList({{"a.mp3", SongState::Transferred}, {"b.mp3", SongState::Excluded}});
    FakeFileSystem disk;
    // Replaces the session from SetUp with one that works through this fake disk. The disk is
    // local to the test and goes away before the fixture's session would.
    session = MakeSession(&disk);
    ASSERT_NE(session, nullptr);
    SetText(session->settings.currentAlbum, "//music//album//");
    disk.FailSaves();
    EXPECT_EQ(app::ResetAll(*session), app::ListOutcome::NotSaved);
    // After a failed save the position is still in memory, so the album run can go on from where
    // the unchanged list stands.
    EXPECT_STREQ(session->settings.currentAlbum, "//music//album//");
    disk.FailSaves(false);
    EXPECT_EQ(app::ResetAll(*session), app::ListOutcome::Done);
    EXPECT_STREQ(session->settings.currentAlbum, "");
    EXPECT_EQ(StateOnDisk(0), SongState::Waiting);
    // A reset of all songs returns transferred ones to waiting but leaves excluded ones excluded.
    EXPECT_EQ(StateOnDisk(1), SongState::Excluded);
    // The newline right after the equals sign proves that the value saved is empty; the key alone
    // would also match a path.
    EXPECT_NE(WorkFolder::ReadFile("korvex.ini").find("ADIR=\n"), std::string::npos);
    session.reset();  // before the disk it works through
}

// A run says why it failed, instead of one message for every -1 of the transfer.
TEST_F(AppTest, ARunNamesWhyItFailed) {
    struct Case {
        const char* name;
        bool listMissing;
        bool savesFail;
        bool numbersTaken;  // qMp3 holds a file under every four-digit number
        app::RunOutcome expected;
    };
    const Case cases[] = {
        {"saved", false, false, false, app::RunOutcome::Saved},
        {"unreadable", true, false, false, app::RunOutcome::ListUnreadable},
        {"not saved", false, true, false, app::RunOutcome::ListNotSaved},
        {"no number free", false, false, true, app::RunOutcome::NumbersExhausted},
        // What the run copied is not recorded: that matters more than the numbers.
        {"no number free, not saved", false, true, true, app::RunOutcome::ListNotSaved},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The list and qMp3 are made anew for each case, since a run changes both: songs saved as
        // transferred, or numbers still taken, would alter the next outcome.
        WriteList({{"a.mp3", SongState::Waiting}, {"b.mp3", SongState::Waiting}});
        fs::remove_all("qMp3");
        fs::create_directory("qMp3");
        if (c.numbersTaken) {
            char name[32];
            for (int n = 1; n <= 9999; ++n) {
                std::snprintf(name, sizeof name, "qMp3/%04d.mp3", n);
                std::fclose(std::fopen(name, "wb"));
            }
        }
        FakeFileSystem disk;
        session = MakeSession(&disk);
        ASSERT_NE(session, nullptr);
        if (c.listMissing) {
            disk.PretendMissing(session->settings.songListName);
        }
        if (c.savesFail) {
            disk.FailSaves();
        }
        app::TransferRun run(*session);
        run.Start({30, false});
        // WaitFor gives false while the run is still going, so the loop turns about every 50 ms
        // until it ends.
        while (!run.WaitFor(std::chrono::milliseconds(50))) {
        }
        // The state stays at Done until Finish collects the outcome and sets it back to Idle, so
        // this check has to come first.
        EXPECT_EQ(session->run.state.load(), Done);
        EXPECT_EQ(run.Finish(), c.expected);
        EXPECT_EQ(session->run.state.load(), Idle);
        // A failed save does not undo the copies, so "not saved" still counts 2. Nothing is copied
        // when the list can't be read or no number is free.
        EXPECT_EQ(session->run.copiedCount.load(), c.listMissing || c.numbersTaken ? 0 : 2);
        session.reset();  // before the disk it works through
    }
}

// The extension setting is taken as the prompt takes a typed one, before every scan: "mp3"
// when empty, lowered, cut at the first blank.
TEST_F(AppTest, TheExtensionIsNormalisedBeforeEveryScan) {
    work_.WriteFile("music/one.mp3", "1");
    work_.WriteFile("music/two.MP3", "22");
    work_.WriteFile("music/three.ogg", "333");
    struct Case {
        const char* setting;
        std::uint32_t found;
        const char* stored;
    };
    // The default applies only to a setting that is empty to begin with: "" becomes "mp3", but "
    // mp3" is cut at its leading blank, stays empty and finds nothing. "MP3" finds both one.mp3
    // and two.MP3, as the case of a file's extension doesn't matter.
    const Case cases[] = {
        {"MP3", 2, "mp3"}, {"", 2, "mp3"}, {"Mp3 x", 2, "mp3"}, {"OGG", 1, "ogg"}, {" mp3", 0, ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        SetText(session->settings.extension, c.setting);
        // Each pass needs a new name, list0.dat to list4.dat, because a name already taken is
        // refused, as the check after the loop shows.
        const std::string name = "list" + std::to_string(n++) + ".dat";
        ASSERT_EQ(app::PrepareCreate(*session, name.c_str()), app::ScanSetup::Ready);
        ASSERT_EQ(app::ChooseScanFolder(*session, (work_.path() + "/music/").c_str()),
                  app::ScanSetup::Ready);
        app::BackgroundJob job;
        ASSERT_TRUE(app::StartScan(*session, job, ScanMode::Create, nullptr));
        // The scan runs in the background; its results may be used only after Join.
        job.Join();
        // A new list is created even when the scan finds no song, as in the " mp3" case;
        // maintenance instead refuses an empty scan.
        ASSERT_EQ(app::FinishCreate(*session), app::CreateOutcome::Created);
        EXPECT_STREQ(session->settings.extension, c.stored);
        EXPECT_EQ(session->lists.count.load(), c.found);
        EXPECT_TRUE(fs::exists(name));
        // A new list is made beside the one in use, which stays the one in use.
        EXPECT_STREQ(session->settings.songListName, kDefaultSongListName);
        // The folder was chosen with a trailing slash and is stored without it.
        EXPECT_STREQ(session->settings.musicFolder, (work_.path() + "/music").c_str());
    }
    EXPECT_EQ(app::PrepareCreate(*session, "list0.dat"), app::ScanSetup::ListNameTaken);
    EXPECT_EQ(app::PrepareCreate(*session, ""), app::ScanSetup::ListNameEmpty);
}

TEST_F(AppTest, MaintenanceNamesWhyItLeftTheListAlone) {
    WriteList({{"a.mp3", SongState::Transferred}, {"b.mp3", SongState::Waiting}});
    EXPECT_EQ(app::PrepareMaintenance(*session), app::ScanSetup::NotConfigured);
    SetText(session->settings.musicFolder, (work_.path() + "/music").c_str());
    // The steps of one maintenance pass, in the order they need: prepare, scan, join, finish. It
    // uses EXPECT because a failing ASSERT returns no value, which a lambda with a result can't
    // do.
    const auto maintain = [this] {
        EXPECT_EQ(app::PrepareMaintenance(*session), app::ScanSetup::Ready);
        app::BackgroundJob job;
        EXPECT_TRUE(app::StartScan(*session, job, ScanMode::Add, nullptr));
        job.Join();
        return app::FinishMaintenance(*session);
    };

    work_.WriteFile("music/c.mp3", "new");
    EXPECT_EQ(maintain(), app::MaintainOutcome::Merged);
    EXPECT_EQ(StateOnDisk(0), SongState::Transferred);  // a.mp3 keeps its history
    const std::string merged = WorkFolder::ReadFile("qPlayLst.dat");
    // The new song lands in the third record, after the two already listed. Its path starts 4
    // bytes into the record and is read up to its NUL.
    EXPECT_EQ(std::string(merged.c_str() + 2 * kSongRecordSize + 4),
              Stored(work_.path() + "/music/c.mp3"));

    const std::string before = WorkFolder::ReadFile("qPlayLst.dat");
    // With the music folder gone the scan finds nothing. Merging that would drop every song and
    // its history, so the list must stay the same byte for byte.
    fs::remove_all("music");
    EXPECT_EQ(maintain(), app::MaintainOutcome::EmptyScan);
    EXPECT_EQ(WorkFolder::ReadFile("qPlayLst.dat"), before);
}

}  // namespace
}  // namespace tunvale::testing

namespace tunvale::testing {
namespace {

// Items 0 to 6 keep the capacities COMBODEF has always meant; the larger ones follow.
TEST(Capacity, ItemsKeepTheirMeaningAndTheCommandLineNamesThem) {
    // The smaller sizes tested fit 30 MB doubled per item: item 3 is 30 * 8 = 240 and item 6 is 30
    // * 64 = 1920. Labels are padded to six characters so that they line up. Items -1 and 12 are
    // out of range and give 240 MB with an empty label.
    const struct {
        int item;
        std::int32_t mb;
        const char* label;
    } items[] = {{0, 30, "  30MB"},   {3, 240, " 240MB"},    {6, 1920, "1920MB"},
                 {7, 4096, "   4GB"}, {10, 32768, "  32GB"}, {-1, 240, ""},
                 {12, 240, ""}};
    const auto session = MakeSession();
    ASSERT_NE(session, nullptr);
    for (const auto& c : items) {
        EXPECT_EQ(app::CapacityMbForItem(*session, c.item), c.mb) << c.item;
        EXPECT_STREQ(app::CapacityLabel(session->speech, c.item), c.label) << c.item;
    }
    // The text must be exactly a listed capacity in megabytes, or "free": "32768" is item 10
    // although its label says 32GB, while "100" is no listed size and "30MB" carries a unit.
    const struct {
        const char* text;
        std::optional<int> item;
    } texts[] = {{"30", 0},
                 {"1920", 6},
                 {"32768", 10},
                 {"free", app::FreeSpaceItem()},
                 {"100", std::nullopt},
                 {"", std::nullopt},
                 {"30MB", std::nullopt},
                 {"0", std::nullopt}};
    for (const auto& c : texts) {
        EXPECT_EQ(app::CapacityItemForText(c.text), c.item) << c.text;
    }
}

TEST(Capacity, TheFreeSpaceItemKeepsRoomForTheSaves) {
    WorkFolder work;
    const auto session = MakeSession();
    ASSERT_NE(session, nullptr);
    const std::int32_t mb = app::CapacityMbForItem(*session, app::FreeSpaceItem());
    const std::optional<std::uint64_t> free = FreeBytes(session->folder.Fd(), ".");
    ASSERT_TRUE(free);
    EXPECT_GE(mb, 0);
    // The capacity plus two whole list images must fit in the free space. The widening comes
    // before the multiplication because 4096 MB is already 2^32 bytes, too many for 32 bits. Free
    // space is read a moment after the capacity, so other writers on the same disk can disturb
    // this check.
    EXPECT_LE(static_cast<std::uint64_t>(mb) * 1048576 + 2 * kSongListBytes, *free);
}

}  // namespace
}  // namespace tunvale::testing
