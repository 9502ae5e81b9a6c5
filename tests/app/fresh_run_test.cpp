// Fresh songs and the run's preview: the preview goes through the run's own steps and changes
// no byte, and what it shows is what the run then does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "app/fresh_run.h"
#include "app/song_list.h"
#include "app/transfer_run.h"
#include "platform/file_system.h"
#include "store/song_list.h"
#include "support/test_session.h"
#include "support/work_folder.h"

namespace tunvale::testing {
namespace {

namespace fs = std::filesystem;

using Copy = std::tuple<int, std::string, std::string>;  // number, name in qMp3, stored path

class FreshRunTest : public ::testing::Test {
  protected:
    // Four albums of five songs of 200,000 bytes: a 1 MB run takes five of them.
    void SetUp() override {
        SongImage& list = *list_;
        ZeroImage(list);
        for (int album = 0; album < 4; ++album) {
            for (int song = 0; song < 5; ++song) {
                const std::string path = work_.path() + "/music/" + std::to_string(album) + "/" +
                                         std::to_string(song) + ".mp3";
                work_.WriteFile(
                    "music/" + std::to_string(album) + "/" + std::to_string(song) + ".mp3",
                    std::string(200000, static_cast<char>('a' + song)));
                SongRecord& record = list[static_cast<std::size_t>(album * 5 + song)];
                std::snprintf(record.path, sizeof record.path, "%s", path.c_str());
                record.size = 200000;
            }
        }
        ASSERT_EQ(WriteSongList(RealFiles(), "qPlayLst.dat", list), 0);
        fs::create_directory("qMp3");
        session_ = MakeSession();
        ASSERT_NE(session_, nullptr);
        ASSERT_EQ(app::LoadSongList(*session_), app::ListOutcome::Done);
    }

    app::RunOutcome Run(const app::RunOptions& options) {
        app::TransferRun run(*session_);
        run.Start(options);
        while (!run.WaitFor(std::chrono::milliseconds(20))) {
        }
        return run.Finish();
    }

    // The songs the last run copied, in number order, from the list.
    std::vector<Copy> CopiedFrom(int firstNumber) {
        std::vector<Copy> copies;
        for (const SongRecord& song : session_->lists.list) {
            if (IsUsed(song) && song.state == SongState::Transferred &&
                song.number >= firstNumber) {
                char name[16];
                std::snprintf(name, sizeof name, "%04d.mp3", song.number);
                copies.emplace_back(song.number, name, song.path);
            }
        }
        std::sort(copies.begin(), copies.end());
        return copies;
    }

    static std::vector<Copy> Planned(const app::RunPreview& preview) {
        std::vector<Copy> copies;
        for (const app::PlannedSong& copy : preview.copies) {
            copies.emplace_back(copy.number, copy.name, copy.source);
        }
        return copies;
    }

    WorkFolder work_;
    std::unique_ptr<SongImage> list_ = std::make_unique<SongImage>();
    std::unique_ptr<app::Session> session_;
};

TEST_F(FreshRunTest, APreviewShowsWhatTheRunDoesAndChangesNoByte) {
    for (const bool album : {false, true}) {
        SCOPED_TRACE(album ? "albums" : "songs");
        const app::RunOptions options{1, album, false};
        const int first = static_cast<int>(CopiedFrom(0).size()) + 1;

        const auto before = WorkFolder::Tree(".");
        const app::RunPreview preview = app::PreviewRun(*session_, options, {});
        EXPECT_EQ(WorkFolder::Tree("."), before);
        EXPECT_EQ(preview.outcome, app::RunOutcome::Saved);
        ASSERT_EQ(preview.copies.size(), 5u);
        EXPECT_EQ(preview.totalBytes, 1000000u);
        EXPECT_EQ(preview.copies.front().number, first);

        ASSERT_EQ(Run(options), app::RunOutcome::Saved);
        EXPECT_EQ(Planned(preview), CopiedFrom(first));
    }
}

TEST_F(FreshRunTest, AFreshRunTakesOffOnlyTheEarlierRunsSongsAndNumbersOn) {
    ASSERT_EQ(Run({1, false, false}), app::RunOutcome::Saved);
    const std::vector<Copy> firstRun = CopiedFrom(0);
    ASSERT_EQ(firstRun.size(), 5u);
    // What the user keeps beside the songs, and names no run gives.
    work_.WriteFile("qMp3/notes.txt", "mine");
    work_.WriteFile("qMp3/0042.txt", "mine too");
    work_.WriteFile("qMp3/12345.mp3", "not four digits");
    fs::create_directory("qMp3/0043.mp3");

    const app::EarlierSongs earlier = app::FindEarlierSongs(*session_);
    ASSERT_EQ(earlier.outcome, app::FreshOutcome::Done);
    EXPECT_EQ(earlier.names, (std::vector<std::string>{"0001.mp3", "0002.mp3", "0003.mp3",
                                                       "0004.mp3", "0005.mp3"}));
    EXPECT_EQ(earlier.bytes, 1000000u);

    const auto before = WorkFolder::Tree(".");
    const app::RunPreview preview = app::PreviewRun(*session_, {1, false, false}, earlier);
    EXPECT_EQ(WorkFolder::Tree("."), before);
    ASSERT_EQ(app::TakeOffEarlierSongs(*session_, earlier), app::FreshOutcome::Done);
    ASSERT_EQ(Run({1, false, false}), app::RunOutcome::Saved);
    EXPECT_EQ(Planned(preview), CopiedFrom(6));

    std::vector<std::string> left;
    for (const fs::directory_entry& entry : fs::directory_iterator("qMp3")) {
        left.push_back(entry.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left,
              (std::vector<std::string>{"0006.mp3", "0007.mp3", "0008.mp3", "0009.mp3", "0010.mp3",
                                        "0042.txt", "0043.mp3", "12345.mp3", "notes.txt"}));
    // The first run's songs stay transferred: the collection is still worked through.
    for (const Copy& copy : firstRun) {
        const SongRecord* song = nullptr;
        for (const SongRecord& record : session_->lists.list) {
            song = std::get<2>(copy) == record.path ? &record : song;
        }
        ASSERT_NE(song, nullptr);
        EXPECT_EQ(song->state, SongState::Transferred);
    }
}

// A stick cannot lead the removal anywhere else: a qMp3 or a song name that is a link refuses
// the fresh run, and nothing is removed, here or where the link leads.
TEST_F(FreshRunTest, ALinkInTheWayRefusesTheRemoval) {
    work_.WriteFile("elsewhere/0001.mp3", "precious");
    work_.WriteFile("qMp3/0002.mp3", "an earlier song");
    fs::create_symlink(work_.path() + "/elsewhere/0001.mp3", "qMp3/0001.mp3");
    app::EarlierSongs earlier = app::FindEarlierSongs(*session_);
    EXPECT_EQ(earlier.outcome, app::FreshOutcome::SongIsLink);
    EXPECT_EQ(app::TakeOffEarlierSongs(*session_, earlier), app::FreshOutcome::SongIsLink);
    EXPECT_TRUE(fs::exists("qMp3/0002.mp3"));

    fs::remove_all("qMp3");
    fs::create_directory_symlink(work_.path() + "/elsewhere", "qMp3");
    earlier = app::FindEarlierSongs(*session_);
    EXPECT_EQ(earlier.outcome, app::FreshOutcome::FolderIsLink);
    EXPECT_EQ(app::TakeOffEarlierSongs(*session_, earlier), app::FreshOutcome::FolderIsLink);
    EXPECT_EQ(WorkFolder::ReadFile("elsewhere/0001.mp3"), "precious");
    // Were the names handed over regardless, the folder is still opened without following it.
    EXPECT_EQ(MakeFolderFiles(AT_FDCWD)->RemoveFilesNoFollow("qMp3", {"0001.mp3"}), -1);
    EXPECT_EQ(WorkFolder::ReadFile("elsewhere/0001.mp3"), "precious");
}

}  // namespace
}  // namespace tunvale::testing
